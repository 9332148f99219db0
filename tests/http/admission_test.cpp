// Admission under overload: lanes of fixed workers with bounded queues, the
// request deadline while waiting, and the connection cap.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "client.h"
#include "http/server.h"
#include "test_server.h"

namespace vell::http {
namespace {

using testing::Client;
using testing::request_text;
using testing::round_trip;
using testing::TestServer;
using namespace std::chrono_literals;

// Handlers block until released; the test watches who ran.
class Gate {
 public:
  void pass(const std::string& path) {
    std::unique_lock<std::mutex> lock(mu_);
    ran_.insert(path);
    cv_.wait_for(lock, 30s, [&] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool ran(const std::string& path) {
    std::lock_guard<std::mutex> g(mu_);
    return ran_.contains(path);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::set<std::string> ran_;
};

Handler gated(Gate& gate) {
  return [&gate](Response& w, Request& r) {
    gate.pass(r.path);
    w.write("done " + r.path);
  };
}

// Polls the server's lane 0 until `ready` holds (at most 30 s).
bool until(Server& s, const std::function<bool(const Lane::Stats&)>& ready) {
  for (int i = 0; i < 3000; ++i) {
    if (ready(s.stats().lanes.at(0))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The reply of a refusal names its status and the path it saw.
void refused_reply(Response& w, Request& r) {
  w.headers().set("Retry-After", "1");
  w.write("refused " + std::to_string(w.status()) + " " + r.path);
}

TEST(Admission, AFullLaneRefusesAtOnceAndTheOthersAreServed) {
  Gate gate;
  ServerOptions opts;
  opts.lanes = {LaneOptions{"one", 1, 1}};
  opts.refused = refused_reply;
  TestServer srv(gated(gate), opts);
  Client running(srv.port()), waiting(srv.port()), late(srv.port());
  ASSERT_TRUE(running.send(request_text("GET", "/running")));
  ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.busy == 1; }));
  ASSERT_TRUE(waiting.send(request_text("GET", "/waiting")));
  ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.queued == 1; }));

  // No room: answered while the other two are still held.
  ASSERT_TRUE(late.send(request_text("POST", "/late", {}, "body")));
  auto refused = late.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "refused 503 /late");
  EXPECT_EQ(refused->header("Retry-After"), "1");
  EXPECT_EQ(refused->header("Connection"), "close");
  EXPECT_TRUE(late.closed_by_server());
  EXPECT_FALSE(gate.ran("/late"));

  gate.open();
  for (auto* c : {&running, &waiting}) {
    auto reply = c->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  // A worker counts its task done just after the reply is on its way.
  ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.completed == 2; }));
  auto lane = srv.server().stats().lanes.at(0);
  EXPECT_EQ(lane.name, "one");
  EXPECT_EQ(lane.admitted, 2u);
  EXPECT_EQ(lane.refused, 1u);
}

TEST(Admission, AClientThatLeavesFreesItsPlace) {
  Gate gate;
  ServerOptions opts;
  opts.lanes = {LaneOptions{"one", 1, 1}};
  TestServer srv(gated(gate), opts);
  Client running(srv.port());
  ASSERT_TRUE(running.send(request_text("GET", "/running")));
  ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.busy == 1; }));
  {
    Client leaver(srv.port());
    ASSERT_TRUE(leaver.send(request_text("GET", "/leaver")));
    ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.queued == 1; }));
  }
  ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.queued == 0; }));
  EXPECT_EQ(srv.server().stats().lanes.at(0).withdrawn, 1u);

  // Its place takes the next client.
  Client next(srv.port());
  ASSERT_TRUE(next.send(request_text("GET", "/next")));
  ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.queued == 1; }));
  gate.open();
  auto first = running.read_reply();
  auto second = next.read_reply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, "done /next");
  EXPECT_FALSE(gate.ran("/leaver"));
  EXPECT_EQ(srv.server().stats().lanes.at(0).refused, 0u);
}

