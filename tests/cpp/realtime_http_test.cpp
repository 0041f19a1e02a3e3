// The realtime-token request against a local HTTPS server (certificates from a
// throwaway CA made with the openssl command) and local CONNECT proxies.

#include "kestal/kestal_sdk/realtime_http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "foundation/logger.hpp"
#include "log_capture.hpp"
#include "tls_test_servers.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using sdk_core::kestal::Error;
using sdk_core::kestal::HttpTimeouts;
using sdk_core::kestal::SdkError;
using sdk_core::kestal::request_realtime_token;

using kv_test::ConnectProxy;
using kv_test::EnvGuard;
using kv_test::pki;
using kv_test::Reply;
using kv_test::TokenServer;


// Each test gets one io_context run on a background thread. It serves a token server with the
// correct certificate, one whose certificate is for another name, and two CONNECT proxies.
// SSL_CERT_FILE points at the test CA, so the client trusts server_.
class RealtimeHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // The servers need the certificate files, so the test stops here if the openssl step
        // failed.
        ASSERT_TRUE(pki().ok) << "could not make test certificates with openssl";
        server_ = std::make_unique<TokenServer>(io_, pki().cert, pki().key);
        wrong_name_server_ = std::make_unique<TokenServer>(io_, pki().wrong_cert, pki().wrong_key);
        proxy_a_ = std::make_unique<ConnectProxy>(io_);
        proxy_b_ = std::make_unique<ConnectProxy>(io_);
        // The thread starts after the servers are built. The work guard keeps run() from returning
        // while nothing is pending.
        thread_ = std::thread([this] { io_.run(); });
        // Points the client's trust roots at the throwaway CA. Cases that need other roots
        // overwrite this variable.
        setenv("SSL_CERT_FILE", pki().ca.c_str(), 1);
    }
    void TearDown() override {
        // Dropping the guard and stopping the context lets run() return. The join must come before
        // destruction, because a joinable std::thread that is destroyed calls std::terminate.
        work_.reset();
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::vector<kv_test::LogLine> log() { return capture_.lines(); }

    kv_test::LogCapture capture_;  // declared first: it outlives the servers and their thread
    EnvGuard env_;
    asio::io_context io_;
    // Declared after io_, because its initializer takes io_'s executor.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::unique_ptr<TokenServer> server_, wrong_name_server_;
    std::unique_ptr<ConnectProxy> proxy_a_, proxy_b_;
    std::thread thread_;
};

// The log target under which the URL and token lines must appear.
constexpr std::string_view kLogTarget = "sdk_core::kestal::kestal_sdk::auth::auth";

TEST_F(RealtimeHttp, PostsTheCredentialAsJsonAndReturnsTheToken) {
    // The quote and backslash in the credential check the JSON escaping in the posted body, where
    // they appear as \" and \\.
    const std::string credential = "cred-\"quoted\"-\\-secret-0123456789";
    const std::string token = "tok-6f1d0c9e2b7a4e3f9a8b7c6d5e4f3a2b";
    // The "expires" field is ignored; only the token string is returned.
    server_->reply({200, R"({"token":")" + token + R"(","expires":3600})"});

    auto result = request_realtime_token(credential, server_->base_url());
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, token);

    const auto seen = server_->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The target is the path of base_url, which ends in /marketdata, followed by
    // /v1.0/kestal/auth/sdk-token.
    EXPECT_EQ(seen[0].target, "/marketdata/v1.0/kestal/auth/sdk-token");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[0].body, R"({"payload":"cred-\"quoted\"-\\-secret-0123456789"})");

    // The base URL is logged; neither the credential nor the token ever is.
    bool url_line = false, token_line = false;
    // Scans every captured line, whatever its target, for the token and for the secret tail of the
    // credential.
    for (const auto& r : log()) {
        EXPECT_EQ(r.message.find(token), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("secret-0123456789"), std::string::npos) << r.message;
        if (r.target == kLogTarget && r.message == "[realtime] url= " + server_->base_url()) url_line = true;
        // A token line must exist, yet the check above keeps the token itself out of it.
        if (r.target == kLogTarget && r.message.starts_with("realtime token = ")) token_line = true;
    }
    EXPECT_TRUE(url_line);
    EXPECT_TRUE(token_line);
}

