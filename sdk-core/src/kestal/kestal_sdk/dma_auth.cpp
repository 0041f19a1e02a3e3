// Direct-market-access login.
#include <string_view>

#include <nlohmann/json.hpp>

#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "foundation/file.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "kestal/methods.hpp"

namespace sdk_core::kestal {
namespace {

// The target under which this login's failures, notices and success are reported.
constexpr std::string_view kDmaTarget = "sdk_core::kestal::kestal_sdk::auth::dma_auth";
// Sent as the request's clerk and kept as the clerk of the opened session.
constexpr const char* kDmaClerk = "32801";

}  // namespace

namespace dma_auth {

// The file must open (otherwise an error naming the path), read, be valid UTF-8 and parse as JSON.
// The parsed value is dropped, so only well-formedness is checked.
Result<void> read_settings(const std::string& path) {
    auto text = foundation::read_whole_file(path);
    if (!text) {
        if (!text.error().opened) return Unexpected(DmaError::file_open_fail(path));
        return Unexpected(DmaError::of(DmaError::Kind::DmaFileReadError));
    }
    if (!foundation::is_valid_utf8(*text)) return Unexpected(DmaError::of(DmaError::Kind::DmaFileReadError));
    try {
        [[maybe_unused]] const auto parsed = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return Unexpected(Error::facility("json", e.what()));
    }
    return {};
}

models::DMAAuthenticate build_request(std::string personal_id, std::string password, std::string version) {
    models::DMAAuthenticate r;
    r.personal_id = std::move(personal_id);
    r.auin = std::move(password);
    r.clerk = kDmaClerk;
    // The version field is built by concatenation; version "1.2" gives "Tarvo_Py_API,1.2".
    r.version = std::string("Tarvo_") + "Py" + "_API," + version;
    return r;
}

}  // namespace dma_auth

// The settings are read before the connector lock is taken. The lock then covers only the
// reconnect and the call.
Result<std::vector<models::CoreAccount>> KestalSdk::dma_login(const std::string& personal_id,
                                                              const std::string& password) {
    KV_LOG(Info, "client", "[dma_login] personal_id={}", personal_id);
    LoginRun run(*this);
    if (auto settings = dma_auth::read_settings(dma_auth::kSettingsPath); !settings)
        return Unexpected(std::move(settings.error()));

    Result<nlohmann::json> reply = [&]() -> Result<nlohmann::json> {
        std::lock_guard lock(connector_->mutex);
        WsConnector& conn = connector_->connector;
        if (auto r = reconnect_if_needed(conn); !r) return Unexpected(std::move(r.error()));
        // Marked after any reconnect, so the login is tied to the connection it actually runs on.
        run.begin_on_connection();
        auto r = conn.call(dma_auth::build_request(personal_id, password, version_),
                           methods::route(methods::Operation::DmaLogin));
        // A failed send reports LoginFailed and returns LoginError2 carrying the transport's text.
        // A reply that does not decode returns LoginError.
        if (!r) {
            run.report(SdkEvent::of(SdkEvent::Kind::LoginFailed), kDmaTarget, "send login failed error");
            return Unexpected(SdkError::with_text(SdkError::Kind::LoginError2, r.error().display()));
        }
        return r;
    }();
    if (!reply) return Unexpected(std::move(reply.error()));

    auto decoded = models::from_value<models::AccountResponse>(std::move(*reply));
    if (!decoded) return Unexpected(SdkError::of(SdkError::Kind::LoginError));

    // A DMA session signs nothing: the key of an earlier login goes now that
    // this session replaces that one, never before (a refused DMA login
    // leaves the earlier session signing as it did).
    cert_.reset();
    {
        // The connector lock is taken again just to clear the signing key, after the login call
        // has released it.
        std::lock_guard lock(connector_->mutex);
        connector_->connector.set_cert(nullptr);
    }
    run.open_session(decoded->XPSAUTHN, kDmaClerk);
    if (auto notice = auth::login_notice(decoded->XPSAUTHN)) auth::show_notice(state_sender_, *notice, kDmaTarget);
    // LoggedIn is reported only after the session is open and any notice has been shown.
    run.report(SdkEvent::of(SdkEvent::Kind::LoggedIn), kDmaTarget, "send ws connected info error");
    return account::dma_accounts_from_reply(*decoded);
}

}  // namespace sdk_core::kestal
