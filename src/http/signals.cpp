/*
 * Blocks the stop signals and waits for one on a detached thread, using the same set for both
 * steps.
 */
#include "http/signals.h"

#include <pthread.h>

#include <csignal>
#include <thread>

namespace vell::http {

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void on_stop_signal(std::function<void(int)> fn) {
  std::thread([fn = std::move(fn)] {
    sigset_t set = stop_signals();
    int sig = 0;
    // Nonzero means the wait failed and sig holds no signal.
    while (sigwait(&set, &sig) != 0) {
    }
    fn(sig);
  }).detach();
}

}  // namespace vell::http
