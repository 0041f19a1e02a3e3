// The SDK's one connection to the trading server: owns what outlives a single
// WebSocket (URL, certificate, call time-out, channel senders, connected flag,
// waiting-call registry, call-id counter) and makes the method calls.
//
// Every operation after construction runs with the connector lock held by
// its caller (the core SDK object), except `start_closing` and the registry's
// handle, which need no lock.
//
// Ownership: the connector owns the current connection's record, the sender
// of its message handler's shutdown channel and a sender of each of the event
// and state channels. Each `connect` starts one message-handler thread that
// owns its `HandlerContext` (the receiving ends of the transport and shutdown
// channels, its own channel senders, shared handles to the registry, the
// connection and the connected flag) and drops all of it when the connection
// ends, before it reports its clean-up done. Nothing the handler holds refers
// back to the connector, so releasing the connector (it disconnects first)
// ends the handler, and the connection's I/O thread ends with the connection.
// While the handler's loop runs, the connection's I/O thread may handle items
// with that context too, in turns with the handler (see `DirectHandling`);
// the loop ends those turns before it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cert/cert.hpp"
#include "foundation/channel.hpp"
#include "foundation/done_signal.hpp"
#include "foundation/error.hpp"
#include "kestal/event.hpp"
#include "kestal/method_call.hpp"
#include "transport/waiting_call_registry.hpp"
#include "transport/websocket_connection.hpp"

namespace sdk_core::kestal {

// The item of the event channel (push.hpp) and an operation's route
// (methods.hpp): the connector moves them without looking inside.
struct CallbackMessage;
namespace methods {
struct Route;
}

using EventSender = transport::Sender<CallbackMessage>;
using EventReceiver = transport::Receiver<CallbackMessage>;
using StateSender = transport::Sender<SdkEvent>;
using StateReceiver = transport::Receiver<SdkEvent>;

// The call time-out the SDK uses: 100,000,000 s.
inline constexpr std::chrono::nanoseconds kSdkCallTimeout = std::chrono::seconds(100'000'000);

// How long `disconnect` waits for the message handler to finish (and, should
// it have to stop the handler, for that handler again).
inline constexpr std::chrono::seconds kDisconnectWait{6};

class WsConnector {
public:
    // Does not connect. `timings` shortens the heartbeat and handshakes in
    // tests. `idle_timeout` is how long a message handler waits for any
    // incoming item before it gives the connection up; by default the call
    // time-out. Tests that shorten the call time-out keep it long, so an idle
    // connection does not end while a call runs into its own time-out.
    WsConnector(std::string url, cert::CertPtr cert, std::optional<std::uint32_t> log_id,
                std::chrono::nanoseconds call_timeout, EventSender event_sender, StateSender state_sender,
                transport::ConnectionTimings timings = {},
                std::optional<std::chrono::nanoseconds> idle_timeout = std::nullopt);
    WsConnector(const WsConnector&) = delete;
    WsConnector& operator=(const WsConnector&) = delete;
    // Disconnects, then logs "dropping kestal websocket connector".
    ~WsConnector();

    // Opens a new WebSocket and starts its message handler. A failure changes nothing.
    Result<void> connect();
    // Closes the current WebSocket (`start_closing`) and waits (bounded by
    // `kDisconnectWait`) until its message handler has finished its clean-up:
    // connected flag cleared, waiting calls failed, the "disconnect" state
    // sent. The handler ends with the connection, after it has handled
    // everything that arrived before the peer's Close, so a reply the server
    // sent before it saw ours still reaches its call; a handler still running
    // after the bound is asked to stop, and waited for as long again. So a
    // login right after a logout never reuses a closing connection, and the
    // old connection's "disconnect" always comes before the new connection's
    // "connected". Then waits, bounded the same way, for the connection's I/O
    // thread to end.
    void disconnect();
    // Starts the closing handshake of the current WebSocket, once per
    // connection, and returns. Needs no connector lock: a logout starts
    // closing while a call may hold that lock waiting for its reply, which
    // then ends with its reply or with the connection.
    void start_closing();

    bool connected() const noexcept;
    // How long a call waits for its reply.
    std::chrono::nanoseconds call_timeout() const noexcept;
    // The next call id (the counter before the increment; wraps at 2^32).
    std::uint32_t next_call_id() noexcept;

