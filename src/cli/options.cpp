#include "cli/options.h"

#include <fmt/format.h>

#include "core/version.h"

namespace vell::cli {

OptionSet::OptionSet() : flags_("vellprint") {
  html_ = flags_.String("html", "", "Path to HTML file");
  json_ = flags_.String("json", "", "Path to JSON file (for structured table data)");
  csv_ = flags_.String("csv", "", "Path to CSV file");
  delimiter_ = flags_.String("delimiter", ",", "CSV delimiter (default: ,)");
  out_ = flags_.String("out", "output.pdf", "Path to output PDF file");
  templates_ = flags_.String("templates", kTemplatesDefault, "Path to templates directory");
  assets_ = flags_.String("assets", kAssetsDefault, "Path to assets directory");
  format_ = flags_.String("format", "A4", "Page format (e.g. A4, Letter, A4-Landscape)");
  add_image_url_ = flags_.String("add-image-url", "", "URL to replace with an image file");
  add_image_file_ =
      flags_.String("add-image-file", "", "Path to the image file to use for replacement");
  del_image_url_ = flags_.String("del-image-url", "", "URL to remove from replacements");
  table_ = flags_.Bool("table", false, "Treat input HTML as a table fragment");
  tagged_ = flags_.Bool("tagged", false,
                        "Print a tagged PDF (structure, outline, title, language) for "
                        "assistive technology");
  title_ = flags_.String("title", "Test Document", "Document title (for header)");
  subtitle_ = flags_.String("subtitle", "", "Document subtitle (for header)");
  author_ = flags_.String("author", "", "Document author (for header)");
  locale_ = flags_.String("locale", "en-US", "Locale for formatting (e.g. en-US, de-DE)");
  timezone_ = flags_.String("timezone", "", "Timezone for dates (e.g. Europe/Berlin)");
  date_format_ = flags_.String("date-format", "date",
                               "Date format for header/footer (date, datetime, timestamp)");
  verbose_ = flags_.Bool("v", false, "Enable verbose (debug) logging");
  outhtml_ = flags_.String("outhtml", "",
                           "Save the generated intermediate HTML to this file (useful for debugging)");
  version_ = flags_.Bool("version", false, "Print the version and exit");
  flags_.set_usage([this] {
    flags_.write(fmt::format("PDF Generator CLI v{}\n\n", kVersion));
    flags_.write(
        "Usage:\n"
        "  vellprint -html input.html [options]\n"
        "  vellprint -json input.json [options]\n"
        "  vellprint -csv input.csv [options]\n\n"
        "Primary Options:\n");
    flags_.print_defaults();
    flags_.write(
        "\nExamples:\n"
        "  vellprint -html test.html -out result.pdf -title \"My Report\"\n"
        "  vellprint -json data.json -format A4-Landscape -outhtml debug.html\n"
        "  vellprint -csv data.csv -delimiter \";\" -locale de-DE\n");
  });
}

void OptionSet::collect(Options& o) const {
  o.html = *html_;
  o.json = *json_;
  o.csv = *csv_;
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
}

FlagSet::Outcome OptionSet::parse(const std::vector<std::string>& args, Options& out) {
  auto outcome = flags_.parse(args);
  collect(out);
  return outcome;
}

Options OptionSet::parse_or_exit(int argc, char** argv) {
  flags_.parse_or_exit(argc, argv);
  Options o;
  collect(o);
  return o;
}

}  // namespace vell::cli
