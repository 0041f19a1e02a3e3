// The connector against the simulated trading server (and a few misbehaving
// peers of our own): handshake, connect failures, call ids, reply matching,
// notices, the ends of a connection and request signing. The message
// handler is also driven directly through its channels.

// The library's Asio configuration, so that template code shared with it agrees.
#ifndef BOOST_ASIO_NO_DEPRECATED
#define BOOST_ASIO_NO_DEPRECATED
#endif

#include <gtest/gtest.h>

#include <deque>

#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "cert/cert.hpp"
#include "foundation/logger.hpp"
#include "kestal/push.hpp"
#include "kestal/methods.hpp"
#include "kestal/ws_connector.hpp"
#include "sim_server.hpp"
#include "log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sdk_core::kestal::CallbackMessage;
using sdk_core::kestal::Command;
using sdk_core::kestal::ConnectionClosed;
using sdk_core::kestal::Request;
using sdk_core::kestal::SdkError;
using sdk_core::kestal::SdkEvent;
using sdk_core::kestal::StockCommon;
using sdk_core::kestal::WsConnector;
using sdk_core::kestal::logger::Level;
using sdk_core::kestal::methods::Operation;
using sdk_core::kestal::methods::Route;
using sdk_core::kestal::methods::route;
using sdk_core::transport::ConnectionTimings;
using sdk_core::transport::TransportMessage;
using kv_test::LogCapture;
namespace ws = sdk_core::kestal::ws_connector;
namespace transport = sdk_core::transport;
namespace models = sdk_core::kestal::models;
namespace asio = boost::asio;

constexpr std::string_view kTarget = "sdk_core::kestal::ws_connector";

// Production structure, test-sized periods.
ConnectionTimings fast_timings() {
    ConnectionTimings t;
    t.tcp_connect = 2s;
    t.handshake = 2s;
    t.closing = 400ms;
    t.ping_interval = 800ms;
    t.pong_check = 300ms;
    t.pong_clock_tick = 50ms;
    return t;
}

Request recover_event() { return Command{std::nullopt, StockCommon::stock(), models::RecoverEvent{}, 1}; }

// A stock fill body that reads as FilledData.
json fill_body() {
    return json{{"date", "20240102"}, {"comp", 6460},   {"sett", "1234567"}, {"comm", "x0001"},
                {"symb", "2330"},     {"losh", 1},      {"txtr", 1},         {"txse", "00001"},
                {"fxse", "00000001"}, {"agpr", 500.0},  {"agsh", 1000},      {"fxpr", 500.0},
                {"fxtm", "093000000"}, {"clor", "sim"}, {"domn", 1}};
}

std::string notice_frame(const std::string& suffix, const json& body) {
    return json{{"U", "SIM.PUSH." + suffix}, {"_c", "SIM"}, {"_t", "T"}}.dump() + body.dump();
}

std::string reply_frame(const std::string& id, const json& body) {
    return json{{"_requestID", id}, {"Z", 0}, {"_code", 0}}.dump() + body.dump();
}

// ---------------------------------------------------------------------------
// The message handler, driven through its channels.

struct HandlerRig {
    HandlerRig() {
        auto [ttx, trx] = transport::unbounded_channel<TransportMessage>();
        auto [stx, srx] = transport::bounded_channel<ws::StopRequest>(ws::kShutdownCapacity);
        auto [state_tx, state_rx] = transport::unbounded_channel<SdkEvent>();
        auto [event_tx, event_rx] = transport::unbounded_channel<CallbackMessage>();
        transport_tx = std::move(ttx);
        stop_tx = std::move(stx);
        states = std::move(state_rx);
        events = std::move(event_rx);
        ctx.shutdown = std::move(srx);
        ctx.transport = std::move(trx);
        ctx.state_sender = std::move(state_tx);
        ctx.event_sender = std::move(event_tx);
        ctx.call_registry = registry;
        ctx.connected = connected;
        ctx.done = done;
    }
    ~HandlerRig() {
        transport_tx.reset();
        stop_tx.reset();
        if (thread.joinable()) thread.join();
    }
    void start() { thread = std::thread(ws::handle_incoming_messages, std::move(ctx)); }
    void text(std::string t) { ASSERT_TRUE(transport_tx.send(TransportMessage::text_message(std::move(t)))); }
    std::vector<SdkEvent> states_so_far() {
        std::vector<SdkEvent> out;
        while (auto e = states.try_recv()) out.push_back(*e);
        return out;
    }

    std::shared_ptr<transport::WaitingCallRegistry> registry = std::make_shared<transport::WaitingCallRegistry>();
    std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<ws::HandlerDone> done = std::make_shared<ws::HandlerDone>();
    transport::TransportSender transport_tx;
    ws::StopSender stop_tx;
    sdk_core::kestal::StateReceiver states;
    sdk_core::kestal::EventReceiver events;
    ws::HandlerContext ctx;
    std::shared_ptr<ws::DirectHandling> ctx_direct = std::make_shared<ws::DirectHandling>();
    std::thread thread;
};

