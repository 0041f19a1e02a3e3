#include "kestal/ws_connector.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "kestal/incoming.hpp"
#include "kestal/methods.hpp"
#include "kestal/push.hpp"
#include "foundation/json_document.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "kestal/method_call.hpp"
#include "kestal/models/json_view.hpp"
#include "kestal/status.hpp"

namespace sdk_core::kestal {

namespace {

constexpr std::string_view kTarget = "sdk_core::kestal::ws_connector";
constexpr std::string_view kNotify = "notify";
// Characters of a payload's diagnostic text shown while a call waits.
constexpr std::size_t kWaitingDiagnosticChars = 400;

using transport::TransportMessage;
using transport::WaitingCallRegistry;
using Kind = types::IncomingMessage::Kind;

}  // namespace

// ---------------------------------------------------------------------------
// Message handler.

namespace ws_connector {

namespace {

std::optional<PushKind> push_kind_of(Kind kind) {
    switch (kind) {
        case Kind::StockOrderNew: return PushKind::StockOrderNew;
        case Kind::StockOrderChanged: return PushKind::StockOrderChanged;
        case Kind::StockFilled: return PushKind::StockFilled;
        case Kind::FutOptOrderNew: return PushKind::FutOptOrderNew;
        case Kind::FutOptOrderChanged: return PushKind::FutOptOrderChanged;
        case Kind::FutOptFilled: return PushKind::FutOptFilled;
        default: return std::nullopt;
    }
}

// The notify-log line written before a notice is converted.
std::string_view notice_prefix(PushKind kind) {
    switch (kind) {
        case PushKind::StockOrderNew:
        case PushKind::FutOptOrderNew: return "[notify] body=";
        case PushKind::StockOrderChanged:
        case PushKind::FutOptOrderChanged: return "[notify order_change] body=";
        case PushKind::StockFilled:
        case PushKind::FutOptFilled: return "[notify filled] body=";
    }
    return "[notify] body=";
}

// Converted notices of a run of frames go to the event channel together: one
// wake of the dispatcher for the run instead of one per notice. They are sent
// at the end of each run, when kNoticeBatch are waiting, and before anything
// else leaves the handler (a reply, a state, the end of the loop), so that
// everything still leaves in the order its frame arrived.
using NoticeBatch = std::vector<CallbackMessage>;
constexpr std::size_t kNoticeBatch = 64;

bool is_fill(const CallbackMessage& message) {
    return message.kind() == CallbackMessage::StockFilled::kind || message.kind() == CallbackMessage::FutOptFilled::kind;
}

void send_notices(HandlerContext& ctx, NoticeBatch& notices) {
    if (notices.empty()) return;
    if (auto sent = ctx.event_sender.send_all(notices); !sent) {
        for (std::size_t i = sent.error(); i < notices.size(); ++i)
            KV_LOG(Error, kTarget, "{}", is_fill(notices[i]) ? "send filled response error" : "send order response error");
    }
    notices.clear();
}

void deliver_reply(HandlerContext& ctx, std::string_view id, transport::Raw body) {
    if (!ctx.call_registry->resolve_call(id, std::move(body)))
        KV_LOG(Warn, kTarget, "The kestal caller registered a call but then closed its receiving channel");
}

// A log line: `prefix` and the body's compact JSON text, made in one buffer.
template <class Body> std::string body_line(std::string_view prefix, const Body& body, std::string_view suffix = {}) {
    std::string line;
    line.reserve(1024);
    line.append(prefix);
    append_json_text(line, body);
    line.append(suffix);
    return line;
}

// `body`: the reader's value, or a view into the parsed document.
template <class Body> void deliver_notice(HandlerContext& ctx, NoticeBatch& notices, PushKind kind, Body body) {
    if (logger::enabled(logger::Level::Info, kNotify)) {
        // Made in the room of lines already written: one line per notice.
        thread_local std::string line;
        line.assign(notice_prefix(kind));
        append_json_text(line, body);
        logger::write_reusing(logger::Level::Info, kNotify, line);
    }
    auto message = convert_push(kind, std::move(body));
    if (!message) {
        // A notice that does not read as its record cannot reach a callable;
        // the body is in the notify log above.
        KV_LOG(Error, kTarget, "notice body does not read as its record, dropped: {}", message.error().display());
        return;
    }
    notices.push_back(std::move(*message));
    if (notices.size() >= kNoticeBatch) send_notices(ctx, notices);
}

// A frame that is not recognised. When its header still names a waiting
// call, that call fails with the reading failure instead of waiting for a
// reply that will never come.
void reject_frame(HandlerContext& ctx, const std::string& text, const models::DecodeError& why) {
    KV_LOG(Error, kTarget, "Incoming message isn't recognised as event or method response: {}", text);
    const auto id = types::request_id_hint(text);
    if (!id || !ctx.call_registry->contains(*id)) return;
    if (!ctx.call_registry->fail_call(*id, why.to_response_parse()))
        KV_LOG(Warn, kTarget, "The kestal caller registered a call but then closed its receiving channel");
}

void handle_text(HandlerContext& ctx, NoticeBatch& notices, std::string text) {
    // Texts from the connection come with room after them: their bodies are
    // parsed in place. Classifying writes no log line, so the Debug line of
    // the text, written next, still comes before every line of its handling;
    // a text that was classified is not needed any more and becomes the line
    // itself (a reply may be megabytes long).
    const bool padded = text.capacity() - text.size() >= foundation::JsonDocument::kPadding;
    auto message = types::classify_incoming(text, padded);
    if (logger::enabled(logger::Level::Debug, kTarget)) {
        constexpr std::string_view prefix = "[ws response body]";
        if (message) {
            text.insert(0, prefix);
            logger::write(logger::Level::Debug, kTarget, std::move(text));
        } else {
            std::string line;
            line.reserve(prefix.size() + text.size());
            line.append(prefix).append(text);
            logger::write(logger::Level::Debug, kTarget, std::move(line));
        }
    }
    if (!message) return reject_frame(ctx, text, message.error());
    auto& m = *message;
    if (auto push = push_kind_of(m.kind)) {
        if (m.document) return deliver_notice(ctx, notices, *push, models::JsonView(*m.document));
        return deliver_notice(ctx, notices, *push, std::move(m.body));
    }
    switch (m.kind) {
        case Kind::Response:
            send_notices(ctx, notices);
            return deliver_reply(ctx, m.request_id,
                                 m.document ? transport::Raw(std::move(*m.document)) : transport::Raw(std::move(m.body)));
        case Kind::System: {
            const auto body = body_line({}, m.body);
            KV_LOG(Info, kNotify, "[notify] systen body={}", body);
            KV_LOG(Warn, kTarget, "[ws system body]{}", body);
            return;
        }
        case Kind::Calendar: return;
        case Kind::NotifyElse:
            if (logger::enabled(logger::Level::Error, kTarget))
                logger::write(logger::Level::Error, kTarget, body_line("notify else ", m.body, ", need to handle"));
            return;
        case Kind::Other:
            if (logger::enabled(logger::Level::Error, kTarget))
                logger::write(logger::Level::Error, kTarget, body_line("ws else body = ", m.body));
            return;
        default: return;
    }
}

// Whether a stop was requested (or every stop sender is gone).
bool stop_requested(HandlerContext& ctx) {
    auto stop = ctx.shutdown.try_recv();
    return stop || stop.error() == transport::RecvError::Disconnected;
}

// Handles one item; false when it ends the loop. Notices converted stay in
// `notices` until the caller sends them (or they reach a batch's size, or
// something else leaves first).
bool handle_item(HandlerContext& ctx, NoticeBatch& notices, TransportMessage item) {
    switch (item.kind) {
        case TransportMessage::Kind::ConnectionShutdown:
            KV_LOG(Info, kTarget, "Received shutdown message inner");
            return false;
        case TransportMessage::Kind::PongMissed:
            send_notices(ctx, notices);
            if (!ctx.state_sender.send(SdkEvent::of(SdkEvent::Kind::PongMissed)))
                KV_LOG(Error, kTarget, "Pong missed event send error");
            return true;
        case TransportMessage::Kind::Text: handle_text(ctx, notices, std::move(item.text)); return true;
    }
    return true;
}

// The loop; returns when the handler is to stop, with notices perhaps still
// in `notices`. The stop is looked for before each item. With direct
// handling, items are taken off the channel and handled only during the
// handler's turn, and the time-out for an idle connection counts from the
// last item handled by either thread. The notices of a run of items go out
// together when the channel is found empty.
void run_loop(HandlerContext& ctx, NoticeBatch& notices) {
    const std::string log_id = transport::log_id_debug(ctx.log_id);
    DirectHandling* direct = ctx.direct.get();
    std::unique_lock<std::mutex> turn;
    if (direct) turn = std::unique_lock(direct->mutex);
    auto idle_since = std::chrono::steady_clock::now();
    // Ends the I/O thread's handling; the turn stays held until the loop has
    // returned, so nothing is handled there any more.
    auto leave = [&] {
        if (direct) {
            direct->ctx = nullptr;
            direct->notices = nullptr;
        }
    };
    if (direct) {
        direct->ctx = &ctx;
        direct->notices = &notices;
    }
    for (;;) {
        if ((direct && direct->stop_seen) || stop_requested(ctx)) {
            KV_LOG(Info, kTarget, "Transport incoming message loop received shutdown message");
            return leave();
        }
        auto item = ctx.transport.try_recv();
        if (item) {
            if (!handle_item(ctx, notices, std::move(*item))) return leave();
            idle_since = std::chrono::steady_clock::now();
            continue;
        }
        send_notices(ctx, notices);
        if (item.error() == transport::RecvError::Disconnected) {
            KV_LOG(Error, kTarget, "Transport loop got disconnected from WS's sender (Chrome #{})", log_id);
            return leave();
        }
        if (direct) idle_since = std::max(idle_since, direct->last_handled);
        const auto deadline = transport::TransportReceiver::deadline_after(idle_since, ctx.call_timeout);
        if (turn.owns_lock()) turn.unlock();
        auto ready = ctx.transport.wait_until(deadline);
        if (direct) turn.lock();
        if (!ready && ready.error() == transport::RecvError::Timeout &&
            !(direct && direct->last_handled > idle_since)) {
            KV_LOG(Error, kTarget, "Transport loop got a timeout while listening for messages (Chrome #{})",
                   log_id);
            return leave();
        }
    }
}

}  // namespace

bool DirectHandling::offer(TransportMessage& item) {
    // The end of the connection is left to the handler thread, which cleans up after it.
    if (item.kind == TransportMessage::Kind::ConnectionShutdown) return false;
    // Items close on each other's heels (a burst of notices) go through the
    // channel: the handler takes them while this thread reads the next ones,
    // and sends their notices to the dispatcher together.
    const auto now = std::chrono::steady_clock::now();
    const bool quiet = now - last_offered >= kQuietGap;
    last_offered = now;
    if (!quiet) return false;
    // While the handler holds its turn it may be handling earlier items: this
    // one queues behind them.
    std::unique_lock turn(mutex, std::try_to_lock);
    if (!turn.owns_lock() || !ctx || stop_seen || !ctx->transport.empty()) return false;
    if (stop_requested(*ctx)) {
        // Taken here, acted on by the handler, which this item wakes.
        stop_seen = true;
        return false;
    }
    // Handled alone, its notices go out at once.
    handle_item(*ctx, *notices, std::move(item));
    send_notices(*ctx, *notices);
    last_handled = std::chrono::steady_clock::now();
    return true;
}

void handle_incoming_messages(HandlerContext ctx) {
    KV_LOG(Trace, kTarget, "Inside handle_incoming_messages thread");
    NoticeBatch notices;
    notices.reserve(kNoticeBatch);
    run_loop(ctx, notices);
    send_notices(ctx, notices);
    KV_LOG(Info, kTarget, "Shutting down message handling loop, send event to handler");
    if (ctx.connection) ctx.connection->shutdown();
    ctx.connected->store(false);
    ctx.call_registry->cancel_all_calls();
    if (!ctx.state_sender.send(SdkEvent::of(SdkEvent::Kind::Disconnect)))
        KV_LOG(Error, kTarget, "disconnect event send error");
    // Let go of everything before telling anyone the clean-up is over.
    auto done = std::move(ctx.done);
    { [[maybe_unused]] HandlerContext released = std::move(ctx); }
    if (done) done->set();
}

}  // namespace ws_connector

// ---------------------------------------------------------------------------
// Connector.

namespace {

// The sender of the current handler's shutdown channel, under its own mutex.
struct ShutdownSlot {
    std::mutex mutex;
    ws_connector::StopSender sender;
};

}  // namespace

struct WsConnector::State {
    std::string url;
    cert::CertPtr cert;
    std::optional<std::uint32_t> log_id;
    std::chrono::nanoseconds call_timeout;
    std::chrono::nanoseconds idle_timeout;
    EventSender event_sender;
    StateSender state_sender;
    transport::ConnectionTimings timings;

