#include "core/error.h"

namespace vell {

Error Error::canceled() { return Error("context canceled", std::string(kCanceledCode)); }

Error Error::deadline_exceeded() {
  return Error("context deadline exceeded", std::string(kDeadlineCode));
}

std::string Error::what() const {
  std::string out = message_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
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

Error wrap(std::string prefix, Error cause) {
  Error e(std::move(prefix));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace vell
