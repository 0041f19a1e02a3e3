#include "kestal/kestal_sdk/event.hpp"

#include <array>
#include <string_view>

#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/logger.hpp"

namespace sdk_core::kestal {
namespace {

struct EventRow {
    std::string_view name;
    std::string_view text;  // empty for the variants that carry their own
    std::string_view code;
};

constexpr std::array<EventRow, 10> kEvents{{
    {"LoggedIn", "logged in", "200"},
    {"LoginFailed", "login failed", "303"},
    {"LogoutAttempt", "logout attempt", ""},
    {"Connected", "connected", "100"},
    {"Disconnect", "disconnect", "300"},
    {"ManualDisconnect", "manual disconnect", "302"},
    {"PongMissed", "pong missed", "301"},
    {"Error", "error", "500"},
    {"ChangePass", "", "201"},
    {"CustomFieldTruncated", "", "400"},
}};

const EventRow& row(SdkEvent::Kind k) { return kEvents[static_cast<std::size_t>(k)]; }

}  // namespace

std::string SdkEvent::display() const {
    switch (kind) {
        case Kind::ChangePass:
            return text;
        case Kind::CustomFieldTruncated:
            return "[委託單資訊] 自訂欄位長度超過10位元，您的文字[" + text +
                   "]，系統將進行自動截取；請檢視自訂欄位的長度。";
        default:
            return std::string(row(kind).text);
    }
}

std::string SdkEvent::code() const { return std::string(row(kind).code); }

std::string SdkEvent::debug() const {
    std::string out(row(kind).name);
    if (kind == Kind::ChangePass || kind == Kind::CustomFieldTruncated) {
        out += "(\"";
        out += text;
        out += "\")";
    }
    return out;
}

}  // namespace sdk_core::kestal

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
    std::uint64_t disconnects = 0;  // the ordinal of the connection the next "disconnect" comes from, minus one
    auto forward = [&](SdkEvent e) {
        // The dispatcher may be gone; the listener carries on regardless.
        (void)events.send(CallbackMessage::event(std::move(e)));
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
            case Kind::Disconnect: {
                ++disconnects;
                if (disconnects >= login->session_connection.load()) login->logged_in.store(false);
                switch (reason) {
                    case DisconnectReason::Plain: forward(SdkEvent::of(Kind::Disconnect)); break;
                    case DisconnectReason::AfterLogout: forward(SdkEvent::of(Kind::ManualDisconnect)); break;
                    case DisconnectReason::AfterLoginFailure: forward(SdkEvent::of(Kind::LoginFailed)); break;
                }
                break;
            }
            case Kind::Connected:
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
