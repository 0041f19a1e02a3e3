// The eight order-changing operations against the simulated trading server:
// their entry lines, the session checks and their order, what a refused call
// leaves unsent, the warning about a cut custom field, what reaches the
// server, and the reply read from the returned channel.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/kestal_sdk/stock_order.hpp"
#include "kestal/push.hpp"
#include "log_capture.hpp"
#include "record_printers.hpp"
#include "sim_server.hpp"

namespace {

namespace kestal = sdk_core::kestal;
namespace transport = sdk_core::transport;
namespace m = kestal::models;
namespace order = kestal::stock::order;
namespace batch = kestal::stock::batch;
using kestal::CallbackMessage;
using kestal::KestalSdk;
using kestal::SdkError;
using kestal::stock::PendingReply;
using m::BSAction;
using m::MarketType;
using m::OrderType;
using m::PriceType;
using m::TimeInForce;
using Json = nlohmann::json;
using std::nullopt;
using namespace std::chrono_literals;

using Sent = kestal::Result<PendingReply>;

// The personal id both for the certificate made in SetUpTestSuite and for every login, so the two
// must stay equal or login would present a certificate for another user.
constexpr const char* kId = "A123456789";
constexpr const char* kPassword = "Pw-Secret-9f3a";
// take_lines keeps only lines from these three log targets: kClient carries each operation's entry
// line, kBatchTarget the batch module's "[batch order] condition=" line, and kOrderTarget the
// single-order module's lines.
constexpr const char* kClient = "client";
constexpr const char* kBatchTarget = "sdk_core::kestal::kestal_sdk::stock::batch";
constexpr const char* kOrderTarget = "sdk_core::kestal::kestal_sdk::stock::order";
// The refusal text for a batch of more than 100 entries; BatchesOfOneHundredAreSent shows that
// exactly 100 still passes, so the limit is inclusive.
constexpr const char* kBatchTooLong =
    "Exceeded the maximum limit for batch orders per order. Please reduce the number of orders in the batch "
    "order. Max of 100 orders.";

// The default type "stock" is the only text the session check accepts; the parameter lets the
// account-type test feed near misses such as "Stock" or "stock ".
m::CoreAccount account(std::string type = "stock") { return {"6460", "1234567", std::move(type), "測試帳戶甲"}; }
// Must stay field for field in step with account(), since entry lines print the account exactly
// like this and several tests search for this text in them.
std::string account_text(const std::string& type = "stock") {
    return R"(Account { branch_no: "6460", account: "1234567", account_type: ")" + type +
           R"(", name: "測試帳戶甲" })";
}

// ---- The records sent, with their debug texts ---------------------------

m::StockOrder common_order(std::optional<std::string> user_def = nullopt) {
    // A buy of 1000 shares of 2330 at a limit of 580 on Common; with no custom field it matches
    // kCommonOrderText, and with a custom field over 10 bytes it triggers the cut event.
    return m::StockOrder::make(BSAction::Buy, "2330", "580", 1000, MarketType::Common, PriceType::Limit,
                               TimeInForce::ROD, OrderType::Stock, std::move(user_def));
}
// oxtp NewOrder and sess None appear although the caller gives neither, so make fills them;
// compare kOddOrderText, where the same call on Odd yields sess Some("1").
const std::string kCommonOrderText =
    R"(Order { oxtp: NewOrder, market_type: Common, sess: None, date: None, buy_sell: Buy, stock_no: "2330", )"
    R"(price_type: Limit, price: Some("580"), quantity: 1000, time_in_force: ROD, order_type: Stock, )"
    R"(user_def: None })";

// A sell at market with no price, on Odd, IOC and DayTrade, whose custom field holds quotes so the
// debug text's escaping is exercised.
m::StockOrder odd_order() {
    return m::StockOrder::make(BSAction::Sell, "00878", nullopt, 300, MarketType::Odd, PriceType::Market,
                               TimeInForce::IOC, OrderType::DayTrade, R"(my "note")");
}
// The quotes of the custom field come out escaped as \" here, so the entry line is not simply the
// raw text pasted in.
const std::string kOddOrderText =
    R"(Order { oxtp: NewOrder, market_type: Odd, sess: Some("1"), date: None, buy_sell: Sell, )"
    R"(stock_no: "00878", price_type: Market, price: None, quantity: 300, time_in_force: IOC, )"
    R"(order_type: DayTrade, user_def: Some("my \"note\"") })";

// An order the caller holds from an earlier reply.
m::OrderResult held_order() {
    // Nearly every optional field is set so kHeldOrderText shows Some(...) for them; the ones left
    // alone print None. Tests reset stock_no or order_no on a copy to reach refusals or an empty
    // field in the request.
    m::OrderResult r;
    r.function_type = 0;
    r.date = "20240719";
    r.seq_no = "00000123";
    r.branch_no = "6460";
    r.account = "1234567";
    r.order_no = "x0001";
    r.asset_type = 0;
    r.market = "TAISE";
    r.market_type = MarketType::Common;
    r.stock_no = "2330";
    r.buy_sell = BSAction::Buy;
    r.price_type = PriceType::Limit;
    r.price = 580.0;
    r.quantity = 2000;
    r.time_in_force = TimeInForce::ROD;
    r.order_type = OrderType::Stock;
    r.is_pre_order = true;
    r.status = 10;
    r.after_price = 580.5;
    r.unit = 1000;
    r.after_qty = 2000;
    r.filled_qty = 0;
    r.filled_money = 0;
    r.user_def = "note";
    r.last_time = "093015123";
    // One detail whose filled_money is nullopt, which prints as None inside the nested
    // OrderDetail.
    r.details = std::vector<m::OrderDetail>{{15, "091000000", 2000, 2000, 579.0, 580.5, nullopt}};
    return r;
}
// Must track every field of held_order(); price 580.0 prints with its decimal point, and
// after_price_type, before_qty, before_price and error_message print None because held_order never
// sets them.
const std::string kHeldOrderText =
    R"(OrderResult { function_type: Some(0), date: "20240719", seq_no: "00000123", branch_no: "6460", )"
    R"(account: "1234567", order_no: Some("x0001"), asset_type: Some(0), market: Some("TAISE"), )"
    R"(market_type: Common, stock_no: Some("2330"), buy_sell: Some(Buy), price_type: Some(Limit), )"
    R"(price: Some(580.0), quantity: Some(2000), time_in_force: Some(ROD), order_type: Some(Stock), )"
    R"(is_pre_order: true, status: Some(10), after_price_type: None, after_price: Some(580.5), unit: Some(1000), )"
    R"(after_qty: Some(2000), filled_qty: Some(0), filled_money: Some(0), before_qty: None, before_price: None, )"
    R"(user_def: Some("note"), last_time: "093015123", details: Some([OrderDetail { function_type: Some(15), )"
    R"(modified_time: "091000000", before_qty: Some(2000), after_qty: Some(2000), before_price: Some(579.0), )"
    R"(after_price: Some(580.5), filled_money: None }]), error_message: None })";

