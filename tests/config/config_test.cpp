/*
 * Builds configurations from made-up environments and checks two stages separately: load_config
 * turns text into values and fails on text it cannot parse, then validate_server_config refuses
 * well-formed values that a server cannot work with. Most tests go through the load helper, which
 * answers variable lookups from a map, so the real environment plays no part; one test sets real
 * variables and calls load_config without a lookup. The sizes that queue_size and request_memory
 * derive from a loaded configuration are checked too, and parse_log_level is tested on its own at
 * the end.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace vell::config {
namespace {

using Env = std::map<std::string, std::string>;

// A name absent from the map is answered with nullopt and a name mapped to "" with an empty
// string, so unset and empty stay distinct up to load_config, and a test can show that both lead
// to the same defaults.
Result<Config> load(const Env& env) {
  return load_config([&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(Config, DefaultsWhenUnsetOrEmpty) {
  struct Case {
    const char* name;
    Env env;
  };
  // Empty has to be handled before the number parser: an empty BROWSER_POOL_SIZE gives 3, not a
  // syntax error.
  const Case cases[] = {
      {"unset", {}},
      {"empty",
       {{"SERVER_PORT", ""},
        {"LOG_LEVEL", ""},
        {"BROWSER_POOL_SIZE", ""},
        {"CHROMIUM_PATH", ""},
        {"PDF_TIMEOUT", ""},
        {"MAX_CONTENT_SIZE", ""},
        {"ALLOWED_ORIGINS", ""}}},
  };
  for (const auto& c : cases) {
    auto cfg = load(c.env);
    // The text streamed after << is evaluated only when the assertion fails, so error() is asked
    // only of a result that holds an error.
    ASSERT_TRUE(cfg) << c.name << ": " << cfg.error().what();
    EXPECT_EQ(cfg->server_port, "9813") << c.name;
    EXPECT_EQ(cfg->log_level, "info") << c.name;
    EXPECT_EQ(cfg->browser_pool_size, 3) << c.name;
    EXPECT_EQ(cfg->chromium_path, "") << c.name;
    EXPECT_EQ(cfg->pdf_timeout, 30) << c.name;
    // 5 * 1024 * 1024 bytes.
    EXPECT_EQ(cfg->max_content_size, 5242880) << c.name;
    EXPECT_EQ(cfg->allowed_origins, std::vector<std::string>{"*"}) << c.name;
  }
}

// Text values are neither trimmed nor folded to lower case, and the port is not parsed as a number
// at this stage. "Debug" keeps its capital here because parse_log_level ignores case later.
TEST(Config, TextIsTakenUnchanged) {
  auto c = load({{"SERVER_PORT", " 80 "},
                 {"LOG_LEVEL", "Debug"},
                 {"CHROMIUM_PATH", "/opt/chrome dir/chrome"}});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->server_port, " 80 ");
  EXPECT_EQ(c->log_level, "Debug");
  EXPECT_EQ(c->chromium_path, "/opt/chrome dir/chrome");
}

TEST(Config, ThirtyTwoBitIntegers) {
  struct Case {
    const char* text;
    // nullopt means that the whole load must fail; no default takes the place of a bad number.
    std::optional<std::int32_t> want;
  };
  // The accepted form is one optional sign and ASCII decimal digits up to the end of the text.
  // Leading zeros do not switch to octal, so "007" is 7, and "2.0" fails instead of stopping at 2.
  // Both ends of the range are tested with their neighbours: 2147483647 loads and 2147483648
  // fails, with no clamping.
  const Case cases[] = {
      {"2", 2},
      {"+2", 2},
      {"-2", -2},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"3000000000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"abc", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-2", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1,000", std::nullopt},
      {"1e3", std::nullopt},
      {"2.0", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    // Each variable is loaded alone, so a failure can come only from the one under test.
    for (const char* var : {"BROWSER_POOL_SIZE", "PDF_TIMEOUT"}) {
      auto cfg = load({{var, c.text}});
      if (!c.want) {
        EXPECT_FALSE(cfg) << var << "=" << c.text;
        continue;
      }
      ASSERT_TRUE(cfg) << var << "=" << c.text << ": " << cfg.error().what();
      // Picks the field that the variable fills. The other one keeps its default, so for
      // PDF_TIMEOUT=2 the pool size would read 3.
      EXPECT_EQ(std::string(var) == "PDF_TIMEOUT" ? cfg->pdf_timeout : cfg->browser_pool_size,
                *c.want)
          << var << "=" << c.text;
    }
  }
}

// The same syntax with a wider range: 3000000000, which the 32-bit variables refuse, is valid
// here. Unit suffixes and exponents are not understood.
TEST(Config, SixtyFourBitInteger) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"1024", 1024},
      {"3000000000", 3000000000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"5MB", std::nullopt},
      {"1e6", std::nullopt},
  };
  for (const auto& c : cases) {
    auto cfg = load({{"MAX_CONTENT_SIZE", c.text}});
    if (!c.want) {
      EXPECT_FALSE(cfg) << c.text;
    } else {
      ASSERT_TRUE(cfg) << c.text;
      EXPECT_EQ(cfg->max_content_size, *c.want) << c.text;
    }
  }
}

// A text with n commas gives n + 1 entries, with blanks and empty entries kept: "a,,b" has two
// commas and gives "a", "" and "b". Only a wholly empty value is different, as it counts as unset
// and gives {"*"}.
TEST(Config, AllowedOriginsSplitAtEveryComma) {
  using List = std::vector<std::string>;
  struct Case {
    const char* text;
    List want;
  };
  const Case cases[] = {
      {"*", {"*"}},
      {"https://a.example", {"https://a.example"}},
      {"https://a.example,https://b.example", {"https://a.example", "https://b.example"}},
      {"a, b", {"a", " b"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {"a,,b", {"a", "", "b"}},
      {" ", {" "}},
  };
  for (const auto& c : cases) {
    auto cfg = load({{"ALLOWED_ORIGINS", c.text}});
    ASSERT_TRUE(cfg) << c.text;
    EXPECT_EQ(cfg->allowed_origins, c.want) << c.text;
  }
}

TEST(Config, AnUnusedVariableStillFailsTheLoad) {
  auto cfg = load({{"PDF_TIMEOUT", "x"}});
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().what(),
            "env: parse error on field \"PDFTimeout\" (PDF_TIMEOUT) of type \"int32\": "
            "parsing \"x\": invalid syntax");
}

// Parsing goes on after a failure and joins the messages with "; " behind a single "env: " prefix.
// Their order is not that of the map, which would put MAX_CONTENT_SIZE before PDF_TIMEOUT. Digits
// that do not fit are reported as out of range, anything else as invalid syntax.
TEST(Config, OneErrorNamesEveryFailingVariable) {
  auto cfg = load({{"BROWSER_POOL_SIZE", "3000000000"},
                   {"SERVER_PORT", "8080"},
                   {"PDF_TIMEOUT", "x"},
                   {"MAX_CONTENT_SIZE", "1.5"}});
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().what(),
            "env: parse error on field \"BrowserPoolSize\" (BROWSER_POOL_SIZE) of type \"int32\": "
            "parsing \"3000000000\": value out of range; "
            "parse error on field \"PDFTimeout\" (PDF_TIMEOUT) of type \"int32\": "
            "parsing \"x\": invalid syntax; "
            "parse error on field \"MaxContentSize\" (MAX_CONTENT_SIZE) of type \"int64\": "
            "parsing \"1.5\": invalid syntax");
}

// The sandbox stays on unless the value is exactly "off". A near miss such as "no" fails the load,
// so a typing error cannot silently pick either setting.
TEST(Config, BrowserSandboxIsAutoOrOff) {
  EXPECT_TRUE(load({})->browser_sandbox);
  EXPECT_TRUE(load({{"BROWSER_SANDBOX", "auto"}})->browser_sandbox);
  EXPECT_FALSE(load({{"BROWSER_SANDBOX", "off"}})->browser_sandbox);
  auto bad = load({{"BROWSER_SANDBOX", "no"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().what(),
            "env: parse error on field \"BrowserSandbox\" (BROWSER_SANDBOX) of type \"string\": "
            "\"no\" is neither auto nor off");
}

TEST(Config, ReadsTheProcessEnvironment) {
  ::setenv("BROWSER_POOL_SIZE", "+5", 1);
  ::setenv("ALLOWED_ORIGINS", "x,y", 1);
  ::unsetenv("SERVER_PORT");
  // The variables are removed again straight after this call, before an assertion can leave the
  // test, so a failure here does not leak them into later tests of the same process.
  auto cfg = load_config();
  ::unsetenv("BROWSER_POOL_SIZE");
  ::unsetenv("ALLOWED_ORIGINS");
  ASSERT_TRUE(cfg) << cfg.error().what();
  EXPECT_EQ(cfg->browser_pool_size, 5);
  EXPECT_EQ(cfg->server_port, "9813");
  EXPECT_EQ(cfg->allowed_origins, (std::vector<std::string>{"x", "y"}));
}

TEST(Config, QueueAndConnectionLimits) {
  auto defaults = load({});
  ASSERT_TRUE(defaults);
  // An unset MAX_QUEUE stays without a value so that queue_size can tell it from an explicit 0:
  // unset scales with the pool, while 0 turns waiting off.
  EXPECT_FALSE(defaults->max_queue.has_value());
  EXPECT_EQ(queue_size(*defaults), 3 * kQueuePerBrowser);  // from the pool
  EXPECT_EQ(defaults->max_connections, 1024);

  auto set = load({{"MAX_QUEUE", "0"}, {"MAX_CONNECTIONS", "+64"}, {"BROWSER_POOL_SIZE", "2"}});
  ASSERT_TRUE(set) << set.error().what();
  EXPECT_EQ(queue_size(*set), 0);  // no waiting at all
  EXPECT_EQ(set->max_connections, 64);
  EXPECT_TRUE(validate_server_config(*set));

  // Both texts are proper integers, so the load succeeds and the lower limits are left to
  // validate_server_config. It also gathers its complaints into one message.
  auto bad = load({{"MAX_QUEUE", "-1"}, {"MAX_CONNECTIONS", "0"}});
  ASSERT_TRUE(bad);
  auto valid = validate_server_config(*bad);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().what(),
            "invalid configuration: MAX_QUEUE is -1, must be at least 0: a queue holds no fewer "
            "than no requests; MAX_CONNECTIONS is 0, must be at least 1: no client could connect");
  EXPECT_FALSE(load({{"MAX_QUEUE", "lots"}}));
}

TEST(Config, OutputBudget) {
  auto defaults = load({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->max_pdf_pages, 2000);
  // 100 * 1024 * 1024 bytes. The size is a 64-bit value and takes 5000000000 below, while the page
  // count is 32-bit and already fails to parse at 3000000000.
  EXPECT_EQ(defaults->max_pdf_size, 104857600);
  auto set = load({{"MAX_PDF_PAGES", "10"}, {"MAX_PDF_SIZE", "5000000000"}});
  ASSERT_TRUE(set) << set.error().what();
  EXPECT_EQ(set->max_pdf_pages, 10);
  EXPECT_EQ(set->max_pdf_size, 5000000000);
  EXPECT_FALSE(load({{"MAX_PDF_PAGES", "3000000000"}}));
  auto bad = load({{"MAX_PDF_PAGES", "0"}, {"MAX_PDF_SIZE", "-1"}});
  ASSERT_TRUE(bad);
  auto valid = validate_server_config(*bad);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().what(),
            "invalid configuration: MAX_PDF_PAGES is 0, must be at least 1: no document could "
            "print; MAX_PDF_SIZE is -1, must be at least 1: no document could print");
}

TEST(Config, HeadLimitsAndRequestMemory) {
  auto defaults = load({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->head_timeout, 10);
  EXPECT_EQ(defaults->max_header_size, 32768);
  EXPECT_FALSE(defaults->max_request_memory.has_value());
  // A largest head and body for each of 3 browsers and 30 queue places.
  EXPECT_EQ(request_memory(*defaults), (5242880 + 32768) * 33);

  // One place needs only 5275648 bytes, so the smallest pool gets the floor of 64 << 20, which is
  // 67108864. A given budget replaces the derived one, even a lower one such as 100000000, but is
  // raised to 5275648 when one largest request would not fit. With the largest body the sum would
  // overflow, so the result stops at INT64_MAX.
  struct Case {
    const char* name;
    Env env;
    std::int64_t budget;
  } cases[] = {
      {"small pool: the floor", {{"BROWSER_POOL_SIZE", "1"}, {"MAX_QUEUE", "0"}}, 64 << 20},
      {"given", {{"MAX_REQUEST_MEMORY", "100000000"}}, 100000000},
      {"given below one request", {{"MAX_REQUEST_MEMORY", "1000"}}, 5242880 + 32768},
      {"largest body", {{"MAX_CONTENT_SIZE", "9223372036854775807"}}, INT64_MAX},
  };
  for (const auto& c : cases) {
    auto cfg = load(c.env);
    ASSERT_TRUE(cfg) << c.name << ": " << cfg.error().what();
    EXPECT_EQ(request_memory(*cfg), c.budget) << c.name;
  }

  auto bad = load({{"HEAD_TIMEOUT", "0"}, {"MAX_HEADER_SIZE", "100"}, {"MAX_REQUEST_MEMORY", "0"}});
  ASSERT_TRUE(bad);
  auto valid = validate_server_config(*bad);
  ASSERT_FALSE(valid);
  // Only the start of each complaint is compared, so the explanation after it can be reworded
  // without touching this test. All three have to appear in the one message.
  for (const char* name :
       {"HEAD_TIMEOUT is 0", "MAX_HEADER_SIZE is 100", "MAX_REQUEST_MEMORY is 0"}) {
    EXPECT_NE(std::string(valid.error().what()).find(name), std::string::npos) << name;
  }
}

TEST(Config, ServerRefusesSizesItCannotWorkWith) {
  struct Case {
    const char* name;
    Env env;
    const char* error;  // "" when the server starts
  };
  const Case cases[] = {
      {"defaults", {}, ""},
      {"smallest",
       {{"BROWSER_POOL_SIZE", "1"}, {"PDF_TIMEOUT", "1"}, {"MAX_CONTENT_SIZE", "1"}},
       ""},
      {"no browser",
       {{"BROWSER_POOL_SIZE", "0"}},
       "invalid configuration: BROWSER_POOL_SIZE is 0, must be at least 1: "
       "no render can run without a browser"},
      {"no body and no time",
       {{"MAX_CONTENT_SIZE", "-5"}, {"PDF_TIMEOUT", "0"}},
       "invalid configuration: PDF_TIMEOUT is 0, must be at least 1: every request needs time "
       "to be served; MAX_CONTENT_SIZE is -5, must be at least 1: every request with a body "
       "would be refused"},
  };
  for (const auto& c : cases) {
    auto cfg = load(c.env);
    ASSERT_TRUE(cfg) << c.name;  // parsing alone accepts them
    auto valid = validate_server_config(*cfg);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(valid) << c.name << ": " << valid.error().what();
    } else {
      ASSERT_FALSE(valid) << c.name;
      EXPECT_EQ(valid.error().what(), c.error) << c.name;
    }
  }
}

TEST(ParseLogLevel, NamesAndNumbers) {
  using log::Level;
  struct Case {
    const char* text;
    Level want;
  };
  // Unknown text falls back to Info instead of failing. Names match in any case but must be
  // complete, so "warning" and " debug" give Info. Numbers from -128 to 127 count: those below -1
  // become Trace and those above 5 Disabled. Beyond that range a number is treated like unknown
  // text, so 127 is Disabled but 128 is Info.
  const Case cases[] = {
      {"trace", Level::Trace},
      {"debug", Level::Debug},
      {"Debug", Level::Debug},
      {"DEBUG", Level::Debug},
      {"info", Level::Info},
      {"wArN", Level::Warn},
      {"error", Level::Error},
      {"Fatal", Level::Fatal},
      {"panic", Level::Panic},
      {"disabled", Level::Disabled},
      {"DISABLED", Level::Disabled},
      {"verbose", Level::Info},
      {"", Level::Info},
      {"warning", Level::Info},
      {" debug", Level::Info},
      {"-1", Level::Trace},
      {"0", Level::Debug},
      {"1", Level::Info},
      {"2", Level::Warn},
      {"3", Level::Error},
      {"+3", Level::Error},
      {"03", Level::Error},
      {"4", Level::Fatal},
      {"5", Level::Panic},
      {"6", Level::Disabled},
      {"7", Level::Disabled},
      {"127", Level::Disabled},
      {"-2", Level::Trace},
      {"-128", Level::Trace},
      {"128", Level::Info},
      {"-129", Level::Info},
      {"1.0", Level::Info},
      {" 1", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_log_level(c.text), c.want) << "'" << c.text << "'";
}

}  // namespace
}  // namespace vell::config
