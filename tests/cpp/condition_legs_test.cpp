// The pieces a conditional order is built from: prices in hundredths, the
// condition texts, the order legs and requests as the service reads them,
// the input checks with their texts, and the dates taken from the clock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestal/kestal_sdk/condition_order.hpp"
#include "kestal/method_call.hpp"
#include "kestal/models/condition/legs.hpp"
#include "kestal/models/text_form.hpp"
#include "kestal/types.hpp"

namespace {

namespace k = sdk_core::kestal;
namespace m = sdk_core::kestal::models;
namespace co = m::condition_order;
namespace build = m::contract_order;
using m::BSAction;
using m::Condition;
using m::ConditionMarketType;
using m::ConditionOrder;
using m::ConditionOrderType;
using m::ConditionPriceType;
using m::Operator;
using m::TimeInForce;
using m::TradingType;
using m::TriggerContent;
using nlohmann::json;
using std::nullopt;

// Used as unit "6460" and acno "1234567" in every leg; its type "stock" is the only one
// check_stock_account accepts.
const m::CoreAccount kAccount{"6460", "1234567", "stock", "測試"};
// Supplies the leg's ID, the IPAddress and the request's subscribeUser.
const m::Subscriber kSubscriber{"A123456789", "10.0.0.8"};

// The default is a Common-market limit buy of 2000 shares of "2330" at "12.5", ROD, Stock: 1250 in
// hundredths and 2 lots once built.
ConditionOrder order(ConditionMarketType market = ConditionMarketType::Common, std::int64_t quantity = 2000,
                     BSAction side = BSAction::Buy, ConditionOrderType type = ConditionOrderType::Stock) {
    return {side, "2330", "12.5", quantity, market, ConditionPriceType::Limit, TimeInForce::ROD, type};
}

// The symbol defaults to the one order() trades, so condition texts read "T,2330,...".
Condition condition(TradingType market, TriggerContent trigger, std::string value, Operator op,
                    std::string symbol = "2330") {
    return {market, std::move(symbol), trigger, std::move(value), op};
}

// Gives the text of a serialized value; the expected strings below show its keys in sorted order.
std::string text(const json& value) { return k::json_text(value); }

// ----- hundredths and condition texts -------------------------------------

TEST(Hundredths, RoundsHalfToEvenAndRefusesWhatDoesNotFit) {
    // Results match exact decimal rounding with ties to even, not binary floating point. "0.125"
    // is 12.5 hundredths and becomes 12; "0.375" becomes 38; "0.015" becomes 2; "1.005" becomes
    // 100. "21474836.475" is 2147483647.5 and rounds to 2147483648, past INT32_MAX, so it is
    // refused. Surrounding spaces, nan and inf are refused; exponents are accepted.
    const std::vector<std::pair<const char*, std::optional<std::int32_t>>> rows = {
        {"12.5", 1250},   {"2.3", 230},   {"10.15", 1015}, {"101.5", 10150}, {"0.125", 12},
        {"0.375", 38},    {"0.015", 2},   {"0.025", 2},    {"1.005", 100},   {"-0.125", -12},
        {"1e3", 100000},  {"0", 0},       {"21474836.47", 2147483647},       {"21474836.475", nullopt},
        {"abc", nullopt}, {"", nullopt},  {".", nullopt},  {"1.2.3", nullopt}, {" 1", nullopt},
        {"1 ", nullopt},  {"nan", nullopt}, {"inf", nullopt},
    };
    for (const auto& [price, want] : rows) EXPECT_EQ(build::hundredths(price), want) << price;
}

// The five fields are a market letter, the symbol, a trigger code, the value and an operator code.
TEST(ConditionText, FiveFieldsByMarketAndTrigger) {
    const ConditionOrder common = order();
    const ConditionOrder odd = order(ConditionMarketType::Odd, 500);
    const ConditionOrder intraday = order(ConditionMarketType::IntradayOdd, 500);
    struct Row {
        Condition c;
        const ConditionOrder& o;
        const char* want;
    };
    // Common writes "T" and both odd markets write "S". Scheduled conditions write "N,TIME"
    // whatever the symbol is and keep their value as given. Price triggers on a reference
    // condition turn numeric values into hundredths ("1.5e1" gives 1500, "1e20" gives 1e22 written
    // out in full) and pass unparsable ones like "abc" or " 5" unchanged. The operator codes are
    // >= 1, <= 2, > 5 and < 6.
    const std::vector<Row> rows = {
        {condition(TradingType::Reference, TriggerContent::BidPrice, "100", Operator::GreaterThanOrEqual), common,
         "T,2330,BP,10000,1"},
        {condition(TradingType::Reference, TriggerContent::BidPrice, "100", Operator::GreaterThanOrEqual), odd,
         "S,2330,BP,10000,1"},
        {condition(TradingType::Reference, TriggerContent::AskPrice, "0.125", Operator::LessThanOrEqual), intraday,
         "S,2330,SP,12,2"},
        {condition(TradingType::Reference, TriggerContent::AskPrice, "1.5e1", Operator::LessThanOrEqual), common,
         "T,2330,SP,1500,2"},
        {condition(TradingType::Reference, TriggerContent::MatchedPrice, "abc", Operator::LessThan), common,
         "T,2330,MP,abc,6"},
        {condition(TradingType::Reference, TriggerContent::MatchedPrice, " 5", Operator::LessThan), common,
         "T,2330,MP, 5,6"},
        {condition(TradingType::Reference, TriggerContent::MatchedPrice, "1e20", Operator::GreaterThan), common,
         "T,2330,MP,10000000000000000000000,5"},
        {condition(TradingType::Reference, TriggerContent::TotalQuantity, "500", Operator::GreaterThan), common,
         "T,2330,TQ,500,5"},
        {condition(TradingType::Reference, TriggerContent::Time, "1.5", Operator::GreaterThan), common,
         "T,2330,TT,1.5,5"},
        {condition(TradingType::Scheduled, TriggerContent::Time, "134000", Operator::GreaterThanOrEqual, "9999"),
         common, "N,TIME,TT,134000,1"},
        {condition(TradingType::Scheduled, TriggerContent::BidPrice, "12.5", Operator::GreaterThanOrEqual), odd,
         "N,TIME,BP,12.5,1"},
    };
    // condition_text itself refuses nothing, even a value far beyond int32; the refusals are made
    // in co::check_condition_values.
    for (const Row& r : rows) EXPECT_EQ(build::condition_text(r.c, r.o), r.want);
    const std::vector<Condition> two = {rows[0].c, rows[4].c};
    EXPECT_EQ(build::joined_texts(two, common), "T,2330,BP,10000,1;T,2330,MP,abc,6");
    // Texts are joined with ';'. No conditions give an empty string, not an error.
    EXPECT_EQ(build::joined_texts({}, common), "");
}

// Comma, semicolon and '?' are the separators of the condition texts. Control characters,
// including DEL and an embedded NUL, are refused too. Each refusal names the offending field.
TEST(ConditionValues, SeparatorsAndControlCharactersAreRefusedByName) {
    const std::vector<std::pair<Condition, const char*>> rows = {
        {condition(TradingType::Reference, TriggerContent::BidPrice, "100,5", Operator::LessThan), "trigger_value"},
        {condition(TradingType::Reference, TriggerContent::BidPrice, "1;T,2330,BP,1,2", Operator::LessThan),
         "trigger_value"},
        {condition(TradingType::Reference, TriggerContent::BidPrice, "1?2", Operator::LessThan), "trigger_value"},
        {condition(TradingType::Reference, TriggerContent::BidPrice, "1\n", Operator::LessThan), "trigger_value"},
        {condition(TradingType::Scheduled, TriggerContent::Time, "13\x7f", Operator::LessThan), "trigger_value"},
        {condition(TradingType::Reference, TriggerContent::BidPrice, "1", Operator::LessThan, "23,30"), "symbol"},
        {condition(TradingType::Reference, TriggerContent::BidPrice, "1", Operator::LessThan, std::string("23\0", 3)),
         "symbol"},
    };
    for (const auto& [c, field] : rows) {
        // One bad condition is enough to fail the whole list.
        auto got = co::check_condition_values({c});
        ASSERT_FALSE(got.has_value()) << field;
        EXPECT_EQ(got.error().display(), std::string("Parameter ") + field + " error, please check document");
    }
    // A time trigger writes "TIME" in place of its symbol; other texts pass.
    EXPECT_TRUE(co::check_condition_values(
        {condition(TradingType::Scheduled, TriggerContent::Time, "090000", Operator::GreaterThan, "a,b"),
         condition(TradingType::Reference, TriggerContent::BidPrice, "價格 1.5", Operator::LessThan, "00878")}));
}

// A leading '+' is dropped before conversion ("+12.5" gives 1250). Texts that do not parse as
// numbers, such as "+-5", "++5", "+" and "abc", pass and are sent unchanged. Numbers that parse
// but are too large are refused with the price text, whether signed or not.
TEST(ConditionValues, PriceTriggersAndTargetsAreSentInHundredthsOrRefused) {
    const struct {
        const char* value;
        const char* sent;     // the value field of the condition text; null: refused
    } rows[] = {
        {"100", "10000"},    {"+100", "10000"},  {"+12.5", "1250"}, {"+0.125", "12"}, {"-5", "-500"},
        {"+1e3", "100000"},  {"+-5", "+-5"},     {"++5", "++5"},    {"+", "+"},       {"abc", "abc"},
        {"1e307", nullptr},  {"+1e307", nullptr}, {"-1e307", nullptr}, {"1.7e308", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        // The refused input is echoed exactly as given, sign included.
        const std::string refusal = std::string("Price should be numbers, input is ") + r.value;
        // A trigger on the bid price.
        const Condition trigger =
            condition(TradingType::Reference, TriggerContent::BidPrice, r.value, Operator::GreaterThanOrEqual);
        auto checked = co::check_condition_values({trigger});
        // The take-profit target of a child.
        const m::TPSLWrapper wrapper{
            m::StopSign::Full,
            m::TPSLOrder{TimeInForce::ROD, ConditionPriceType::Market, ConditionOrderType::Stock, r.value, nullopt},
            nullopt, nullopt, nullopt};
        // The take-profit target is checked like a bid-price trigger, so both checks must agree on
        // every row.
        auto target_checked = co::check_leg_values(order(), wrapper);
        if (r.sent == nullptr) {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().display(), refusal);
            ASSERT_FALSE(target_checked.has_value());
            EXPECT_EQ(target_checked.error().display(), refusal);
            continue;
        }
        ASSERT_TRUE(checked.has_value()) << checked.error().display();
        ASSERT_TRUE(target_checked.has_value()) << target_checked.error().display();
        EXPECT_EQ(build::condition_text(trigger, order()), std::string("T,2330,BP,") + r.sent + ",1");
        // A take-profit child of the buy parent writes its target as a bid-price condition with
        // operator 1 (>=).
        auto child = build::tpsl_request("2024/07/01", "2024/07/19", order(), kSubscriber, kAccount, wrapper, "1204");
        ASSERT_TRUE(child.has_value());
        EXPECT_EQ(child->sc1, std::string("T,2330,BP,") + r.sent + ",1");
    }
    // Quantity and time triggers carry their value as given.
    EXPECT_TRUE(co::check_condition_values(
        {condition(TradingType::Reference, TriggerContent::TotalQuantity, "1e307", Operator::GreaterThan),
         condition(TradingType::Scheduled, TriggerContent::BidPrice, "1e307", Operator::GreaterThan)}));
}

// ----- legs and requests ----------------------------------------------------

TEST(OrderLeg, EveryKeyOfTheLegOfALimitBuy) {
    // The limit price "12.5" becomes 1250. Common-market 2000 shares become stockNos 2 lots. ROD
    // writes orderCond " " and Stock writes orderKind "0".
    auto leg = build::to_order_item(order());
    ASSERT_TRUE(leg.has_value());
    // fill_account must run before serializing; it writes ID, IPAddress, acno and unit into the
    // leg.
    build::fill_account(*leg, kAccount, kSubscriber);
    EXPECT_EQ(text(m::serialize(*leg)),
              R"({"ID":"A123456789","IPAddress":"10.0.0.8","InputMark":"0","acno":"1234567","amount":0,)"
              R"("buySell":"B","convertKind":"0","convertValue":0,"dayTradeID":"","diff":0,"leadingCode":"01",)"
              R"("marketType":"T","notify":"O","offsetType":" ","orderCond":" ","orderKind":"0","price":1250,)"
              R"("priceMark":"0","stockNos":2,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"})");
}

