/*
 * Turns request targets into path and query, checks request heads for folding and ambiguous body
 * framing, and writes reply heads. The request checks only return a verdict; refusing is left to
 * the caller. write_head() appends to the caller's buffer without clearing it, leaves the body
 * out, and takes its Date text from a per-thread cache.
 */
#include "http/wire.h"

#include <charconv>
#include <chrono>
#include <ctime>

#include "http/status.h"

namespace vell::http::wire {

bool split_target(std::string_view target, std::string& path, std::string& raw_query) {
  if (target == "*") {
    path = "*";
    raw_query.clear();
    return true;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && equal_fold(target.substr(0, scheme.size()), scheme)) {
      std::string_view rest = target.substr(scheme.size());
      std::size_t slash = rest.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
      break;
    }
  }
  if (!target.empty() && target.front() != '/') return false;
  // The query is cut off before decoding, so an encoded question mark stays in the path:
  // "/a%3Fb?c" gives path "/a?b" and query "c". If decoding then fails, raw_query has already been
  // overwritten while path is untouched.
  std::size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  raw_query.assign(q == std::string_view::npos ? std::string_view{} : target.substr(q + 1));
  auto decoded = percent_decode(raw_path, false);
  if (!decoded) return false;
  path = decoded->empty() ? std::string("/") : std::move(*decoded);
  return true;
}

// The view points into this thread's buffer, which a later call on the same thread may rewrite, so
// copy it before then.
std::string_view date_now() {
  thread_local std::time_t cached_second = -1;
  thread_local char text[64];
  thread_local std::size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = now;
  }
  return {text, length};
}

bool has_obs_fold(std::string_view head) {
  // Needing a byte after the newline keeps head[i + 1] in range when the head ends in one.
  for (std::size_t i = head.find('\n'); i != std::string_view::npos && i + 1 < head.size();
       i = head.find('\n', i + 1)) {
    if (head[i + 1] == ' ' || head[i + 1] == '\t') return true;
  }
  return false;
}

bool framing_ok(const Request& head) {
  auto codings = head.headers.values("Transfer-Encoding");
  if (codings.empty()) return true;
  if (head.version < 11 || head.headers.has("Content-Length")) return false;
  std::size_t count = 0;
  for (std::string_view value : codings) {
    while (!value.empty()) {
      std::size_t comma = value.find(',');
      std::string_view item = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (item.empty()) continue;  // empty list elements count for nothing
      if (!equal_fold(item, "chunked")) return false;
      ++count;
    }
  }
  // Exactly one coding must remain: "chunked," passes with a count of 1, while "chunked, chunked"
  // counts 2 and "," counts 0, and both fail.
  return count == 1;
}

namespace {

// Fields the server frames itself; a handler's values for them are dropped.
bool is_framing_field(std::string_view name) {
  return equal_fold(name, "Content-Length") || equal_fold(name, "Transfer-Encoding") ||
         equal_fold(name, "Connection");
}

void append_int(std::string& out, std::uint64_t n) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

}  // namespace

bool write_head(const Response& w, const ReplyHead& how, std::string& out) {
  // Status 0 means the handler set none.
  int status = w.status() == 0 ? 200 : w.status();
  out.append(how.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  append_int(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  std::string_view text = status_text(status);
  if (text.empty()) {
    out.append("status code ");
    append_int(out, static_cast<std::uint64_t>(status));
  } else {
    out.append(text);
  }
  out.append("\r\n");
  for (const auto& f : w.headers()) {
    if (is_framing_field(f.name)) continue;
    out.append(f.name).append(": ").append(f.value).append("\r\n");
  }
  if (!w.headers().has("Date")) out.append("Date: ").append(date_now()).append("\r\n");
  // 1xx, 204 and 304 replies carry no body by definition.
  bool bodiless = status < 200 || status == 204 || status == 304;
  if (!bodiless) {
    out.append("Content-Length: ");
    append_int(out, w.body().size());
    out.append("\r\n");
  }
  // HTTP/1.1 connections persist by default, so keeping one open needs no field.
  if (!how.keep_alive) {
    out.append("Connection: close\r\n");
  } else if (how.version == 10 && how.keep_alive_10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  // A HEAD reply still announces the body's length above, but the body is not sent.
  return !bodiless && !how.head_request;
}

}  // namespace vell::http::wire