TEST_F(RealtimeHttp, RefusedRepliesFailWithTheirCause) {
    enum class Outcome { Realtime, JsonReader };
    // Non-2xx statuses, and 200 replies without a string token, give a RealtimeError. A body that
    // is not JSON gives the JSON reader's error, which is not an SdkError.
    const struct {
        unsigned status;
        std::string body;
        Outcome outcome;
        std::string mentions;  // a text the display text must hold
    } cases[] = {
        {401, R"({"token":"not-for-you"})", Outcome::Realtime, "401"},
        {403, "", Outcome::Realtime, "403"},
        {404, "not found", Outcome::Realtime, "404"},
        {500, R"({"error":"boom"})", Outcome::Realtime, "500"},
        {200, R"({"tok":"x"})", Outcome::Realtime, "no token"},
        {200, R"({"token":7})", Outcome::Realtime, "no token"},
        {200, R"({"token":null})", Outcome::Realtime, "no token"},
        {200, R"(["token"])", Outcome::Realtime, "no token"},
        {200, "token=abc", Outcome::JsonReader, "parse error"},
        {200, "", Outcome::JsonReader, "parse error"},
        {200, R"({"token":"abc")", Outcome::JsonReader, "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        server_->reply({c.status, c.body});
        auto result = request_realtime_token("cred", server_->base_url());
        // The stream operand is evaluated only when the assertion fails, that is, when result
        // holds a token, so the dereference is valid there.
        ASSERT_FALSE(result.has_value()) << *result;
        const Error& e = result.error();
        EXPECT_NE(e.display().find(c.mentions), std::string::npos) << e.display();
        if (c.outcome == Outcome::Realtime) {
            ASSERT_TRUE(e.is<SdkError>()) << e.debug();
            EXPECT_EQ(e.get<SdkError>()->kind, SdkError::Kind::RealtimeError);
            EXPECT_TRUE(e.display().starts_with("Realtime Token error, ")) << e.display();
            // Only status failures must name the full request URL; the 200 "no token" rows need
            // not.
            if (c.status >= 400) {
                EXPECT_NE(e.display().find(server_->base_url() + "/v1.0/kestal/auth/sdk-token"), std::string::npos)
                    << e.display();
            }
        } else {
            EXPECT_FALSE(e.is<SdkError>()) << e.debug();
        }
    }
}

TEST_F(RealtimeHttp, UnverifiableOrUnreachableServersFail) {
    // Binding port 0 takes a free ephemeral port. Once scratch and the acceptor go out of scope,
    // nothing listens there.
    auto closed_port_url = [] {
        asio::io_context scratch;
        tcp::acceptor a(scratch, {asio::ip::make_address("127.0.0.1"), 0});
        return "https://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/marketdata";
    }();  // the port is free again once the acceptor is gone
    // A plain http URL aimed at the TLS server's own port.
    const auto plain_http_url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/marketdata";
    const struct {
        const char* name;
        std::string base_url;
        std::string roots;
    } cases[] = {
        {"server certificate from an untrusted root", server_->base_url(), pki().other_ca.string()},
        {"server certificate for another name", wrong_name_server_->base_url(), pki().ca.string()},
        {"roots file missing", server_->base_url(), (pki().dir / "missing.pem").string()},
        {"nothing listening", closed_port_url, pki().ca.string()},
        {"plain http refused", plain_http_url, pki().ca.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own roots file, replacing the CA path set in SetUp.
        setenv("SSL_CERT_FILE", c.roots.c_str(), 1);
        auto result = request_realtime_token("cred", c.base_url);
        ASSERT_FALSE(result.has_value()) << *result;
        ASSERT_TRUE(result.error().is<SdkError>()) << result.error().debug();
        EXPECT_EQ(result.error().get<SdkError>()->kind, SdkError::Kind::RealtimeError);
        // Every failure display names the base URL that was tried.
        EXPECT_NE(result.error().display().find(c.base_url), std::string::npos) << result.error().display();
    }
    // No request ever reached a server: the credential never left over an
    // unverified channel.
    EXPECT_TRUE(server_->seen().empty());
    EXPECT_TRUE(wrong_name_server_->seen().empty());
}

TEST_F(RealtimeHttp, ServerThatNeverAnswersTimesOut) {
    // The server takes the request but never replies.
    server_->reply({.status = 200, .body = "", .hang = true});
    const auto start = std::chrono::steady_clock::now();
    // Finishing under ten seconds shows the request gives up on its own. The single seen request
    // shows it timed out waiting for the reply, not while connecting.
    auto result = request_realtime_token("cred", server_->base_url(),
                                         HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(500)});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is<SdkError>()) << result.error().debug();
    EXPECT_EQ(result.error().get<SdkError>()->kind, SdkError::Kind::RealtimeError);
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(server_->seen().size(), 1u);
}

