/*
 * Requests are matched to named API keys, and those without a valid key are turned away once keys
 * are configured. KeyRing::create merges keys from a setting with keys from an optional file, and
 * identify later picks up changes to that file while requests are served. key_middleware turns a
 * bearer token into a key name stored in the request's context, and key_gate reads that name to
 * decide between passing the request on and answering 401. The middleware therefore has to run
 * before the gate, or valid keys are refused too.
 */
#include "api/auth.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/errors.h"
#include "api/router_setup.h"
#include "core/file.h"

namespace vell::api {

namespace {

inline constexpr ContextKey kApiKeyNameKey{"api_key"};
constexpr std::size_t kMaxNameSize = 64;
constexpr std::size_t kMaxKeySize = 256;
// How often a request may look at the key file's stamp.
constexpr auto kRecheckEvery = std::chrono::seconds(1);

// Carriage return counts as blank because entries are split at line feeds only, so a file with
// CRLF line ends would otherwise leave one on each key.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Equal contents, in time that depends only on the lengths.
bool same_secret(std::string_view a, std::string_view b) {
  std::size_t n = std::max(a.size(), b.size());
  // The length difference has to be recorded here: the shorter text is padded with zeros below, so
  // "a" and "a" followed by a NUL byte would otherwise compare equal.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

}  // namespace

Result<std::vector<ApiKey>> parse_api_keys(std::string_view text) {
  std::vector<ApiKey> keys;
  std::size_t item = 0;
  std::size_t start = 0;
  // The bound is inclusive and ends the loop because start moves past the separator. For
  // "ci:abc,web:def" (14 characters) the entries begin at 0 and 7, then start becomes 15 and the
  // loop stops.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = trim(text.substr(start, end - start));
    start = end + 1;
    if (entry.empty() || entry.front() == '#') continue;
    // Blank and # entries are not counted, so the number in an error is the position among real
    // entries.
    ++item;
    // The first colon splits the entry, so a key may contain colons itself: "ops:a:b" is the name
    // ops with the key "a:b".
    std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      return fail(fmt::format("API key {}: expected name:key", item));
    }
    std::string_view name = trim(entry.substr(0, colon));
    std::string_view key = trim(entry.substr(colon + 1));
    if (name.empty() || name.size() > kMaxNameSize || !std::ranges::all_of(name, name_char)) {
      return fail(fmt::format("API key {}: a name is 1 to {} letters, digits, '.', '_' or '-'",
                              item, kMaxNameSize));
    }
    if (key.empty() || key.size() > kMaxKeySize ||
        !std::ranges::all_of(key, [](char c) { return c > ' ' && c < 0x7F; })) {
      return fail(fmt::format("API key {} ({}): a key is 1 to {} visible ASCII characters", item,
                              name, kMaxKeySize));
    }
    if (std::ranges::any_of(keys, [&](const ApiKey& k) { return k.name == name; })) {
      return fail(fmt::format("API key {}: the name {} is given twice", item, name));
    }
    keys.push_back(ApiKey{std::string(name), std::string(key)});
  }
  return keys;
}

// Device and inode reveal a file replaced by another of the same size, and nanoseconds tell apart
// two writes within one second.
bool KeyRing::FileStamp::operator==(const FileStamp& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec;
}

KeyRing::KeyRing(std::vector<ApiKey> fixed, std::string file, log::Logger logger)
    : fixed_(std::move(fixed)),
      file_(std::move(file)),
      logger_(std::move(logger)),
      keys_(std::make_shared<const std::vector<ApiKey>>(fixed_)) {}

Result<std::shared_ptr<KeyRing>> KeyRing::create(std::string_view keys, std::string file,
                                                 log::Logger logger) {
  auto fixed = parse_api_keys(keys);
  if (!fixed) return fail(wrap("API_KEYS", fixed.error()));
  std::shared_ptr<KeyRing> ring(new KeyRing(std::move(*fixed), std::move(file), logger));
  if (!ring->file_.empty()) {
    if (auto r = ring->reload_if_changed(/*force=*/true); !r) {
      return fail(wrap("API_KEYS_FILE", r.error()));
    }
  }
  for (const ApiKey& k : *ring->keys_) {
    // A short key can be guessed; say so without refusing it.
    if (k.key.size() < 16) {
      logger.warn().str("key_name", k.name).msg("API key shorter than 16 characters");
    }
  }
  return ring;
}

// A configured file counts even when it holds no keys; the gate then refuses requests instead of
// opening up.
bool KeyRing::enabled() const { return !fixed_.empty() || !file_.empty(); }

