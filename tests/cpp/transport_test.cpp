// The WebSocket connection against a real TLS WebSocket peer on loopback:
// a small Beast server with a throwaway CA made for the test run.
// Asio and Beast must be seen with the same settings as in the library, or
// their inline code would differ between the two.
#ifndef BOOST_ASIO_NO_DEPRECATED
#define BOOST_ASIO_NO_DEPRECATED
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

// Asio uses thread fences, which the thread sanitizer cannot model; its
// warning about them is not about this code.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "transport/close_layer.hpp"
#include "transport/websocket_connection.hpp"
#include "log_capture.hpp"

#if defined(__SANITIZE_THREAD__)
// OpenSSL's reference counts and locks are not instrumented: the thread
// sanitizer cannot see the ordering they give, so its reports from inside
// OpenSSL are not about our code.
extern "C" const char* __tsan_default_suppressions() { return "race:libcrypto.so\nrace:libssl.so\n"; }
#endif

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace sdk_core::transport;
using sdk_core::kestal::Error;
using sdk_core::kestal::FacilityError;
using sdk_core::kestal::logger::Level;
using kv_test::LogCapture;
using Clock = std::chrono::steady_clock;

// Logger target names the transport log lines are checked against.
constexpr const char* kClient = "sdk_core::transport::base_websocket_client";
constexpr const char* kConn = "sdk_core::transport::websocket_connection";
// Each co_await with this token yields a tuple whose first element is the error code instead of
// throwing.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Gives the message of either error kind these tests expect; any other kind yields a placeholder
// that no expected text matches.
std::string text_of(const Error& e) {
    if (auto f = e.get<FacilityError>()) return f->text;
    if (auto m = e.get<sdk_core::kestal::MessageError>()) return m->text;
    return "<unexpected error kind>";
}

// ------------------------------------------------------ throwaway certificates

struct Pki {
    fs::path dir, ca, other_ca, garbage, server_cert, server_key;
};

// Output is discarded; a nonzero exit status is recorded as a fatal test failure naming the
// command.
void run(const std::string& cmd) {
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

// A CA, a certificate for "localhost" (DNS name only) issued by it, and a
// second CA that issued nothing we serve.
const Pki& pki() {
    // Built once per process, on first use. The folder name carries the process id, so concurrent
    // test processes write to different folders.
    static const Pki made = [] {
        Pki p;
        p.dir = fs::temp_directory_path() / ("kv-transport-pki-" + std::to_string(::getpid()));
        fs::create_directories(p.dir);
        auto at = [&](const char* name) { return (p.dir / name).string(); };
        p.ca = at("ca.pem");
        p.other_ca = at("other-ca.pem");
        p.garbage = at("garbage.pem");
        p.server_cert = at("server.pem");
        p.server_key = at("server.key");
        const std::string d = p.dir.string();
        // Two self-signed RSA roots; only "ca" signs the server certificate.
        for (const char* ca : {"ca", "other-ca"})
            run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kv-test-" + std::string(ca) +
                " -keyout " + d + "/" + ca + ".key -out " + d + "/" + ca + ".pem");
        run("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + p.server_key.string() + " -out " +
            d + "/server.csr");
        std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost\n";
        run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + p.ca.string() + " -CAkey " + d +
            "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + p.server_cert.string());
        // PEM markers around a body that is not base64, so the file is found and read but fails to
        // parse as a certificate.
        std::ofstream(p.garbage) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
        return p;
    }();
    return made;
}

// ---------------------------------------------------------------- the peer

struct Handshake {
    // The request target and every header of one handshake request, in the order received.
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
};

// What the server does with the n-th handshake request: nothing (accept the
// WebSocket) or an HTTP answer of its own.
using Responder = std::function<std::optional<http::response<http::string_body>>(
    const http::request<http::string_body>&, int index)>;