// The defaults give a limit change to 581.5 (kPriceChangeText); (nullopt, LimitUp) gives
// kLimitUpChangeText, and (nullopt, nullopt) gives the change the checks refuse with "Not enough
// parameter to modify price".
m::ModifyPrice price_change(std::optional<std::string> price = "581.5",
                            std::optional<PriceType> type = PriceType::Limit) {
    // txse, order_no and date repeat held_order's seq_no, order_no and date; the current price
    // type is always Limit here, so only the new price and the new type vary.
    return {"00000123", "x0001", "20240719", "1", PriceType::Limit, "2330", std::move(price), type};
}
const std::string kPriceChangeText =
    R"(ModifyPrice { txse: "00000123", order_no: "x0001", date: "20240719", asty: "1", price_type: Limit, )"
    R"(stock_no: "2330", new_price: Some("581.5"), new_price_type: Some(Limit) })";
const std::string kLimitUpChangeText =
    R"(ModifyPrice { txse: "00000123", order_no: "x0001", date: "20240719", asty: "1", price_type: Limit, )"
    R"(stock_no: "2330", new_price: None, new_price_type: Some(LimitUp) })";

// The defaults, new quantity 0 on Common, pass the checks because 0 is a multiple of 1000. Emg
// 1500 and Odd 1000 are refused with "must < 1000", Common 1500 with the multiple rule, while Emg
// 2000 is sent.
m::ModifyQuantity quantity_change(MarketType market = MarketType::Common, std::int64_t q = 0) {
    return {"00000123", "x0001", "20240719", "1", market, "2330", q};
}
const std::string kQuantityChangeText =
    R"(ModifyQuantity { txse: "00000123", order_no: "x0001", date: "20240719", asty: "1", market_type: Common, )"
    R"(stock_no: "2330", new_quantity: 0 })";

// Builds batches of the same entry, mainly 100 and 101 long, to sit on either side of the batch
// limit.
template <class T> std::vector<T> copies(std::size_t n, const T& item) { return std::vector<T>(n, item); }

// The state event of a cut custom field, as the user hears it.
std::pair<std::string, std::string> truncation_event(const std::string& whole) {
    // The event code "400" and its text; the text embeds the whole text as the caller gave it, not
    // the cut one, so tests pass the uncut string here.
    return {"400", "[委託單資訊] 自訂欄位長度超過10位元，您的文字[" + whole + "]，系統將進行自動截取；請檢視自訂欄位的長度。"};
}

// ---- The fixture: one server for the suite, a new SDK for every test ----

class StockOrderOps : public ::testing::Test {
protected:
    // One server and one user certificate serve the whole suite; only the certificate's path is
    // kept, for every test's login.
    static void SetUpTestSuite() {
        server_ = new kv_test::SimServer();
        server_->trust_ca();
        cert_path_ = server_->must({{"cmd", "make_user_cert"}, {"personal_id", kId}})["path"].get<std::string>();
    }
    static void TearDownTestSuite() {
        // Runs after the last test, so no fixture's SDK still uses the server.
        delete server_;
        server_ = nullptr;
    }

    // The reset comes first so each test starts with no recorded frames and no scripted replies;
    // bodies() counts such as "exactly one" depend on it.
    void SetUp() override {
        srv().must({{"cmd", "reset"}});
        // The CA is trusted again after every reset, and before the SDK is created.
        srv().trust_ca();
        // The SDK gets the sender and the fixture keeps the receiver, from which next_event reads
        // every callback message.
        auto [tx, rx] = transport::unbounded_channel<CallbackMessage>();
        events_ = std::move(rx);
        // Creation reports event "100", which is taken here so every test starts with an empty
        // event queue and its own events come first.
        auto made = KestalSdk::create(srv().url(), "1.3.1", std::move(tx));
        ASSERT_TRUE(made.has_value()) << made.error().display();
        sdk_ = std::move(*made);
        expect_event("100");
    }
    // Drops the SDK while logs_ and events_ still exist, so its threads end before the capture and
    // the receiver are destroyed.
    void TearDown() override { sdk_.reset(); }

    static kv_test::SimServer& srv() { return *server_; }
    KestalSdk& sdk() { return *sdk_; }

    // After login the "200" event is taken and the log capture cleared, so a test's take_lines
    // sees only what its own operations wrote.
    void login() {
        auto accounts = sdk_->login(kId, kPassword, cert_path_, nullopt);
        ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
        expect_event("200");
        logs_.clear();
    }

    // Returns nullopt after the wait with nothing received. std::get assumes every message here is
    // an event; any other payload would throw bad_variant_access and fail the test.
    std::optional<std::pair<std::string, std::string>> next_event(std::chrono::milliseconds wait = 10s) {
        auto msg = events_.recv_for(wait);
        if (!msg) return nullopt;
        const auto& e = std::get<CallbackMessage::kEventKind>(msg->payload);
        return std::pair{e.code(), e.display()};
    }
    // An ASSERT inside a helper returns only from the helper, so the calling test goes on after a
    // missing event.
    void expect_event(const std::string& code) {
        auto e = next_event();
        ASSERT_TRUE(e.has_value()) << "no event, expected " << code;
        EXPECT_EQ(e->first, code) << e->second;
    }

