// Framing of replies on the wire and of request targets: the server's own
// text formats, kept apart from connection handling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/message.h"

namespace vell::http::wire {

// Splits a request target into its decoded path and raw query. Accepts the
// origin form ("/a?b"), the absolute form ("http://host/a?b") and "*".
// False when the target is malformed.
bool split_target(std::string_view target, std::string& path, std::string& raw_query);

struct ReplyHead {
  int version = 11;            // of the request: 10 or 11
  bool keep_alive = true;      // false adds "Connection: close"
  bool keep_alive_10 = false;  // HTTP/1.0 client asked for keep-alive
  bool head_request = false;   // the body is not sent
};

// Writes the status line and header fields of `w` (with "Date",
// "Content-Length" and "Connection" as the server decides) into `out`, and
// tells whether the body is to be sent.
bool write_head(const Response& w, const ReplyHead& how, std::string& out);

// Whether a request head holds a folded line (a line starting with a space
// or a tab), which RFC 9112 makes an error in requests.
bool has_obs_fold(std::string_view head);

// Whether a request's body framing is unambiguous (RFC 9112): no
// "Transfer-Encoding" on HTTP/1.0; otherwise "Transfer-Encoding" holds only
// "chunked" (the one coding the server decodes, so also the final one) and
// comes without "Content-Length".
bool framing_ok(const Request& head);

// The fewest bytes left of a chunked body that is still being read: its
// last chunk and the blank line ("0\r\n\r\n"). The parser is given the rest
// of a chunked body only once this many bytes are in, since nothing shorter
// can end it and Boost.Beast 1.81 asserts (where assertions are compiled in)
// when a last chunk's line, read alone, is read again with one byte more.
inline constexpr std::size_t kChunkedTailMin = 5;

// "Tue, 15 Dec 2026 12:16:28 GMT" for now; cached per second and thread.
std::string_view date_now();

}  // namespace vell::http::wire
