// Password and certificate login, logout and the realtime-token exchange.
#include <cstdio>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/kestal_sdk/realtime_http.hpp"
#include "foundation/logger.hpp"
#include "kestal/methods.hpp"

namespace sdk_core::kestal {
namespace {

// The log target under which login notices and the login and logout events report their send
// failures.
constexpr std::string_view kAuthTarget = "sdk_core::kestal::kestal_sdk::auth::auth";
constexpr const char* kPasswordClerk = "32800";

// The client identifier sent with both logins.
std::string client_id(const std::string& version) { return std::string("Tarvo_") + "Py" + "_API," + version; }

// Keeps only the cause's display text inside a LoginError2.
Error login_error2(const Error& cause) { return SdkError::with_text(SdkError::Kind::LoginError2, cause.display()); }
Error login_error() { return SdkError::of(SdkError::Kind::LoginError); }

}  // namespace

namespace auth {

// The version is sent wrapped by client_id: a version "1.0" goes out as "Tarvo_Py_API,1.0".
models::AuthenticatePhase1 build_phase1(std::string personal_id, std::string password, std::string version) {
    models::AuthenticatePhase1 r;
    r.personal_id = std::move(personal_id);
    r.password = std::move(password);
    r.version = client_id(version);
    r.clerk = kPasswordClerk;
    return r;
}

models::AuthenticatePhase2 build_phase2(std::string personal_id, std::string plaintext, std::string signature,
                                        std::string serial) {
    models::AuthenticatePhase2 r;
    r.auca = 100;
    r.personal_id = std::move(personal_id);
    r.plaintext = std::move(plaintext);
    r.signature = std::move(signature);
    r.clerk = kPasswordClerk;
    r.serial = std::move(serial);
    return r;
}

// There is a notice only when auec is present; a missing auea leaves nothing after the comma, so
// auec "A" gives "A，".
std::optional<std::string> login_notice(const models::PersonalInfo& info) {
    if (!info.auec) return std::nullopt;
    return *info.auec + "，" + info.auea.value_or("");
}

// The event goes out first; a failed send is only logged, and the notice is still printed to
// stdout and flushed.
void show_notice(const StateSender& states, const std::string& notice, std::string_view target) {
    if (!states.send(SdkEvent::change_pass(notice)))
        logger::write(logger::Level::Error, target, "ChangePass event send error");
    std::fputs((notice + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace auth

Result<std::vector<models::CoreAccount>> KestalSdk::login(const std::string& personal_id,
                                                          const std::string& password, const std::string& cert_path,
                                                          const std::optional<std::string>& cert_pass) {
    KV_LOG(Info, "client", "[login] personal_id={}", personal_id);
    LoginRun run(*this);

    // With no certificate password given, the personal id is used to open the certificate.
    auto loaded = cert::load(cert_path, cert_pass ? *cert_pass : personal_id);
    if (!loaded) return Unexpected(std::move(loaded.error()));
    // The certificate is stored on the SDK, where finish_logout resets it; the local copy keeps
    // this login's certificate alive even if a logout resets cert_ meanwhile.
    cert_ = std::make_shared<const cert::Cert>(std::move(*loaded));
    const cert::CertPtr cert = cert_;

    Result<nlohmann::json> phase1 = [&]() -> Result<nlohmann::json> {
        // The connector lock is held only for reconnecting and the first call; it is released
        // before the reply is decoded.
        std::lock_guard lock(connector_->mutex);
        WsConnector& conn = connector_->connector;
        conn.set_cert(cert);
        if (auto r = reconnect_if_needed(conn); !r) return Unexpected(std::move(r.error()));
        run.begin_on_connection();
        auto reply = conn.call(auth::build_phase1(personal_id, password, version_),
                               methods::route(methods::Operation::LoginPhase1));
        // Any failure of the connector's call reaches the caller as LoginError2 with the cause's
        // text.
        if (!reply) return Unexpected(login_error2(reply.error()));
        return reply;
    }();
    if (!phase1) return Unexpected(std::move(phase1.error()));

    auto first = models::from_value<models::AccountResponse>(std::move(*phase1));
    // An undecodable first reply gives a bare LoginError; its cause is dropped.
    if (!first) return Unexpected(login_error());

    if (auto notice = auth::login_notice(first->XPSAUTHN)) auth::show_notice(state_sender_, *notice, kAuthTarget);
    KV_LOG(Info, "client", "this account require 2fa");

    // Expiry and subject are checked after the first phase and before signing, so a failure here
    // sends no second phase.
    if (auto fresh = cert::check_expiry(*cert); !fresh) return Unexpected(std::move(fresh.error()));
    if (!cert::check_subject(*cert, personal_id))
        return Unexpected(CertError::of(CertError::Kind::SubjectNotMatchError));

    Result<nlohmann::json> phase2 = [&]() -> Result<nlohmann::json> {
        std::lock_guard lock(connector_->mutex);
        auto signature = cert::sign_base64(*cert, personal_id);
        if (!signature) return Unexpected(std::move(signature.error()));
        auto reply = connector_->connector.call(
            auth::build_phase2(personal_id, personal_id, std::move(*signature), cert::serial_decimal(*cert)),
            methods::route(methods::Operation::LoginPhase2));
        if (!reply) {
            // The LoginFailed event is reported only when the second phase's call fails, not on
            // the other failures.
            run.report(SdkEvent::of(SdkEvent::Kind::LoginFailed), kAuthTarget, "send login failed error");
            return Unexpected(login_error2(reply.error()));
        }
        return reply;
    }();
    if (!phase2) return Unexpected(std::move(phase2.error()));

    // The session is opened from the first reply's personal info before the second reply is
    // decoded, so a later decode failure still leaves it open.
    run.open_session(std::move(first->XPSAUTHN), kPasswordClerk);

    auto second = models::from_value<models::AccountResponse>(std::move(*phase2));
    if (!second) return Unexpected(login_error());
    run.report(SdkEvent::of(SdkEvent::Kind::LoggedIn), kAuthTarget, "send ws connected info error");

    auto accounts = account::accounts_from_reply(*second);
    if (!accounts) return Unexpected(std::move(accounts.error()));
    // A reply that decodes but offers no account is a NoTradeAccountError, not an empty success.
    if (accounts->empty()) return Unexpected(SdkError::of(SdkError::Kind::NoTradeAccountError));
    return accounts;
}

transport::ClosedCalls KestalSdk::start_logout() {
    // No call starts from here on; the calls under way end with their replies
    // or with the connection.
    transport::ClosedCalls closed(calls());
    KV_LOG(Info, "client", "[logout] user manually logout");
    {
        // Against a login's outcome (see LoginState).
        std::lock_guard lock(login_state_->order);
        // The counter, the event and the cleared flag change together under the order lock.
        ++login_state_->logouts;
        send_state(SdkEvent::of(SdkEvent::Kind::LogoutAttempt), kAuthTarget, "send logout info error");
        login_state_->logged_in.store(false);
    }
    // Closing starts outside the order lock; finish_logout later disconnects under the connector
    // lock.
    connector_->connector.start_closing();
    return closed;
}

bool KestalSdk::finish_logout() {
    // A login that began before this logout and ended after its start comes
    // before it: whatever it opened is closed here.
    login_state_->logged_in.store(false);
    // Session and certificate are released before the connector lock is taken; the connector's own
    // certificate is then cleared under that lock.
    session_.reset();
    // The next user of this object must not sign with this user's key.
    cert_.reset();
    std::lock_guard lock(connector_->mutex);
    connector_->connector.set_cert(nullptr);
    connector_->connector.disconnect();
    // The result is always true.
    return true;
}

bool KestalSdk::logout() {
    // closed lives until logout returns, so finish_logout runs while it is still held.
    auto closed = start_logout();
    return finish_logout();
}

Result<std::string> KestalSdk::exchange_realtime_token() {
    KV_LOG(Info, kAuthTarget, "[login] exchange_realtime_token");
    Result<nlohmann::json> reply = [&]() -> Result<nlohmann::json> {
        std::lock_guard lock(connector_->mutex);
        models::AuthEncrypt request;
        request.code = "TARVO";
        auto r = connector_->connector.call(std::move(request),
                                            methods::route(methods::Operation::ExchangeRealtimeToken));
        // A failed exchange call is reported as LoginError2 with the cause's text.
        if (!r) return Unexpected(login_error2(r.error()));
        return r;
    }();
    if (!reply) return Unexpected(std::move(reply.error()));

    // The credential must be a string at /XPSAUTHN/auth; an absent value or one of any other type
    // ends in RealtimeError.
    const models::Json* credential = models::find_pointer(*reply, "/XPSAUTHN/auth");
    if (credential == nullptr || !credential->is_string())
        return Unexpected(SdkError::with_text(SdkError::Kind::RealtimeError, "the reply holds no credential"));
    // Logs the base URL, and the token only masked.
    return request_realtime_token(credential->get_ref<const std::string&>());
}

}  // namespace sdk_core::kestal