// Intraday odd lots keep their quantity in shares (500) and use leadingCode "03". Odd uses "02",
// and Common and Fixing use "01". The two order-kind numbers differ only for Odd (1204 against
// 1203).
TEST(OrderLeg, MarketTypesQuantitiesAndPriceTypes) {
    ConditionOrder intraday = order(ConditionMarketType::IntradayOdd, 500);
    auto leg = build::to_order_item(intraday);
    EXPECT_EQ(leg->leadingCode, "03");
    EXPECT_EQ(leg->stockNos, 500);
    EXPECT_EQ(build::order_kind_no(intraday), "1205");
    EXPECT_EQ(build::time_slice_order_kind_no(intraday), "1205");
    ConditionOrder odd = order(ConditionMarketType::Odd, 999);
    EXPECT_EQ(build::to_order_item(odd)->leadingCode, "02");
    EXPECT_EQ(build::order_kind_no(odd), "1204");
    EXPECT_EQ(build::time_slice_order_kind_no(odd), "1203");
    ConditionOrder fixing = order(ConditionMarketType::Fixing, 3000);
    // A market leg must carry no price: it serializes price 0 with priceMark "1", while a limit
    // leg uses priceMark "0".
    fixing.price_type = ConditionPriceType::Market;
    fixing.price = nullopt;
    fixing.time_in_force = TimeInForce::IOC;
    fixing.order_type = ConditionOrderType::Short;
    auto market = build::to_order_item(fixing);
    EXPECT_EQ(market->price, 0);
    EXPECT_EQ(market->priceMark, "1");
    // 3000 shares on the fixing market are 3 lots, counted like Common.
    EXPECT_EQ(market->stockNos, 3);
    // IOC writes orderCond "2" and Short writes orderKind "2"; the child below shows FOK with
    // Margin writing "1" and "1".
    EXPECT_EQ(market->orderCond, "2");
    EXPECT_EQ(market->orderKind, "2");
    EXPECT_EQ(market->leadingCode, "01");
}

