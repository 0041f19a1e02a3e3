#include "transport/websocket_connection.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

// Asio uses thread fences, which the thread sanitizer cannot model; its
// warning about them is not about this code.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "foundation/done_signal.hpp"
#include "foundation/file.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "transport/close_layer.hpp"
#include "transport/heartbeat.hpp"

namespace sdk_core::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using kestal::Error;
using kestal::Result;
using kestal::Unexpected;

namespace {

constexpr std::string_view kClientTarget = "sdk_core::transport::base_websocket_client";
constexpr std::string_view kConnTarget = "sdk_core::transport::websocket_connection";
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Redirects followed by one connect: the attempt counter is an 8-bit number
// and a redirect is followed while it is at most this value.
constexpr unsigned kLastRedirectCount = 253;

Error io_error(std::string_view text) { return Error::facility("io", fmt::format("IO error: {}", text)); }
Error url_error(std::string_view text) { return Error::facility("url", fmt::format("URL error: {}", text)); }
Error ws_protocol_error(std::string_view text) {
    return Error::facility("websocket", fmt::format("WebSocket protocol error: {}", text));
}
Error closed_error() { return Error::facility("websocket", "Trying to work with closed connection"); }
Error send_after_closing_error() { return ws_protocol_error("Sending after closing is not allowed"); }

// "[1, 2, 3]": the byte values of a control frame payload.
std::string bytes_debug(std::string_view payload) {
    std::string out = "[";
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(static_cast<unsigned char>(payload[i]));
    }
    return out + "]";
}

std::string close_code_debug(std::uint16_t code) {
    switch (code) {
        case 1000: return "Normal";
        case 1001: return "Away";
        case 1002: return "Protocol";
        case 1003: return "Unsupported";
        case 1005: return "Status";
        case 1006: return "Abnormal";
        case 1007: return "Invalid";
        case 1008: return "Policy";
        case 1009: return "Size";
        case 1010: return "Extension";
        case 1011: return "Error";
        case 1012: return "Restart";
        case 1013: return "Again";
        default: break;
    }
    if (code >= 3000 && code <= 3999) return fmt::format("Iana({})", code);
    if (code >= 4000 && code <= 4999) return fmt::format("Library({})", code);
    return fmt::format("Bad({})", code);
}

// "None", or "Some(CloseFrame { code: Normal, reason: \"bye\" })".
std::string close_frame_debug(const websocket::close_reason& reason) {
    if (reason.code == websocket::close_code::none) return "None";
    return fmt::format("Some(CloseFrame {{ code: {}, reason: {} }})", close_code_debug(reason.code),
                       kestal::debug_quote(std::string_view(reason.reason.data(), reason.reason.size())));
}

bool is_visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

std::string http_status_text(const websocket::response_type& res) {
    const unsigned code = res.result_int();
    std::string_view reason = http::obsolete_reason(res.result());
    if (reason == "<unknown-status>") reason = "<unknown status code>";
    return fmt::format("{} {}", code, reason);
}

Error http_error(const websocket::response_type& res) {
    return Error::facility("http", "HTTP error: " + http_status_text(res));
}

// Maps a failed WebSocket handshake to its error text.
Error handshake_error(const beast::error_code& ec) {
    using we = websocket::error;
    if (ec == we::no_connection || ec == we::no_connection_upgrade)
        return ws_protocol_error("No \"Connection: upgrade\" header");
    if (ec == we::no_upgrade || ec == we::no_upgrade_websocket)
        return ws_protocol_error("No \"Upgrade: websocket\" header");
    if (ec == we::no_sec_accept || ec == we::bad_sec_accept)
        return ws_protocol_error("Key mismatch in \"Sec-WebSocket-Accept\" header");
    if (ec == we::bad_http_version) return ws_protocol_error("HTTP version must be 1.1 or higher");
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::end_of_stream)
        return Error::facility("http", "HTTP format error: " + ec.message());
    return io_error(ec.message());
}

// The parts of a ws/wss URI that a connect attempt needs.
struct Endpoint {
    bool tls = false;
    std::string host;         // without IPv6 brackets
    std::string host_header;  // authority without user-info
    std::string port;
    std::string target;       // path and query
    std::string text;         // the URI as given
};