TEST(MessageHandler, RoutesEveryKindOfFrameAndCleansUpOnce) {
    LogCapture logs;
    HandlerRig rig;
    auto r7 = rig.registry->register_call("7");
    auto r8 = rig.registry->register_call("8");
    auto r9 = rig.registry->register_call("9");
    auto r10 = rig.registry->register_call("10");
    rig.start();

    // Replies out of order reach their own calls.
    rig.text(reply_frame("8", {{"n", 8}}));
    rig.text(reply_frame("7", {{"n", 7}}));
    auto got8 = r8.recv_for(2s);
    auto got7 = r7.recv_for(2s);
    ASSERT_TRUE(got8 && *got8);
    ASSERT_TRUE(got7 && *got7);
    // The body arrives as a parsed document; its value is the same.
    EXPECT_EQ(sdk_core::transport::Raw(**got8).take_json(), json({{"n", 8}}));
    EXPECT_EQ(sdk_core::transport::Raw(**got7).take_json(), json({{"n", 7}}));

    // A reply that cannot be read still ends the call it names.
    const std::string no_body = R"({"_requestID":"9","Z":0,"_code":0})";
    rig.text(no_body);
    auto got9 = r9.recv_for(2s);
    ASSERT_TRUE(got9.has_value());
    ASSERT_FALSE(got9->has_value());
    const auto* err = got9->error().get<SdkError>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->kind, SdkError::Kind::ResponseParseError);
    EXPECT_FALSE(rig.registry->contains("9"));

    // Notices: an undecodable one is dropped, the handler goes on.
    rig.text(notice_frame("XBFTXORD", {{"_oxtp", 0}}));
    rig.text(notice_frame("XBFTXFIL", fill_body()));
    rig.text(json{{"_c", "S"}, {"_t", "T"}, {"Z", 0}, {"_code", 0}, {"_time", "1"}}.dump() + R"({"m":"系統"})");
    rig.text(notice_frame("OTHER", {{"k", 1}}));
    rig.text(R"({}{"x":1})");
    rig.text(notice_frame("NGCCALND", {{"domn", 1}, {"sbdm", 0}, {"lino", 0}, {"mark", "T"}, {"sess", 0}}));
    auto fill = rig.events.recv_for(2s);
    ASSERT_TRUE(fill.has_value());
    EXPECT_EQ(fill->kind(), 2u);

    // Missed pongs are reported, not acted on.
    ASSERT_TRUE(rig.transport_tx.send(TransportMessage::pong_missed()));
    ASSERT_TRUE(rig.transport_tx.send(TransportMessage::pong_missed()));
    rig.text(reply_frame("7", {{"again", true}}));  // a second reply to the same id
    ASSERT_TRUE(rig.transport_tx.send(TransportMessage::connection_shutdown()));
    ASSERT_TRUE(rig.done->wait_until(std::chrono::steady_clock::now() + 5s));

    EXPECT_FALSE(rig.connected->load());
    auto got10 = r10.recv_for(1s);
    ASSERT_TRUE(got10.has_value());
    ASSERT_FALSE(got10->has_value());
    EXPECT_TRUE(got10->error().is<ConnectionClosed>());
    EXPECT_FALSE(rig.events.try_recv().has_value()) << "only the fill reached the event channel";

    std::vector<SdkEvent::Kind> kinds;
    for (const auto& e : rig.states_so_far()) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector{SdkEvent::Kind::PongMissed, SdkEvent::Kind::PongMissed,
                                  SdkEvent::Kind::Disconnect}));

    EXPECT_TRUE(logs.has(Level::Error, kTarget,
                         "Incoming message isn't recognised as event or method response: " + no_body));
    EXPECT_TRUE(logs.has(Level::Info, "notify", "[notify] systen body={\"m\":\"系統\"}"));
    EXPECT_TRUE(logs.has(Level::Warn, kTarget, "[ws system body]{\"m\":\"系統\"}"));
    EXPECT_TRUE(logs.has(Level::Error, kTarget, "notify else {\"k\":1}, need to handle"));
    EXPECT_TRUE(logs.has(Level::Error, kTarget, "ws else body = {\"x\":1}"));
    EXPECT_TRUE(logs.has(Level::Info, "notify", "[notify] body={\"_oxtp\":0}"));
    EXPECT_TRUE(logs.has(Level::Warn, "sdk_core::transport::waiting_call_registry",
                         "duplicate requestID, 7 Raw({\"again\":true})"));
    EXPECT_TRUE(logs.has(Level::Info, kTarget, "Received shutdown message inner"));
    EXPECT_TRUE(logs.has(Level::Info, kTarget, "Shutting down message handling loop, send event to handler"));
    std::size_t undecodable = 0;
    for (const auto& l : logs.of(kTarget))
        if (l.level == Level::Error && l.message.starts_with("notice body does not read as its record")) ++undecodable;
    EXPECT_EQ(undecodable, 1u);
}

// A burst arrives as one run of frames: the notices go to the event channel
// in their order, and a state or a reply between them does not overtake one
// that came before it.
TEST(MessageHandler, ARunOfNoticesKeepsItsOrderAroundStatesAndReplies) {
    HandlerRig rig;
    auto reply = rig.registry->register_call("5");
    auto order = [](int n) {
        return notice_frame("XBFTXORD", {{"_oxtp", 0}, {"domn", 1}, {"date", "20240719"}, {"lino", 0}, {"sess", 0},
                                         {"txse", std::to_string(n)}, {"comp", 6460}, {"sett", "1234567"}});
    };
    // All queued before the handler starts, so it takes them as one run.
    for (int n = 0; n < 150; ++n) rig.text(order(n));
    ASSERT_TRUE(rig.transport_tx.send(TransportMessage::pong_missed()));
    for (int n = 150; n < 200; ++n) rig.text(order(n));
    rig.text(reply_frame("5", {{"n", 5}}));
    for (int n = 200; n < 230; ++n) rig.text(order(n));
    ASSERT_TRUE(rig.transport_tx.send(TransportMessage::connection_shutdown()));
    rig.start();

    // The reply comes after every notice before it is on the event channel.
    ASSERT_TRUE(reply.recv_for(5s).has_value());
    std::deque<CallbackMessage> queued;
    ASSERT_TRUE(rig.events.recv_all_until(queued, std::chrono::steady_clock::now() + 5s));
    EXPECT_GE(queued.size(), 200u);
    ASSERT_TRUE(rig.done->wait_until(std::chrono::steady_clock::now() + 5s));
    while (auto more = rig.events.try_recv()) queued.push_back(std::move(*more));
    ASSERT_EQ(queued.size(), 230u);
    for (int n = 0; n < 230; ++n) {
        ASSERT_EQ(queued[n].kind(), 0u);
        EXPECT_EQ(std::get<0>(queued[n].payload).record.seq_no, std::to_string(n));
    }
    std::vector<SdkEvent::Kind> kinds;
    for (const auto& e : rig.states_so_far()) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector{SdkEvent::Kind::PongMissed, SdkEvent::Kind::Disconnect}));
}

// With the event channel's receiver gone, each notice is logged as not sent.
TEST(MessageHandler, NoticesThatCannotBeSentAreLoggedEachWithItsKind) {
    LogCapture logs;
    HandlerRig rig;
    rig.events.reset();
    rig.text(notice_frame("XBFTXORD", {{"_oxtp", 0}, {"domn", 1}, {"date", "d"}, {"lino", 0}, {"sess", 0},
                                       {"txse", "1"}, {"comp", 6460}, {"sett", "1234567"}}));
    rig.text(notice_frame("XBFTXFIL", fill_body()));
    rig.text(notice_frame("XBFTXFIL", fill_body()));
    ASSERT_TRUE(rig.transport_tx.send(TransportMessage::connection_shutdown()));
    rig.start();
    ASSERT_TRUE(rig.done->wait_until(std::chrono::steady_clock::now() + 5s));
    std::vector<std::string> errors;
    for (const auto& l : logs.of(kTarget))
        if (l.level == Level::Error) errors.push_back(l.message);
    EXPECT_EQ(errors, (std::vector<std::string>{"send order response error", "send filled response error",
                                                "send filled response error"}));
}

