// The core SDK object: the one place where a session's state lives. Every
// core operation is an operation of `KestalSdk` and runs with exclusive
// access to it (the Python layer holds one mutex around each call), but for
// the first steps of a logout (`start_logout`).
//
// Ownership: `KestalSdk` owns the connector cell, one sender of the state
// channel and the login state. The event listener thread owns the state
// channel's receiver (through `StateInbox`), a sender of the event channel
// and a handle to the login state, and nothing of the SDK object; it ends
// when the last state sender goes, that is once the SDK object and the
// connector (with its message handler) are released. The event channel's
// receiver belongs to whoever made the SDK (the Python dispatcher), which
// thus learns that the SDK has gone when the listener's sender goes too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cert/cert.hpp"
#include "kestal/command.hpp"
#include "foundation/error.hpp"
#include "kestal/models/auth.hpp"
#include "kestal/ws_connector.hpp"

namespace sdk_core::kestal {

// The connector behind its own lock (the connector lock). It is always taken
// inside the SDK lock, never the other way round.
struct ConnectorCell {
    template <class... Args>
    explicit ConnectorCell(Args&&... args) : connector(std::forward<Args>(args)...) {}
    std::mutex mutex;
    WsConnector connector;
};
using SharedConnector = std::shared_ptr<ConnectorCell>;

// What the session shares with the event listener: the logged-in flag and
// which connection the current session was opened on.
//
// Connections are numbered 1, 2, ... in the order the SDK opens them; each
// one reports one "connected" and, when it ends, one "disconnect", and the
// "disconnect" of a connection is always sent before that of a later one.
// So the n-th "disconnect" the listener sees belongs to connection n, and it
// clears the flag only when that connection is the session's or a later
// one: the late "disconnect" of a connection closed by a logout never ends a
// session opened on the next connection.
//
// A login and a logout that overlap end as if one came after the other. A
// login's outcome (its "logged in" or "login failed", and the logged-in flag)
// and a logout's first steps ("logout attempt", the flag cleared) go out
// under `order`; a login that sees `logouts` changed since it started was
// overlapped by a logout, so its outcome is followed by a "logout attempt"
// of its own: the connection's end is then reported as the logout's.
struct LoginState {
    std::atomic<bool> logged_in{false};
    std::atomic<std::uint64_t> session_connection{0};
    std::mutex order;
    std::uint64_t logouts = 0;  // logouts begun; under `order`
};
using SharedLoginState = std::shared_ptr<LoginState>;

// The state channel's receiver, behind a lock of its own, for the listener.
struct StateInbox {
    explicit StateInbox(StateReceiver r) : receiver(std::move(r)) {}
    std::mutex mutex;
    StateReceiver receiver;
};

// Which event a "disconnect" is reported as.
enum class DisconnectReason : std::uint8_t { Plain, AfterLogout, AfterLoginFailure };

class KestalSdk {
public:
    // For tests: a shorter call time-out and heartbeat.
    struct Options {
        // The wait of every call for its reply, the order changes' included.
        std::chrono::nanoseconds call_timeout = kSdkCallTimeout;
        // How long the message handler waits for any incoming item.
        std::chrono::nanoseconds idle_timeout = kSdkCallTimeout;
        transport::ConnectionTimings timings{};
    };

    // Parses the URL (ConfigUrlError with the parser's text), makes the
    // connector, connects at once and starts the event listener. Fails with
    // the URL error or the connect failure; nothing is left running then.
    static Result<std::unique_ptr<KestalSdk>> create(std::string url, std::string version,
                                                     EventSender event_sender);
    static Result<std::unique_ptr<KestalSdk>> create(std::string url, std::string version,
                                                     EventSender event_sender, Options options);

    KestalSdk(const KestalSdk&) = delete;
    KestalSdk& operator=(const KestalSdk&) = delete;
    // Releases the connector first (it disconnects), then the rest; the
    // listener ends once every sender of the state channel is gone.
    ~KestalSdk();

    // Password and certificate login. `cert_pass` absent: the personal
    // identifier opens the certificate file.
    Result<std::vector<models::CoreAccount>> login(const std::string& personal_id, const std::string& password,
                                                   const std::string& cert_path,
                                                   const std::optional<std::string>& cert_pass);
    // Direct-market-access login: "./dma_setting.json" must hold JSON.
    Result<std::vector<models::CoreAccount>> dma_login(const std::string& personal_id, const std::string& password);
    // Ends the session and closes the connection; always true. The same as
    // `start_logout` followed by `finish_logout`.
    bool logout();
    // The first steps of a logout, the one operation that runs without the
    // SDK lock (it touches only what is safe to share) and takes no connector
    // lock: a call may hold both while it waits for its reply. Refuses new
    // calls for as long as the value returned is kept, writes the logout's
    // log line, sends LogoutAttempt, clears the logged-in flag and starts the
    // closing handshake. A call already sent then ends with the server's
    // reply, when the server sent one before it saw our Close, or else with
    // the connection (ConnectionClosed); the handshake is bounded by the
    // closing time.
    [[nodiscard]] transport::ClosedCalls start_logout();
    // The rest, with the SDK lock: forgets the session and the certificate
    // and disconnects (waits for the connection's end). Always true.
    bool finish_logout();
    // Trades the trading server's credential for a realtime market-data token.
    Result<std::string> exchange_realtime_token();
    // Asks the trading server to resend the session's pushed events.
    Result<void> recover_event_data();