Result<boost::urls::url_view> parse_uri(std::string_view text) {
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) return Unexpected(Error::facility("http", "HTTP format error: " + parsed.error().message()));
    return *parsed;
}

Result<Endpoint> endpoint_of(const boost::urls::url_view& u) {
    Endpoint e;
    const std::string_view scheme = u.has_scheme() ? std::string_view(u.scheme()) : std::string_view();
    if (scheme == "wss") e.tls = true;
    else if (scheme != "ws") return Unexpected(url_error("URL scheme not supported"));
    if (!u.has_authority()) return Unexpected(url_error("No host name in the URL"));
    if (u.encoded_host().empty()) return Unexpected(url_error("URL contains empty host name"));
    e.host = u.host_address();
    e.host_header = std::string(u.encoded_host_and_port());
    e.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (e.tls ? "443" : "80");
    e.target = std::string(u.encoded_path());
    if (e.target.empty()) e.target = "/";
    if (u.has_query()) e.target += "?" + std::string(u.encoded_query());
    e.text = std::string(u.buffer());
    return e;
}

// A TLS client configuration made fresh for each connect: TLS 1.2 and 1.3,
// the peer verified against the roots of SSL_CERT_FILE (read now) or the
// system's default trust store.
Result<std::unique_ptr<ssl::context>> make_tls_context() {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx->native_handle(), TLS1_3_VERSION);
    ctx->set_verify_mode(ssl::verify_peer);
    beast::error_code ec;
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
        auto pem = foundation::read_whole_file(file);
        if (!pem) return Unexpected(io_error(std::strerror(pem.error().error)));
        ctx->add_certificate_authority(asio::buffer(*pem), ec);
        if (ec) return Unexpected(Error::facility("tls", "TLS error: " + ec.message()));
    } else {
        ctx->set_default_verify_paths(ec);
        if (ec) return Unexpected(Error::facility("tls", "TLS error: " + ec.message()));
    }
    return ctx;
}

std::int64_t now_ticks(std::chrono::milliseconds tick) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch) / tick;
}

}  // namespace

std::string log_id_debug(std::optional<std::uint32_t> log_id) {
    return log_id ? fmt::format("Some({})", *log_id) : std::string("None");
}

// ---------------------------------------------------------------------------

class WebSocketConnection::Impl {
public:
    virtual ~Impl() = default;
    virtual Result<void> send(std::string text) = 0;
    virtual void shutdown() = 0;
    virtual void record_released() = 0;

    bool wait_finished(std::chrono::steady_clock::time_point deadline) { return finished_->wait_until(deadline); }

protected:
    // Set by the I/O thread once it has run out of work and let go of the
    // connection.
    const std::shared_ptr<foundation::DoneSignal> finished_ = std::make_shared<foundation::DoneSignal>();
};

namespace {

// Whether a failed attempt may be redirected, and where the answer was.
struct AttemptFailure {
    Error error;
    std::optional<websocket::response_type> response;  // a handshake answer other than 101
};

template <bool Tls>
class Session final : public WebSocketConnection::Impl, public std::enable_shared_from_this<Session<Tls>> {
    using Socket = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
    using Ws = websocket::stream<CloseLayer<Socket>>;

public:
    Session(std::unique_ptr<ssl::context> ctx, std::optional<std::uint32_t> log_id, const ConnectionTimings& t)
        : ctx_(std::move(ctx)), log_id_(log_id_debug(log_id)), timings_(t), heartbeat_timer_(ioc_) {
        if constexpr (Tls) ws_.emplace(ioc_, *ctx_);
        else ws_.emplace(ioc_);
    }

    // Runs the connect attempt on the calling thread.
    std::expected<void, AttemptFailure> open(const Endpoint& e, const std::string& first_host_header) {
        std::optional<std::expected<void, AttemptFailure>> out;
        asio::co_spawn(ioc_, open_async(e, first_host_header),
                       [&](std::exception_ptr ep, std::expected<void, AttemptFailure> r) {
                           if (ep) out = std::unexpected(AttemptFailure{Error::message("internal failure"), {}});
                           else out = std::move(r);
                           // A failed handshake may leave its timer armed; the
                           // attempt is over either way.
                           ioc_.stop();
                       });
        ioc_.run();
        ioc_.restart();
        if (!out) return std::unexpected(AttemptFailure{Error::message("internal failure"), {}});
        if (!*out) {
            beast::error_code ignored;
            beast::get_lowest_layer(*ws_).socket().close(ignored);
        }
        return std::move(*out);
    }

