// The status probe: asks a running server for GET /health and prints the
// answer for a person at a terminal. Talks to the service only over HTTP.
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vell::probe {

inline constexpr std::string_view kDefaultURL = "http://localhost:8080";

struct HealthResponse {
  std::string status;
  std::map<std::string, json::Value> browser_pool;
  std::string uptime;
};

template <class F>
void json_fields(HealthResponse& r, F&& field) {
  field("status", r.status);
  field("browser_pool", r.browser_pool);
  field("uptime", r.uptime);
}

// Green for exactly "healthy", red otherwise; always coloured.
std::string colorize_status(std::string_view status);
void print_help(std::ostream& out);
// Checks base_url + "/health" and prints the report or the failure to `out`.
// Returns the exit status.
int check_status(const std::string& base_url, std::ostream& out,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the program with the arguments after its name.
int run(int argc, char** argv);

}  // namespace vell::probe