    std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<WaitingCallRegistry> registry = std::make_shared<WaitingCallRegistry>();
    std::atomic<std::uint32_t> call_counter{0};
    std::shared_ptr<ShutdownSlot> shutdown;
    std::shared_ptr<transport::WebSocketConnection> connection;
    std::shared_ptr<ws_connector::HandlerDone> handler_done;

    // The current connection again, under a lock of its own: a logout starts
    // its closing while a call may hold the connector lock. `started` once
    // its closing handshake has been started here.
    struct Closing {
        std::mutex mutex;
        std::shared_ptr<transport::WebSocketConnection> connection;
        bool started = false;
    } closing;

    // Whether a call may start: connected, and no logout under way.
    bool accepts_calls() const { return connected->load() && !registry->calls_closed(); }

    // Waits, bounded, for the current handler's clean-up.
    void wait_handler() const {
        if (handler_done) handler_done->wait_until(std::chrono::steady_clock::now() + kDisconnectWait);
    }
};

WsConnector::WsConnector(std::string url, cert::CertPtr cert, std::optional<std::uint32_t> log_id,
                         std::chrono::nanoseconds call_timeout, EventSender event_sender, StateSender state_sender,
                         transport::ConnectionTimings timings,
                         std::optional<std::chrono::nanoseconds> idle_timeout)
    : state_(std::make_unique<State>()) {
    state_->url = std::move(url);
    state_->cert = std::move(cert);
    state_->log_id = log_id;
    state_->call_timeout = call_timeout;
    state_->idle_timeout = idle_timeout.value_or(call_timeout);
    state_->event_sender = std::move(event_sender);
    state_->state_sender = std::move(state_sender);
    state_->timings = timings;
}

WsConnector::~WsConnector() {
    disconnect();
    KV_LOG(Info, kTarget, "dropping kestal websocket connector");
}

Result<void> WsConnector::connect() {
    auto& s = *state_;
    // A handler that is still finishing must send its "disconnect" before
    // the new connection's "connected".
    s.wait_handler();

    auto [transport_tx, transport_rx] = transport::unbounded_channel<TransportMessage>();
    auto [stop_tx, stop_rx] = transport::bounded_channel<ws_connector::StopRequest>(ws_connector::kShutdownCapacity);
    auto direct = std::make_shared<ws_connector::DirectHandling>();
    auto opened = transport::base_websocket_client::connect(
        s.url, s.log_id, std::move(transport_tx), s.timings,
        [direct](TransportMessage& item) { return direct->offer(item); });
    if (!opened) return Unexpected(std::move(opened.error()));

    if (!s.state_sender.send(SdkEvent::of(SdkEvent::Kind::Connected)))
        KV_LOG(Error, kTarget, "send ws connected info error");
    s.connected->store(true);
    s.connection = std::move(*opened);
    {
        std::lock_guard lock(s.closing.mutex);
        s.closing.connection = s.connection;
        s.closing.started = false;
    }
    auto slot = std::make_shared<ShutdownSlot>();
    slot->sender = std::move(stop_tx);
    s.shutdown = std::move(slot);
    s.handler_done = std::make_shared<ws_connector::HandlerDone>();

    KV_LOG(Trace, kTarget, "Starting handle_incoming_messages");
    ws_connector::HandlerContext ctx{std::move(stop_rx), std::move(transport_rx), s.state_sender, s.event_sender,
                                     s.log_id,           s.idle_timeout,          s.registry,     s.connection,
                                     s.connected,        s.handler_done,          std::move(direct)};
    std::thread(ws_connector::handle_incoming_messages, std::move(ctx)).detach();
    return {};
}

void WsConnector::start_closing() {
    auto& c = state_->closing;
    std::lock_guard lock(c.mutex);
    if (!c.connection || c.started) return;
    c.started = true;
    c.connection->shutdown();
}

void WsConnector::disconnect() {
    auto& s = *state_;
    start_closing();
    // The handler ends with the connection, once it has handled everything
    // that came before the end: a reply the server sent before it saw our
    // Close still reaches its call. The closing handshake is bounded, so it
    // ends in time; one that is still running then is asked to stop.
    if (s.handler_done && !s.handler_done->wait_until(std::chrono::steady_clock::now() + kDisconnectWait) &&
        s.shutdown) {
        {
            std::lock_guard lock(s.shutdown->mutex);
            // A full channel already holds a stop request.
            (void)s.shutdown->sender.try_send(ws_connector::StopRequest{});
        }
        s.wait_handler();
    }
    // The connection's I/O thread ends right after its reader: wait for it
    // too, so that a disconnected (or released) connector leaves no thread
    // of its connection running.
    if (s.connection) s.connection->wait_finished(std::chrono::steady_clock::now() + kDisconnectWait);
}

bool WsConnector::connected() const noexcept { return state_->connected->load(); }

std::chrono::nanoseconds WsConnector::call_timeout() const noexcept { return state_->call_timeout; }

std::uint32_t WsConnector::next_call_id() noexcept { return state_->call_counter.fetch_add(1); }

void WsConnector::set_cert(cert::CertPtr cert) { state_->cert = std::move(cert); }

const cert::CertPtr& WsConnector::cert() const noexcept { return state_->cert; }

std::shared_ptr<transport::WebSocketConnection> WsConnector::connection() const { return state_->connection; }

const std::shared_ptr<transport::WaitingCallRegistry>& WsConnector::registry() const noexcept {
    return state_->registry;
}

namespace {

// What a sent call leaves behind: its id and reply channel.
struct SentCall {
    std::string id;
    transport::ReplyReceiver receiver;
};

}  // namespace

// Steps shared by both call forms: refuse when closed, take an id, write,
// log, register and send the frame.
static Result<SentCall> send_call(WsConnector& self, const std::shared_ptr<WaitingCallRegistry>& registry,
                                  const std::shared_ptr<transport::WebSocketConnection>& connection,
                                  const cert::CertPtr& cert, MethodCall& call) {
    call.id = std::to_string(self.next_call_id());
    std::optional<Signer> signer;
    if (call.sign && cert) signer = signer_for(cert);
    auto frame = frame_text(call, signer ? &*signer : nullptr);
    if (!frame) return Unexpected(std::move(frame.error()));
    if (logger::enabled(logger::Level::Debug, kTarget))
        logger::write(logger::Level::Debug, kTarget, method_call_line(*frame));
    // Refused, and not sent, once a logout has closed the calls since the
    // look at them before the id was taken.
    auto receiver = registry->register_open_call(call.id);
    if (!receiver) return Unexpected(std::move(receiver.error()));
    auto sent = connection ? connection->send_message(std::move(*frame)) : Result<void>(Unexpected(ConnectionClosed{}));
    if (!sent) {
        registry->deregister_call(call.id);
        // A logout that began since the call was registered refuses it as
        // it refuses every call, whatever the connection says.
        if (registry->calls_closed()) return Unexpected(ConnectionClosed{});
        return Unexpected(std::move(sent.error()));
    }
    return SentCall{call.id, std::move(*receiver)};
}

Result<nlohmann::json> WsConnector::call(RequestBody payload, const methods::Route& route) {
    auto reply = call_raw(std::move(payload), route);
    if (!reply) return Unexpected(std::move(reply.error()));
    return std::move(*reply).take_json();
}

Result<transport::Raw> WsConnector::call_raw(RequestBody payload, const methods::Route& route) {
    auto& s = *state_;
    if (!s.accepts_calls()) return Unexpected(ConnectionClosed{});
    MethodCall call{{}, std::move(payload), std::string(route.oprn), std::string(route.intf), route.sign};
    auto sent = send_call(*this, s.registry, s.connection, s.cert, call);
    if (!sent) return Unexpected(std::move(sent.error()));
    KV_LOG(Trace, kTarget, "sent method call to browser via websocket");

    const bool tracing = logger::enabled(logger::Level::Trace, kTarget);
    const std::string diagnostic = tracing ? call.payload.describe() : std::string();
    if (tracing)
        logger::write(logger::Level::Trace, kTarget,
                      fmt::format("waiting for response from call registry: {} {}", sent->id,
                                  debug_quote(foundation::first_chars(diagnostic, kWaitingDiagnosticChars))));
    auto reply = transport::waiting_call_registry::wait_for_response(sent->receiver, s.call_timeout);
    if (!reply && reply.error().is<Timeout>()) return Unexpected(std::move(reply.error()));
    if (tracing)
        logger::write(logger::Level::Trace, kTarget,
                      fmt::format("received response for: {} {}", sent->id, debug_quote(diagnostic)));
    if (!reply) return Unexpected(std::move(reply.error()));
    return types::check_reply_status(std::move(*reply));
}

Result<transport::ReplyReceiver> WsConnector::call_no_wait(RequestBody payload, const methods::Route& route) {
    auto& s = *state_;
    if (!s.accepts_calls()) return Unexpected(ConnectionClosed{});
    MethodCall call{{}, std::move(payload), std::string(route.oprn), std::string(route.intf), route.sign};
    auto sent = send_call(*this, s.registry, s.connection, s.cert, call);
    if (!sent) return Unexpected(std::move(sent.error()));
    return std::move(sent->receiver);
}

Result<transport::Raw> wait_raw_reply(transport::ReplyReceiver& receiver, std::chrono::nanoseconds timeout) {
    auto reply = transport::waiting_call_registry::wait_for_response(receiver, timeout);
    if (!reply) return Unexpected(std::move(reply.error()));
    return types::check_reply_status(std::move(*reply));
}

Result<nlohmann::json> wait_reply(transport::ReplyReceiver& receiver, std::chrono::nanoseconds timeout) {
    auto checked = wait_raw_reply(receiver, timeout);
    if (!checked) return Unexpected(std::move(checked.error()));
    return std::move(*checked).take_json();
}

}  // namespace sdk_core::kestal