    // Starts the reader and the heartbeat on a new I/O thread.
    void start(TransportSender transport, DirectConsumer direct) {
        direct_ = std::move(direct);
        reader_tx_ = transport;
        heartbeat_tx_ = std::move(transport);
        last_pong_ = now_ticks(timings_.pong_clock_tick);
        work_.emplace(ioc_.get_executor());
        auto self = this->shared_from_this();
        install_control_callback();
        asio::post(ioc_, [self] {
            KV_LOG(Trace, kConnTarget, "Starting msg dispatching loop");
            self->read_next();
        });
        asio::post(ioc_, [self] { self->heartbeat_cycle(); });
        std::thread([self, finished = finished_]() mutable {
            self->ioc_.run();
            {
                // From now on nothing is posted: a handler queued on a context
                // that no thread runs would hold the session for ever.
                std::lock_guard lock(self->state_mutex_);
                self->io_ended_ = true;
            }
            // What was posted between the end of the run and the flag.
            self->ioc_.restart();
            self->ioc_.run();
            // The TLS stream goes here, on the thread whose TLS library state
            // is released below, whichever thread lets go of the session last.
            self->ws_.reset();
            self->ctx_.reset();
            self.reset();
            OPENSSL_thread_stop();  // this thread's TLS library state
            finished->set();
        }).detach();
    }

    Result<void> send(std::string text) override {
        std::lock_guard lock(state_mutex_);
        if (terminated_) return Unexpected(closed_error());
        if (close_started_) return Unexpected(send_after_closing_error());
        asio::post(ioc_, [self = this->shared_from_this(), text = std::move(text)]() mutable {
            self->write_queue_.push_back(std::move(text));
            self->pump_writes();
        });
        return {};
    }

    void shutdown() override {
        KV_LOG(Trace, kConnTarget, "Shutting down WebSocket connection for SDK {}", log_id_);
        // The flag is up before the I/O thread can see the posted close, so the
        // cancelled heartbeat wait below finds it and ends the schedule.
        stop_flag_ = true;
        {
            std::lock_guard lock(state_mutex_);
            close_started_ = true;
            if (!io_ended_) {
                asio::post(ioc_, [self = this->shared_from_this()] {
                    // A pending heartbeat wait would keep the I/O thread (and
                    // with it the socket) alive for up to a whole ping interval.
                    self->heartbeat_timer_.cancel();
                    self->close_once();
                });
            }
            work_.reset();
        }
    }

