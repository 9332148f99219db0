// Strict request framing, and early replies that reach a client still
// sending its body.
#include <gtest/gtest.h>

#include <string>

#include "client.h"
#include "http/server.h"
#include "test_server.h"

namespace vell::http {
namespace {

using testing::Client;
using testing::request_text;
using testing::TestServer;

// The reply repeats the decoded body, so a test can tell a request that was merely accepted from
// one whose body was cut at the right place.
void echo(Response& w, Request& r) { w.write(r.method + " " + r.path + " |" + r.body); }

struct FramingCase {
  const char* name;
  std::string request;
  int status;  // 400: refused and the connection closed
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

// A refusal has three parts: the 400, "Connection: close", and the end of the stream with nothing
// in between. The last one matters because closed_by_server() is false while any byte is left, so
// a second reply, made from body bytes taken for a new request, fails the case.
TEST_P(Framing, AmbiguousFramingIsRefusedAndClosed) {
  TestServer srv(echo);
  Client c(srv.port());
  ASSERT_TRUE(c.send(GetParam().request));
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, GetParam().status) << reply->body;
  if (GetParam().status == 400) {
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_TRUE(c.closed_by_server());
  } else {
    // Both accepted cases carry "hi", one as a chunk and one by length, so one expected text
    // serves them.
    EXPECT_EQ(reply->body, "POST /f |hi");
  }
}

const std::string kChunkedHi = "2\r\nhi\r\n0\r\n\r\n";

// Each name becomes the suffix of a test name, so it must be unique and made of letters and
// digits. The two 200 cases keep the refusals honest: a plain chunked or plain length request must
// still pass, and "Chunked" with a capital shows that the coding's name is matched without regard
// to case.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"ObsFoldHidingTransferEncoding",
                    "POST /f HTTP/1.1\r\nHost: t\r\nX-A: a\r\n Transfer-Encoding: chunked\r\n"
                    "Content-Length: 2\r\n\r\nhi",
                    400},
        FramingCase{"ObsFoldWithTab", "GET /f HTTP/1.1\r\nHost: t\r\nX-A: a\r\n\tb\r\n\r\n", 400},
        FramingCase{"IdentityThenChunked",
                    "POST /f HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: identity, chunked\r\n\r\n" +
                        kChunkedHi,
                    400},
        FramingCase{
            "ChunkedNotLast",
            "POST /f HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + kChunkedHi,
            400},
        FramingCase{"ChunkedTwiceOnTwoLines",
                    "POST /f HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n" +
                        kChunkedHi,
                    400},
        FramingCase{
            "ChunkedOnHttp10",
            "POST /f HTTP/1.0\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunkedHi, 400},
        FramingCase{"ChunkedWithContentLength",
                    "POST /f HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
                    "Content-Length: 14\r\n\r\n" +
                        kChunkedHi,
                    400},
        FramingCase{"TwoContentLengths",
                    "POST /f HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n"
                    "hi!",
                    400},
        FramingCase{
            "ChunkedAlone",
            "POST /f HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: Chunked\r\n\r\n" + kChunkedHi, 200},
        FramingCase{"ContentLengthAlone", request_text("POST", "/f", {}, "hi"), 200}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that sends its whole body at once, without waiting for "100
// Continue", reads the 413 sent after the head: the rest of its body is
// read off rather than answered with a reset.
TEST(EarlyReply, AClientSendingAWholeOversizedBodyReadsThe413) {
  ServerOptions opts;
  // The limit is 1048576 bytes and the body below is 3145728, three times as much, so most of it
  // is still to come when the limit is known to be exceeded.
  opts.max_body_size = 1 << 20;
  TestServer srv(echo, opts);
  const std::string body(3 << 20, 'x');
  for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
    Client c(srv.port());
    // Head and body go out in one blocking write, which returns only when all bytes are handed
    // over or the connection fails. A server that stopped reading and reset the connection could
    // break this write or lose the reply.
    ASSERT_TRUE(c.send("POST /big HTTP/1.1\r\nHost: t\r\n" + std::string(expect) +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body))
        << expect;
    auto reply = c.read_reply();
    ASSERT_TRUE(reply) << expect;
    EXPECT_EQ(reply->status, 413);
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_TRUE(c.closed_by_server());
  }
}

}  // namespace
}  // namespace vell::http
