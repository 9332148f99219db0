// Optional API keys. With keys configured, every route but the probes
// (/health, /ready, /metrics) and CORS preflights needs
// "Authorization: Bearer <key>"; without, the service is open as before.
//
// Keys come from API_KEYS ("name:key" pairs, comma-separated) and from
// API_KEYS_FILE (one "name:key" per line, "#" comments), which is read again
// when it changes. Only a key's name is ever logged or counted; keys are
// compared in time that does not depend on where they differ.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/log.h"
#include "http/message.h"

namespace vell::api {

struct ApiKey {
  std::string name;
  std::string key;
};

// The pairs of `text`: separated by commas and line breaks, each
// "name:key" with the spaces around both trimmed; blank items and lines
// starting with "#" are skipped. A name is 1 to 64 of A-Z a-z 0-9 . _ -,
// a key 1 to 256 visible ASCII characters. Errors name the item by its
// position and never quote a key.
Result<std::vector<ApiKey>> parse_api_keys(std::string_view text);

// The keys in force, safe to share between threads.
class KeyRing {
 public:
  // `keys` from the environment, `file` ("" for none) read now: an error in
  // either is an error here, so a bad setting stops the server at start-up.
  static Result<std::shared_ptr<KeyRing>> create(std::string_view keys, std::string file,
                                                 log::Logger logger);

  // Whether any key is configured (else every request passes).
  bool enabled() const;
  // The name of the key `presented` is, or "" when it is none of them. Every
  // key is compared in full. Reads the file again first when it changed
  // (looked at no more than once a second); a file that no longer reads
  // leaves the keys as they were and logs why.
  std::string identify(std::string_view presented);

 private:
  KeyRing(std::vector<ApiKey> fixed, std::string file, log::Logger logger);
  Result<> reload_if_changed(bool force);

  struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    bool operator==(const FileStamp&) const;
  };

  const std::vector<ApiKey> fixed_;
  const std::string file_;
  log::Logger logger_;
  mutable std::mutex mutex_;
  std::shared_ptr<const std::vector<ApiKey>> keys_;
  FileStamp stamp_;
  std::chrono::steady_clock::time_point checked_{};
};

// The key name a request authenticated with, once key_middleware has seen
// it ("" when keys are off or it sent none that matched).
std::string api_key_name(const ContextPtr& ctx);

// Identifies the request's key and puts its name in the context (outer,
// before the request log); the refusal comes from key_gate, innermost.
http::Middleware key_middleware(std::shared_ptr<KeyRing> keys);
// Answers 401 with a JSON body and "WWW-Authenticate" when keys are on and
// the request is not a probe, not a CORS preflight, and has no valid key.
http::Middleware key_gate(std::shared_ptr<KeyRing> keys);

}  // namespace vell::api