    void record_released() override {
        std::lock_guard lock(state_mutex_);
        work_.reset();
    }

private:
    asio::awaitable<std::expected<void, AttemptFailure>> open_async(Endpoint e, std::string first_host_header) {
        auto fail = [](Error err) { return std::unexpected(AttemptFailure{std::move(err), {}}); };
        tcp::resolver resolver(ioc_);
        auto [rec, results] = co_await resolver.async_resolve(e.host, e.port, kNoThrow);
        if (rec) co_return fail(io_error(rec.message()));

        auto& tcp_layer = beast::get_lowest_layer(*ws_);
        bool connected = false;
        for (const auto& entry : results) {
            std::ostringstream address;
            address << entry.endpoint();
            KV_LOG(Debug, kClientTarget, "Trying to contact {} at {}...", e.text, address.str());
            tcp_layer.expires_after(timings_.tcp_connect);
            auto [cec] = co_await tcp_layer.async_connect(entry.endpoint(), kNoThrow);
            if (!cec) {
                connected = true;
                break;
            }
            beast::error_code ignored;
            tcp_layer.socket().close(ignored);
        }
        if (!connected) co_return fail(url_error("Unable to connect to " + e.text));
        tcp_layer.expires_never();

        beast::error_code ec;
        tcp_layer.socket().set_option(tcp::no_delay(true), ec);
        if (ec) co_return fail(io_error(ec.message()));

        if constexpr (Tls) {
            auto& tls = ws_->next_layer().next_layer();
            beast::error_code addr_ec;
            asio::ip::make_address(e.host, addr_ec);
            if (addr_ec && !SSL_set_tlsext_host_name(tls.native_handle(), e.host.c_str()))
                co_return fail(Error::facility("tls", "TLS error: invalid server name"));
            tls.set_verify_mode(ssl::verify_peer);
            tls.set_verify_callback(ssl::host_name_verification(e.host));
            tcp_layer.expires_after(timings_.handshake);
            auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kNoThrow);
            tcp_layer.expires_never();
            if (hec) co_return fail(io_error(hec.message()));
        }

        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = timings_.handshake;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_->set_option(timeouts);
        ws_->read_message_max(0);  // no limit
        ws_->auto_fragment(false);
        ws_->set_option(websocket::stream_base::decorator([first_host_header](websocket::request_type& req) {
            // Our own header set, in our order; only the key is Beast's.
            const std::string key(req[http::field::sec_websocket_key]);
            for (auto f : {http::field::host, http::field::upgrade, http::field::connection,
                           http::field::sec_websocket_key, http::field::sec_websocket_version,
                           http::field::user_agent})
                req.erase(f);
            req.set(http::field::host, first_host_header);
            req.set(http::field::connection, "Upgrade");
            req.set(http::field::upgrade, "websocket");
            req.set(http::field::sec_websocket_version, "13");
            req.set(http::field::sec_websocket_key, key);
        }));
        websocket::response_type res;
        auto [wec] = co_await ws_->async_handshake(res, e.host_header, e.target, kNoThrow);
        if (wec == websocket::error::upgrade_declined)
            co_return std::unexpected(AttemptFailure{http_error(res), std::move(res)});
        if (wec) co_return fail(handshake_error(wec));
        // From now on the handshake bound is that of the closing handshake
        // (ours, or the one the stream starts on a protocol violation): a
        // peer that never answers the Close has its socket closed, which
        // ends the reader like any I/O error.
        timeouts.handshake_timeout = timings_.closing;
        ws_->set_option(timeouts);
        ws_->text(true);
        ws_->next_layer().frames_begin();
        co_return std::expected<void, AttemptFailure>{};
    }

