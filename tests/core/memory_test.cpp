/*
 * Four threads send 800 requests to one trimmer, which must trim at least once and still shut down
 * cleanly.
 */
#include <gtest/gtest.h>

#include "core/memory.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace vell;

TEST(ArenaTrimmer, RequestsFromManyThreadsShareTrimsAndShutdownJoins) {
  constexpr int kThreads = 4, kEach = 200;
  auto trimmer = std::make_unique<ArenaTrimmer>();
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) trimmer->request();
    });
  }
  for (auto& c : callers) c.join();

  // The last request is always followed by a trim.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Trims happen after request() returns, so the test polls, for 30 seconds at most.
  while (trimmer->trims() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(trimmer->trims(), 1u);
  // Requests may share a trim, but none causes more than one.
  EXPECT_LE(trimmer->trims(), static_cast<unsigned long>(kThreads * kEach));

  // Destroying with a request still pending must not hang.
  trimmer->request();
  trimmer.reset();
}
