// Collects the JSON log records a Logger writes, for assertions.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/log.h"

namespace vell::testing {

class LogCapture {
 public:
  LogCapture()
      : logger_(log::Format::Json, [this](std::string_view line) {
          std::lock_guard<std::mutex> g(mu_);
          lines_.emplace_back(line);
        }) {}

  const log::Logger& logger() const { return logger_; }

  // The records with this message once there are at least `count` (a
  // request's record is written once its reply is out, a moment after the
  // client has it), or what there is after a few seconds.
  std::vector<json::Object> wait_records(std::string_view message, std::size_t count) const {
    for (int i = 0; i < 500; ++i) {
      auto found = records(message);
      if (found.size() >= count) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return records(message);
  }

  // Every record with this message, in the order written.
  std::vector<json::Object> records(std::string_view message) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<json::Object> out;
    for (const auto& line : lines_) {
      auto v = json::parse(line);
      if (!v || !v->is_object()) continue;
      const auto* m = v->get_object().if_contains("message");
      if (m && m->is_string() && std::string_view(m->get_string()) == message) {
        out.push_back(v->get_object());
      }
    }
    return out;
  }

  // Every line written so far.
  std::string text() const {
    std::lock_guard<std::mutex> g(mu_);
    std::string out;
    for (const auto& line : lines_) out += line;
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  log::Logger logger_;
};

}  // namespace vell::testing
