/*
 * Declares vellprint's flags and copies their parsed values into a plain Options struct. The
 * constructor registers each flag with its default and help text and keeps the pointer it gets
 * back; both parse methods first let flags_ read the arguments, then call collect to read through
 * those pointers. Values are taken as they come: whether options fit together, or a page range or
 * permission name makes sense, is not checked here.
 */
#include "cli/options.h"

#include <fmt/format.h>

#include "core/version.h"

namespace vell::cli {

// A new option needs four matching edits: a field in Options, a pointer member, a registration
// here and a line in collect. Without the last one the flag is accepted but its value does not
// reach the Options struct.
OptionSet::OptionSet() : flags_("vellprint") {
  html_ = flags_.text_flag("html", "", "Path to HTML file");
  json_ = flags_.text_flag("json", "", "Path to JSON file (for structured table data)");
  csv_ = flags_.text_flag("csv", "", "Path to CSV file");
  batch_ = flags_.text_flag(
      "batch", "", "Path to a batch (JSON): many documents to one PDF, or a ZIP if -out ends .zip");
  delimiter_ = flags_.text_flag("delimiter", ",", "CSV delimiter (default: ,)");
  out_ = flags_.text_flag("out", "output.pdf", "Path to output PDF file");
  // run compares the value with this same constant to tell whether the directory was left at its
  // default, so passing "-templates templates" also leads to the lookup. The assets flag works the
  // same way.
  templates_ = flags_.text_flag("templates", kTemplatesDefault, "Path to templates directory");
  assets_ = flags_.text_flag("assets", kAssetsDefault, "Path to assets directory");
  format_ = flags_.text_flag("format", "A4", "Page format (e.g. A4, Letter, A4-Landscape)");
  add_image_url_ = flags_.text_flag("add-image-url", "", "URL to replace with an image file");
  add_image_file_ =
      flags_.text_flag("add-image-file", "", "Path to the image file to use for replacement");
  del_image_url_ = flags_.text_flag("del-image-url", "", "URL to remove from replacements");
  table_ = flags_.bool_flag("table", false, "Treat input HTML as a table fragment");
  tagged_ = flags_.bool_flag("tagged", false,
                             "Print a tagged PDF (structure, outline, title, language) for "
                             "assistive technology");
  title_ = flags_.text_flag("title", "Test Document", "Document title (for header)");
  subtitle_ = flags_.text_flag("subtitle", "", "Document subtitle (for header)");
  // Used twice by single prints: in the page header of -csv and -table prints, and as the author
  // in the PDF's metadata whichever input is printed.
  author_ = flags_.text_flag("author", "", "Document author (for header)");
  locale_ = flags_.text_flag("locale", "en-US", "Locale for formatting (e.g. en-US, de-DE)");
  timezone_ = flags_.text_flag("timezone", "", "Timezone for dates (e.g. Europe/Berlin)");
  date_format_ = flags_.text_flag("date-format", "date",
                                  "Date format for header/footer (date, datetime, timestamp)");
  verbose_ = flags_.bool_flag("v", false, "Enable verbose (debug) logging");
  outhtml_ = flags_.text_flag(
      "outhtml", "", "Save the generated intermediate HTML to this file (useful for debugging)");
  version_ = flags_.bool_flag("version", false, "Print the version and exit");
  subject_ = flags_.text_flag("subject", "", "Document subject (PDF properties)");
  keywords_ = flags_.text_flag("keywords", "", "Document keywords (PDF properties)");
  pages_ = flags_.text_flag("pages", "", "Pages to keep (e.g. 1-3,5 or 2-)");
  compress_ = flags_.bool_flag("compress", false,
                               "Write a smaller PDF (object streams, recompressed streams)");
  linearize_ = flags_.bool_flag("linearize", false, "Linearize the PDF for fast web view");
  // The variable's name is formatted in from kUserPasswordEnv, so the help follows the constant:
  // "${}" comes out as "$VELLPRINT_USER_PASSWORD".
  user_password_file_ = flags_.text_flag(
      "user-password-file", "",
      fmt::format("Encrypt (AES-256); the password to open the PDF is this file's first line "
                  "(else ${})",
                  kUserPasswordEnv));
  owner_password_file_ = flags_.text_flag(
      "owner-password-file", "",
      fmt::format("Encrypt (AES-256); the password that lifts the permissions is this file's "
                  "first line (else ${})",
                  kOwnerPasswordEnv));
  // An empty value means the option was not given. The word none is a given value: with_finishing
  // turns it into an empty permission list and encrypts the PDF.
  permissions_ = flags_.text_flag(
      "permissions", "",
      "What readers of an encrypted PDF may do, comma-separated (print, print_high_quality, "
      "copy, modify, annotate, fill_forms, assemble, extract_for_accessibility, or none); "
      "default all");
  // The callback captures this, so the OptionSet has to stay where it was built for as long as
  // flags_ may print the usage text.
  flags_.set_usage([this] {
    flags_.write(fmt::format("PDF Generator CLI v{}\n\n", kVersion));
    flags_.write(
        "Usage:\n"
        "  vellprint -html input.html [options]\n"
        "  vellprint -json input.json [options]\n"
        "  vellprint -csv input.csv [options]\n"
        "  vellprint -batch list.json -out run.pdf|run.zip\n\n"
        "Primary Options:\n");
    // Printed between the two writes so that the flag list lands under the "Primary Options:"
    // heading and before the examples.
    flags_.print_defaults();
    flags_.write(
        "\nExamples:\n"
        "  vellprint -html test.html -out result.pdf -title \"My Report\"\n"
        "  vellprint -json data.json -format A4-Landscape -outhtml debug.html\n"
        "  vellprint -csv data.csv -delimiter \";\" -locale de-DE\n");
  });
}

// Overwrites each field of the given Options, so nothing the caller put there earlier survives. It
// has to run after flags_ has parsed, or it would copy values from before the command line was
// read.
void OptionSet::collect(Options& o) const {
  o.html = *html_;
  o.json = *json_;
  o.csv = *csv_;
  o.batch = *batch_;
  o.delimiter = *delimiter_;
  o.out = *out_;
  o.templates = *templates_;
  o.assets = *assets_;
  o.format = *format_;
  o.add_image_url = *add_image_url_;
  o.add_image_file = *add_image_file_;
  o.del_image_url = *del_image_url_;
  o.table = *table_;
  o.tagged = *tagged_;
  o.title = *title_;
  o.subtitle = *subtitle_;
  o.author = *author_;
  o.locale = *locale_;
  o.timezone = *timezone_;
  o.date_format = *date_format_;
  o.verbose = *verbose_;
  o.outhtml = *outhtml_;
  o.version = *version_;
  o.subject = *subject_;
  o.keywords = *keywords_;
  o.pages = *pages_;
  o.permissions = *permissions_;
  o.user_password_file = *user_password_file_;
  o.owner_password_file = *owner_password_file_;
  o.compress = *compress_;
  o.linearize = *linearize_;
}

FlagSet::Outcome OptionSet::parse(const std::vector<std::string>& args, Options& out) {
  // The values are collected whatever the outcome, so the caller must look at the returned outcome
  // before relying on what is in out.
  auto outcome = flags_.parse(args);
  collect(out);
  return outcome;
}

Options OptionSet::parse_or_exit(int argc, char** argv) {
  // Does not come back after a help request or an option error, so collect sees only a command
  // line that parsed.
  flags_.parse_or_exit(argc, argv);
  Options o;
  collect(o);
  return o;
}

}  // namespace vell::cli