// The cases fix which proxy variable wins, that an empty variable counts as unset, and that
// NO_PROXY bypasses the proxy.
TEST_F(RealtimeHttp, ProxyFromTheEnvironment) {
    enum class Via { A, B, Direct };
    const struct {
        std::vector<std::pair<const char*, char>> env;  // variable -> 'A', 'B' or 'x' (the server itself)
        Via via;
    } cases[] = {
        {{{"HTTPS_PROXY", 'A'}}, Via::A},
        {{{"https_proxy", 'A'}}, Via::A},
        {{{"ALL_PROXY", 'A'}}, Via::A},
        {{{"all_proxy", 'A'}}, Via::A},
        {{{"HTTP_PROXY", 'A'}}, Via::A},
        {{{"http_proxy", 'A'}}, Via::A},
        // Scheme-specific before catch-all before plain-http; lower case first.
        {{{"HTTP_PROXY", 'B'}, {"ALL_PROXY", 'B'}, {"HTTPS_PROXY", 'A'}}, Via::A},
        {{{"https_proxy", 'A'}, {"HTTPS_PROXY", 'B'}}, Via::A},
        {{{"all_proxy", 'A'}, {"ALL_PROXY", 'B'}, {"http_proxy", 'B'}}, Via::A},
        {{{"ALL_PROXY", 'A'}, {"HTTP_PROXY", 'B'}}, Via::A},
        {{{"http_proxy", 'A'}, {"HTTP_PROXY", 'B'}}, Via::A},
        // An empty variable counts as unset.
        {{{"https_proxy", 'e'}, {"HTTPS_PROXY", 'A'}}, Via::A},
        {{}, Via::Direct},
        {{{"HTTPS_PROXY", 'A'}, {"NO_PROXY", 'x'}}, Via::Direct},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        // SSL_CERT_FILE is set after the per-case guard, so every case starts with the test CA as
        // its roots.
        setenv("SSL_CERT_FILE", pki().ca.c_str(), 1);
        std::string trace;
        for (const auto& [name, which] : c.env) {
            const std::string value = which == 'A'   ? proxy_a_->url()
                                      : which == 'B' ? proxy_b_->url()
                                      : which == 'x' ? std::string("127.0.0.1")
                                                     : std::string();
            setenv(name, value.c_str(), 1);
            trace += std::string(name) + "=" + which + " ";
        }
        SCOPED_TRACE(trace);
        // The proxies and the server keep counting across cases, so only the growth during this
        // case is compared.
        const auto before_a = proxy_a_->requests().size();
        const auto before_b = proxy_b_->requests().size();
        const auto before_server = server_->seen().size();
        server_->reply({200, R"({"token":"t"})"});

        auto result = request_realtime_token("cred", server_->base_url());
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(server_->seen().size(), before_server + 1);

        const auto a = proxy_a_->requests();
        const auto b = proxy_b_->requests();
        // Through a proxy the client asks for a CONNECT tunnel to the server's host and port, and
        // the server still sees the request itself.
        const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(server_->port()) + " HTTP/1.1";
        EXPECT_EQ(a.size() - before_a, c.via == Via::A ? 1u : 0u);
        // No case expects proxy B, so this checks that every losing variable was ignored.
        EXPECT_EQ(b.size() - before_b, c.via == Via::B ? 1u : 0u);
        if (c.via == Via::A) {
            EXPECT_EQ(a.back(), connect);
        }
    }
}

}  // namespace