TEST(Requests, ParentWithoutSecondConditionAndChildWithBothLegs) {
    const std::vector<Condition> conditions = {
        condition(TradingType::Reference, TriggerContent::BidPrice, "100", Operator::GreaterThanOrEqual)};
    // With one condition the request leaves out the sc2 and si2 keys entirely rather than writing
    // them as null.
    auto parent = build::condition_request("2024/07/01", "2024/07/19", m::StopSign::UntilEnd, conditions, order(),
                                           kSubscriber, kAccount);
    ASSERT_TRUE(parent.has_value());
    const json p = m::serialize(*parent);
    EXPECT_FALSE(p.contains("sc2"));
    EXPECT_FALSE(p.contains("si2"));
    // UntilEnd is sent as "N", and the end time is an empty string.
    EXPECT_EQ(p["stopSign"], "N");
    EXPECT_EQ(p["endTime"], "");
    EXPECT_EQ(p.begin().key(), "autoCancelMark");
    EXPECT_EQ(p["subscribeCh"], "32802");
    EXPECT_EQ(p["subscribeUser"], "A123456789");
    EXPECT_EQ(p["orderKindNo"], "1204");

    // Both targets are written as bid-price conditions: the take-profit "110" with operator 1 and
    // the stop-loss "90" with operator 2. Their legs take the side opposite the buy parent.
    m::TPSLWrapper wrapper{m::StopSign::Partial,
                           m::TPSLOrder{TimeInForce::ROD, ConditionPriceType::Limit, ConditionOrderType::Stock, "110",
                                        "110"},
                           m::TPSLOrder{TimeInForce::FOK, ConditionPriceType::Market, ConditionOrderType::Margin, "90",
                                        nullopt},
                           nullopt, nullopt};
    auto child = build::tpsl_request("2024/07/01", "2024/07/19", order(), kSubscriber, kAccount, wrapper, "1204");
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->sc1, "T,2330,BP,11000,1");
    EXPECT_EQ(child->sc2, "T,2330,BP,9000,2");
    EXPECT_EQ(child->si1.buySell, "S");
    EXPECT_EQ(child->si2->buySell, "S");
    EXPECT_EQ(child->si1.price, 11000);
    EXPECT_EQ(child->si1.priceMark, "0");
    EXPECT_EQ(child->si2->price, 0);
    EXPECT_EQ(child->si2->priceMark, "1");
    EXPECT_EQ(child->si2->orderCond, "1");
    EXPECT_EQ(child->si2->orderKind, "1");
    EXPECT_EQ(child->si1.offsetType, "0");
    // Without an end date on the wrapper both legs get offsetType "0", and endDate is the date
    // passed in.
    EXPECT_EQ(child->orderLevel, "1");
    EXPECT_EQ(child->endDate, "2024/07/19");
    EXPECT_EQ(child->stopSign, m::StopSign::Partial);

    // With an end date: intraday true "2", false or absent "1"; the date in slash form.
    for (auto [intraday, offset] : {std::pair{std::optional<bool>(true), "2"}, std::pair{std::optional<bool>(false), "1"},
                                    std::pair{std::optional<bool>(), "1"}}) {
        m::TPSLWrapper dated = wrapper;
        dated.end_date = "20240718";
        dated.intraday = intraday;
        // to_contract_tpsl rewrites a compact date such as "20240718" into slash form and sets the
        // legs' offsetType from intraday.
        auto converted = k::condition::to_contract_tpsl(dated);
        ASSERT_TRUE(converted.has_value());
        auto c = build::tpsl_request("2024/07/01", "2024/07/19", order(), kSubscriber, kAccount, *converted, "1204");
        EXPECT_EQ(c->endDate, "2024/07/18");
        EXPECT_EQ(c->si1.offsetType, offset);
        EXPECT_EQ(c->si2->offsetType, offset);
    }
    m::TPSLWrapper bad_date = wrapper;
    bad_date.end_date = "2024-07-18";
    // Only the compact eight-digit form converts; a dashed date fails with this text.
    EXPECT_EQ(k::condition::to_contract_tpsl(bad_date).error().display(), "日期格式錯誤");

    // Only a stop-loss leg: it comes first.
    m::TPSLWrapper stop_only{m::StopSign::Full, nullopt, wrapper.tp, nullopt, nullopt};
    auto sl = build::tpsl_request("2024/07/01", "2024/07/19", order(), kSubscriber, kAccount, stop_only, "1204");
    EXPECT_EQ(sl->sc1, "T,2330,BP,11000,2");
    EXPECT_FALSE(sl->sc2.has_value());
    // A wrapper with neither leg is refused by check_child.
    EXPECT_EQ(build::check_child(m::TPSLWrapper{}).error().display(),
              "Parameter child_info error, please check document");

    m::TPSLWrapper undefined = wrapper;
    // An UnDefined time in force on a leg makes tpsl_request fail with this text.
    undefined.tp->time_in_force = TimeInForce::UnDefined;
    EXPECT_EQ(build::tpsl_request("a", "b", order(), kSubscriber, kAccount, undefined, "1204").error().display(),
              "智慧單僅接受 Stock、Margin、Short OrderType，請重新檢視輸入");
}

