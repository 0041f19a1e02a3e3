// The client-side gate of stock orders and order changes: every rule of the
// new-order check in its order, the price-change check, the lot rules of
// quantity changes and the batch limit, the change records built from an
// order result, the cut of the custom field, the one-line debug form of
// values and the elapsed-time text of the log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "kestal/models/stock.hpp"

namespace {

namespace m = sdk_core::kestal::models;
using sdk_core::kestal::Error;
using sdk_core::kestal::OrderCheckError;
using sdk_core::kestal::Result;
using sdk_core::kestal::SdkError;
using m::BSAction;
using m::FunctionType;
using m::MarketType;
using m::OrderType;
using m::PriceType;
using m::TimeInForce;
using OK = OrderCheckError::Kind;
using std::nullopt;

// The constants below are the exact display texts the checks must produce, since expect_outcome
// and expect_cannot_modify compare Error::display() against them character for character.
constexpr const char* kEmptySymbol = "Symbol should not be null and empty. Please recheck the symbol input.";
constexpr const char* kUnsupported = "No UnSupported or UnDefined type";
constexpr const char* kNoPrice = "Must Provide Price";
constexpr const char* kHavePrice = "Price should be empty";
// The text names a limit of 100 entries, the same number that OrderCheckError::batch_too_long(100)
// carries in the batch test.
constexpr const char* kBatchTooLong =
    "Exceeded the maximum limit for batch orders per order. Please reduce the number of orders in the batch "
    "order. Max of 100 orders.";
// The display text expected of every SdkError of kind CanNotModifyError, which the
// from_order_result builders give when the held order lacks a field they need.
constexpr const char* kCanNotModify = "此單無法進行刪改，請使用委託查詢此單狀態";

// These three helpers build the expected error values: a kind with no payload, a kind carrying a
// number (always the refused quantity in these tests), or PriceFormatError carrying the refused
// price text unchanged.
OrderCheckError plain(OK k) { return OrderCheckError::of(k); }
OrderCheckError num(OK k, std::int64_t v) { return OrderCheckError::with_number(k, v); }
OrderCheckError bad_price(std::string text) { return OrderCheckError::with_text(OK::PriceFormatError, std::move(text)); }
// The empty-symbol error carries the field name "stock_no" as its text payload, not the symbol, so
// it is one shared value for every empty-symbol case.
const OrderCheckError kEmptySymbolError = OrderCheckError::with_text(OK::FieldEmptyError, "stock_no");

// What a check should give: nothing for a pass, else the OrderCheckError
// inside SdkError::OrderCheckError and the display text the caller reads.
struct Want {
    // When this is absent the check must pass and the text is ignored; when it is set, both it and
    // the text must match.
    std::optional<OrderCheckError> error;
    std::string text;
};
// A default Want has no error, so expect_outcome only asks that the result holds a value.
const Want kPass{};

// A failed ASSERT here returns from this helper only, not from the calling test, so the remaining
// cases of a loop still run after one case breaks.
void expect_outcome(const Result<void>& got, const Want& want) {
    if (!want.error) {
        // gtest evaluates the streamed message only when the expectation fails, so error() is read
        // only on a result that was refused.
        EXPECT_TRUE(got.has_value()) << "refused: " << got.error().display();
        return;
    }
    ASSERT_FALSE(got.has_value()) << "passed, expected: " << want.text;
    // The error must hold an SdkError; a null here means some other error type came back, and
    // dereferencing it below would be undefined, hence ASSERT rather than EXPECT.
    const SdkError* sdk = got.error().get<SdkError>();
    ASSERT_NE(sdk, nullptr) << got.error().debug();
    EXPECT_EQ(sdk->kind, SdkError::Kind::OrderCheckError) << sdk->debug();
    // std::get_if gives null when the nested variant holds a different alternative, which the next
    // line turns into a test failure.
    const auto* inner = std::get_if<OrderCheckError>(&sdk->nested);
    ASSERT_NE(inner, nullptr) << sdk->debug();
    // Equality covers the kind and its payload, so a right kind with the wrong quantity or price
    // text still fails.
    EXPECT_EQ(*inner, *want.error) << "got " << inner->debug() << ", want " << want.error->debug();
    EXPECT_EQ(got.error().display(), want.text);
}

// Checks only the kind and the display text; a CanNotModifyError has no nested OrderCheckError to
// compare.
void expect_cannot_modify(const Error& e) {
    const SdkError* sdk = e.get<SdkError>();
    ASSERT_NE(sdk, nullptr) << e.debug();
    EXPECT_EQ(sdk->kind, SdkError::Kind::CanNotModifyError);
    EXPECT_EQ(e.display(), kCanNotModify);
}

// An order every rule lets through: 1000 shares of 2330 at 580.
m::StockOrder valid_order() {
    // Every case in the check test changes one or a few fields of this order, so any refusal comes
    // from those fields alone: a Limit price "580" passes the price rule, and 1000 on the Common
    // board is one whole lot below the 499000 maximum.
    return m::StockOrder::make(BSAction::Buy, "2330", "580", 1000, MarketType::Common, PriceType::Limit,
                               TimeInForce::ROD, OrderType::Stock, nullopt);
}

// ---- StockOrder::make ----------------------------------------------------

TEST(StockOrderMake, KeepsTheCallersValuesAndGivesTheOddLotBoardsTheirSession) {
    // make fills the session from the market type alone: "1" for Odd, "0" for IntradayOdd, and
    // nothing for every other type, EmgOdd included.
    const struct {
        MarketType market;
        std::optional<std::string> sess;
    } cases[] = {
        {MarketType::Common, nullopt},      {MarketType::Fixing, nullopt}, {MarketType::Odd, "1"},
        {MarketType::IntradayOdd, "0"},     {MarketType::Emg, nullopt},    {MarketType::EmgOdd, nullopt},
        {MarketType::UnSupported, nullopt}, {MarketType::UnDefined, nullopt},
    };
    for (const auto& c : cases) {
        // Every argument but the market type is the same in each case, so a difference in the made
        // order can only come from the session rule.
        const auto made = m::StockOrder::make(BSAction::Sell, "00878", "12.50", 300, c.market, PriceType::LimitUp,
                                              TimeInForce::IOC, OrderType::DayTrade, "note");
        // The expected order is written field by field in aggregate order; the function type is
        // always NewOrder and the date stays absent, whatever the market type.
        const m::StockOrder want{FunctionType::NewOrder, c.market,        c.sess,  nullopt,
                                 BSAction::Sell,         "00878",         PriceType::LimitUp,
                                 "12.50",                300,             TimeInForce::IOC,
                                 OrderType::DayTrade,    "note"};
        // debug_text prints the whole made order only when the comparison fails.
        EXPECT_EQ(made, want) << m::debug_text(made);
    }
    // Absent texts stay absent.
    const auto bare = m::StockOrder::make(BSAction::Buy, "2330", nullopt, 1000, MarketType::Common,
                                          PriceType::Market, TimeInForce::ROD, OrderType::Stock, nullopt);
    // An absent price and custom field are kept absent, not turned into empty text; the check
    // later treats the two differently.
    EXPECT_EQ(bare.price, nullopt);
    EXPECT_EQ(bare.user_def, nullopt);
    EXPECT_EQ(bare.date, nullopt);
}

// ---- StockOrder::check ---------------------------------------------------

struct OrderCase {
    const char* name;
    // Mutates a fresh copy of valid_order(); the no-op lambda gives the baseline pass.
    std::function<void(m::StockOrder&)> change;  // applied to valid_order()
    Want want;
};

TEST(StockOrderCheck, EveryRuleInItsOrder) {
    // Both builders return a lambda capturing its arguments by value, so each case keeps its own
    // market type and quantity after the builder returns.
    const auto quantity = [](MarketType market, std::int64_t q) {
        return [=](m::StockOrder& o) {
            o.market_type = market;
            o.quantity = q;
        };
    };
    const auto price = [](PriceType type, std::optional<std::string> p) {
        return [=](m::StockOrder& o) {
            o.price_type = type;
            o.price = p;
        };
    };
    // One expected value serves every UnSupported or UnDefined enum, whichever field holds it:
    // market type, price type, side, time in force or order type.
    const auto unsupported = Want{plain(OK::UnsupportedUndefinedError), kUnsupported};
    const auto unit = [](std::int64_t q) {
        // The quantity goes into both the payload and the text, so each case states the refused
        // number twice.
        return Want{num(OK::QuantityUnitError, q), "Quantity must be multiply of 1000, input is " + std::to_string(q)};
    };
    const auto too_many = [](std::int64_t q) {
        // The maximum in the text is 499000, so 500000 is the smallest whole-lot quantity refused
        // as too many.
        return Want{num(OK::QuantityExceedMax, q),
                    "Quantity must small or equal to 499000, input is " + std::to_string(q)};
    };
    const auto odd = [](std::int64_t q) {
        // On the odd-lot boards the refused quantity is the one carried, e.g. odd(2000) for a
        // whole lot on EmgOdd.
        return Want{num(OK::OddQuantityGreaterThan999Error, q), "Quantity must < 1000, input is " + std::to_string(q)};
    };
    const auto format = [](const std::string& p) {
        // The refused text is echoed exactly, blanks and all, after "input is ".
        return Want{bad_price(p), "Price should be numbers, input is " + p};
    };

    // Cases are grouped by the order in which the check applies its rules; the cases named
    // "before" set two failing fields and prove which rule is reported first.
    const OrderCase cases[] = {
        {"the valid order", [](m::StockOrder&) {}, kPass},

        // 1. The symbol, before anything else.
        {"empty symbol", [](m::StockOrder& o) { o.stock_no.clear(); }, {kEmptySymbolError, kEmptySymbol}},
        {"empty symbol with quantity 0",
         [](m::StockOrder& o) {
             // An empty symbol together with quantity 0 still gives the symbol error, so the
             // symbol rule runs before the quantity rule.
             o.stock_no.clear();
             o.quantity = 0;
         },
         {kEmptySymbolError, kEmptySymbol}},
        {"empty symbol with every other field refused too",
         [](m::StockOrder& o) {
             // Every other field is refused here too, yet only the symbol error comes back: the
             // check stops at the first rule broken.
             o.stock_no.clear();
             o.quantity = -5;
             o.market_type = MarketType::UnSupported;
             o.price_type = PriceType::UnDefined;
             o.buy_sell = BSAction::UnDefined;
         },
         {kEmptySymbolError, kEmptySymbol}},
        {"a blank symbol is not empty", [](m::StockOrder& o) { o.stock_no = " "; }, kPass},

        // 2. At least one share, whatever the market type.
        {"quantity 0", quantity(MarketType::Common, 0),
         {num(OK::QuantityLessThan1Error, 0), "Quantity must >= 1, input is 0"}},
        {"negative quantity", quantity(MarketType::Common, -1000),
         {num(OK::QuantityLessThan1Error, -1000), "Quantity must >= 1, input is -1000"}},
        {"quantity 0 on the odd-lot board", quantity(MarketType::Odd, 0),
         {num(OK::QuantityLessThan1Error, 0), "Quantity must >= 1, input is 0"}},
        {"quantity 0 before the market type is looked at", quantity(MarketType::UnSupported, 0),
         {num(OK::QuantityLessThan1Error, 0), "Quantity must >= 1, input is 0"}},
        {"smallest negative quantity", quantity(MarketType::Common, std::numeric_limits<std::int64_t>::min()),
         {num(OK::QuantityLessThan1Error, std::numeric_limits<std::int64_t>::min()),
          "Quantity must >= 1, input is -9223372036854775808"}},

        // 3. Lots by market type.
        {"Odd 1", quantity(MarketType::Odd, 1), kPass},
        {"Odd 999", quantity(MarketType::Odd, 999), kPass},
        {"Odd 1000", quantity(MarketType::Odd, 1000), odd(1000)},
        {"IntradayOdd 999", quantity(MarketType::IntradayOdd, 999), kPass},
        {"IntradayOdd 1000", quantity(MarketType::IntradayOdd, 1000), odd(1000)},
        {"EmgOdd 2000, a whole lot all the same", quantity(MarketType::EmgOdd, 2000), odd(2000)},
        {"Emg 500", quantity(MarketType::Emg, 500), kPass},
        {"Emg 999", quantity(MarketType::Emg, 999), kPass},
        {"Emg 1000", quantity(MarketType::Emg, 1000), kPass},
        {"Emg 1500", quantity(MarketType::Emg, 1500), unit(1500)},
        {"Emg 499000", quantity(MarketType::Emg, 499'000), kPass},
        {"Emg 500000", quantity(MarketType::Emg, 500'000), too_many(500'000)},
        {"Common 999", quantity(MarketType::Common, 999), unit(999)},
        {"Common 1500", quantity(MarketType::Common, 1500), unit(1500)},
        {"Common 499000", quantity(MarketType::Common, 499'000), kPass},
        {"Common 500000", quantity(MarketType::Common, 500'000), too_many(500'000)},
        {"Common 500500: the lot before the maximum", quantity(MarketType::Common, 500'500), unit(500'500)},
        {"Fixing 2500", quantity(MarketType::Fixing, 2500), unit(2500)},
        {"Fixing 1000000", quantity(MarketType::Fixing, 1'000'000), too_many(1'000'000)},
        {"UnSupported market type", quantity(MarketType::UnSupported, 1000), unsupported},
        {"UnDefined market type", quantity(MarketType::UnDefined, 1000), unsupported},
        {"the lot before the price",
         [](m::StockOrder& o) {
             // The quantity 1500 breaks the lot rule and the missing price breaks the Limit price
             // rule; the lot error is reported, so lots are checked before the price.
             o.quantity = 1500;
             o.price.reset();
         },
         unit(1500)},
        {"the market type before the price",
         [](m::StockOrder& o) {
             // Both the market type and the comma price are refused; the market type error comes
             // back because the market type is examined in the lot step, before the price.
             o.market_type = MarketType::UnDefined;
             o.price = "12,5";
         },
         unsupported},

        // 4. Price by price type.
        {"Limit without a price", price(PriceType::Limit, nullopt), {plain(OK::NoPriceError), kNoPrice}},
        {"Limit 12.5", price(PriceType::Limit, "12.5"), kPass},
        {"Limit 0", price(PriceType::Limit, "0"), kPass},
        {"Limit 0.05", price(PriceType::Limit, "0.05"), kPass},
        {"Limit 12,5", price(PriceType::Limit, "12,5"), format("12,5")},
        {"Limit -1", price(PriceType::Limit, "-1"), format("-1")},
        {"Limit +1", price(PriceType::Limit, "+1"), format("+1")},
        {"Limit with a leading blank", price(PriceType::Limit, " 12"), format(" 12")},
        {"Limit with a trailing blank", price(PriceType::Limit, "12 "), format("12 ")},
        {"Limit 1e3", price(PriceType::Limit, "1e3"), format("1e3")},
        {"Limit in full-width digits", price(PriceType::Limit, "１２"), format("１２")},
        {"Limit empty text", price(PriceType::Limit, ""), format("")},
        {"Limit lone point", price(PriceType::Limit, "."), format(".")},
        {"Limit 1.2.3", price(PriceType::Limit, "1.2.3"), format("1.2.3")},
        {"UnSupported price type", price(PriceType::UnSupported, nullopt), unsupported},
        {"UnDefined price type with a price", price(PriceType::UnDefined, "580"), unsupported},
        {"Market 0", price(PriceType::Market, "0"), {plain(OK::HavePriceError), kHavePrice}},
        {"Market without a price", price(PriceType::Market, nullopt), kPass},
        {"LimitUp with a price", price(PriceType::LimitUp, "580"), {plain(OK::HavePriceError), kHavePrice}},
        {"LimitUp without a price", price(PriceType::LimitUp, nullopt), kPass},
        {"LimitDown with an empty price", price(PriceType::LimitDown, ""), {plain(OK::HavePriceError), kHavePrice}},
        {"LimitDown without a price", price(PriceType::LimitDown, nullopt), kPass},
        {"Reference with a price", price(PriceType::Reference, "1"), {plain(OK::HavePriceError), kHavePrice}},
        {"Reference without a price", price(PriceType::Reference, nullopt), kPass},
        {"the price before the side",
         [](m::StockOrder& o) {
             // A Market order carrying a price and an UnSupported side gives the price error, so
             // the side is checked after the price.
             o.price_type = PriceType::Market;
             o.buy_sell = BSAction::UnSupported;
         },
         {plain(OK::HavePriceError), kHavePrice}},

        // 5. Side, time in force and order type.
        {"side UnSupported", [](m::StockOrder& o) { o.buy_sell = BSAction::UnSupported; }, unsupported},
        {"side UnDefined", [](m::StockOrder& o) { o.buy_sell = BSAction::UnDefined; }, unsupported},
        {"time in force UnSupported", [](m::StockOrder& o) { o.time_in_force = TimeInForce::UnSupported; },
         unsupported},
        {"time in force UnDefined", [](m::StockOrder& o) { o.time_in_force = TimeInForce::UnDefined; },
         unsupported},
        {"order type UnSupported", [](m::StockOrder& o) { o.order_type = OrderType::UnSupported; }, unsupported},
        {"order type UnDefined", [](m::StockOrder& o) { o.order_type = OrderType::UnDefined; }, unsupported},
        {"the other sides, conditions and order types",
         [](m::StockOrder& o) {
             // Sell, FOK and SBL pass like Buy, ROD and Stock, so only the UnSupported and
             // UnDefined values of these fields are refused.
             o.buy_sell = BSAction::Sell;
             o.time_in_force = TimeInForce::FOK;
             o.order_type = OrderType::SBL;
         },
         kPass},

        // 6. What the check leaves alone.
        {"session, date, function type and custom field are not looked at",
         [](m::StockOrder& o) {
             // None of these values is refused, not even a 50-byte custom field; the check does
             // not shorten it either, since the order must stay equal to its copy.
             o.sess = "x";
             o.date = "not a date";
             o.oxtp = FunctionType::UnDefined;
             o.user_def = std::string(50, 'u');
         },
         kPass},
    };
    // Each case starts from a fresh valid_order() and keeps a copy after its change, so the last
    // line proves the check leaves the order exactly as it was.
    for (const auto& c : cases) {
        // Names the failing case in gtest output, since many cases share one loop.
        SCOPED_TRACE(c.name);
        m::StockOrder order = valid_order();
        c.change(order);
        const m::StockOrder before = order;
        expect_outcome(order.check(), c.want);
        EXPECT_EQ(order, before);
    }
}

// ---- StockOrder::truncate_user_def --------------------------------------

TEST(StockOrderTruncateUserDef, CutsAtTheLastWholeCharacterWithinTenBytes) {
    // The cut keeps at most kUserDefBytes bytes and backs off to a UTF-8 character boundary. For
    // example "ab一二三" is 2+3×3 = 11 bytes; byte 10 falls inside "三", so "ab一二" (8 bytes) is kept.
    // "abcdefgh😀" is 8+4 = 12 bytes with the emoji starting at byte 9, so all of it goes, leaving
    // 8 bytes.
    const struct {
        const char* name;
        std::optional<std::string> user_def;
        std::optional<std::string> kept;  // the text left in the order
    } cases[] = {
        {"absent", nullopt, nullopt},
        {"empty", "", ""},
        {"10 ASCII bytes", "abcdefghij", "abcdefghij"},
        {"11 ASCII bytes", "abcdefghijk", "abcdefghij"},
        {"50 ASCII bytes", std::string(50, 'z'), std::string(10, 'z')},
        {"four 3-byte characters", "一二三四", "一二三"},
        {"three 3-byte characters and one byte, 10 bytes", "一二三a", "一二三a"},
        {"a 3-byte character across the limit", "ab一二三", "ab一二"},
        {"a 2-byte character across the limit", "abcdefghié", "abcdefghi"},
        {"a 2-byte character ending at the limit", "abcdefghé", "abcdefghé"},
        {"a 4-byte character across the limit", "a😀😀😀", "a😀😀"},
        {"two 4-byte characters ending at the limit", "ab😀😀", "ab😀😀"},
        {"a 4-byte character starting at byte 9", "abcdefgh😀", "abcdefgh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m::StockOrder order = valid_order();
        order.user_def = c.user_def;
        m::StockOrder want = order;
        want.user_def = c.kept;
        // A case counts as cut only when the kept text differs from the input, so the absent and
        // empty inputs and texts of exactly 10 bytes count as not cut.
        const bool cut = c.user_def != c.kept;

        // When it cuts, truncate_user_def returns the whole text it held before; when nothing is
        // cut it returns nullopt.
        const auto whole = order.truncate_user_def();
        // Comparing against a copy of the whole order proves the cut touches the custom field and
        // no other field.
        EXPECT_EQ(order, want) << m::debug_text(order);
        if (cut) {
            EXPECT_EQ(whole, c.user_def);
            ASSERT_TRUE(order.user_def.has_value());
            EXPECT_LE(order.user_def->size(), m::kUserDefBytes);
            // The code's own message names this byte sequence the replacement character; its
            // absence shows the cut drops a partial character instead of marking it.
            EXPECT_EQ(order.user_def->find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character";
            // Once cut, nothing is left to cut.
            EXPECT_EQ(order.truncate_user_def(), nullopt);
            EXPECT_EQ(order, want);
        } else {
            // Texts that fit, even "" or an absent field, report no cut.
            EXPECT_EQ(whole, nullopt);
        }
    }
}

// ---- ModifyPrice::check ---------------------------------------------------

TEST(ModifyPriceCheck, NewPriceAgainstNewAndExistingPriceType) {
    const auto format = [](const std::string& p) {
        return Want{bad_price(p), "Price should be numbers, input is " + p};
    };
    // Given when neither a new price nor a new price type is set.
    const Want param{plain(OK::ModifyPriceParamError), "Not enough parameter to modify price"};
    const Want unsupported{plain(OK::UnsupportedUndefinedError), kUnsupported};
    const Want no_price{plain(OK::NoPriceError), kNoPrice};
    const Want have_price{plain(OK::HavePriceError), kHavePrice};
    // Both Market messages depend on the existing price type as well as the new one; the cases
    // below show which pairs reach them.
    const Want to_market{plain(OK::ModifyPricePriceFlagOtherChangeToMarketError),
                         "MarketPrice cannot change from others"};
    const Want from_market{plain(OK::ModifyPricePriceFlagMarketChangeToOtherError),
                           "MarketPrice cannot change to others"};
    // Each case pairs the price type the order already has with the new price and new price type;
    // the existing type only decides the Market-to-Limit case.
    const struct {
        PriceType existing;
        std::optional<std::string> price;
        std::optional<PriceType> type;
        Want want;
    } cases[] = {
        // No new price.
        {PriceType::Limit, nullopt, nullopt, param},
        {PriceType::Market, nullopt, nullopt, param},
        {PriceType::Limit, nullopt, PriceType::UnSupported, unsupported},
        {PriceType::Limit, nullopt, PriceType::UnDefined, unsupported},
        {PriceType::Limit, nullopt, PriceType::Limit, no_price},
        {PriceType::Limit, nullopt, PriceType::Market, to_market},
        {PriceType::Market, nullopt, PriceType::Market, to_market},
        {PriceType::Limit, nullopt, PriceType::LimitUp, kPass},
        {PriceType::Market, nullopt, PriceType::LimitDown, kPass},
        {PriceType::Limit, nullopt, PriceType::Reference, kPass},
        // A new price without a price type: the text is not examined.
        {PriceType::Limit, "abc", nullopt, kPass},
        {PriceType::Market, "", nullopt, kPass},
        // A new price with a price type.
        {PriceType::Limit, "580", PriceType::UnSupported, unsupported},
        {PriceType::Limit, "580", PriceType::UnDefined, unsupported},
        {PriceType::Limit, "580", PriceType::Market, have_price},
        {PriceType::Limit, "580", PriceType::LimitUp, have_price},
        {PriceType::Limit, "580", PriceType::LimitDown, have_price},
        {PriceType::Limit, "abc", PriceType::Reference, have_price},
        {PriceType::Market, "580", PriceType::Limit, from_market},
        {PriceType::Market, "abc", PriceType::Limit, from_market},
        {PriceType::Limit, "580.5", PriceType::Limit, kPass},
        {PriceType::LimitUp, "12.5", PriceType::Limit, kPass},
        {PriceType::Reference, "0", PriceType::Limit, kPass},
        {PriceType::Limit, "12,5", PriceType::Limit, format("12,5")},
        {PriceType::Limit, "-1", PriceType::Limit, format("-1")},
        {PriceType::Limit, "1e3", PriceType::Limit, format("1e3")},
        {PriceType::Limit, "", PriceType::Limit, format("")},
        {PriceType::Limit, ".", PriceType::Limit, format(".")},
        {PriceType::Limit, "1.2.3", PriceType::Limit, format("1.2.3")},
    };
    for (const auto& c : cases) {
        // The record's numbers, date and symbol are fixed; only the existing price type, new price
        // and new type vary, and the trace prints the record on failure.
        const m::ModifyPrice change{"00000123", "x0001", "20240719", "1", c.existing, "2330", c.price, c.type};
        SCOPED_TRACE(m::debug_text(change));
        expect_outcome(change.check(), c.want);
    }
}

// ---- ModifyQuantity::check and check_batch -------------------------------

m::ModifyQuantity quantity_change(MarketType market, std::int64_t q) {
    // The record is filled in aggregate order, ending with the market type, the symbol and the new
    // quantity.
    return {"00000123", "x0001", "20240719", "1", market, "2330", q};
}

// Unlike a new order, a quantity change has no lower bound or maximum and does not refuse
// UnSupported or UnDefined market types; only the lot rules apply.
TEST(ModifyQuantityCheck, LotRulesByMarketTypeWithoutBounds) {
    const auto odd = [](std::int64_t q) {
        return Want{num(OK::OddQuantityGreaterThan999Error, q), "Quantity must < 1000, input is " + std::to_string(q)};
    };
    const auto unit = [](std::int64_t q) {
        return Want{num(OK::QuantityUnitError, q), "Quantity must be multiply of 1000, input is " + std::to_string(q)};
    };
    const struct {
        MarketType market;
        std::int64_t q;
        Want want;
    } cases[] = {
        {MarketType::Odd, 999, kPass},
        {MarketType::Odd, 0, kPass},
        {MarketType::Odd, -5, kPass},
        {MarketType::Odd, 1000, odd(1000)},
        {MarketType::IntradayOdd, 1000, odd(1000)},
        {MarketType::EmgOdd, 2000, odd(2000)},
        {MarketType::Emg, 999, kPass},
        {MarketType::Emg, 0, kPass},
        {MarketType::Emg, -1500, kPass},
        {MarketType::Emg, 2000, kPass},
        {MarketType::Emg, 1'000'000, kPass},
        {MarketType::Emg, 1500, odd(1500)},  // the odd-quantity error, not the lot error of a new order
        {MarketType::Emg, 1001, odd(1001)},
        {MarketType::Common, 0, kPass},
        {MarketType::Common, 600'000, kPass},
        {MarketType::Common, 1'000'000, kPass},
        {MarketType::Common, -2000, kPass},
        {MarketType::Common, 1500, unit(1500)},
        {MarketType::Common, 999, unit(999)},
        {MarketType::Common, -1500, unit(-1500)},
        {MarketType::Fixing, 2500, unit(2500)},
        {MarketType::Fixing, 3000, kPass},
        {MarketType::UnSupported, 1500, unit(1500)},
        {MarketType::UnSupported, 2000, kPass},
        {MarketType::UnDefined, 1, unit(1)},
    };
    // Each case runs alone and as a one-entry batch, proving check_batch adds no rule of its own
    // to a single entry.
    for (const auto& c : cases) {
        const auto change = quantity_change(c.market, c.q);
        SCOPED_TRACE(m::debug_text(change));
        expect_outcome(change.check(), c.want);
        // A batch of this one entry gives the same outcome.
        expect_outcome(m::ModifyQuantity::check_batch({change}), c.want);
    }
}

TEST(ModifyQuantityCheck, BatchOfAtMostOneHundredThenTheFirstFailingEntry) {
    // The error carries the limit 100 as its number, not the length of the refused list.
    const Want too_long{OrderCheckError::batch_too_long(100), kBatchTooLong};
    const auto good = quantity_change(MarketType::Common, 2000);
    // Builds n copies of a passing change (2000 on Common) and overwrites the given positions, so
    // each case names only the entries that differ.
    const auto with = [&](std::size_t n, std::vector<std::pair<std::size_t, m::ModifyQuantity>> at = {}) {
        std::vector<m::ModifyQuantity> list(n, good);
        for (auto& [i, e] : at) list[i] = e;
        return list;
    };
    // Under the limit the batch gives the error of its first failing entry in list order; over the
    // limit the length error comes first, before any entry is checked.
    const struct {
        const char* name;
        std::vector<m::ModifyQuantity> list;
        Want want;
    } cases[] = {
        {"empty", {}, kPass},
        {"100 entries", with(100), kPass},
        {"101 entries: the limit is the value", with(101), too_long},
        {"101 entries, the first failing: the limit first",
         with(101, {{0, quantity_change(MarketType::Odd, 1000)}}),
         too_long},
        {"the first failing entry in list order",
         with(3, {{1, quantity_change(MarketType::Emg, 1500)}, {2, quantity_change(MarketType::Common, 1500)}}),
         {num(OK::OddQuantityGreaterThan999Error, 1500), "Quantity must < 1000, input is 1500"}},
        {"the last of 100 entries failing",
         with(100, {{99, quantity_change(MarketType::Common, 1234)}}),
         {num(OK::QuantityUnitError, 1234), "Quantity must be multiply of 1000, input is 1234"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // check_batch is static and reads only the list it is given.
        expect_outcome(m::ModifyQuantity::check_batch(c.list), c.want);
    }
}

// ---- The change records built from an order result ----------------------

// An order the caller already holds.
m::OrderResult held_order() {
    // The held order is an Emg order with the Market price type, a price of 580 and 2000 shares;
    // the builders copy some of these fields and ignore the branch, account and time.
    m::OrderResult r;
    r.function_type = 0;
    r.date = "20240719";
    r.seq_no = "00000123";
    r.branch_no = "6460";
    r.account = "1234567";
    r.order_no = "x0001";
    r.market_type = MarketType::Emg;
    r.stock_no = "2330";
    r.buy_sell = BSAction::Buy;
    r.price_type = PriceType::Market;
    r.price = 580.0;
    r.quantity = 2000;
    r.last_time = "093015123";
    return r;
}

TEST(ChangeRecords, BuiltFromTheOrdersNumbersDateAndSymbol) {
    const m::OrderResult order = held_order();

    // Cancel maps the sequence number to txse, the order number to comm, the symbol to symb, sets
    // asty to "1" and the function type to CancelOrder.
    const auto cancel = m::CancelOrderRequest::from_order_result(order);
    ASSERT_TRUE(cancel.has_value()) << cancel.error().display();
    EXPECT_EQ(cancel->txse, "00000123");
    EXPECT_EQ(cancel->comm, "x0001");
    EXPECT_EQ(cancel->date, "20240719");
    EXPECT_EQ(cancel->asty, "1");
    EXPECT_EQ(cancel->symb, "2330");
    EXPECT_EQ(cancel->oxtp, FunctionType::CancelOrder);

    // The price change keeps the order's existing Market type next to the new Limit type; building
    // it runs no check, and check() would refuse this pair with the Market-to-other error.
    const auto price = m::ModifyPrice::from_order_result(order, "581", PriceType::Limit);
    ASSERT_TRUE(price.has_value()) << price.error().display();
    EXPECT_EQ(*price, (m::ModifyPrice{"00000123", "x0001", "20240719", "1", PriceType::Market, "2330", "581",
                                      PriceType::Limit}))
        << m::debug_text(*price);

    // The quantity is taken as it is: the lot rules are the operation's.
    const auto quantity = m::ModifyQuantity::from_order_result(order, 1500);
    ASSERT_TRUE(quantity.has_value()) << quantity.error().display();
    EXPECT_EQ(*quantity, (m::ModifyQuantity{"00000123", "x0001", "20240719", "1", MarketType::Emg, "2330", 1500}))
        << m::debug_text(*quantity);
    expect_outcome(quantity->check(),
                   {num(OK::OddQuantityGreaterThan999Error, 1500), "Quantity must < 1000, input is 1500"});
    // A negative new quantity is also stored as given.
    const auto negative = m::ModifyQuantity::from_order_result(order, -3);
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(negative->new_quantity, -3);
}

// Each case removes one field from the held order and states which of the three builders still
// succeed.
TEST(ChangeRecords, WhatTheOrderMustHold) {
    const struct {
        const char* name;
        // Changes a copy of held_order(); the three flags say which of cancel, price change and
        // quantity change must be built.
        std::function<void(m::OrderResult&)> change;
        bool cancel_ok, price_ok, quantity_ok;
    } cases[] = {
        {"no symbol", [](m::OrderResult& o) { o.stock_no.reset(); }, false, false, false},
        {"no price type: only the price change needs it", [](m::OrderResult& o) { o.price_type.reset(); }, true,
         false, true},
        {"no order number: sent as the empty text", [](m::OrderResult& o) { o.order_no.reset(); }, true, true, true},
        {"empty symbol is still a symbol", [](m::OrderResult& o) { o.stock_no = ""; }, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m::OrderResult order = held_order();
        c.change(order);
        const auto cancel = m::CancelOrderRequest::from_order_result(order);
        // The new price type is left absent here, so only the held order's own price type can make
        // the price change fail.
        const auto price = m::ModifyPrice::from_order_result(order, "581", nullopt);
        const auto quantity = m::ModifyQuantity::from_order_result(order, 1000);
        ASSERT_EQ(cancel.has_value(), c.cancel_ok);
        ASSERT_EQ(price.has_value(), c.price_ok);
        ASSERT_EQ(quantity.has_value(), c.quantity_ok);
        // Every builder failure must be a CanNotModifyError with its fixed display text.
        if (!cancel) expect_cannot_modify(cancel.error());
        if (!price) expect_cannot_modify(price.error());
        if (!quantity) expect_cannot_modify(quantity.error());
        // An absent order number is carried into every built record as the empty text.
        const std::string order_no = order.order_no.value_or("");
        if (cancel) {
            EXPECT_EQ(cancel->comm, order_no);
        }
        if (price) {
            EXPECT_EQ(price->order_no, order_no);
        }
        if (quantity) {
            EXPECT_EQ(quantity->order_no, order_no);
        }
    }
}

// With a new price but no new type the builder fills in Limit; in every other case the new type is
// kept as given, UnDefined included, and the existing type stays Market.
TEST(ChangeRecords, PriceChangeTakesLimitForAPriceWithoutAType) {
    const struct {
        std::optional<std::string> price;
        std::optional<PriceType> type;
        std::optional<std::string> new_price;
        std::optional<PriceType> new_type;
    } cases[] = {
        {"580", nullopt, "580", PriceType::Limit},
        {"abc", nullopt, "abc", PriceType::Limit},  // not checked here
        {nullopt, nullopt, nullopt, nullopt},
        {nullopt, PriceType::LimitUp, nullopt, PriceType::LimitUp},
        {"580", PriceType::Market, "580", PriceType::Market},
        {nullopt, PriceType::UnDefined, nullopt, PriceType::UnDefined},
    };
    for (const auto& c : cases) {
        // Built from a fresh held order each time, so every case sees the same existing price
        // type.
        const auto made = m::ModifyPrice::from_order_result(held_order(), c.price, c.type);
        ASSERT_TRUE(made.has_value()) << made.error().display();
        SCOPED_TRACE(m::debug_text(*made));
        EXPECT_EQ(made->new_price, c.new_price);
        EXPECT_EQ(made->new_price_type, c.new_type);
        EXPECT_EQ(made->price_type, PriceType::Market);
    }
    // With neither, the record is made but refused when sent.
    const auto neither = m::ModifyPrice::from_order_result(held_order(), nullopt, nullopt);
    ASSERT_TRUE(neither.has_value());
    expect_outcome(neither->check(), {plain(OK::ModifyPriceParamError), "Not enough parameter to modify price"});
}

// ---- The one-line debug form of values ----------------------------------

TEST(DebugValue, DoublesBoolsListsAndOptionals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Doubles print in the shortest form that reads back the same value, with ".0" on whole
    // numbers; going by these cases, 1e16 and above and below 0.0001 switch to exponent form, e.g.
    // 0.00001 gives "1e-5".
    const std::pair<std::string, std::string> cases[] = {
        {m::debug_value(580.0), "580.0"},
        {m::debug_value(580.5), "580.5"},
        {m::debug_value(0.0), "0.0"},
        {m::debug_value(-0.0), "-0.0"},
        {m::debug_value(-12.25), "-12.25"},
        {m::debug_value(0.1 + 0.2), "0.30000000000000004"},
        {m::debug_value(9999999999999998.0), "9999999999999998.0"},
        {m::debug_value(1e16), "1e16"},
        {m::debug_value(1.5e16), "1.5e16"},
        {m::debug_value(0.0001), "0.0001"},
        {m::debug_value(0.00001), "1e-5"},
        {m::debug_value(1.25e-7), "1.25e-7"},
        {m::debug_value(nan), "NaN"},
        {m::debug_value(inf), "inf"},
        {m::debug_value(-inf), "-inf"},
        {m::debug_value(true), "true"},
        {m::debug_value(false), "false"},
        {m::debug_value(std::optional<double>(50.0)), "Some(50.0)"},
        {m::debug_value(std::optional<bool>()), "None"},
        {m::debug_value(std::optional<bool>(true)), "Some(true)"},
        {m::debug_value(std::vector<std::int64_t>{}), "[]"},
        {m::debug_value(std::vector<std::int64_t>{1, -2}), "[1, -2]"},
        {m::debug_value(std::vector<double>{1.0, 2.5}), "[1.0, 2.5]"},
        {m::debug_value(std::vector<std::string>{"a", "b\"c"}), R"(["a", "b\"c"])"},
        {m::debug_value(std::vector<std::optional<std::string>>{nullopt, "x"}), R"([None, Some("x")])"},
        {m::debug_value(std::optional<std::vector<double>>(std::vector<double>{1.5})), "Some([1.5])"},
        {m::debug_value(std::vector<PriceType>{PriceType::Limit, PriceType::LimitUp}), "[Limit, LimitUp]"},
    };
    // Each pair holds the formatted value first and the expected text second.
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// ---- The elapsed-time text ----------------------------------------------

TEST(DurationText, LargestUnitWithEveryDigitDownToTheNanosecond) {
    using std::chrono::nanoseconds;
    // The text uses the largest unit of which there is at least one whole, then the remainder down
    // to the nanosecond without trailing zeros. For example 12,345,600 ns is 12 ms plus 345,600
    // ns, giving "12.3456ms"; 3,600,250,000,000 ns stays in seconds as "3600.25s", with no larger
    // unit.
    const struct {
        std::int64_t ns;
        const char* want;
    } cases[] = {
        {1'500'000'000, "1.5s"},
        {2'000'000'000, "2s"},
        {1'050'000, "1.05ms"},
        {12'345'600, "12.3456ms"},
        {999, "999ns"},
        {1'500, "1.5µs"},
        {0, "0ns"},
        {1, "1ns"},
        {1'000, "1µs"},
        {1'001, "1.001µs"},
        {999'999, "999.999µs"},
        {1'000'000, "1ms"},
        {1'000'500, "1.0005ms"},
        {999'999'999, "999.999999ms"},
        {1'000'000'000, "1s"},
        {1'000'000'001, "1.000000001s"},
        {10'000'000'050, "10.00000005s"},
        {61'000'000'000, "61s"},
        {3'600'250'000'000, "3600.25s"},
    };
    // The nanosecond count is streamed on failure so a wrong text can be traced to its input.
    for (const auto& c : cases) EXPECT_EQ(sdk_core::foundation::duration_text(nanoseconds(c.ns)), c.want) << c.ns;
}

}  // namespace