// Builds the complete new list before replacing keys_, so any failure leaves the previous keys in
// force. Once the ring is shared, the caller must hold mutex_; create calls it earlier, without
// the lock.
Result<> KeyRing::reload_if_changed(bool force) {
  struct stat st{};
  FileStamp stamp;
  // The stamp is taken before the file is read, so a change made in between shows up as a new
  // stamp at the next look. A failed stat leaves the default stamp, so a deleted file also counts
  // as a change.
  if (::stat(file_.c_str(), &st) == 0) {
    stamp = FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }
  if (!force && stamp == stamp_) return {};
  // A file that fails is tried again only once it changes again.
  stamp_ = stamp;
  auto text = read_file(file_);
  if (!text) return fail(text.error());
  auto from_file = parse_api_keys(*text);
  if (!from_file) return fail(wrap(file_, from_file.error()));
  // Each merge starts from the fixed keys alone, so a key removed from the file stops working
  // after the reload.
  std::vector<ApiKey> all = fixed_;
  for (ApiKey& k : *from_file) {
    if (std::ranges::any_of(all, [&](const ApiKey& f) { return f.name == k.name; })) {
      return fail(fmt::format("{}: the name {} is also in API_KEYS", file_, k.name));
    }
    all.push_back(std::move(k));
  }
  keys_ = std::make_shared<const std::vector<ApiKey>>(std::move(all));
  return {};
}

std::string KeyRing::identify(std::string_view presented) {
  std::shared_ptr<const std::vector<ApiKey>> keys;
  {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (!file_.empty() && now - checked_ >= kRecheckEvery) {
      // Set before the reload, so a failed attempt also waits out the interval.
      checked_ = now;
      auto before = keys_;
      if (auto r = reload_if_changed(/*force=*/false); !r) {
        logger_.error().err(r.error()).msg("API key file not reloaded; the keys stay as they were");
      } else if (keys_ != before) {
        logger_.info().num("keys", static_cast<std::int64_t>(keys_->size())).msg("API keys reloaded");
      }
    }
    // The list is immutable and shared, so this copy of the pointer stays valid while keys are
    // compared outside the lock, even if another request reloads.
    keys = keys_;
  }
  std::string found;
  for (const ApiKey& k : *keys) {
    // Every key is compared, whichever matches.
    if (same_secret(presented, k.key) && found.empty()) found = k.name;
  }
  return found;
}

// Empty means no key was recognised; parsing refuses empty names, so the two cases cannot be
// confused.
std::string api_key_name(const ContextPtr& ctx) {
  if (!ctx) return {};
  const auto* name = ctx->value_as<std::string>(kApiKeyNameKey);
  return name ? *name : std::string();
}

http::Middleware key_middleware(std::shared_ptr<KeyRing> keys) {
  return [keys](http::Handler next) {
    return [keys, next = std::move(next)](http::Response& w, http::Request& r) {
      if (keys && keys->enabled()) {
        std::string_view auth = r.headers.get("Authorization");
        constexpr std::string_view kScheme = "bearer ";
        // The size test guarantees at least one character after the scheme and keeps the
        // comparison within the header. Setting bit 0x20 lowercases ASCII letters, so 'B' (0x42)
        // becomes 'b' (0x62), while the space stays as it is.
        if (auth.size() > kScheme.size() &&
            std::equal(kScheme.begin(), kScheme.end(), auth.begin(),
                       [](char a, char b) { return a == (b | 0x20); })) {
          std::string name = keys->identify(trim(auth.substr(kScheme.size())));
          // An unknown key is not refused here; the request goes on without a name.
          if (!name.empty()) r.ctx = Context::with_value(r.ctx, kApiKeyNameKey, std::move(name));
        }
      }
      next(w, r);
    };
  };
}

http::Middleware key_gate(std::shared_ptr<KeyRing> keys) {
  return [keys](http::Handler next) {
    return [keys, next = std::move(next)](http::Response& w, http::Request& r) {
      // OPTIONS passes because browsers send CORS preflights without an Authorization header.
      if (!keys || !keys->enabled() || is_probe_request(r) || r.method == "OPTIONS" ||
          !api_key_name(r.ctx).empty()) {
        next(w, r);
        return;
      }
      // Any non-empty Authorization header counts as presented, even one of another scheme, and
      // gets the invalid_token answer.
      bool presented = !r.headers.get("Authorization").empty();
      w.headers().set("WWW-Authenticate", presented
                                              ? R"(Bearer realm="vell", error="invalid_token")"
                                              : R"(Bearer realm="vell")");
      respond_error(w, 401,
                    presented ? "Invalid API key" : "Missing API key: send Authorization: Bearer <key>");
    };
  };
}

}  // namespace vell::api
