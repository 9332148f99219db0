/*
 * Builds the tree of contexts and carries cancellation down it. A child owns its parent, while the
 * parent's callback holds the child weakly, so the tree keeps no unused child alive. cancel_with
 * stores the first reason and runs the callbacks, which cancel the children in turn. A passing
 * deadline triggers nothing here; err works it out from the clock when asked.
 */
#include "core/context.h"

namespace vell {

// Copying the parent's deadline spares deadline() a walk up the tree.
Context::Context(Private, ContextPtr parent) : parent_(std::move(parent)) {
  if (parent_) deadline_ = parent_->deadline_;
}

// Without this a long-lived parent would pile up callbacks of dead children.
Context::~Context() {
  if (parent_ && parent_callback_ != 0) parent_->remove_callback(parent_callback_);
}

ContextPtr Context::background() {
  static const ContextPtr kRoot = std::make_shared<Context>(Private{}, nullptr);
  return kRoot;
}

namespace {
// Links a new child to its parent's cancellation.
void link(const ContextPtr& child, const ContextPtr& parent, Context::CallbackId& slot) {
  if (parent == Context::background()) return;  // never cancelled
  std::weak_ptr<Context> weak = child;
  // If the parent is already cancelled, the callback runs here at once, the child is cancelled
  // too, and slot gets 0.
  slot = parent->on_cancel([weak] {
    if (auto c = weak.lock()) c->cancel();
  });
}
}  // namespace

ContextPtr Context::with_cancel(const ContextPtr& parent) {
  auto c = std::make_shared<Context>(Private{}, parent);
  link(c, parent, c->parent_callback_);
  return c;
}

ContextPtr Context::with_deadline(const ContextPtr& parent, Clock::time_point deadline) {
  auto c = std::make_shared<Context>(Private{}, parent);
  // Set before link, because link may cancel the child at once and cancel reads the deadline to
  // choose the reason.
  if (!c->deadline_ || deadline < *c->deadline_) c->deadline_ = deadline;
  link(c, parent, c->parent_callback_);
  return c;
}

ContextPtr Context::with_timeout(const ContextPtr& parent, Clock::duration timeout) {
  return with_deadline(parent, Clock::now() + timeout);
}

ContextPtr Context::with_value(const ContextPtr& parent, const ContextKey& key, std::any value) {
  auto c = std::make_shared<Context>(Private{}, parent);
  // Only the address is kept, so the key must outlive the context.
  c->key_ = &key;
  c->value_ = std::move(value);
  link(c, parent, c->parent_callback_);
  return c;
}

void Context::cancel() {
  // A deadline that has already passed is the reason, even if cancel() comes later.
  if (deadline_ && Clock::now() >= *deadline_) {
    cancel_with(Error::deadline_exceeded());
  } else {
    cancel_with(Error::canceled());
  }
}

void Context::cancel_with(Error reason) {
  std::vector<std::pair<CallbackId, std::function<void()>>> callbacks;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (err_) return;
    err_ = std::move(reason);
    callbacks.swap(callbacks_);
  }
  // Runs without mu_: a callback may drop the last reference to a child, whose destructor calls
  // remove_callback on this context and takes mu_.
  for (auto& [id, fn] : callbacks) fn();
}

std::optional<Error> Context::err() const {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (err_) return err_;
  }
  if (deadline_ && Clock::now() >= *deadline_) return Error::deadline_exceeded();
  // Asked after mu_ is released, so one context's mutex is held at a time. This also finds a
  // cancelled parent whose callback has not reached this context yet.
  if (parent_) return parent_->err();
  return std::nullopt;
}

const std::any* Context::value(const ContextKey& key) const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->key_ == &key) return &c->value_;
  }
  return nullptr;
}

Context::CallbackId Context::on_cancel(std::function<void()> fn) {
  {
    // Testing err_ and registering under one lock keeps a cancellation from slipping between them
    // and missing fn.
    std::lock_guard<std::mutex> g(mu_);
    if (!err_) {
      CallbackId id = next_id_++;
      callbacks_.emplace_back(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

// Does not wait: a callback that cancel_with has already taken may still run after this returns.
void Context::remove_callback(CallbackId id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> g(mu_);
  std::erase_if(callbacks_, [id](const auto& p) { return p.first == id; });
}

}  // namespace vell
