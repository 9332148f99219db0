// A string that grows only up to a limit. Every append is checked before
// memory is taken: one that would pass the limit is refused (and so is every
// later one), and the capacity is never raised past the limit, so a text
// that outside input makes grow holds at most its budget. The template
// language builds all its texts (output, function results, escaped values)
// through one of these.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vell::tmpl {

class BoundedText {
 public:
  // Appends to `s` while its size stays within `limit` bytes.
  BoundedText(std::string& s, std::size_t limit)
      : s_(s), limit_(std::max(limit, s.size())), end_(std::min(s.capacity(), limit_)) {}
  BoundedText(const BoundedText&) = delete;
  BoundedText& operator=(const BoundedText&) = delete;

  // False once an append was refused; the text then holds what came before.
  bool ok() const { return ok_; }
  std::size_t size() const { return s_.size(); }
  // The bytes that may still be appended.
  std::size_t room() const { return ok_ ? limit_ - s_.size() : 0; }
  const std::string& str() const { return s_; }

  // Makes room for `n` more bytes at once (a size known in advance), or
  // refuses them.
  bool reserve(std::size_t n) {
    // Within the capacity already taken and the limit: one comparison.
    if (n <= end_ - s_.size()) [[likely]]
      return true;
    if (!ok_ || n > limit_ - s_.size()) return refuse();
    grow(s_.size() + n);
    return true;
  }
  // Marks the text as over its limit.
  bool refuse() {
    ok_ = false;
    end_ = s_.size();
    return false;
  }

  void append(std::string_view t) {
    if (reserve(t.size())) s_.append(t);
  }
  void append(std::string_view t, std::size_t pos, std::size_t n) { append(t.substr(pos, n)); }
  void append(std::size_t n, char c) {
    if (reserve(n)) s_.append(n, c);
  }
  BoundedText& operator+=(std::string_view t) {
    append(t);
    return *this;
  }
  BoundedText& operator+=(char c) {
    if (reserve(1)) s_.push_back(c);
    return *this;
  }

 private:
  // Doubles the capacity, as std::string does, but once a quarter of the
  // limit is passed, goes to the limit at once: the last copy then moves at
  // most half the limit, so old and new buffers together never hold more
  // than the limit.
  void grow(std::size_t need) {
    std::size_t cap = s_.capacity();
    std::size_t next = cap > limit_ / 4 ? limit_ : std::min(2 * cap, limit_);
    s_.reserve(std::max(next, need));
    end_ = std::min(s_.capacity(), limit_);
  }

  std::string& s_;
  std::size_t limit_;
  std::size_t end_;  // min(capacity, limit): appends up to here need no check
  bool ok_ = true;
};

}  // namespace vell::tmpl
