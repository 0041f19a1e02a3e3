/*
 * Pins the display text and code string of each SdkEvent variant. LogoutAttempt has an empty code.
 * change_pass shows its own text, and custom_field_truncated places its text inside a fixed
 * message.
 */
#include <gtest/gtest.h>

#include "kestal/event.hpp"

using sdk_core::kestal::SdkEvent;
using K = SdkEvent::Kind;

TEST(SdkEvent, DisplayTextAndCodeOfEveryVariant) {
    struct Case {
        SdkEvent event;
        const char* display;
        const char* code;
    };
    const Case cases[] = {
        {SdkEvent::of(K::LoggedIn), "logged in", "200"},
        {SdkEvent::of(K::LoginFailed), "login failed", "303"},
        {SdkEvent::of(K::LogoutAttempt), "logout attempt", ""},
        {SdkEvent::of(K::Connected), "connected", "100"},
        {SdkEvent::of(K::Disconnect), "disconnect", "300"},
        {SdkEvent::of(K::ManualDisconnect), "manual disconnect", "302"},
        {SdkEvent::of(K::PongMissed), "pong missed", "301"},
        {SdkEvent::of(K::Error), "error", "500"},
        {SdkEvent::change_pass("密碼即將到期"), "密碼即將到期", "201"},
        {SdkEvent::custom_field_truncated("ABCDEFGHIJKL"),
         "[委託單資訊] 自訂欄位長度超過10位元，您的文字[ABCDEFGHIJKL]，系統將進行自動截取；請檢視自訂欄位的長度。",
         "400"},
    };
    for (const auto& c : cases) {
        // debug() is built only when an expectation fails, and it names the failing event.
        EXPECT_EQ(c.event.display(), c.display) << c.event.debug();
        EXPECT_EQ(c.event.code(), c.code) << c.event.debug();
    }
}
