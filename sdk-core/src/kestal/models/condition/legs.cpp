/*
 * Builds the contract-order requests for conditional orders from already checked inputs, as pure
 * functions. Each builder makes an order leg (`to_order_item` or `trail_order_item`), fills in the
 * account and subscriber fields, and passes it with a condition text to `request`, which sets the
 * dates, channel, subscriber, stop sign, kind number and level. Condition texts are
 * comma-separated fields, several joined with ";", and price trigger values are rewritten as whole
 * hundredths. A failed side or time-in-force code stops the build and comes back as a
 * `ContractError` through `std::expected`.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kestal/models/codes.hpp"
#include "kestal/models/condition/legs.hpp"

namespace sdk_core::kestal::models::contract_order {

namespace {

using CK = ContractError::Kind;

// Wraps only the error kind, so the result converts to any `std::expected<T, ContractError>` that
// a caller returns.
std::unexpected<ContractError> refuse(CK kind) { return std::unexpected(ContractError::of(kind)); }

// The whole text read as a number (decimal or exponent notation, an optional
// leading sign, no blanks), finite.
std::optional<double> number(std::string_view text) {
    // `from_chars` refuses a leading '+', so one is stripped here; the next check keeps "+-5" from
    // being read as -5 once the '+' is gone.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // `at != end` refuses trailing text ("12x", "5 "); `text.empty()` refuses "" and a lone "+";
    // `isfinite` refuses "inf" and "nan", which `from_chars` parses, and an overflowing exponent
    // fails through `ec`.
    if (ec != std::errc() || at != end || text.empty() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// ×100, to the nearest integer, a half going to the even neighbour (the
// default rounding mode).
double scaled_hundredths(double value) { return std::nearbyint(value * 100.0); }

// Odd-lot markets count quantities in shares; every other market counts in lots of 1000 (see
// `to_order_item`).
bool is_odd_lot(ConditionMarketType market) {
    return market == ConditionMarketType::Odd || market == ConditionMarketType::IntradayOdd;
}

// Any market type not listed, including ones added later, gets "01".
std::string_view leading_code(ConditionMarketType market) {
    switch (market) {
        case ConditionMarketType::Odd: return "02";
        case ConditionMarketType::IntradayOdd: return "03";
        default: return "01";
    }
}

// The first field of a non-time condition text.
std::string prefix(const ConditionOrder& order) { return is_odd_lot(order.market_type) ? "S" : "T"; }

// The channel is always `kSubscribeChannel` and the subscribing user is the subscriber's ptid.
// Only the first condition text and leg are set here; callers add `sc2`/`si2`, `endTime` or the
// auto-cancel mark afterwards.
ContractOrder request(std::string start_date, std::string end_date, StopSign stop_sign, const Subscriber& subscriber,
                      std::string kind_no, std::string level, std::string sc1, ContractOrderItem si1) {
    ContractOrder r;
    r.stDate = std::move(start_date);
    r.endDate = std::move(end_date);
    r.subscribeCh = std::string(kSubscribeChannel);
    r.subscribeUser = subscriber.ptid;
    r.stopSign = stop_sign;
    r.orderKindNo = std::move(kind_no);
    r.orderLevel = std::move(level);
    r.sc1 = std::move(sc1);
    r.si1 = std::move(si1);
    return r;
}

// The order leg, filled for the account and the session.
std::expected<ContractOrderItem, ContractError> filled_leg(const ConditionOrder& order, const Subscriber& subscriber,
                                                           const CoreAccount& account) {
    // The account fields are filled only when the leg was built; otherwise the error is returned
    // unchanged.
    auto leg = to_order_item(order);
    if (leg) fill_account(*leg, account, subscriber);
    return leg;
}

// A leg's Limit price (0 for every other price type).
std::int32_t leg_price(ConditionPriceType type, const std::optional<std::string>& price) {
    // A missing Limit price reads as "0", and an unreadable or out-of-range one also becomes 0
    // rather than an error. Refusing those prices is left to the checks in `condition_order`.
    if (type != ConditionPriceType::Limit) return 0;
    return hundredths(price.value_or("0")).value_or(0);
}

}  // namespace

// The range test runs on the double before the cast, because converting an out-of-range double to
// int32 is undefined. For example, "0.125" gives 12.5 and rounds to 12 (halves go to even),
// "0.375" gives 38, and "3e7" gives 3e9, which is out of range and so none.
std::optional<std::int32_t> hundredths(std::string_view price) {
    const auto value = number(price);
    if (!value) return std::nullopt;
    const double h = scaled_hundredths(*value);
    if (h < std::numeric_limits<std::int32_t>::min() || h > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(h);
}

// The switch names three enumerators; any other value falls through to "0".
std::string_view order_type_code(ConditionOrderType type) {
    switch (type) {
        case ConditionOrderType::Stock: return "0";
        case ConditionOrderType::Margin: return "1";
        case ConditionOrderType::Short: return "2";
    }
    return "0";
}

// The code is the enumerator's underlying value as one digit, for values 0 through 7.
std::string_view price_type_code(ConditionPriceType type) {
    static constexpr std::string_view kCodes[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
    return kCodes[static_cast<std::size_t>(type)];
}

// ROD is sent as a single blank. Any time in force other than ROD, FOK and IOC is refused with
// OrderTypeNotMatchForContractError.
std::expected<std::string, ContractError> time_in_force_code(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::ROD: return " ";
        case TimeInForce::FOK: return "1";
        case TimeInForce::IOC: return "2";
        default: return refuse(CK::OrderTypeNotMatchForContractError);
    }
}

std::expected<std::string, ContractError> side_code(BSAction side) {
    switch (side) {
        case BSAction::Buy: return "B";
        case BSAction::Sell: return "S";
        default: return refuse(CK::UnsupportedUndefinedError);
    }
}

// Used by the closing legs of take-profit/stop-loss and day-trade exits: Buy becomes "S" and Sell
// becomes "B".
std::expected<std::string, ContractError> opposite_side_code(BSAction side) {
    switch (side) {
        case BSAction::Buy: return "S";
        case BSAction::Sell: return "B";
        default: return refuse(CK::UnsupportedUndefinedError);
    }
}

// The price comes from `leg_price`, so only Limit orders carry one. The side is checked before the
// time in force, so an order wrong in both reports the side error. The account fields stay empty
// until `fill_account`.
std::expected<ContractOrderItem, ContractError> to_order_item(const ConditionOrder& order) {
    ContractOrderItem item;
    item.price = leg_price(order.price_type, order.price);
    item.leadingCode = std::string(leading_code(order.market_type));
    // For example, quantity 5000 on a board-lot market gives 5, and 1500 gives 1 because integer
    // division drops the remainder; on an odd-lot market 1500 stays 1500.
    item.stockNos = is_odd_lot(order.market_type) ? order.quantity : order.quantity / 1000;
    auto side = side_code(order.buy_sell);
    if (!side) return std::unexpected(std::move(side.error()));
    item.buySell = std::move(*side);
    auto tif = time_in_force_code(order.time_in_force);
    if (!tif) return std::unexpected(std::move(tif.error()));
    item.orderCond = std::move(*tif);
    item.orderKind = std::string(order_type_code(order.order_type));
    item.priceMark = std::string(price_type_code(order.price_type));
    item.ticketID = order.symbol;
    item.convertKind = "0";
    item.convertValue = 0;
    item.offsetType = " ";
    item.diff = 0;
    // Every leg gets "T", odd-lot ones too; the market itself travels in `leadingCode`.
    item.marketType = "T";
    item.notify = "O";
    item.amount = 0;
    item.stockNosLimit = 0;
    item.telNo = 0;
    item.dayTradeID = "";
    item.InputMark = "0";
    return item;
}

// `ID` takes the same ptid that `request` puts in `subscribeUser`.
void fill_account(ContractOrderItem& item, const CoreAccount& account, const Subscriber& subscriber) {
    item.acno = account.account;
    item.unit = account.branch_no;
    item.ID = subscriber.ptid;
    item.IPAddress = subscriber.ip;
}

// Text that is not a number passes through unchanged rather than giving none. None comes only when
// the ×100 overflows, as in "1e307" becoming infinity. "{:.0f}" prints with no exponent or
// fraction, so "12.5" gives "1250" and "1e3" gives "100000".
std::optional<std::string> price_trigger_value(std::string_view value) {
    const auto n = number(value);
    if (!n) return std::string(value);
    const double h = scaled_hundredths(*n);
    if (!std::isfinite(h)) return std::nullopt;
    return fmt::format("{:.0f}", h);
}

// Only these three triggers on a Reference condition have their values rescaled in
// `condition_text`.
bool is_price_trigger(const Condition& condition) {
    return condition.market_type == TradingType::Reference &&
           (condition.trigger == TriggerContent::BidPrice || condition.trigger == TriggerContent::AskPrice ||
            condition.trigger == TriggerContent::MatchedPrice);
}

// A Scheduled condition becomes "N,TIME,<trigger>,<value>,<comparison>" and ignores both its own
// symbol and the order. Any other condition becomes
// "<S|T>,<symbol>,<trigger>,<value>,<comparison>", with the prefix taken from the order's market
// type. For example, a Reference bid trigger with value "25.5" on a board-lot order carries 2550.
std::string condition_text(const Condition& condition, const ConditionOrder& order) {
    const std::string_view trigger = code(condition.trigger);
    const std::string_view comparison = code(condition.comparison);
    if (condition.market_type == TradingType::Scheduled)
        return fmt::format("N,TIME,{},{},{}", trigger, condition.trigger_value, comparison);
    // When `price_trigger_value` gives none, this raw text is what gets sent.
    std::string value = condition.trigger_value;
    if (is_price_trigger(condition)) {
        // Refused by the checks before when the hundredths do not fit.
        if (auto sent = price_trigger_value(condition.trigger_value)) value = std::move(*sent);
    }
    return fmt::format("{},{},{},{},{}", prefix(order), condition.symbol, trigger, value, comparison);
}

// One text per condition, in the conditions' order.
std::vector<std::string> condition_texts(const std::vector<Condition>& conditions, const ConditionOrder& order) {
    std::vector<std::string> texts;
    texts.reserve(conditions.size());
    for (const Condition& c : conditions) texts.push_back(condition_text(c, order));
    return texts;
}

// An empty list gives an empty string.
std::string joined_texts(const std::vector<Condition>& conditions, const ConditionOrder& order) {
    return fmt::format("{}", fmt::join(condition_texts(conditions, order), ";"));
}

// An empty list returns true, because the loop never runs and `front()` is never called. Otherwise
// every symbol is compared with the first one.
bool same_symbol(const std::vector<Condition>& conditions) {
    for (const Condition& c : conditions)
        if (c.symbol != conditions.front().symbol) return false;
    return true;
}

// The parent's kind number depends only on whether the market is intraday odd-lot.
std::string order_kind_no(const ConditionOrder& order) {
    return order.market_type == ConditionMarketType::IntradayOdd ? "1205" : "1204";
}

std::string time_slice_order_kind_no(const ConditionOrder& order) {
    return order.market_type == ConditionMarketType::IntradayOdd ? "1205" : "1203";
}

// `condition_text` renders this as "N,TIME,<time trigger code>,<time>,<≥ code>"; the "TIME" symbol
// is not written.
Condition time_condition(std::string time) {
    return Condition{TradingType::Scheduled, "TIME", TriggerContent::Time, std::move(time),
                     Operator::GreaterThanOrEqual};
}

// The symbol check runs first, so mixed symbols are refused before any leg is built. Level "0" is
// the parent level, against "1" for the take-profit/stop-loss child.
std::expected<ContractOrder, ContractError> condition_request(std::string start_date, std::string end_date,
                                                              StopSign stop_sign,
                                                              const std::vector<Condition>& conditions,
                                                              const ConditionOrder& order,
                                                              const Subscriber& subscriber,
                                                              const CoreAccount& account) {
    if (!same_symbol(conditions)) return refuse(CK::MultiConditionSymbolError);
    auto leg = filled_leg(order, subscriber, account);
    if (!leg) return std::unexpected(std::move(leg.error()));
    return request(std::move(start_date), std::move(end_date), stop_sign, subscriber, order_kind_no(order), "0",
                   joined_texts(conditions, order), std::move(*leg));
}

// The copy keeps the base's account, symbol, quantity and leading code. The price, time in force,
// price mark and order kind come from the take-profit/stop-loss leg, and the side is the opposite
// of the parent's.
std::expected<ContractOrderItem, ContractError> tpsl_item(const ContractOrderItem& base, const TPSLOrder& leg,
                                                          const std::optional<std::string>& end_date,
                                                          std::optional<bool> intraday, BSAction side) {
    ContractOrderItem item = base;
    item.price = leg_price(leg.price_type, leg.price);
    auto tif = time_in_force_code(leg.time_in_force);
    if (!tif) return std::unexpected(std::move(tif.error()));
    item.orderCond = std::move(*tif);
    item.priceMark = std::string(price_type_code(leg.price_type));
    item.orderKind = std::string(order_type_code(leg.order_type));
    auto closing = opposite_side_code(side);
    if (!closing) return std::unexpected(std::move(closing.error()));
    item.buySell = std::move(*closing);
    // With no end date this gives "0"; with an end date and `intraday` true it gives "2"; with an
    // end date and `intraday` false or absent it gives "1".
    item.offsetType = !end_date ? "0" : intraday.value_or(false) ? "2" : "1";
    return item;
}

Result<void> check_child(const TPSLWrapper& wrapper) {
    if (!wrapper.tp && !wrapper.sl)
        return Unexpected(OrderCheckError::with_text(OrderCheckError::Kind::ParamError, "child_info"));
    return {};
}

// Each present leg becomes a Reference bid-price condition on the order's symbol with the leg's
// target price: take-profit at ≥ and stop-loss at ≤. The first part fills `sc1`/`si1` and a second
// fills `sc2`/`si2`, so a lone stop-loss goes into slot 1.
std::expected<ContractOrder, ContractError> tpsl_request(std::string start_date, std::string end_date,
                                                         const ConditionOrder& order, const Subscriber& subscriber,
                                                         const CoreAccount& account, const TPSLWrapper& wrapper,
                                                         std::string order_kind_no) {
    auto base = filled_leg(order, subscriber, account);
    if (!base) return std::unexpected(std::move(base.error()));
    // Each present leg with its condition; take-profit first.
    struct Part {
        std::string text;
        ContractOrderItem leg;
    };
    std::vector<Part> parts;
    const Condition pattern{TradingType::Reference, order.symbol, TriggerContent::BidPrice, {},
                            Operator::GreaterThanOrEqual};
    // The list order puts take-profit before stop-loss in `parts`.
    for (const auto& [leg, comparison] : {std::pair{&wrapper.tp, Operator::GreaterThanOrEqual},
                                          std::pair{&wrapper.sl, Operator::LessThanOrEqual}}) {
        if (!*leg) continue;
        auto item = tpsl_item(*base, **leg, wrapper.end_date, wrapper.intraday, order.buy_sell);
        if (!item) return std::unexpected(std::move(item.error()));
        Condition condition = pattern;
        condition.trigger_value = (*leg)->target_price;
        condition.comparison = comparison;
        parts.push_back(Part{condition_text(condition, order), std::move(*item)});
    }
    if (parts.empty())  // refused by check_child before
        return refuse(CK::WrongTPSLPrice);
    // The wrapper's own end date, when it has one, replaces the `end_date` argument.
    std::string end = wrapper.end_date ? *wrapper.end_date : std::move(end_date);
    ContractOrder child = request(std::move(start_date), std::move(end), wrapper.stop_sign, subscriber,
                                  std::move(order_kind_no), "1", std::move(parts[0].text), std::move(parts[0].leg));
    if (parts.size() > 1) {
        child.sc2 = std::move(parts[1].text);
        child.si2 = std::move(parts[1].leg);
    }
    return child;
}

// The day-trade exit always gets offset type "0" and the side opposite to the order's.
std::expected<ContractOrderItem, ContractError> day_trade_item(const ContractOrderItem& base,
                                                               const ConditionDayTrade& exit,
                                                               const ConditionOrder& order) {
    ContractOrderItem item = base;
    item.offsetType = "0";
    item.price = leg_price(exit.price_type, exit.price);
    item.priceMark = std::string(price_type_code(exit.price_type));
    auto closing = opposite_side_code(order.buy_sell);
    if (!closing) return std::unexpected(std::move(closing.error()));
    item.buySell = std::move(*closing);
    // The exchange's closing codes: a margin purchase is closed as "2", a
    // short sale as "1".
    switch (order.order_type) {
        case ConditionOrderType::Stock: item.orderKind = "0"; break;
        case ConditionOrderType::Margin: item.orderKind = "2"; break;
        case ConditionOrderType::Short: item.orderKind = "1"; break;
    }
    return item;
}

namespace {
// Shared by the day-trade parent and both of its exits.
constexpr std::string_view kDayTradeKind = "1209";
// The time trigger of the fix-session exit.
constexpr std::string_view kFixSessionTime = "134000";
}  // namespace

// Both the start and end dates are `today`. Level "0" makes this the parent of the exit parts,
// which use levels "2" and "3". `autoCancelMark` is "Y" or "N".
std::expected<ContractOrder, ContractError> day_trade_parent(const std::string& today, std::string end_time,
                                                             StopSign stop_sign,
                                                             const std::vector<Condition>& conditions,
                                                             const ConditionOrder& order,
                                                             const Subscriber& subscriber,
                                                             const CoreAccount& account, bool auto_cancel) {
    auto leg = filled_leg(order, subscriber, account);
    if (!leg) return std::unexpected(std::move(leg.error()));
    ContractOrder parent = request(today, today, stop_sign, subscriber, std::string(kDayTradeKind), "0",
                                   joined_texts(conditions, order), std::move(*leg));
    parent.endTime = std::move(end_time);
    parent.autoCancelMark = auto_cancel ? "Y" : "N";
    return parent;
}

namespace {
// Builds its own leg from the order again, then applies the exit's closing fields. The fix-session
// override (price mark "A", price 0) comes after `day_trade_item`, so it replaces the exit's
// price. The stop sign is always Full, and the condition is a single time trigger at `time`.
std::expected<ContractOrder, ContractError> exit_part(const std::string& today, const ConditionOrder& order,
                                                      const Subscriber& subscriber, const CoreAccount& account,
                                                      const ConditionDayTrade& exit, std::string time,
                                                      std::string level, bool fix_session) {
    auto leg = filled_leg(order, subscriber, account);
    if (!leg) return std::unexpected(std::move(leg.error()));
    auto item = day_trade_item(*leg, exit, order);
    if (!item) return std::unexpected(std::move(item.error()));
    if (fix_session) {
        item->priceMark = "A";
        item->price = 0;
    }
    return request(today, today, StopSign::Full, subscriber, std::string(kDayTradeKind), std::move(level),
                   condition_text(time_condition(std::move(time)), order), std::move(*item));
}
}  // namespace

std::expected<ContractOrder, ContractError> day_trade_exit(const std::string& today, const ConditionOrder& order,
                                                           const Subscriber& subscriber, const CoreAccount& account,
                                                           const ConditionDayTrade& exit) {
    // Triggered at the exit's `day_trade_end_time`, at level "2".
    return exit_part(today, order, subscriber, account, exit, exit.day_trade_end_time, "2", false);
}

std::expected<ContractOrder, ContractError> day_trade_fix_session_exit(const std::string& today,
                                                                       const ConditionOrder& order,
                                                                       const Subscriber& subscriber,
                                                                       const CoreAccount& account,
                                                                       const ConditionDayTrade& exit) {
    // Triggered at `kFixSessionTime`, at level "3".
    return exit_part(today, order, subscriber, account, exit, std::string(kFixSessionTime), "3", true);
}

// Truncates, so a single quantity of 3000 gives 3 and a total of 2500 gives 2. An absent total
// stays absent.
SplitDescription to_stock_lots(SplitDescription split) {
    split.single_quantity /= 1000;
    if (split.total_quantity) *split.total_quantity /= 1000;
    return split;
}

// The method code is looked up by the enumerator's value. Absent total quantity and end time are
// written as JSON null, not left out.
nlohmann::json to_json(const SplitDescription& lots) {
    static constexpr std::string_view kMethods[] = {"41", "46", "47", "16", "17", "18", "19"};
    nlohmann::json out = nlohmann::json::object();
    out["method"] = std::string(kMethods[static_cast<std::size_t>(lots.method)]);
    out["interval"] = lots.interval;
    out["singleQuantity"] = lots.single_quantity;
    out["totalQuantity"] = lots.total_quantity ? nlohmann::json(*lots.total_quantity) : nlohmann::json(nullptr);
    out["startTime"] = lots.start_time;
    out["endTime"] = lots.end_time ? nlohmann::json(*lots.end_time) : nlohmann::json(nullptr);
    return out;
}

// Only the split's start time is used here, as a time trigger; the slicing JSON comes separately
// from `to_json`.
std::expected<ContractOrder, ContractError> time_slice_request(std::string start_date, std::string end_date,
                                                               StopSign stop_sign, const SplitDescription& split,
                                                               const ConditionOrder& order,
                                                               const Subscriber& subscriber,
                                                               const CoreAccount& account) {
    auto leg = filled_leg(order, subscriber, account);
    if (!leg) return std::unexpected(std::move(leg.error()));
    return request(std::move(start_date), std::move(end_date), stop_sign, subscriber, time_slice_order_kind_no(order),
                   "0", condition_text(time_condition(split.start_time), order), std::move(*leg));
}

// For example, price "12.5", percentage 3 and Up give "A,<symbol>,MP,1250?300,U". The percentage
// is widened to 64 bits before the ×100.
std::string trail_condition_text(const TrailOrder& order) {
    // The price in whole hundredths and the percentage ×100; both checked
    // to fit before.
    const std::int32_t price = hundredths(order.price).value_or(0);
    const std::int64_t percentage = static_cast<std::int64_t>(order.percentage) * 100;
    return fmt::format("A,{},MP,{}?{},{}", order.symbol, price, percentage,
                       order.direction == Direction::Up ? "U" : "D");
}

// Unlike `to_order_item`, the price is always 0 and the leading code always "01". The offset type
// is "2", the order's `diff` is carried over, and the quantity is converted to lots by truncation.
std::expected<ContractOrderItem, ContractError> trail_order_item(const TrailOrder& order) {
    ContractOrderItem item;
    auto side = side_code(order.buy_sell);
    if (!side) return std::unexpected(std::move(side.error()));
    item.buySell = std::move(*side);
    auto tif = time_in_force_code(order.time_in_force);
    if (!tif) return std::unexpected(std::move(tif.error()));
    item.orderCond = std::move(*tif);
    item.convertKind = "0";
    item.convertValue = 0;
    item.offsetType = "2";
    item.diff = order.diff;
    item.leadingCode = "01";
    item.marketType = "T";
    item.notify = "O";
    item.orderKind = std::string(order_type_code(order.order_type));
    item.price = 0;
    item.priceMark = std::string(price_type_code(order.price_type));
    item.amount = 0;
    item.stockNos = order.quantity / 1000;
    item.stockNosLimit = 0;
    item.telNo = 0;
    item.ticketID = order.symbol;
    item.InputMark = "0";
    return item;
}

// Kind number "1208" and level "0"; the account is filled only after the leg is built.
std::expected<ContractOrder, ContractError> trail_request(std::string start_date, std::string end_date,
                                                          StopSign stop_sign, const TrailOrder& order,
                                                          const Subscriber& subscriber, const CoreAccount& account) {
    auto leg = trail_order_item(order);
    if (!leg) return std::unexpected(std::move(leg.error()));
    fill_account(*leg, account, subscriber);
    return request(std::move(start_date), std::move(end_date), stop_sign, subscriber, "1208", "0",
                   trail_condition_text(order), std::move(*leg));
}

}  // namespace sdk_core::kestal::models::contract_order

namespace sdk_core::kestal::models {

// Each overload writes its fields into a fresh JSON object through `write_fields`.
nlohmann::json serialize(const ContractOrder& order) {
    nlohmann::json out = nlohmann::json::object();
    write_fields(order, out);
    return out;
}

nlohmann::json serialize(const ContractOrderItem& item) {
    nlohmann::json out = nlohmann::json::object();
    write_fields(item, out);
    return out;
}

}  // namespace sdk_core::kestal::models
