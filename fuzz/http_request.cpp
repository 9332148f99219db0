// Request heads and queries: bytes from a connection parsed as the server's
// connections parse them (the wire library's parser with the server's
// limits and framing checks, eager once the head is in, pipelined requests
// one after another),
// then the target split into path and query, the query read, the CORS
// layer run, and the reply head framed.
//
// Input: one byte choosing how the bytes arrive (all at once or in chunks
// of 1 to 255 bytes), then the bytes.
//
// Invariants: the requests read and the refusal do not depend on how the
// bytes arrive; header names only change letter case when made canonical;
// request values copied into a reply never add a line to its head.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/cors.h"
#include "fuzz_input.h"
#include "http/message.h"
#include "http/wire.h"

namespace {

using namespace vell;
namespace bhttp = boost::beast::http;

// Small limits, so the fuzzer reaches the refusals with small inputs.
constexpr std::uint32_t kHeaderLimit = 1024;
constexpr std::uint64_t kBodyLimit = 2048;
constexpr int kMaxRequests = 8;

struct Read {
  std::vector<http::Request> requests;
  int refusal = 0;       // 400, 413 or 431 when the stream was refused
  bool pending = false;  // the stream ended inside a request
  // The same requests, and the same refusal unless one side still waits for
  // the rest of a request (the parser may see a fault in a head only once
  // the head is whole, or as soon as the bytes arrive). A head both over the
  // limit and faulty may be refused for either (400 or 431), whichever the
  // parser meets first.
  bool operator==(const Read& o) const {
    auto head_refusal = [](int status) { return status == 400 || status == 431; };
    if (!pending && !o.pending && refusal != o.refusal &&
        !(head_refusal(refusal) && head_refusal(o.refusal))) {
      return false;
    }
    if (requests.size() != o.requests.size()) return false;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const auto &a = requests[i], &b = o.requests[i];
      if (a.method != b.method || a.target != b.target || a.version != b.version ||
          a.body != b.body || a.headers.size() != b.headers.size()) {
        return false;
      }
      for (std::size_t k = 0; k < a.headers.size(); ++k) {
        if (a.headers.fields()[k].name != b.headers.fields()[k].name ||
            a.headers.fields()[k].value != b.headers.fields()[k].value) {
          return false;
        }
      }
    }
    return true;
  }
};

http::Request to_request(const bhttp::request<bhttp::string_body>& msg) {
  http::Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  r.version = static_cast<int>(msg.version());
  for (const auto& f : msg) r.headers.add(f.name_string(), f.value());
  r.body = msg.body();
  return r;
}

// The stream delivered `chunk` bytes at a time (0: all at once).
Read read_stream(std::string_view stream, std::size_t chunk) {
  Read out;
  boost::beast::flat_buffer buffer;
  auto feed = [&] {
    std::size_t n = chunk == 0 ? stream.size() : std::min(chunk, stream.size());
    auto dst = buffer.prepare(n);
    std::memcpy(dst.data(), stream.data(), n);
    buffer.commit(n);
    stream.remove_prefix(n);
  };
  for (int i = 0; i < kMaxRequests; ++i) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    bool header_seen = false;
    std::size_t head_bytes = 0;
    while (!parser.is_done()) {
      // As the connection waits: for a first byte, and for enough of a
      // chunked body's rest to end it.
      if (buffer.size() == 0 || (buffer.size() < http::wire::kChunkedTailMin &&
                                 parser.is_header_done() && parser.chunked())) {
        if (stream.empty()) {
          out.pending = parser.got_some();
          return out;
        }
        feed();
        continue;
      }
      boost::beast::error_code ec;
      const bool in_head = !parser.is_header_done();
      std::size_t used = parser.put(buffer.data(), ec);
      // The head arrives whole in one put: a folded line is refused on it.
      const bool folded =
          !ec && in_head && parser.is_header_done() &&
          http::wire::has_obs_fold({static_cast<const char*>(buffer.data().data()), used});
      buffer.consume(used);
      if (in_head) head_bytes += used;
      if (ec == bhttp::error::need_more) {
        if (stream.empty()) {
          out.pending = true;
          return out;
        }
        feed();
        continue;
      }
      if (ec) {
        out.refusal = ec == bhttp::error::body_limit     ? 413
                      : ec == bhttp::error::header_limit ? 431
                                                         : 400;
        return out;
      }
      if (parser.is_header_done() && !header_seen) {
        header_seen = true;
        // The connection holds the head limit to the byte.
        if (head_bytes > kHeaderLimit) {
          out.refusal = 431;
          return out;
        }
        // A folded line, a target that cannot be split and framing that a
        // proxy could read otherwise are refused on the head.
        std::string path, query;
        if (folded || !http::wire::split_target(parser.get().target(), path, query) ||
            !http::wire::framing_ok(to_request(parser.get()))) {
          out.refusal = 400;
          return out;
        }
        parser.eager(true);
      }
    }
    out.requests.push_back(to_request(parser.get()));
    if (!parser.get().keep_alive()) return out;
  }
  return out;
}

std::size_t count_lines(std::string_view head) {
  std::size_t n = 0;
  for (std::size_t i = head.find('\n'); i != std::string_view::npos; i = head.find('\n', i + 1)) {
    ++n;
  }
  return n;
}

void handle(http::Request& r, const api::Cors& cors) {
  for (const auto& f : r.headers) {
    std::string canonical = http::canonical_header_key(f.name);
    FUZZ_CHECK(http::equal_fold(canonical, f.name));
  }
  FUZZ_CHECK(http::wire::split_target(r.target, r.path, r.raw_query));
  FUZZ_CHECK(!r.path.empty());
  // Every key the query names is looked up, as handlers look theirs up.
  std::string_view rest = r.raw_query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (auto key = http::percent_decode(pair.substr(0, pair.find('=')), true)) {
      (void)r.query(*key);
    }
  }

  http::Response w;
  cors.serve(w, r, [](http::Response& w2, http::Request& r2) {
    w2.headers().set("Content-Type", "text/plain; charset=utf-8");
    w2.write(r2.path);
  });
  std::string head;
  http::wire::ReplyHead how;
  how.version = r.version == 10 ? 10 : 11;
  how.head_request = r.method == "HEAD";
  (void)http::wire::write_head(w, how, head);
  // The status line, each field the server does not frame itself, Date,
  // Content-Length unless the status has no body, the blank line.
  int status = w.status() == 0 ? 200 : w.status();
  bool bodiless = status < 200 || status == 204 || status == 304;
  std::size_t expected = 1 + (w.headers().has("Date") ? 0 : 1) + (bodiless ? 0 : 1) + 1;
  for (const auto& f : w.headers()) {
    if (!http::equal_fold(f.name, "Content-Length") &&
        !http::equal_fold(f.name, "Transfer-Encoding") && !http::equal_fold(f.name, "Connection")) {
      ++expected;
    }
  }
  FUZZ_CHECK(count_lines(head) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::size_t chunk = in.byte();
  std::string_view stream = in.rest();

  Read whole = read_stream(stream, 0);
  if (chunk != 0) FUZZ_CHECK(read_stream(stream, chunk) == whole);

  static const api::Cors kCors({"https://app.example.com", "https://*.example.org"});
  for (auto& r : whole.requests) handle(r, kCors);
  return 0;
}