// Every way out of the loop runs the same clean-up.
TEST(MessageHandler, EveryEndCleansUpTheSameWay) {
    struct End {
        const char* name;
        void (*arrange)(HandlerRig&);
        std::string line;
        Level level;
    };
    const End ends[] = {
        {"stop request", [](HandlerRig& r) { ASSERT_TRUE(r.stop_tx.try_send({})); },
         "Transport incoming message loop received shutdown message", Level::Info},
        {"shutdown senders gone", [](HandlerRig& r) { r.stop_tx.reset(); },
         "Transport incoming message loop received shutdown message", Level::Info},
        {"transport senders gone", [](HandlerRig& r) { r.transport_tx.reset(); },
         "Transport loop got disconnected from WS's sender (Chrome #None)", Level::Error},
        {"no item in time", [](HandlerRig& r) { r.ctx.call_timeout = 50ms; },
         "Transport loop got a timeout while listening for messages (Chrome #None)", Level::Error},
        {"connection shutdown",
         [](HandlerRig& r) { ASSERT_TRUE(r.transport_tx.send(TransportMessage::connection_shutdown())); },
         "Received shutdown message inner", Level::Info},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        LogCapture logs;
        HandlerRig rig;
        auto waiting = rig.registry->register_call("3");
        end.arrange(rig);
        rig.start();
        ASSERT_TRUE(rig.done->wait_until(std::chrono::steady_clock::now() + 5s));
        EXPECT_TRUE(logs.has(end.level, kTarget, end.line));
        EXPECT_FALSE(rig.connected->load());
        auto reply = waiting.recv_for(1s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->has_value());
        EXPECT_TRUE(rig.registry->contains("3")) << "a cancelled entry stays";
        auto states = rig.states_so_far();
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].kind, SdkEvent::Kind::Disconnect);
    }
}

// The I/O thread's side of direct handling: an item the handler does not
// take there goes on the channel, as the connection does it.
void hand_on(HandlerRig& rig, TransportMessage item) {
    if (!rig.ctx_direct->offer(item)) {
        ASSERT_TRUE(rig.transport_tx.send(std::move(item)));
    }
}

// Items offered for direct handling keep their order with the queued ones,
// and every item, whoever handles it, keeps the idle connection alive.
TEST(MessageHandler, DirectHandlingKeepsTheOrderOfArrival) {
    LogCapture logs;
    HandlerRig rig;
    rig.ctx.direct = rig.ctx_direct;
    rig.ctx.call_timeout = 400ms;
    auto r1 = rig.registry->register_call("1");
    auto r2 = rig.registry->register_call("2");

    // Before the handler runs, nothing is handled on the offering thread:
    // items queue, and so does every item behind a queued one.
    TransportMessage early = TransportMessage::text_message(notice_frame("XBFTXFIL", fill_body()));
    EXPECT_FALSE(rig.ctx_direct->offer(early));
    ASSERT_TRUE(rig.transport_tx.send(std::move(early)));
    TransportMessage pong = TransportMessage::pong_missed();
    EXPECT_FALSE(rig.ctx_direct->offer(pong));
    ASSERT_TRUE(rig.transport_tx.send(std::move(pong)));
    rig.start();
    auto early_fill = rig.events.recv_for(2s);
    ASSERT_TRUE(early_fill.has_value());
    auto missed = rig.states.recv_for(2s);
    ASSERT_TRUE(missed.has_value());
    EXPECT_EQ(missed->kind, SdkEvent::Kind::PongMissed);
    // The handler may still hold its turn for a moment after the pong. It
    // lets the turn go only to wait on its channel, and with nothing more
    // sent it stays there: once the turn is had here, the handler is idle.
    { std::lock_guard idle(rig.ctx_direct->mutex); }
    // An item offered within the quiet gap of the one before goes to the
    // channel whatever the handler does; sleep_for waits at least that long.
    std::this_thread::sleep_for(ws::DirectHandling::kQuietGap);
    TransportMessage reply = TransportMessage::text_message(reply_frame("1", {{"n", 1}}));
    ASSERT_TRUE(rig.ctx_direct->offer(reply)) << "an idle handler lets the offering thread handle the item";
    auto got1 = r1.try_recv();
    ASSERT_TRUE(got1.has_value()) << "handled before offer returned";
    EXPECT_EQ(transport::Raw(**got1).take_json(), json({{"n", 1}}));

    // An item queued by another sender and one offered right after it (the
    // handler may or may not have taken the first yet) arrive in that order.
    const auto fill = [](int n) {
        json body = fill_body();
        body["agsh"] = n;
        return TransportMessage::text_message(notice_frame("XBFTXFIL", body));
    };
    for (int n = 0; n < 100; n += 2) {
        ASSERT_TRUE(rig.transport_tx.send(fill(n)));
        hand_on(rig, fill(n + 1));
    }
    for (int n = 0; n < 100; ++n) {
        auto event = rig.events.recv_for(2s);
        ASSERT_TRUE(event.has_value());
        ASSERT_EQ(event->kind(), CallbackMessage::StockFilled::kind);
        EXPECT_EQ(std::get<CallbackMessage::StockFilled>(event->payload).record.filled_qty, n);
    }

    // Items handled directly count as activity: offered for longer than the
    // idle time-out, they keep the handler running.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(100ms);
        hand_on(rig, TransportMessage::text_message(notice_frame("OTHER", {{"k", i}})));
    }
    EXPECT_FALSE(rig.done->is_set()) << "800 ms of items, each well within the 400 ms idle time-out";

    // A stop request seen while offering ends the loop before that item.
    ASSERT_TRUE(rig.stop_tx.try_send({}));
    hand_on(rig, TransportMessage::text_message(reply_frame("2", {{"n", 2}})));
    ASSERT_TRUE(rig.done->wait_until(std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(logs.has(Level::Info, kTarget, "Transport incoming message loop received shutdown message"));
    auto got2 = r2.recv_for(1s);
    ASSERT_TRUE(got2.has_value());
    ASSERT_FALSE(got2->has_value());
    EXPECT_TRUE(got2->error().is<ConnectionClosed>()) << "the reply after the stop is not handled";
    EXPECT_FALSE(logs.has(Level::Error, kTarget,
                          "Transport loop got a timeout while listening for messages (Chrome #None)"));
    // Once the handler has gone, nothing is handled directly any more.
    TransportMessage late = TransportMessage::text_message(reply_frame("3", {{"n", 3}}));
    EXPECT_FALSE(rig.ctx_direct->offer(late));
}

// ---------------------------------------------------------------------------
// Against the simulated server.

class Connector : public ::testing::Test {
protected:
    void SetUp() override {
        srv.trust_ca();
        auto [etx, erx] = transport::unbounded_channel<CallbackMessage>();
        auto [stx, srx] = transport::unbounded_channel<SdkEvent>();
        event_tx = std::move(etx);
        events = std::move(erx);
        state_tx = std::move(stx);
        states = std::move(srx);
    }

    std::unique_ptr<WsConnector> make(std::string url = {}, sdk_core::cert::CertPtr cert = nullptr,
                                      ConnectionTimings timings = fast_timings()) {
        return std::make_unique<WsConnector>(url.empty() ? srv.url() : url, std::move(cert), std::nullopt,
                                             sdk_core::kestal::kSdkCallTimeout, event_tx, state_tx, timings);
    }
    std::unique_ptr<WsConnector> connected(sdk_core::cert::CertPtr cert = nullptr) {
        auto c = make({}, std::move(cert));
        auto r = c->connect();
        EXPECT_TRUE(r.has_value()) << r.error().display();
        return c;
    }
    std::optional<SdkEvent> next_state(std::chrono::milliseconds wait = 5s) {
        auto e = states.recv_for(wait);
        if (!e) return std::nullopt;
        return *e;
    }
    // The text frames the server received, in order.
    std::vector<json> text_frames() { return srv.must({{"cmd", "frames"}, {"kind", "text"}})["frames"]; }

    kv_test::SimServer srv;
    sdk_core::kestal::EventSender event_tx;
    sdk_core::kestal::EventReceiver events;
    sdk_core::kestal::StateSender state_tx;
    sdk_core::kestal::StateReceiver states;
};

TEST_F(Connector, SendsExactlyTheHandshakeHeadersAndOneConnectedState) {
    auto c = connected();
    auto hs = srv.must({{"cmd", "handshakes"}})["handshakes"];
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0]["request_line"], "GET /TASP/XCPXWS HTTP/1.1");
    const auto& headers = hs[0]["headers"];
    ASSERT_EQ(headers.size(), 5u) << headers.dump();
    const std::vector<std::string> names{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                         "Sec-WebSocket-Key"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(headers[i][0], names[i]);
    EXPECT_EQ(headers[0][1], "127.0.0.1:" + std::to_string(srv.port()));
    EXPECT_EQ(headers[1][1], "Upgrade");
    EXPECT_EQ(headers[2][1], "websocket");
    EXPECT_EQ(headers[3][1], "13");
    EXPECT_EQ(headers[4][1].get<std::string>().size(), 24u);

    auto first = next_state();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, SdkEvent::Kind::Connected);
    EXPECT_FALSE(states.try_recv().has_value());
    EXPECT_TRUE(c->connected());
}