TEST(Requests, DayTradeExitsCloseThePosition) {
    // The exit at "131500" carries the limit price "101.5", which becomes 10150 on the leg.
    const m::ConditionDayTrade exit{"131500", true, "101.5", ConditionPriceType::Limit};
    // The exit closes a margin buy: it sells, writes orderKind "2" and fires on a scheduled time
    // condition. It is sent with orderLevel "2", stopSign Full and order kind number 1209.
    auto margin = build::day_trade_exit("2024/07/19", order(ConditionMarketType::Common, 1000, BSAction::Buy,
                                                            ConditionOrderType::Margin),
                                        kSubscriber, kAccount, exit);
    ASSERT_TRUE(margin.has_value());
    EXPECT_EQ(margin->si1.buySell, "S");
    EXPECT_EQ(margin->si1.orderKind, "2");
    EXPECT_EQ(margin->si1.price, 10150);
    EXPECT_EQ(margin->si1.offsetType, "0");
    EXPECT_EQ(margin->sc1, "N,TIME,TT,131500,1");
    EXPECT_EQ(margin->orderLevel, "2");
    EXPECT_EQ(margin->stopSign, m::StopSign::Full);
    EXPECT_EQ(margin->orderKindNo, "1209");
    // The fix-session exit ignores the given time and always fires at 134000. It closes the short
    // by buying at priceMark "A" with price 0, under orderLevel "3".
    auto fix = build::day_trade_fix_session_exit("2024/07/19", order(ConditionMarketType::Common, 1000, BSAction::Sell,
                                                                     ConditionOrderType::Short),
                                                 kSubscriber, kAccount, exit);
    EXPECT_EQ(fix->si1.buySell, "B");
    EXPECT_EQ(fix->si1.orderKind, "1");
    EXPECT_EQ(fix->si1.priceMark, "A");
    EXPECT_EQ(fix->si1.price, 0);
    EXPECT_EQ(fix->sc1, "N,TIME,TT,134000,1");
    EXPECT_EQ(fix->orderLevel, "3");
}