    void install_control_callback() {
        ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            const std::string_view data(payload.data(), payload.size());
            switch (kind) {
                case websocket::frame_type::ping:
                    KV_LOG(Trace, kConnTarget, "received message = Ok(Ping({}))", bytes_debug(data));
                    KV_LOG(Trace, kConnTarget, "received ping = {}", bytes_debug(data));
                    // The stream answers with a pong carrying the same payload.
                    KV_LOG(Trace, kConnTarget, "done ping");
                    break;
                case websocket::frame_type::pong:
                    last_pong_ = now_ticks(timings_.pong_clock_tick);
                    KV_LOG(Trace, kConnTarget, "received message = Ok(Pong({}))", bytes_debug(data));
                    KV_LOG(Trace, kConnTarget, "received pong = {}", bytes_debug(data));
                    break;
                case websocket::frame_type::close: {
                    const std::string frame = close_frame_debug(ws_->reason());
                    KV_LOG(Trace, kConnTarget, "received message = Ok(Close({}))", frame);
                    KV_LOG(Trace, kConnTarget, "received close = {}", frame);
                    close_frame_seen_ = true;
                    std::lock_guard lock(state_mutex_);
                    close_started_ = true;
                    break;
                }
            }
        });
    }

    // --- reader --------------------------------------------------------------

    // Hands an item on: to the direct consumer when it takes it, else on the
    // channel. False when the channel's receiver is gone.
    bool hand_on(const TransportSender& tx, TransportMessage item) {
        if (direct_ && direct_(item)) return true;
        return tx.send(std::move(item)).has_value();
    }

    void read_next() {
        ws_->async_read(read_buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(const beast::error_code& ec) {
        if (!ec) {
            const auto bytes = read_buffer_.cdata();
            std::string_view raw(static_cast<const char*>(bytes.data()), bytes.size());
            std::string text;
            if (ws_->got_text()) {
                // Room after the text: a parser that reads a little past a
                // text's end takes it in place.
                text.reserve(raw.size() + kReceivedTextRoom);
                text.assign(raw);
                KV_LOG(Trace, kConnTarget, "received message = Ok(Text({}))", kestal::debug_quote(text));
            } else {
                KV_LOG(Trace, kConnTarget, "received message = Ok(Binary({}))", bytes_debug(raw));
                text = foundation::utf8_lossy(raw);
            }
            read_buffer_.consume(read_buffer_.size());
            if (!hand_on(reader_tx_, TransportMessage::text_message(std::move(text)))) return end_reader(false);
            return read_next();
        }
        if (close_timed_out_ && !close_frame_seen_) {
            // Our Close went unanswered for the closing bound: the socket was closed.
            const std::string text = beast::error_code(beast::error::timeout).message();
            KV_LOG(Trace, kConnTarget, "received message = Err(Io({}))", text);
            KV_LOG(Debug, kConnTarget, "WS IO Error for Chrome #{}: {}", log_id_, text);
            return end_reader(false);
        }
        bool close_handshake = false;
        if (ec == websocket::error::closed) {
            // The Close frame was logged when it arrived.
            close_handshake = true;
        } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated ||
                   ec == http::error::end_of_stream) {
            KV_LOG(Trace, kConnTarget, "received message = Err(Protocol(ResetWithoutClosingHandshake))");
            KV_LOG(Debug, kConnTarget, "Protocol(ResetWithoutClosingHandshake)");
        } else if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
            KV_LOG(Trace, kConnTarget, "received message = Err(AlreadyClosed)");
            KV_LOG(Debug, kConnTarget, "AlreadyClosed");
        } else if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) {
            // The peer broke the protocol (bad frame, bad UTF-8 text, ...):
            // the connection is given up like on an I/O error.
            KV_LOG(Trace, kConnTarget, "received message = Err(Protocol({}))", ec.message());
            KV_LOG(Error, kConnTarget, "Unhandled WebSocket error for Chrome #{}: Protocol({})", log_id_,
                   ec.message());
        } else {
            KV_LOG(Trace, kConnTarget, "received message = Err(Io({}))", ec.message());
            KV_LOG(Debug, kConnTarget, "WS IO Error for Chrome #{}: {}", log_id_, ec.message());
        }
        end_reader(close_handshake);
    }

    void end_reader(bool close_handshake) {
        reader_ended_ = true;
        close_timer_.cancel();
        {
            std::lock_guard lock(state_mutex_);
            // After a Close frame a send is refused as "after closing"; after
            // any other end the connection is simply gone.
            if (!close_handshake) terminated_ = true;
            close_started_ = true;
        }
        KV_LOG(Info, kConnTarget, "Sending shutdown message to message handling loop");
        if (!hand_on(reader_tx_, TransportMessage::connection_shutdown()))
            KV_LOG(Warn, kConnTarget, "Couldn't send message to transport loop telling it to shut down");
        reader_tx_.reset();
        KV_LOG(Trace, kConnTarget, "Quit loop msg dispatching loop");
    }

    // --- writer --------------------------------------------------------------

    void pump_writes() {
        if (writing_ || write_queue_.empty()) return;
        writing_ = true;
        ws_->async_write(asio::buffer(write_queue_.front()),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->writing_ = false;
                             if (ec) {
                                 // The connection is broken; the reader reports the loss.
                                 self->write_queue_.clear();
                                 return;
                             }
                             self->write_queue_.pop_front();
                             if (self->write_queue_.empty() && self->closing_ours_) return self->send_close();
                             self->pump_writes();
                         });
    }

    // Starts our closing handshake: the Close goes out after the frames
    // already queued, and the reader goes on handing messages on until the
    // peer's Close ends it (see CloseLayer). The handshake, and the end of
    // the stream after it, are bounded by the closing time: then the socket
    // is closed.
    void close_once() {
        if (close_requested_ || close_frame_seen_) return;  // a close is already under way
        close_requested_ = true;
        if (!ws_->is_open()) {
            KV_LOG(Debug, kConnTarget, "Couldn't shut down WS connection for SDK {}: {}", log_id_,
                   closed_error().get<kestal::FacilityError>()->text);
            // The stream may be closing on its own (after a protocol
            // violation it waits, without a bound, for the peer to end the
            // TCP connection): give it the closing bound, then close the socket.
            if (!reader_ended_) close_socket_after(timings_.closing, false);
            return;
        }
        closing_ours_ = true;
        close_socket_after(timings_.closing, true);
        if (!writing_ && write_queue_.empty()) send_close();
    }

    void send_close() {
        std::array<unsigned char, 4> key{};
        // The Close carries no payload: its masking key hides nothing.
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) key = {0x5a, 0x5a, 0x5a, 0x5a};
        ws_->next_layer().send_close(key, this->shared_from_this());
    }

    // Closes the socket after `bound` unless the reader has ended by then;
    // `ours`: the bound is that of our own closing handshake.
    void close_socket_after(std::chrono::milliseconds bound, bool ours) {
        close_timer_.expires_after(bound);
        close_timer_.async_wait([self = this->shared_from_this(), ours](beast::error_code ec) {
            if (ec || self->reader_ended_) return;
            self->close_timed_out_ = ours;
            beast::error_code ignored;
            beast::get_lowest_layer(*self->ws_).socket().close(ignored);
        });
    }

    // --- heartbeat -----------------------------------------------------------

    void heartbeat_cycle() {
        if (stop_flag_) {
            KV_LOG(Info, kConnTarget, "====stop ping pong schedule====");
            heartbeat_tx_.reset();
            return;
        }
        if (!ping_pending_ && !close_requested_ && ws_->is_open()) {
            ping_pending_ = true;
            // A failed ping is not reported: the pong check alone decides.
            ws_->async_ping({}, [self = this->shared_from_this()](beast::error_code) { self->ping_pending_ = false; });
        }
        const std::int64_t t = now_ticks(timings_.pong_clock_tick);
        heartbeat_timer_.expires_after(timings_.pong_check);
        heartbeat_timer_.async_wait([self = this->shared_from_this(), t](beast::error_code ec) {
            if (self->stop_flag_) return self->heartbeat_cycle();
            if (!ec) self->check_pong(t);
        });
    }

    void check_pong(std::int64_t ping_tick) {
        const auto verdict = pong_watch_.check(last_pong_, ping_tick);
        if (verdict != PongWatch::Verdict::Answered) {
            if (!hand_on(heartbeat_tx_, TransportMessage::pong_missed()))
                KV_LOG(Warn, kConnTarget, "Couldn't send message to transport loop telling it pong missed");
        }
        if (verdict == PongWatch::Verdict::GiveUp) {
            KV_LOG(Warn, kConnTarget, "decide to be disconnect");
            if (!hand_on(heartbeat_tx_, TransportMessage::connection_shutdown()))
                KV_LOG(Warn, kConnTarget, "Couldn't send message to transport loop telling it to shut down");
            heartbeat_tx_.reset();
            return;
        }
        heartbeat_timer_.expires_after(timings_.ping_interval - timings_.pong_check);
        heartbeat_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec || self->stop_flag_) self->heartbeat_cycle();
        });
    }

    // Destroyed last: everything below is bound to it.
    asio::io_context ioc_{1};
    std::unique_ptr<ssl::context> ctx_;
    std::optional<Ws> ws_;
    const std::string log_id_;
    const ConnectionTimings timings_;

    // Shared with the calling threads.
    std::mutex state_mutex_;
    bool close_started_ = false;  // our shutdown or the peer's Close: sends are refused
    bool terminated_ = false;     // the connection has ended
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    bool io_ended_ = false;  // the I/O thread has run out of work: post nothing more
    std::atomic<bool> stop_flag_{false};
    std::atomic<std::int64_t> last_pong_{0};

    // I/O thread only.
    TransportSender reader_tx_;
    TransportSender heartbeat_tx_;
    DirectConsumer direct_;
    beast::flat_buffer read_buffer_;
    std::deque<std::string> write_queue_;
    bool writing_ = false;
    bool ping_pending_ = false;
    bool close_requested_ = false;
    bool close_frame_seen_ = false;
    bool reader_ended_ = false;
    bool closing_ours_ = false;     // our closing handshake has begun on an open stream
    bool close_timed_out_ = false;  // our Close went unanswered: the socket was closed
    PongWatch pong_watch_;
    asio::steady_timer heartbeat_timer_;
    asio::steady_timer close_timer_{ioc_};
};

