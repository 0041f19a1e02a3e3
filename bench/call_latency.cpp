// Round-trip latency of method calls against a loopback TLS WebSocket peer
// that answers every request frame at once, next to the bare WebSocket round
// trip of the same frame to the same peer, in the same run.
//
//   call_latency [iterations]
//
// Prints p50 and p99 of: the bare round trip, one RSA-SHA1 signature, an
// unsigned waiting call and a signed non-waiting call (send, then wait on
// the reply channel), and the ratios to the bare round trip.
//
// A signature made right after the thread has slept on a socket costs more
// than one in a tight loop (the core has idled in between), and the p50 of a
// sum is not the sum of the p50s. So the signed call is compared with a bare
// round trip that signs first, measured in the same loop: both then do the
// same signing work under the same conditions, and the difference is what
// the SDK adds.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "cert/cert.hpp"
#include "kestal/methods.hpp"
#include "kestal/push.hpp"
#include "kestal/ws_connector.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace sdk_core;

// Every setup or measurement failure ends here: the message goes to stderr with the program's
// prefix and the process exits with status 1, so no table is printed from a partial run.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "call_latency: %s\n", what.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------
// Key material made for this run: a self-signed server certificate for
// "localhost" (also the trust anchor) and a user PKCS#12 file for signing.

struct KeyFree {
    // Deleters for the OpenSSL objects, so keys and certificates are freed on every path,
    // including `die`-free returns from main.
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Builds a version 3 certificate (the field value 2 means v3) whose subject and issuer are the
// same single CN entry, signed with its own key under SHA-256. With `server` set it also gets a
// DNS:localhost subject alternative name and a critical CA:TRUE, so one certificate can be both
// the peer's identity and the client's trust anchor and still pass host-name verification for
// "localhost".
X509Ptr self_signed(EVP_PKEY* key, const char* cn, long serial, bool server) {
    X509Ptr x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
    // Valid from an hour before now until a day after, so the certificate is already valid when
    // the handshakes run.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    X509_set_pubkey(x.get(), key);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    if (server) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // Issuer and subject certificate are both `x`, the self-signed case, so extension values
        // are resolved against this certificate.
        X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            // X509_add_ext stores a copy, which is why the local extension is freed straight
            // after.
            X509_add_ext(x.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    if (!X509_sign(x.get(), key, EVP_sha256())) die("cannot sign a certificate");
    return x;
}

// Writes the PEM into a memory BIO and copies it out. BIO_get_mem_data returns the length and a
// pointer into the BIO's own buffer, which goes with the BIO, so the string copy has to be made
// before returning.
std::string pem_of(X509* x) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), x);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// Same as `pem_of` for the private key, written unencrypted (no cipher, no password).
std::string pem_key_of(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// The stream state is checked after the write, so a failed open or write ends the run.
void write_file(const std::filesystem::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
    if (!out) die("cannot write " + path.string());
}

// ---------------------------------------------------------------------------
// The peer: answers each text message with a reply frame for its
// "_requestID" (an empty body, which passes the status check).

std::string reply_for(const std::string& frame) {
    // Takes the text after `"_requestID":"` up to the next quote; with no such key the id stays
    // "0". Example: the frame `{"_oprn":"XCPRecover","_requestID":"1"}{...}` gives id "1" and the
    // reply `{"Z":0,"_code":0,"_requestID":"1"}{}`.
    static constexpr std::string_view kKey = "\"_requestID\":\"";
    std::string id = "0";
    if (auto at = frame.find(kKey); at != std::string::npos) {
        const auto start = at + kKey.size();
        id = frame.substr(start, frame.find('"', start) - start);
    }
    return "{\"Z\":0,\"_code\":0,\"_requestID\":\"" + id + "\"}{}";
}

// A loopback TLS WebSocket server on one thread running its own io_context; each connection is
// served by a chain of async handlers that holds its stream.
class EchoPeer {
public:
    EchoPeer(const std::string& cert_pem, const std::string& key_pem)
        : ctx_(ssl::context::tls_server), acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        ctx_.use_certificate_chain(asio::buffer(cert_pem));
        ctx_.use_private_key(asio::buffer(key_pem), ssl::context::pem);
        // Read after the bind, once the system has chosen the port.
        port_ = acceptor_.local_endpoint().port();
        accept();
        // The thread starts last, once the accept is queued, so `run` has work pending and does
        // not return at once.
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~EchoPeer() {
        // The stop runs on the peer's own thread; `join` waits for it. Connections still open are
        // dropped with the io_context.
        asio::post(ioc_, [this] { ioc_.stop(); });
        thread_.join();
    }
    unsigned short port() const { return port_; }

private:
    using Ws = websocket::stream<beast::ssl_stream<tcp::socket>>;

    void accept() {
        // Each accepted socket turns off Nagle's delay so small replies go out at once, gets its
        // own session, and the accept is armed again. An accept error ends the accept chain.
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket sock) {
            if (ec) return;
            sock.set_option(tcp::no_delay(true));
            serve(std::make_shared<Ws>(std::move(sock), ctx_));
            accept();
        });
    }

    // Runs the TLS handshake, then the WebSocket upgrade, then the read loop, with replies sent as
    // text frames. Each handler captures the shared stream, so an error that arms no further
    // handler drops the last reference and closes the connection.
    static void serve(std::shared_ptr<Ws> ws) {
        ws->next_layer().async_handshake(ssl::stream_base::server, [ws](beast::error_code ec) {
            if (ec) return;
            ws->async_accept([ws](beast::error_code ec) {
                if (ec) return;
                ws->text(true);
                read(ws, std::make_shared<beast::flat_buffer>());
            });
        });
    }

    // Reads one message and answers it, emptying the buffer before the write so the next read
    // starts clean. The reply string is kept alive by the write handler, and the next read is
    // armed only after the write completes, so a stream never has two writes in flight.
    static void read(std::shared_ptr<Ws> ws, std::shared_ptr<beast::flat_buffer> buf) {
        ws->async_read(*buf, [ws, buf](beast::error_code ec, std::size_t) {
            if (ec) return;
            auto reply = std::make_shared<std::string>(reply_for(beast::buffers_to_string(buf->data())));
            buf->consume(buf->size());
            ws->async_write(asio::buffer(*reply), [ws, buf, reply](beast::error_code ec, std::size_t) {
                if (!ec) read(ws, buf);
            });
        });
    }

    // Concurrency hint 1: only the peer's thread runs this context.
    asio::io_context ioc_{1};
    ssl::context ctx_;
    tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// Measuring.

