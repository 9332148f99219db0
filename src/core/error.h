// Errors and results: every fallible operation returns Result<T>.
//
// An Error is a message plus an optional wrapped cause, so a chain reads
// "template build failed: open base.html: no such file" while the innermost
// error stays inspectable (is_canceled, has_code, ...). Errors are cheap to
// copy: the cause is shared and immutable.
//
// Each link may also say what kind of failure it is (ErrorKind): whose fault
// it is and whether a later try can help. The kind is set where the failure
// is understood and survives wrapping; the HTTP layer turns it into a status
// in one table.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vell {

enum class ErrorKind : std::uint8_t {
  Unspecified,  // not decided by this link: its cause's kind counts
  Internal,     // a fault of this service or of its browsers
  BadInput,     // the request cannot be served as sent (a template that does not parse)
  TooLarge,     // the request asks for more than a budget allows
  Timeout,      // the work ran out of its time
  Canceled,     // whoever asked for the work went away
  Unavailable,  // the service is busy or stopping; a later try may succeed
};

// The kinds and their names as logs and metrics write them.
inline constexpr struct {
  ErrorKind kind;
  std::string_view name;
} kErrorKinds[] = {
    {ErrorKind::Unspecified, "unspecified"}, {ErrorKind::Internal, "internal"},
    {ErrorKind::BadInput, "bad_input"},      {ErrorKind::TooLarge, "too_large"},
    {ErrorKind::Timeout, "timeout"},         {ErrorKind::Canceled, "canceled"},
    {ErrorKind::Unavailable, "unavailable"},
};

std::string_view kind_name(ErrorKind kind);

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {})
      : message_(std::move(message)), code_(std::move(code)) {}
  Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}
  Error(std::string message, std::string code, ErrorKind kind)
      : message_(std::move(message)), code_(std::move(code)), kind_(kind) {}

  // "context canceled" / "context deadline exceeded".
  static Error canceled();
  static Error deadline_exceeded();

  // The whole chain: "prefix: cause: cause...".
  std::string what() const;
  // This link's own text, without the causes.
  const std::string& message() const { return message_; }
  // A short machine-readable code of this link ("" when none).
  const std::string& code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True if this error or any error it wraps has the code.
  bool has_code(std::string_view code) const;

  // The kind of the outermost link that names one; failing that, timeout or
  // canceled for a context error in the chain; failing that, `fallback`.
  ErrorKind kind_or(ErrorKind fallback) const;
  // kind_or(internal): what is not known to be anything else is our fault.
  ErrorKind kind() const { return kind_or(ErrorKind::Internal); }

  friend Error wrap(std::string prefix, Error cause, ErrorKind kind);

 private:
  std::string message_;
  std::string code_;
  ErrorKind kind_ = ErrorKind::Unspecified;
  std::shared_ptr<const Error> cause_;
};

// Wraps `cause` under a short lower-case prefix; what() prints "prefix: cause".
Error wrap(std::string prefix, Error cause, ErrorKind kind = ErrorKind::Unspecified);

// Wraps a failure caused by what the request holds: bad_input, unless the
// cause already says what it is (a deadline met while parsing stays a timeout).
Error wrap_input(std::string prefix, Error cause);

inline constexpr std::string_view kCanceledCode = "context.canceled";
inline constexpr std::string_view kDeadlineCode = "context.deadline_exceeded";

// Whether the error is, or wraps, a context cancellation / deadline.
inline bool is_canceled(const Error& e) { return e.has_code(kCanceledCode); }
inline bool is_deadline_exceeded(const Error& e) { return e.has_code(kDeadlineCode); }
inline bool is_context_error(const Error& e) { return is_canceled(e) || is_deadline_exceeded(e); }

template <class T = void>
using Result = std::expected<T, Error>;

// `return fail("bad input");` in a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message, std::string code = {}) {
  return std::unexpected(Error(std::move(message), std::move(code)));
}
inline std::unexpected<Error> fail(std::string message, ErrorKind kind) {
  return std::unexpected(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail_wrap(std::string prefix, Error cause,
                                        ErrorKind kind = ErrorKind::Unspecified) {
  return std::unexpected(wrap(std::move(prefix), std::move(cause), kind));
}

}  // namespace vell