template <bool Tls>
std::expected<std::shared_ptr<WebSocketConnection::Impl>, AttemptFailure> attempt(
    const Endpoint& e, const std::string& first_host_header, std::optional<std::uint32_t> log_id,
    const ConnectionTimings& timings, TransportSender& transport, const DirectConsumer& direct) {
    std::unique_ptr<ssl::context> ctx;
    if constexpr (Tls) {
        auto made = make_tls_context();
        if (!made) return std::unexpected(AttemptFailure{std::move(made.error()), {}});
        ctx = std::move(*made);
    }
    auto session = std::make_shared<Session<Tls>>(std::move(ctx), log_id, timings);
    if (auto opened = session->open(e, first_host_header); !opened) return std::unexpected(std::move(opened.error()));
    session->start(std::move(transport), direct);
    return session;
}

}  // namespace

// ---------------------------------------------------------------------------

WebSocketConnection::WebSocketConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketConnection::~WebSocketConnection() {
    KV_LOG(Info, kConnTarget, "dropping websocket connection");
    impl_->record_released();
}

Result<void> WebSocketConnection::send_message(std::string text) { return impl_->send(std::move(text)); }

void WebSocketConnection::shutdown() { impl_->shutdown(); }

bool WebSocketConnection::wait_finished(std::chrono::steady_clock::time_point deadline) const {
    return impl_->wait_finished(deadline);
}