    // The lines of the order operations so far, as "target|message".
    std::vector<std::string> take_lines() {
        std::vector<std::string> out;
        for (auto& l : logs_.take_lines())
            if (l.target == kClient || l.target == kBatchTarget || l.target == kOrderTarget)
                out.push_back(l.target + "|" + l.message);
        return out;
    }

    // The request bodies the server received on a route, in order.
    std::vector<Json> bodies(const std::string& oprn) {
        const Json reply = srv().must({{"cmd", "frames"}, {"oprn", oprn}, {"kind", "text"}});
        std::vector<Json> out;
        for (const auto& f : reply["frames"]) out.push_back(f["body"]);
        return out;
    }

    // The checked body of a sent change's reply.
    static Json reply_of(Sent& sent) {
        if (!sent) throw std::runtime_error("refused: " + sent.error().display());
        // Blocks up to 10 s; a refusal by the reply check shows up as an error here rather than as
        // a body.
        auto body = kestal::wait_reply(*sent, 10s);
        if (!body) throw std::runtime_error("no reply: " + body.error().display());
        return std::move(*body);
    }

    // Sends a valid order whose custom field is cut and waits for its reply:
    // whatever a refused call before it had sent or reported would have
    // reached the server, and the event channel, first.
    void barrier_order() {
        Sent sent = order::place_order(sdk(), account(), common_order("barrier-order"), false);
        reply_of(sent);
        auto e = next_event();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(*e, truncation_event("barrier-order"));
    }

    // Members are destroyed in reverse order of declaration, so the capture declared first is
    // destroyed last.
    kv_test::LogCapture logs_;  // first: it outlives the SDK and its threads
    transport::Receiver<CallbackMessage> events_;
    // Recreated in each SetUp, so no login or state survives from one test to the next.
    std::unique_ptr<KestalSdk> sdk_;

    // Owned through a raw pointer created in SetUpTestSuite and deleted in TearDownTestSuite.
    static kv_test::SimServer* server_;
    static std::string cert_path_;
};

kv_test::SimServer* StockOrderOps::server_ = nullptr;
std::string StockOrderOps::cert_path_;

// ---- Entry lines --------------------------------------------------------

TEST_F(StockOrderOps, EntryLinesOfSentCalls) {
    // Every case needs a session, since the session checks would refuse before anything else.
    login();
    const std::string acct = account_text();
    // The expected lines are "target|message", the same form take_lines builds.
    const std::string client = std::string(kClient) + "|";
    const std::string module = std::string(kBatchTarget) + "|";
    const struct {
        const char* name;
        std::function<Sent(KestalSdk&)> run;
        // Picks which reader the reply body must pass: batch_reply for the four batch operations,
        // order_reply for the single ones.
        bool batch_reply;
        // Byte-exact, including the missing space in modify_price's ",is_async=false" and the tag
        // "[batch modify volume]". Only batch_place_order and batch_modify_quantity add a second
        // line from the batch module.
        std::vector<std::string> lines;
    } cases[] = {
        {"place_order", [](KestalSdk& s) { return order::place_order(s, account(), common_order(), false); }, false,
         {client + "[place_order] account=" + acct + ",order=" + kCommonOrderText + ", is_async=false"}},
        {"place_order unblocked", [](KestalSdk& s) { return order::place_order(s, account(), odd_order(), true); },
         false, {client + "[place_order] account=" + acct + ",order=" + kOddOrderText + ", is_async=true"}},
        {"cancel_order", [](KestalSdk& s) { return order::cancel_order(s, account(), held_order(), true); }, false,
         {client + "[cancel_order] order=" + kHeldOrderText + ", is_async=true"}},
        {"modify_price", [](KestalSdk& s) { return order::modify_price(s, account(), price_change(), false); },
         false, {client + "[modify_price] order=" + kPriceChangeText + ",is_async=false"}},
        {"modify_quantity",
         [](KestalSdk& s) { return order::modify_quantity(s, account(), quantity_change(), true); }, false,
         {client + "[modify_quantity] order=" + kQuantityChangeText + ", is_async=true"}},
        {"batch_place_order",
         [](KestalSdk& s) { return batch::batch_place_order(s, account(), {common_order(), odd_order()}); }, true,
         {client + "[batch place order] account=" + acct + ", order_array=[" + kCommonOrderText + ", " +
              kOddOrderText + "]",
          module + "[batch order] condition=[" + kCommonOrderText + ", " + kOddOrderText + "]"}},
        {"batch_place_order empty", [](KestalSdk& s) { return batch::batch_place_order(s, account(), {}); }, true,
         {client + "[batch place order] account=" + acct + ", order_array=[]", module + "[batch order] condition=[]"}},
        {"batch_modify_quantity",
         [](KestalSdk& s) { return batch::batch_modify_quantity(s, account(), {quantity_change()}); }, true,
         {client + "[batch modify volume] account=" + acct + ", order_array=[" + kQuantityChangeText + "]",
          module + "[batch order] condition=[" + kQuantityChangeText + "]"}},
        {"batch_modify_price",
         [](KestalSdk& s) {
             // Two entries, a limit change and a LimitUp change with no price, so the array shows
             // both debug texts in the order given.
             return batch::batch_modify_price(s, account(), {price_change(), price_change(nullopt, PriceType::LimitUp)});
         },
         true,
         {client + "[batch modify price] account=" + acct + ", order_array=[" + kPriceChangeText + ", " +
          kLimitUpChangeText + "]"}},
        {"batch_cancel_order",
         [](KestalSdk& s) { return batch::batch_cancel_order(s, account(), {held_order()}); }, true,
         {client + "[batch cancel order] account=" + acct + ", order_array=[" + kHeldOrderText + "]"}},
        {"batch_cancel_order empty", [](KestalSdk& s) { return batch::batch_cancel_order(s, account(), {}); }, true,
         {client + "[batch cancel order] account=" + acct + ", order_array=[]"}},
    };
    // One session serves every case; each case drains its own lines and waits for its own reply
    // before the next starts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sent sent = c.run(sdk());
        ASSERT_TRUE(sent.has_value()) << sent.error().display();
        // Taken right after the call returns, so the entry lines must be written before it returns
        // rather than when the reply comes.
        EXPECT_EQ(take_lines(), c.lines);
        // Waiting here also keeps a later case from reading this case's reply or frames.
        const Json body = reply_of(sent);
        if (c.batch_reply) {
            EXPECT_TRUE(batch::batch_reply(body).has_value());
        } else {
            EXPECT_TRUE(order::order_reply(body).has_value());
        }
        // Waiting for and reading the reply writes nothing of the operation's.
        EXPECT_EQ(take_lines(), std::vector<std::string>{});
    }
}