TEST_F(Connector, ConnectFailuresCarryTheTransportTextsAndChangeNothing) {
    const std::string port = std::to_string(srv.port());
    const std::string base = "127.0.0.1:" + port;
    // A port nobody listens on: bind one, then let it go.
    std::string dead_port;
    {
        asio::io_context ioc;
        asio::ip::tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
        dead_port = std::to_string(a.local_endpoint().port());
    }
    struct Case {
        const char* name;
        std::string url;
        std::vector<json> setup;
        std::string text;  // exact, or the prefix when `prefix`
        bool prefix = false;
    };
    const Case cases[] = {
        {"nothing listening", "wss://127.0.0.1:" + dead_port + "/TASP/XCPXWS", {},
         "URL error: Unable to connect to wss://127.0.0.1:" + dead_port + "/TASP/XCPXWS"},
        {"bad scheme", "https://" + base + "/TASP/XCPXWS", {}, "URL error: URL scheme not supported"},
        {"unknown path", "wss://" + base + "/nope", {}, "HTTP error: 404 Not Found"},
        {"redirect without Location", {}, {{{"cmd", "handshake"}, {"status", 302}}}, "HTTP error: 302 Found"},
        {"redirect to plain ws", {}, {{{"cmd", "handshake"}, {"status", 301}, {"location", "ws://" + base + "/TASP/XCPXWS"}}},
         "URL error: URL scheme not supported"},
        {"redirect to https", {}, {{{"cmd", "handshake"}, {"status", 307}, {"location", "https://" + base + "/x"}}},
         "URL error: URL scheme not supported"},
        {"untrusted certificate", {}, {{{"cmd", "server_cert"}, {"kind", "untrusted"}}}, "IO error: ", true},
        {"expired certificate", {}, {{{"cmd", "server_cert"}, {"kind", "expired"}}}, "IO error: ", true},
        {"certificate for another host", {}, {{{"cmd", "server_cert"}, {"kind", "wrong_host"}}}, "IO error: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        srv.must({{"cmd", "reset"}});
        srv.must({{"cmd", "handshake"}, {"clear", true}});
        for (const auto& s : c.setup) srv.must(s);
        auto conn = make(c.url);
        auto r = conn->connect();
        ASSERT_FALSE(r.has_value());
        if (c.prefix) EXPECT_TRUE(r.error().display().starts_with(c.text)) << r.error().display();
        else EXPECT_EQ(r.error().display(), c.text);
        EXPECT_FALSE(states.try_recv().has_value()) << "a failed connect sends no state";
        EXPECT_TRUE(conn->connected());
        EXPECT_EQ(conn->connection(), nullptr);
    }
}

TEST_F(Connector, FollowsARedirectChainWithTheFirstRequestsHeaders) {
    srv.must({{"cmd", "handshake"}, {"status", 301}, {"location", srv.url() + "?hop"}, {"count", 3}});
    auto c = connected();
    auto hs = srv.must({{"cmd", "handshakes"}})["handshakes"];
    ASSERT_EQ(hs.size(), 4u);
    for (std::size_t i = 1; i < hs.size(); ++i) {
        // Same headers in the same order; only the key is made per attempt.
        auto headers = hs[i]["headers"], first = hs[0]["headers"];
        ASSERT_EQ(headers.size(), 5u);
        headers.erase(4), first.erase(4);
        EXPECT_EQ(headers, first) << "hop " << i;
        EXPECT_EQ(hs[i]["target"], "/TASP/XCPXWS?hop");
    }
    EXPECT_EQ(hs[3]["status"], 101);
}

TEST_F(Connector, CallIdsStartAtZeroAndContinueAcrossReconnects) {
    auto c = connected();
    ASSERT_EQ(next_state()->kind, SdkEvent::Kind::Connected);
    const Route& r = route(Operation::RecoverEventData);
    ASSERT_TRUE(c->call(recover_event(), r).has_value());
    auto pending = c->call_no_wait(recover_event(), r);
    ASSERT_TRUE(pending.has_value());
    ASSERT_TRUE(sdk_core::kestal::wait_reply(*pending, 5s).has_value());

    c->disconnect();
    EXPECT_FALSE(c->connected()) << "disconnect waits for the handler's clean-up";
    ASSERT_EQ(next_state()->kind, SdkEvent::Kind::Disconnect);
    c->disconnect();  // a second stop request neither blocks nor reports again

    for (int i = 0; i < 2; ++i) {
        auto refused = c->call(recover_event(), r);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().display(), "Unable to make method calls because underlying connection is closed");
        EXPECT_FALSE(c->call_no_wait(recover_event(), r).has_value());
    }

    ASSERT_TRUE(c->connect().has_value());
    ASSERT_EQ(next_state()->kind, SdkEvent::Kind::Connected);
    ASSERT_TRUE(c->call(recover_event(), r).has_value());

    std::vector<std::string> ids;
    for (const auto& f : text_frames()) ids.push_back(f["request_id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_FALSE(states.try_recv().has_value());
}

// Descriptors open in this process.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A released connection gives back its socket, its I/O thread's descriptors
// and its memory at once, even with a whole ping interval still to run and
// with a stop request arriving after the connection has already ended.
TEST_F(Connector, ReleasedConnectionsGiveBackTheirDescriptors) {
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 20; ++i) {
        auto c = make({}, nullptr, ConnectionTimings{});
        ASSERT_TRUE(c->connect().has_value());
        auto conn = c->connection();
        c->disconnect();
        ASSERT_TRUE(conn->wait_finished(std::chrono::steady_clock::now() + 5s)) << "the I/O thread ended";
        conn->shutdown();  // after the end: nothing may be left queued
        conn.reset();
        c.reset();
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (open_descriptors() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Connector, MatchesRepliesThatArriveOutOfOrder) {
    auto c = connected();
    srv.must({{"cmd", "script"}, {"oprn", "WktXBFTXAcc"}, {"delay", 0.4}, {"records", {{"tag", "slow"}}}});
    srv.must({{"cmd", "script"}, {"oprn", "RepXBBASLDR"}, {"records", {{"tag", "fast"}}}});
    auto slow = c->call_no_wait(recover_event(), route(Operation::Inventories));
    auto fast = c->call_no_wait(recover_event(), route(Operation::BankRemain));
    ASSERT_TRUE(slow && fast);
    auto fast_body = sdk_core::kestal::wait_reply(*fast, 5s);
    auto slow_body = sdk_core::kestal::wait_reply(*slow, 5s);
    ASSERT_TRUE(fast_body.has_value()) << fast_body.error().display();
    ASSERT_TRUE(slow_body.has_value()) << slow_body.error().display();
    EXPECT_EQ((*fast_body)["tag"], "fast");
    EXPECT_EQ((*slow_body)["tag"], "slow");
    auto sent = srv.must({{"cmd", "sent"}, {"kind", "reply"}})["sent"];
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["request_id"], "1") << "the later call was answered first";
}

TEST_F(Connector, ReplyWithAFailingStatusAndUnreadableReplyEndTheirCalls) {
    auto c = connected();
    srv.must({{"cmd", "script"}, {"oprn", "XCPRecover"}, {"status", {{"code", 1}, {"cause", "no"}}}});
    srv.must({{"cmd", "script"}, {"oprn", "XCPRecover"}, {"no_body", true}});
    const Route& r = route(Operation::RecoverEventData);
    auto failed = c->call(recover_event(), r);
    ASSERT_FALSE(failed.has_value());
    ASSERT_NE(failed.error().get<SdkError>(), nullptr);
    EXPECT_EQ(failed.error().get<SdkError>()->kind, SdkError::Kind::ResponseError);

    const auto t0 = std::chrono::steady_clock::now();
    auto unreadable = c->call(recover_event(), r);
    ASSERT_FALSE(unreadable.has_value());
    ASSERT_NE(unreadable.error().get<SdkError>(), nullptr);
    EXPECT_EQ(unreadable.error().get<SdkError>()->kind, SdkError::Kind::ResponseParseError);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_TRUE(c->connected());
    EXPECT_EQ(c->registry()->size(), 0u);
}

TEST_F(Connector, AReplyUnderAnotherIdLeavesTheCallToItsTimeOutAndTheConnectionUp) {
    // A short call time-out with the handler's idle limit kept long: the
    // call's time-out is its own and does not end the connection.
    WsConnector c(srv.url(), nullptr, std::nullopt, 300ms, event_tx, state_tx, fast_timings(),
                  sdk_core::kestal::kSdkCallTimeout);
    ASSERT_TRUE(c.connect().has_value());
    srv.must({{"cmd", "script"}, {"oprn", "XCPRecover"}, {"fault", "other_id"}});
    const Route& r = route(Operation::RecoverEventData);
    const auto t0 = std::chrono::steady_clock::now();
    auto lost = c.call(recover_event(), r);
    const auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(lost.has_value());
    EXPECT_TRUE(lost.error().is<sdk_core::kestal::Timeout>()) << lost.error().display();
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 2s);
    std::this_thread::sleep_for(400ms);  // past the call time-out once more
    EXPECT_TRUE(c.connected());
    EXPECT_TRUE(c.call(recover_event(), r).has_value());
}

// A reply whose "_requestID" is a JSON number is no reply header: it matches
// no call and is logged as an unknown frame, and its call waits on, as one
// whose reply never comes. A logout closes the calls to new ones (refused
// before anything is sent) and closes the connection without the connector
// lock: either call ends with the connection, with the closed-connection
// failure, and not before.
TEST_F(Connector, ACallWhoseReplyNeverMatchesEndsWithTheClosedConnection) {
    struct Case {
        const char* name;
        json reply;
    };
    const Case cases[] = {
        {"no reply", {{"silent", true}}},
        {"the request id as a JSON number", {{"raw", R"({"_requestID":%REQUEST_ID%,"Z":0,"_code":0}{"n":1})"}}},
    };
    const Route& r = route(Operation::RecoverEventData);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture log;
        auto c = connected();
        json action = k.reply;
        action["cmd"] = "script";
        action["oprn"] = "XCPRecover";
        srv.must(action);
        const std::size_t sent_before = text_frames().size();
        const std::size_t replies_before = srv.must({{"cmd", "sent"}, {"kind", "reply"}})["sent"].size();
        auto call = std::async(std::launch::async, [&] { return c->call(recover_event(), r); });
        kv_test::CloseIfWaiting unblock(srv, [&] {
            return call.valid() && call.wait_for(0s) != std::future_status::ready;
        });
        srv.must({{"cmd", "wait"}, {"what", "frames"}, {"kind", "text"}, {"count", sent_before + 1}, {"timeout", 5}});
        if (k.reply.contains("raw")) {
            srv.must({{"cmd", "wait"}, {"what", "sent"}, {"kind", "reply"}, {"oprn", "XCPRecover"},
                      {"count", replies_before + 1}, {"timeout", 5}});
            ASSERT_TRUE(log.wait_for(Level::Error, kTarget, R"(ws else body = {"n":1})", 5s));
        }
        {
            sdk_core::transport::ClosedCalls closing(c->registry());
            auto refused = c->call(recover_event(), r);
            ASSERT_FALSE(refused.has_value());
            EXPECT_TRUE(refused.error().is<ConnectionClosed>());
            ASSERT_FALSE(c->call_no_wait(recover_event(), r).has_value());
            EXPECT_EQ(text_frames().size(), sent_before + 1) << "a refused call sends nothing";
            EXPECT_EQ(call.wait_for(100ms), std::future_status::timeout) << "closing the calls ends none";

            c->start_closing();
            ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
            auto failed = call.get();
            ASSERT_FALSE(failed.has_value());
            EXPECT_EQ(failed.error().display(), "Unable to make method calls because underlying connection is closed");
            EXPECT_FALSE(c->connected()) << "the call ended with the connection";
        }
        c->disconnect();
        EXPECT_FALSE(c->connected());
        EXPECT_EQ(srv.must({{"cmd", "frames"}, {"kind", "close"}})["frames"].size(), 1u);
        srv.must({{"cmd", "reset"}});
    }
}

