// The account queries against the simulated trading server: the client log
// lines each writes (entry line before the checks, elapsed-time line around
// the call), and the realized queries, whose day-trade query for the
// business date runs first and whose failure leaves no line of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/logger.hpp"
#include "kestal/kestal_sdk/account_query.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/push.hpp"
#include "log_capture.hpp"
#include "sim_server.hpp"

namespace {

namespace kestal = sdk_core::kestal;
namespace m = sdk_core::kestal::models;
namespace stock = sdk_core::kestal::stock;
namespace logger = sdk_core::kestal::logger;
namespace transport = sdk_core::transport;
using kestal::CallbackMessage;
using kestal::KestalSdk;
using Json = nlohmann::json;

// The personal id used both to ask the simulated server for a user certificate and to log in with
// that certificate.
constexpr const char* kId = "A123456789";
// The two accounts differ in account_type. The stock queries refuse kFutopt with the account-type
// text even before any login, while kStock gets through to the login check.
const m::CoreAccount kStock{"6460", "1234567", "stock", "甲"};
const m::CoreAccount kFutopt{"6462", "5555555", "futopt", "丙"};
// This is the exact display text of kStock inside an entry line. The tests compare lines to it
// character by character, so any change to how an account prints fails them.
constexpr const char* kStockText =
    R"(Account { branch_no: "6460", account: "1234567", account_type: "stock", name: "甲" })";
constexpr const char* kFutoptText =
    R"(Account { branch_no: "6462", account: "5555555", account_type: "futopt", name: "丙" })";

// One query with its account; the display text of its failure, or "ok".
using Query = std::function<std::string(KestalSdk&, m::CoreAccount)>;

// Collapses a Result of any record type to "ok" or its failure's display text, so that queries
// with different result types fit the one Query signature.
template <class R> std::string outcome(const kestal::Result<R>& r) { return r ? "ok" : r.error().display(); }

struct Case {
    const char* name;
    Query run;
    std::string entry;    // the entry line, after "account=<account>"
    std::string elapsed;  // the label of the elapsed-time line; empty: none
};

// The list is built once on first call and shared by every test. Only the settlement case passes
// an argument besides the account, the range "3d", and its entry line repeats that range.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"inventories", [](KestalSdk& s, m::CoreAccount a) { return outcome(stock::inventory::inventories(s, a)); },
         "[get inventories] account=", "[inventory_result]: "},
        {"unrealized",
         [](KestalSdk& s, m::CoreAccount a) { return outcome(stock::inventory::unrealized_gains_and_loses(s, a)); },
         "[unrealized gains and loses] account=", "[inventory_stock_detail_result]: "},
        {"maintenance", [](KestalSdk& s, m::CoreAccount a) { return outcome(stock::inventory::maintenance(s, a)); },
         "[maintenance] account=", "[maintenance]: "},
        {"bank remain", [](KestalSdk& s, m::CoreAccount a) { return outcome(stock::inventory::bank_remain(s, a)); },
         "[bank remain] account=", "[bank remain]: "},
        {"settlement",
         [](KestalSdk& s, m::CoreAccount a) { return outcome(stock::order_result::query_settlement(s, a, "3d")); },
         "[query_settlement] account=", ""},
    };
    return all;
}

class AccountQuery : public ::testing::Test {
protected:
    // One server serves the whole suite; SetUp resets it before each test instead of starting a
    // new one.
    static void SetUpTestSuite() { server_ = new kv_test::SimServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // Each test begins by resetting the shared server, before the SDK is created against its
        // URL.
        srv().must({{"cmd", "reset"}});
        srv().trust_ca();
        // The SDK gets the sending end. The receiver is kept in events_ for the test's life,
        // though no test here reads from it.
        auto [tx, rx] = transport::unbounded_channel<CallbackMessage>();
        events_ = std::move(rx);
        auto sdk = KestalSdk::create(srv().url(), "1.3.1", std::move(tx));
        // A failed create throws from SetUp, which fails the test before its body runs.
        if (!sdk) throw std::runtime_error("create failed: " + sdk.error().display());
        sdk_ = std::move(*sdk);
    }
    void TearDown() override { sdk_.reset(); }

    static kv_test::SimServer& srv() { return *server_; }

    void login() {
        const auto cert = srv().must({{"cmd", "make_user_cert"}, {"personal_id", kId}});
        auto accounts = sdk_->login(kId, "pw", cert["path"].get<std::string>(), std::nullopt);
        // ASSERT_TRUE inside a void helper returns only from login, so the calling test carries on
        // after a failed login.
        ASSERT_TRUE(accounts) << accounts.error().display();
    }

    // persist is set because the realized test below makes the day-trade request once per query,
    // twice in all.
    void script(const std::string& oprn, Json records) {
        srv().must({{"cmd", "script"}, {"oprn", oprn}, {"records", std::move(records)}, {"persist", true}});
    }

