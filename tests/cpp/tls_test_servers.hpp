// Local TLS test peers: a throwaway PKI made with the openssl command, an
// HTTPS server answering the realtime-token request, a CONNECT proxy, and a
// guard that restores the proxy and certificate environment variables.
//
// Asio's handler fences use std::atomic_thread_fence, which GCC flags under
// -fsanitize=thread; the servers run on one thread of their own.
#pragma once
#pragma GCC diagnostic ignored "-Wtsan"

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "kestal/settings.hpp"

namespace kv_test {

namespace tls_detail {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
// With this token each co_await yields a tuple whose first element is the error code instead of
// throwing, so every step below checks it and ends the coroutine quietly.
inline constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
}  // namespace tls_detail
using namespace tls_detail;

// ---------------------------------------------------------------------------
// Certificates

struct Pki {
    // Set only when all four openssl runs succeed; dir and the paths may already be filled in when
    // it stays false.
    bool ok = false;
    fs::path dir;
    fs::path ca;          // trusted root
    fs::path other_ca;    // a root that issued nothing the servers use
    fs::path cert, key;   // for localhost, 127.0.0.1 and the market-data host, issued by `ca`
    fs::path wrong_cert, wrong_key;  // for another name, issued by `ca`
};

// True only when the shell command exits with status 0.
inline bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Removes `dir` at exit, in the process that made it only: a forked child
// that leaves through exit() runs the same static destructors, and would take
// the folder away from its parent's later tests.
struct DirRemover {
    fs::path dir;
    // Recorded when the remover is built, so the destructor can tell whether it runs in the
    // process that made the folder.
    pid_t owner = ::getpid();
    ~DirRemover() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        if (!dir.empty() && ::getpid() == owner) fs::remove_all(dir, ignored);
    }
};

