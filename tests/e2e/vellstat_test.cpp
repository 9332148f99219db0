// End-to-end tests of `vellstat`: its commands, and its report on a real
// running `server`.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/http_client.h"

namespace {

using testsupport::RunResult;

// The program's path goes in as the first element, so callers pass only what follows it on the
// command line. The result keeps the exit status, stdout and stderr apart.
RunResult vellstat(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {e2e::bin("vellstat")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv);
}

// Compared whole against stdout, so a change of one space in the help text fails both the "help"
// and the "unknown command" case.
const std::string kHelp =
    "Usage: vellstat [command] [options]\n"
    "Commands:\n"
    "  status    Check service health and statistics (default)\n"
    "  version   Show version information\n"
    "  help      Show this help message\n"
    "Options:\n"
    "  -url      Service URL (default: http://localhost:8080)\n";

TEST(VellstatTest, CommandsAndOptionErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    // Only a prefix is compared, and an empty one matches whatever stderr holds.
    std::string err_start;
  };
  for (const Case& c : {
           // An unknown command prints the help and exits with 0, while a bad option exits with 2
           // and leaves stdout empty.
           Case{"version", {"version"}, 0, "vellstat version 1.0.0\n", ""},
           Case{"help", {"help"}, 0, kHelp, ""},
           Case{"unknown command", {"foo", "bar"}, 0, kHelp, ""},
           Case{"unknown option", {"-nope"}, 2, "", "flag provided but not defined: -nope\nUsage of "},
           Case{"url without value", {"-url"}, 2, "", "flag needs an argument: -url\nUsage of "},
           Case{"parser help", {"-h"}, 0, "", "Usage of "},
       }) {
    SCOPED_TRACE(c.name);
    RunResult r = vellstat(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    // Picks the cases that print the usage text: two by their status 2, and "-h", which exits with
    // 0, by its expected stderr.
    if (c.status != 0 || !c.err_start.empty()) {
      EXPECT_NE(r.err.find("-url"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Base URL of the PDF service"), std::string::npos) << r.err;
    }
  }

  // Nothing listens on a port that was just free.
  std::string url = "http://127.0.0.1:" + std::to_string(testsupport::free_port());
  RunResult down = vellstat({"-url", url});
  EXPECT_EQ(down.status, 1);
  // The cause of the failed connection stands between this start and the ending checked below, and
  // is not compared.
  EXPECT_TRUE(down.out.starts_with("Error connecting to server at " + url + "/health: "))
      << down.out;
  EXPECT_TRUE(down.out.ends_with("\nIs the service running?\n")) << down.out;
}

TEST(VellstatTest, ReportsARunningServer) {
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}});
  ASSERT_TRUE(server.ready()) << server.log();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port());

  // Both spellings of the option are covered. In the second, options end at the command "status":
  // had the later "-url x" counted, the address would be "x" and the report would fail.
  for (const auto& args : {std::vector<std::string>{"-url", url},
                           std::vector<std::string>{"--url=" + url, "status", "-url", "x"}}) {
    RunResult r = vellstat(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The pool lines may come in any order, but {3} would also accept "size: 1" three times, so
    // the loop below looks for each line.
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("PDF Service Status\n"
                          "==================\n"
                          "Status:       \x1b\\[32mhealthy\x1b\\[0m\n"
                          "Uptime:       [0-9][0-9.hmsµn]*s\n"
                          "Browser Pool:\n"
                          "(  (available: 1|closed: false|size: 1)\n){3}")))
        << r.out;
    for (const char* line : {"  available: 1\n", "  closed: false\n", "  size: 1\n"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
  }

  // A base URL ending in "/" is used as given.
  RunResult slash = vellstat({"-url", url + "/"});
  // With "/health" appended the path starts with two slashes, which the server answers with 404.
  EXPECT_EQ(slash.status, 1);
  EXPECT_EQ(slash.out, "Server returned non-200 status: 404\n");
}

}  // namespace
