#include "core/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/ascii.h"
#include "core/json.h"

namespace vell::log {

namespace {

std::atomic<Level> g_level{Level::Trace};
std::mutex g_write_mu;

constexpr struct {
  Level level;
  std::string_view name;
  std::string_view tag;
} kLevels[] = {
    {Level::Trace, "trace", "TRC"}, {Level::Debug, "debug", "DBG"}, {Level::Info, "info", "INF"},
    {Level::Warn, "warn", "WRN"},   {Level::Error, "error", "ERR"}, {Level::Fatal, "fatal", "FTL"},
    {Level::Panic, "panic", "PNC"},
};

std::string_view level_name(Level l) {
  for (const auto& e : kLevels) {
    if (e.level == l) return e.name;
  }
  return "";
}

std::string_view level_tag(Level l) {
  for (const auto& e : kLevels) {
    if (e.level == l) return e.tag;
  }
  return "???";
}

void write_all(std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Once started, records for standard error wait in a bounded queue for one
// writer thread, so that a thread that logs (an I/O thread among them) never
// blocks on a slow or stalled log pipe. When the queue is full the record is
// dropped and counted. Until then (and in programs that never start it,
// where a record must come out before what the program prints next) records
// are written by the caller. Made on first use and never destroyed: records
// written while the process ends still find it; an exit handler flushes it.
class QueuedWriter {
 public:
  static QueuedWriter& get() {
    static QueuedWriter* writer = [] {
      auto* w = new QueuedWriter();
      std::atexit([] { (void)get().flush(std::chrono::seconds(2)); });
      return w;
    }();
    return *writer;
  }

  void push(std::string_view line) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!running_) {
      // No writer thread: written here, as before one existed.
      lock.unlock();
      std::lock_guard<std::mutex> g(g_write_mu);
      write_all(line);
      return;
    }
    if (queued_bytes_ + line.size() > kQueueBytes) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queued_bytes_ += line.size();
    queue_.emplace_back(line);
    lock.unlock();
    wake_.notify_one();
  }

  bool flush(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mu_);
    return drained_.wait_for(lock, bound, [&] { return queue_.empty() && !writing_; });
  }

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  bool start() {
    std::lock_guard<std::mutex> g(mu_);
    if (running_) return true;
    try {
      std::thread([this] { run(); }).detach();
      running_ = true;
    } catch (const std::system_error&) {
      // Without a thread of its own the logger writes as the caller did.
    }
    return running_;
  }

 private:
  // What may wait: a few seconds of a busy service's records.
  static constexpr std::size_t kQueueBytes = std::size_t{4} << 20;

  QueuedWriter() = default;

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    std::string batch;
    while (true) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      batch.clear();
      for (const auto& line : queue_) batch += line;
      queue_.clear();
      queued_bytes_ = 0;
      writing_ = true;
      lock.unlock();
      {
        std::lock_guard<std::mutex> g(g_write_mu);
        write_all(batch);
      }
      lock.lock();
      writing_ = false;
      if (queue_.empty()) drained_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool running_ = false;
  std::atomic<std::uint64_t> dropped_{0};
};

// Console values are bare unless they would be ambiguous to read.
std::string console_text(std::string_view s) {
  if (s.empty()) return "\"\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || c == '"' || c == '=' || c == '\\' || u == 0x7F) return json::quote(s);
  }
  return std::string(s);
}

std::string ms_text(std::chrono::nanoseconds d) {
  std::string out;
  json::append_number(out, static_cast<double>(d.count()) / 1e6);
  return out;
}

}  // namespace

bool start_writer_thread() { return QueuedWriter::get().start(); }

std::uint64_t dropped_records() { return QueuedWriter::get().dropped(); }

bool flush(std::chrono::milliseconds bound) { return QueuedWriter::get().flush(bound); }

void set_level(Level level) { g_level.store(level, std::memory_order_relaxed); }
Level level() { return g_level.load(std::memory_order_relaxed); }

std::optional<Level> parse_level(std::string_view text) {
  const std::string lower = ascii::to_lower(text);
  for (const auto& e : kLevels) {
    if (e.name == lower) return e.level;
  }
  if (lower == "disabled") return Level::Disabled;
  // A level number: -1 trace .. 5 panic; 6 and above let nothing through.
  std::string_view digits = text;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n < -128 || n > 127) {
    return std::nullopt;
  }
  if (n <= -1) return Level::Trace;
  if (n >= 6) return Level::Disabled;
  static constexpr Level kByNumber[] = {Level::Debug, Level::Info,  Level::Warn,
                                        Level::Error, Level::Fatal, Level::Panic};
  return kByNumber[n];
}