// The server answers a call after our Close has reached it, before it acts
// on that Close (the reply is held back until then): the reply came before
// the server's Close and reaches its call, however the connection is being
// closed meanwhile. Frames queued before the Close go out before it.
TEST_F(Connector, AReplySentBeforeTheServerSawOurCloseReachesItsCall) {
    auto t = fast_timings();
    // The test answers at once; the bound is for a peer that never does.
    t.closing = 60s;
    auto c = make({}, nullptr, t);
    ASSERT_TRUE(c->connect().has_value());
    const Route& r = route(Operation::RecoverEventData);
    srv.must({{"cmd", "script"}, {"oprn", "XCPRecover"}, {"hold", true}, {"records", {{"held", "first"}}}});
    srv.must({{"cmd", "script"}, {"oprn", "XCPRecover"}, {"hold", true}, {"records", {{"held", "second"}}}});
    auto first = c->call_no_wait(recover_event(), r);
    ASSERT_TRUE(first.has_value());
    srv.must({{"cmd", "wait"}, {"what", "sent"}, {"kind", "held"}, {"timeout", 5}});
    auto second = c->call_no_wait(recover_event(), r);
    ASSERT_TRUE(second.has_value());

    auto closing = std::async(std::launch::async, [&] { c->disconnect(); });
    srv.must({{"cmd", "wait"}, {"what", "frames"}, {"kind", "close"}, {"timeout", 10}});
    EXPECT_EQ(srv.must({{"cmd", "sent"}, {"kind", "held"}})["sent"].size(), 2u) << "both calls went out before the Close";
    EXPECT_EQ(srv.must({{"cmd", "release"}})["released"], 2);
    for (auto [pending, mark] : {std::pair{&*first, "first"}, std::pair{&*second, "second"}}) {
        auto reply = sdk_core::kestal::wait_reply(*pending, 10s);
        ASSERT_TRUE(reply.has_value()) << mark << ": " << reply.error().display();
        EXPECT_EQ(reply->value("held", ""), mark);
    }
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(c->connected());
    auto conns = srv.must({{"cmd", "wait"}, {"what", "connections"}, {"closed", true}, {"timeout", 5}})["connections"];
    EXPECT_EQ(conns.back()["end"], "closed by client");
    EXPECT_EQ(srv.must({{"cmd", "frames"}, {"kind", "close"}})["frames"].size(), 1u);
}