namespace base_websocket_client {

Result<std::shared_ptr<WebSocketConnection>> connect(std::string_view url, std::optional<std::uint32_t> log_id,
                                                     TransportSender transport, const ConnectionTimings& timings,
                                                     DirectConsumer direct) {
    auto first = parse_uri(url);
    if (!first) return Unexpected(std::move(first.error()));
    boost::urls::url current(*first);
    std::string first_host_header;
    if (first->has_authority()) first_host_header = std::string(first->encoded_host_and_port());

    bool secured = false;  // an earlier hop was "wss"
    for (unsigned redirects = 0;; ++redirects) {
        auto endpoint = endpoint_of(current);
        if (!endpoint) return Unexpected(std::move(endpoint.error()));
        // A redirect from "wss" to "ws" would send the login in clear.
        if (secured && !endpoint->tls) return Unexpected(url_error("URL scheme not supported"));
        secured = secured || endpoint->tls;
        auto opened = endpoint->tls
                          ? attempt<true>(*endpoint, first_host_header, log_id, timings, transport, direct)
                          : attempt<false>(*endpoint, first_host_header, log_id, timings, transport, direct);
        if (opened) {
            KV_LOG(Info, kConnTarget, "Successfully connected to WebSocket: {}", url);
            return std::make_shared<WebSocketConnection>(std::move(*opened));
        }
        AttemptFailure& failure = opened.error();
        const auto& res = failure.response;
        if (!res || res->result_int() < 300 || res->result_int() > 399 || redirects > kLastRedirectCount)
            return Unexpected(std::move(failure.error));
        const auto location = res->find(http::field::location);
        if (location == res->end()) {
            KV_LOG(Warn, kClientTarget, "No `Location` found in redirect");
            return Unexpected(std::move(failure.error));
        }
        const std::string_view value(location->value().data(), location->value().size());
        if (!is_visible_ascii(value)) return Unexpected(Error::facility("http", "UTF-8 encoding error"));
        auto next = parse_uri(value);
        if (!next) return Unexpected(std::move(next.error()));
        current = boost::urls::url(*next);
        KV_LOG(Debug, kClientTarget, "Redirecting to {}", value);
    }
}

}  // namespace base_websocket_client
}  // namespace sdk_core::transport
