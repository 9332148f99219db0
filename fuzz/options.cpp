// Option parsing: vellprint's command line and the server's environment
// settings, both read from text a user or a deployment writes.
//
// Input: NUL-separated parts, each one command-line argument; the same parts
// of the form NAME=value are also the environment the server reads.
//
// Invariant: options written back as -name=value arguments (then "--" and
// the arguments left over) parse to the same options and the same rest.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cli/options.h"
#include "config/config.h"
#include "fuzz_input.h"

namespace {

using namespace vell;

// Every option of vellprint, by flag name.
struct Field {
  const char* name;
  std::string cli::Options::* text = nullptr;
  bool cli::Options::* flag = nullptr;
};
const Field kFields[] = {
    {"html", &cli::Options::html},
    {"json", &cli::Options::json},
    {"csv", &cli::Options::csv},
    {"delimiter", &cli::Options::delimiter},
    {"out", &cli::Options::out},
    {"templates", &cli::Options::templates},
    {"assets", &cli::Options::assets},
    {"format", &cli::Options::format},
    {"add-image-url", &cli::Options::add_image_url},
    {"add-image-file", &cli::Options::add_image_file},
    {"del-image-url", &cli::Options::del_image_url},
    {"table", nullptr, &cli::Options::table},
    {"tagged", nullptr, &cli::Options::tagged},
    {"title", &cli::Options::title},
    {"subtitle", &cli::Options::subtitle},
    {"author", &cli::Options::author},
    {"locale", &cli::Options::locale},
    {"timezone", &cli::Options::timezone},
    {"date-format", &cli::Options::date_format},
    {"v", nullptr, &cli::Options::verbose},
    {"outhtml", &cli::Options::outhtml},
    {"version", nullptr, &cli::Options::version},
};

bool same(const cli::Options& a, const cli::Options& b) {
  for (const auto& f : kFields) {
    if (f.text ? a.*f.text != b.*f.text : a.*f.flag != b.*f.flag) return false;
  }
  return true;
}

struct Parsed {
  FlagSet::Outcome outcome;
  cli::Options options;
  std::vector<std::string> rest;
};

Parsed parse(const std::vector<std::string>& args) {
  cli::OptionSet set;
  set.flags().set_output([](std::string_view) {});
  Parsed p;
  p.outcome = set.parse(args, p.options);
  p.rest = set.flags().args();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  while (!in.empty()) {
    std::string arg(in.part());
    if (auto eq = arg.find('='); eq != std::string::npos && eq > 0 && arg[0] != '-') {
      env.insert_or_assign(arg.substr(0, eq), arg.substr(eq + 1));
    }
    args.push_back(std::move(arg));
  }

  Parsed first = parse(args);
  if (first.outcome == FlagSet::Outcome::Ok) {
    std::vector<std::string> written;
    for (const auto& f : kFields) {
      std::string value = f.text ? first.options.*f.text : (first.options.*f.flag ? "true" : "false");
      written.push_back("-" + std::string(f.name) + "=" + value);
    }
    written.push_back("--");
    written.insert(written.end(), first.rest.begin(), first.rest.end());
    Parsed second = parse(written);
    FUZZ_CHECK(second.outcome == FlagSet::Outcome::Ok);
    FUZZ_CHECK(same(first.options, second.options));
    FUZZ_CHECK(second.rest == first.rest);
  }

  auto cfg = config::load_config([&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  if (cfg) {
    (void)config::validate_server_config(*cfg);
    (void)config::parse_log_level(cfg->log_level);
  }
  return 0;
}
