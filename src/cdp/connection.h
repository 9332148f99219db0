// One DevTools connection to one browser: numbered commands and their
// replies, and events routed to page sessions by their flattened session id.
//
// A reader thread per connection splits the pipe into messages, completes
// the waiting command by id and queues events for the session they name.
// Events a session wants answered at once (a paused request, a navigation
// to refuse) go instead to its handler, run on the connection's one event
// thread: no render needs a thread of its own for them.
// A command waits on the caller's Context, so cancellation or a deadline
// wakes it with the context's error. When the pipe closes, every pending and
// every later command fails at once with "browser connection closed".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "cdp/transport.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace vell::cdp {

struct Event {
  std::string method;
  json::Value params;
};

// Runs on the connection's event thread; it may send commands but must not
// wait for replies.
using EventHandler = std::function<void(const Event&)>;

// The event queue of one attached page session. Only the methods the
// session watches are queued, or handled when it handles them; others are
// dropped. Handled events wait in `held` while the session has no handler.
struct SessionChannel {
  std::set<std::string, std::less<>> watched;
  std::set<std::string, std::less<>> handled;
  std::deque<Event> events;
  std::deque<Event> held;
  EventHandler handler;
  int in_flight = 0;      // handled events given to the event thread, not yet done
  bool detached = false;  // target closed, crashed or connection gone
  std::condition_variable cv;
};

class Connection {
 public:
  // Sees each event of the browser itself (one without a session), on the
  // reader thread and outside the connection's lock; it may send commands
  // but must not wait for replies, which that same thread delivers.
  using BrowserEventHook =
      std::function<void(Connection&, std::string_view method, const json::Object& params)>;

  // Takes ownership of the pipe ends and starts the reader thread.
  Connection(int write_fd, int read_fd, BrowserEventHook hook = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command and waits for its reply ("result" object) on `ctx`.
  // `params_json` must be a JSON object text. A protocol error reply becomes
  // "<method>: <message>".
  Result<json::Value> call(const ContextPtr& ctx, std::string_view method,
                           std::string_view params_json = "{}", std::string_view session_id = {});
  // Reads a reply's text where it arrives, on the reader thread and under
  // the connection's lock: it must be quick and use nothing of this
  // connection. Its error becomes the call's.
  using ReplyReader = std::function<Result<>(std::string_view reply)>;
  // Sends a command whose reply is too large to hold as a JSON value: the
  // text of its reply (the whole message, "result" inside) goes to `read`.
  // A protocol error reply fails the call as call() does, unread.
  Result<> call_reading(const ContextPtr& ctx, std::string_view method,
                        std::string_view params_json, std::string_view session_id,
                        const ReplyReader& read);
  // Sends a command whose reply nobody waits for; its write is bounded by
  // `ctx`, or by kWritePatience without one.
  Result<> send(std::string_view method, std::string_view params_json,
                std::string_view session_id = {}, const ContextPtr& ctx = {});

  // Registers a session's queue; events of other methods are not kept.
  // Events of the `handled` methods go to the channel's handler.
  std::shared_ptr<SessionChannel> open_channel(const std::string& session_id,
                                               std::set<std::string, std::less<>> watched,
                                               std::set<std::string, std::less<>> handled = {});
  // Gives the channel its handler; the events held for it are handled first.
  void set_handler(SessionChannel& channel, EventHandler handler);
  // Waits until every event given to the handler so far was handled, then
  // removes it: what it uses may go afterwards. Later events are held.
  void clear_handler(SessionChannel& channel);
  void close_channel(const std::string& session_id);

  // Waits for the next queued event of a channel. Returns nothing once the
  // session is detached and its queue is empty.
  Result<std::optional<Event>> next_event(const ContextPtr& ctx, SessionChannel& channel);
  // Drops the events queued on a channel so far.
  void drop_events(SessionChannel& channel);
  // Waits until the browser reports the session's target gone.
  Result<> wait_detached(const ContextPtr& ctx, SessionChannel& channel);

  bool closed() const;
  // Stops the reader and fails pending and later commands. Idempotent.
  void shutdown();

  // Runs `fn` once when the connection closes: the browser's end of the pipe
  // closed (its process ended) or shutdown() was called. Runs at once when
  // already closed; replaces an earlier one. It runs on the reader thread or
  // the one shutting down, without this connection's lock, and must be quick.
  void on_closed(std::function<void()> fn);

 private:
  struct Pending {
    std::string method;
    std::string session_id;
    const ReplyReader* read = nullptr;  // reads the reply in place
    bool done = false;
    Result<json::Value> result;
    std::condition_variable cv;
  };

  Result<json::Value> call_with(const ContextPtr& ctx, std::string_view method,
                                std::string_view params_json, std::string_view session_id,
                                const ReplyReader* read);
  // Completes a reply read in place; false when the message is not one.
  bool dispatch_read_reply(std::string_view message);
  void read_loop();
  void event_loop();
  void dispatch(std::string_view message);
  void mark_closed();
  void finish(Pending& p, Result<json::Value> r);
  // Completes a reading call with what its reader makes of `reply`.
  void finish_read(Pending& p, std::string_view reply);

  PipeTransport transport_;
  const BrowserEventHook hook_;
  mutable std::mutex mu_;
  bool closed_ = false;
  std::function<void()> on_closed_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Pending*> pending_;
  std::map<std::string, std::shared_ptr<SessionChannel>, std::less<>> channels_;
  // Handled events for the event thread, in arrival order.
  std::deque<std::pair<std::shared_ptr<SessionChannel>, Event>> work_;
  std::condition_variable work_cv_;
  bool stopping_ = false;  // the event thread ends once `work_` is empty
  std::thread events_;
  std::thread reader_;
};

}  // namespace vell::cdp
