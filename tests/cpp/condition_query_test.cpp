// The conditional-order queries and the cancellation with the futures/options
// flag set, which no Python method does: what each sends for a futures/options
// account (market "F", domain "2", the futures/options trailing kind), that a
// stock account is then refused before anything is sent, and that the
// cancellation keeps the session's stock common part whatever the flag.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestal/kestal_sdk/condition_query.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/push.hpp"
#include "sim_server.hpp"

namespace {

namespace kestal = sdk_core::kestal;
namespace m = sdk_core::kestal::models;
namespace condition = sdk_core::kestal::condition;
namespace transport = sdk_core::transport;
using kestal::CallbackMessage;
using kestal::KestalSdk;
using Json = nlohmann::json;

// The personal id that the certificate is made for in SetUp, and that the cancellation request
// later sends as cancelUser.
constexpr const char* kId = "A123456789";
const m::CoreAccount kStock{"6460", "1234567", "stock", "甲"};
// kFutopt's branch and account number reappear as unit and acno in the expected requests; kStock
// is the wrong kind once the futures/options flag is set.
const m::CoreAccount kFutopt{"6462", "5555555", "futopt", "丙"};

// Turns a result into "ok" or its error's display text, so a success and each refusal can be
// checked with one comparison.
template <class R> std::string outcome(const kestal::Result<R>& r) { return r ? "ok" : r.error().display(); }

class ConditionQuery : public ::testing::Test {
protected:
    // The server lives for the suite; each test resets it, makes a fresh certificate and logs in
    // again in SetUp.
    static void SetUpTestSuite() { server_ = new kv_test::SimServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        srv().must({{"cmd", "reset"}});
        srv().trust_ca();
        auto [tx, rx] = transport::unbounded_channel<CallbackMessage>();
        events_ = std::move(rx);
        auto sdk = KestalSdk::create(srv().url(), "1.3.1", std::move(tx));
        // A failed create throws here, which gtest reports as a failure of the test.
        if (!sdk) throw std::runtime_error("create failed: " + sdk.error().display());
        sdk_ = std::move(*sdk);
        const auto cert = srv().must({{"cmd", "make_user_cert"}, {"personal_id", kId}});
        auto accounts = sdk_->login(kId, "pw", cert["path"].get<std::string>(), std::nullopt);
        ASSERT_TRUE(accounts) << accounts.error().display();
    }
    void TearDown() override { sdk_.reset(); }

    static kv_test::SimServer& srv() { return *server_; }

    // The bodies of the requests of `oprn`, in order.
    std::vector<Json> bodies(const std::string& oprn) {
        // Every frame of the given oprn is returned, of any kind; callers take the last body as
        // the latest request.
        const Json reply = srv().must({{"cmd", "frames"}, {"oprn", oprn}});
        std::vector<Json> out;
        for (const auto& f : reply["frames"]) out.push_back(f["body"]);
        return out;
    }

