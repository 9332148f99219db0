/*
 * Runs a small command line through FlagSet and checks the parsed values, the leftover arguments
 * and the text printed. Each case builds a new Cli, because parsing changes the flag values and
 * adds to the captured output. The last test fixes the exact layout of the option listing.
 */
#include "core/flags.h"

#include <gtest/gtest.h>

using namespace vell;

namespace {

// The output callback captures this, so a Cli must stay where it was built: a copy or move would
// keep writing to the old object. The three pointers are read after parse to see the values it
// stored.
struct Cli {
  FlagSet fs{"tool"};
  std::string out;
  std::string* url;
  bool* verbose;
  bool* table;
  Cli() {
    // Appends, because a message and the usage text may arrive in separate calls.
    fs.set_output([this](std::string_view s) { out += s; });
    url = fs.text_flag("url", "http://localhost:8080", "Base URL");
    verbose = fs.bool_flag("v", false, "Enable verbose logging");
    table = fs.bool_flag("table", false, "Treat input as a table");
  }
};

}  // namespace

// Parsing ends at the first argument that is not an option, and everything from there on is kept,
// even if it looks like an option. A "--" also ends it but is itself dropped. A boolean does not
// consume the next argument, so its value must be joined, as in -v=false.
TEST(Flags, AcceptedForms) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string url;
    bool v;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {"separate value", {"-url", "http://x"}, "http://x", false, {}},
      {"joined value", {"-url=http://y"}, "http://y", false, {}},
      {"two hyphens", {"--url", "http://z", "-v"}, "http://z", true, {}},
      {"bool with value", {"-v=false"}, "http://localhost:8080", false, {}},
      {"stops at first non-option", {"status", "-url", "x"}, "http://localhost:8080", false,
       {"status", "-url", "x"}},
      {"double dash ends options", {"-v", "--", "-url"}, "http://localhost:8080", true, {"-url"}},
      {"lone dash is an argument", {"-", "-v"}, "http://localhost:8080", false, {"-", "-v"}},
  };
  for (const auto& c : cases) {
    Cli cli;
    // On a failure, cli.out shows the parser's own complaint.
    ASSERT_EQ(cli.fs.parse(c.args), FlagSet::Outcome::Ok) << c.name << cli.out;
    EXPECT_EQ(*cli.url, c.url) << c.name;
    EXPECT_EQ(*cli.verbose, c.v) << c.name;
    EXPECT_EQ(cli.fs.args(), c.rest) << c.name;
  }
}

// Asking for help prints the usage directly, without an error message before it, and has its own
// outcome so that a caller can tell it from a mistake.
TEST(Flags, ErrorsPrintMessageThenUsage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string first_line;
  };
  const Case cases[] = {
      {"undefined", {"-nope"}, FlagSet::Outcome::Error, "flag provided but not defined: -nope"},
      {"missing value", {"-url"}, FlagSet::Outcome::Error, "flag needs an argument: -url"},
      {"bad bool",
       {"-v=maybe"},
       FlagSet::Outcome::Error,
       "invalid boolean value \"maybe\" for -v: parse error"},
      {"bad syntax", {"---x"}, FlagSet::Outcome::Error, "bad flag syntax: ---x"},
      {"help", {"-h"}, FlagSet::Outcome::Help, "Usage of tool:"},
      {"long help", {"--help"}, FlagSet::Outcome::Help, "Usage of tool:"},
  };
  for (const auto& c : cases) {
    Cli cli;
    EXPECT_EQ(cli.fs.parse(c.args), c.outcome) << c.name;
    // Takes the text up to the first newline, or all of it if there is none.
    EXPECT_EQ(cli.out.substr(0, cli.out.find('\n')), c.first_line) << c.name;
    // The option listing must follow in both cases, after an error as well as for help.
    EXPECT_NE(cli.out.find("  -url string\n"), std::string::npos) << c.name;
  }
}

// Options are sorted by name, not by registration: delimiter is added last and printed first. A
// non-empty text default is appended in quotes even when the description already mentions it,
// while a false boolean shows none. The one-letter -v keeps its description on the same line.
TEST(Flags, DefaultsListing) {
  Cli cli;
  cli.fs.text_flag("delimiter", ",", "CSV delimiter (default: ,)");
  EXPECT_EQ(cli.fs.defaults_text(),
            "  -delimiter string\n"
            "    \tCSV delimiter (default: ,) (default \",\")\n"
            "  -table\n"
            "    \tTreat input as a table\n"
            "  -url string\n"
            "    \tBase URL (default \"http://localhost:8080\")\n"
            "  -v\tEnable verbose logging\n");
}