// A TLS WebSocket server on 127.0.0.1. Received texts are answered by
// command: "echo X" sends X back, "binary HEX" sends the bytes as a binary
// message, "close" closes with 1000 "bye", "deaf MS" stops reading (and so
// answering pings) for MS milliseconds. What it sees goes on `events`:
// "text:X", "close:<code>" (none for a Close frame without a code).
class TestServer {
public:
    // The acceptor is opened, bound to an ephemeral loopback port and listening before the I/O
    // thread starts, so port() and url() are valid as soon as the constructor returns. The thread
    // is started last, after every member it uses is set up.
    explicit TestServer(Responder responder = {}) : responder_(std::move(responder)) {
        ctx_.use_certificate_chain_file(pki().server_cert.string());
        ctx_.use_private_key_file(pki().server_key.string(), ssl::context::pem);
        acceptor_.open(tcp::v4());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        auto [tx, rx] = unbounded_channel<std::string>();
        events_tx_ = std::move(tx);
        events = std::move(rx);
        asio::co_spawn(ioc_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { ioc_.run(); });
    }
    // stop() makes run() return even with sessions still open, and join() waits for the thread
    // before the members it uses are destroyed.
    ~TestServer() {
        ioc_.stop();
        thread_.join();
    }

    unsigned short port() const { return port_; }
    std::string url(std::string_view path = "/") const {
        return "wss://localhost:" + std::to_string(port_) + std::string(path);
    }
    // A copy taken under the lock, since sessions append from the server's thread.
    std::vector<Handshake> handshakes() {
        std::lock_guard lock(mutex_);
        return handshakes_;
    }

    // Receives the "text:", "close:" and "tls-failed" events; tests wait on it with recv_for.
    Receiver<std::string> events;

private:
    using Tls = beast::ssl_stream<beast::tcp_stream>;