// ---- The session checks -------------------------------------------------

// Each operation with arguments that its own checks would refuse, so that
// only the session checks can have answered.
struct RefusedOp {
    const char* name;
    // Takes the account by value so the account-type test can hand each operation a different
    // account type.
    std::function<Sent(KestalSdk&, m::CoreAccount)> run;
    const char* tag;     // the entry line's start; empty: no entry line
    bool shows_account;  // the entry line prints the account
};

// Each call carries an error its own checks would report (quantity 0, no symbol, no price or type,
// Emg 1500, 101 entries), so a session error proves the session checks ran first.
std::vector<RefusedOp> refused_ops() {
    return {
        {"place_order",
         [](KestalSdk& s, m::CoreAccount a) {
             // The 11-byte custom field would be cut and reported if the order reached the cutting
             // step; barrier_order later shows that no such event was queued.
             auto o = common_order("abcdefghijk");
             o.quantity = 0;
             return order::place_order(s, std::move(a), std::move(o), false);
         },
         "[place_order] account=", true},
        {"cancel_order",
         [](KestalSdk& s, m::CoreAccount a) {
             auto o = held_order();
             // With no stock_no the order's own check refuses the cancellation, a refusal the
             // session error must come before.
             o.stock_no.reset();
             return order::cancel_order(s, std::move(a), o, false);
         },
         "[cancel_order] order=", false},
        {"modify_price",
         [](KestalSdk& s, m::CoreAccount a) {
             return order::modify_price(s, std::move(a), price_change(nullopt, nullopt), false);
         },
         "[modify_price] order=", false},
        {"modify_quantity",
         [](KestalSdk& s, m::CoreAccount a) {
             return order::modify_quantity(s, std::move(a), quantity_change(MarketType::Emg, 1500), false);
         },
         "[modify_quantity] order=", false},
        {"batch_place_order",
         [](KestalSdk& s, m::CoreAccount a) {
             // 101 entries, each with an 11-byte custom field, so running either the limit check
             // or the cutting would leave a trace.
             return batch::batch_place_order(s, std::move(a), copies(101, common_order("abcdefghijk")));
         },
         "", true},
        {"batch_modify_quantity",
         [](KestalSdk& s, m::CoreAccount a) {
             return batch::batch_modify_quantity(s, std::move(a), copies(101, quantity_change()));
         },
         "[batch modify volume] account=", true},
        {"batch_modify_price",
         [](KestalSdk& s, m::CoreAccount a) {
             // A single entry, under the limit, whose own check would refuse it.
             return batch::batch_modify_price(s, std::move(a), {price_change(nullopt, nullopt)});
         },
         "[batch modify price] account=", true},
        {"batch_cancel_order",
         [](KestalSdk& s, m::CoreAccount a) {
             return batch::batch_cancel_order(s, std::move(a), copies(101, held_order()));
         },
         "[batch cancel order] account=", true},
    };
}

TEST_F(StockOrderOps, AccountTypeThenLoggedInBeforeAnythingElseAndNothingSent) {
    // The display text of an AccountTypeError, compared exactly.
    const std::string kAccountType = "帳號類別錯誤";
    // Runs every refused operation with one account type and expects one error text and kind, and
    // at most the entry line.
    const auto run_all = [&](const std::string& type, const std::string& want, SdkError::Kind kind) {
        for (const auto& op : refused_ops()) {
            SCOPED_TRACE(std::string(op.name) + " with account type \"" + type + "\"");
            Sent sent = op.run(sdk(), account(type));
            ASSERT_FALSE(sent.has_value());
            EXPECT_EQ(sent.error().display(), want);
            ASSERT_NE(sent.error().get<SdkError>(), nullptr);
            EXPECT_EQ(sent.error().get<SdkError>()->kind, kind);
            const auto lines = take_lines();
            // An empty tag marks the one operation that writes nothing when refused by the session
            // checks.
            if (std::string_view(op.tag).empty()) {
                // The batch of new orders checks before it writes anything.
                EXPECT_EQ(lines, std::vector<std::string>{});
                continue;
            }
            // The entry line alone: a batch of quantity changes writes its
            // second line only after the checks.
            ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
            // The entry line is written before the session checks, which is why it appears
            // although the call was refused.
            EXPECT_TRUE(lines[0].starts_with(std::string(kClient) + "|" + op.tag)) << lines[0];
            if (op.shows_account) {
                // The line prints the account as the caller gave it, bad type included.
                EXPECT_NE(lines[0].find(account_text(type)), std::string::npos) << lines[0];
            }
        }
    };

    // Logged out: the account type is looked at first.
    ASSERT_FALSE(sdk().logged_in());
    // With no session, "stock" passes the type check and is refused only for the missing login.
    run_all("stock", "Not Login Error", SdkError::Kind::NotLoginError);
    // "futopt" is refused for its type even with no session, so the type check comes before the
    // login check.
    run_all("futopt", kAccountType, SdkError::Kind::AccountTypeError);

    // Logged in: only the exact text "stock" passes.
    login();
    // Each text differs from "stock" only by case or spacing, or is empty; all are refused, so the
    // comparison is exact.
    for (const char* type : {"futopt", "", "Stock", "stock ", " stock", "STOCK"})
        run_all(type, kAccountType, SdkError::Kind::AccountTypeError);

    // None of the refused calls reached the server or cut a custom field.
    barrier_order();
    // One body on SetXBFTXOrd, the barrier's own, and none on the batch route: every refusal left
    // nothing unsent queued behind it.
    EXPECT_EQ(bodies("SetXBFTXOrd").size(), 1u);
    EXPECT_EQ(bodies("BatXBFTXOrd").size(), 0u);
}

