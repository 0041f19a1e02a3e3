#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/push.hpp"
#include "foundation/logger.hpp"

#include <utility>

// ---------------------------------------------------------------------------
// The event listener.

namespace sdk_core::kestal {
namespace {

constexpr std::string_view kSdkTarget = "sdk_core::kestal::kestal_sdk";

std::string_view recv_error_name(transport::RecvError e) {
    switch (e) {
        case transport::RecvError::Empty: return "Empty";
        case transport::RecvError::Timeout: return "Timeout";
        case transport::RecvError::Disconnected: return "Disconnected";
    }
    return "Disconnected";
}

}  // namespace

void KestalSdk::event_listener(EventSender events, std::shared_ptr<StateInbox> inbox, SharedLoginState login) {
    using Kind = SdkEvent::Kind;
    DisconnectReason reason = DisconnectReason::Plain;
    // Connections are numbered in the order they report "connected"; the
    // n-th "disconnect" belongs to connection n (see LoginState).
    std::uint64_t connections = 0;
    std::uint64_t disconnects = 0;
    // The connection a login runs on, from its LoginBegun to its LoginEnded
    // (0: none), and whether that connection's "disconnect" waits for the
    // login's outcome: a login answered just before its connection closed
    // reports its outcome first, as it would have a moment earlier.
    std::uint64_t login_connection = 0;
    bool disconnect_held = false;
    auto forward = [&](SdkEvent e) {
        // The dispatcher may be gone; the listener carries on regardless.
        (void)events.send(CallbackMessage::event(std::move(e)));
    };
    auto report_disconnect = [&] {
        if (disconnects >= login->session_connection.load()) login->logged_in.store(false);
        switch (reason) {
            case DisconnectReason::Plain: forward(SdkEvent::of(Kind::Disconnect)); break;
            case DisconnectReason::AfterLogout: forward(SdkEvent::of(Kind::ManualDisconnect)); break;
            case DisconnectReason::AfterLoginFailure: forward(SdkEvent::of(Kind::LoginFailed)); break;
        }
    };
    for (;;) {
        std::expected<SdkEvent, transport::RecvError> next;
        {
            std::lock_guard lock(inbox->mutex);
            next = inbox->receiver.recv();
        }
        if (!next) {
            KV_LOG(Info, kSdkTarget, "error: {}", recv_error_name(next.error()));
            return;
        }
        SdkEvent& e = *next;
        switch (e.kind) {
            case Kind::LoggedIn:
                reason = DisconnectReason::Plain;
                forward(std::move(e));
                break;
            case Kind::LoginFailed:
                reason = DisconnectReason::AfterLoginFailure;
                break;
            case Kind::LogoutAttempt:
                reason = DisconnectReason::AfterLogout;
                break;
            case Kind::Connected:
                ++connections;
                forward(std::move(e));
                break;
            case Kind::Disconnect:
                ++disconnects;
                if (disconnects == login_connection) disconnect_held = true;
                else report_disconnect();
                break;
            case Kind::LoginBegun:
                // On a connection that has ended already there is nothing to hold.
                login_connection = connections > disconnects ? connections : 0;
                break;
            case Kind::LoginEnded:
                login_connection = 0;
                if (std::exchange(disconnect_held, false)) report_disconnect();
                break;
            case Kind::PongMissed:
            case Kind::ChangePass:
            case Kind::CustomFieldTruncated:
                forward(std::move(e));
                break;
            case Kind::ManualDisconnect:
            case Kind::Error:
                break;
        }
    }
}

}  // namespace sdk_core::kestal
