#include "cdp/transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace vell::cdp {
namespace {

using namespace std::chrono_literals;

using namespace std::string_literals;

TEST(AppendJsonString, Table) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"plain", "<p class=\"a\">x & y</p>", R"("<p class=\"a\">x & y</p>")"},
      {"controls", "a\nb\tc\r\\\x01"s, R"("a\nb\tc\r\\\u0001")"},
      {"utf-8 kept", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"stray continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"truncated sequence", "a\xE2\x82", R"("a\ufffd\ufffd")"},
      {"overlong", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"nul", "a\0b"s, R"("a\u0000b")"},
  };
  for (const auto& row : rows) {
    std::string out;
    append_json_string(out, row.in);
    EXPECT_EQ(out, row.out) << row.name;
  }
}

TEST(PipeTransport, SplitsMessagesAtNul) {
  int to_peer[2], from_peer[2];
  ASSERT_EQ(pipe(to_peer), 0);
  ASSERT_EQ(pipe(from_peer), 0);
  PipeTransport t(to_peer[1], from_peer[0]);
  // Two messages and the start of a third in one write, the rest later.
  std::string big(3 << 20, 'x');
  std::thread writer([&] {
    std::string first = "{\"a\":1}"s + '\0' + "{\"b\":2}" + '\0' + "{\"c\":\"";
    (void)!write(from_peer[1], first.data(), first.size());
    std::string rest = big + "\"}" + '\0';
    for (std::size_t at = 0; at < rest.size();) {
      ssize_t n = write(from_peer[1], rest.data() + at, rest.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(from_peer[1]);
  });
  std::string_view m;
  ASSERT_TRUE(t.read_message(m));
  EXPECT_EQ(m, "{\"a\":1}");
  ASSERT_TRUE(t.read_message(m));
  EXPECT_EQ(m, "{\"b\":2}");
  ASSERT_TRUE(t.read_message(m));
  EXPECT_EQ(m, "{\"c\":\"" + big + "\"}");
  EXPECT_FALSE(t.read_message(m));  // end of stream
  writer.join();

  ASSERT_TRUE(t.write_message("{\"id\":1}"));
  char buf[16] = {};
  ASSERT_EQ(read(to_peer[0], buf, sizeof buf), 9);
  EXPECT_EQ(std::string(buf, 9), "{\"id\":1}"s + '\0');
  close(to_peer[0]);
  // The reader is gone: an error, not a SIGPIPE.
  auto r = t.write_message("{\"id\":2}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "browser connection closed");
}

// A browser that stops draining its pipe holds no writer past its context:
// neither the one writing nor one waiting its turn. A message cut off makes
// the pipe unusable.
TEST(PipeTransport, StuckWriteEndsWithItsContext) {
  int to_peer[2], from_peer[2];
  ASSERT_EQ(pipe(to_peer), 0);
  ASSERT_EQ(pipe(from_peer), 0);
  PipeTransport t(to_peer[1], from_peer[0]);
  const std::string big(4 << 20, 'x');  // far more than a pipe holds
  Result<> first;
  std::thread writer(
      [&] { first = t.write_message(big, Context::with_timeout(Context::background(), 1s)); });
  std::this_thread::sleep_for(100ms);  // the writer fills the pipe and waits
  auto waiting = t.write_message("{}", Context::with_timeout(Context::background(), 100ms));
  writer.join();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().what(), "write to browser: context deadline exceeded");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().what(), "write to browser: context deadline exceeded");
  auto later = t.write_message("{}");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().what(), "browser pipe broken");
  close(to_peer[0]);
  close(from_peer[1]);
}

}  // namespace
}  // namespace vell::cdp