// A logout closes the calls and starts closing the connection while a call
// may stand between its registration and its send: every call it refuses
// fails as a closed connection, whichever moment it fell in.
TEST_F(Connector, EveryCallALogoutRefusesFailsAsAClosedConnection) {
    const Route& r = route(Operation::RecoverEventData);
    const std::string closed = sdk_core::kestal::Error(ConnectionClosed{}).display();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto c = connected();
        std::atomic<int> sent{0};
        std::string refused;
        std::thread caller([&] {
            for (;;) {
                auto pending = c->call_no_wait(recover_event(), r);
                if (!pending) {
                    refused = pending.error().display();
                    return;
                }
                ++sent;
            }
        });
        // Somewhere in the run of calls.
        while (sent.load() < 1 + round % 8) std::this_thread::yield();
        {
            sdk_core::transport::ClosedCalls logout(c->registry());
            c->start_closing();
            caller.join();
            c->disconnect();
        }
        EXPECT_EQ(refused, closed);
        srv.must({{"cmd", "reset"}});
    }
}

TEST_F(Connector, PushedNoticesReachTheEventChannelInOrder) {
    auto c = connected();
    for (const char* kind : {"order", "system", "calendar", "order_changed", "fill"})
        srv.must({{"cmd", "push"}, {"kind", kind}});
    srv.must({{"cmd", "push"}, {"kind", "notice"}, {"suffix", "SOMETHING"}});
    srv.must({{"cmd", "push"}, {"kind", "order"}, {"body", {{"_oxtp", 0}}}});  // does not decode
    srv.must({{"cmd", "push"}, {"kind", "fill"}});
    std::vector<std::size_t> kinds;
    for (int i = 0; i < 4; ++i) {
        auto m = events.recv_for(5s);
        ASSERT_TRUE(m.has_value()) << "after " << kinds.size();
        kinds.push_back(m->kind());
    }
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 2, 2}));
    EXPECT_TRUE(c->connected()) << "a bad notice does not end the handler";
}

