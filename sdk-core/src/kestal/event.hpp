// Connection and session states, as they travel on the state channel and
// reach the user's event callable.
#pragma once

#include <cstdint>
#include <string>

namespace sdk_core::kestal {

class SdkEvent {
public:
    enum class Kind : std::uint8_t {
        LoggedIn,
        LoginFailed,
        LogoutAttempt,
        Connected,
        Disconnect,
        ManualDisconnect,
        PongMissed,
        Error,
        ChangePass,            // text: the login notice
        CustomFieldTruncated,  // text: the user's over-long custom field
        // The session's own marks for the event listener, never reported: a
        // login runs on the latest connection from LoginBegun to LoginEnded.
        LoginBegun,
        LoginEnded,
    };

    Kind kind;
    std::string text;

    static SdkEvent of(Kind k) { return {k, {}}; }
    static SdkEvent change_pass(std::string notice) { return {Kind::ChangePass, std::move(notice)}; }
    static SdkEvent custom_field_truncated(std::string field) {
        return {Kind::CustomFieldTruncated, std::move(field)};
    }

    // The message the user sees.
    std::string display() const;
    // The event code text ("" for a logout attempt).
    std::string code() const;
    // The variant name, for diagnostics.
    std::string debug() const;

    bool operator==(const SdkEvent&) const = default;
};

}  // namespace sdk_core::kestal
