// The server process and its descendants (the browsers and their renderers)
// as /proc shows them, read when /metrics is scraped.
#pragma once

#include <cstdint>
#include <optional>

namespace vell::api {

struct ProcessStats {
  double cpu_seconds = 0;             // user + system time of the server
  std::uint64_t resident_bytes = 0;   // the server's resident set
  std::uint64_t virtual_bytes = 0;
  std::uint64_t open_fds = 0;
  std::uint64_t max_fds = 0;          // the soft open-file limit
  std::uint64_t threads = 0;
  // Every descendant process (the browsers, their renderers and helpers):
  // how many, and their resident sets summed (pages shared between them
  // count once per process).
  std::uint64_t descendants = 0;
  std::uint64_t descendants_resident_bytes = 0;
};

// Reads /proc; nullopt where it cannot be read (not Linux, no /proc).
std::optional<ProcessStats> read_process_stats();

// read_process_stats, with the descendants read at most once a second (the
// last reading in between): /metrics is answered on an I/O thread, and
// walking every process's stat file on each scrape would let a client who
// asks often hold that thread. The server's own figures are always fresh.
std::optional<ProcessStats> recent_process_stats();

}  // namespace vell::api
