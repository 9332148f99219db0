/*
 * Runs tasks on threads started on demand, which retire after idling while more than keep_ exist.
 * One mutex guards the queue, the idle count and both thread lists. An ending worker moves its
 * handle from threads_ to ended_, since a thread cannot join itself.
 */
#include "http/worker_pool.h"

namespace vell::http {

WorkerPool::WorkerPool(std::size_t keep, std::chrono::milliseconds idle_timeout)
    : keep_(keep), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::join() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  all_done_.wait(lock, [&] { return threads_.empty(); });
  reap(lock);
}

void WorkerPool::submit(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mu_);
  reap(lock);
  tasks_.push_back(std::move(task));
  // Tasks not yet picked up count too: with one idle worker and two queued tasks, a new thread
  // starts.
  if (idle_ >= tasks_.size()) {
    cv_.notify_one();
    return;
  }
  // The lock is held until the handle is stored, so run() will find its own entry.
  std::thread t([this] { run(); });
  threads_.emplace(t.get_id(), std::move(t));
}

std::size_t WorkerPool::threads() const {
  std::lock_guard<std::mutex> g(mu_);
  return threads_.size();
}

void WorkerPool::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release what the task holds before waiting again
      lock.lock();
      continue;
    }
    // Reached only with an empty queue, so tasks queued before join() still run.
    if (stopping_) break;
    ++idle_;
    bool woken = cv_.wait_for(lock, idle_timeout_, [&] { return !tasks_.empty() || stopping_; });
    --idle_;
    if (!woken && threads_.size() > keep_) break;
  }
  // Hand this thread over to be joined by the next submit or the destructor.
  auto self = threads_.find(std::this_thread::get_id());
  ended_.push_back(std::move(self->second));
  threads_.erase(self);
  if (threads_.empty()) all_done_.notify_all();
}

void WorkerPool::reap(std::unique_lock<std::mutex>& lock) {
  if (ended_.empty()) return;
  std::vector<std::thread> ended;
  ended.swap(ended_);
  lock.unlock();
  for (auto& t : ended) t.join();
  lock.lock();
}

}  // namespace vell::http
