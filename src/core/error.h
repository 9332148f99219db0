// Errors and results: every fallible operation returns Result<T>.
//
// An Error is a message plus an optional wrapped cause, so a chain reads
// "template build failed: open base.html: no such file" while the innermost
// error stays inspectable (is_canceled, has_code, ...). Errors are cheap to
// copy: the cause is shared and immutable.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vell {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {})
      : message_(std::move(message)), code_(std::move(code)) {}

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

  friend Error wrap(std::string prefix, Error cause);

 private:
  std::string message_;
  std::string code_;
  std::shared_ptr<const Error> cause_;
};

// Wraps `cause` under a short lower-case prefix; what() prints "prefix: cause".
Error wrap(std::string prefix, Error cause);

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
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail_wrap(std::string prefix, Error cause) {
  return std::unexpected(wrap(std::move(prefix), std::move(cause)));
}

}  // namespace vell
