// Command-line options with the classic single-dash semantics:
// -name value, -name=value, --name also accepted, booleans as -name or
// -name=true, parsing stops at the first argument that is not an option (or
// after "--"). Errors print the parser's message and the usage text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

class FlagSet {
 public:
  enum class Outcome { Ok, Help, Error };

  explicit FlagSet(std::string program);

  // Register options; the returned pointers stay valid for the FlagSet's life.
  std::string* text_flag(std::string name, std::string def, std::string usage);
  bool* bool_flag(std::string name, bool def, std::string usage);

  // Replaces the default usage text ("Usage of <program>:" and the listing).
  void set_usage(std::function<void()> usage) { usage_ = std::move(usage); }
  // Where messages and the default usage go (standard error by default).
  void set_output(std::function<void(std::string_view)> out) { out_ = std::move(out); }

  // Parses the arguments after the program name. On an error the message and
  // the usage are printed; on -h/-help the usage is printed.
  Outcome parse(const std::vector<std::string>& args);
  // parse(), then exit 0 on help and 2 on an error, as command-line tools do.
  void parse_or_exit(int argc, char** argv);

  // Arguments left after the options.
  const std::vector<std::string>& args() const { return rest_; }

  // The option listing: names in byte order, "string" after text options,
  // tab-indented help, non-empty defaults appended.
  std::string defaults_text() const;
  void print_defaults() const { write(defaults_text()); }
  void usage() const;
  void write(std::string_view text) const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string def;
    bool is_bool = false;
    std::unique_ptr<std::string> text;
    std::unique_ptr<bool> flag;
  };
  Flag* find(std::string_view name);
  void fail(const std::string& message);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
  std::function<void()> usage_;
  std::function<void(std::string_view)> out_;
};

}  // namespace vell
