// The one HTTPS request of the SDK's own: trading the market-data credential
// for a realtime market-data token.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.hpp"

namespace sdk_core::kestal {

// Time limits of the request: to establish the connection (proxy and TLS
// included), and for the whole exchange.
struct HttpTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{30'000};
};

// The path appended to the market-data REST base URL.
inline constexpr std::string_view kSdkTokenPath = "/v1.0/kestal/auth/sdk-token";

// POSTs {"payload": credential} as JSON to `base_url` + kSdkTokenPath and
// returns the reply's "token". Logs the base URL before the request and the
// token (masked) after it.
//
// Failures: `SdkError::RealtimeError` when the request fails (connection,
// proxy, TLS, time-out), when the reply's status is 400 or above, or when the
// reply holds no string "token"; the JSON reader's error, unchanged, when the
// reply body is not JSON.
//
// The server's certificate chain and host name are verified against the roots
// of the PEM file named by SSL_CERT_FILE when it is set, else against the
// system's roots. The proxy comes from `proxy_from_environment`.
Result<std::string> request_realtime_token(std::string_view credential, std::string_view base_url,
                                           HttpTimeouts timeouts = {});
// The same against the deployment's market-data REST base URL.
Result<std::string> request_realtime_token(std::string_view credential);

// The proxy URL for the request, from the first non-empty of https_proxy,
// HTTPS_PROXY, all_proxy, ALL_PROXY, http_proxy, HTTP_PROXY; none when all
// are unset or empty. NO_PROXY / no_proxy still exempt matching hosts.
std::optional<std::string> proxy_from_environment();

}  // namespace sdk_core::kestal
