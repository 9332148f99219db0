// What the fuzz targets share: splitting one input into the parts a parser
// takes, and the check that turns a broken invariant into a crash, so that
// the fuzzer reports wrong results as it reports faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vell::fuzz {

// An input read front to back: NUL-separated parts (seeds stay readable and
// a dictionary token never straddles two parts), single bytes for choices.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }

  // The text up to the next NUL (or the end); the NUL is consumed.
  std::string_view part() {
    auto nul = rest_.find('\0');
    std::string_view p = rest_.substr(0, nul);
    rest_ = nul == std::string_view::npos ? std::string_view() : rest_.substr(nul + 1);
    return p;
  }

  // Everything not read yet.
  std::string_view rest() {
    std::string_view r = rest_;
    rest_ = {};
    return r;
  }

  // The next byte, or 0 at the end.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

 private:
  std::string_view rest_;
};

[[noreturn]] inline void invariant_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace vell::fuzz

// Aborts (a crash to the fuzzer, a failure to the corpus replay) when a
// property the code promises does not hold.
#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::vell::fuzz::invariant_failed(#cond, __FILE__, __LINE__))