// ---- The operations' own checks -----------------------------------------

TEST_F(StockOrderOps, OwnChecksRefuseBeforeSending) {
    // A session is needed, or the session checks would answer first.
    login();
    // n common orders with custom fields set at the given positions; positions 4 and 59 are the
    // 5th and 60th entries.
    const auto long_at = [](std::size_t n, std::vector<std::pair<std::size_t, std::string>> user_defs) {
        auto list = copies(n, common_order());
        for (auto& [i, text] : user_defs) list[i].user_def = text;
        return list;
    };
    // Makes the entry at position i fail its quantity check (quantity 0).
    const auto with_bad = [](std::vector<m::StockOrder> list, std::size_t i) {
        list[i].quantity = 0;
        return list;
    };
    // A held order at market, from which a change can be built with from_order_result.
    const auto market_order = [] {
        auto o = held_order();
        o.price_type = PriceType::Market;
        return o;
    };
    const struct {
        const char* name;
        std::function<Sent(KestalSdk&)> run;
        std::string text;
        // Batch new orders and batch quantity changes write their second line even when refused;
        // batch price changes and cancellations write only the entry line.
        std::size_t lines;                // entry line, and the batch line where there is one
        // For a batch of new orders, the cut fields are reported before the limit and entry
        // checks, the failing entry's own included; the single new order with a long field reports
        // nothing.
        std::vector<std::string> events;  // the uncut texts reported before the refusal
    } cases[] = {
        {"place_order with quantity 0 and a long custom field",
         [](KestalSdk& s) {
             // Quantity 0 together with an 11-byte field: the quantity refusal comes with no cut
             // event, so the single order checks before it cuts.
             auto o = common_order("abcdefghijk");
             o.quantity = 0;
             return order::place_order(s, account(), std::move(o), true);
         },
         "Quantity must >= 1, input is 0", 1, {}},
        {"place_order at market with a price",
         [](KestalSdk& s) {
             auto o = common_order();
             o.price_type = PriceType::Market;
             // A market order with the price "0" still counts as having a price.
             o.price = "0";
             return order::place_order(s, account(), std::move(o), false);
         },
         "Price should be empty", 1, {}},
        {"cancel_order without a symbol",
         [](KestalSdk& s) {
             auto o = held_order();
             o.stock_no.reset();
             return order::cancel_order(s, account(), o, false);
         },
         "此單無法進行刪改，請使用委託查詢此單狀態", 1, {}},
        {"modify_price with neither price nor type",
         [](KestalSdk& s) { return order::modify_price(s, account(), price_change(nullopt, nullopt), false); },
         "Not enough parameter to modify price", 1, {}},
        {"modify_price to a limit price on a market order",
         [&](KestalSdk& s) {
             // Builds a change with the new price "abc" from a market order; if the builder
             // refuses it the case throws, so the refusal checked is modify_price's own.
             auto change = m::ModifyPrice::from_order_result(market_order(), "abc", nullopt);
             if (!change) throw std::runtime_error(change.error().display());
             return order::modify_price(s, account(), *change, false);
         },
         "MarketPrice cannot change to others", 1, {}},
        {"modify_price to market without a price",
         [](KestalSdk& s) {
             // No new price and the type Market, on an order whose type is Limit.
             return order::modify_price(s, account(), price_change(nullopt, PriceType::Market), false);
         },
         "MarketPrice cannot change from others", 1, {}},
        {"modify_quantity Emg 1500",
         [](KestalSdk& s) {
             return order::modify_quantity(s, account(), quantity_change(MarketType::Emg, 1500), false);
         },
         "Quantity must < 1000, input is 1500", 1, {}},
        {"modify_quantity Odd 1000",
         [](KestalSdk& s) {
             return order::modify_quantity(s, account(), quantity_change(MarketType::Odd, 1000), false);
         },
         "Quantity must < 1000, input is 1000", 1, {}},
        {"modify_quantity Common 1500",
         [](KestalSdk& s) {
             return order::modify_quantity(s, account(), quantity_change(MarketType::Common, 1500), false);
         },
         "Quantity must be multiply of 1000, input is 1500", 1, {}},
        {"batch_place_order of 101 with two long custom fields",
         [&](KestalSdk& s) {
             // 101 entries, two of them with long fields: both cuts are reported in entry order,
             // then the limit refuses.
             return batch::batch_place_order(s, account(),
                                             long_at(101, {{4, "user-def-05"}, {59, "第六十筆自訂欄位"}}));
         },
         kBatchTooLong, 2, {"user-def-05", "第六十筆自訂欄位"}},
        {"batch_place_order of 101 with a failing order: the limit first",
         [&](KestalSdk& s) { return batch::batch_place_order(s, account(), with_bad(long_at(101, {}), 0)); },
         kBatchTooLong, 2, {}},
        {"batch_place_order with the third order failing",
         [&](KestalSdk& s) {
             // Three entries, the third both long and failing: its cut is reported, then its
             // quantity refusal.
             return batch::batch_place_order(s, account(), with_bad(long_at(3, {{2, "third-order"}}), 2));
         },
         "Quantity must >= 1, input is 0", 2, {"third-order"}},
        {"batch_modify_quantity of 101",
         [](KestalSdk& s) { return batch::batch_modify_quantity(s, account(), copies(101, quantity_change())); },
         kBatchTooLong, 2, {}},
        {"batch_modify_quantity with an Emg entry of 1500",
         [](KestalSdk& s) {
             return batch::batch_modify_quantity(s, account(),
                                                 {quantity_change(), quantity_change(MarketType::Emg, 1500)});
         },
         "Quantity must < 1000, input is 1500", 2, {}},
        {"batch_modify_price of 101",
         [](KestalSdk& s) { return batch::batch_modify_price(s, account(), copies(101, price_change())); },
         kBatchTooLong, 1, {}},
        {"batch_modify_price of 101 with a failing entry: the limit first",
         [](KestalSdk& s) {
             auto list = copies(101, price_change());
             // The first entry fails its own check, but the 101-entry limit is still the error
             // given.
             list[0] = price_change(nullopt, nullopt);
             return batch::batch_modify_price(s, account(), std::move(list));
         },
         kBatchTooLong, 1, {}},
        {"batch_modify_price with an entry of neither price nor type",
         [](KestalSdk& s) {
             return batch::batch_modify_price(s, account(), {price_change(), price_change(nullopt, nullopt)});
         },
         "Not enough parameter to modify price", 1, {}},
        {"batch_cancel_order of 101",
         [](KestalSdk& s) { return batch::batch_cancel_order(s, account(), copies(101, held_order())); },
         kBatchTooLong, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sent sent = c.run(sdk());
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().display(), c.text);
        // Draining here also keeps one case's lines out of the next case's count.
        EXPECT_EQ(take_lines().size(), c.lines);
        // Only the listed events, in order; an extra one would show up at barrier_order.
        for (const auto& whole : c.events) {
            auto e = next_event();
            ASSERT_TRUE(e.has_value()) << "no event for " << whole;
            EXPECT_EQ(*e, truncation_event(whole));
        }
    }
    // Nothing was sent, and no other event was reported.
    barrier_order();
    EXPECT_EQ(bodies("SetXBFTXOrd").size(), 1u);
    EXPECT_EQ(bodies("BatXBFTXOrd").size(), 0u);
}

