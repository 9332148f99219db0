/*
 * Registers command-line options, parses arguments into them and prints the help listing.
 * Registration hands the caller a pointer to the option's value, and parse later writes through
 * the same storage, so options must be registered before parse and read after it. An error stops
 * parsing at once, but options already set in that call keep their new values.
 */
#include "core/flags.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/quote.h"

namespace vell {

namespace {

// Matching is exact, so "tRUE" is refused; `out` is left alone on failure.
bool parse_bool(std::string_view s, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), s) != std::end(kTrue)) return out = true, true;
  if (std::find(std::begin(kFalse), std::end(kFalse), s) != std::end(kFalse)) {
    return out = false, true;
  }
  return false;
}

}  // namespace

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

std::string* FlagSet::text_flag(std::string name, std::string def, std::string usage) {
  Flag f{std::move(name), std::move(usage), def, false, std::make_unique<std::string>(def), {}};
  flags_.push_back(std::move(f));
  // Points to the heap string rather than into flags_, so it survives when the vector grows and
  // moves its elements.
  return flags_.back().text.get();
}

bool* FlagSet::bool_flag(std::string name, bool def, std::string usage) {
  Flag f{std::move(name),
         std::move(usage),
         def ? "true" : "false",
         true,
         {},
         std::make_unique<bool>(def)};
  flags_.push_back(std::move(f));
  return flags_.back().flag.get();
}

// The first match wins if a name was registered twice. The result points into flags_, so a later
// registration may invalidate it.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

void FlagSet::write(std::string_view text) const {
  if (out_) {
    out_(text);
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void FlagSet::usage() const {
  if (usage_) {
    usage_();
    return;
  }
  write(fmt::format("Usage of {}:\n", program_));
  print_defaults();
}

void FlagSet::fail(const std::string& message) {
  write(message + "\n");
  usage();
}

std::string FlagSet::defaults_text() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    // The suffix makes the line longer than four bytes, so text options get their help on the next
    // line.
    if (!f->is_bool) line += " string";
    // A one-letter boolean keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f->usage) {
      line.push_back(c);
      if (c == '\n') line += "    \t";
    }
    bool zero = f->is_bool ? f->def == "false" : f->def.empty();
    if (!zero) line += " (default " + (f->is_bool ? f->def : quoted(f->def)) + ")";
    out += line + "\n";
  }
  return out;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  // Cleared up front, so args() is empty after help or an error.
  rest_.clear();
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or an empty string counts as an ordinary argument and ends the options.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      fail("bad flag syntax: " + arg);
      return Outcome::Error;
    }
    bool has_value = false;
    std::string value;
    // Splits at the first "=" only: "-o=a=b" gives name "o" and value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    Flag* f = find(name);
    if (f == nullptr) {
      // Checked only after the lookup fails, so a program can register its own "h" or "help".
      if (name == "help" || name == "h") {
        usage();
        return Outcome::Help;
      }
      fail("flag provided but not defined: -" + name);
      return Outcome::Error;
    }
    if (f->is_bool) {
      if (has_value) {
        bool b = false;
        if (!parse_bool(value, b)) {
          fail(fmt::format("invalid boolean value {} for -{}: parse error", quoted(value), name));
          return Outcome::Error;
        }
        *f->flag = b;
      } else {
        *f->flag = true;
      }
      // A boolean never consumes the next argument: "-v false" sets v to true, and parsing then
      // stops at "false".
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        fail("flag needs an argument: -" + name);
        return Outcome::Error;
      }
      // Taken as it stands, even with a leading dash: "-o -v" gives o the value "-v".
      value = args[++i];
    }
    *f->text = value;
  }
  // With "-v -- x", i has moved past "--" to 2, leaving only "x".
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Ok;
}

void FlagSet::parse_or_exit(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and the range stays empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (parse(args)) {
    case Outcome::Ok:
      return;
    case Outcome::Help:
      std::exit(0);
    case Outcome::Error:
      std::exit(2);
  }
}

}  // namespace vell
