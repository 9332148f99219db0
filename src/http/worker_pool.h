// A pool of threads that grows as needed: a task never waits for a busy
// thread. Request handlers run here, off the I/O threads, so a handler that
// blocks (a render waiting for a browser) never stalls other connections.
// Threads above `keep` that stay idle for `idle_timeout` end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vell::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t keep,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(60));
  // Runs the queued tasks, then joins every thread.
  ~WorkerPool();
  // The same, callable earlier; no task may be submitted afterwards.
  void join();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a pool thread; starts a thread when none is idle. Tasks
  // must not throw.
  void submit(std::function<void()> task);

  // Number of live threads (for tests and diagnostics).
  std::size_t threads() const;

 private:
  void run();
  void reap(std::unique_lock<std::mutex>& lock);

  const std::size_t keep_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> ended_;  // threads that left run(), to be joined
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vell::http
