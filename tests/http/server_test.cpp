/*
 * Runs the server on a loopback port and talks to it with a raw client, covering keep-alive and
 * pipelining, size limits, timeouts, cancellation, lanes and shutdown. In most tests a handler is
 * given to a TestServer, the client sends exact bytes, and the replies are read back in order.
 * Handlers run on other threads, so tests steer them with a Latch and get results back through
 * promises or an atomic counter. Handlers hold those objects by reference, so they are declared
 * before the server and destroyed after it.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "client.h"
#include "test_server.h"

namespace vell::http {
namespace {

using testing::Client;
using testing::request_text;
using testing::round_trip;
using testing::TestServer;
using namespace std::chrono_literals;

// Answers with what it received: "METHOD path ?query |body".
void echo(Response& w, Request& r) {
  // The path is written decoded and the query raw. The " ?" is there even without a query, so
  // "/two" reads "GET /two ? |".
  w.headers().set("Content-Type", "text/plain");
  w.write(r.method + " " + r.path + " ?" + r.raw_query + " |" + r.body);
}

// A one-shot signal between the test and a handler thread.
class Latch {
 public:
  // The flag is set under the mutex and is not cleared again, so a wait() that starts after open()
  // returns at once and no signal is lost.
  void open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns false when the limit passes first, so a handler that never starts makes a test fail
  // where it would otherwise hang. The predicate also covers spurious wakeups.
  bool wait(std::chrono::seconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Blocks until `ctx` is cancelled (at most a minute) and returns its error
// text. The client may be gone before the handler gets here.
std::string wait_for_cancel(const ContextPtr& ctx) {
  // The promise is shared with the callback, so it stays alive even if the callback runs while
  // this function is giving up and returning.
  auto cancelled = std::make_shared<std::promise<void>>();
  auto id = ctx->on_cancel([cancelled] { cancelled->set_value(); });
  bool done = cancelled->get_future().wait_for(60s) == std::future_status::ready;
  ctx->remove_callback(id);
  if (!done) return "still running";
  return ctx->err() ? ctx->err()->what() : "no error";
}

// All three requests use one connection. The differing bodies show that each reply belongs to its
// own request, and the missing "Connection" field is how a kept HTTP/1.1 connection looks.
TEST(Server, KeepAliveServesRequestsInTurn) {
  TestServer srv(echo);
  Client c(srv.port());
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    std::string body = "n=" + std::to_string(i);
    ASSERT_TRUE(c.send(request_text("POST", "/a%20b?x=1&y=%41", {}, body)));
    auto reply = c.read_reply();
    ASSERT_TRUE(reply) << "request " << i;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "POST /a b ?x=1&y=%41 |" + body);
    EXPECT_FALSE(reply->has_header("Connection"));
    EXPECT_EQ(reply->header("Content-Length"), std::to_string(reply->body.size()));
    EXPECT_TRUE(reply->has_header("Date"));
  }
}

TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
  // The first request is the slowest; its reply must still come first.
  TestServer srv([](Response& w, Request& r) {
    if (r.path == "/slow") std::this_thread::sleep_for(50ms);
    echo(w, r);
  });
  Client c(srv.port());
  // The 40000 byte body is larger than the client's 8192 byte read buffer, so the last request and
  // its reply take several reads.
  std::string all = request_text("POST", "/slow", {}, "one") + request_text("GET", "/two") +
                    request_text("POST", "/three", {}, std::string(40000, 'x'));
  ASSERT_TRUE(c.send(all));
  auto r1 = c.read_reply();
  auto r2 = c.read_reply();
  auto r3 = c.read_reply();
  ASSERT_TRUE(r1 && r2 && r3);
  EXPECT_EQ(r1->body, "POST /slow ? |one");
  EXPECT_EQ(r2->body, "GET /two ? |");
  EXPECT_EQ(r3->body, "POST /three ? |" + std::string(40000, 'x'));
}

TEST(Server, HeadReplyCarriesLengthButNoBody) {
  TestServer srv([](Response& w, Request&) { w.write("hello"); });
  Client c(srv.port());
  ASSERT_TRUE(c.send(request_text("HEAD", "/x") + request_text("GET", "/x")));
  // Without the true, the reader would trust "Content-Length: 5" and take the first five bytes of
  // the next reply, "HTTP/", as this reply's body.
  auto head = c.read_reply(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Content-Length"), "5");
  auto get = c.read_reply();  // framing intact: the next reply follows at once
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "hello");
}

TEST(Server, HandlerHeadersInOrderAndStatusDefaults) {
  TestServer srv([](Response& w, Request& r) {
    if (r.path == "/nothing") return;  // nothing written: 200, empty body
    w.headers().add("Allow", "GET");
    w.headers().add("Allow", "POST");
    w.headers().set("X-One", "1");
    w.write_header(418);
    w.write_header(500);  // ignored: the first status holds
  });
  auto reply = round_trip(srv.port(), request_text("GET", "/"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 418);
  // The handler's fields come first, in the order they were added with repeats kept, and the
  // server's own "Content-Length" follows. "Date" is left out of the comparison because its value
  // varies.
  EXPECT_EQ(reply->head_without_date(),
            "HTTP/1.1 418 I'm a teapot\r\nAllow: GET\r\nAllow: POST\r\nX-One: 1\r\n"
            "Content-Length: 0\r\n");
  auto nothing = round_trip(srv.port(), request_text("GET", "/nothing"));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->status, 200);
  EXPECT_EQ(nothing->body, "");
}

TEST(Server, ConnectionCloseIsHonoured) {
  TestServer srv(echo);
  Client c(srv.port());
  ASSERT_TRUE(c.send(request_text("GET", "/", {{"Connection", "close"}})));
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(c.closed_by_server());
}

TEST(Server, Http10KeepAliveOnlyWhenAsked) {
  TestServer srv(echo);
  {
    Client c(srv.port());
    ASSERT_TRUE(c.send("GET /old HTTP/1.0\r\n\r\n"));
    auto reply = c.read_reply();
    ASSERT_TRUE(reply);
    // The reply's status line names the client's version, 1.0, where closing is the default.
    EXPECT_TRUE(reply->head.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_TRUE(c.closed_by_server());
  }
  Client c(srv.port());
  ASSERT_TRUE(c.send("GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  // An HTTP/1.0 client takes the connection as kept only if the reply says so, hence the explicit
  // field here, unlike for HTTP/1.1. The second request shows that the connection really stayed
  // open.
  EXPECT_EQ(reply->header("Connection"), "keep-alive");
  ASSERT_TRUE(c.send("GET /again HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  ASSERT_TRUE(c.read_reply());
}

// The 413 reply of the service, written by the too-large handler.
void too_large(Response& w, Request&) {
  w.headers().set("Content-Type", "application/json");
  // The status must be set before the body: the first write would fix it at 200.
  w.write_header(413);
  w.write(R"({"error":"Request Entity Too Large","message":"Request body too large"})"
          "\n");
}

struct OversizedCase {
  const char* name;
  std::string request;  // sent as is; the body is larger than 1000 bytes
};

class Oversized : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(Oversized, RefusedWith413AndClosedWhileServerKeepsServing) {
  // Atomic because the handler counts on a server thread while the test reads here.
  std::atomic<int> handled{0};
  ServerOptions opts;
  opts.max_body_size = 1000;
  opts.refused = too_large;
  TestServer srv(
      [&](Response& w, Request& r) {
        ++handled;
        echo(w, r);
      },
      opts);
  Client c(srv.port());
  ASSERT_TRUE(c.send(GetParam().request));
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
  EXPECT_EQ(reply->header("Content-Type"), "application/json");
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_EQ(reply->body,
            R"({"error":"Request Entity Too Large","message":"Request body too large"})"
            "\n");
  EXPECT_TRUE(c.closed_by_server());
  // The refusal is made by the server itself, so the ordinary handler must not have seen the
  // request, not even with a cut body.
  EXPECT_EQ(handled.load(), 0);

  // Exactly 1000 bytes are allowed, so the limit is the largest accepted size. The same server
  // answers this request, which shows that the refusal cost it only one connection.
  auto next = round_trip(srv.port(), request_text("POST", "/ok", {}, std::string(1000, 'b')));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(handled.load(), 1);
}

// The first case sends 5000 of its declared 100000000 bytes, so it must be refused on the length
// alone. The second is one byte over the limit and sends no body: it must get the 413 in place of
// a "100 Continue". Chunk sizes are hexadecimal, so "200" is 512 bytes; one such chunk fits, but
// the two make 1024, which means the running total has to be checked.
INSTANTIATE_TEST_SUITE_P(
    Bodies, Oversized,
    ::testing::Values(
        OversizedCase{"DeclaredLength",
                      "POST /big HTTP/1.1\r\nHost: t\r\nContent-Length: 100000000\r\n\r\n" +
                          std::string(5000, 'x')},
        OversizedCase{"DeclaredLengthWithExpect",
                      "POST /big HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
                      "Content-Length: 1001\r\n\r\n"},
        OversizedCase{"Chunked",
                      "POST /big HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "200\r\n" +
                          std::string(512, 'x') + "\r\n200\r\n" + std::string(512, 'y') +
                          "\r\n0\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Server, OversizedWithoutHandlerGetsPlainReply) {
  ServerOptions opts;
  opts.max_body_size = 10;
  TestServer srv(echo, opts);
  auto reply = round_trip(srv.port(), request_text("POST", "/", {}, std::string(11, 'x')));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
  // With no refused handler set, the body is the status code and its phrase, without a newline.
  EXPECT_EQ(reply->body, "413 Request Entity Too Large");
}

TEST(Server, ExpectContinueGetsInterimReply) {
  TestServer srv(echo);
  Client c(srv.port());
  ASSERT_TRUE(
      c.send("POST /up HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  // The interim reply has no "Content-Length", so read_reply() returns it with an empty body and
  // leaves the final reply for the next call. The body is sent only after this, as a client that
  // waits for permission would do.
  auto interim = c.read_reply();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.send("data"));
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /up ? |data");
}

// A chunked body as a slow client sends it, a byte at a time, the pauses
// letting the server read each byte on its own. The last chunk's line read
// alone and then with one byte more once aborted debug builds inside the
// HTTP parser.
TEST(Server, ChunkedBodyArrivingByteByByte) {
  TestServer srv(echo);
  // The three bodies are an empty one, an empty one with a trailer field, and one with a chunk of
  // data. The trailer must not show up in the echoed body.
  for (std::string body : {"0\r\n\r\n", "0\r\nX-T: 1\r\n\r\n", "2\r\nhi\r\n0\r\n\r\n"}) {
    Client c(srv.port());
    ASSERT_TRUE(c.send("POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"));
    for (char b : body) {
      // Without the pause the system could join several bytes into one read, and the split under
      // test would not happen. The longest body has 12 bytes and takes about 240 ms.
      std::this_thread::sleep_for(20ms);
      ASSERT_TRUE(c.send(std::string_view(&b, 1)));
    }
    auto reply = c.read_reply();
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, body.starts_with("2") ? "POST /c ? |hi" : "POST /c ? |");
  }
}

TEST(Server, MalformedRequestsGet400AndClose) {
  TestServer srv(echo);
  // One line that is no request at all, one path with a bad percent escape, and one target without
  // a leading slash. Each needs its own connection, since the server closes after a 400.
  for (const char* bad : {"GARBAGE\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n",
                          "GET nope HTTP/1.1\r\nHost: t\r\n\r\n"}) {
    Client c(srv.port());
    ASSERT_TRUE(c.send(bad));
    auto reply = c.read_reply();
    ASSERT_TRUE(reply) << bad;
    EXPECT_EQ(reply->status, 400) << bad;
    EXPECT_EQ(reply->body, "400 Bad Request");
    EXPECT_TRUE(c.closed_by_server()) << bad;
  }
}

TEST(Server, OversizedHeadGets431) {
  ServerOptions opts;
  opts.max_header_size = 2048;
  TestServer srv(echo, opts);
  auto reply =
      round_trip(srv.port(), request_text("GET", "/", {{"X-Big", std::string(4096, 'h')}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 431);
}

// The limit holds to the byte however the head arrives: a head just over it
// sent in one piece is refused like one that arrives a few bytes at a time.
TEST(Server, HeadLimitHoldsToTheByteInOnePiece) {
  ServerOptions opts;
  opts.max_header_size = 2048;
  TestServer srv(echo, opts);
  // The request is built once with an empty value to measure its fixed part, 39 bytes, and then
  // padded: a size of 2048 needs 2009 letters. The size must not be below the fixed part, or the
  // unsigned subtraction wraps around.
  auto head_of = [](std::size_t size) {
    std::string text = request_text("GET", "/", {{"X-Big", ""}});
    return request_text("GET", "/", {{"X-Big", std::string(size - text.size(), 'h')}});
  };
  // The sizes lie close around the limit: 2048 is the last one accepted and 2049 the first one
  // refused.
  for (std::size_t size : {2040u, 2048u, 2049u, 2052u, 2060u}) {
    const std::string text = head_of(size);
    ASSERT_EQ(text.size(), size);
    Client c(srv.port());
    ASSERT_TRUE(c.send(text));
    auto reply = c.read_reply();
    ASSERT_TRUE(reply) << size;
    EXPECT_EQ(reply->status, size <= 2048 ? 200 : 431) << size;
  }
}

TEST(Server, ReadTimeoutClosesSlowAndIdleConnections) {
  ServerOptions opts;
  opts.request_timeout = 200ms;
  opts.idle_timeout = 200ms;
  TestServer srv(echo, opts);
  Client partial(srv.port());
  ASSERT_TRUE(partial.send("GET / HTTP/1.1\r\nHost: t\r\n"));  // never finished
  // The blank line never comes, so the request stays incomplete until its time is up. The
  // connection must then end without a reply, because closed_by_server() is false if even one byte
  // arrives.
  EXPECT_TRUE(partial.closed_by_server());

  Client idle(srv.port());
  ASSERT_TRUE(idle.send(request_text("GET", "/")));
  ASSERT_TRUE(idle.read_reply());
  EXPECT_TRUE(idle.closed_by_server());  // no next request in time
}

TEST(Server, ALateReplyIsDroppedAndItsContextEndsAtTheDeadline) {
  ServerOptions opts;
  opts.request_timeout = 100ms;
  // With no grace, the reply may not be sent once the 100 ms are over. The handler writes only
  // after 400 ms, so it is certain to be late.
  opts.write_grace = 0ms;
  std::promise<std::string> finished;
  std::promise<int> delivered;
  TestServer srv(
      [&](Response& w, Request& r) {
        w.on_done([&](int status) { delivered.set_value(status); });
        std::this_thread::sleep_for(400ms);  // ignores its context
        w.write("late");
        finished.set_value(r.ctx->err() ? r.ctx->err()->what() : "still live");
      },
      opts);
  Client c(srv.port());
  ASSERT_TRUE(c.send(request_text("GET", "/")));
  EXPECT_FALSE(c.read_reply());
  // This get() also waits for the handler, which is still asleep when the client sees the
  // connection end. The error text tells a passed deadline from a cancelled context.
  EXPECT_EQ(finished.get_future().get(), "context deadline exceeded");
  EXPECT_EQ(delivered.get_future().get(), 0);  // the client got nothing
}

TEST(Server, AReplyFinishedInTheGraceIsDelivered) {
  ServerOptions opts;
  opts.request_timeout = 100ms;
  // The request's time is up at 100 ms, the handler finishes at about 300 ms, and the grace runs
  // for 10 s beyond the deadline. The reply falls in between and is sent, and the hook gets its
  // real status, 201.
  opts.write_grace = 10s;
  std::promise<int> delivered;
  TestServer srv(
      [&](Response& w, Request&) {
        w.on_done([&](int status) { delivered.set_value(status); });
        std::this_thread::sleep_for(300ms);
        w.write_header(201);
        w.write("in time");
      },
      opts);
  auto reply = round_trip(srv.port(), request_text("GET", "/"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "in time");
  EXPECT_EQ(delivered.get_future().get(), 201);
}

TEST(Server, ClientDisconnectCancelsTheHandlersContext) {
  Latch started;
  std::promise<std::string> outcome;
  TestServer srv([&](Response& w, Request& r) {
    started.open();
    outcome.set_value(wait_for_cancel(r.ctx));
    w.write("unused");
  });
  Client c(srv.port());
  ASSERT_TRUE(c.send(request_text("POST", "/render", {}, "{}")));
  // The handler must be running before the client goes away, otherwise the test would not show
  // that a running handler is told.
  ASSERT_TRUE(started.wait());
  c.close();
  auto fut = outcome.get_future();
  // The limit is shorter than the 60 s in wait_for_cancel(), so a cancellation that never comes
  // fails here first.
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fut.get(), "context canceled");
}

TEST(Server, ContextEndsWhenHandlerReturns) {
  std::promise<ContextPtr> seen;
  TestServer srv([&](Response& w, Request& r) {
    // The handler passes its context out, so the test can look at it after the reply, when it must
    // have ended.
    seen.set_value(r.ctx);
    w.write("x");
  });
  ASSERT_TRUE(round_trip(srv.port(), request_text("GET", "/")));
  auto ctx = seen.get_future().get();
  EXPECT_TRUE(ctx->done());
}

TEST(Server, SlowHandlerDoesNotStallOtherConnections) {
  ServerOptions opts;
  // With a single I/O thread, a handler that ran on it would hold up every connection. The three
  // fast requests must be answered while the slow one is still held by the latch.
  opts.io_threads = 1;
  Latch release;
  TestServer srv(
      [&](Response& w, Request& r) {
        if (r.path == "/slow") release.wait();
        w.write(r.path);
      },
      opts);
  Client slow(srv.port());
  ASSERT_TRUE(slow.send(request_text("GET", "/slow")));
  for (int i = 0; i < 3; ++i) {
    auto fast = round_trip(srv.port(), request_text("GET", "/fast"));
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->body, "/fast");
  }
  release.open();
  auto reply = slow.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "/slow");
}

TEST(Server, HandlerFailureClosesWithoutReply) {
  TestServer srv([](Response& w, Request&) {
    // This text is in the response when the handler throws, yet the client must see none of it: an
    // unfinished reply could be taken for a whole one.
    w.write("partial");
    throw std::runtime_error("boom");
  });
  Client c(srv.port());
  ASSERT_TRUE(c.send(request_text("GET", "/boom")));
  EXPECT_FALSE(c.read_reply());
  EXPECT_TRUE(round_trip(srv.port(), request_text("GET", "/boom")) == std::nullopt);
}

TEST(Server, GracefulShutdownLetsTheRequestInFlightFinish) {
  Latch started, release;
  auto srv = std::make_unique<TestServer>([&](Response& w, Request& r) {
    if (r.path != "/work") return;
    started.open();
    release.wait();
    // The text shows whether the shutdown cancelled the context of a request that was still within
    // its time.
    w.write(r.ctx->done() ? "cancelled" : "finished");
  });
  std::uint16_t port = srv->port();
  Client busy(port);
  Client idle(port);
  ASSERT_TRUE(idle.send(request_text("GET", "/first")));
  ASSERT_TRUE(idle.read_reply());  // this one is now idle between requests
  ASSERT_TRUE(busy.send(request_text("GET", "/work")));
  ASSERT_TRUE(started.wait());

  // stop() waits for the request in flight, which ends only after release is opened below, so it
  // has to run on another thread. Called directly here, it would use up its 10 s.
  auto stopped = std::async(std::launch::async, [&] { return srv->stop(10s); });
  // This also keeps the order of the test: it returns once the server has closed the idle
  // connection, so the shutdown has begun before the late client connects.
  EXPECT_TRUE(idle.closed_by_server());
  // Not accepting any more: a new connection is refused or closed unanswered.
  Client late(port);
  if (late.connected()) {
    late.send(request_text("GET", "/late"));
    EXPECT_FALSE(late.read_reply());
  }
  release.open();
  auto reply = busy.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "finished");
  EXPECT_TRUE(busy.closed_by_server());
  // True means that the work ended within the bound, with nothing cut off.
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(srv->served().has_value());
}

TEST(Server, ADrainWithAProbeLaneAnswersNewConnectionsUntilTheWorkInFlightIsDone) {
  Latch started, release;
  ServerOptions options;
  options.lanes = {LaneOptions{"work", 1, 4}, LaneOptions{"probe", 1, 4, true}};
  // The number returned is a position in options.lanes: 1 is the probe lane and 0 takes everything
  // else. The order of the two lists must agree.
  options.lane_of = [](const Request& r) -> std::size_t { return r.path == "/probe" ? 1 : 0; };
  auto srv = std::make_unique<TestServer>(
      [&](Response& w, Request& r) {
        if (r.path == "/work") {
          started.open();
          release.wait();
        }
        w.write("done " + r.path);
      },
      options);
  const std::uint16_t port = srv->port();
  Client idle(port);
  ASSERT_TRUE(idle.send(request_text("GET", "/first")));
  ASSERT_TRUE(idle.read_reply());
  Client busy(port);
  ASSERT_TRUE(busy.send(request_text("GET", "/work")));
  ASSERT_TRUE(started.wait());

  auto stopped = std::async(std::launch::async, [&] { return srv->stop(10s); });
  EXPECT_TRUE(idle.closed_by_server());  // the drain has begun
  // Opened during the drain: the probe lane answers, once, and the rest is
  // refused at once.
  Client late(port);
  ASSERT_TRUE(late.send(request_text("GET", "/probe")));
  auto probe = late.read_reply();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
  EXPECT_EQ(probe->body, "done /probe");
  EXPECT_TRUE(late.closed_by_server());
  // The handler would block on release for this path, so a quick 503 shows that the request was
  // turned away before reaching it.
  auto refused = round_trip(port, request_text("GET", "/work"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);

  // The request in flight finishes; then nothing more is accepted.
  release.open();
  auto reply = busy.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "done /work");
  EXPECT_TRUE(stopped.get());
  // Once stop() has returned, even the probe path gets no reply.
  EXPECT_FALSE(round_trip(port, request_text("GET", "/probe")));
}

TEST(Server, ShutdownBoundCancelsStuckHandlers) {
  std::promise<std::string> outcome;
  Latch started;
  TestServer srv([&](Response&, Request& r) {
    started.open();
    outcome.set_value(wait_for_cancel(r.ctx));
  });
  Client c(srv.port());
  ASSERT_TRUE(c.send(request_text("GET", "/stuck")));
  ASSERT_TRUE(started.wait());
  // The handler waits for its context, so it cannot finish in the 100 ms by itself. stop() returns
  // false to report that, and the handler ends because its context is cancelled.
  EXPECT_FALSE(srv.stop(100ms));
  EXPECT_EQ(outcome.get_future().get(), "context canceled");
  EXPECT_TRUE(srv.served().has_value());
}

TEST(Server, ListenReportsAnOccupiedPort) {
  TestServer first(echo);
  Server second(echo);
  auto r = second.listen("127.0.0.1:" + std::to_string(first.port()));
  ASSERT_FALSE(r);
  // The whole text is compared, address included, so its wording is part of what callers can rely
  // on.
  EXPECT_EQ(r.error().what(), "listen tcp 127.0.0.1:" + std::to_string(first.port()) +
                                  ": bind: Address already in use");
  // Bad addresses are reported by listen() as well: a port above 65535 and a text with no colon.
  EXPECT_FALSE(second.listen(":99999"));
  EXPECT_FALSE(second.listen("nocolon"));
}

TEST(Server, ListensOnEveryInterface) {
  Server srv(echo);
  // Port 0 lets the system pick a free port, which port() then reports. The empty host stands for
  // all interfaces, loopback among them, where the client connects.
  ASSERT_TRUE(srv.listen(":0"));
  // serve() blocks until the server is shut down, so it needs its own thread, and shutdown() has
  // to come before join() or the join would not return.
  std::thread t([&] { (void)srv.serve(); });
  auto reply = round_trip(srv.port(), request_text("GET", "/any"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET /any ? |");
  srv.shutdown(5s);
  t.join();
}

}  // namespace
}  // namespace vell::http
