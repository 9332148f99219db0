// Context: cancellation, deadline and request-scoped values for one unit of
// work. Every wait in the system (the pool, CDP replies, page loads) takes a
// Context and wakes with "context canceled" or "context deadline exceeded".
//
// Contexts form a tree: cancelling a parent cancels its children, and a
// child's deadline is never later than its parent's. They are shared by
// pointer (ContextPtr) and safe to use from any thread.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vell {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using Clock = std::chrono::steady_clock;

// Keys are compared by identity: each component declares its own
// `inline constexpr ContextKey kSomething{"name"};`, so keys of different
// components never collide even with the same name.
struct ContextKey {
  std::string_view name;
};

class Context : public std::enable_shared_from_this<Context> {
 public:
  // The root: never cancelled, no deadline, no values.
  static ContextPtr background();
  // A child that can be cancelled with cancel().
  static ContextPtr with_cancel(const ContextPtr& parent);
  // A child that is done at `deadline` (or earlier, with its parent).
  static ContextPtr with_deadline(const ContextPtr& parent, Clock::time_point deadline);
  static ContextPtr with_timeout(const ContextPtr& parent, Clock::duration timeout);
  // A child carrying one value under `key`.
  static ContextPtr with_value(const ContextPtr& parent, const ContextKey& key, std::any value);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Cancels this context and its children. Idempotent.
  void cancel();

  // Why the context is done, or nothing while it is still live.
  std::optional<Error> err() const;
  bool done() const { return err().has_value(); }
  std::optional<Clock::time_point> deadline() const { return deadline_; }

  // The value stored under `key` here or in an ancestor, or null.
  const std::any* value(const ContextKey& key) const;
  template <class T>
  const T* value_as(const ContextKey& key) const {
    const std::any* v = value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // Registers `fn` to run once when the context is cancelled (not when the
  // deadline merely passes; waiters handle that with a timed wait). Runs at
  // once if already cancelled. The id unregisters it.
  using CallbackId = std::uint64_t;
  CallbackId on_cancel(std::function<void()> fn);
  void remove_callback(CallbackId id);

 private:
  struct Private {};

 public:
  Context(Private, ContextPtr parent);

 private:
  void cancel_with(Error reason);

  ContextPtr parent_;
  std::optional<Clock::time_point> deadline_;
  const ContextKey* key_ = nullptr;
  std::any value_;

  mutable std::mutex mu_;
  std::optional<Error> err_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<CallbackId, std::function<void()>>> callbacks_;
  CallbackId parent_callback_ = 0;
};

// Cancels the context when it goes out of scope.
class CancelOnExit {
 public:
  explicit CancelOnExit(ContextPtr ctx) : ctx_(std::move(ctx)) {}
  ~CancelOnExit() {
    if (ctx_) ctx_->cancel();
  }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  ContextPtr ctx_;
};

namespace detail {
// What a cancellation callback of wait_for may touch. The waiter may see the
// context end and return before the cancelling thread has run the callback;
// `live` (guarded by `m`) tells the callback whether the mutex and condition
// variable still exist, and holding `m` keeps the waiter from leaving while
// the callback notifies.
struct Waker {
  std::mutex m;
  bool live = true;
  std::mutex* mu;
  std::condition_variable* cv;
};
}  // namespace detail

// Waits on `cv` (with `lock` held on its mutex) until `ready()` is true or the
// context is done. Returns success when ready, else the context's error.
// Whoever makes `ready()` true must notify `cv` while holding the mutex or
// after releasing it; cancellation notifies by itself.
template <class Ready>
Result<> wait_for(const ContextPtr& ctx, std::condition_variable& cv,
                  std::unique_lock<std::mutex>& lock, Ready ready) {
  if (ready()) return {};
  auto waker = std::make_shared<detail::Waker>();
  waker->mu = lock.mutex();
  waker->cv = &cv;
  // Registered without the lock: on an already cancelled context the
  // callback runs at once, on this thread, and takes the mutex itself. The
  // loop below checks again under the lock, so no wake-up is lost.
  lock.unlock();
  Context::CallbackId id = ctx->on_cancel([waker] {
    std::lock_guard<std::mutex> alive(waker->m);
    if (!waker->live) return;
    // Taking the mutex orders this notification after the waiter's check.
    { std::lock_guard<std::mutex> g(*waker->mu); }
    waker->cv->notify_all();
  });
  lock.lock();
  Result<> result;
  while (true) {
    if (ready()) break;
    if (auto e = ctx->err()) {
      result = std::unexpected(*e);
      break;
    }
    if (auto d = ctx->deadline()) {
      cv.wait_until(lock, *d);
    } else {
      cv.wait(lock);
    }
  }
  lock.unlock();
  {
    // Lock order: waker->m before the caller's mutex, as in the callback.
    std::lock_guard<std::mutex> g(waker->m);
    waker->live = false;
  }
  ctx->remove_callback(id);
  lock.lock();
  return result;
}

}  // namespace vell