    // Success when logged in, else NotLoginError.
    Result<bool> ensure_logged_in() const;
    bool logged_in() const noexcept { return login_state_->logged_in.load(); }

    // The session record of the last login; NotLoginError when there is none
    // (never logged in, or logged out).
    Result<std::reference_wrapper<const models::PersonalInfo>> require_session() const;
    const std::optional<models::PersonalInfo>& session() const noexcept { return session_; }

    const SharedConnector& connector() const noexcept { return connector_; }
    // The waiting calls of this object's connections. The handle needs no
    // lock and the registry is never replaced: a logout closes the calls to
    // new ones through it (transport::ClosedCalls) before it waits for the
    // SDK lock and the connector lock, which a call waiting for its reply holds.
    std::shared_ptr<transport::WaitingCallRegistry> calls() const { return connector_->connector.registry(); }
    // How long a call waits for its reply; the order changes wait as long.
    std::chrono::nanoseconds call_timeout() const noexcept { return connector_->connector.call_timeout(); }
    const StockCommon& stock_common() const noexcept { return stock_common_; }
    const StockCommon& futopt_common() const noexcept { return futopt_common_; }
    const StateSender& state_sender() const noexcept { return state_sender_; }
    const cert::CertPtr& cert() const noexcept { return cert_; }
    const std::string& version() const noexcept { return version_; }

    // The event listener's thread body: forwards session events to the event
    // channel and clears the logged-in flag on a disconnect. Returns once
    // every sender of the state channel is gone.
    static void event_listener(EventSender events, std::shared_ptr<StateInbox> inbox, SharedLoginState login);

private:
    KestalSdk(SharedConnector connector, StateSender state_sender, SharedLoginState login_state, std::string version);

    class LoginRun;

    // Connects when the connector's flag is clear; the connector lock is held.
    // Refused while a logout is under way, as a login whose call the logout
    // refused (LoginError2 with the closed connection's text): a login that a
    // logout began before opens no connection.
    Result<void> reconnect_if_needed(WsConnector& connector);
    // Marks the session open on the current connection; the logged-in flag
    // only when `logged_in`.
    void open_session(models::PersonalInfo info, const char* clerk, bool logged_in);
    void send_state(SdkEvent event, std::string_view target, std::string_view error_text) const;

    SharedConnector connector_;
    StockCommon stock_common_ = StockCommon::stock();
    StockCommon futopt_common_ = StockCommon::futopt();
    StateSender state_sender_;
    SharedLoginState login_state_;
    std::optional<models::PersonalInfo> session_;
    cert::CertPtr cert_;
    std::string version_;
    // How many connections this object has opened (see LoginState).
    std::uint64_t connections_ = 0;
};

// One login, from its start to its outcome. The event listener holds the
// "disconnect" of the connection a login runs on until the login's outcome
// is out (LoginBegun ... LoginEnded), so a login answered just before its
// connection closed reports "logged in" before the connection's end.
class KestalSdk::LoginRun {
public:
    explicit LoginRun(KestalSdk& sdk);
    // Sends LoginEnded once the login has begun on a connection.
    ~LoginRun();
    LoginRun(const LoginRun&) = delete;
    LoginRun& operator=(const LoginRun&) = delete;

    // The login sends its first call on the current connection next. The
    // connector lock is held.
    void begin_on_connection();
    // Opens the session; the logged-in flag stays clear when a logout has
    // begun since the login started (the logout comes after the login).
    void open_session(models::PersonalInfo info, const char* clerk);
    // Sends the login's outcome (LoggedIn or LoginFailed), followed by a
    // LogoutAttempt when a logout has begun since the login started.
    void report(SdkEvent outcome, std::string_view target, std::string_view error_text);

private:
    bool overlapped() const { return sdk_.login_state_->logouts != logouts_at_start_; }

    KestalSdk& sdk_;
    std::uint64_t logouts_at_start_;
    bool begun_ = false;
};

namespace auth {
models::AuthenticatePhase1 build_phase1(std::string personal_id, std::string password, std::string version);
models::AuthenticatePhase2 build_phase2(std::string personal_id, std::string plaintext, std::string signature,
                                        std::string serial);
// The login notice of a session record: "auec" "，" "auea"; none without "auec".
std::optional<std::string> login_notice(const models::PersonalInfo& info);
// Sends the notice as the "201" event (logging `target` on a failed send)
// and prints it with a line break on standard output.
void show_notice(const StateSender& states, const std::string& notice, std::string_view target);
}  // namespace auth

namespace dma_auth {
inline constexpr const char* kSettingsPath = "./dma_setting.json";
// Succeeds when the file opens, is UTF-8 and holds one JSON value.
Result<void> read_settings(const std::string& path);
models::DMAAuthenticate build_request(std::string personal_id, std::string password, std::string version);
}  // namespace dma_auth

namespace account {
// The offered accounts of a reply (possibly none).
Result<std::vector<models::CoreAccount>> accounts_from_reply(const models::AccountResponse& reply);
// The offered accounts registered for the login address; never empty.
Result<std::vector<models::CoreAccount>> dma_accounts_from_reply(const models::AccountResponse& reply);
// The part of "lmor" after its last "//".
Result<std::string> login_ip_message(const models::PersonalInfo& info);
// The offer rule: mode not 10000, domn 1 or 2, chst_25 present and 0.
bool is_offered(const models::AccountInner& inner);
}  // namespace account

}  // namespace sdk_core::kestal