struct Stats {
    double p50_us;
    double p99_us;
};

// Untimed warm-up of iterations/10 + 10 runs (510 for 5000), then each run is timed with the
// steady clock in microseconds. The sorted samples give quantile q at index min(size-1,
// floor(q*size)): for 5000 samples, p50 is index 2500 and p99 index 4950. `main` never passes
// fewer than 100 iterations, so the vector is never empty.
Stats measure(int iterations, const std::function<void()>& once) {
    for (int i = 0; i < iterations / 10 + 10; ++i) once();  // warm-up
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
        const auto t0 = Clock::now();
        once();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
    return {at(0.50), at(0.99)};
}

// A fresh request for every call; both timed SDK loops send this same request.
kestal::Request recover_event() {
    return kestal::Command{std::nullopt, kestal::StockCommon::stock(), kestal::models::RecoverEvent{}, 1};
}

}  // namespace

int main(int argc, char** argv) {
    // `atoi` gives 0 for text that is not a number, so any argument below 100 runs 100 iterations;
    // 5000 without one.
    const int iterations = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    // One directory per process id, so runs at the same time do not share key files; it is removed
    // at the end.
    const auto dir = std::filesystem::temp_directory_path() / ("call_latency." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    // SSL_CERT_FILE names the file OpenSSL's default verify paths read, so a client that loads the
    // default paths trusts the peer's certificate.
    KeyPtr server_key(EVP_RSA_gen(2048));
    auto server_cert = self_signed(server_key.get(), "localhost", 1, true);
    const std::string cert_pem = pem_of(server_cert.get());
    write_file(dir / "ca.pem", cert_pem);
    ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);

    // The signing identity: its own key and a certificate without the server extensions.
    KeyPtr user_key(EVP_RSA_gen(2048));
    auto user_cert = self_signed(user_key.get(), "A123456789", 0x1234567, false);
    // Password "pw" and friendly name "user"; the zeros select OpenSSL's default algorithms,
    // iteration counts and key usage.
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        PKCS12_create("pw", "user", user_key.get(), user_cert.get(), nullptr, 0, 0, 0, 0, 0), PKCS12_free);
    if (!p12) die("cannot make the PKCS#12 file");
    {
        // The BIO lives only in this block, so the file is flushed and closed before `cert::load`
        // reads it.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file((dir / "user.p12").c_str(), "wb"), BIO_free);
        if (!bio || i2d_PKCS12_bio(bio.get(), p12.get()) != 1) die("cannot write the PKCS#12 file");
    }
    // The file is read back through the SDK's loader with the same password. The loaded
    // certificate is shared by the connector and the signature loops.
    auto loaded = cert::load((dir / "user.p12").string(), "pw");
    if (!loaded) die("cannot load the user certificate: " + loaded.error().display());
    auto user = std::make_shared<const cert::Cert>(std::move(*loaded));

    // Built before any client connects and declared before them, so it outlives the bare client
    // and the connector and still serves their closing frames.
    EchoPeer peer(cert_pem, pem_key_of(server_key.get()));
    const std::string url = "wss://localhost:" + std::to_string(peer.port()) + "/TASP/XCPXWS";

    // The bare round trip: a Beast client sending the frame a call sends.
    asio::io_context ioc;
    // Trusts only ca.pem, requires peer verification, sends SNI and checks the certificate name
    // against "localhost", the name its alternative name carries.
    ssl::context ctx(ssl::context::tls_client);
    ctx.load_verify_file((dir / "ca.pem").string());
    ctx.set_verify_mode(ssl::verify_peer);
    websocket::stream<beast::ssl_stream<tcp::socket>> bare(ioc, ctx);
    tcp::resolver resolver(ioc);
    // TCP connect, Nagle off, TLS handshake, then the WebSocket upgrade on the same path as the
    // SDK's URL.
    asio::connect(beast::get_lowest_layer(bare), resolver.resolve("localhost", std::to_string(peer.port())));
    beast::get_lowest_layer(bare).set_option(tcp::no_delay(true));
    SSL_set_tlsext_host_name(bare.next_layer().native_handle(), "localhost");
    bare.next_layer().set_verify_callback(ssl::host_name_verification("localhost"));
    bare.next_layer().handshake(ssl::stream_base::client);
    bare.handshake("localhost", "/TASP/XCPXWS");
    bare.text(true);
    const std::string frame =
        R"({"_oprn":"XCPRecover","_requestID":"1"}{"_json":1,"domn":"1","sbdm":"0"})";
    // One buffer for every read; emptying it after each reply keeps the reads from piling up.
    beast::flat_buffer buf;
    const Stats bare_rt = measure(iterations, [&] {
        bare.write(asio::buffer(frame));
        bare.read(buf);
        buf.consume(buf.size());
    });

    // A fixed text, so every signature does the same work.
    constexpr std::string_view kSignedText = "1,1,0,32800,6460,1234567,2330,500,1000";
    const Stats signature = measure(iterations, [&] {
        if (!cert::sign_base64(*user, kSignedText)) die("signature failed");
    });
    const Stats signed_bare_rt = measure(iterations, [&] {
        if (!cert::sign_base64(*user, kSignedText)) die("signature failed");
        bare.write(asio::buffer(frame));
        bare.read(buf);
        buf.consume(buf.size());
    });

    // The connector pushes callback messages and state events into these; the receivers are kept
    // alive but not read during the run.
    auto [event_tx, event_rx] = transport::unbounded_channel<kestal::CallbackMessage>();
    auto [state_tx, state_rx] = transport::unbounded_channel<kestal::SdkEvent>();
    kestal::WsConnector connector(url, user, std::nullopt, kestal::kSdkCallTimeout, event_tx, state_tx);
    // Any connect error ends the run before timing starts.
    if (auto c = connector.connect(); !c) die("connect failed: " + c.error().display());

    const auto& unsigned_route = kestal::methods::route(kestal::methods::Operation::RecoverEventData);
    const auto& signed_route = kestal::methods::route(kestal::methods::Operation::CancelConditionOrders);
    // The comparison only holds if the first route does not sign and the second does; any other
    // route table ends the run.
    if (unsigned_route.sign || !signed_route.sign) die("unexpected route table");

    const Stats waiting = measure(iterations, [&] {
        if (!connector.call(recover_event(), unsigned_route)) die("call failed");
    });
    const Stats signed_no_wait = measure(iterations, [&] {
        // The reply channel is waited on inside the timed run, so both the send and the wait for
        // the reply are counted.
        auto rx = connector.call_no_wait(recover_event(), signed_route);
        if (!rx || !kestal::wait_reply(*rx)) die("signed call failed");
    });

    std::printf("iterations: %d\n", iterations);
    // The ratio columns divide by the bare round trip at the same percentile.
    std::printf("%-34s %10s %10s %8s %8s\n", "", "p50 us", "p99 us", "p50 x", "p99 x");
    auto row = [&](const char* name, Stats s) {
        std::printf("%-34s %10.1f %10.1f %8.2f %8.2f\n", name, s.p50_us, s.p99_us, s.p50_us / bare_rt.p50_us,
                    s.p99_us / bare_rt.p99_us);
    };
    row("bare WebSocket round trip", bare_rt);
    row("RSA-SHA1 signature (2048 bit)", signature);
    row("signature + bare round trip", signed_bare_rt);
    row("unsigned waiting call", waiting);
    row("signed non-waiting call + wait", signed_no_wait);
    // Each SDK call minus the baseline that does the same work under the same conditions: the bare
    // trip for the unsigned call, the signing bare trip for the signed one.
    std::printf("added at p50: unsigned %.1f us over bare; signed %.1f us over signature + bare round trip\n",
                waiting.p50_us - bare_rt.p50_us, signed_no_wait.p50_us - signed_bare_rt.p50_us);
    // For contrast, the signed call minus separately measured p50s of the bare trip and the
    // tight-loop signature.
    std::printf("(signed over bare + tight-loop signature, summed p50s: %.1f us)\n",
                signed_no_wait.p50_us - bare_rt.p50_us - signature.p50_us);

    // The SDK connection and the bare client close before the directory goes; the peer is
    // destroyed after them as main returns.
    connector.disconnect();
    beast::error_code ignored;
    bare.close(websocket::close_code::normal, ignored);
    std::filesystem::remove_all(dir);
    return 0;
}
