/*
 * Each SdkEvent kind gets its display text, code and diagnostic name from one table indexed by the
 * enum's numeric value. The rows of kEvents must therefore stay in the order of SdkEvent::Kind.
 * The two kinds that carry text build their display and debug output from that text instead.
 */
#include "kestal/event.hpp"

#include <array>
#include <string_view>

namespace sdk_core::kestal {
namespace {

struct EventRow {
    std::string_view name;
    std::string_view text;  // empty for the variants that carry their own
    std::string_view code;
};

// Twelve rows, one per Kind. A new kind needs a row at its enum position.
constexpr std::array<EventRow, 12> kEvents{{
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
    {"LoginBegun", "", ""},
    {"LoginEnded", "", ""},
}};

// Unchecked index: only declared Kind values are in range.
const EventRow& row(SdkEvent::Kind k) { return kEvents[static_cast<std::size_t>(k)]; }

}  // namespace

std::string SdkEvent::display() const {
    switch (kind) {
        case Kind::ChangePass:
            return text;
        case Kind::CustomFieldTruncated:
            // Embeds the user's field text unchanged between the brackets.
            return "[委託單資訊] 自訂欄位長度超過10位元，您的文字[" + text +
                   "]，系統將進行自動截取；請檢視自訂欄位的長度。";
        default:
            return std::string(row(kind).text);
    }
}

std::string SdkEvent::code() const { return std::string(row(kind).code); }

std::string SdkEvent::debug() const {
    std::string out(row(kind).name);
    // Only these two kinds show their text, unescaped: ChangePass with "x" gives ChangePass("x").
    if (kind == Kind::ChangePass || kind == Kind::CustomFieldTruncated) {
        out += "(\"";
        out += text;
        out += "\")";
    }
    return out;
}

}  // namespace sdk_core::kestal