TEST(Requests, TimeSliceDescriptionInLots) {
    // to_stock_lots divides both quantities by 1000: 2000 becomes 2 and 10000 becomes 10. Type5 is
    // sent as method "17" and Type1 as "41".
    m::SplitDescription split{m::TimeSliceOrderType::Type5, 30, 2000, 10000, "090000", "1300"};
    EXPECT_EQ(text(build::to_json(build::to_stock_lots(split))),
              R"({"endTime":"1300","interval":30,"method":"17","singleQuantity":2,"startTime":"090000",)"
              R"("totalQuantity":10})");
    // An absent total or end time serializes as null rather than being left out.
    m::SplitDescription open{m::TimeSliceOrderType::Type1, 5, 1000, nullopt, "090000", nullopt};
    EXPECT_EQ(text(build::to_json(build::to_stock_lots(open))),
              R"({"endTime":null,"interval":5,"method":"41","singleQuantity":1,"startTime":"090000",)"
              R"("totalQuantity":null})");
}

TEST(Requests, TrailingProfitTextAndLeg) {
    m::TrailOrder trail{"2330", "580", m::Direction::Up, 5, BSAction::Buy, 1500, ConditionPriceType::MatchedPrice,
                        3, TimeInForce::ROD, ConditionOrderType::Short};
    // The price "580" becomes 58000 hundredths and 5 becomes "500". '?' joins the two values, and
    // Up is written as "U".
    EXPECT_EQ(build::trail_condition_text(trail), "A,2330,MP,58000?500,U");
    trail.price = "1.1";
    trail.direction = m::Direction::Down;
    trail.percentage = 0;
    EXPECT_EQ(build::trail_condition_text(trail), "A,2330,MP,110?0,D");
    // The leg uses priceMark "4" for MatchedPrice, price 0, diff 3 from the trail's own diff and
    // orderKind "2" for Short. 1500 shares become stockNos 1, and dayTradeID is null rather than
    // "".
    auto r = build::trail_request("2024/07/01", "2024/07/19", m::StopSign::Full, trail, kSubscriber, kAccount);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(text(m::serialize(r->si1)),
              R"({"ID":"A123456789","IPAddress":"10.0.0.8","InputMark":"0","acno":"1234567","amount":0,)"
              R"("buySell":"B","convertKind":"0","convertValue":0,"dayTradeID":null,"diff":3,"leadingCode":"01",)"
              R"("marketType":"T","notify":"O","offsetType":"2","orderCond":" ","orderKind":"2","price":0,)"
              R"("priceMark":"4","stockNos":1,"stockNosLimit":0,"telNo":0,"ticketID":"2330","unit":"6460"})");
    EXPECT_EQ(r->orderKindNo, "1208");
}