// Exactly 100 entries pass the limit for each of the four batch operations, and each reply lists
// 100 orders.
TEST_F(StockOrderOps, BatchesOfOneHundredAreSent) {
    login();
    const struct {
        const char* name;
        std::function<Sent(KestalSdk&)> run;
    } cases[] = {
        {"new orders", [](KestalSdk& s) { return batch::batch_place_order(s, account(), copies(100, common_order())); }},
        {"quantity changes",
         [](KestalSdk& s) { return batch::batch_modify_quantity(s, account(), copies(100, quantity_change())); }},
        {"price changes",
         [](KestalSdk& s) { return batch::batch_modify_price(s, account(), copies(100, price_change())); }},
        {"cancellations",
         [](KestalSdk& s) { return batch::batch_cancel_order(s, account(), copies(100, held_order())); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sent sent = c.run(sdk());
        ASSERT_TRUE(sent.has_value()) << sent.error().display();
        const auto orders = batch::batch_reply(reply_of(sent));
        ASSERT_TRUE(orders.has_value()) << orders.error().display();
        EXPECT_EQ(orders->size(), 100u);
    }
    // One batch body per case, all on the batch route.
    EXPECT_EQ(bodies("BatXBFTXOrd").size(), 4u);
}

// ---- The cut custom field -----------------------------------------------

TEST_F(StockOrderOps, CutCustomFieldIsSentAndReportedWithTheWholeText) {
    login();
    const struct {
        std::string user_def;
        // Present in the request as "clor", and returned by the reply as user_def.
        std::string sent;  // "clor" as the server received it
    } singles[] = {
        {"abcdefghij", "abcdefghij"},  // 10 bytes: no event
        {"abcdefghijk", "abcdefghij"},
        {"一二三四", "一二三"},
    };
    for (const auto& c : singles) {
        SCOPED_TRACE(c.user_def);
        Sent sent = order::place_order(sdk(), account(), common_order(c.user_def), false);
        const auto result = order::order_reply(reply_of(sent));
        ASSERT_TRUE(result.has_value()) << result.error().display();
        // The last body is this order's, since reply_of has waited for its reply.
        EXPECT_EQ(bodies("SetXBFTXOrd").back()["clor"], c.sent);
        EXPECT_EQ(result->user_def, c.sent);
        // The entry line shows the order as the caller gave it.
        const auto lines = take_lines();
        ASSERT_EQ(lines.size(), 1u);
        // The entry line still shows the uncut text.
        EXPECT_NE(lines[0].find(R"(user_def: Some(")" + c.user_def + R"("))"), std::string::npos) << lines[0];
    }
    // Only the two cut texts were reported, in order.
    for (const char* whole : {"abcdefghijk", "一二三四"}) {
        auto e = next_event();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(*e, truncation_event(whole));
    }

    // In a batch: one event per cut text; the other entries keep theirs or have none.
    std::vector<m::StockOrder> orders{common_order(), common_order("0123456789AB"), common_order("xyz")};
    Sent sent = batch::batch_place_order(sdk(), account(), orders);
    ASSERT_TRUE(sent.has_value()) << sent.error().display();
    const auto lines = take_lines();
    ASSERT_EQ(lines.size(), 2u);
    // Both the entry line and the batch module's line show the uncut text.
    for (const auto& line : lines) EXPECT_NE(line.find(R"(Some("0123456789AB"))"), std::string::npos) << line;
    // The event is queued during the call, before the reply is read.
    auto e = next_event();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, truncation_event("0123456789AB"));
    reply_of(sent);
    const Json body = bodies("BatXBFTXOrd").back();
    // Keys are numbered by entry position from 1; an entry with no custom field sends no clor key
    // at all.
    EXPECT_FALSE(body.contains("clor1")) << body;
    EXPECT_EQ(body["clor2"], "0123456789");
    EXPECT_EQ(body["clor3"], "xyz");
    // The first entry's record shows sess None on Common, yet its request carries sess1 "0".
    EXPECT_EQ(body["sess1"], "0");
    // No event beyond the one checked above was queued by the batch.
    barrier_order();
}

// ---- What reaches the server --------------------------------------------

TEST_F(StockOrderOps, RequestsOfTheSingleChanges) {
    login();
    const struct {
        const char* name;
        std::function<Sent(KestalSdk&)> run;
        Json keys;                        // present with these values
        std::vector<std::string> absent;  // not present
    } cases[] = {
        {"new order", [](KestalSdk& s) { return order::place_order(s, account(), common_order(), false); },
         {{"_oxtp", "0"}, {"symb", "2330"}, {"txsh", 1000}, {"comp", "6460"}, {"sett", "1234567"}},
         {"_asyn", "clor"}},
        {"unblocked new order", [](KestalSdk& s) { return order::place_order(s, account(), common_order(), true); },
         {{"_oxtp", "0"}, {"_asyn", 2}},
         {}},
        {"cancellation of an order without an order number",
         [](KestalSdk& s) {
             auto o = held_order();
             // With no order number the request still carries comm, as an empty string.
             o.order_no.reset();
             return order::cancel_order(s, account(), o, true);
         },
         {{"_oxtp", "30"}, {"txse", "00000123"}, {"comm", ""}, {"date", "20240719"}, {"asty", "1"},
          {"symb", "2330"}, {"_asyn", 2}},
         {}},
        {"price change to the limit-up price",
         [](KestalSdk& s) {
             // A type-only change sends ttpt "1" and no ttra, as no new price is given.
             return order::modify_price(s, account(), price_change(nullopt, PriceType::LimitUp), false);
         },
         {{"_oxtp", "15"}, {"txse", "00000123"}, {"comm", "x0001"}, {"ttpt", "1"}},
         {"ttra", "_asyn"}},
        {"quantity change to 0 on Common",
         [](KestalSdk& s) {
             // A quantity change to 0 sends _oxtp "20" with the integer ttva 0.
             return order::modify_quantity(s, account(), quantity_change(MarketType::Common, 0), false);
         },
         {{"_oxtp", "20"}, {"ttva", 0}},
         {"_asyn"}},
        {"quantity change to 2000 on Emg",
         [](KestalSdk& s) {
             return order::modify_quantity(s, account(), quantity_change(MarketType::Emg, 2000), true);
         },
         {{"_oxtp", "20"}, {"ttva", 2000}, {"_asyn", 2}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sent sent = c.run(sdk());
        ASSERT_TRUE(sent.has_value()) << sent.error().display();
        // Unblocked or not, the reply holds the order.
        const auto result = order::order_reply(reply_of(sent));
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->stock_no, "2330");
        // The body just sent: reply_of waited for its reply before frames are read.
        const Json body = bodies("SetXBFTXOrd").back();
        for (const auto& [key, value] : c.keys.items()) {
            const auto at = body.find(key);
            ASSERT_NE(at, body.end()) << key << " missing in " << body;
            EXPECT_EQ(*at, value) << key;
        }
        for (const auto& key : c.absent) EXPECT_FALSE(body.contains(key)) << key << " in " << body;
    }
    // After all the calls the shared stock state keeps neither an async flag nor an oxtp, so one
    // call's settings cannot leak into the next request.
    EXPECT_FALSE(sdk().stock_common().async_flag.has_value());
    EXPECT_FALSE(sdk().stock_common().oxtp.has_value());
}

// ---- The reply channel --------------------------------------------------

TEST_F(StockOrderOps, ReplyChannelGivesTheOrderResult) {
    login();
    // The custom field "note" is 4 bytes, so it is not cut and no event is queued.
    Sent sent = order::place_order(sdk(), account(), common_order("note"), false);
    const auto result = order::order_reply(reply_of(sent));
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->branch_no, "6460");
    EXPECT_EQ(result->account, "1234567");
    EXPECT_EQ(result->stock_no, "2330");
    EXPECT_EQ(result->buy_sell, BSAction::Buy);
    EXPECT_EQ(result->price_type, PriceType::Limit);
    EXPECT_EQ(result->price, 580.0);
    EXPECT_EQ(result->quantity, 1000);
    EXPECT_EQ(result->user_def, "note");

    // A batch reply lists one order per entry, in entry order.
    std::vector<m::OrderResult> held;
    // Sequence numbers given out of order (7, 3, 5), so a reply sorted by number would fail the
    // checks below.
    for (const char* seq : {"00000007", "00000003", "00000005"}) {
        held.push_back(held_order());
        held.back().seq_no = seq;
    }
    Sent cancelled = batch::batch_cancel_order(sdk(), account(), held);
    const auto orders = batch::batch_reply(reply_of(cancelled));
    ASSERT_TRUE(orders.has_value()) << orders.error().display();
    ASSERT_EQ(orders->size(), 3u);
    // The reply keeps entry order, not numeric order.
    EXPECT_EQ((*orders)[0].seq_no, "00000007");
    EXPECT_EQ((*orders)[1].seq_no, "00000003");
    EXPECT_EQ((*orders)[2].seq_no, "00000005");
}

TEST_F(StockOrderOps, RefusedRepliesOfSingleAndBatchChanges) {
    login();
    // Scripts the next reply on a route by adding the command and the route to the given action.
    const auto script = [](const char* oprn, Json action) {
        action["cmd"] = "script";
        action["oprn"] = oprn;
        srv().must(action);
    };
    // A status with a nonzero code and a cause, which the reply's display text is expected to
    // show.
    const Json refused = {{"code", 1}, {"cause", "餘額不足"}};

    // A single change's refusal is the reply check's.
    script("SetXBFTXOrd", {{"status", refused}});
    Sent single = order::place_order(sdk(), account(), common_order(), false);
    ASSERT_TRUE(single.has_value());
    // For a single change the refusal comes from wait_reply itself, with the cause as its text.
    auto checked = kestal::wait_reply(*single, 10s);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().display(), "餘額不足");

    // A batch reply passes the check; without its list the status's cause is the failure.
    script("BatXBFTXOrd", {{"status", refused}, {"default_records", false}});
    Sent without_list = batch::batch_cancel_order(sdk(), account(), {held_order()});
    const auto none = batch::batch_reply(reply_of(without_list));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().display(), "餘額不足");

    // With its list, the list is read whatever the status.
    script("BatXBFTXOrd", {{"status", refused}});
    Sent with_list = batch::batch_cancel_order(sdk(), account(), {held_order()});
    const auto listed = batch::batch_reply(reply_of(with_list));
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    EXPECT_EQ(listed->size(), 1u);
}

