// vellprint's command line: the options, their defaults and the usage text.
#pragma once

#include <string>

#include "core/flags.h"

namespace vell::cli {

// The default of -templates and -assets: left at it, the directory is looked
// up (working directory, then the installation).
inline constexpr const char* kTemplatesDefault = "templates";
inline constexpr const char* kAssetsDefault = "assets";

struct Options {
  std::string html, json, csv, batch, delimiter, out, templates, assets, format;
  std::string add_image_url, add_image_file, del_image_url;
  bool table = false;
  bool tagged = false;
  std::string title, subtitle, author, locale, timezone, date_format;
  bool verbose = false;
  std::string outhtml;
  bool version = false;
  // Finishing of the PDF. Passwords never come from the command line, where
  // other users of the machine can read them: from files or the environment.
  std::string subject, keywords, pages, permissions;
  std::string user_password_file, owner_password_file;
  bool compress = false;
  bool linearize = false;
};

// The environment variables vellprint reads passwords from when no password
// file is given.
inline constexpr const char* kUserPasswordEnv = "VELLPRINT_USER_PASSWORD";
inline constexpr const char* kOwnerPasswordEnv = "VELLPRINT_OWNER_PASSWORD";

// Registers every option on `flags`, bound to `opts`, and installs the usage
// text. Call parse_or_exit afterwards.
class OptionSet {
 public:
  OptionSet();
  // Parses; exits 0 after -h/-help and 2 after an option error.
  Options parse_or_exit(int argc, char** argv);
  FlagSet::Outcome parse(const std::vector<std::string>& args, Options& out);
  void usage() const { flags_.usage(); }
  FlagSet& flags() { return flags_; }

 private:
  void collect(Options& out) const;

  FlagSet flags_;
  std::string *html_, *json_, *csv_, *batch_, *delimiter_, *out_, *templates_, *assets_, *format_;
  std::string *add_image_url_, *add_image_file_, *del_image_url_;
  bool* table_;
  bool* tagged_;
  std::string *title_, *subtitle_, *author_, *locale_, *timezone_, *date_format_;
  bool* verbose_;
  std::string* outhtml_;
  bool* version_;
  std::string *subject_, *keywords_, *pages_, *permissions_;
  std::string *user_password_file_, *owner_password_file_;
  bool *compress_, *linearize_;
};

}  // namespace vell::cli