TEST(Admission, ARequestStillWaitingAtItsDeadlineGets503) {
  Gate gate;
  ServerOptions opts;
  opts.lanes = {LaneOptions{"one", 1, 1}};
  opts.request_timeout = 300ms;
  opts.refused = refused_reply;
  TestServer srv(gated(gate), opts);
  Client running(srv.port()), waiting(srv.port());
  ASSERT_TRUE(running.send(request_text("GET", "/running")));
  ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.busy == 1; }));
  ASSERT_TRUE(waiting.send(request_text("GET", "/waiting")));

  auto refused = waiting.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, "refused 503 /waiting");
  EXPECT_FALSE(gate.ran("/waiting"));
  EXPECT_EQ(srv.server().stats().lanes.at(0).withdrawn, 1u);

  // The running one is past its deadline too, but within the write grace.
  gate.open();
  auto done = running.read_reply();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "done /running");
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Admission, ABurstWaitsWithoutAThreadEach) {
  Gate gate;
  ServerOptions opts;
  opts.lanes = {LaneOptions{"two", 2, 100}};
  TestServer srv(
      [&](Response& w, Request& r) {
        if (r.path != "/warm") gate.pass(r.path);
        w.write("done " + r.path);
      },
      opts);
  ASSERT_TRUE(round_trip(srv.port(), request_text("GET", "/warm")));  // every thread is up
  const std::size_t before = thread_count();
  std::vector<std::unique_ptr<Client>> burst;
  for (int i = 0; i < 40; ++i) {
    burst.push_back(std::make_unique<Client>(srv.port()));
    ASSERT_TRUE(burst.back()->send(request_text("GET", "/" + std::to_string(i))));
  }
  ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.busy == 2 && l.queued == 38; }));
  // Two workers, forty requests: the rest wait as queue entries.
  EXPECT_EQ(thread_count(), before);
  gate.open();
  for (auto& c : burst) {
    auto reply = c->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
}

TEST(Admission, PastTheConnectionCapNewConnectionsAreRefused) {
  ServerOptions opts;
  opts.max_connections = 2;
  opts.refused = refused_reply;
  TestServer srv([](Response& w, Request& r) { w.write("ok " + r.path); }, opts);
  // Two connections busy sending their heads (idle ones would make room).
  Client a(srv.port()), b(srv.port());
  for (auto* c : {&a, &b}) ASSERT_TRUE(c->send("GET /keep HTTP/1.1\r\nHost: t\r\n"));
  // Answered without being read, then closed.
  Client third(srv.port());
  auto refused = third.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "refused 503 /");
  EXPECT_TRUE(third.closed_by_server());
  EXPECT_EQ(srv.server().stats().connections_refused, 1u);

  a.close();
  for (int i = 0; i < 3000 && srv.server().stats().connections > 1; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  auto served = round_trip(srv.port(), request_text("GET", "/again"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "ok /again");
  ASSERT_TRUE(b.send("\r\n"));
  auto kept = b.read_reply();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, "ok /keep");
}

// Silent sockets past the cap: each new connection takes the place of the
// one idle longest, so a client asking for health is served; a connection
// in the middle of sending its head keeps its place.
TEST(Admission, AtTheCapIdleConnectionsMakeRoom) {
  ServerOptions opts;
  opts.max_connections = 4;
  opts.idle_grace = 100ms;
  opts.refused = refused_reply;
  TestServer srv([](Response& w, Request& r) { w.write("ok " + r.path); }, opts);
  Client sending(srv.port());
  ASSERT_TRUE(sending.send("GET /slow HTTP/1.1\r\nHost: t\r\n"));
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(std::make_unique<Client>(srv.port()));
  std::this_thread::sleep_for(200ms);  // every silent one is past its grace

  for (int i = 0; i < 5; ++i) {
    auto health = round_trip(srv.port(), request_text("GET", "/health"));
    ASSERT_TRUE(health) << i;
    EXPECT_EQ(health->body, "ok /health") << i;
  }
  EXPECT_GE(srv.server().stats().connections_evicted, 1u);
  EXPECT_LE(srv.server().stats().connections, 4u);
  ASSERT_TRUE(sending.send("\r\n"));
  auto slow = sending.read_reply();
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body, "ok /slow");
}