// The PKI is built once, on the first call, through a function-local static, and every later call
// returns the same object. If mkdtemp fails, the result has ok false and an empty dir, and the
// remover then does nothing.
inline const Pki& pki() {
    static const Pki made = [] {
        Pki p;
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, and on
        // success it names the new folder.
        char tmpl[] = "/tmp/kv_realtime_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return p;
        p.dir = tmpl;
        p.ca = p.dir / "ca.pem";
        p.other_ca = p.dir / "other_ca.pem";
        p.cert = p.dir / "server.pem";
        p.key = p.dir / "server.key";
        p.wrong_cert = p.dir / "wrong.pem";
        p.wrong_key = p.dir / "wrong.key";
        // make_leaf reads the extension file named after the leaf, so "server.ext" and "wrong.ext"
        // must match the names passed to it.
        std::ofstream(p.dir / "server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:"
                                               << sdk_core::kestal::settings::marketdata_rest_host() << "\n"
                                               "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        std::ofstream(p.dir / "wrong.ext") << "subjectAltName=DNS:wrong.example.invalid\n"
                                              "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        // Shared by every key: a P-256 EC key, left unencrypted by -nodes so the servers can load
        // it without a passphrase.
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // Every command starts with cd into the folder, so the relative file names the commands
        // use are created there.
        const std::string in = "cd '" + p.dir.string() + "' && openssl ";
        const std::string quiet = " 2>/dev/null";
        // A self-signed root valid for two days, marked as a CA and allowed to sign certificates.
        auto make_ca = [&](const char* name, const char* cn) {
            return run(in + "req -x509 -new" + key + " -keyout " + name + ".key -out " + name +
                       ".pem -days 2 -subj /CN=" + cn +
                       " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" + quiet);
        };
        // A CSR followed by signing with ca.pem and ca.key, so both leaves chain to `ca` and
        // neither to `other_ca`.
        auto make_leaf = [&](const char* name) {
            return run(in + "req -new" + key + " -keyout " + name + ".key -out " + name + ".csr -subj /CN=" +
                       name + quiet) &&
                   run(in + "x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " +
                       name + ".pem -days 2 -extfile " + name + ".ext" + quiet);
        };
        // && stops at the first failed step and skips the rest. The roots come first because the
        // leaves need ca.key.
        p.ok = make_ca("ca", "test-root") && make_ca("other_ca", "other-root") && make_leaf("server") &&
               make_leaf("wrong");
        return p;
    }();
    // This is built after `made`, so it is destroyed before `made` at exit.
    static const DirRemover remover{made.dir};
    return made;
}

// ---------------------------------------------------------------------------
// Local HTTPS server answering the token request

struct Seen {
    // One request as the server read it: method, target, Content-Type header and body.
    std::string method, target, content_type, body;
};

// The answer used for every request read after it is set.
struct Reply {
    unsigned status = 200;
    std::string body;
    bool hang = false;  // read the request, never answer
};

// An HTTPS server on a loopback port chosen by the system. Each accepted connection runs its own
// session coroutine on the given io_context, which must be run by the caller. reply_ and seen_ are
// shared between those sessions and the test thread under mutex_.
class TokenServer {
public:
    TokenServer(asio::io_context& io, const fs::path& cert, const fs::path& key)
        : tls_(ssl::context::tls_server), acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
        tls_.use_certificate_chain_file(cert.string());
        tls_.use_private_key_file(key.string(), ssl::context::pem);
        asio::co_spawn(io, accept_loop(), asio::detached);
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port()) + "/marketdata"; }
    // Each session copies the reply under the lock right after reading its request, so a change
    // only affects requests read later.
    void reply(Reply r) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(r);
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(kAwait);
            // Any accept error ends the loop, and no further connections are taken.
            if (ec) co_return;
            // Spawning each session apart keeps a hanging session from holding up later accepts.
            asio::co_spawn(acceptor_.get_executor(), session(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> session(tcp::socket socket) {
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls_);
        // A failed TLS handshake ends the session before anything is recorded in seen().
        if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kAwait); ec) co_return;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        // Only one request is read per connection.
        if (auto [ec, n] = co_await http::async_read(stream, buffer, req, kAwait); ec) co_return;
        Reply r;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({std::string(req.method_string()), std::string(req.target()),
                             std::string(req[http::field::content_type]), req.body()});
            // The request is recorded and the reply copied under one lock, so a test that reads
            // seen() never misses a request whose reply has already been chosen.
            r = reply_;
        }
        if (r.hang) {
            // An hour-long wait keeps the connection open with no response, so the client sees an
            // answer that never comes.
            asio::steady_timer never(stream.get_executor(), std::chrono::hours(1));
            co_await never.async_wait(kAwait);
            co_return;
        }
        http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
        res.set(http::field::content_type, "application/json");
        // This marks the response with Connection: close, matching the one request each session
        // reads.
        res.keep_alive(false);
        res.body() = r.body;
        // Sets Content-Length from the body.
        res.prepare_payload();
        co_await http::async_write(stream, res, kAwait);
        // Write and TLS shutdown errors are ignored; the session ends either way.
        co_await stream.async_shutdown(kAwait);
    }

    ssl::context tls_;
    tcp::acceptor acceptor_;
    mutable std::mutex mutex_;
    Reply reply_;
    std::vector<Seen> seen_;
};

// ---------------------------------------------------------------------------
// Local CONNECT proxy (plain TCP) that records each request line

