/*
 * These tests cover the channel, the pong check and the table that routes replies to waiting
 * calls. Channels are checked for per-sender order, for disconnect only after the last sender and
 * its queued items are gone, for bounded blocking, and for refused items going back to the sender.
 * In the registry, `register_call` hands out a receiver and `resolve_call` sends the reply and
 * removes its id. `wait_for_response` waits with a time-out, while `cancel_all_calls` sends
 * ConnectionClosed but keeps the entries. A live `ClosedCalls` refuses `register_open_call`.
 * `LogCapture` compares the exact trace lines logged under `kTarget`.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "foundation/channel.hpp"
#include "transport/heartbeat.hpp"
#include "transport/waiting_call_registry.hpp"
#include "log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using sdk_core::kestal::ConnectionClosed;
using sdk_core::kestal::Timeout;
using sdk_core::kestal::logger::Level;
using namespace sdk_core::transport;
using kv_test::LogCapture;
using kv_test::LogLine;

// Log lines are filtered by this target, so lines from other code do not disturb the exact
// comparisons.
constexpr const char* kTarget = "sdk_core::transport::waiting_call_registry";
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- channels

TEST(Channel, UnboundedKeepsOrderAcrossProducersAndReportsDisconnectAfterDraining) {
    // Producer p sends p*500+i, so the receiver recovers the producer as value/500. For example,
    // 1203 came from producer 2, which lets the test check each producer's order separately.
    auto [tx, rx] = unbounded_channel<int>();
    constexpr int kPerProducer = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([p, tx = tx] {
            for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send(p * kPerProducer + i));
        });
    // The test drops its own sender so that disconnect depends only on the producers' copies.
    // Without this reset, `recv` would block forever after the last item.
    tx.reset();
    std::vector<int> last(4, -1);
    int received = 0;
    for (;;) {
        auto item = rx.recv();
        if (!item) {
            EXPECT_EQ(item.error(), RecvError::Disconnected);
            break;
        }
        const int producer = *item / kPerProducer;
        EXPECT_GT(*item, last[producer]) << "items of one producer out of order";
        last[producer] = *item;
        ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, 4 * kPerProducer);
}

// Copying, moving and assigning each yield a sender that keeps the channel connected until it is
// reset.
TEST(Channel, DisconnectedOnlyWhenTheLastSenderGoes) {
    auto [tx, rx] = unbounded_channel<int>();
    auto copy = tx;
    auto moved = std::move(copy);
    Sender<int> assigned;
    assigned = moved;
    tx.reset();
    moved.reset();
    // The result is Empty, not Disconnected, because `assigned` is still alive.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    ASSERT_TRUE(assigned.send(1));
    assigned.reset();
    EXPECT_EQ(rx.try_recv().value(), 1) << "queued items outlive their senders";
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    // Once disconnected with nothing queued, `recv_for` returns at once instead of waiting its ten
    // seconds.
    EXPECT_EQ(rx.recv_for(10s).error(), RecvError::Disconnected) << "a disconnected channel does not wait";
}

TEST(Channel, LastSenderLeavingWakesABlockedReceiver) {
    auto [tx, rx] = unbounded_channel<int>();
    // The lambda is mutable because `reset` changes the captured sender.
    std::thread leaver([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(50ms);
        tx.reset();
    });
    const auto start = Clock::now();
    EXPECT_EQ(rx.recv_for(30s).error(), RecvError::Disconnected);
    // Ending well before the 30 s time-out shows that the last sender leaving wakes the receiver.
    EXPECT_LT(Clock::now() - start, 10s);
    leaver.join();
}

TEST(Channel, ReceiveDeadlines) {
    struct Case {
        const char* name;
        std::chrono::milliseconds send_after;  // negative: never
        std::chrono::milliseconds timeout;
        bool expect_item;
    };
    // The three-year time-out checks that adding it to the current time does not overflow. The
    // zero time-out still returns an item that is already queued.
    const Case cases[] = {
        {"nothing within the deadline", -1ms, 80ms, false},
        {"item before the deadline", 20ms, 5s, true},
        {"zero time-out with an item queued", 0ms, 0ms, true},
        {"very long time-out does not overflow", 20ms, std::chrono::hours(24 * 365 * 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = unbounded_channel<int>();
        std::thread sender;
        if (c.send_after == 0ms) ASSERT_TRUE(tx.send(7));
        else if (c.send_after > 0ms)
            sender = std::thread([&tx = tx, d = c.send_after] {
                std::this_thread::sleep_for(d);
                ASSERT_TRUE(tx.send(7));
            });
        const auto start = Clock::now();
        auto got = rx.recv_for(c.timeout);
        const auto elapsed = Clock::now() - start;
        if (sender.joinable()) sender.join();
        if (c.expect_item) {
            EXPECT_EQ(got.value(), 7);
        } else {
            EXPECT_EQ(got.error(), RecvError::Timeout);
            // A timed-out receive must have waited at least the full time-out, never returning
            // early.
            EXPECT_GE(elapsed, c.timeout);
        }
    }
}

TEST(Channel, BoundedSendBlocksWhileFullUntilRoomIsMade) {
    auto [tx, rx] = bounded_channel<int>(2);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    EXPECT_EQ(tx.try_send(3).error().kind, SendError<int>::Kind::Full);

    std::atomic<bool> third_sent = false;
    // The thread takes its own sender copy, so the main thread's `tx` stays usable.
    std::thread blocked([&, tx = tx] {
        ASSERT_TRUE(tx.send(3));
        third_sent = true;
    });
    // The pause gives the thread time to reach its blocking send before the test checks that it
    // has not yet finished.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(third_sent) << "a full bounded channel must block the sender";
    EXPECT_EQ(rx.recv().value(), 1);
    blocked.join();
    EXPECT_TRUE(third_sent);
    EXPECT_EQ(rx.recv().value(), 2);
    EXPECT_EQ(rx.recv().value(), 3);
}

TEST(Channel, ReceiverLeavingFailsSendsAndReleasesBlockedSenders) {
    auto [tx, rx] = bounded_channel<std::string>(1);
    ASSERT_TRUE(tx.send("queued"));
    // Capacity 1 is already filled by "queued", so this send blocks until the receiver acts.
    auto blocked = std::async(std::launch::async, [tx = tx] { return tx.send("waiting"); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    rx.reset();
    auto result = blocked.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, SendError<std::string>::Kind::Disconnected);
    // When a send fails, the refused value comes back inside the error rather than being lost.
    EXPECT_EQ(result.error().item, "waiting") << "a refused item goes back to the sender";
    EXPECT_FALSE(tx.send("later"));
    EXPECT_FALSE(tx.try_send("later"));
}

TEST(Channel, SendAllQueuesARunInOrderAndWaitsForRoomWithoutStrandingTheReceiver) {
    // A bounded channel smaller than the run: the receiver must be woken for
    // the first items before the sender waits for room, or both would wait.
    auto [tx, rx] = bounded_channel<int>(3);
    std::vector<int> run(10);
    for (int i = 0; i < 10; ++i) run[i] = i;
    // The sender runs asynchronously while this loop drains the channel. If the sender waited for
    // room before waking the receiver, neither side would progress.
    auto sender = std::async(std::launch::async, [&, tx = tx]() mutable { return tx.send_all(run); });
    std::vector<int> got;
    while (got.size() < 10) {
        auto item = rx.recv_for(5s);
        ASSERT_TRUE(item.has_value());
        got.push_back(*item);
    }
    EXPECT_TRUE(sender.get().has_value());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // The receiver gone part-way: how many went, and the rest stay with the sender.
    auto [tx2, rx2] = bounded_channel<std::string>(2);
    std::vector<std::string> texts{"a", "b", "c", "d"};
    auto blocked = std::async(std::launch::async, [&, tx2 = tx2] { return tx2.send_all(texts); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    rx2.reset();
    const auto result = blocked.get();
    ASSERT_FALSE(result.has_value());
    // Capacity 2 took "a" and "b"; the receiver left while "c" waited. The error carries the count
    // sent, and the unsent items stay in the vector.
    EXPECT_EQ(result.error(), 2u);
    EXPECT_EQ(texts[2], "c");
    EXPECT_EQ(texts[3], "d");
    std::vector<std::string> more{"e"};
    // After the receiver is gone, a run sends nothing and reports 0.
    EXPECT_EQ(tx2.send_all(more).error(), 0u);
}

// ------------------------------------------------------------ heartbeat

TEST(PongWatch, OnlyTwoMissesInARowGiveUp) {
    using V = PongWatch::Verdict;
    // `check(last_pong, ping_tick)` answers when the pong's tick is at or after the ping's. A miss
    // returns Missed, and a second consecutive miss returns GiveUp. An answer resets the count, so
    // {0,30} then {0,60} gives up, while a pong in between does not.
    struct Check {
        std::int64_t last_pong, ping_tick;
        V expected;
    };
    struct Case {
        const char* name;
        std::vector<Check> checks;
    };
    const Case cases[] = {
        {"answered every time", {{10, 10, V::Answered}, {40, 40, V::Answered}}},
        {"pong in the same tick as the ping counts", {{100, 100, V::Answered}}},
        {"pong before the ping is a miss", {{99, 100, V::Missed}}},
        {"two misses in a row", {{0, 30, V::Missed}, {0, 60, V::GiveUp}}},
        {"miss, pong, miss keeps going", {{0, 30, V::Missed}, {61, 60, V::Answered}, {61, 90, V::Missed}}},
        {"miss after a recovery needs a second miss",
         {{0, 30, V::Missed}, {60, 60, V::Answered}, {60, 90, V::Missed}, {60, 120, V::GiveUp}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PongWatch watch;
        for (std::size_t i = 0; i < c.checks.size(); ++i)
            EXPECT_EQ(watch.check(c.checks[i].last_pong, c.checks[i].ping_tick), c.checks[i].expected)
                << "check " << i;
    }
}

// ------------------------------------------------------------- registry

Raw body(std::string_view json) { return Raw{nlohmann::json::parse(json)}; }

// The reply must end the wait promptly and remove the id. The exact log lines are checked as well.
TEST(WaitingCallRegistry, ReplyReachesTheWaitingCallAndForgetsTheId) {
    LogCapture log;
    WaitingCallRegistry registry;
    auto rx = registry.register_call("0");
    auto waiter = std::async(std::launch::async, [&] {
        return waiting_call_registry::wait_for_response(rx, 30s);
    });
    // The pause lets the waiter reach its wait before the reply is resolved.
    std::this_thread::sleep_for(20ms);
    const auto sent = Clock::now();
    ASSERT_TRUE(registry.resolve_call("0", body(R"({"TAStatus":{"code":0}})")));
    auto reply = waiter.get();
    EXPECT_LT(Clock::now() - sent, 1s) << "the wait must end when the reply arrives";
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value, nlohmann::json::parse(R"({"TAStatus":{"code":0}})"));
    EXPECT_FALSE(registry.contains("0"));
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_EQ(log.of(kTarget), (std::vector<LogLine>{
                                   {Level::Trace, kTarget, R"(registered "0")"},
                                   {Level::Trace, kTarget, R"(Resolving call: Raw({"TAStatus":{"code":0}}))"},
                                   {Level::Trace, kTarget, R"(response callid: "0")"},
                               }));
}

// The cases differ in whether the id is still registered. An absent id (never registered,
// deregistered, or already resolved) logs a duplicate warning yet returns success. A present id
// whose receiver is gone, as after the time-out, returns an error with no warning.
TEST(WaitingCallRegistry, RepliesWithoutAWaitingCall) {
    // Each case leaves the registry without a live waiter for "7" before the
    // reply arrives.
    struct Case {
        const char* name;
        void (*prepare)(WaitingCallRegistry&);
        bool delivered_ok;
        bool duplicate_warning;
    };
    const Case cases[] = {
        {"never registered", [](WaitingCallRegistry&) {}, true, true},
        {"deregistered after a failed send",
         [](WaitingCallRegistry& r) {
             auto rx = r.register_call("7");
             r.deregister_call("7");
         },
         true, true},
        {"already resolved",
         [](WaitingCallRegistry& r) {
             auto rx = r.register_call("7");
             ASSERT_TRUE(r.resolve_call("7", Raw{nlohmann::json::object()}));
         },
         true, true},
        {"caller gave up (time-out)",
         [](WaitingCallRegistry& r) {
             auto rx = r.register_call("7");
             EXPECT_TRUE(waiting_call_registry::wait_for_response(rx, 1ms).error().is<Timeout>());
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitingCallRegistry registry;
        c.prepare(registry);
        // The capture starts after `prepare`, so only the lines from `resolve_call` are compared.
        LogCapture log;
        auto result = registry.resolve_call("7", body(R"({"a":1})"));
        EXPECT_EQ(result.has_value(), c.delivered_ok);
        EXPECT_FALSE(registry.contains("7")) << "a reply always removes its id";
        std::vector<LogLine> expected{
            {Level::Trace, kTarget, R"(Resolving call: Raw({"a":1}))"},
            {Level::Trace, kTarget, R"(response callid: "7")"},
        };
        if (c.duplicate_warning) expected.push_back({Level::Warn, kTarget, R"(duplicate requestID, 7 Raw({"a":1}))"});
        EXPECT_EQ(log.of(kTarget), expected);
    }
}

TEST(WaitingCallRegistry, CancelFailsEveryWaiterWithConnectionClosedAndKeepsTheEntries) {
    WaitingCallRegistry registry;
    std::vector<std::future<CallReply>> waiters;
    for (const char* id : {"1", "2", "3"}) {
        // A `shared_ptr` lets each async task hold its receiver after this loop iteration ends.
        auto rx = std::make_shared<ReplyReceiver>(registry.register_call(id));
        waiters.push_back(std::async(std::launch::async, [rx] {
            return waiting_call_registry::wait_for_response(*rx, 30s);
        }));
    }
    LogCapture log;
    registry.cancel_all_calls();
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
        auto reply = w.get();
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().is<ConnectionClosed>());
    }
    // Cancelling fails the waiters but leaves all three ids registered.
    EXPECT_EQ(registry.size(), 3u);
    const auto lines = log.of(kTarget);
    // There is one header line plus one line per id. The per-id lines are checked with `has`, so
    // their order does not matter.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (LogLine{Level::Trace, kTarget, "Cancelling outstanding method calls"}));
    for (const char* id : {"1", "2", "3"})
        EXPECT_TRUE(log.has(Level::Trace, kTarget,
                            std::string("Telling waiting method call \"") + id + "\" that the connection closed"));

    // The entries are still there; their waiters are gone now, so the next
    // cancel (after a reconnect and a second close) cannot reach them.
    log.clear();
    // By now the first three receivers are gone, so the second cancel fails to reach them and logs
    // each failure. The new id "4" still receives ConnectionClosed.
    auto fresh = registry.register_call("4");
    registry.cancel_all_calls();
    EXPECT_TRUE(waiting_call_registry::wait_for_response(fresh, 5s).error().is<ConnectionClosed>());
    for (const char* id : {"1", "2", "3"})
        EXPECT_TRUE(log.has(Level::Trace, kTarget,
                            std::string("Couldn't send ConnectionClosed to waiting method call: \"") + id +
                                "\" because SendError { .. }"));
    EXPECT_FALSE(log.has(Level::Trace, kTarget,
                         "Couldn't send ConnectionClosed to waiting method call: \"4\" because SendError { .. }"));
    EXPECT_EQ(registry.size(), 4u);
}

// A logout closes the calls to new ones before it starts closing the
// connection: a call already waiting is left to its reply (or to the
// connection's end), a new one is refused until every closing has ended.
TEST(WaitingCallRegistry, ClosedCallsRefuseNewCallsAndLeaveWaitingOnesToTheirReplies) {
    // `ClosedCalls` holds the registry by `shared_ptr`, so the registry is created as one.
    auto registry = std::make_shared<WaitingCallRegistry>();
    auto waiting = registry->register_open_call("1");
    ASSERT_TRUE(waiting);
    {
        LogCapture log;
        // While any `ClosedCalls` is alive, including a moved-to one, new calls are refused. Calls
        // are reopened only when the last one ends.
        ClosedCalls outer(registry);
        EXPECT_TRUE(registry->calls_closed());
        EXPECT_FALSE(waiting->try_recv().has_value()) << "closing tells the waiting call nothing";
        {
            // Both `inner` and its moved-to copy end here, yet calls stay closed because `outer`
            // is still alive.
            ClosedCalls inner(registry);  // a second logout at the same time
            ClosedCalls moved(std::move(inner));
        }
        EXPECT_TRUE(registry->calls_closed()) << "still closed while the first closing lasts";
        auto refused = registry->register_open_call("2");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is<ConnectionClosed>());
        EXPECT_FALSE(registry->contains("2"));
        EXPECT_TRUE(log.of(kTarget).empty()) << "closing writes no line";

        // The reply that comes meanwhile reaches its call.
        ASSERT_TRUE(registry->resolve_call("1", body("[1]")));
        EXPECT_EQ(waiting_call_registry::wait_for_response(*waiting, 1s).value().value, nlohmann::json::parse("[1]"));
    }
    EXPECT_FALSE(registry->calls_closed());
    auto reopened = registry->register_open_call("3");
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(registry->resolve_call("3", body("[3]")));
    EXPECT_EQ(waiting_call_registry::wait_for_response(*reopened, 1s).value().value, nlohmann::json::parse("[3]"));
}

TEST(WaitingCallRegistry, CancelOnAnEmptyRegistryLogsOnlyItsFirstLine) {
    LogCapture log;
    WaitingCallRegistry registry;
    registry.cancel_all_calls();
    EXPECT_EQ(log.of(kTarget), (std::vector<LogLine>{{Level::Trace, kTarget, "Cancelling outstanding method calls"}}));
}

// Registering an id again replaces the entry, so the reply reaches only the second receiver.
TEST(WaitingCallRegistry, ReRegisteringAnIdLeavesTheEarlierWaiterToItsTimeOut) {
    WaitingCallRegistry registry;
    auto first = registry.register_call("5");
    auto second = registry.register_call("5");
    EXPECT_EQ(registry.size(), 1u);
    ASSERT_TRUE(registry.resolve_call("5", body("[1]")));
    EXPECT_EQ(waiting_call_registry::wait_for_response(second, 1s).value().value, nlohmann::json::parse("[1]"));

    const auto start = Clock::now();
    // Unlike `recv_for` on a disconnected channel, the orphaned first receiver runs its whole
    // time-out and reports Timeout.
    auto lost = waiting_call_registry::wait_for_response(first, 100ms);
    EXPECT_GE(Clock::now() - start, 100ms) << "a waiter without sender still waits for its time-out";
    ASSERT_FALSE(lost);
    EXPECT_TRUE(lost.error().is<Timeout>());
    EXPECT_EQ(lost.error().get<Timeout>()->display(), "The event waited for never came");
}

TEST(WaitingCallRegistry, DeregisterForgetsTheIdAndIgnoresUnknownIds) {
    LogCapture log;
    WaitingCallRegistry registry;
    auto rx = registry.register_call("9");
    registry.deregister_call("unknown");
    EXPECT_TRUE(registry.contains("9"));
    registry.deregister_call("9");
    EXPECT_FALSE(registry.contains("9"));
    // The line is logged for the unknown id as well as the known one, so the count is 2.
    EXPECT_EQ(log.count("Deregistering call"), 2u);
    // Deregistering drops the sender, so the receiver sees Disconnected at once.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(WaitingCallRegistry, ConcurrentCallsEachGetTheirOwnReply) {
    WaitingCallRegistry registry;
    constexpr int kCalls = 64;
    std::vector<std::future<bool>> callers;
    // The latch makes sure every id is registered before the first reply is sent.
    std::latch registered(kCalls);
    for (int i = 0; i < kCalls; ++i)
        callers.push_back(std::async(std::launch::async, [&, i] {
            auto rx = registry.register_call(std::to_string(i));
            registered.count_down();
            auto reply = waiting_call_registry::wait_for_response(rx, 30s);
            return reply && reply->value == nlohmann::json(i);
        }));
    registered.wait();
    // Replies go out in reverse order of registration, showing that routing follows the id, not
    // the order. Each reply body is the caller's own index.
    for (int i = kCalls - 1; i >= 0; --i) ASSERT_TRUE(registry.resolve_call(std::to_string(i), Raw{i}));
    for (auto& c : callers) EXPECT_TRUE(c.get());
    EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
