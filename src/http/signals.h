// Stop signals for a serving program: SIGINT and SIGTERM are taken by one
// waiting thread instead of ending the process, so that the program can shut
// its server down gracefully.
#pragma once

#include <functional>

namespace vell::http {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards. Call first in main, before any thread exists.
void block_stop_signals();

// Starts a detached thread that waits for SIGINT or SIGTERM and then calls
// `fn` with the signal number, once. Needs block_stop_signals first.
void on_stop_signal(std::function<void(int)> fn);

}  // namespace vell::http