// Eight threads calling at once while notices flood in: no call waits for
// ever or gets another's reply, and every notice reaches the event channel.
TEST_F(Connector, CallsFromEightThreadsWhileNoticesFlood) {
    // The heartbeat at its own periods. A pong comes behind every notice the
    // server sent before it, and on a slow machine the flood can hold it back
    // past the test periods' 300 ms check twice in a row, which rightly gives
    // the connection up. Here the first ping's pong is looked for after 5 s,
    // and only a second miss in a row ends the connection: 30 s later at the
    // soonest, long after this test.
    auto c = make({}, nullptr, ConnectionTimings{});
    ASSERT_TRUE(c->connect().has_value());
    const Route& r = route(Operation::RecoverEventData);
    constexpr int kThreads = 8;
    constexpr int kCalls = 25;
    constexpr int kNotices = 1000;
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
                if (!c->call(recover_event(), r).has_value()) ++failures;
        });
    std::thread pusher([&] { srv.must({{"cmd", "push"}, {"kind", "order"}, {"count", kNotices}, {"timeout", 60}}); });
    int received = 0;
    while (received < kNotices) {
        auto m = events.recv_for(20s);
        // No ASSERT: the threads still run and are joined below.
        if (!m) {
            ADD_FAILURE() << "after " << received << " notices";
            break;
        }
        EXPECT_EQ(m->kind(), 0u);
        ++received;
    }
    for (auto& t : callers) t.join();
    pusher.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(c->connected());
}

TEST_F(Connector, ServerCloseFailsTheWaitingCallAndReportsDisconnectOnce) {
    auto c = connected();
    ASSERT_EQ(next_state()->kind, SdkEvent::Kind::Connected);
    srv.must({{"cmd", "script"}, {"oprn", "XCPRecover"}, {"silent", true}});
    auto call = std::async(std::launch::async, [&] { return c->call(recover_event(), route(Operation::RecoverEventData)); });
    srv.must({{"cmd", "wait"}, {"what", "frames"}, {"kind", "text"}, {"timeout", 5}});
    srv.must({{"cmd", "close"}, {"code", 1000}});
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    auto r = call.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Unable to make method calls because underlying connection is closed");
    ASSERT_EQ(next_state()->kind, SdkEvent::Kind::Disconnect);
    EXPECT_FALSE(c->connected());
    // Our reply Close went out.
    srv.must({{"cmd", "wait"}, {"what", "frames"}, {"kind", "close"}, {"timeout", 5}});
    c.reset();
    EXPECT_FALSE(states.try_recv().has_value()) << "disconnect is reported once";
}

TEST_F(Connector, WithheldPongsReportPongMissedThenDisconnectOneCycleLater) {
    srv.must({{"cmd", "withhold_pongs"}, {"on", true}});
    const auto timings = fast_timings();
    auto c = make();
    ASSERT_TRUE(c->connect().has_value());
    ASSERT_EQ(next_state()->kind, SdkEvent::Kind::Connected);
    auto first = next_state();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, SdkEvent::Kind::PongMissed);
    const auto t_first = std::chrono::steady_clock::now();
    ASSERT_EQ(next_state()->kind, SdkEvent::Kind::PongMissed);
    ASSERT_EQ(next_state()->kind, SdkEvent::Kind::Disconnect);
    const auto gap = std::chrono::steady_clock::now() - t_first;
    EXPECT_GT(gap, timings.ping_interval / 2);
    EXPECT_LT(gap, timings.ping_interval * 4);
    EXPECT_FALSE(c->connected());
}

TEST_F(Connector, SignsSignedRoutesOnlyWhenACertificateIsHeld) {
    auto made = srv.must({{"cmd", "make_user_cert"}, {"personal_id", "A123456789"}});
    auto loaded = sdk_core::cert::load(made["path"], made["password"].get<std::string>());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    auto cert = std::make_shared<const sdk_core::cert::Cert>(std::move(*loaded));

    struct Case {
        const char* name;
        Operation op;
        bool with_cert;
        bool signed_;
    };
    const Case cases[] = {
        {"signed route with certificate", Operation::CancelConditionOrders, true, true},
        {"signed route without certificate", Operation::CancelConditionOrders, false, false},
        {"unsigned route with certificate", Operation::RecoverEventData, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(route(k.op).sign, k.op == Operation::CancelConditionOrders);
        srv.must({{"cmd", "reset"}});
        auto c = connected(k.with_cert ? cert : nullptr);
        ASSERT_TRUE(c->call_no_wait(recover_event(), route(k.op)).has_value());
        auto frames = srv.must({{"cmd", "wait"}, {"what", "frames"}, {"kind", "text"}, {"timeout", 5}})["frames"];
        json body = frames[0]["body"];
        EXPECT_EQ(body.contains("_sign"), k.signed_);
        EXPECT_EQ(body.contains("_sigf"), k.signed_);
        EXPECT_EQ(body.contains("_sigs"), k.signed_);
        if (!k.signed_) continue;
        const std::string signature = body["_sign"];
        EXPECT_EQ(body["_sigs"], made["serial"]);
        // The key and value lists over every other key, in key order.
        std::string keys, values;
        for (const auto& [key, value] : body.items()) {
            if (key == "_sign" || key == "_sigf" || key == "_sigs") continue;
            if (!keys.empty()) keys += ',', values += ',';
            keys += key;
            values += value.is_string() ? value.get<std::string>() : value.dump();
        }
        EXPECT_EQ(body["_sigf"], keys);
        auto verdict = srv.must({{"cmd", "verify_signature"}, {"path", made["path"]}, {"data", values},
                                 {"signature_b64", signature}});
        EXPECT_TRUE(verdict["valid"].get<bool>()) << values;
        auto tampered = srv.must({{"cmd", "verify_signature"}, {"path", made["path"]}, {"data", values + "x"},
                                  {"signature_b64", signature}});
        EXPECT_FALSE(tampered["valid"].get<bool>());
    }
}

TEST_F(Connector, RequestLinesShowTheSecretMasked) {
    LogCapture logs;
    auto c = connected();
    const std::string secret = "pa55-w0rd\"x";
    Request dma = models::DMAAuthenticate{"A123456789", 0, secret, "32801", "1.3.1", 1};
    ASSERT_TRUE(c->call(std::move(dma), route(Operation::DmaLogin)).has_value());
    // The server did get the secret.
    EXPECT_EQ(text_frames()[0]["body"]["auin"], secret);
    bool debug_line = false, waiting_line = false;
    for (const auto& l : logs.of(kTarget)) {
        EXPECT_EQ(l.message.find("pa55-w0rd"), std::string::npos) << l.message;
        if (l.level == Level::Debug && l.message.starts_with("[method call] = {\"_oprn\":\"AthPWDAUTHN\",\"_requestID\":\"0\"}{"))
            debug_line = true;
        if (l.level == Level::Trace && l.message.starts_with("waiting for response from call registry: 0 \"DMAAuthenticate {"))
            waiting_line = true;
    }
    EXPECT_TRUE(debug_line);
    EXPECT_TRUE(waiting_line);
    EXPECT_TRUE(logs.has(Level::Trace, kTarget, "sent method call to browser via websocket"));
}

// ---------------------------------------------------------------------------
// Peers that misbehave on purpose (plain "ws", one connection).

class BadPeer {
public:
    enum class Mode { SilentHandshake, ProtocolViolation, NeverAnswersClose };

    explicit BadPeer(Mode mode) : mode_(mode), acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        listen_fd_ = acceptor_.native_handle();
        thread_ = std::thread([this] { run(); });
    }
    ~BadPeer() {
        // Wake a blocked accept or read, then wait for the thread.
        ::shutdown(listen_fd_, SHUT_RDWR);
        if (int fd = conn_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        thread_.join();
    }
    // When the client's side of the connection ended (the peer read its end).
    std::optional<std::chrono::steady_clock::time_point> wait_ended(std::chrono::seconds within) {
        auto f = ended_.get_future();
        if (f.wait_for(within) != std::future_status::ready) return std::nullopt;
        return f.get();
    }
    std::string url(const char* scheme = "ws") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/TASP/XCPXWS";
    }

private:
    void run() {
        asio::ip::tcp::socket sock(ioc_);
        boost::system::error_code ec;
        acceptor_.accept(sock, ec);
        if (ec) return;
        conn_fd_ = sock.native_handle();
        if (mode_ != Mode::SilentHandshake) {
            boost::beast::websocket::stream<asio::ip::tcp::socket&> ws(sock);
            ws.accept(ec);
            if (ec) return;
            if (mode_ == Mode::ProtocolViolation) {
                // A text frame with a reserved bit set.
                const unsigned char frame[] = {0xC1, 0x00};
                asio::write(sock, asio::buffer(frame), ec);
            }
        }
        // Read and ignore everything (a Close frame included) until the client goes.
        char buf[4096];
        while (!ec) sock.read_some(asio::buffer(buf), ec);
        ended_.set_value(std::chrono::steady_clock::now());
    }

    Mode mode_;
    asio::io_context ioc_;
    asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    int listen_fd_ = -1;
    std::atomic<int> conn_fd_{-1};
    std::promise<std::chrono::steady_clock::time_point> ended_;
    std::thread thread_;
};

