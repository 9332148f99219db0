/*
 * Carries commands, replies and events between callers and the browser over one transport. A
 * command is framed with a fresh id, and its caller sleeps on an entry in pending_ until the
 * reader thread matches the reply. Session events go to the channel of their session, where they
 * either queue for next_event or are run through the channel's handler by a second thread. One
 * mutex guards the pending calls, the channels and the work queue. Closing fails the waiting calls
 * and marks the open channels detached, so that their waiters wake.
 */
#include "cdp/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace vell::cdp {

namespace {

// Replies larger than this to a reading call go to its reader unparsed:
// protocol errors are far smaller.
constexpr std::size_t kSmallReply = 64 << 10;

// The id a reply starts with, as the browser writes replies; nothing when
// the message does not start that way.
std::optional<std::uint64_t> leading_id(std::string_view message) {
  constexpr std::string_view kStart = R"({"id":)";
  if (!message.starts_with(kStart)) return std::nullopt;
  std::uint64_t id = 0;
  const char* end = message.data() + message.size();
  auto [next, ec] = std::from_chars(message.data() + kStart.size(), end, id);
  // A comma must follow the digits: a message starting {"id":7,"result" gives 7, while {"id":7}
  // gives nothing and takes the parsed route.
  if (ec != std::errc() || next == end || *next != ',') return std::nullopt;
  return id;
}

Error closed_error() { return Error("browser connection closed", std::string(kClosedCode)); }

// The view points into `obj` and must not outlive it. A missing or non-string field reads as
// empty, which callers treat as absent.
std::string_view string_field(const json::Object& obj, std::string_view key) {
  if (const auto* v = obj.if_contains(key); v && v->is_string()) {
    return {v->get_string().data(), v->get_string().size()};
  }
  return {};
}

// Method names and session ids are plain ASCII from our own code and the
// browser, so only the parameters need JSON escaping (done by the caller).
std::string frame(std::uint64_t id, std::string_view method, std::string_view params_json,
                  std::string_view session_id) {
  // The parameters go in verbatim, so they must already be one complete JSON value. Id 3,
  // Page.enable, session S1 and {} give
  // {"id":3,"method":"Page.enable","sessionId":"S1","params":{}}.
  std::string msg;
  msg.reserve(params_json.size() + method.size() + session_id.size() + 64);
  msg += fmt::format(R"({{"id":{},"method":"{}")", id, method);
  if (!session_id.empty()) msg += fmt::format(R"(,"sessionId":"{}")", session_id);
  msg += R"(,"params":)";
  msg += params_json;
  msg += '}';
  return msg;
}

}  // namespace

// Both threads start while the object is still being built, so the members their loops use must be
// declared ahead of them in the class.
Connection::Connection(int write_fd, int read_fd, BrowserEventHook hook)
    : transport_(write_fd, read_fd),
      hook_(std::move(hook)),
      events_([this] { event_loop(); }),
      reader_([this] { read_loop(); }) {}

// The reader is joined before stopping_ is set, so it can add no more work once the event thread
// is told to end.
Connection::~Connection() {
  shutdown();
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  if (events_.joinable()) events_.join();
}

void Connection::event_loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    work_cv_.wait(lock, [&] { return stopping_ || !work_.empty(); });
    // Empty here means stopping_ is set; events already queued are still handled before the thread
    // ends.
    if (work_.empty()) return;
    auto [channel, event] = std::move(work_.front());
    work_.pop_front();
    EventHandler handler = channel->handler;
    // The handler runs unlocked and off the reader thread, so it can make a call and wait for its
    // reply. in_flight drops only after it returns, which is what clear_handler waits for.
    lock.unlock();
    if (handler) handler(event);
    lock.lock();
    --channel->in_flight;
    channel->cv.notify_all();
  }
}

void Connection::set_handler(SessionChannel& channel, EventHandler handler) {
  std::lock_guard<std::mutex> g(mu_);
  channel.handler = std::move(handler);
  // Queued work needs the shared pointer, not just the reference. A channel that is no longer
  // registered cannot supply it, so its held events are dropped.
  auto shared = std::find_if(channels_.begin(), channels_.end(),
                             [&](const auto& c) { return c.second.get() == &channel; });
  if (shared == channels_.end()) {
    channel.held.clear();
    return;
  }
  // Events that came before the handler are queued under the same lock that dispatch takes, so
  // they run ahead of later ones.
  while (!channel.held.empty()) {
    work_.emplace_back(shared->second, std::move(channel.held.front()));
    channel.held.pop_front();
    ++channel.in_flight;
  }
  work_cv_.notify_all();
}

