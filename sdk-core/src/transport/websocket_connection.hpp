// One open WebSocket (TLS for "wss") to the trading server. A single I/O
// thread per connection reads every message and hands it on as text, writes
// the queued frames and runs the heartbeat. The connection never reconnects
// and never looks inside a message.
//
// Ownership: the session behind a `WebSocketConnection` is shared by the
// record's holders (the connector and the connection's message handler) and
// by the I/O thread while that thread runs. The I/O thread runs until the
// reader has ended and the heartbeat has stopped (both follow `shutdown` or
// the end of the connection), then lets go; nothing is posted to the session
// after that, so no queued work can keep it alive. The socket closes with the
// connection; the rest goes with the last holder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.hpp"
#include "foundation/channel.hpp"
#include "foundation/json_document.hpp"

namespace sdk_core::transport {

// Room left after the end of every text received: parsers that read a little
// past a text's end (the JSON document's) take it in place.
inline constexpr std::size_t kReceivedTextRoom = foundation::JsonDocument::kPadding;

// The item of the transport channel, from the connection to the message handler.
struct TransportMessage {
    enum class Kind : std::uint8_t {
        ConnectionShutdown,  // the connection is given up
        PongMissed,          // no pong between a ping and the check after it
        Text,                // one received message, as text
    };
    Kind kind;
    std::string text;  // Text only

    static TransportMessage connection_shutdown() { return {Kind::ConnectionShutdown, {}}; }
    static TransportMessage pong_missed() { return {Kind::PongMissed, {}}; }
    static TransportMessage text_message(std::string t) { return {Kind::Text, std::move(t)}; }
    bool operator==(const TransportMessage&) const = default;
};

using TransportSender = Sender<TransportMessage>;
using TransportReceiver = Receiver<TransportMessage>;

// Takes an item of the transport channel on the I/O thread itself, when its
// consumer can handle it there and then; true when it did. An item it leaves
// goes on the channel as usual. Every item passes it first, in order, so a
// consumer that handles items only while the channel is empty keeps them in
// the order they arrived.
using DirectConsumer = std::function<bool(TransportMessage&)>;

// Timings of the connection. The defaults are the production values; tests
// shorten them.
struct ConnectionTimings {
    // Time-out of each TCP connect attempt.
    std::chrono::milliseconds tcp_connect{std::chrono::seconds(10)};
    // Bound on the TLS handshake and on the WebSocket opening handshake, so
    // a silent peer cannot hang the caller.
    std::chrono::milliseconds handshake{std::chrono::seconds(30)};
    // Bound on our closing handshake: when the peer has not answered our
    // Close frame by then, the socket is closed.
    std::chrono::milliseconds closing{std::chrono::seconds(5)};
    // A Ping goes out at once and then every `ping_interval`.
    std::chrono::milliseconds ping_interval{std::chrono::seconds(30)};
    // The pong is checked this long after each Ping.
    std::chrono::milliseconds pong_check{std::chrono::seconds(5)};
    // Pong and ping instants are compared at this granularity: a pong in the
    // same tick as its ping counts as an answer.
    std::chrono::milliseconds pong_clock_tick{std::chrono::seconds(1)};
};

// "None", or "Some(" + the number + ")".
std::string log_id_debug(std::optional<std::uint32_t> log_id);

class WebSocketConnection {
public:
    class Impl;
    explicit WebSocketConnection(std::shared_ptr<Impl> impl);
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;
    // Releasing the record neither closes the WebSocket nor stops the I/O
    // thread: only `shutdown` does.
    ~WebSocketConnection();

    // Queues `text` as one text frame. Fails once a close has started
    // ("WebSocket protocol error: Sending after closing is not allowed") or
    // the connection has ended ("Trying to work with closed connection").
    kestal::Result<void> send_message(std::string text);

    // Starts the closing handshake (a Close frame without a code) and stops
    // the heartbeat at the start of its next cycle. Calling it again is
    // harmless.
    void shutdown();

    // Blocks until the connection's I/O thread has no more work and has let go
    // of the socket, or the deadline passes; true when it ended.
    bool wait_finished(std::chrono::steady_clock::time_point deadline) const;

private:
    std::shared_ptr<Impl> impl_;
};

namespace base_websocket_client {

// Opens the WebSocket to `url` ("ws" or "wss"), following HTTP redirects,
// and starts its I/O thread, which sends every received message, a missed
// pong or the end of the connection on `transport`, each after offering it to
// `direct` (when given). Blocks the caller for the name resolution and the
// handshakes.
kestal::Result<std::shared_ptr<WebSocketConnection>> connect(std::string_view url,
                                                              std::optional<std::uint32_t> log_id,
                                                              TransportSender transport,
                                                              const ConnectionTimings& timings = {},
                                                              DirectConsumer direct = {});

}  // namespace base_websocket_client

}  // namespace sdk_core::transport
