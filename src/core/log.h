// The process logger: structured records (level, message, named fields)
// written one whole line each to standard error.
//
//   logger.info().str("method", "GET").num("status", 200).dur("duration", d)
//       .msg("Request handled");
//
// The level filter is process-wide (set once at start-up). A fatal record is
// written and then the process exits with status 1 at once, even when the
// filter hides it. A server writes its records from a writer thread (see
// start_writer_thread). Console layout:
//   1734268800 INF Request handled method=GET status=200 duration=0.412
// LOG_FORMAT=json (read at set-up) gives one JSON object per line instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vell::log {

enum class Level { Trace, Debug, Info, Warn, Error, Fatal, Panic, Disabled };

enum class Format { Console, Json };

// Process-wide filter: records below it are dropped.
void set_level(Level level);
Level level();
// Parses "trace".."panic" and "disabled" in any letter case, and the level
// numbers -128..127 (-1 trace, 0 debug, 1 info, ... 5 panic, 6+ nothing).
std::optional<Level> parse_level(std::string_view text);

// From this call on, records for standard error go through a bounded queue
// to a writer thread, so that logging never blocks the caller on a slow log
// pipe; when the queue is full a record is dropped. Before it (and in
// programs that never call it) the caller writes each record itself. False
// when no thread could be started (records are then still written).
bool start_writer_thread();
// The records dropped so far:
std::uint64_t dropped_records();
// Waits until every queued record is written, at most `bound`; false when
// some are still waiting. Runs by itself when the process exits.
bool flush(std::chrono::milliseconds bound);

// Where lines go; standard error by default. Each call receives one whole line
// (with its trailing line break). Replaceable for tests.
using Sink = std::function<void(std::string_view line)>;

class Logger;

// One record being built. Fields keep their order.
class Event {
 public:
  Event(const Logger* logger, Level level);
  Event(Event&&) = default;
  Event(const Event&) = delete;

  Event& str(std::string_view key, std::string_view value);
  Event& num(std::string_view key, std::int64_t value);
  Event& f64(std::string_view key, double value);
  Event& boolean(std::string_view key, bool value);
  // Written as milliseconds with a fraction.
  Event& dur(std::string_view key, std::chrono::nanoseconds value);
  Event& err(const Error& e);
  // Writes the record (fatal: then exits 1).
  void msg(std::string_view message);

 private:
  struct Field {
    std::string key;
    std::string text;  // console form
    std::string json;  // JSON form
  };
  const Logger* logger_;
  Level level_;
  bool enabled_;
  std::vector<Field> fields_;
};

class Logger {
 public:
  // Writes to standard error in the given format.
  Logger() : Logger(Format::Console) {}
  explicit Logger(Format format);
  Logger(Format format, Sink sink);

  Event trace() const { return Event(this, Level::Trace); }
  Event debug() const { return Event(this, Level::Debug); }
  Event info() const { return Event(this, Level::Info); }
  Event warn() const { return Event(this, Level::Warn); }
  Event error() const { return Event(this, Level::Error); }
  Event fatal() const { return Event(this, Level::Fatal); }

  // A logger whose records all end with this text field (a request's id).
  Logger with(std::string_view key, std::string_view value) const;

  Format format() const { return format_; }
  void write(std::string_view line) const;

 private:
  friend class Event;
  struct Bound {
    std::string key;
    std::string text;  // console form
    std::string json;  // JSON form
  };

  Format format_;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<const std::vector<Bound>> bound_;  // null when none
};

// Format from LOG_FORMAT ("json" selects JSON, anything else the console).
Format format_from_env();

}  // namespace vell::log
