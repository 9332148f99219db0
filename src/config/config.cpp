// Environment configuration: one table of variables, each with its default
// and its parser, filled in order; failures are collected, not short-cut.
#include "config/config.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/json.h"

namespace vell::config {

namespace {

// A decimal integer: optional sign, then digits only. The message says why
// not, in the words of a number parser.
template <class Int>
Result<Int> parse_int(std::string_view text) {
  // Shrinks as the sign is taken off, while `text` stays whole for the error messages.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Starting from "not empty" refuses both an empty text and a lone sign. Only one sign is removed
  // above, so "+-5" fails at its second sign, and so do blanks, "1e3" and "30s".
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) return fail(fmt::format("parsing \"{}\": invalid syntax", text));
  // Accumulate with the sign so that the most negative value fits.
  Int value = 0;
  for (char c : digits) {
    Int d = static_cast<Int>(c - '0');
    // Each step is checked before its result is used. For int32 and "-2147483648", the last round
    // takes -214748364 to -2147483640 and subtracts 8, which just fits; without the minus sign,
    // adding 8 to 2147483640 overflows and is refused.
    if (__builtin_mul_overflow(value, Int{10}, &value) ||
        (negative ? __builtin_sub_overflow(value, d, &value)
                  : __builtin_add_overflow(value, d, &value))) {
      return fail(fmt::format("parsing \"{}\": value out of range", text));
    }
  }
  return value;
}

// The target field is a template argument, so each instance is a plain function without state,
// which is what EnvVar::set can point to in a constexpr table. The field is assigned only after
// the whole text has parsed, so a refused value leaves it as it was.
template <class Int, Int Config::*Field>
Result<> set_int(Config& c, std::string_view text) {
  auto v = parse_int<Int>(text);
  if (!v) return fail(v.error());
  c.*Field = *v;
  return {};
}

// Like set_int, for fields where "not given" has a meaning of its own. A given 0 fills the
// optional and so differs from an unset variable: MAX_QUEUE=0 makes queue_size return 0, while
// leaving it unset gives kQueuePerBrowser for each browser.
template <class Int, std::optional<Int> Config::*Field>
Result<> set_optional_int(Config& c, std::string_view text) {
  auto v = parse_int<Int>(text);
  if (!v) return fail(v.error());
  c.*Field = *v;
  return {};
}

// Takes any text and never fails; whatever a setting demands of its text has to be checked where
// the setting is used.
template <std::string Config::*Field>
Result<> set_text(Config& c, std::string_view text) {
  c.*Field = std::string(text);
  return {};
}

// Split at every comma; items are not trimmed and empty items stay.
Result<> set_origins(Config& c, std::string_view text) {
  // Drops the "*" that Config starts with; otherwise a list of named origins would still contain
  // the wildcard.
  c.allowed_origins.clear();
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    // For the last item `comma` is npos, and the oversized count is cut to the end of the text by
    // substr. "a,,b" gives "a", "" and "b"; "a," gives "a" and "", since a start equal to the
    // length is still valid.
    c.allowed_origins.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

// "auto" or "off"; anything else is refused rather than guessed.
Result<> set_sandbox(Config& c, std::string_view text) {
  // The match is exact, so "Auto" or "off " is an error.
  if (text == "auto") {
    c.browser_sandbox = true;
  } else if (text == "off") {
    c.browser_sandbox = false;
  } else {
    return fail(fmt::format("\"{}\" is neither auto nor off", text));
  }
  return {};
}

// One row of the table that drives load_config. `set` decides how the text is read; `field` and
// `type` are merely words for the error message, so changing `type` does not change the parsing
// and the two must be kept in step by hand.
struct EnvVar {
  std::string_view name;
  std::string_view field;
  std::string_view type;
  std::string_view fallback;  // used when unset or empty; "" means none
  Result<> (*set)(Config&, std::string_view);
  std::string_view help = {};  // for `server --help`
};

// Rows are applied, reported and listed in the help in this order. A default goes through the same
// `set` as a user's text, so it must be one that parses. It also overwrites the member's
// initialiser in Config, so the two should be changed together: a Config built without load_config
// has just the initialiser. Where the default is empty, the initialiser stays, and for an optional
// that means unset.
constexpr EnvVar kVars[] = {
    {"SERVER_PORT", "ServerPort", "string", "9813", set_text<&Config::server_port>,
     "listening port, on all interfaces"},
    {"LOG_LEVEL", "LogLevel", "string", "info", set_text<&Config::log_level>,
     "trace, debug, info, warn, error, fatal, panic or disabled (any case), or -1..5"},
    {"LOG_FORMAT", "LogFormat", "string", "console", set_text<&Config::log_format>,
     "console, or json for one JSON object per log line"},
    {"BROWSER_POOL_SIZE", "BrowserPoolSize", "int32", "3",
     set_int<std::int32_t, &Config::browser_pool_size>, "browsers kept running"},
    {"CHROMIUM_PATH", "ChromiumPath", "string", "", set_text<&Config::chromium_path>,
     "browser executable; unset: chromium-headless-shell, chromium, ... on PATH"},
    {"PDF_TIMEOUT", "PDFTimeout", "int32", "30", set_int<std::int32_t, &Config::pdf_timeout>,
     "seconds a request has from its first byte to its reply; also the drain time on SIGTERM"},
    {"MAX_CONTENT_SIZE", "MaxContentSize", "int64", "5242880",
     set_int<std::int64_t, &Config::max_content_size>,
     "largest request body in bytes (larger: 413)"},
    {"ALLOWED_ORIGINS", "AllowedOrigins", "[]string", "*", set_origins,
     "CORS origins, comma-separated; * inside an entry is a wildcard"},
    {"TEMPLATES_DIR", "TemplatesDir", "string", "", set_text<&Config::templates_dir>,
     "page templates; unset: ./templates, then the installed ones"},
    {"ASSETS_DIR", "AssetsDir", "string", "", set_text<&Config::assets_dir>,
     "optional assets (bootstrap-icons.css); unset: ./assets, then the installed ones"},
    {"MAX_QUEUE", "MaxQueue", "int32", "", set_optional_int<std::int32_t, &Config::max_queue>,
     "renders that may wait for a browser (more: 503); unset: 10 per browser"},
    {"MAX_CONNECTIONS", "MaxConnections", "int32", "1024",
     set_int<std::int32_t, &Config::max_connections>,
     "connections served at once (more: 503); lowered to fit the open-file limit"},
    {"HEAD_TIMEOUT", "HeadTimeout", "int32", "10", set_int<std::int32_t, &Config::head_timeout>,
     "seconds a client has to send a request head (a new connection: from its opening)"},
    {"MAX_HEADER_SIZE", "MaxHeaderSize", "int32", "32768",
     set_int<std::int32_t, &Config::max_header_size>,
     "largest request head in bytes (larger: 431)"},
    {"MAX_REQUEST_MEMORY", "MaxRequestMemory", "int64", "",
     set_optional_int<std::int64_t, &Config::max_request_memory>,
     "bytes of request heads and bodies held at once (more: 503); unset: sized from the pool"},
    {"BROWSER_SANDBOX", "BrowserSandbox", "string", "auto", set_sandbox,
     "auto: browsers run in their sandbox whenever the kernel allows; off: never"},
    {"LOG_TIME_FORMAT", "LogTimeFormat", "string", "", set_text<&Config::log_time_format>,
     "rfc3339: UTC times with milliseconds; unset: whole Unix seconds"},
    {"API_KEYS", "APIKeys", "string", "", set_text<&Config::api_keys>,
     "name:key pairs, comma-separated; set: every route but the probes needs a key"},
    {"API_KEYS_FILE", "APIKeysFile", "string", "", set_text<&Config::api_keys_file>,
     "file of name:key lines, read again when it changes; set: as API_KEYS"},
    {"MAX_PDF_PAGES", "MaxPDFPages", "int32", "2000", set_int<std::int32_t, &Config::max_pdf_pages>,
     "most pages of one PDF (more: 413)"},
    {"MAX_PDF_SIZE", "MaxPDFSize", "int64", "104857600",
     set_int<std::int64_t, &Config::max_pdf_size>, "largest PDF in bytes (larger: 413)"},
    {"BATCH_MAX_DOCUMENTS", "BatchMaxDocuments", "int32", "1000",
     set_int<std::int32_t, &Config::batch_max_documents>,
     "documents one batch may hold (more: 413)"},
    {"BATCH_TIMEOUT", "BatchTimeout", "int32", "300", set_int<std::int32_t, &Config::batch_timeout>,
     "seconds a batch has from its first byte to its reply"},
    {"BATCH_MAX_BROWSERS", "BatchMaxBrowsers", "int32", "",
     set_optional_int<std::int32_t, &Config::batch_max_browsers>,
     "browsers batches may hold at once; unset: all but one (at least one)"},
};

// The server's limits on the integer settings.
struct Limit {
  // Holds a lower bound for one setting. `value` widens the field to 64 bits, so int32, int64 and
  // optional settings share one table, and `why` ends the error message.
  std::string_view name;
  std::int64_t (*value)(const Config&);
  std::int64_t min;
  std::string_view why;
};

// An unset optional is read as its own minimum, so it passes; its real value is worked out later,
// for example by queue_size or request_memory. The lambdas capture nothing, which lets them
// convert to the plain function pointers of Limit.
constexpr Limit kServerLimits[] = {
    {"BROWSER_POOL_SIZE", [](const Config& c) -> std::int64_t { return c.browser_pool_size; }, 1,
     "no render can run without a browser"},
    {"PDF_TIMEOUT", [](const Config& c) -> std::int64_t { return c.pdf_timeout; }, 1,
     "every request needs time to be served"},
    {"MAX_CONTENT_SIZE", [](const Config& c) -> std::int64_t { return c.max_content_size; }, 1,
     "every request with a body would be refused"},
    {"MAX_QUEUE", [](const Config& c) -> std::int64_t { return c.max_queue.value_or(0); }, 0,
     "a queue holds no fewer than no requests"},
    {"MAX_CONNECTIONS", [](const Config& c) -> std::int64_t { return c.max_connections; }, 1,
     "no client could connect"},
    {"MAX_PDF_PAGES", [](const Config& c) -> std::int64_t { return c.max_pdf_pages; }, 1,
     "no document could print"},
    {"MAX_PDF_SIZE", [](const Config& c) -> std::int64_t { return c.max_pdf_size; }, 1,
     "no document could print"},
    {"HEAD_TIMEOUT", [](const Config& c) -> std::int64_t { return c.head_timeout; }, 1,
     "no client could send a request"},
    {"MAX_HEADER_SIZE", [](const Config& c) -> std::int64_t { return c.max_header_size; }, 1024,
     "ordinary requests would be refused"},
    {"MAX_REQUEST_MEMORY",
     [](const Config& c) -> std::int64_t { return c.max_request_memory.value_or(1); }, 1,
     "no request could be read"},
    {"BATCH_MAX_DOCUMENTS",
     [](const Config& c) -> std::int64_t { return c.batch_max_documents; }, 1,
     "every batch would be refused"},
    {"BATCH_TIMEOUT", [](const Config& c) -> std::int64_t { return c.batch_timeout; }, 1,
     "every batch needs time to be served"},
    {"BATCH_MAX_BROWSERS",
     [](const Config& c) -> std::int64_t { return c.batch_max_browsers.value_or(1); }, 1,
     "no batch could print"},
};

}  // namespace

// The value is copied at once, because the storage getenv points to may change when the
// environment is modified.
std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The lookup is a parameter, so a caller can supply settings without touching the process
// environment. Parsing is all that happens here: a number that parses but makes no sense, such as
// a pool size of -1, is accepted and left to validate_server_config.
Result<Config> load_config(const EnvLookup& env) {
  Config c;
  std::string errors;
  for (const auto& var : kVars) {
    auto value = env(std::string(var.name));
    std::string text = value.value_or("");
    // Unset and empty are treated alike, so a variable cannot be set to an empty text to override
    // a default: ALLOWED_ORIGINS="" still yields "*".
    if (text.empty()) {
      if (var.fallback.empty()) continue;
      text = std::string(var.fallback);
    }
    // A failure is noted and the loop goes on, so one start shows all the mistakes.
    // PDF_TIMEOUT=30s adds: parse error on field "PDFTimeout" (PDF_TIMEOUT) of type "int32",
    // followed by the parser's message.
    if (auto r = var.set(c, text); !r) {
      if (!errors.empty()) errors += "; ";
      errors += fmt::format("parse error on field \"{}\" ({}) of type \"{}\": {}", var.field,
                            var.name, var.type, r.error().what());
    }
  }
  // One bad value withholds the entire Config, so a caller never sees a partly filled one.
  if (!errors.empty()) return fail("env: " + errors);
  return c;
}

// Expects a Config that has already been parsed, and tests lower bounds alone. A header size of
// 512 gives "MAX_HEADER_SIZE is 512, must be at least 1024: ordinary requests would be refused".
Result<> validate_server_config(const Config& cfg) {
  std::string errors;
  for (const auto& limit : kServerLimits) {
    std::int64_t v = limit.value(cfg);
    if (v >= limit.min) continue;
    if (!errors.empty()) errors += "; ";
    errors += fmt::format("{} is {}, must be at least {}: {}", limit.name, v, limit.min, limit.why);
  }
  if (!errors.empty()) return fail("invalid configuration: " + errors);
  return {};
}

// The views in the result point at string literals in the table, so they stay valid for the life
// of the program.
std::vector<EnvVarDoc> env_var_docs() {
  std::vector<EnvVarDoc> out;
  for (const auto& var : kVars) out.push_back({var.name, var.fallback, var.help});
  return out;
}

// load_config stores the level's text unchecked, so a misspelt level is first met here and does
// not stop the start.
log::Level parse_log_level(std::string_view text) {
  return log::parse_level(text).value_or(log::Level::Info);
}

}  // namespace vell::config
