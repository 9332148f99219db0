// The request and response types that handlers see. They hide the wire
// library: the api layer works with these alone.
//
// A Response buffers the whole reply; the server frames and sends it after the
// handler returns. Like a streaming reply, its status line is fixed by the
// first write_header (or write, which implies 200): later ones are ignored.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/context.h"

namespace vell::http {

using ascii::equal_fold;
// "content-type" -> "Content-Type": first letter and each letter after a
// hyphen upper case, the rest lower case. Names holding a space or another
// character outside the header-name set are returned unchanged.
std::string canonical_header_key(std::string_view name);

// Header fields in their order, several values per name allowed; names are
// compared without regard to letter case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // Appends a value (another "Allow" line, another "Vary" value...).
  void add(std::string_view name, std::string_view value);
  // Replaces every value of `name` with this one.
  void set(std::string_view name, std::string_view value);
  void del(std::string_view name);

  // The first value of `name`, or "" when absent.
  std::string_view get(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  bool has(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method;
  std::string target;     // the request target as sent
  std::string path;       // URL path, percent-decoded, without the query
  std::string raw_query;  // text after "?", undecoded
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string body;
  // Client address "ip:port" ("[ip6]:port"); middleware may replace it.
  std::string remote_addr;
  // Cancelled when the client's connection closes while the request is being
  // handled, and when the handler returns. Middleware may replace it with a
  // child carrying values.
  ContextPtr ctx;
  // Length of the path's leading part consumed by the routers the request
  // was mounted through ("/api/v1/pdf" for "/api/v1/pdf/generate").
  std::size_t routed_prefix = 0;
  // When its first byte arrived (the server sets it; its deadline counts
  // from here).
  std::chrono::steady_clock::time_point received{};
  // When it was complete and joined its lane's queue (the server sets it;
  // unset for a request refused before that).
  std::chrono::steady_clock::time_point queued{};

  // The first value of query parameter `name`, decoded; "" when absent.
  std::string query(std::string_view name) const;
};

class Response {
 public:
  Response() = default;
  // Stays where it was made: done hooks may refer to it.
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  // Runs the done hooks if nobody did: with the status written, as a reply
  // that is not sent by a server (a handler called directly) counts as given.
  ~Response();

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }

  // Fixes the status; ignored when a status was already written.
  void write_header(int status);
  // Appends to the body, writing status 200 first if none was written.
  void write(std::string_view data);
  // Like write, taking the bytes without a copy when the body is still empty.
  void write(std::string&& data);
  void write(const char* data) { write(std::string_view(data)); }

  // The status written, or 0 when nothing was written yet.
  int status() const { return status_; }
  bool written() const { return status_ != 0; }
  const std::string& body() const { return body_; }

  // `fn` runs once the reply is over, with the status the client was sent
  // in full, or 0 when it got nothing (it went away, the request's time ran
  // out, the handler aborted). The server runs the hooks on an I/O thread:
  // they must be quick and must not touch the reply.
  using DoneHook = std::function<void(int delivered)>;
  void on_done(DoneHook fn) { done_hooks_.push_back(std::move(fn)); }
  // Runs the hooks, once; later calls do nothing.
  void done(int delivered);

 private:
  Headers headers_;
  int status_ = 0;
  std::string body_;
  std::vector<DoneHook> done_hooks_;
  bool done_ = false;
};

using Handler = std::function<void(Response& w, Request& r)>;
// A function from the next handler to a new handler.
using Middleware = std::function<Handler(Handler next)>;

// Wraps `h` in the middlewares, the first one outermost.
Handler chain(const std::vector<Middleware>& middlewares, Handler h);

// The standard plain-text error reply: "Content-Type" "text/plain;
// charset=utf-8", "X-Content-Type-Options" "nosniff", the status and the text
// followed by a line break. Headers are left alone when a status was already
// written (they would no longer be sent).
void error(Response& w, std::string_view text, int status);

// Decodes %XX escapes (and "+" as a space when `plus_is_space`); nothing when
// an escape is malformed.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space);

}  // namespace vell::http
