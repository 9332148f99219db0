// A page of a browser, attached over its own flattened protocol session.
// It lives for one render: opened at about:blank, closed with Page.close.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cdp/browser.h"
#include "cdp/connection.h"
#include "core/context.h"
#include "core/error.h"

namespace vell::cdp {

// What a page is given before its user gets it: the events queued for
// next_event, those held for its handler, and the commands sent to it in
// order once it is attached, for settings that must be in force before any
// content arrives.
struct PageSetup {
  std::set<std::string, std::less<>> watched;
  std::vector<std::pair<std::string, std::string>> commands;  // method, params (JSON object)
  std::set<std::string, std::less<>> handled;

  bool operator==(const PageSetup&) const = default;
};

class PageSession {
 public:
  // Target.createTarget at "about:blank", Target.attachToTarget with
  // flatten, then the setup's commands. A page whose setup fails is closed.
  static Result<std::unique_ptr<PageSession>> open(const ContextPtr& ctx, Browser& browser,
                                                   PageSetup setup);
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  // The page's target id, which is also its main frame's id.
  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_id_; }
  // What the page was given when it opened.
  const PageSetup& setup() const { return setup_; }

  Result<json::Value> call(const ContextPtr& ctx, std::string_view method,
                           std::string_view params_json = "{}");
  // A command whose large reply is read in place (Connection::call_reading).
  Result<> call_reading(const ContextPtr& ctx, std::string_view method,
                        std::string_view params_json, const Connection::ReplyReader& read);
  // A command whose reply nobody waits for.
  Result<> send(std::string_view method, std::string_view params_json);
  // The next watched event; nothing once the page is gone.
  Result<std::optional<Event>> next_event(const ContextPtr& ctx);
  // Drops the watched events queued so far.
  void drop_events();
  // The handler of the setup's handled events (Connection::set_handler),
  // and its removal, which waits for the events given to it so far.
  void set_handler(EventHandler handler);
  void clear_handler();

  // Page.close, then waits (at most `patience`) until the browser reports
  // the target gone; a page that does not go is then closed through the
  // browser (Target.closeTarget), with the same patience. `parent` should
  // not be a request's context: closing must happen on every way out.
  Result<> close(const ContextPtr& parent, Clock::duration patience);

 private:
  PageSession(Connection& conn, std::string target_id, std::string session_id,
              std::shared_ptr<SessionChannel> channel, PageSetup setup);

  Connection& conn_;
  std::string target_id_;
  std::string session_id_;
  std::shared_ptr<SessionChannel> channel_;
  PageSetup setup_;
};

// Reads a protocol stream (IO.read) to its end, `chunk_size` bytes per
// request, decoding base64 chunks. A single-chunk stream is moved, not copied.
// A stream longer than `limit` bytes fails with "the PDF is larger than
// <limit> bytes (MAX_PDF_SIZE)" (too large) once that much was read.
Result<std::string> read_stream(const ContextPtr& ctx, PageSession& page, std::string_view handle,
                                int chunk_size, std::size_t limit = SIZE_MAX);

}  // namespace vell::cdp