TEST_F(StockOrderOps, AnOutstandingReplyHoldsUpNoOtherCall) {
    login();
    // Only the first request is left unanswered; the second one on the same route is answered
    // below.
    srv().must({{"cmd", "script"}, {"oprn", "SetXBFTXOrd"}, {"silent", true}});
    Sent unanswered = order::place_order(sdk(), account(), common_order(), false);
    ASSERT_TRUE(unanswered.has_value());
    // Sent while the first reply is still pending; its own reply must come back, not the first's.
    Sent next = order::modify_quantity(sdk(), account(), quantity_change(), false);
    EXPECT_TRUE(order::order_reply(reply_of(next)).has_value());
    // Both requests reached the server.
    EXPECT_EQ(bodies("SetXBFTXOrd").size(), 2u);
}

// ---- Reading a batch reply ----------------------------------------------

TEST(BatchReply, TheListOrTheCauseOfAFailedStatus) {
    // A minimal record; its txse is read as the order's seq_no, which the cases compare.
    const Json record = {{"_oxtp", 10}, {"domn", 1},   {"date", "20240719"}, {"lino", 0},        {"sess", 0},
                         {"txse", "00001"}, {"comp", 6460}, {"sett", "1234567"}, {"symb", "2330"}};
    Json second = record;
    second["txse"] = "00002";
    // The list sits under XBFTXORDS twice, one level inside the other.
    const Json list = {{"XBFTXORDS", {{"XBFTXORDS", {record, second}}}}};
    // Adds the status as TAStatus unless it is null, so the same list can be read under several
    // statuses.
    const auto with = [](Json reply, Json status) {
        if (!status.is_null()) reply["TAStatus"] = std::move(status);
        return reply;
    };
    // code 0 is success; failed carries code 1 and a cause that becomes the error text.
    const Json ok = {{"date", "20240719"}, {"time", "093000000"}, {"code", 0}, {"count", 0}};
    const Json failed = {{"date", "20240719"}, {"time", "093000000"}, {"code", 1}, {"count", 0}, {"cause", "系統忙碌"}};
    // code 0 but with an error mark and a cause: with no list this still counts as a failure.
    Json marked = ok;
    marked["erro"] = "E001";
    marked["cause"] = "單號錯誤";
    Json cleared = ok;
    // An erro of "0" counts as no error mark, so the reply reads as an empty success.
    cleared["erro"] = "0";
    // A failed status with no cause gives a ResponseError with an empty text.
    Json no_cause = failed;
    no_cause.erase("cause");

    const struct {
        const char* name;
        Json reply;
        std::vector<std::string> seq_nos;  // the list read, when it succeeds
        std::optional<SdkError::Kind> error;
        std::string text;
    } cases[] = {
        {"a list", with(list, ok), {"00001", "00002"}, nullopt, ""},
        {"an empty list", with({{"XBFTXORDS", {{"XBFTXORDS", Json::array()}}}}, ok), {}, nullopt, ""},
        {"a list under a failed status", with(list, failed), {"00001", "00002"}, nullopt, ""},
        {"no list, success", with(Json::object(), ok), {}, SdkError::Kind::EmptyTargetResponseError, "查無資料"},
        {"no list, no status", Json::object(), {}, SdkError::Kind::EmptyTargetResponseError, "查無資料"},
        {"no list, cleared error mark", with(Json::object(), cleared), {}, SdkError::Kind::EmptyTargetResponseError,
         "查無資料"},
        {"no list, failed status", with(Json::object(), failed), {}, SdkError::Kind::ResponseError, "系統忙碌"},
        {"no list, error mark", with(Json::object(), marked), {}, SdkError::Kind::ResponseError, "單號錯誤"},
        {"no list, failed status without a cause", with(Json::object(), no_cause), {}, SdkError::Kind::ResponseError,
         ""},
        {"no inner list, failed status", with({{"XBFTXORDS", Json::object()}}, failed), {},
         SdkError::Kind::ResponseError, "系統忙碌"},
        {"no list, unreadable status", with(Json::object(), "bad"), {}, SdkError::Kind::EmptyTargetResponseError,
         "查無資料"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pure parsing of a built reply; no server or SDK is involved.
        const auto got = batch::batch_reply(c.reply);
        if (!c.error) {
            ASSERT_TRUE(got.has_value()) << got.error().display();
            std::vector<std::string> seq_nos;
            for (const auto& o : *got) seq_nos.push_back(o.seq_no);
            EXPECT_EQ(seq_nos, c.seq_nos);
            continue;
        }
        ASSERT_FALSE(got.has_value());
        // A failure must carry an SdkError, so its kind can be compared.
        ASSERT_NE(got.error().get<SdkError>(), nullptr) << got.error().debug();
        EXPECT_EQ(got.error().get<SdkError>()->kind, *c.error);
        EXPECT_EQ(got.error().display(), c.text);
    }

    // A list entry that does not read fails the whole list.
    Json broken = list;
    // The second entry is a string, not an order, and it fails the whole list rather than being
    // skipped.
    broken["XBFTXORDS"]["XBFTXORDS"][1] = "not an order";
    EXPECT_FALSE(batch::batch_reply(with(broken, ok)).has_value());
}

}  // namespace