// Once this returns, no handler call is running or queued, so what the handler refers to may be
// destroyed. It must not be called from the channel's own handler, whose event stays in flight
// until it returns.
void Connection::clear_handler(SessionChannel& channel) {
  std::unique_lock<std::mutex> lock(mu_);
  channel.cv.wait(lock, [&] { return channel.in_flight == 0; });
  channel.handler = nullptr;
}

void Connection::shutdown() {
  transport_.stop();
  mark_closed();
}

bool Connection::closed() const {
  std::lock_guard<std::mutex> g(mu_);
  return closed_;
}

// Needs mu_ held: the entry lives on the caller's stack and may vanish as soon as that caller can
// take the lock and see `done`.
void Connection::finish(Pending& p, Result<json::Value> r) {
  p.result = std::move(r);
  p.done = true;
  p.cv.notify_all();
}

void Connection::mark_closed() {
  std::function<void()> closed_hook;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Both shutdown and the end of the read loop come here; the first does the work and the other
    // returns.
    if (closed_) return;
    closed_ = true;
    for (auto& [id, p] : pending_) finish(*p, fail(closed_error()));
    pending_.clear();
    for (auto& [id, ch] : channels_) {
      ch->detached = true;
      ch->cv.notify_all();
    }
    // Moved out so that it runs once and without the lock, leaving it free to use the connection.
    closed_hook = std::move(on_closed_);
  }
  if (closed_hook) closed_hook();
}

// On a connection already closed, `fn` runs at once on the calling thread. Before that, a second
// registration replaces the first.
void Connection::on_closed(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!closed_) {
      on_closed_ = std::move(fn);
      return;
    }
  }
  fn();
}

void Connection::read_loop() {
  std::string_view message;
  while (transport_.read_message(message)) dispatch(message);
  mark_closed();
}

bool Connection::dispatch_read_reply(std::string_view message) {
  // Ordinary traffic is turned away before any id scan or lock; a reply of exactly 65536 bytes is
  // still parsed.
  if (message.size() <= kSmallReply) return false;
  auto id = leading_id(message);
  if (!id) return false;
  std::lock_guard<std::mutex> g(mu_);
  auto it = pending_.find(*id);
  if (it == pending_.end() || it->second->read == nullptr) return false;
  Pending& p = *it->second;
  pending_.erase(it);
  finish_read(p, message);
  return true;
}

// Runs the caller's reader with mu_ held, so it must not call back into this connection, and other
// traffic waits while it works. On success the call itself yields only a null value.
void Connection::finish_read(Pending& p, std::string_view reply) {
  auto read = (*p.read)(reply);
  finish(p, read ? Result<json::Value>(json::Value()) : fail(read.error()));
}

