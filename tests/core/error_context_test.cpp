/*
 * Tests error chains and cancellation contexts, which meet where a context reports why it ended as
 * an Error. The error tests check that wrapping adds text while the cause and its kind can still
 * be found. The context tests follow cancellation, deadlines and values down a tree of contexts,
 * then use real threads to check that wait_for wakes for its predicate, a cancel or a deadline.
 * The short sleeps make it likely that the waiter is already blocked, but the expected results do
 * not depend on that.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/context.h"
#include "core/error.h"

using namespace vell;
using namespace std::chrono_literals;

// what() joins the messages from the outermost link inwards with ": ", while message() gives the
// outermost one alone. The is_ checks search the whole chain, so a deadline wrapped twice is still
// recognised.
TEST(Error, WrapKeepsCauseInspectable) {
  Error e = wrap("failed to get browser", Error::canceled());
  EXPECT_EQ(e.what(), "failed to get browser: context canceled");
  EXPECT_TRUE(is_canceled(e));
  EXPECT_FALSE(is_deadline_exceeded(e));
  Error twice = wrap("pdf generation failed", wrap("read", Error::deadline_exceeded()));
  EXPECT_EQ(twice.what(), "pdf generation failed: read: context deadline exceeded");
  EXPECT_TRUE(is_context_error(twice));
  EXPECT_EQ(twice.message(), "pdf generation failed");
  EXPECT_TRUE(Error("pool is closed", "pool.closed").has_code("pool.closed"));
}

// The kind is taken from the first link, seen from outside, that names one; with none it is
// Internal. An outer Unavailable thus hides an inner Timeout. wrap_input marks a plain cause as
// BadInput but leaves a kind the cause already has, so a deadline stays Timeout.
TEST(Error, KindOfTheOutermostLinkThatNamesOne) {
  struct Case {
    const char* name;
    Error error;
    ErrorKind want;
  };
  const Case cases[] = {
      {"plain", Error("boom"), ErrorKind::Internal},
      {"own kind", Error("no table element found", ErrorKind::BadInput), ErrorKind::BadInput},
      {"kind survives wrapping", wrap("invalid table HTML", Error("x", ErrorKind::BadInput)),
       ErrorKind::BadInput},
      {"outer kind wins",
       wrap("failed to get browser", Error::deadline_exceeded(), ErrorKind::Unavailable),
       ErrorKind::Unavailable},
      {"deadline", wrap("wait load failed", Error::deadline_exceeded()), ErrorKind::Timeout},
      {"cancel", wrap("read", Error::canceled()), ErrorKind::Canceled},
      {"input", wrap_input("failed to parse content template", Error("unexpected EOF")),
       ErrorKind::BadInput},
      {"input keeps a deadline", wrap_input("template", Error::deadline_exceeded()),
       ErrorKind::Timeout},
      {"input keeps a budget", wrap_input("template", Error("too big", ErrorKind::TooLarge)),
       ErrorKind::TooLarge},
  };
  // Comparing names rather than enum values makes a failure readable.
  for (const auto& c : cases) EXPECT_EQ(kind_name(c.error.kind()), kind_name(c.want)) << c.name;
  EXPECT_EQ(wrap_input("p", Error("x")).what(), "p: x");
}

// The value context between the two cancellable ones must pass the signal on. Cancelling
// grandchild leaves parent running, and other, created afterwards from the same child, ends only
// when parent is cancelled.
TEST(Context, CancelPropagatesToChildrenNotParents) {
  auto parent = Context::with_cancel(Context::background());
  auto child = Context::with_value(parent, ContextKey{"x"}, 1);
  auto grandchild = Context::with_cancel(child);
  EXPECT_FALSE(grandchild->done());
  grandchild->cancel();
  EXPECT_FALSE(parent->done());
  auto other = Context::with_cancel(child);
  parent->cancel();
  ASSERT_TRUE(other->err());
  EXPECT_EQ(other->err()->what(), "context canceled");
}

TEST(Context, DeadlineIsInheritedAndReported) {
  auto parent = Context::with_timeout(Context::background(), 20ms);
  // The child asks for an hour but cannot outlive its parent, so it takes over the 20 ms deadline.
  // After the 30 ms sleep it reports the expiry without any cancel call.
  auto child = Context::with_timeout(parent, 1h);
  EXPECT_EQ(child->deadline(), parent->deadline());
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(child->err());
  EXPECT_TRUE(is_deadline_exceeded(*child->err()));
}

// Both keys carry the text "source" but are separate objects, and only the one used for storing
// finds the value. Static storage gives each key a lasting address of its own.
TEST(Context, ValuesAreFoundByKeyIdentity) {
  static constexpr ContextKey kSource{"source"};
  static constexpr ContextKey kOther{"source"};
  auto ctx = Context::with_value(Context::background(), kSource, std::string("1.2.3.4"));
  auto inner = Context::with_cancel(ctx);
  ASSERT_NE(inner->value_as<std::string>(kSource), nullptr);
  EXPECT_EQ(*inner->value_as<std::string>(kSource), "1.2.3.4");
  EXPECT_EQ(inner->value(kOther), nullptr);
}

TEST(Context, WaitForWakesOnReadyCancelAndDeadline) {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;

  auto ctx = Context::with_cancel(Context::background());
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    // ready is changed under the mutex the waiter holds while testing it, so the wakeup cannot
    // fall between its test and its sleep.
    std::lock_guard g(mu);
    ready = true;
    cv.notify_all();
  });
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(wait_for(ctx, cv, lk, [&] { return ready; }));
  }
  t.join();

  // No lock is needed: the first thread has been joined and the second has not started.
  ready = false;
  std::thread c([&] {
    std::this_thread::sleep_for(10ms);
    // Nothing here touches cv directly, so the context itself has to wake the waiter.
    ctx->cancel();
  });
  {
    std::unique_lock lk(mu);
    auto r = wait_for(ctx, cv, lk, [&] { return ready; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), "context canceled");
  }
  c.join();

  auto timed = Context::with_timeout(Context::background(), 10ms);
  // No other thread is left to notify, so the deadline alone must end this wait.
  std::unique_lock lk(mu);
  auto r = wait_for(timed, cv, lk, [&] { return ready; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "context deadline exceeded");
}

TEST(Context, WaitForOnAnAlreadyCancelledContextReturnsAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  auto ctx = Context::with_cancel(Context::background());
  ctx->cancel();
  std::unique_lock lk(mu);
  auto r = wait_for(ctx, cv, lk, [] { return false; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_canceled(r.error()));
  // The lock is held again on return even when the wait fails, so callers can rely on the same
  // lock state either way.
  EXPECT_TRUE(lk.owns_lock());
}

// The waiter may see the cancellation and return, freeing its condition
// variable, while the cancelling thread is still about to notify it: the
// waiter must not leave before that notification is done or skipped.
TEST(Context, WaiterMayLeaveWhileTheCancellerRuns) {
  // The overlap lasts only a moment, so many rounds are needed to give it a fair chance of
  // occurring.
  for (int i = 0; i < 500; ++i) {
    auto ctx = Context::with_cancel(Context::background());
    std::thread canceller([ctx] { ctx->cancel(); });
    {
      // Mutex and condition variable live on the heap and die in each round, so their memory is
      // really released while the canceller may still run.
      auto mu = std::make_unique<std::mutex>();
      auto cv = std::make_unique<std::condition_variable>();
      std::unique_lock lk(*mu);
      auto r = wait_for(ctx, *cv, lk, [] { return false; });
      ASSERT_FALSE(r);
      lk.unlock();
      // Freed at once: a late notification would touch freed memory.
    }
    canceller.join();
  }
}
