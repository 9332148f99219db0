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
  Client a(srv.port()), b(srv.port());
  for (auto* c : {&a, &b}) {
    ASSERT_TRUE(c->send(request_text("GET", "/keep")));
    ASSERT_TRUE(c->read_reply());
  }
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
  ASSERT_TRUE(b.send(request_text("GET", "/still")));
  auto kept = b.read_reply();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, "ok /still");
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
