// A lane of work: a fixed set of worker threads and a bounded queue of tasks
// waiting for them. Requests of one kind share a lane (renders, which each
// need a browser, or everything else). When its workers are all busy and its
// queue is full, a new task is refused at once: overload costs a quick
// refusal, never a thread. A queued task can be withdrawn (its client left,
// its deadline passed) and its place is free again at once.
//
// The threads start with start() and never grow or shrink, so no request
// ever creates a thread.
//
// An inline lane has no workers and no queue: its tasks run at once on the
// I/O thread that read the request. It is for answers that are cheap and
// bounded (health, readiness, metrics), which must never wait behind work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace vell::http {

struct LaneOptions {
  std::string name = "default";
  // Worker threads: tasks running at once.
  std::size_t workers = 4;
  // Tasks that may wait for a worker; more are refused.
  std::size_t queue = 1024;
  // Whether the lane takes requests from connections opened while the
  // server drains (health, readiness): see ServerOptions.
  bool serves_while_draining = false;
  // Tasks run on the I/O thread at once (workers and queue are not used).
  bool runs_inline = false;
};

class Lane {
 public:
  // A snapshot for operators and metrics.
  struct Stats {
    std::string name;
    std::size_t workers = 0;
    std::size_t busy = 0;    // workers running a task now
    std::size_t queued = 0;  // tasks waiting now
    std::size_t queue = 0;   // room for waiting tasks
    std::uint64_t admitted = 0;
    std::uint64_t refused = 0;    // no room
    std::uint64_t withdrawn = 0;  // taken out before they started
    std::uint64_t completed = 0;
    // Time admitted tasks waited before a worker took them.
    std::chrono::nanoseconds wait_total{0};
    std::chrono::nanoseconds wait_max{0};
  };

  // A task in the lane, for withdrawing it.
  class Ticket;

  explicit Lane(LaneOptions options);
  // Stops (see stop()).
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Starts the workers; an error when the system refuses a thread.
  Result<> start();
  // Refuses new tasks, lets the workers finish what is queued and joins
  // them. Idempotent.
  void stop();

  // Queues `task`, or returns null when every worker is busy and the queue
  // is full (or the lane is stopping). Tasks must not throw.
  std::shared_ptr<Ticket> submit(std::function<void()> task);
  // Whether submit would take a task now.
  bool has_room() const;
  // Counts a task refused without submit (its request was turned away on
  // its head, before its body was read).
  void note_refused();
  // Runs `task` now on the calling thread, counted like a task of the lane
  // (inline lanes).
  void run_inline(const std::function<void()>& task);
  // Takes a task out of the queue. False when a worker already took it: it
  // runs (or ran) to its end.
  bool withdraw(const std::shared_ptr<Ticket>& ticket);

  const std::string& name() const { return options_.name; }
  bool serves_while_draining() const { return options_.serves_while_draining; }
  bool runs_inline() const { return options_.runs_inline; }
  Stats stats() const;

 private:
  void run();
  bool room() const;  // under mu_

  const LaneOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Ticket>> queue_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  Stats counters_;
  std::vector<std::thread> threads_;
};

}  // namespace vell::http
