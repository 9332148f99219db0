/*
 * Walks the chain of causes from the outermost link inwards to join messages, find a code or
 * settle the kind. wrap adds a link by moving the cause into a shared constant object, which
 * copies of the error then share.
 */
#include "core/error.h"

namespace vell {

std::string_view kind_name(ErrorKind kind) {
  for (const auto& k : kErrorKinds) {
    if (k.kind == kind) return k.name;
  }
  return "unspecified";
}

Error Error::canceled() { return Error("context canceled", std::string(kCanceledCode)); }

Error Error::deadline_exceeded() {
  return Error("context deadline exceeded", std::string(kDeadlineCode));
}

std::string Error::what() const {
  std::string out = message_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    // No separator follows an empty outer message, so the text does not start with ": ".
    if (!out.empty()) out += ": ";
    out += c->message_;
  }
  return out;
}

bool Error::has_code(std::string_view code) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_ == code) return true;
  }
  return false;
}

ErrorKind Error::kind_or(ErrorKind fallback) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ != ErrorKind::Unspecified) return e->kind_;
  }
  // Reached when no link names a kind; one named anywhere in the chain outranks the context codes.
  if (is_deadline_exceeded(*this)) return ErrorKind::Timeout;
  if (is_canceled(*this)) return ErrorKind::Canceled;
  return fallback;
}

Error wrap(std::string prefix, Error cause, ErrorKind kind) {
  Error e(std::move(prefix));
  e.kind_ = kind;
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error wrap_input(std::string prefix, Error cause) {
  // Must be read before cause is moved from below. A bare deadline error gives Timeout here, which
  // the new link then stores.
  ErrorKind kind = cause.kind_or(ErrorKind::BadInput);
  return wrap(std::move(prefix), std::move(cause), kind);
}

}  // namespace vell
