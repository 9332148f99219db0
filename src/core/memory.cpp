/*
 * A request only sets a flag and signals; the thread in run() does the trimming, with mu_ guarding
 * both flags and the count.
 */
#include "core/memory.h"

#include <malloc.h>

namespace vell {

void map_large_allocations() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

ArenaTrimmer::ArenaTrimmer() : thread_([this] { run(); }) {}

ArenaTrimmer::~ArenaTrimmer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void ArenaTrimmer::request() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = true;
  }
  cv_.notify_one();
}

unsigned long ArenaTrimmer::trims() const {
  std::lock_guard<std::mutex> lock(mu_);
  return trims_;
}

void ArenaTrimmer::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) return;
    // Cleared before the unlock, so a request arriving during the trim sets it again and gets
    // another pass.
    pending_ = false;
    lock.unlock();
    malloc_trim(0);
    lock.lock();
    ++trims_;
  }
}

}  // namespace vell
