/*
 * Tasks pass through a bounded first-in, first-out queue to a fixed set of threads, with one mutex
 * guarding the queue, the busy count, the stop flag and the counters. submit appends a ticket and
 * wakes a worker; run pops the front ticket and executes its task with the mutex released. A
 * ticket leaves the queue either through run or through withdraw, so a withdrawn task does not
 * run. stop lets the workers empty the queue before it joins them.
 */
#include "http/lane.h"

#include <algorithm>
#include <system_error>

namespace vell::http {

class Lane::Ticket {
 public:
  std::function<void()> task;
  std::chrono::steady_clock::time_point queued_at;
};

Lane::Lane(LaneOptions options) : options_(std::move(options)) {
  counters_.name = options_.name;
  counters_.workers = options_.workers;
  counters_.queue = options_.queue;
}

Lane::~Lane() { stop(); }

Result<> Lane::start() {
  if (options_.runs_inline) return {};
  try {
    while (threads_.size() < options_.workers) threads_.emplace_back([this] { run(); });
  } catch (const std::system_error& e) {
    return fail("start worker thread of lane " + options_.name + ": " + e.what());
  }
  return {};
}

void Lane::stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

bool Lane::room() const {
  if (options_.runs_inline) return !stopping_;
  // Busy workers and queued tasks share one bound, because a new task sits in the queue even while
  // a worker is free. With 4 workers and a queue of 1024, 1028 unfinished tasks fit and the next
  // is refused.
  return !stopping_ && busy_ + queue_.size() < options_.workers + options_.queue;
}

bool Lane::has_room() const {
  std::lock_guard<std::mutex> g(mu_);
  return room();
}

void Lane::note_refused() {
  std::lock_guard<std::mutex> g(mu_);
  ++counters_.refused;
}

std::shared_ptr<Lane::Ticket> Lane::submit(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!room()) {
    ++counters_.refused;
    return nullptr;
  }
  auto ticket = std::make_shared<Ticket>();
  ticket->task = std::move(task);
  ticket->queued_at = std::chrono::steady_clock::now();
  queue_.push_back(ticket);
  ++counters_.admitted;
  lock.unlock();
  cv_.notify_one();
  return ticket;
}

void Lane::run_inline(const std::function<void()>& task) {
  {
    std::lock_guard<std::mutex> g(mu_);
    ++counters_.admitted;
    ++busy_;
  }
  task();
  std::lock_guard<std::mutex> g(mu_);
  --busy_;
  ++counters_.completed;
}

bool Lane::withdraw(const std::shared_ptr<Ticket>& ticket) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = std::ranges::find(queue_, ticket);
  if (it == queue_.end()) return false;
  queue_.erase(it);
  ++counters_.withdrawn;
  // What the task holds goes now (it may hold whoever holds the ticket).
  ticket->task = nullptr;
  return true;
}

void Lane::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    // Testing the queue rather than stopping_ makes a stopping worker finish the tasks already
    // admitted.
    if (queue_.empty()) return;  // stopping, nothing left to run
    std::shared_ptr<Ticket> ticket = std::move(queue_.front());
    queue_.pop_front();
    auto waited = std::chrono::steady_clock::now() - ticket->queued_at;
    counters_.wait_total += waited;
    counters_.wait_max = std::max<std::chrono::nanoseconds>(counters_.wait_max, waited);
    // Counted in the same lock hold as the pop, so room() does not see a free place while the task
    // moves from queue to worker.
    ++busy_;
    lock.unlock();
    std::function<void()> task = std::move(ticket->task);
    ticket.reset();
    task();
    task = nullptr;  // release what the task holds before waiting again
    lock.lock();
    --busy_;
    ++counters_.completed;
  }
}

Lane::Stats Lane::stats() const {
  std::lock_guard<std::mutex> g(mu_);
  Stats s = counters_;
  s.busy = busy_;
  s.queued = queue_.size();
  return s;
}

}  // namespace vell::http
