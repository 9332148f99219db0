// What the micro-benchmarks share: deterministic inputs generated in code (so
// no large fixtures live in the tree and every run measures the same bytes),
// and reporting a failed operation.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vell::bench {

// splitmix64: a fixed seed gives the same sequence on every machine.
class Rng {
 public:
  explicit Rng(std::uint64_t seed = 42) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

inline constexpr std::array<std::string_view, 24> kWords{
    "invoice", "total",  "amount", "quarter", "delivery", "customer", "order",   "payment",
    "account", "region", "tax",    "report",  "balance",  "service",  "product", "shipment",
    "Zürich",  "naïve",  "€ net",  "déjà",    "<b>",      "R&D",      "\"q\"",   "line"};

// `n` words separated by spaces (some carry characters that need escaping).
inline std::string words(Rng& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    out.append(kWords[rng.below(kWords.size())]);
  }
  return out;
}

// Words with the HTML-special characters left out, for text placed verbatim
// into mark-up.
inline std::string plain_words(Rng& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    std::string_view w = kWords[rng.below(16)];
    out.append(w);
  }
  return out;
}

inline constexpr std::size_t kMiB = 1024 * 1024;

// Marks the benchmark failed with the error's text (the run goes on with the
// next benchmark).
inline void skip(benchmark::State& state, const Error& error) {
  state.SkipWithError(error.what().c_str());
}

}  // namespace vell::bench