// A connection that just opened has its grace; one idle between requests
// gives up its place at once.
TEST(Admission, AKeptAliveIdleConnectionGoesBeforeANewOne) {
  ServerOptions opts;
  opts.max_connections = 2;
  opts.idle_grace = 30s;
  opts.refused = refused_reply;
  TestServer srv([](Response& w, Request& r) { w.write("ok " + r.path); }, opts);
  Client kept(srv.port());
  ASSERT_TRUE(kept.send(request_text("GET", "/first")));
  ASSERT_TRUE(kept.read_reply());
  Client fresh(srv.port());
  Client next(srv.port());
  EXPECT_TRUE(kept.closed_by_server());
  EXPECT_EQ(srv.server().stats().connections_evicted, 1u);

  // Both places are taken by connections within their grace.
  auto refused = round_trip(srv.port(), request_text("GET", "/late"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  for (auto [client, path] : {std::pair{&next, "/next"}, std::pair{&fresh, "/fresh"}}) {
    ASSERT_TRUE(client->send(request_text("GET", path)));
    auto reply = client->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, std::string("ok ") + path);
  }
}

TEST(Admission, AConnectionThatSendsNoHeadInTimeIsClosed) {
  ServerOptions opts;
  opts.head_timeout = 200ms;
  TestServer srv([](Response& w, Request& r) { w.write("ok " + r.path); }, opts);
  Client silent(srv.port()), trickle(srv.port());
  ASSERT_TRUE(trickle.send("GET / HTTP/1.1\r\n"));
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(trickle.closed_by_server());
}

// An inline lane answers while every worker of the others is held and their
// queues are full.
TEST(Admission, AnInlineLaneAnswersWhileTheOthersAreFull) {
  Gate gate;
  ServerOptions opts;
  opts.lanes = {LaneOptions{"light", 1, 0}, LaneOptions{"probe", 0, 0, false, true}};
  opts.lane_of = [](const Request& r) -> std::size_t { return r.path == "/health" ? 1 : 0; };
  opts.refused = refused_reply;
  TestServer srv(
      [&](Response& w, Request& r) {
        if (r.path != "/health") gate.pass(r.path);
        w.write("done " + r.path);
      },
      opts);
  Client held(srv.port());
  ASSERT_TRUE(held.send(request_text("GET", "/held")));
  ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.busy == 1; }));
  auto refused = round_trip(srv.port(), request_text("GET", "/more"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  Client probe(srv.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(probe.send(request_text("GET", "/health")));
    auto health = probe.read_reply();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "done /health");
  }
  EXPECT_EQ(srv.server().stats().lanes.at(1).completed, 3u);
  gate.open();
  ASSERT_TRUE(held.read_reply());
}

// Bodies are budgeted before they are read: one that would pass the budget
// is refused at once and the next fits once the first is done.
TEST(Admission, RequestMemoryIsBudgetedBeforeItIsRead) {
  ServerOptions opts;
  opts.max_body_size = 100'000;
  opts.max_request_memory = 150'000;
  opts.refused = refused_reply;
  TestServer srv([](Response& w, Request& r) { w.write(std::to_string(r.body.size())); }, opts);
  const std::string head = "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n";
  Client first(srv.port());
  ASSERT_TRUE(first.send(head + std::string(10, 'a')));  // the rest still to come
  for (int i = 0; i < 3000 && srv.server().stats().request_memory < 100'000; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(srv.server().stats().request_memory, opts.max_request_memory);

  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"declared", head},
      {"chunked", "POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      std::string("ea60\r\n") + std::string(60'000, 'c') + "\r\n"},
  };
  for (const auto& c : cases) {
    Client second(srv.port());
    ASSERT_TRUE(second.send(c.request)) << c.name;
    auto refused = second.read_reply();
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->status, 503) << c.name;
  }
  EXPECT_EQ(srv.server().stats().memory_refused, 2u);

  ASSERT_TRUE(first.send(std::string(100'000 - 10, 'a')));
  auto done = first.read_reply();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "100000");
  auto next = round_trip(srv.port(), head + std::string(100'000, 'b'));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "100000");
  for (int i = 0; i < 3000 && srv.server().stats().request_memory > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(srv.server().stats().request_memory, 0u);
}

TEST(Admission, RequestsGoToTheirOwnLane) {
  Gate gate;
  ServerOptions opts;
  opts.lanes = {LaneOptions{"slow", 1, 0}, LaneOptions{"fast", 1, 10}};
  opts.lane_of = [](const Request& r) -> std::size_t { return r.path == "/slow" ? 0 : 1; };
  opts.refused = refused_reply;
  TestServer srv(
      [&](Response& w, Request& r) {
        if (r.path == "/slow") gate.pass(r.path);
        w.write("done " + r.path);
      },
      opts);
  Client slow(srv.port());
  ASSERT_TRUE(slow.send(request_text("GET", "/slow")));
  ASSERT_TRUE(until(srv.server(), [](const auto& l) { return l.busy == 1; }));
  // The slow lane is full (no queue), the fast one serves on.
  auto again = round_trip(srv.port(), request_text("GET", "/slow"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "refused 503 /slow");
  for (int i = 0; i < 3; ++i) {
    auto fast = round_trip(srv.port(), request_text("GET", "/fast"));
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->body, "done /fast");
  }
  gate.open();
  auto reply = slow.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "done /slow");
  auto stats = srv.server().stats();
  ASSERT_EQ(stats.lanes.size(), 2u);
  EXPECT_EQ(stats.lanes[1].admitted, 3u);
  EXPECT_EQ(stats.lanes[0].refused, 1u);
}

}  // namespace
}  // namespace vell::http