// ----- checks ------------------------------------------------------------------

TEST(Checks, OrderCheckTextsInTheirOrder) {
    // Rows show the check order: an empty symbol is reported before a zero quantity.
    struct Row {
        const char* label;
        ConditionOrder o;
        const char* want;  // null: passes
    };
    auto with = [](auto change) {
        ConditionOrder o = order();
        change(o);
        return o;
    };
    // Common orders need a multiple of 1000 up to 499000, and odd markets need fewer than 1000.
    // "99999999" parses but is 9999999900 hundredths, past int32, so it is refused as not a
    // number. For a market order even an empty price counts as given.
    const std::vector<Row> rows = {
        {"valid", order(), nullptr},
        {"empty symbol before quantity", with([](auto& o) { o.symbol = ""; o.quantity = 0; }),
         "Symbol should not be null and empty. Please recheck the symbol input."},
        {"zero", with([](auto& o) { o.quantity = 0; }), "Quantity must >= 1, input is 0"},
        {"negative", with([](auto& o) { o.quantity = -5; }), "Quantity must >= 1, input is -5"},
        {"odd 999", with([](auto& o) { o.market_type = ConditionMarketType::Odd; o.quantity = 999; }), nullptr},
        {"odd 1000", with([](auto& o) { o.market_type = ConditionMarketType::IntradayOdd; o.quantity = 1000; }),
         "Quantity must < 1000, input is 1000"},
        {"unit", with([](auto& o) { o.quantity = 1500; }), "Quantity must be multiply of 1000, input is 1500"},
        {"max", with([](auto& o) { o.quantity = 499000; }), nullptr},
        {"over max", with([](auto& o) { o.quantity = 500000; }),
         "Quantity must small or equal to 499000, input is 500000"},
        {"no price", with([](auto& o) { o.price = nullopt; }), "Must Provide Price"},
        {"comma", with([](auto& o) { o.price = "12,5"; }), "Price should be numbers, input is 12,5"},
        {"two points", with([](auto& o) { o.price = "1.2.3"; }), "Price should be numbers, input is 1.2.3"},
        {"empty", with([](auto& o) { o.price = ""; }), "Price should be numbers, input is "},
        {"beyond hundredths", with([](auto& o) { o.price = "99999999"; }),
         "Price should be numbers, input is 99999999"},
        {"market with price", with([](auto& o) { o.price_type = ConditionPriceType::Market; o.price = ""; }),
         "Price should be empty"},
        {"side", with([](auto& o) { o.buy_sell = BSAction::UnDefined; }), "No UnSupported or UnDefined type"},
        {"time in force", with([](auto& o) { o.time_in_force = TimeInForce::UnSupported; }),
         "No UnSupported or UnDefined type"},
    };
    for (const Row& r : rows) {
        auto got = co::check_order(r.o);
        if (r.want == nullptr) {
            // r.label and the error are streamed only on failure, so error() is never read from a
            // passing result.
            EXPECT_TRUE(got.has_value()) << r.label << ": " << got.error().display();
        } else {
            ASSERT_FALSE(got.has_value()) << r.label;
            EXPECT_EQ(got.error().display(), r.want) << r.label;
        }
    }
}

