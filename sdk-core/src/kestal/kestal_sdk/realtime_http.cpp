/*
 * Trades a credential for a realtime token over a single libcurl easy handle. The request POSTs
 * {"payload": credential} to base_url plus kSdkTokenPath over HTTPS only, verifies the TLS peer
 * and host, and takes its proxy from the environment. The reply is collected into a size-capped
 * buffer. Curl failure, HTTP status, bad JSON and a missing token are each mapped to an error.
 * libcurl's global setup runs once per process, and unique_ptr deleters free the handle and header
 * list on every return path.
 */
#include "kestal/kestal_sdk/realtime_http.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/logger.hpp"
#include "kestal/settings.hpp"

namespace sdk_core::kestal {
namespace {

// The log target of this file's lines.
constexpr std::string_view kTarget = "sdk_core::kestal::kestal_sdk::auth::auth";
// A token reply is a few hundred bytes; anything far larger is refused.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

// A variable that is set but empty counts as unset, so an empty https_proxy falls through to the
// next name.
const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// These deleters let unique_ptr free the handle and the header list on every early return.
struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// `too_large` records that the cap stopped the transfer, so the error can name that cause instead
// of curl's own write error.
struct ReplySink {
    std::string body;
    bool too_large = false;
};

// libcurl may call this many times, with size*count bytes each time. Example: with 1048000 bytes
// held, a 1000-byte chunk exceeds 1048576, and returning 0 makes curl_easy_perform fail.
std::size_t collect_reply(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > kMaxReplyBytes) {
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, n);
    return n;
}

Error realtime_error(std::string text) {
    return SdkError::with_text(SdkError::Kind::RealtimeError, std::move(text));
}

}  // namespace

// The first non-empty variable wins, taken in order https, all, http, with the lower-case name
// before the upper-case one.
std::optional<std::string> proxy_from_environment() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy", "HTTP_PROXY"})
        if (const char* v = env_value(name)) return std::string(v);
    return std::nullopt;
}

// Default time-outs apply: 10000 ms to connect and 30000 ms overall.
Result<std::string> request_realtime_token(std::string_view credential) {
    return request_realtime_token(credential, settings::realtime_rest_url());
}

Result<std::string> request_realtime_token(std::string_view credential, std::string_view base_url,
                                           HttpTimeouts timeouts) {
    // call_once ensures the global init runs a single time even when several threads request
    // tokens.
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    KV_LOG(Info, kTarget, "[realtime] url= {}", base_url);

    // No separator is added, so a base URL ending in "/" yields "//v1.0/...".
    const std::string url = fmt::format("{}{}", base_url, kSdkTokenPath);
    const std::string body = nlohmann::json{{"payload", credential}}.dump();

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return Unexpected(realtime_error(fmt::format("request to {} failed: out of memory", url)));
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"));
    // No "Expect: 100-continue" round trip for the small body.
    if (headers) headers.reset(curl_slist_append(headers.release(), "Expect:"));

    ReplySink sink;
    // The buffer is zeroed so that an empty message can be told from one curl wrote on failure.
    char curl_message[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Only https is allowed, for the first request and for each of up to 10 redirects.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl reads `body` without copying it, and `body` stays alive until the perform below
    // returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_reply);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl_message);
    // Time-outs then use no signals, which matters when other threads run.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Millisecond counts are passed as long, 10000 and 30000 by default.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));

    // TLS: verified peer and host name, TLS 1.2 at least.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // A value of 2 requires the certificate to match the host name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (const char* roots = env_value("SSL_CERT_FILE")) {
        // These roots replace the system's, they are not added to them.
        curl_easy_setopt(h, CURLOPT_CAINFO, roots);
        // CAPATH is cleared so the system's directory of roots is not consulted as well.
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }

    // libcurl on its own ignores upper-case HTTP_PROXY and would not apply
    // http_proxy to an https URL; the choice is made here instead. An empty
    // proxy means a direct connection.
    const auto proxy = proxy_from_environment();
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");

    // This call blocks the caller for up to the total time-out.
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        // The reason is chosen in this order: the size cap, then curl's detailed message, then the
        // generic text for the code.
        std::string reason = sink.too_large ? "reply too large"
                             : curl_message[0] != '\0' ? std::string(curl_message)
                                                       : std::string(curl_easy_strerror(rc));
        return Unexpected(realtime_error(fmt::format("request to {} failed: {}", url, reason)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Any status of 400 or above fails, for example 401 or 503.
    if (status >= 400)
        return Unexpected(realtime_error(fmt::format("request to {} failed with HTTP status {}", url, status)));

    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(sink.body);
    } catch (const nlohmann::json::exception& e) {
        // An empty or malformed body yields the JSON reader's error, not RealtimeError.
        return Unexpected(Error::facility("json", e.what()));
    }
    // find is valid only on an object, so other values use end() as the "absent" mark.
    const auto token = reply.is_object() ? reply.find("token") : reply.end();
    if (!reply.is_object() || token == reply.end() || !token->is_string())
        return Unexpected(realtime_error(fmt::format("reply from {} holds no token", url)));

    std::string value = token->get<std::string>();
    // Only a masked form of the token reaches the log.
    KV_LOG(Info, kTarget, "realtime token = {}", logger::mask(value));
    return value;
}

}  // namespace sdk_core::kestal