    // The positions of the requests of `oprn` among all frames received.
    std::vector<long> request_indexes(const std::string& oprn) {
        // The server is not reset between loop iterations of one test, so this list grows with
        // each request of oprn.
        const Json reply = srv().must({{"cmd", "frames"}, {"oprn", oprn}});
        std::vector<long> out;
        for (const auto& f : reply["frames"]) out.push_back(f["index"].get<long>());
        return out;
    }

    static std::vector<std::string> client_lines(const kv_test::LogCapture& log) {
        std::vector<std::string> out;
        for (const auto& l : log.of("client")) out.push_back(l.message);
        return out;
    }

    static kv_test::SimServer* server_;
    transport::Receiver<CallbackMessage> events_;
    std::unique_ptr<KestalSdk> sdk_;
};

kv_test::SimServer* AccountQuery::server_ = nullptr;

TEST_F(AccountQuery, TheEntryLineIsWrittenBeforeTheChecks) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // The settlement case's entry line ends with the range it was given, "3d" in cases().
        const std::string range = std::string(c.name) == "settlement" ? R"(, range="3d")" : "";
        {
            kv_test::LogCapture log;
            // No login has happened in this test, so every query is refused. The futopt account is
            // refused for its type and the stock account for lacking a login. The single entry
            // line in both shows it is written before either check.
            EXPECT_EQ(c.run(*sdk_, kFutopt), "帳號類別錯誤");
            EXPECT_EQ(client_lines(log), std::vector<std::string>{c.entry + kFutoptText + range});
        }
        {
            kv_test::LogCapture log;
            EXPECT_EQ(c.run(*sdk_, kStock), "Not Login Error");
            EXPECT_EQ(client_lines(log), std::vector<std::string>{c.entry + kStockText + range});
        }
    }
}

TEST_F(AccountQuery, ALoggedInQueryTimesItsCall) {
    login();
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        kv_test::LogCapture log;
        // The query's own outcome is not checked; only its log lines are.
        c.run(*sdk_, kStock);
        const auto lines = client_lines(log);
        // Settlement has no elapsed-time label, so it writes the entry line alone. The other cases
        // write the entry line and then the timing line.
        ASSERT_EQ(lines.size(), c.elapsed.empty() ? 1u : 2u);
        EXPECT_TRUE(lines[0].starts_with(c.entry + kStockText)) << lines[0];
        if (!c.elapsed.empty()) {
            EXPECT_TRUE(lines[1].starts_with(c.elapsed)) << lines[1];
        }
    }
}

TEST_F(AccountQuery, RealizedQueriesLearnTheBusinessDateFirst) {
    const std::vector<std::function<std::string(KestalSdk&, m::CoreAccount)>> realized = {
        [](KestalSdk& s, m::CoreAccount a) { return outcome(stock::inventory::realized_gains_and_loses(s, a)); },
        [](KestalSdk& s, m::CoreAccount a) {
            return outcome(stock::inventory::realized_gains_and_loses_summary(s, a));
        },
    };
    // Refused by the day-trade query: nothing of the realized query's own.
    for (const auto& run : realized) {
        kv_test::LogCapture log;
        EXPECT_EQ(run(*sdk_, kFutopt), "帳號類別錯誤");
        EXPECT_TRUE(client_lines(log).empty());
        EXPECT_EQ(run(*sdk_, kStock), "Not Login Error");
        EXPECT_TRUE(client_lines(log).empty());
    }

    login();
    // One day-trade record lets the day-trade query succeed, so the realized query goes on to its
    // own request.
    script("RepXBIFSINS", {{"XBIFSINSS", {{"XBIFSINSS", Json::array({{{"XPIGAUGES", {{"XPIGAUGES",
        Json::array({{{"ggno", 1}, {"symb", "1101"}, {"ggdd", "20231229"}}})}}}}})}}}});
    for (const auto& run : realized) {
        kv_test::LogCapture log;
        EXPECT_EQ(run(*sdk_, kStock), "ok");
        const auto lines = client_lines(log);
        // Unlike the cases above, the entry line comes second here. First comes the day-trade
        // timing line, then the realized entry line with no range, then its timing line.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(lines[0].starts_with("[daytrade_and_stock_info]: ")) << lines[0];
        EXPECT_EQ(lines[1], std::string("[realized gains and loses] account=") + kStockText);
        EXPECT_TRUE(lines[2].starts_with("[inventory_stock_detail_result]: ")) << lines[2];
        // One request each, the day-trade query's first.
        const auto daytrade = request_indexes("RepXBIFSINS");
        const auto realized_requests = request_indexes("RepXBBOPLDR");
        // In the second iteration each list holds two requests. Example: day-trade requests at 0
        // and 2, realized requests at 1 and 3. The checks 2 < 3 and 2 > 1 show the two kinds
        // alternate.
        ASSERT_EQ(daytrade.size(), realized_requests.size());
        ASSERT_FALSE(daytrade.empty());
        EXPECT_LT(daytrade.back(), realized_requests.back());
        if (daytrade.size() > 1) {
            EXPECT_GT(daytrade.back(), realized_requests[realized_requests.size() - 2]);
        }
    }
}

}  // namespace