    asio::awaitable<void> accept_loop() {
        // index counts accepted connections from 0 and is handed to the responder, so it can
        // answer each attempt differently.
        for (int index = 0;; ++index) {
            auto [ec, socket] = co_await acceptor_.async_accept(kNoThrow);
            if (ec) co_return;
            asio::co_spawn(ioc_, serve(std::move(socket), index), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket, int index) {
        Tls tls(std::move(socket), ctx_);
        if (auto [ec] = co_await tls.async_handshake(ssl::stream_base::server, kNoThrow); ec) {
            events_tx_.send("tls-failed");
            co_return;
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        if (auto [ec, n] = co_await http::async_read(tls, buffer, req, kNoThrow); ec) co_return;
        {
            Handshake seen{std::string(req.target()), {}};
            // Names are kept as received and in order, so a test can check exactly which headers
            // came and in what sequence.
            for (const auto& field : req) seen.headers.emplace_back(field.name_string(), field.value());
            std::lock_guard lock(mutex_);
            handshakes_.push_back(std::move(seen));
        }
        // A responder that returns nullopt, or no responder at all, lets the WebSocket upgrade go
        // ahead.
        if (responder_) {
            if (auto res = responder_(req, index)) {
                // Sets Content-Length from the body before the answer is written and the TLS
                // stream is shut down.
                res->prepare_payload();
                co_await http::async_write(tls, *res, kNoThrow);
                co_await tls.async_shutdown(kNoThrow);
                co_return;
            }
        }
        websocket::stream<Tls> ws(std::move(tls));
        // The request already read is handed to the accept, so the upgrade uses it rather than
        // reading another.
        if (auto [ec] = co_await ws.async_accept(req, kNoThrow); ec) co_return;
        for (;;) {
            beast::flat_buffer in;
            auto [ec, n] = co_await ws.async_read(in, kNoThrow);
            if (ec) {
                // Only a Close from the peer is reported. A frame with no status code has code
                // none and shows up as "close:none".
                if (ec == websocket::error::closed)
                    events_tx_.send("close:" + (ws.reason().code == websocket::close_code::none
                                                    ? std::string("none")
                                                    : std::to_string(ws.reason().code)));
                co_return;
            }
            const std::string text = beast::buffers_to_string(in.data());
            events_tx_.send("text:" + text);
            // text(true) makes the reply a text frame; the five characters "echo " are stripped
            // off.
            if (text.starts_with("echo ")) {
                ws.text(true);
                co_await ws.async_write(asio::buffer(text.substr(5)), kNoThrow);
            } else if (text.starts_with("binary ")) {
                std::string bytes;
                // Hex pairs sit at offsets 7, 10, 13 and so on, each followed by a space. For
                // "binary 68 69" (12 bytes) it reads "68" at 7 and "69" at 10, then stops at 13,
                // giving "hi".
                for (std::size_t i = 7; i + 1 < text.size(); i += 3)
                    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
                ws.binary(true);
                co_await ws.async_write(asio::buffer(bytes), kNoThrow);
            } else if (text == "close") {
                // Sends a Close with code 1000 and reason "bye"; the loop goes on reading until
                // the peer's answer ends it.
                co_await ws.async_close(websocket::close_reason(websocket::close_code::normal, "bye"), kNoThrow);
            } else if (text.starts_with("deaf ")) {
                // The coroutine does not read while the timer runs, so frames from the peer, pings
                // included, go unhandled for that long.
                asio::steady_timer timer(ioc_, std::chrono::milliseconds(std::stoi(text.substr(5))));
                co_await timer.async_wait(kNoThrow);
            }
        }
    }

    Responder responder_;
    asio::io_context ioc_;
    ssl::context ctx_{ssl::context::tls_server};
    tcp::acceptor acceptor_{ioc_};
    unsigned short port_ = 0;
    Sender<std::string> events_tx_;
    // Guards handshakes_, which sessions write on the server thread while tests read it from
    // theirs.
    std::mutex mutex_;
    std::vector<Handshake> handshakes_;
    std::thread thread_;
};

// An HTTP/1.1 answer with an empty body and, when given, a Location header.
http::response<http::string_body> answer(http::status status, std::optional<std::string> location = {}) {
    http::response<http::string_body> res{status, 11};
    if (location) res.set(http::field::location, *location);
    return res;
}

// Points SSL_CERT_FILE at a file for the test's lifetime.
class CertFileEnv {
public:
    explicit CertFileEnv(const fs::path& file) {
        // The previous value, if any, is kept so the destructor can restore it or unset the
        // variable.
        if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~CertFileEnv() {
        if (old_) ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
        else ::unsetenv("SSL_CERT_FILE");
    }

private:
    std::optional<std::string> old_;
};

// Timings for tests that are not about the heartbeat.
ConnectionTimings quiet_heartbeat() {
    ConnectionTimings t;
    t.ping_interval = 1s;  // answered pings only; short so a shut-down heartbeat ends soon
    t.pong_check = 500ms;
    return t;
}

// Short timings for the heartbeat tests; pong_clock_tick is set to one millisecond here.
ConnectionTimings fast_heartbeat() {
    ConnectionTimings t;
    t.ping_interval = 300ms;
    t.pong_check = 100ms;
    t.pong_clock_tick = 1ms;
    return t;
}

// A connection together with the receiver for the messages it delivers.
struct Client {
    std::shared_ptr<WebSocketConnection> conn;
    TransportReceiver rx;
};

// On failure this records a non-fatal failure and returns a null conn, so callers ASSERT on conn;
// the receiver is returned either way.
Client connect_ok(const std::string& url, ConnectionTimings timings = quiet_heartbeat()) {
    auto [tx, rx] = unbounded_channel<TransportMessage>();
    auto conn = base_websocket_client::connect(url, std::nullopt, std::move(tx), timings);
    if (!conn) ADD_FAILURE() << "connect failed: " << text_of(conn.error());
    return {conn ? *conn : nullptr, std::move(rx)};
}

// Returns nullopt on both timeout and disconnection.
std::optional<TransportMessage> next_message(TransportReceiver& rx, std::chrono::milliseconds within = 5s) {
    auto item = rx.recv_for(within);
    if (!item) return std::nullopt;
    return *item;
}

// The placeholder makes an equality check fail with a readable value when no event arrives within
// five seconds.
std::string next_event(TestServer& server) {
    auto e = server.events.recv_for(5s);
    return e ? *e : "<nothing>";
}

// Shuts the connection down and waits until its I/O thread is gone, so no
// test leaves work running behind it.
void close_and_wait(Client& c, std::chrono::seconds within = 10s) {
    // Does nothing for a connection that never came up.
    if (!c.conn) return;
    c.conn->shutdown();
    EXPECT_TRUE(c.conn->wait_finished(Clock::now() + within));
}

// trust_ points SSL_CERT_FILE at the test CA for each test and restores it afterwards. Its
// initializer runs in the constructor, before SetUp, and already builds the PKI.
class Transport : public ::testing::Test {
protected:
    void SetUp() override { pki(); }
    CertFileEnv trust_{pki().ca};
};

// ------------------------------------------------------------------ tests

TEST_F(Transport, HandshakeSendsExactlyOurHeadersInOrder) {
    TestServer server;
    LogCapture log;
    auto c = connect_ok(server.url("/TASP/XCPXWS?x=1"));
    ASSERT_TRUE(c.conn);
    auto seen = server.handshakes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/TASP/XCPXWS?x=1");
    const auto& h = seen[0].headers;
    // Exactly five headers, in a fixed order, are expected: no others, and none repeated.
    ASSERT_EQ(h.size(), 5u);
    const std::string host = "localhost:" + std::to_string(server.port());
    EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"Host", host}));
    EXPECT_EQ(h[1], (std::pair<std::string, std::string>{"Connection", "Upgrade"}));
    EXPECT_EQ(h[2], (std::pair<std::string, std::string>{"Upgrade", "websocket"}));
    EXPECT_EQ(h[3], (std::pair<std::string, std::string>{"Sec-WebSocket-Version", "13"}));
    EXPECT_EQ(h[4].first, "Sec-WebSocket-Key");
    // The key is 16 random bytes, and their base64 with padding is 24 characters.
    EXPECT_EQ(h[4].second.size(), 24u) << "Base64 of 16 bytes";

    // The debug line names the URL and the resolved address and port it tries.
    EXPECT_TRUE(log.has(Level::Debug, kClient,
                        "Trying to contact " + server.url("/TASP/XCPXWS?x=1") + " at 127.0.0.1:" +
                            std::to_string(server.port()) + "..."));
    EXPECT_TRUE(log.has(Level::Info, kConn, "Successfully connected to WebSocket: " + server.url("/TASP/XCPXWS?x=1")));
    close_and_wait(c);
}

// Text goes out and comes back through the echo command. Binary frames from the peer reach the
// receiver as text after lossy UTF-8 conversion: "66 6f 80 6f" becomes "fo", a replacement
// character, then "o".
TEST_F(Transport, TextBothWaysAndBinaryTurnedIntoText) {
    TestServer server;
    LogCapture log;
    auto c = connect_ok(server.url());
    ASSERT_TRUE(c.conn);
    struct Case {
        std::string command;
        std::string expected;
    };
    const Case cases[] = {
        {"echo {\"a\":1}{\"b\":2}", "{\"a\":1}{\"b\":2}"},
        {"echo 委託成功", "委託成功"},
        {"binary 68 69", "hi"},
        {"binary 66 6f 80 6f", "fo\xEF\xBF\xBDo"},              // stray continuation byte
        {"binary e5 a7 94", "委"},                              // valid multi-byte text
        {"binary e5 a7 41", "\xEF\xBF\xBD" "A"},                // truncated sequence
        {"binary ed a0 80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        // The server logs the received text before answering, so its event comes first and the
        // reply then arrives on the client receiver.
        ASSERT_TRUE(c.conn->send_message(k.command));
        EXPECT_EQ(next_event(server), "text:" + k.command);
        auto got = next_message(c.rx);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->kind, TransportMessage::Kind::Text);
        EXPECT_EQ(got->text, k.expected);
    }
    EXPECT_TRUE(log.has(Level::Trace, kConn, "Starting msg dispatching loop"));
    close_and_wait(c);
}

// A Close from the peer makes the reader deliver ConnectionShutdown, and sends after that fail
// with a protocol error rather than queueing.
TEST_F(Transport, ServerCloseEndsTheReaderAndRefusesLaterSends) {
    TestServer server;
    LogCapture log;
    auto c = connect_ok(server.url());
    ASSERT_TRUE(c.conn);
    ASSERT_TRUE(c.conn->send_message("close"));
    auto got = next_message(c.rx);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, TransportMessage::Kind::ConnectionShutdown);
    EXPECT_TRUE(log.has(Level::Trace, kConn, "received close = Some(CloseFrame { code: Normal, reason: \"bye\" })"));
    EXPECT_TRUE(log.has(Level::Info, kConn, "Sending shutdown message to message handling loop"));
    auto refused = c.conn->send_message("echo late");
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused.error()), "WebSocket protocol error: Sending after closing is not allowed");
    close_and_wait(c);
    EXPECT_TRUE(log.has(Level::Trace, kConn, "Quit loop msg dispatching loop"));
}

