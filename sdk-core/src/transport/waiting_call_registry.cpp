/*
 * Implements the registry that pairs request ids with reply channels: each registration makes a
 * fresh unbounded channel, keeps its sender in a map guarded by `mutex_` and hands the receiver to
 * the caller. `resolve_call` and `fail_call` remove an entry and push one `CallReply` through its
 * sender, while `cancel_all_calls` pushes ConnectionClosed to every entry and keeps them all. A
 * count of closings, raised and lowered by `ClosedCalls`, makes `register_open_call` refuse new
 * ids while any closing is held. `wait_for_response` is the caller's side, bounded by one
 * deadline.
 */
#include "transport/waiting_call_registry.hpp"

#include <thread>

#include "foundation/logger.hpp"

namespace sdk_core::transport {
namespace {

constexpr std::string_view kTarget = "sdk_core::transport::waiting_call_registry";
// What a send on a channel whose receiver is gone reports.
constexpr std::string_view kSendErrorDebug = "SendError { .. }";

}  // namespace

// Rvalue-qualified: the nlohmann value is moved out, or built from the document when one is
// present.
nlohmann::json Raw::take_json() && {
    if (document) return document->to_json();
    return std::move(value);
}

std::string Raw::debug() const { return "Raw(" + (document ? document->to_json() : value).dump() + ")"; }

bool Raw::operator==(const Raw& other) const {
    if (!document && !other.document) return value == other.value;
    // Copies are taken because `take_json` needs an rvalue, and either side may hold a document
    // that must be converted first.
    return Raw(*this).take_json() == Raw(other).take_json();
}

ReplyReceiver WaitingCallRegistry::register_call(std::string id) { return *insert(std::move(id), false); }

kestal::Result<ReplyReceiver> WaitingCallRegistry::register_open_call(std::string id) {
    auto rx = insert(std::move(id), true);
    if (!rx) return std::unexpected(kestal::Error(kestal::ConnectionClosed{}));
    return std::move(*rx);
}

std::optional<ReplyReceiver> WaitingCallRegistry::insert(std::string id, bool unless_closed) {
    auto [tx, rx] = unbounded_channel<CallReply>();
    // Declared before the locked block, so a replaced sender is destroyed only after the lock is
    // released; its old waiter then sees Disconnected.
    ReplySender replaced;
    {
        std::lock_guard lock(mutex_);
        if (unless_closed && closings_ > 0) return std::nullopt;
        // When `id` is already present, try_emplace does not consume it and finds the existing
        // entry to overwrite.
        auto [it, inserted] = calls_.try_emplace(std::move(id));
        if (!inserted) replaced = std::move(it->second);
        it->second = std::move(tx);
        KV_LOG(Trace, kTarget, "registered {}", kestal::debug_quote(it->first));
    }
    return std::move(rx);
}

void WaitingCallRegistry::deregister_call(std::string_view id) {
    KV_LOG(Trace, kTarget, "Deregistering call");
    // Declared before the lock, so the removed sender is destroyed after the lock is released.
    ReplySender gone;
    std::lock_guard lock(mutex_);
    if (auto it = calls_.find(id); it != calls_.end()) {
        gone = std::move(it->second);
        calls_.erase(it);
    }
}

kestal::Result<void> WaitingCallRegistry::resolve_call(std::string_view id, Raw payload) {
    KV_LOG(Trace, kTarget, "Resolving call: {}", payload.debug());
    std::lock_guard lock(mutex_);
    KV_LOG(Trace, kTarget, "response callid: {}", kestal::debug_quote(id));
    auto it = calls_.find(id);
    // The id was already resolved, failed or deregistered, or was never registered; the reply is
    // dropped and the result is still success.
    if (it == calls_.end()) {
        KV_LOG(Warn, kTarget, "duplicate requestID, {} {}", id, payload.debug());
        return {};
    }
    // The entry is erased before sending, so a second reply for the same id takes the branch
    // above.
    ReplySender tx = std::move(it->second);
    calls_.erase(it);
    // The send fails only when the receiver is gone; the entry is erased either way.
    if (!tx.send(CallReply(std::move(payload))))
        return std::unexpected(kestal::Error::facility("channel", "sending on a closed channel"));
    return {};
}

kestal::Result<void> WaitingCallRegistry::fail_call(std::string_view id, kestal::Error error) {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(id);
    if (it == calls_.end()) return {};
    ReplySender tx = std::move(it->second);
    calls_.erase(it);
    KV_LOG(Trace, kTarget, "Failing call {}: {}", kestal::debug_quote(id), error.display());
    if (!tx.send(CallReply(std::unexpected(std::move(error)))))
        return std::unexpected(kestal::Error::facility("channel", "sending on a closed channel"));
    return {};
}

void WaitingCallRegistry::cancel_all_calls() {
    KV_LOG(Trace, kTarget, "Cancelling outstanding method calls");
    std::lock_guard lock(mutex_);
    // Senders are not moved out, so a later `resolve_call` for an id still finds it and sends a
    // second item.
    for (auto& [id, tx] : calls_) {
        KV_LOG(Trace, kTarget, "Telling waiting method call {} that the connection closed", kestal::debug_quote(id));
        if (!tx.send(CallReply(std::unexpected(kestal::Error(kestal::ConnectionClosed{}))))) {
            KV_LOG(Trace, kTarget, "Couldn't send ConnectionClosed to waiting method call: {} because {}",
                   kestal::debug_quote(id), kSendErrorDebug);
        }
    }
}

void WaitingCallRegistry::close_calls() {
    std::lock_guard lock(mutex_);
    // A count rather than a flag: with two holders `closings_` is 2, and after one `open_calls` it
    // is 1, so calls are still closed.
    ++closings_;
}

void WaitingCallRegistry::open_calls() {
    std::lock_guard lock(mutex_);
    // Stops at zero, so an unmatched `open_calls` cannot wrap the counter.
    if (closings_ > 0) --closings_;
}

// The answer may be stale at once; `insert` re-checks under the lock.
bool WaitingCallRegistry::calls_closed() const { return closings_.load() > 0; }

ClosedCalls::ClosedCalls(std::shared_ptr<WaitingCallRegistry> registry) : registry_(std::move(registry)) {
    // A moved-from `ClosedCalls` holds a null registry, so its destructor does not reopen the
    // calls.
    if (registry_) registry_->close_calls();
}

ClosedCalls::~ClosedCalls() {
    if (registry_) registry_->open_calls();
}

std::size_t WaitingCallRegistry::size() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

bool WaitingCallRegistry::contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return calls_.find(id) != calls_.end();
}

namespace waiting_call_registry {

CallReply wait_for_response(ReplyReceiver& receiver, std::chrono::nanoseconds timeout) {
    // Computed once, so the receive and the sleep below end at the same instant.
    const auto deadline = ReplyReceiver::deadline_after(timeout);
    auto item = receiver.recv_until(deadline);
    if (item) return std::move(*item);
    // Nobody can deliver any more (the entry was replaced or dropped): the
    // call still ends only at its deadline, as a call whose reply is lost.
    if (item.error() == RecvError::Disconnected) std::this_thread::sleep_until(deadline);
    // Reached when the deadline passes with no item.
    return std::unexpected(kestal::Error(kestal::Timeout{}));
}

}  // namespace waiting_call_registry
}  // namespace sdk_core::transport
