// Service settings read once at start-up from environment variables. Unset
// or empty variables take their defaults; integers are strict decimal
// numbers in range; every failing variable is named in one error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/log.h"

namespace vell::config {

struct Config {
  std::string server_port = "9813";  // listening address is ":" + port; not validated
  std::string log_level = "info";    // see parse_log_level
  std::int32_t browser_pool_size = 3;
  std::string chromium_path;                // empty: look a browser up
  std::int32_t pdf_timeout = 30;            // seconds from a request's first byte to its reply
  std::int64_t max_content_size = 5242880;  // largest request body in bytes
  std::vector<std::string> allowed_origins = {"*"};  // CORS
  std::string log_format = "console";                // "json": one JSON object per line
  std::string templates_dir;                         // empty: looked up (see find_templates_dir)
  std::string assets_dir;                            // empty: looked up (see find_assets_dir)
  // Renders that may wait for a browser beyond those rendering; more are
  // refused with 503. Unset: kQueuePerBrowser per browser.
  std::optional<std::int32_t> max_queue;
  std::int32_t max_connections = 1024;   // connections served at once
  std::int32_t head_timeout = 10;        // seconds to send a request head
  std::int32_t max_header_size = 32768;  // largest request head in bytes
  // Bytes of request heads and bodies the server holds at once; a request
  // that would pass it is refused with 503. Unset: request_memory().
  std::optional<std::int64_t> max_request_memory;
  // Browsers run in their sandbox whenever the kernel allows ("auto"); false
  // ("off") runs them without, e.g. to measure what the sandbox costs.
  bool browser_sandbox = true;
  std::string log_time_format;  // "rfc3339", or empty for Unix seconds
  // API keys: "name:key" pairs, comma-separated, and a file of them; either
  // set means every route but the probes needs a key.
  std::string api_keys;
  std::string api_keys_file;
  // The most one PDF may have; a larger one is refused (413). Far beyond
  // any invoice or statement: a bound on what one request can cost.
  std::int32_t max_pdf_pages = 2000;
  std::int64_t max_pdf_size = std::int64_t{100} << 20;  // bytes
  // Batches (POST /api/v1/pdf/batch): documents per batch, seconds from a
  // batch's first byte to the end of its reply, and browsers batches may
  // hold at once (unset: all but one, so that single renders keep one).
  std::int32_t batch_max_documents = 1000;
  std::int32_t batch_timeout = 300;
  std::optional<std::int32_t> batch_max_browsers;
};

// Browsers that batches may hold at once: BATCH_MAX_BROWSERS, or all but
// one of the pool; never fewer than one nor more than the pool.
inline std::int32_t batch_browsers(const Config& c) {
  const std::int32_t pool = c.browser_pool_size < 1 ? 1 : c.browser_pool_size;
  const std::int32_t wanted = c.batch_max_browsers.value_or(pool - 1);
  return wanted < 1 ? 1 : (wanted > pool ? pool : wanted);
}

// Renders waiting per browser when MAX_QUEUE is not set: with renders of a
// fraction of a second, a full queue is a wait of a few seconds.
inline constexpr std::int32_t kQueuePerBrowser = 10;

// The render queue's size: MAX_QUEUE, or kQueuePerBrowser per browser.
inline std::int32_t queue_size(const Config& c) {
  return c.max_queue.value_or(kQueuePerBrowser * c.browser_pool_size);
}

// The request memory budget: MAX_REQUEST_MEMORY, or room for a largest body
// and head in every render slot (a browser's or a queue place), and never
// less than kMinRequestMemory. Never below one largest request either.
inline constexpr std::int64_t kMinRequestMemory = std::int64_t{64} << 20;
inline std::int64_t request_memory(const Config& c) {
  constexpr std::int64_t kMax = INT64_MAX;
  const std::int64_t body = std::max<std::int64_t>(c.max_content_size, 0);
  const std::int64_t head = std::max<std::int64_t>(c.max_header_size, 0);
  const std::int64_t one = body > kMax - head ? kMax : body + head;
  const std::int64_t slots =
      std::max<std::int64_t>(c.browser_pool_size, 1) + std::max<std::int64_t>(queue_size(c), 0);
  const std::int64_t sized = c.max_request_memory.value_or(
      std::max(kMinRequestMemory, one > kMax / slots ? kMax : one * slots));
  return std::max(sized, one);
}

// Looks up one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> process_env(const std::string& name);

// Fills a Config from SERVER_PORT, LOG_LEVEL, LOG_FORMAT, BROWSER_POOL_SIZE,
// CHROMIUM_PATH, PDF_TIMEOUT, MAX_CONTENT_SIZE, ALLOWED_ORIGINS,
// TEMPLATES_DIR, ASSETS_DIR, MAX_QUEUE, MAX_CONNECTIONS, HEAD_TIMEOUT,
// MAX_HEADER_SIZE, MAX_REQUEST_MEMORY, BROWSER_SANDBOX, LOG_TIME_FORMAT,
// API_KEYS, API_KEYS_FILE, MAX_PDF_PAGES, MAX_PDF_SIZE, BATCH_MAX_DOCUMENTS,
// BATCH_TIMEOUT and BATCH_MAX_BROWSERS.
Result<Config> load_config(const EnvLookup& env = process_env);

// The checks `server` adds to parsing: sizes and counts it cannot work with
// (no browser, no body allowed, no time to render) stop it at start. One
// error names every failing variable. vellprint does not call this: it
// replaces the pool size and has its own time limit.
Result<> validate_server_config(const Config& cfg);

// One variable of load_config's table, for help texts: its name, its default
// ("" when it has none) and what it sets.
struct EnvVarDoc {
  std::string_view name;
  std::string_view fallback;
  std::string_view help;
};
std::vector<EnvVarDoc> env_var_docs();

// The level filter for a LOG_LEVEL text: "trace".."panic" and "disabled" in
// any letter case, or a whole number from -128 to 127 (-1 trace, 0 debug,
// 1 info ... 5 panic; below -1 lets everything through, 6 and above nothing).
// Any other text selects info.
log::Level parse_log_level(std::string_view text);

}  // namespace vell::config