// shutdown() sends a Close with no code, which the peer reports as "close:none". A second call
// logs the shutdown again without the closed-connection error.
TEST_F(Transport, ShutdownSendsACloseWithoutCodeAndIsHarmlessTwice) {
    TestServer server;
    LogCapture log;
    auto c = connect_ok(server.url());
    ASSERT_TRUE(c.conn);
    // Let the first ping go out and be answered before closing.
    ASSERT_TRUE(c.conn->send_message("echo up"));
    ASSERT_TRUE(next_message(c.rx));
    c.conn->shutdown();
    EXPECT_EQ(next_event(server), "text:echo up");
    EXPECT_EQ(next_event(server), "close:none");
    auto got = next_message(c.rx);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, TransportMessage::Kind::ConnectionShutdown) << "the peer's answer ends the reader";
    auto refused = c.conn->send_message("echo late");
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused.error()), "WebSocket protocol error: Sending after closing is not allowed");
    c.conn->shutdown();
    EXPECT_TRUE(c.conn->wait_finished(Clock::now() + 10s));
    // One "Shutting down" line per shutdown() call, and no failure line for the second call.
    EXPECT_EQ(log.count("Shutting down WebSocket connection for SDK None"), 2u);
    EXPECT_EQ(log.count("Couldn't shut down WS connection for SDK None: Trying to work with closed connection"), 0u);
    EXPECT_TRUE(log.has(Level::Info, kConn, "====stop ping pong schedule===="));
    // The peer (Beast) answers a code-less Close with 1000.
    EXPECT_TRUE(log.has(Level::Trace, kConn, "received close = Some(CloseFrame { code: Normal, reason: \"\" })"));
    // Both the reader's and the heartbeat's senders are gone now.
    EXPECT_EQ(c.rx.recv_for(1s).error(), RecvError::Disconnected);
    // Dropping the last reference destroys the connection, which logs its drop.
    c.conn.reset();
    EXPECT_TRUE(log.has(Level::Info, kConn, "dropping websocket connection"));
}

