/*
 * Checks the record layouts, level filter and overflow behaviour of the logger. Layout tests hand
 * it a sink that appends finished lines to a vector, so they compare text without touching
 * standard error. The level is one process-wide setting shared by all loggers, which the fixture
 * puts back after each test. The queue test instead points standard error at a pipe and runs the
 * real writer thread.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

using namespace vell;

namespace {

struct Captured {
  std::vector<std::string> lines;
  // The sink holds a pointer to this object, so a Captured must stay in place and outlive the
  // loggers made from it.
  log::Logger logger(log::Format f) {
    return log::Logger(f, [this](std::string_view l) { lines.emplace_back(l); });
  }
};

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { log::set_level(log::Level::Trace); }
};

}  // namespace

TEST_F(LogTest, ConsoleLayoutKeepsFieldOrder) {
  Captured c;
  auto logger = c.logger(log::Format::Console);
  logger.info()
      .str("method", "GET")
      .str("path", "/health")
      .num("status", 200)
      .dur("duration", std::chrono::microseconds(412))
      .str("request_id", "")
      .msg("Request handled");
  ASSERT_EQ(c.lines.size(), 1u);
  std::string line = c.lines[0];
  auto sp = line.find(' ');
  // The leading timestamp differs on each run, so it is only held to a lower bound and cut off
  // before the exact comparison below.
  EXPECT_GT(std::stoll(line.substr(0, sp)), 1700000000);
  // 412 microseconds print as 0.412, that is in milliseconds, and an empty value is written as a
  // quoted pair rather than left blank.
  EXPECT_EQ(line.substr(sp + 1),
            "INF Request handled method=GET path=/health status=200 duration=0.412 "
            "request_id=\"\"\n");
}

TEST_F(LogTest, JsonLayoutAndErrors) {
  Captured c;
  auto logger = c.logger(log::Format::Json);
  logger.warn().str("k", "a <b>").err(wrap("outer", Error("inner"))).msg("Something");
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_NE(c.lines[0].find(R"("level":"warn")"), std::string::npos);
  EXPECT_NE(
      c.lines[0].find(R"("k":"a \u003cb\u003e","error":"outer: inner","message":"Something"})"),
      std::string::npos)
      << c.lines[0];
}

TEST_F(LogTest, BoundFieldsEndEveryRecordInBothLayouts) {
  Captured c;
  auto base = c.logger(log::Format::Console);
  // with() returns a new logger and leaves base alone. Bound fields follow the record's own, in
  // the order they were bound.
  auto request = base.with("request_id", "h/x-000001");
  request.warn().str("k", "v").msg("One");
  base.info().msg("Two");  // the original logger is unchanged
  request.with("step", "print a").info().msg("Three");
  ASSERT_EQ(c.lines.size(), 3u);
  EXPECT_TRUE(c.lines[0].ends_with("WRN One k=v request_id=h/x-000001\n")) << c.lines[0];
  EXPECT_TRUE(c.lines[1].ends_with("INF Two\n")) << c.lines[1];
  EXPECT_TRUE(c.lines[2].ends_with("INF Three request_id=h/x-000001 step=\"print a\"\n"))
      << c.lines[2];

  Captured j;
  j.logger(log::Format::Json).with("request_id", "<id>").error().msg("Four");
  ASSERT_EQ(j.lines.size(), 1u);
  EXPECT_NE(j.lines[0].find(R"("request_id":"\u003cid\u003e","message":"Four"})"),
            std::string::npos)
      << j.lines[0];
}

TEST_F(LogTest, LevelFilterAndParsing) {
  Captured c;
  auto logger = c.logger(log::Format::Console);
  // The level is set after the logger was built and still applies to it.
  log::set_level(log::Level::Warn);
  logger.info().msg("hidden");
  logger.error().msg("shown");
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_NE(c.lines[0].find("ERR shown"), std::string::npos);
  EXPECT_EQ(log::parse_level("warn"), log::Level::Warn);
  // Numbers count from -1 for Trace through 1 for Info to 2 for Warn. -128 and 127 are the
  // accepted ends, and 128 is refused.
  EXPECT_EQ(log::parse_level("-1"), log::Level::Trace);
  EXPECT_EQ(log::parse_level("1"), log::Level::Info);
  EXPECT_EQ(log::parse_level("Debug"), log::Level::Debug);
  EXPECT_EQ(log::parse_level("WARN"), log::Level::Warn);
  EXPECT_EQ(log::parse_level("+2"), log::Level::Warn);
  EXPECT_EQ(log::parse_level("-128"), log::Level::Trace);
  EXPECT_EQ(log::parse_level("127"), log::Level::Disabled);
  EXPECT_FALSE(log::parse_level("128"));
  EXPECT_FALSE(log::parse_level("loud"));
}

TEST(LogDeathTest, FatalExitsEvenWhenFiltered) {
  // The statement runs in a child process, so neither the exit nor the Disabled level reaches the
  // other tests.
  EXPECT_EXIT(
      {
        log::set_level(log::Level::Disabled);
        log::Logger().fatal().msg("Failed to parse configuration");
      },
      ::testing::ExitedWithCode(1), "");
}

// A log pipe that nobody reads does not block the threads that log: what the
// queue cannot hold is dropped and counted, and what it holds is written
// whole once the pipe drains.
TEST(LogQueueTest, AStalledPipeDropsRecordsInsteadOfBlocking) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(fds[1], STDERR_FILENO), 0);
  ASSERT_TRUE(log::start_writer_thread());
  // The counter runs for the whole process, so only the difference belongs to this test.
  const std::uint64_t before = log::dropped_records();
  const std::string pad(1000, 'x');
  constexpr int kRecords = 20000;  // 20 MB into a pipe of 64 KiB
  log::Logger logger;
  for (int i = 0; i < kRecords; ++i) logger.info().num("i", i).str("pad", pad).msg("Record");
  const std::uint64_t dropped = log::dropped_records() - before;
  EXPECT_GT(dropped, 0u);

  std::string out;
  std::thread reader([&] {
    char buf[1 << 16];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  });
  // Flushing comes before standard error is restored, so the queued records still go into the pipe
  // while the reader drains it.
  EXPECT_TRUE(log::flush(std::chrono::seconds(60)));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  // The reader sees end of file only when no write end is left, so both copies must be gone before
  // this join.
  reader.join();
  ::close(fds[0]);

  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < out.size();) {
    std::size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string_view line(out.data() + pos, end - pos);
    EXPECT_NE(line.find(" INF Record i="), std::string_view::npos);
    EXPECT_TRUE(line.ends_with(" pad=" + pad));
    ++lines;
    pos = end + 1;
  }
  // Each record was either written or counted as dropped: none is lost silently or written twice.
  EXPECT_EQ(lines + dropped, static_cast<std::size_t>(kRecords));
}