class Misbehaving : public ::testing::Test {
protected:
    void SetUp() override {
        // These peers present no certificate; a test CA left behind by an
        // earlier test must not change the failure.
        ::unsetenv("SSL_CERT_FILE");
        auto [etx, erx] = transport::unbounded_channel<CallbackMessage>();
        auto [stx, srx] = transport::unbounded_channel<SdkEvent>();
        event_tx = std::move(etx);
        events = std::move(erx);
        state_tx = std::move(stx);
        states = std::move(srx);
    }
    std::unique_ptr<WsConnector> make(const std::string& url, ConnectionTimings t = fast_timings()) {
        return std::make_unique<WsConnector>(url, nullptr, std::nullopt, sdk_core::kestal::kSdkCallTimeout, event_tx,
                                             state_tx, t);
    }
    sdk_core::kestal::EventSender event_tx;
    sdk_core::kestal::EventReceiver events;
    sdk_core::kestal::StateSender state_tx;
    sdk_core::kestal::StateReceiver states;
};

TEST_F(Misbehaving, SilentHandshakesAreBounded) {
    for (const char* scheme : {"ws", "wss"}) {
        SCOPED_TRACE(scheme);
        BadPeer peer(BadPeer::Mode::SilentHandshake);
        auto t = fast_timings();
        t.handshake = 300ms;
        auto c = make(peer.url(scheme), t);
        const auto t0 = std::chrono::steady_clock::now();
        auto r = c->connect();
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().display().starts_with("IO error: ")) << r.error().display();
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 3s);
        EXPECT_FALSE(states.try_recv().has_value());
    }
}

// After a frame that breaks the protocol the stream sends its Close and
// waits for the peer to end the TCP connection; a peer that never does must
// not keep the connection (and its thread and socket) alive.
TEST_F(Misbehaving, AProtocolViolationEndsTheConnection) {
    BadPeer peer(BadPeer::Mode::ProtocolViolation);
    auto c = make(peer.url());
    ASSERT_TRUE(c->connect().has_value());
    ASSERT_EQ(states.recv_for(5s)->kind, SdkEvent::Kind::Connected);
    auto end = states.recv_for(10s);
    while (end && end->kind == SdkEvent::Kind::PongMissed) end = states.recv_for(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->kind, SdkEvent::Kind::Disconnect);
    EXPECT_FALSE(c->connected());
    EXPECT_TRUE(peer.wait_ended(10s).has_value()) << "the socket was closed";
    auto conn = c->connection();
    c.reset();
    EXPECT_TRUE(conn->wait_finished(std::chrono::steady_clock::now() + 10s)) << "the I/O thread ended";
}

TEST_F(Misbehaving, DisconnectFromAPeerThatNeverAnswersTheCloseIsBounded) {
    BadPeer peer(BadPeer::Mode::NeverAnswersClose);
    const auto t = fast_timings();
    auto c = make(peer.url(), t);
    ASSERT_TRUE(c->connect().has_value());
    ASSERT_EQ(states.recv_for(5s)->kind, SdkEvent::Kind::Connected);
    // The peer answers no ping: a "pong missed" shows the handler is running
    // (and so waits on the connection, not on the stop request).
    ASSERT_EQ(states.recv_for(5s)->kind, SdkEvent::Kind::PongMissed);
    const auto t0 = std::chrono::steady_clock::now();
    c->disconnect();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(c->connected()) << "the clean-up ran before disconnect returned";
    EXPECT_LT(took, t.closing + 2s);
    auto end = states.try_recv();
    while (end && end->kind == SdkEvent::Kind::PongMissed) end = states.try_recv();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->kind, SdkEvent::Kind::Disconnect);
    // The unanswered Close did not keep the socket open past the bound.
    auto ended = peer.wait_ended(5s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_GE(*ended - t0, t.closing / 2);
    EXPECT_LT(*ended - t0, t.closing + 2s);
}

}  // namespace