Format format_from_env() {
  const char* f = std::getenv("LOG_FORMAT");
  return (f != nullptr && std::string_view(f) == "json") ? Format::Json : Format::Console;
}

Logger::Logger(Format format) : format_(format) {}

Logger::Logger(Format format, Sink sink)
    : format_(format), sink_(std::make_shared<Sink>(std::move(sink))) {}

Logger Logger::with(std::string_view key, std::string_view value) const {
  Logger out = *this;
  auto bound = bound_ ? std::make_shared<std::vector<Bound>>(*bound_)
                      : std::make_shared<std::vector<Bound>>();
  bound->push_back({std::string(key), console_text(value), json::quote(value)});
  out.bound_ = std::move(bound);
  return out;
}

void Logger::write(std::string_view line) const {
  if (sink_) {
    std::lock_guard<std::mutex> g(g_write_mu);
    (*sink_)(line);
  } else {
    QueuedWriter::get().push(line);
  }
}

Event::Event(const Logger* logger, Level level)
    : logger_(logger),
      level_(level),
      enabled_(level >= g_level.load(std::memory_order_relaxed) && level != Level::Disabled) {}

Event& Event::str(std::string_view key, std::string_view value) {
  if (enabled_) fields_.push_back({std::string(key), console_text(value), json::quote(value)});
  return *this;
}

Event& Event::num(std::string_view key, std::int64_t value) {
  if (enabled_) {
    std::string t = std::to_string(value);
    fields_.push_back({std::string(key), t, t});
  }
  return *this;
}

Event& Event::f64(std::string_view key, double value) {
  if (enabled_) {
    std::string t;
    json::append_number(t, value);
    fields_.push_back({std::string(key), t, t});
  }
  return *this;
}

Event& Event::boolean(std::string_view key, bool value) {
  if (enabled_) {
    std::string t = value ? "true" : "false";
    fields_.push_back({std::string(key), t, t});
  }
  return *this;
}

Event& Event::dur(std::string_view key, std::chrono::nanoseconds value) {
  if (enabled_) {
    std::string t = ms_text(value);
    fields_.push_back({std::string(key), t, t});
  }
  return *this;
}

Event& Event::err(const Error& e) { return str("error", e.what()); }

namespace {

// LOG_TIME_FORMAT=rfc3339: UTC with milliseconds, for ordering records within
// a second; otherwise whole Unix seconds. Read once.
bool rfc3339_times() {
  static const bool kRfc3339 = [] {
    const char* f = std::getenv("LOG_TIME_FORMAT");
    return f != nullptr && std::string_view(f) == "rfc3339";
  }();
  return kRfc3339;
}

std::string rfc3339_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
  std::tm utc{};
  gmtime_r(&secs, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
}

}  // namespace

void Event::msg(std::string_view message) {
  if (enabled_ && logger_->bound_) {
    for (const auto& b : *logger_->bound_) fields_.push_back({b.key, b.text, b.json});
  }
  if (enabled_) {
    std::string line;
    const bool rfc3339 = rfc3339_times();
    std::string now =
        rfc3339 ? rfc3339_now() : std::to_string(static_cast<long long>(std::time(nullptr)));
    if (logger_->format() == Format::Json) {
      line = fmt::format("{{\"level\":\"{}\",\"time\":", level_name(level_));
      if (rfc3339) {
        json::append_quoted(line, now);
      } else {
        line += now;
      }
      for (const auto& f : fields_) {
        line.push_back(',');
        json::append_quoted(line, f.key);
        line.push_back(':');
        line += f.json;
      }
      line += ",\"message\":";
      json::append_quoted(line, message);
      line += "}\n";
    } else {
      line = fmt::format("{} {} {}", now, level_tag(level_), message);
      for (const auto& f : fields_) {
        line.push_back(' ');
        line += f.key;
        line.push_back('=');
        line += f.text;
      }
      line.push_back('\n');
    }
    if (level_ == Level::Fatal && !logger_->sink_) {
      // The process ends now: what waits goes out first (within a bound, in
      // case the pipe is stalled), then this record, directly.
      (void)flush(std::chrono::seconds(1));
      std::lock_guard<std::mutex> g(g_write_mu);
      write_all(line);
    } else {
      logger_->write(line);
    }
  }
  if (level_ == Level::Fatal) std::_Exit(1);
}

}  // namespace vell::log
