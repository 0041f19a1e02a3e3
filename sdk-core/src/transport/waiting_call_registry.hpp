// Pairs each outgoing method call with the reply that comes back later on
// the same connection: the caller registers its request id before sending
// and waits on a private reply channel; the message handler resolves the id
// when the reply arrives, or fails every waiting call when the connection ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "foundation/json_document.hpp"
#include "foundation/channel.hpp"

namespace sdk_core::transport {

// The body of a reply frame: one JSON value, as a parsed document (read by
// the waiting call without an nlohmann tree) or as an nlohmann value.
struct Raw {
    Raw(nlohmann::json v) : value(std::move(v)) {}
    Raw(foundation::JsonDocument doc) : document(std::move(doc)) {}

    nlohmann::json value;                             // null when `document` is set
    std::optional<foundation::JsonDocument> document;

    // The body as an nlohmann value (converted from the document if need be).
    nlohmann::json take_json() &&;

    // "Raw(" + the JSON text + ")", for diagnostics.
    std::string debug() const;
    // Same JSON value, whichever form holds it.
    bool operator==(const Raw& other) const;
};

// What a waiting call receives: the reply body, or the error that ended it.
using CallReply = kestal::Result<Raw>;
using ReplySender = Sender<CallReply>;
using ReplyReceiver = Receiver<CallReply>;

class WaitingCallRegistry {
public:
    // Makes a fresh reply channel for `id` and keeps its sending end. An entry
    // already registered under the same id is replaced; its waiter then gets
    // nothing and runs into its time-out.
    ReplyReceiver register_call(std::string id);

    // As register_call, unless the calls are closed (see `ClosedCalls`): then
    // ConnectionClosed, and nothing is registered.
    kestal::Result<ReplyReceiver> register_open_call(std::string id);

    // Forgets `id` (its request never went out); an unknown id is ignored.
    void deregister_call(std::string_view id);

    // Hands the reply for `id` to its waiter and forgets the id. A reply with
    // no entry is logged and dropped (success). Fails when the waiter has
    // already let go of its receiving end.
    kestal::Result<void> resolve_call(std::string_view id, Raw payload);

    // Fails the call registered under `id` with `error` and forgets the id
    // (a reply for it that cannot be read); an unknown id is ignored. Fails
    // when the waiter has already let go of its receiving end.
    kestal::Result<void> fail_call(std::string_view id, kestal::Error error);

    // Sends ConnectionClosed to every registered call. The entries stay: they
    // go when a reply with their id arrives or the registry is released.
    void cancel_all_calls();

    // Closes the calls to new ones until as many `open_calls` follow:
    // `register_open_call` refuses them meanwhile. The calls that wait now
    // wait on, for their replies or for the connection's end. Needs no lock
    // but the registry's own, so it is reached while a call waits under other
    // locks.
    void close_calls();
    void open_calls();
    bool calls_closed() const;

    // How many ids are registered.
    std::size_t size() const;
    bool contains(std::string_view id) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // Registers `id`; nullopt, with nothing registered, when `unless_closed`
    // and the calls are closed.
    std::optional<ReplyReceiver> insert(std::string id, bool unless_closed);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, ReplySender, Hash, std::equal_to<>> calls_;
    // Changed under `mutex_`; read without it by `calls_closed`.
    std::atomic<std::size_t> closings_{0};
};

// Keeps a registry's calls closed to new ones for its life (`close_calls`
// when made, `open_calls` when released). A logout holds one from before it
// starts closing the connection until the connection is closed: a call that
// started before waits for its reply or the connection's end, and no call
// starts in the meantime.
class ClosedCalls {
public:
    explicit ClosedCalls(std::shared_ptr<WaitingCallRegistry> registry);
    ~ClosedCalls();
    ClosedCalls(ClosedCalls&& other) noexcept = default;
    ClosedCalls(const ClosedCalls&) = delete;
    ClosedCalls& operator=(const ClosedCalls&) = delete;

private:
    std::shared_ptr<WaitingCallRegistry> registry_;
};

namespace waiting_call_registry {

// Waits for the reply on `receiver` for up to `timeout`. A delivered reply
// (success or failure) comes back as is; with none in time the result is a
// `Timeout` error. A channel whose sender is gone without an item keeps
// waiting until the time-out.
CallReply wait_for_response(ReplyReceiver& receiver, std::chrono::nanoseconds timeout);

}  // namespace waiting_call_registry

}  // namespace sdk_core::transport
