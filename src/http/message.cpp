/*
 * Header fields live in a flat list searched by case-insensitive comparison, which keeps their
 * order and their duplicates. Query parameters are decoded on demand from the raw text, pair by
 * pair. A response gathers status, headers and body in memory, and the first write settles its
 * status. Its done hooks run once, through an explicit done or at the latest in the destructor.
 */
#include "http/message.h"

#include <algorithm>

#include "core/ascii.h"

namespace vell::http {

namespace {

// Characters allowed in a header name (RFC 7230 token).
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string canonical_header_key(std::string_view name) {
  if (name.empty() || !std::ranges::all_of(name, is_token_char)) return std::string(name);
  std::string out(name);
  bool up = true;
  for (char& c : out) {
    c = up ? ascii::to_upper(c) : ascii::to_lower(c);
    // A hyphen makes the next letter upper case: "x-REQUEST-id" becomes "X-Request-Id".
    up = c == '-';
  }
  return out;
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.push_back(Field{std::string(name), std::string(value)});
}

void Headers::set(std::string_view name, std::string_view value) {
  auto it = std::ranges::find_if(fields_, [&](const Field& f) { return equal_fold(f.name, name); });
  if (it == fields_.end()) {
    add(name, value);
    return;
  }
  // The first match keeps its place in the order and takes the new value; later fields of the same
  // name are removed.
  it->value.assign(value);
  auto rest = std::ranges::remove_if(std::next(it), fields_.end(),
                                     [&](const Field& f) { return equal_fold(f.name, name); });
  fields_.erase(rest.begin(), rest.end());
}

void Headers::del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equal_fold(f.name, name); });
}

std::string_view Headers::get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (equal_fold(f.name, name)) return f.value;
  }
  return {};
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Field& f : fields_) {
    if (equal_fold(f.name, name)) out.push_back(f.value);
  }
  return out;
}

bool Headers::has(std::string_view name) const {
  return std::ranges::any_of(fields_, [&](const Field& f) { return equal_fold(f.name, name); });
}

std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must be there: in "%4" the test is 0 + 2 >= 2, so decoding fails, while "%41"
      // passes and gives 4 * 16 + 1 = 65, the letter "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = ascii::hex_value(s[i + 1]);
      int lo = ascii::hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Request::query(std::string_view name) const {
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // The rest advances before any check can skip the pair, so a malformed pair cannot stall the
    // loop.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // A pair holding ";" is malformed and skipped, as are undecodable ones.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    // A key without "=" has an empty value. When the value does not decode, the search goes on, so
    // "a=%zz&a=1" yields "1" for "a".
    auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (value) return std::move(*value);
  }
  return {};
}

Response::~Response() { done(status_); }

void Response::done(int delivered) {
  if (done_) return;
  done_ = true;
  // The flag is set and the hooks are moved out before any of them runs, so a hook that calls done
  // again returns at once, and one that registers another hook does not disturb the loop.
  auto hooks = std::move(done_hooks_);
  for (auto& hook : hooks) hook(delivered);
}

void Response::write_header(int status) {
  if (status_ == 0) status_ = status;
}

void Response::write(std::string_view data) {
  write_header(200);
  body_.append(data);
}

void Response::write(std::string&& data) {
  write_header(200);
  if (body_.empty()) {
    body_ = std::move(data);
  } else {
    body_.append(data);
  }
}

Handler chain(const std::vector<Middleware>& middlewares, Handler h) {
  // Wrapping goes from last to first: for middlewares A and B this builds B(h), then A(B(h)), so A
  // sees the request first.
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

void error(Response& w, std::string_view text, int status) {
  if (!w.written()) {
    // A length the handler set for its intended body would not match the error text.
    w.headers().del("Content-Length");
    w.headers().set("Content-Type", "text/plain; charset=utf-8");
    w.headers().set("X-Content-Type-Options", "nosniff");
  }
  w.write_header(status);
  w.write(text);
  w.write("\n");
}

}  // namespace vell::http