// Only Limit legs need a price, and an empty string counts as none. The take-profit is checked
// before the stop-loss, so in the fifth row the take-profit's "1O0" is reported, not the
// stop-loss's missing price.
TEST(Checks, LimitLegsNeedAPriceThatIsANumber) {
    auto leg = [](ConditionPriceType type, std::optional<std::string> price) {
        return m::TPSLOrder{TimeInForce::ROD, type, ConditionOrderType::Stock, "100", std::move(price)};
    };
    const char* kNoPrice = "PriceType 是 Limit 的時候, price 要有值";
    struct Row {
        std::optional<m::TPSLOrder> tp, sl;
        const char* want;
    };
    const std::vector<Row> rows = {
        {leg(ConditionPriceType::Limit, "100"), leg(ConditionPriceType::Market, nullopt), nullptr},
        {leg(ConditionPriceType::Limit, nullopt), nullopt, kNoPrice},
        {leg(ConditionPriceType::Limit, ""), nullopt, kNoPrice},
        {leg(ConditionPriceType::Limit, "100"), leg(ConditionPriceType::Limit, nullopt), kNoPrice},
        {leg(ConditionPriceType::Limit, "1O0"), leg(ConditionPriceType::Limit, nullopt),
         "Price should be numbers, input is 1O0"},
        {nullopt, leg(ConditionPriceType::Limit, "9.9.9"), "Price should be numbers, input is 9.9.9"},
        {leg(ConditionPriceType::Market, nullopt), leg(ConditionPriceType::Reference, nullopt), nullptr},
    };
    for (const Row& r : rows) {
        auto got = co::check_prices(m::TPSLWrapper{m::StopSign::Full, r.tp, r.sl, nullopt, nullopt});
        if (r.want == nullptr) EXPECT_TRUE(got.has_value()) << got.error().display();
        else EXPECT_EQ(got.error().display(), r.want);
    }
    // No wrapper at all passes, and check_exit_price applies the same Limit-only rules to a
    // day-trade exit.
    EXPECT_TRUE(co::check_prices(nullopt).has_value());
    EXPECT_EQ(co::check_exit_price({"131500", false, nullopt, ConditionPriceType::Limit}).error().display(), kNoPrice);
    EXPECT_EQ(co::check_exit_price({"131500", false, "1,5", ConditionPriceType::Limit}).error().display(),
              "Price should be numbers, input is 1,5");
    EXPECT_TRUE(co::check_exit_price({"131500", false, nullopt, ConditionPriceType::Market}).has_value());
}

// Each method's end-time and total rules are checked before whole lots. Type7 with 2500 and 5000
// fails on single_quantity only because its total is present. Zero or negative lot counts are
// refused even when they are multiples of 1000.
TEST(Checks, SlicingRulesThenWholeLots) {
    using T = m::TimeSliceOrderType;
    struct Row {
        T method;
        std::int64_t single;
        std::optional<std::int64_t> total;
        std::optional<std::string> end;
        const char* field;  // null: passes
    };
    const std::vector<Row> rows = {
        {T::Type1, 1000, nullopt, nullopt, nullptr},
        {T::Type1, 1000, nullopt, "1300", "end_time"},
        {T::Type2, 1000, 5000, nullopt, "end_time"},
        {T::Type3, 1000, 5000, "1300", nullptr},
        {T::Type4, 1000, 5000, "1300", "total_quantity"},
        {T::Type6, 1000, nullopt, "1300", nullptr},
        {T::Type5, 1000, nullopt, nullopt, "end_time"},
        {T::Type7, 1000, nullopt, "1300", "total_quantity"},
        {T::Type7, 2500, 5000, "1300", "single_quantity"},
        {T::Type5, 999, 5000, "1300", "single_quantity"},
        {T::Type5, -1500, 5000, "1300", "single_quantity"},
        {T::Type5, 2000, 4500, "1300", "total_quantity"},
        {T::Type1, 1000, 999, nullopt, "total_quantity"},
        // At least one lot, each.
        {T::Type1, 0, nullopt, nullopt, "single_quantity"},
        {T::Type1, -1000, nullopt, nullopt, "single_quantity"},
        {T::Type5, 1000, 0, "1300", "total_quantity"},
        {T::Type7, 1000, -2000, "1300", "total_quantity"},
        {T::Type3, 1000, 0, "1300", "total_quantity"},
    };
    for (const Row& r : rows) {
        // The interval 30 and start "090000" are fixed; only the method, the two quantities and
        // the end time vary.
        auto got = co::validate(m::SplitDescription{r.method, 30, r.single, r.total, "090000", r.end});
        if (r.field == nullptr) EXPECT_TRUE(got.has_value()) << got.error().display();
        else EXPECT_EQ(got.error().display(), std::string("Parameter ") + r.field + " error, please check document");
    }
}

