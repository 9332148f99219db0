#include "http/signals.h"

#include <pthread.h>

#include <csignal>
#include <thread>

namespace vell::http {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void OnStopSignal(std::function<void(int)> fn) {
  std::thread([fn = std::move(fn)] {
    sigset_t set = stopSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    fn(sig);
  }).detach();
}

}  // namespace vell::http