class ConnectProxy {
public:
    // A plain TCP proxy on a loopback port chosen by the system. It records each request line and
    // tunnels CONNECT requests in both directions.
    explicit ConnectProxy(asio::io_context& io) : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
        asio::co_spawn(io, accept_loop(), asio::detached);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Tunnels every CONNECT to 127.0.0.1:`port`, whatever host it names.
    void route_all_to(unsigned short port) {
        // Applies to connections whose request line is read after the call.
        std::lock_guard lock(mutex_);
        upstream_port_ = port;
    }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(kAwait);
            if (ec) co_return;
            asio::co_spawn(acceptor_.get_executor(), session(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> session(tcp::socket client) {
        asio::streambuf head;
        // Reads up to the blank line that ends the headers. The streambuf may already hold bytes
        // past it, which are forwarded upstream once the tunnel is up.
        auto [ec, n] = co_await asio::async_read_until(client, head, "\r\n\r\n", kAwait);
        if (ec) co_return;
        // n counts up to and including the delimiter, so exactly the header is copied out and
        // consumed, leaving only any early tunnel bytes.
        std::string line(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + n);
        head.consume(n);
        // Only the request line is kept, for example "CONNECT host:443 HTTP/1.1".
        line = line.substr(0, line.find("\r\n"));
        std::optional<unsigned short> fixed;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(line);
            fixed = upstream_port_;
        }
        std::istringstream words(line);
        std::string method, target;
        words >> method >> target;
        // Splitting at the last colon leaves any colons inside the host part with the host.
        const auto colon = target.rfind(':');
        // Anything other than a CONNECT to host:port gets a 405 and the connection ends.
        if (method != "CONNECT" || colon == std::string::npos) {
            co_await asio::async_write(client, asio::buffer(std::string_view("HTTP/1.1 405 No\r\n\r\n")), kAwait);
            co_return;
        }
        tcp::resolver resolver(client.get_executor());
        std::string host = target.substr(0, colon), port = target.substr(colon + 1);
        if (fixed) {
            host = "127.0.0.1";
            port = std::to_string(*fixed);
        }
        auto [rec, endpoints] = co_await resolver.async_resolve(host, port, kAwait);
        // A resolve or connect failure drops the client with no status line.
        if (rec) co_return;
        // Both sockets are held by shared_ptr so the two pump coroutines keep them alive after
        // this session returns.
        auto upstream = std::make_shared<tcp::socket>(client.get_executor());
        if (auto [cec, ep] = co_await asio::async_connect(*upstream, endpoints, kAwait); cec) co_return;
        co_await asio::async_write(
            client, asio::buffer(std::string_view("HTTP/1.1 200 Connection established\r\n\r\n")), kAwait);
        if (head.size() > 0) co_await asio::async_write(*upstream, head.data(), kAwait);
        auto down = std::make_shared<tcp::socket>(std::move(client));
        // One pump per direction, each copying bytes until its side fails or ends.
        asio::co_spawn(down->get_executor(), pump(down, upstream), asio::detached);
        asio::co_spawn(down->get_executor(), pump(upstream, down), asio::detached);
    }

    // Copies from one socket to the other until a read or write fails, end of stream included,
    // then half-closes the destination. The far side then sees end of stream while the reverse
    // pump keeps running.
    static asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
        std::array<char, 16384> data;
        for (;;) {
            auto [ec, n] = co_await from->async_read_some(asio::buffer(data), kAwait);
            if (ec) break;
            if (auto [wec, wn] = co_await asio::async_write(*to, asio::buffer(data.data(), n), kAwait); wec) break;
        }
        boost::system::error_code ignored;
        to->shutdown(tcp::socket::shutdown_send, ignored);
    }

    tcp::acceptor acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::optional<unsigned short> upstream_port_;
};

// ---------------------------------------------------------------------------
// Environment, restored after each test

class EnvGuard {
public:
    // Every proxy variable in both cases, plus SSL_CERT_FILE, is cleared at construction so a test
    // starts without them, and restored or unset again at destruction.
    static constexpr std::array kNames = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy",
                                          "HTTP_PROXY",  "no_proxy",    "NO_PROXY",  "SSL_CERT_FILE"};
    EnvGuard() {
        for (const char* name : kNames) {
            // Only variables that were set are saved, so at destruction an entry found means
            // restore it and no entry means unset it.
            if (const char* v = std::getenv(name)) saved_[name] = v;
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (const char* name : kNames) {
            auto it = saved_.find(name);
            if (it == saved_.end()) unsetenv(name);
            else setenv(name, it->second.c_str(), 1);
        }
    }

private:
    std::map<std::string, std::string> saved_;
};

}  // namespace kv_test