void Connection::dispatch(std::string_view message) {
  if (dispatch_read_reply(message)) return;
  boost::system::error_code ec;
  json::Value v = boost::json::parse(message, ec);
  if (ec || !v.is_object()) return;
  json::Object& obj = v.get_object();

  if (const auto* idv = obj.if_contains("id"); idv && idv->is_int64()) {
    auto id = static_cast<std::uint64_t>(idv->get_int64());
    std::lock_guard<std::mutex> g(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // its caller gave up waiting
    Pending& p = *it->second;
    pending_.erase(it);
    // The error test comes before the reader, so a parsed error reply fails the call with "method:
    // message" and the reader is not run.
    if (auto* err = obj.if_contains("error"); err && err->is_object()) {
      std::string_view text = string_field(err->get_object(), "message");
      finish(p, fail(fmt::format("{}: {}", p.method, text)));
    } else if (p.read) {
      finish_read(p, message);
    } else if (auto* res = obj.if_contains("result")) {
      finish(p, std::move(*res));
    } else {
      finish(p, json::Value(json::Object{}));
    }
    return;
  }

  std::string_view method = string_field(obj, "method");
  if (method.empty()) return;
  std::string_view session = string_field(obj, "sessionId");
  json::Value* params = obj.if_contains("params");

  if (session.empty()) {
    if (!params || !params->is_object()) return;
    const json::Object& p = params->get_object();
    if (method == "Target.detachedFromTarget") {
      // A page's session ends when its target goes; the root connection hears it.
      std::lock_guard<std::mutex> g(mu_);
      auto it = channels_.find(string_field(p, "sessionId"));
      if (it != channels_.end()) {
        it->second->detached = true;
        it->second->cv.notify_all();
      }
    } else if (hook_) {
      // Runs on the reader thread without mu_: the hook may send, but waiting there for a reply
      // would block the one thread that can deliver it.
      hook_(*this, method, p);
    }
    return;
  }
  std::lock_guard<std::mutex> g(mu_);
  auto it = channels_.find(session);
  if (it == channels_.end()) return;
  SessionChannel& ch = *it->second;
  if (method == "Inspector.targetCrashed") {
    // Commands to a crashed page would never be answered.
    ch.detached = true;
    ch.cv.notify_all();
    for (auto p = pending_.begin(); p != pending_.end();) {
      if (p->second->session_id == session) {
        finish(*p->second, fail("page crashed"));
        p = pending_.erase(p);
      } else {
        ++p;
      }
    }
    return;
  }
  // Tested before `watched`, so a method in both sets goes only to the handler. With no handler
  // yet, the event is held for set_handler.
  if (ch.handled.contains(method)) {
    Event e{std::string(method), params ? std::move(*params) : json::Value()};
    if (ch.handler) {
      work_.emplace_back(it->second, std::move(e));
      ++ch.in_flight;
      work_cv_.notify_all();
    } else {
      ch.held.push_back(std::move(e));
    }
    return;
  }
  if (!ch.watched.contains(method)) return;
  ch.events.push_back(Event{std::string(method), params ? std::move(*params) : json::Value()});
  ch.cv.notify_all();
}

Result<json::Value> Connection::call(const ContextPtr& ctx, std::string_view method,
                                     std::string_view params_json, std::string_view session_id) {
  return call_with(ctx, method, params_json, session_id, nullptr);
}

Result<> Connection::call_reading(const ContextPtr& ctx, std::string_view method,
                                  std::string_view params_json, std::string_view session_id,
                                  const ReplyReader& read) {
  auto r = call_with(ctx, method, params_json, session_id, &read);
  if (!r) return fail(r.error());
  return {};
}

Result<json::Value> Connection::call_with(const ContextPtr& ctx, std::string_view method,
                                          std::string_view params_json, std::string_view session_id,
                                          const ReplyReader* read) {
  if (auto e = ctx->err()) return fail(*e);
  Pending p;
  p.method = method;
  p.session_id = session_id;
  p.read = read;
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return fail(closed_error());
    id = next_id_++;
    // Registered before writing, because the reply can arrive before the write returns.
    pending_[id] = &p;
  }
  auto written = transport_.write_message(frame(id, method, params_json, session_id), ctx);

  std::unique_lock<std::mutex> lock(mu_);
  // If the call was already finished, say by a crash or a close, that result is kept in place of
  // the write error.
  if (!written && !p.done) {
    pending_.erase(id);
    return fail(written.error());
  }
  auto waited = wait_for(ctx, p.cv, lock, [&] { return p.done; });
  if (!waited) {
    // The entry points at this stack frame, so it must leave the map before returning; a late
    // reply then finds no match and is dropped.
    pending_.erase(id);
    return fail(waited.error());
  }
  return std::move(p.result);
}

// No pending entry is made, so the reply, even an error, is dropped; the result covers the write
// alone. `ctx` may be null.
Result<> Connection::send(std::string_view method, std::string_view params_json,
                          std::string_view session_id, const ContextPtr& ctx) {
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return fail(closed_error());
    id = next_id_++;
  }
  std::string message = frame(id, method, params_json, session_id);
  return ctx ? transport_.write_message(message, ctx) : transport_.write_message(message);
}

std::shared_ptr<SessionChannel> Connection::open_channel(
    const std::string& session_id, std::set<std::string, std::less<>> watched,
    std::set<std::string, std::less<>> handled) {
  auto ch = std::make_shared<SessionChannel>();
  ch->watched = std::move(watched);
  ch->handled = std::move(handled);
  std::lock_guard<std::mutex> g(mu_);
  // A channel opened after closing starts detached, since nothing would come later to wake its
  // waiters.
  ch->detached = closed_;
  channels_[session_id] = ch;
  return ch;
}

void Connection::close_channel(const std::string& session_id) {
  std::lock_guard<std::mutex> g(mu_);
  channels_.erase(session_id);
}

Result<std::optional<Event>> Connection::next_event(const ContextPtr& ctx,
                                                    SessionChannel& channel) {
  std::unique_lock<std::mutex> lock(mu_);
  auto waited =
      wait_for(ctx, channel.cv, lock, [&] { return !channel.events.empty() || channel.detached; });
  if (!waited) return fail(waited.error());
  // Queued events are handed out even after detachment; an empty optional means detached with none
  // left.
  if (channel.events.empty()) return std::optional<Event>();
  Event e = std::move(channel.events.front());
  channel.events.pop_front();
  return std::optional<Event>(std::move(e));
}

// Clears only the queue next_event reads; events held or queued for a handler stay.
void Connection::drop_events(SessionChannel& channel) {
  std::lock_guard<std::mutex> g(mu_);
  channel.events.clear();
}

Result<> Connection::wait_detached(const ContextPtr& ctx, SessionChannel& channel) {
  std::unique_lock<std::mutex> lock(mu_);
  return wait_for(ctx, channel.cv, lock, [&] { return channel.detached; });
}

}  // namespace vell::cdp