// Frames queued before the shutdown all go out whole before our Close: a
// large one, which the stream writes in several pieces, among them. The peer
// reads every frame and a Close without a code, and no broken frame.
TEST_F(Transport, ShutdownClosesAfterTheQueuedFramesWhole) {
    TestServer server;
    auto c = connect_ok(server.url());
    ASSERT_TRUE(c.conn);
    // 300,000 bytes needs the 64-bit length form and is larger than one write piece.
    const std::string large(300'000, 'x');
    for (const std::string& text : {std::string("first"), large, std::string("last")})
        ASSERT_TRUE(c.conn->send_message(text));
    c.conn->shutdown();
    EXPECT_EQ(next_event(server), "text:first");
    EXPECT_EQ(next_event(server), "text:" + large);
    EXPECT_EQ(next_event(server), "text:last");
    // Close comes after all three texts, so a frame queued before shutdown() is not cut off by the
    // Close.
    EXPECT_EQ(next_event(server), "close:none");
    auto got = next_message(c.rx);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, TransportMessage::Kind::ConnectionShutdown);
    EXPECT_TRUE(c.conn->wait_finished(Clock::now() + 10s));
}

// A client frame as it goes out: masked, with the length in the header's
// short, 16-bit or 64-bit form. Its payload bytes look like frame starts.
std::string client_frame(unsigned char opcode, std::size_t length) {
    // The first byte is the FIN bit plus the opcode, and the second is the mask bit plus the
    // length or a 126/127 marker. For example, length 300 gives 0xFE followed by 0x01 0x2C.
    std::string f(1, static_cast<char>(0x80 | opcode));
    if (length < 126) {
        f += static_cast<char>(0x80 | length);
    } else if (length <= 0xffff) {
        f += static_cast<char>(0x80 | 126);
        for (int shift : {8, 0}) f += static_cast<char>((length >> shift) & 0xff);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((std::uint64_t(length) >> shift) & 0xff);
    }
    // A four-byte masking key follows; the payload bytes are 0x88, which is FIN plus the Close
    // opcode, so a cursor that looked for frame starts inside a payload would find false ones.
    f += "\x11\x22\x33\x44";
    f += std::string(length, '\x88');
    return f;
}