TEST(Checks, TrailingOrder) {
    auto trail = [](auto change) {
        m::TrailOrder t{"2330", "580.5", m::Direction::Up, 5, BSAction::Buy, 2000, ConditionPriceType::Limit, 0,
                        TimeInForce::ROD, ConditionOrderType::Stock};
        change(t);
        return t;
    };
    // Unlike order prices, a trail price may not be negative. Percentages are kept within a range
    // where the value times 100 fits int32: 21474836 gives 2147483600 and passes, while 21474837
    // gives 2147483700 and is refused. A symbol holding separators is refused by field name.
    const std::vector<std::pair<m::TrailOrder, const char*>> rows = {
        {trail([](auto&) {}), nullptr},
        {trail([](auto& t) { t.symbol = ""; }), "Symbol should not be null and empty. Please recheck the symbol input."},
        {trail([](auto& t) { t.quantity = 999; }), "Quantity must be multiply of 1000, input is 999"},
        {trail([](auto& t) { t.quantity = 0; }), "Quantity must >= 1, input is 0"},
        {trail([](auto& t) { t.quantity = 500000; }), "Quantity must small or equal to 499000, input is 500000"},
        {trail([](auto& t) { t.price = "580,5"; }), "Price should be numbers, input is 580,5"},
        {trail([](auto& t) { t.price = "-1"; }), "Price should be numbers, input is -1"},
        {trail([](auto& t) { t.price = " 580"; }), "Price should be numbers, input is  580"},
        {trail([](auto& t) { t.price = ""; }), "Price should be numbers, input is "},
        {trail([](auto& t) { t.price = "1.2.3"; }), "Price should be numbers, input is 1.2.3"},
        {trail([](auto& t) { t.percentage = 21474837; }), "Parameter percentage error, please check document"},
        {trail([](auto& t) { t.percentage = -21474837; }), "Parameter percentage error, please check document"},
        {trail([](auto& t) { t.percentage = 21474836; }), nullptr},
        {trail([](auto& t) { t.buy_sell = BSAction::UnSupported; }), "No UnSupported or UnDefined type"},
        {trail([](auto& t) { t.time_in_force = TimeInForce::UnDefined; }), "No UnSupported or UnDefined type"},
        {trail([](auto& t) { t.symbol = "2330,MP,1?1,U;A,2317"; }), "Parameter symbol error, please check document"},
    };
    for (const auto& [t, want] : rows) {
        auto got = co::check(t);
        if (want == nullptr) EXPECT_TRUE(got.has_value()) << got.error().display();
        else EXPECT_EQ(got.error().display(), want);
    }
}

TEST(Checks, OnlyAStockAccount) {
    // The type must be exactly "stock": case and a trailing space both fail.
    for (const char* type : {"Stock", "futopt", "", "stock "})
        EXPECT_EQ(co::check_stock_account({"6460", "1", type, ""}).error().display(), "帳號類別錯誤") << type;
    EXPECT_TRUE(co::check_stock_account(kAccount).has_value());
}

// ----- dates from the clock ------------------------------------------------------

class Clock : public ::testing::Test {
protected:
    // Putting back nullptr keeps a fixed time from leaking into later tests.
    void TearDown() override { k::types::set_clock_source(nullptr); }
    // Fixes the clock at the given UTC moment.
    static void at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
        using namespace std::chrono;
        const auto t = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
        k::types::set_clock_source([t] { return time_point_cast<system_clock::duration>(t); });
    }
};

// The date is taken in UTC+8, so 16:00 UTC already starts the next day there, across a year end
// and onto a leap day.
TEST_F(Clock, ExchangeDayTurnsAtSixteenUtc) {
    at(2024, 12, 31, 15, 59, 59);
    EXPECT_EQ(k::types::today_utc8_text(), "2024/12/31");
    at(2024, 12, 31, 16, 0, 0);
    EXPECT_EQ(k::types::today_utc8_text(), "2025/01/01");
    at(2024, 2, 28, 16, 0, 0);
    EXPECT_EQ(k::types::today_utc8_text(), "2024/02/29");
}

// The window counts from the UTC day, not the UTC+8 one. Today plus 90 days (the 19th to
// 2024/10/17) passes and day 91 fails. One second later yesterday fails and the later bound
// passes. Both date forms are accepted and returned in slash form.
TEST_F(Clock, EndDateWindowFollowsTheUtcDay) {
    // 23:59:59 UTC is still the 19th; the window is the 19th to 90 days on.
    at(2024, 7, 19, 23, 59, 59);
    EXPECT_EQ(k::types::check_date_within_days("20240719", 90, "Conditional orders").value(), "2024/07/19");
    EXPECT_EQ(k::types::check_date_within_days("2024/10/17", 90, "Conditional orders").value(), "2024/10/17");
    EXPECT_EQ(k::types::check_date_within_days("2024/10/18", 90, "Conditional orders").error().display(),
              "Conditional orders only support 90-day validity period.");
    at(2024, 7, 20, 0, 0, 0);
    EXPECT_EQ(k::types::check_date_within_days("20240719", 90, "Conditional orders").error().display(),
              "Conditional orders only support 90-day validity period.");
    EXPECT_TRUE(k::types::check_date_within_days("2024/10/18", 90, "Conditional orders").has_value());
}

}  // namespace
