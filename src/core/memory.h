// Handing freed heap memory back to the system.
//
// glibc keeps memory freed inside its per-thread arenas for reuse. After a
// render of many pages that is tens of MiB across the arenas, held for as
// long as the process lives unless malloc is asked to trim.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vell {

// Serves every allocation of 1 MiB or more from a mapping of its own, which
// goes back to the system when freed. glibc otherwise raises that threshold
// each time a large block is freed (up to 32 MiB), so the buffers of a long
// page (its HTML, its layout snapshot) then come from the heap and stay
// there, scattered between smaller blocks, long after the request. Call it
// at start-up, before any thread exists.
void map_large_allocations();

// Trims malloc's arenas on a thread of its own, so that no caller waits for
// it. Requests made while a trim is pending share that trim.
class ArenaTrimmer {
 public:
  ArenaTrimmer();
  // Lets a running trim finish, then joins the thread.
  ~ArenaTrimmer();
  ArenaTrimmer(const ArenaTrimmer&) = delete;
  ArenaTrimmer& operator=(const ArenaTrimmer&) = delete;

  void request();
  // Trims done so far (for tests and diagnostics).
  unsigned long trims() const;

 private:
  void run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stopping_ = false;
  unsigned long trims_ = 0;
  std::thread thread_;  // last: starts once the state above exists
};

}  // namespace vell