// Where our Close may go: the cursor finds the end of every frame written,
// whatever the pieces the bytes are written in, and tells when a Close frame
// (the stream's own) has gone out whole.
TEST(FrameCursor, FindsTheEndOfEveryFrameWhateverThePiecesWritten) {
    struct Frame {
        unsigned char opcode;
        std::size_t length;
    };
    // The lengths straddle each header form: 125 is the largest short length, 126 the first 16-bit
    // length, 65535 the last 16-bit length and 65536 the first 64-bit length. Ping, pong and two
    // Close frames sit among data frames.
    const Frame frames[] = {{0x1, 0},   {0x1, 5},     {0x9, 0},     {0x1, 125}, {0x1, 126}, {0x2, 300},
                            {0xA, 3},   {0x1, 65535}, {0x1, 65536}, {0x8, 0},   {0x1, 7},   {0x8, 2}};
    std::string wire;
    std::vector<std::size_t> ends, close_ends;
    for (const Frame& f : frames) {
        wire += client_frame(f.opcode, f.length);
        ends.push_back(wire.size());
        // Close frames are tracked apart, because advance() must report only those ends.
        if (f.opcode == 0x8) close_ends.push_back(wire.size());
    }
    // Piece sizes from one byte up to the whole wire, so headers, length fields and payloads are
    // each split at many points.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}, wire.size()}) {
        SCOPED_TRACE(piece);
        FrameCursor cursor;
        EXPECT_TRUE(cursor.at_boundary());
        std::size_t at = 0;
        while (at < wire.size()) {
            const std::size_t n = std::min(piece, wire.size() - at);
            // Two buffers, cut inside the piece; the bytes after it are not written yet.
            const std::array<asio::const_buffer, 2> buffers{asio::buffer(wire.data() + at, n / 2),
                                                            asio::buffer(wire.data() + at + n / 2, wire.size() - at - n / 2)};
            const bool close_ended = cursor.advance(buffers, n);
            const std::size_t from = at;
            at += n;
            // A Close counts as finished in this piece when its end lies after `from` and at or
            // before `at`.
            const bool expected_close = std::any_of(close_ends.begin(), close_ends.end(),
                                                    [&](std::size_t e) { return e > from && e <= at; });
            ASSERT_EQ(close_ended, expected_close) << "after " << at << " bytes";
            ASSERT_EQ(cursor.at_boundary(), std::find(ends.begin(), ends.end(), at) != ends.end())
                << "after " << at << " bytes";
        }
    }
}

// A peer that answers every ping delivers nothing to the receiver for a second, while the log
// shows at least three pongs.
TEST_F(Transport, HeartbeatAnsweredByALivePeer) {
    TestServer server;
    LogCapture log;
    auto c = connect_ok(server.url(), fast_heartbeat());
    ASSERT_TRUE(c.conn);
    // Several cycles pass without a miss.
    auto got = c.rx.recv_for(1s);
    EXPECT_EQ(got.error(), RecvError::Timeout) << "nothing but silence expected";
    EXPECT_GE(log.count("received pong = []"), 3u);
    close_and_wait(c);
}

