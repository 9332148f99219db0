/*
 * Opens a browser page as a protocol target of its own, runs commands and events over its session,
 * and closes it again. A page comes into being only through open(), which creates the target,
 * attaches to it, registers the event channel and then runs the setup commands. After that the
 * methods forward to the shared connection, adding the session id or the channel. close() ends the
 * target in the browser, while the destructor only unregisters the channel. read_stream() builds
 * on call() to collect a stream chunk by chunk.
 */
#include "cdp/session.h"

#include <fmt/format.h>

#include "cdp/transport.h"
#include "core/base64.h"

namespace vell::cdp {

namespace {

// A reply that is no object, lacks the key or holds another type under it fails with the same
// "reply without <key>".
Result<std::string> string_result(const json::Value& v, std::string_view key) {
  if (v.is_object()) {
    if (const auto* s = v.get_object().if_contains(key); s && s->is_string()) {
      return std::string(s->get_string());
    }
  }
  return fail(fmt::format("reply without {}", key));
}

// The result carries its own surrounding quotes, so the JSON templates below put it in without
// adding any.
std::string quoted(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

}  // namespace

PageSession::PageSession(Connection& conn, std::string target_id, std::string session_id,
                         std::shared_ptr<SessionChannel> channel, PageSetup setup)
    : conn_(conn),
      target_id_(std::move(target_id)),
      session_id_(std::move(session_id)),
      channel_(std::move(channel)),
      setup_(std::move(setup)) {}

// Uses the connection, which must therefore outlive the page.
PageSession::~PageSession() { conn_.close_channel(session_id_); }

Result<std::unique_ptr<PageSession>> PageSession::open(const ContextPtr& ctx, Browser& browser,
                                                       PageSetup setup) {
  Connection& conn = browser.connection();
  auto created = conn.call(ctx, "Target.createTarget", R"({"url":"about:blank"})");
  if (!created) return fail(created.error());
  auto target = string_result(*created, "targetId");
  if (!target) return fail(target.error());
  auto attached = conn.call(ctx, "Target.attachToTarget",
                            fmt::format(R"({{"targetId":{},"flatten":true}})", quoted(*target)));
  // Folds a failed attach and a reply without a session id into one error, so a single branch
  // cleans up after both.
  Result<std::string> session = attached ? string_result(*attached, "sessionId")
                                         : Result<std::string>(fail(attached.error()));
  if (!session) {
    // The target exists but is not ours to use: do not leave it open.
    (void)conn.send("Target.closeTarget", fmt::format(R"({{"targetId":{}}})", quoted(*target)));
    return fail(session.error());
  }
  // Registered before the setup commands run, so that watched events they cause are already
  // queued. The sets are copied here because `setup` is moved into the page just below.
  auto channel = conn.open_channel(*session, setup.watched, setup.handled);
  std::unique_ptr<PageSession> page(new PageSession(conn, std::move(*target), std::move(*session),
                                                    std::move(channel), std::move(setup)));
  // The first failing command ends the setup; returning then destroys `page`, which unregisters
  // its channel.
  for (const auto& [method, params] : page->setup_.commands) {
    if (auto r = page->call(ctx, method, params); !r) {
      (void)conn.send("Target.closeTarget",
                      fmt::format(R"({{"targetId":{}}})", quoted(page->target_id_)));
      return fail(r.error());
    }
  }
  return page;
}

Result<json::Value> PageSession::call(const ContextPtr& ctx, std::string_view method,
                                      std::string_view params_json) {
  return conn_.call(ctx, method, params_json, session_id_);
}

Result<> PageSession::call_reading(const ContextPtr& ctx, std::string_view method,
                                   std::string_view params_json,
                                   const Connection::ReplyReader& read) {
  return conn_.call_reading(ctx, method, params_json, session_id_, read);
}

Result<> PageSession::send(std::string_view method, std::string_view params_json) {
  return conn_.send(method, params_json, session_id_);
}

Result<std::optional<Event>> PageSession::next_event(const ContextPtr& ctx) {
  return conn_.next_event(ctx, *channel_);
}

void PageSession::drop_events() { conn_.drop_events(*channel_); }

void PageSession::set_handler(EventHandler handler) {
  conn_.set_handler(*channel_, std::move(handler));
}

void PageSession::clear_handler() { conn_.clear_handler(*channel_); }

// Each of the two attempts gets the full patience, so with 5 s a page that hangs can take about 10
// s.
Result<> PageSession::close(const ContextPtr& parent, Clock::duration patience) {
  auto ctx = Context::with_timeout(parent, patience);
  Result<> closed;
  if (auto r = call(ctx, "Page.close"); !r) closed = fail(r.error());
  if (closed) closed = conn_.wait_detached(ctx, *channel_);
  // With the connection gone a second attempt could only fail too, so the first result stands.
  if (closed || conn_.closed()) return closed;
  // The page did not go by itself (busy, or Page.close refused): ask the browser.
  ctx = Context::with_timeout(parent, patience);
  // Sent without the page's session id, so the browser itself answers rather than the page.
  auto forced = conn_.call(ctx, "Target.closeTarget",
                           fmt::format(R"({{"targetId":{}}})", quoted(target_id_)));
  if (!forced) return fail(forced.error());
  return conn_.wait_detached(ctx, *channel_);
}

Result<std::string> read_stream(const ContextPtr& ctx, PageSession& page, std::string_view handle,
                                int chunk_size, std::size_t limit) {
  // No offset is sent, so each read goes on where the last one ended and the same parameters serve
  // every round.
  std::string params = fmt::format(R"({{"handle":{},"size":{}}})", quoted(handle), chunk_size);
  std::string out;
  while (true) {
    auto r = page.call(ctx, "IO.read", params);
    if (!r) return fail(r.error());
    if (!r->is_object()) return fail("IO.read: malformed reply");
    const auto& obj = r->get_object();
    const auto* data = obj.if_contains("data");
    // Points into this round's reply, so it must be decoded or appended before the next read.
    std::string_view text;
    if (data && data->is_string()) text = {data->get_string().data(), data->get_string().size()};
    const auto* b64 = obj.if_contains("base64Encoded");
    if (b64 && b64->is_bool() && b64->get_bool()) {
      auto bytes = base64::decode(text);
      if (!bytes) return fail_wrap("decode stream chunk", bytes.error());
      if (out.empty()) {
        out = std::move(*bytes);
      } else {
        out += *bytes;
      }
    } else {
      out += text;
    }
    // Checked after appending and before the end-of-stream test, so the last chunk counts too.
    // With a limit of 100 and chunks of 64 bytes, 64 passes and 128 fails; exactly 100 would pass.
    if (out.size() > limit) {
      return fail(Error(fmt::format("the PDF is larger than {} bytes (MAX_PDF_SIZE)", limit),
                        ErrorKind::TooLarge));
    }
    const auto* eof = obj.if_contains("eof");
    if (eof && eof->is_bool() && eof->get_bool()) return out;
  }
}

}  // namespace vell::cdp
