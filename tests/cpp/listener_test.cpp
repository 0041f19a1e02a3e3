// The event listener on its own: state events in, event messages out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestal/push.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"

namespace {

using sdk_core::kestal::CallbackMessage;
using sdk_core::kestal::KestalSdk;
using sdk_core::kestal::LoginState;
using sdk_core::kestal::SdkEvent;
using sdk_core::kestal::StateInbox;
using Kind = SdkEvent::Kind;
namespace transport = sdk_core::transport;

struct Reported {
    std::string code, text;
    bool operator==(const Reported&) const = default;
};

void PrintTo(const Reported& r, std::ostream* os) { *os << "(\"" << r.code << "\", \"" << r.text << "\")"; }

// Runs the listener over `events` to its end (the last state sender gone)
// and returns what it reported, with the logged-in flag it left.
struct Run {
    std::vector<Reported> reported;
    bool logged_in;
};

Run run_listener(const std::vector<SdkEvent>& events, bool logged_in = true, std::uint64_t session_connection = 0,
                 bool drop_event_receiver = false) {
    auto [event_tx, event_rx] = transport::unbounded_channel<CallbackMessage>();
    auto [state_tx, state_rx] = transport::unbounded_channel<SdkEvent>();
    auto login = std::make_shared<LoginState>();
    login->logged_in = logged_in;
    login->session_connection = session_connection;
    if (drop_event_receiver) event_rx.reset();
    for (const auto& e : events) EXPECT_TRUE(state_tx.send(e).has_value());
    state_tx.reset();
    std::thread listener(&KestalSdk::event_listener, std::move(event_tx),
                         std::make_shared<StateInbox>(std::move(state_rx)), login);
    listener.join();  // ends because every state sender is gone

    Run run{{}, login->logged_in.load()};
    if (!drop_event_receiver) {
        for (;;) {
            auto m = event_rx.try_recv();
            if (!m) break;
            EXPECT_EQ(m->kind(), CallbackMessage::kEventKind);
            const auto& e = std::get<CallbackMessage::kEventKind>(m->payload);
            run.reported.push_back({e.code(), e.display()});
        }
    }
    return run;
}

const Reported kLoggedIn{"200", "logged in"};
const Reported kConnected{"100", "connected"};
const Reported kDisconnect{"300", "disconnect"};
const Reported kManual{"302", "manual disconnect"};
const Reported kLoginFailed{"303", "login failed"};
const Reported kPongMissed{"301", "pong missed"};

SdkEvent ev(Kind k) { return SdkEvent::of(k); }

struct SequenceCase {
    const char* name;
    std::vector<SdkEvent> in;
    std::vector<Reported> out;
};

class ListenerSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(ListenerSequence, ReportsTheEventsItForwards) {
    const auto& c = GetParam();
    EXPECT_EQ(run_listener(c.in).reported, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ListenerSequence,
    ::testing::Values(
        SequenceCase{"connect_then_drop", {ev(Kind::Connected), ev(Kind::Disconnect)}, {kConnected, kDisconnect}},
        SequenceCase{"logout_then_disconnect", {ev(Kind::LogoutAttempt), ev(Kind::Disconnect)}, {kManual}},
        SequenceCase{"failed_login_then_disconnect", {ev(Kind::LoginFailed), ev(Kind::Disconnect)}, {kLoginFailed}},
        SequenceCase{"login_between_logout_and_disconnect",
                     {ev(Kind::LogoutAttempt), ev(Kind::LoggedIn), ev(Kind::Disconnect)},
                     {kLoggedIn, kDisconnect}},
        // A login that reconnects but fails before its second phase sends
        // neither result: the reason stays the logout's.
        SequenceCase{"logout_reconnect_no_result",
                     {ev(Kind::LogoutAttempt), ev(Kind::Disconnect), ev(Kind::Connected), ev(Kind::Disconnect)},
                     {kManual, kConnected, kManual}},
        SequenceCase{"reason_kept_until_next_result",
                     {ev(Kind::LoginFailed), ev(Kind::Disconnect), ev(Kind::Disconnect), ev(Kind::LoggedIn),
                      ev(Kind::Disconnect)},
                     {kLoginFailed, kLoginFailed, kLoggedIn, kDisconnect}},
        SequenceCase{"failure_after_logout_wins", {ev(Kind::LogoutAttempt), ev(Kind::LoginFailed), ev(Kind::Disconnect)},
                     {kLoginFailed}},
        SequenceCase{"never_forwarded", {ev(Kind::ManualDisconnect), ev(Kind::Error), ev(Kind::LogoutAttempt)}, {}},
        SequenceCase{"pong_missed", {ev(Kind::PongMissed)}, {kPongMissed}},
        // A login answered just before its connection closed under a logout
        // that began meanwhile: its outcome first, then the logout's end of
        // the connection, whenever the "disconnect" came.
        SequenceCase{"login_overlapped_by_logout",
                     {ev(Kind::Connected), ev(Kind::LoginBegun), ev(Kind::LogoutAttempt), ev(Kind::Disconnect),
                      ev(Kind::LoggedIn), ev(Kind::LogoutAttempt), ev(Kind::LoginEnded)},
                     {kConnected, kLoggedIn, kManual}},
        SequenceCase{"connection_lost_during_a_login",
                     {ev(Kind::Connected), ev(Kind::LoginBegun), ev(Kind::Disconnect), ev(Kind::LoginFailed),
                      ev(Kind::LoginEnded)},
                     {kConnected, kLoginFailed}},
        // Only the connection the login runs on is held.
        SequenceCase{"earlier_connection_not_held",
                     {ev(Kind::Connected), ev(Kind::LogoutAttempt), ev(Kind::Connected), ev(Kind::LoginBegun),
                      ev(Kind::Disconnect), ev(Kind::LoggedIn), ev(Kind::LoginEnded), ev(Kind::Disconnect)},
                     {kConnected, kConnected, kManual, kLoggedIn, kDisconnect}},
        SequenceCase{"login_begun_on_an_ended_connection",
                     {ev(Kind::Connected), ev(Kind::Disconnect), ev(Kind::LoginBegun), ev(Kind::LoginEnded)},
                     {kConnected, kDisconnect}},
        SequenceCase{"login_marks_never_forwarded", {ev(Kind::LoginBegun), ev(Kind::LoginEnded)}, {}},
        SequenceCase{"texts_travel_with_their_events",
                     {SdkEvent::change_pass("請變更密碼，30天後到期"), SdkEvent::custom_field_truncated("ABCDEFGHIJKL")},
                     {{"201", "請變更密碼，30天後到期"},
                      {"400",
                       "[委託單資訊] 自訂欄位長度超過10位元，您的文字[ABCDEFGHIJKL]，系統將進行自動截取；請檢視自訂欄位的長度。"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Listener, DisconnectClearsTheFlagWhateverItReports) {
    for (Kind before : {Kind::LoggedIn, Kind::LogoutAttempt, Kind::LoginFailed}) {
        SCOPED_TRACE(SdkEvent::of(before).debug());
        EXPECT_FALSE(run_listener({ev(before), ev(Kind::Disconnect)}).logged_in);
    }
    // Also with nobody listening on the event channel.
    EXPECT_FALSE(run_listener({ev(Kind::Disconnect)}, true, 0, /*drop_event_receiver=*/true).logged_in);
    EXPECT_TRUE(run_listener({ev(Kind::Connected), ev(Kind::PongMissed)}).logged_in);
}

TEST(Listener, HeldDisconnectClearsTheFlagOnlyOnceTheLoginHasEnded) {
    // The login opened its session on connection 1, whose "disconnect" came
    // while it ran: the session ends with the connection, after the login.
    EXPECT_FALSE(run_listener({ev(Kind::Connected), ev(Kind::LoginBegun), ev(Kind::Disconnect), ev(Kind::LoggedIn),
                               ev(Kind::LoginEnded)},
                              true, 1)
                     .logged_in);
    // Still running when the state channel closed: nothing was reported.
    EXPECT_TRUE(run_listener({ev(Kind::Connected), ev(Kind::LoginBegun), ev(Kind::Disconnect)}, true, 1).logged_in);
}

TEST(Listener, LateDisconnectOfAnEarlierConnectionKeepsTheNewSession) {
    // The session was opened on connection 2; connection 1's "disconnect"
    // (after a logout) reaches the listener late.
    const struct {
        std::vector<SdkEvent> in;
        bool logged_in;
    } cases[] = {
        {{ev(Kind::LogoutAttempt), ev(Kind::Disconnect)}, true},
        {{ev(Kind::Disconnect), ev(Kind::Connected)}, true},
        {{ev(Kind::Disconnect), ev(Kind::Connected), ev(Kind::LoggedIn), ev(Kind::Disconnect)}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_listener(c.in, true, 2).logged_in, c.logged_in);
    }
}

}  // namespace