    // The certificate that signs the signed routes; nullptr for none.
    void set_cert(cert::CertPtr cert);
    const cert::CertPtr& cert() const noexcept;

    // The waiting call: the reply body after the status check, or an error.
    Result<nlohmann::json> call(RequestBody payload, const methods::Route& route);
    // The same, the body as it arrived (a parsed document, mostly): for the
    // readers of large replies, which read their records straight from it.
    Result<transport::Raw> call_raw(RequestBody payload, const methods::Route& route);
    // The non-waiting call: the reply channel right after the send.
    Result<transport::ReplyReceiver> call_no_wait(RequestBody payload, const methods::Route& route);

    // The current WebSocket (nullptr before the first connect); for
    // diagnostics and tests.
    std::shared_ptr<transport::WebSocketConnection> connection() const;
    // The waiting-call registry shared with every message handler.
    const std::shared_ptr<transport::WaitingCallRegistry>& registry() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

namespace ws_connector {

// The item of a message handler's shutdown channel.
struct StopRequest {};
using StopSender = transport::Sender<StopRequest>;
using StopReceiver = transport::Receiver<StopRequest>;

// Capacity of the shutdown channel.
inline constexpr std::size_t kShutdownCapacity = 100;

// Set once a message handler has finished its clean-up.
using HandlerDone = foundation::DoneSignal;

struct HandlerContext;

// Lets the connection's I/O thread handle an incoming item itself, with its
// message handler's context, while the handler has nothing queued: a reply
// then reaches its waiting call without a wake-up of the handler thread in
// between. The handler thread and the I/O thread take turns under `mutex`,
// the handler takes items off its channel only during its turn, and the I/O
// thread handles an item only when the channel is empty, so the items are
// still handled one at a time in the order they arrived.
struct DirectHandling {
    // On the I/O thread: handles `item` as the message handler would and
    // returns true, or leaves it for the channel (false) when the handler
    // has not started, has items queued, is busy, has stopped or is to stop,
    // or when the item is the end of the connection (the handler's own
    // clean-up follows it).
    bool offer(transport::TransportMessage& item);

    std::mutex mutex;
    HandlerContext* ctx = nullptr;  // set while the handler's loop runs
    std::vector<CallbackMessage>* notices = nullptr;  // the loop's notices not yet sent, with ctx
    bool stop_seen = false;         // a stop request was taken here: the loop is to end
    std::chrono::steady_clock::time_point last_handled{};  // the end of the last item handled here
    // The I/O thread's own: when it last offered an item. An item that comes
    // within kQuietGap of the one before goes to the channel.
    std::chrono::steady_clock::time_point last_offered{};
    static constexpr std::chrono::microseconds kQuietGap{50};
};

// What one message handler thread owns for its whole life.
struct HandlerContext {
    StopReceiver shutdown;
    transport::TransportReceiver transport;
    StateSender state_sender;
    EventSender event_sender;
    std::optional<std::uint32_t> log_id;
    std::chrono::nanoseconds call_timeout{kSdkCallTimeout};
    std::shared_ptr<transport::WaitingCallRegistry> call_registry;
    std::shared_ptr<transport::WebSocketConnection> connection;  // may be null
    std::shared_ptr<std::atomic<bool>> connected;
    std::shared_ptr<HandlerDone> done;                           // may be null
    std::shared_ptr<DirectHandling> direct;                      // may be null: every item on the channel
};

// The message handler: takes the frames of one connection in arrival order,
// delivers replies to their waiting calls, notices to the event channel and
// missed pongs to the state channel; when the connection ends it shuts it
// down, clears the connected flag, fails every waiting call and sends the
// "disconnect" state, then sets `done`.
void handle_incoming_messages(HandlerContext ctx);

}  // namespace ws_connector

// What the caller of `call_no_wait` does with the channel, without the SDK
// lock: wait up to `timeout`, then run the reply status check on the body.
// The body comes as it arrived (a parsed document, as a rule), or as an
// nlohmann value from `wait_reply`.
Result<transport::Raw> wait_raw_reply(transport::ReplyReceiver& receiver,
                                      std::chrono::nanoseconds timeout = kSdkCallTimeout);
Result<nlohmann::json> wait_reply(transport::ReplyReceiver& receiver,
                                  std::chrono::nanoseconds timeout = kSdkCallTimeout);

}  // namespace sdk_core::kestal