TEST_F(Transport, PeerThatStopsAnsweringIsGivenUpAfterTwoMissesInARow) {
    TestServer server;
    LogCapture log;
    auto c = connect_ok(server.url(), fast_heartbeat());
    ASSERT_TRUE(c.conn);
    const auto start = Clock::now();
    // The server stops reading for three seconds, longer than the two missed cycles that end the
    // connection.
    ASSERT_TRUE(c.conn->send_message("deaf 3000"));
    std::vector<TransportMessage::Kind> kinds;
    while (auto got = next_message(c.rx, 3s)) {
        kinds.push_back(got->kind);
        if (got->kind == TransportMessage::Kind::ConnectionShutdown) break;
    }
    // Each miss is reported once, and the second in a row is followed by ConnectionShutdown.
    EXPECT_EQ(kinds, (std::vector{TransportMessage::Kind::PongMissed, TransportMessage::Kind::PongMissed,
                                  TransportMessage::Kind::ConnectionShutdown}));
    EXPECT_GE(Clock::now() - start, 400ms) << "two full cycles must pass";
    EXPECT_TRUE(log.has(Level::Warn, kConn, "decide to be disconnect"));
    close_and_wait(c);
}

TEST_F(Transport, ConnectFailures) {
    // Each server answers the handshake with a fixed HTTP response instead of upgrading, except
    // `plain`, which upgrades normally.
    TestServer not_found([](const auto&, int) { return answer(http::status::not_found); });
    TestServer no_location([](const auto&, int) { return answer(http::status::found); });
    TestServer to_https([](const auto&, int) { return answer(http::status::found, "https://localhost/x"); });
    TestServer to_relative([](const auto&, int) { return answer(http::status::moved_permanently, "/next"); });
    TestServer to_non_ascii([](const auto&, int) { return answer(http::status::found, "wss://localhost/\xC3\xA9"); });
    TestServer bad_accept([](const auto&, int) {
        auto res = answer(http::status::switching_protocols);
        res.set(http::field::connection, "Upgrade");
        res.set(http::field::upgrade, "websocket");
        // A well-formed accept value that does not match the key the client sent.
        res.set(http::field::sec_websocket_accept, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
        return std::optional(res);
    });
    TestServer plain;
    // A port nobody listens on: bind, note it, close.
    unsigned short closed_port;
    {
        asio::io_context ioc;
        tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
        closed_port = a.local_endpoint().port();
    }
    struct Case {
        std::string name, url;
        std::optional<fs::path> cert_file;
        std::string expected;
        // Set for messages whose tail comes from the resolver or the TLS library; only the start
        // of the text is compared.
        bool prefix_only = false;
    };
    const fs::path missing = pki().dir / "missing.pem";
    const std::string closed_url = "wss://127.0.0.1:" + std::to_string(closed_port) + "/";
    const Case cases[] = {
        {"not a URI", "wss://local host/", {}, "HTTP format error: ", true},
        {"no host", "wss:/path", {}, "URL error: No host name in the URL"},
        {"empty host", "wss:///path", {}, "URL error: URL contains empty host name"},
        {"other scheme", "https://localhost/", {}, "URL error: URL scheme not supported"},
        {"nobody listening", closed_url, {}, "URL error: Unable to connect to " + closed_url},
        {"unresolvable host", "wss://no-such-host.invalid/", {}, "IO error: ", true},
        {"unreadable root file", plain.url(), missing, "IO error: No such file or directory"},
        {"unparsable root file", plain.url(), pki().garbage, "TLS error: ", true},
        {"server under another CA", plain.url(), pki().other_ca, "IO error: certificate verify failed", true},
        {"certificate for another name", "wss://127.0.0.1:" + std::to_string(plain.port()) + "/", {},
         "IO error: certificate verify failed", true},
        {"error status", not_found.url(), {}, "HTTP error: 404 Not Found"},
        {"redirect without Location", no_location.url(), {}, "HTTP error: 302 Found"},
        {"redirect to https", to_https.url(), {}, "URL error: URL scheme not supported"},
        {"redirect to a relative path", to_relative.url(), {}, "URL error: URL scheme not supported"},
        {"redirect to a non-ASCII Location", to_non_ascii.url(), {}, "UTF-8 encoding error"},
        {"wrong accept key", bad_accept.url(), {},
         "WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For cases that need it, this replaces the fixture's SSL_CERT_FILE for one iteration;
        // destroying it at the end of the iteration restores the CA value.
        std::optional<CertFileEnv> env;
        if (c.cert_file) env.emplace(*c.cert_file);
        LogCapture log;
        auto [tx, rx] = unbounded_channel<TransportMessage>();
        auto conn = base_websocket_client::connect(c.url, std::nullopt, std::move(tx), quiet_heartbeat());
        ASSERT_FALSE(conn);
        const std::string text = text_of(conn.error());
        if (c.prefix_only) EXPECT_TRUE(text.starts_with(c.expected)) << text;
        else EXPECT_EQ(text, c.expected);
        // A failed connect leaves the channel with no sender, so the receiver reports Disconnected
        // at once.
        EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected) << "a failed connect starts no thread";
        EXPECT_EQ(log.count("Successfully connected to WebSocket: " + c.url), 0u);
    }
    // The redirect without Location was tried once and not followed.
    EXPECT_EQ(no_location.handshakes().size(), 1u);
}

TEST_F(Transport, RedirectWarnsWhenLocationIsMissing) {
    TestServer server([](const auto&, int) { return answer(http::status::temporary_redirect); });
    LogCapture log;
    auto [tx, rx] = unbounded_channel<TransportMessage>();
    auto conn = base_websocket_client::connect(server.url(), std::nullopt, std::move(tx), quiet_heartbeat());
    ASSERT_FALSE(conn);
    EXPECT_EQ(text_of(conn.error()), "HTTP error: 307 Temporary Redirect");
    EXPECT_TRUE(log.has(Level::Warn, kClient, "No `Location` found in redirect"));
}

// The redirect target receives the new path, but its Host header still names the first server, and
// the success log names the first URL.
TEST_F(Transport, RedirectIsFollowedWithTheFirstHostHeader) {
    TestServer target;
    const std::string next = target.url("/next?y=2");
    TestServer first([&](const auto&, int) { return answer(http::status::found, next); });
    LogCapture log;
    auto c = connect_ok(first.url("/first"));
    ASSERT_TRUE(c.conn);
    EXPECT_TRUE(log.has(Level::Debug, kClient, "Redirecting to " + next));
    EXPECT_TRUE(log.has(Level::Info, kConn, "Successfully connected to WebSocket: " + first.url("/first")));
    auto seen = target.handshakes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/next?y=2");
    EXPECT_EQ(seen[0].headers.at(0),
              (std::pair<std::string, std::string>{"Host", "localhost:" + std::to_string(first.port())}));
    ASSERT_TRUE(c.conn->send_message("echo via redirect"));
    auto got = next_message(c.rx);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "via redirect");
    close_and_wait(c);
}

TEST_F(Transport, RedirectChainStopsAfterTheLimit) {
    TestServer loop([](const http::request<http::string_body>& req, int) {
        // The redirect reuses the request's own Host value, so every hop lands on this same
        // server.
        return answer(http::status::found, "wss://" + std::string(req[http::field::host]) + "/again");
    });
    const std::string self_url = loop.url("/again");
    LogCapture log;
    auto [tx, rx] = unbounded_channel<TransportMessage>();
    auto conn = base_websocket_client::connect(loop.url(), std::nullopt, std::move(tx), quiet_heartbeat());
    ASSERT_FALSE(conn);
    EXPECT_EQ(text_of(conn.error()), "HTTP error: 302 Found");
    // 255 handshakes reach the server, 254 redirects are followed and logged, and the last 302 is
    // returned as the error.
    EXPECT_EQ(log.count("Redirecting to " + self_url), 254u);
    EXPECT_EQ(loop.handshakes().size(), 255u);
}

}  // namespace