    static kv_test::SimServer* server_;
    transport::Receiver<CallbackMessage> events_;
    std::unique_ptr<KestalSdk> sdk_;
};

kv_test::SimServer* ConditionQuery::server_ = nullptr;

// One query under test: a label for failure messages, the call made with an account, the webapi
// code expected in the body, and the request object expected inside it.
struct Asked {
    const char* label;
    std::function<kestal::Result<std::vector<m::ConditionDetail>>(KestalSdk&, m::CoreAccount)> run;
    std::string code;
    Json request;
};

TEST_F(ConditionQuery, FutOptAccountsAskWithTheirMarketAndDomain) {
    const std::vector<Asked> asked = {
        {"status", [](KestalSdk& s, m::CoreAccount a) { return condition::get_condition_order(s, a, true, std::nullopt); },
         "QCT01",
         {{"acno", "5555555"}, {"marketType", "F"}, {"orderBy", ""}, {"orderKindNo", "0"}, {"telno", "0"},
          {"unit", "6462"}}},
        {"history",
         [](KestalSdk& s, m::CoreAccount a) {
             // Dates are sent with slashes and two-digit parts whatever the input form: "20240101"
             // here and "2024/1/1" in the trail history both become "2024/01/01".
             return condition::get_condition_history(s, a, "20240101", "20240131", true, m::HistoryStatus::Type2);
         },
         "QCH02",
         {{"acno", "5555555"}, {"endDate", "2024/01/31"}, {"marketType", "F"}, {"orderBy", ""},
          {"stDate", "2024/01/01"}, {"telno", "0"}, {"unit", "6462"}}},
        {"trail", [](KestalSdk& s, m::CoreAccount a) { return condition::get_trail_order(s, a, true); }, "QMT01",
         {{"acno", "5555555"}, {"marketType", "F"}, {"orderKindNo", "2205"}, {"telno", "0"}, {"unit", "6462"}}},
        {"trail history",
         [](KestalSdk& s, m::CoreAccount a) { return condition::get_trail_history(s, a, "2024/1/1", "20240131", true); },
         "QMH01",
         {{"acno", "5555555"}, {"endDate", "2024/01/31"}, {"marketType", "F"}, {"stDate", "2024/01/01"},
          {"telno", "0"}, {"unit", "6462"}}},
    };
    for (const auto& a : asked) {
        // The simulated server answers each query with one order for the account asked about.
        auto listed = a.run(*sdk_, kFutopt);
        ASSERT_TRUE(listed) << a.label << ": " << listed.error().display();
        ASSERT_EQ(listed->size(), 1u) << a.label;
        EXPECT_EQ(listed->front().account, "5555555") << a.label;
        // The bodies are read again after each call, so the last one is the request this query
        // just sent.
        const auto sent = bodies("GetXBFTXOrd");
        ASSERT_FALSE(sent.empty()) << a.label;
        const Json& body = sent.back();
        // The request travels as a JSON text, so it must equal the compact dump of the expected
        // object exactly, including nlohmann's sorted key order and no spaces between tokens.
        EXPECT_EQ(body, (Json{{"_json", 1}, {"domn", "2"}, {"sbdm", "0"}, {"webapi", a.code},
                              {"request", a.request.dump()}}))
            << a.label;
    }

    // With the flag set, a stock account is the wrong kind: nothing is sent.
    const auto sent = bodies("GetXBFTXOrd").size();
    // With the flag set, every query refuses the stock account with this text before anything
    // reaches the server, as the unchanged count below shows.
    for (const auto& a : asked) EXPECT_EQ(outcome(a.run(*sdk_, kStock)), "帳號類別錯誤") << a.label;
    EXPECT_EQ(bodies("GetXBFTXOrd").size(), sent);
}

TEST_F(ConditionQuery, CancellationKeepsTheSessionsStockCommonPartWhateverTheFlag) {
    // A stock account with the flag set is refused, and no cancellation frame is sent.
    EXPECT_EQ(outcome(condition::cancel_condition_orders(*sdk_, kStock, "G1", true)), "帳號類別錯誤");
    EXPECT_TRUE(bodies("AtxXBFTXORD").empty());

    // The futures/options account is cancelled with the flag set, yet the body checked below
    // carries domn "1" and clerk "32800", not the domain "2" the queries use.
    auto done = condition::cancel_condition_orders(*sdk_, kFutopt, "G1", true);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(*done, "刪單成功");
    const auto sent = bodies("AtxXBFTXORD");
    ASSERT_EQ(sent.size(), 1u);
    const Json& body = sent[0];
    EXPECT_EQ(body["domn"], "1");
    EXPECT_EQ(body["clerk"], "32800");
    // The request text names the guid and the logged-in personal id as cancelUser, with keys in
    // sorted order.
    EXPECT_EQ(body["request"], R"({"cancelCH":"32802","cancelUser":"A123456789","guid":"G1"})");
    // The cancellation body carries the three signature fields, which the exact query bodies
    // compared above do not include.
    EXPECT_TRUE(body.contains("_sign") && body.contains("_sigf") && body.contains("_sigs"));
}

}  // namespace
