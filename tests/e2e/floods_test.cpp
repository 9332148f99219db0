// Cheap floods against the real server: silent connections past the cap,
// and a CSV whose rows would cost far more memory than its text.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/http_client.h"

namespace {

using e2e::call;
using e2e::Reply;

// The server's peak resident memory in MiB, from /proc.
long peak_rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

TEST(Floods, HealthAnswersWithMoreSilentConnectionsThanTheCap) {
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}, {"MAX_CONNECTIONS", "16"}});
  ASSERT_TRUE(server.ready()) << server.log();
  std::vector<std::unique_ptr<e2e::Connection>> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<e2e::Connection>(server.port()));
  // Past the grace a silent connection has before it may be closed for
  // another (2 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (int i = 0; i < 3; ++i) {
    Reply health = call(server.port(), "GET", "/health");
    EXPECT_EQ(health.status, 200) << i;
    silent.push_back(std::make_unique<e2e::Connection>(server.port()));
  }
}

// A server of the sanitised test build idles at about 90 MiB and peaks at
// about 175 MiB refusing this table while reading it; building its million
// rows first took well over this bound.
constexpr long kCSVPeakRssMiB = 250;

TEST(Floods, AMillionRowCSVIsRefusedWithinTheMemoryBound) {
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}});
  ASSERT_TRUE(server.ready()) << server.log();
  std::string body = R"({"csv":"n\n)";
  for (int i = 0; i < 1'000'000; ++i) body += R"(12\n)";
  body += "\"}";
  Reply r = call(server.port(), "POST", "/api/v1/pdf/table/csv", body);
  EXPECT_EQ(r.status, 413) << r.body;
  EXPECT_NE(r.body.find("table exceeds 40 MiB"), std::string::npos) << r.body;
  EXPECT_LE(peak_rss_mib(server.pid()), kCSVPeakRssMiB);
}

}  // namespace
