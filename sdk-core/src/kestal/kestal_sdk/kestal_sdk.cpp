/*
 * Builds the core SDK object and carries one login from its start to its outcome. `create` parses
 * the URL, makes the connector cell and connects under the connector lock, then starts a detached
 * event listener thread that shares only the state inbox, the login state and the event sender.
 * `LoginRun` takes a snapshot of the logout counter under `order` and brackets the login with
 * LoginBegun and LoginEnded. When a logout has begun since the snapshot, the login opens its
 * session with the logged-in flag left clear and follows its outcome with a LogoutAttempt.
 * `open_session` records which connection the session was opened on, and the listener compares
 * each "disconnect" against that number.
 */
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/push.hpp"

#include <thread>
#include <utility>

#include "foundation/logger.hpp"
#include "kestal/methods.hpp"
#include "kestal/url.hpp"

namespace sdk_core::kestal {
namespace {
// The log target for this file's debug lines and for failed state sends.
constexpr std::string_view kEventTarget = "sdk_core::kestal::kestal_sdk::event";
}  // namespace

// Delegates with default Options: both time-outs are kSdkCallTimeout.
Result<std::unique_ptr<KestalSdk>> KestalSdk::create(std::string url, std::string version, EventSender event_sender) {
    return create(std::move(url), std::move(version), std::move(event_sender), Options{});
}

Result<std::unique_ptr<KestalSdk>> KestalSdk::create(std::string url, std::string version, EventSender event_sender,
                                                     Options options) {
    // Credentials and tokens never reach a log in clear ("auin" is masked
    // from the start): the phase-2 signature and the market-data credential
    // ("auth"), the credential sent for the token ("payload"), the token.
    for (const char* key : {"auth", "payload", "token"}) logger::add_sensitive_key(key);

    // The channel is unbounded, so a send never waits. One sender goes into the connector cell and
    // one into the SDK object, and the receiver goes to the listener's inbox.
    auto [state_sender, state_receiver] = transport::unbounded_channel<SdkEvent>();

    // A bad URL returns here, before any connection or thread exists.
    auto parsed = Url::parse(url);
    if (!parsed) return Unexpected(std::move(parsed.error()));

    // The connector starts with the parsed href and an empty certificate pointer.
    auto cell = std::make_shared<ConnectorCell>(parsed->href(), cert::CertPtr{}, std::nullopt, options.call_timeout,
                                                event_sender, state_sender, options.timings, options.idle_timeout);
    auto login_state = std::make_shared<LoginState>();
    auto inbox = std::make_shared<StateInbox>(std::move(state_receiver));

    {
        std::lock_guard lock(cell->mutex);
        // A failed connect returns with the cell and inbox released and no listener started.
        if (auto connected = cell->connector.connect(); !connected) return Unexpected(std::move(connected.error()));
    }

    // The listener holds only shared state: nothing of this object, which may
    // go away long before the listener does.
    std::thread(&KestalSdk::event_listener, event_sender, inbox, login_state).detach();

    // The constructor is private, so `std::make_unique` cannot reach it.
    std::unique_ptr<KestalSdk> sdk(
        new KestalSdk(std::move(cell), std::move(state_sender), std::move(login_state), std::move(version)));
    // The connect above is connection 1, which matches the listener's count of "disconnect"
    // events.
    sdk->connections_ = 1;
    return sdk;
}

KestalSdk::KestalSdk(SharedConnector connector, StateSender state_sender, SharedLoginState login_state,
                     std::string version)
    : connector_(std::move(connector)),
      state_sender_(std::move(state_sender)),
      login_state_(std::move(login_state)),
      version_(std::move(version)) {}

KestalSdk::~KestalSdk() {
    // The connector goes first: its release disconnects while the state
    // channel still has this object's sender.
    connector_.reset();
    state_sender_.reset();
}

Result<bool> KestalSdk::ensure_logged_in() const {
    if (login_state_->logged_in.load()) return true;
    return Unexpected(SdkError::of(SdkError::Kind::NotLoginError));
}

Result<std::reference_wrapper<const models::PersonalInfo>> KestalSdk::require_session() const {
    if (!session_) return Unexpected(SdkError::of(SdkError::Kind::NotLoginError));
    return std::cref(*session_);
}

// The checks run in this order: a registry whose calls are closed (a logout under way) refuses
// before any connect, and a live connection is left as it is. Each new connect advances the count,
// so a login after a logout and reconnect runs on connection 2.
Result<void> KestalSdk::reconnect_if_needed(WsConnector& connector) {
    if (connector.registry()->calls_closed())
        return Unexpected(SdkError::with_text(SdkError::Kind::LoginError2, Error(ConnectionClosed{}).display()));
    if (connector.connected()) return {};
    if (auto r = connector.connect(); !r) return r;
    ++connections_;
    return {};
}

// Example: a session opened on connection 2 stores 2, so the late "disconnect" #1 from the earlier
// connection does not clear the flag.
void KestalSdk::open_session(models::PersonalInfo info, const char* clerk, bool logged_in) {
    login_state_->session_connection.store(connections_);
    if (logged_in) login_state_->logged_in.store(true);
    session_ = std::move(info);
    stock_common_.clerk = clerk;
    futopt_common_.clerk = clerk;
}

// The snapshot is read under `order`, the same lock a logout's first steps hold while they advance
// `logouts`.
KestalSdk::LoginRun::LoginRun(KestalSdk& sdk) : sdk_(sdk) {
    std::lock_guard lock(sdk_.login_state_->order);
    logouts_at_start_ = sdk_.login_state_->logouts;
}

// LoginEnded is sent only when LoginBegun was, so the listener's hold on "disconnect" is always
// released.
KestalSdk::LoginRun::~LoginRun() {
    if (begun_) sdk_.send_state(SdkEvent::of(SdkEvent::Kind::LoginEnded), kEventTarget, "send event error");
}

// Only the first call sends LoginBegun; any later call does nothing.
void KestalSdk::LoginRun::begin_on_connection() {
    if (begun_) return;
    begun_ = true;
    sdk_.send_state(SdkEvent::of(SdkEvent::Kind::LoginBegun), kEventTarget, "send event error");
}

// Holding `order` keeps the overlap check and the flag store from interleaving with a logout's
// first steps. Example: the snapshot is 0, a logout raises the count to 1, and the session opens
// with the flag clear.
void KestalSdk::LoginRun::open_session(models::PersonalInfo info, const char* clerk) {
    std::lock_guard lock(sdk_.login_state_->order);
    sdk_.open_session(std::move(info), clerk, !overlapped());
}

// The outcome and its LogoutAttempt go out back to back under one lock, so no logout's events fall
// between them.
void KestalSdk::LoginRun::report(SdkEvent outcome, std::string_view target, std::string_view error_text) {
    std::lock_guard lock(sdk_.login_state_->order);
    sdk_.send_state(std::move(outcome), target, error_text);
    if (overlapped())
        sdk_.send_state(SdkEvent::of(SdkEvent::Kind::LogoutAttempt), target, "send logout info error");
}

// A failed send, such as when the channel has closed, is only logged and never reported to the
// caller.
void KestalSdk::send_state(SdkEvent event, std::string_view target, std::string_view error_text) const {
    if (!state_sender_.send(std::move(event))) logger::write(logger::Level::Error, target, error_text);
}

// The check reads the shared flag, not `session_`, so an overlapped login is refused here.
Result<void> KestalSdk::recover_event_data() {
    if (!login_state_->logged_in.load()) return Unexpected(SdkError::of(SdkError::Kind::NotLoginError));
    KV_LOG(Debug, kEventTarget, "[recover_event_data]");
    Command command{std::nullopt, stock_common_, models::RecoverEvent{}, 1};
    // The lambda limits the connector lock to the call itself.
    Result<nlohmann::json> reply = [&] {
        std::lock_guard lock(connector_->mutex);
        return connector_->connector.call(std::move(command), methods::route(methods::Operation::RecoverEventData));
    }();
    // A refused or failed request is the caller's to know about.
    if (!reply) return Unexpected(std::move(reply.error()));
    // The reply's body is not used; only success or failure is passed on.
    return {};
}

}  // namespace sdk_core::kestal
