// The records of a conditional order: what a program describes it with
// (`ConditionOrder`, `Condition`, `TPSLOrder`, `TPSLWrapper`,
// `ConditionDayTrade`, `SplitDescription`, `TrailOrder`) and what goes to
// the conditional-order service inside the request text (`ContractOrder`
// with its order legs, `ContractOrderItem`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestal/models/codes.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/request_fields.hpp"

namespace sdk_core::kestal::models {

// The stop sign travels as one letter.
template <> struct Codes<StopSign> {
    using enum StopSign;
    // Each StopSign variant has one wire letter: Full is "F", Partial "P", UntilEnd "N". The
    // static_assert that follows checks this table with rows_in_value_order, so a new variant
    // needs its row at its declaration position.
    static constexpr auto rows =
        std::to_array<CodeRow<StopSign>>({row(Full, "F"), row(Partial, "P"), row(UntilEnd, "N")});
};
static_assert(rows_in_value_order<StopSign>());

// ---------------------------------------------------------------------------
// Inputs

// The order a conditional order places once its conditions are met.
struct ConditionOrder {
    // Value-initialized enums take their first variant, so a default ConditionOrder is a Buy in
    // the Common market at a Limit price, ROD and Stock, with quantity 0 and no price.
    BSAction buy_sell{};
    std::string symbol;
    std::optional<std::string> price;
    std::int64_t quantity = 0;
    ConditionMarketType market_type{};
    ConditionPriceType price_type{};
    TimeInForce time_in_force{};
    ConditionOrderType order_type{};
};

// Each member is listed once with KV_FACE, in declaration order. Wrapped sets how absent optionals
// appear in the record's text form, while TPSLOrder and TPSLWrapper use Bare.
constexpr auto fields(type_tag<ConditionOrder>) {
    using R = ConditionOrder;
    return record<R>("ConditionOrder", KV_FACE(buy_sell), KV_FACE(symbol), KV_FACE(price), KV_FACE(quantity),
                     KV_FACE(market_type), KV_FACE(price_type), KV_FACE(time_in_force), KV_FACE(order_type))
        .shown(text_form::OptionalStyle::Wrapped);
}

// One trigger: what is watched, the threshold and the comparison.
struct Condition {
    // The watched market is a TradingType, not a ConditionMarketType, so a default Condition
    // watches Reference with the BidPrice trigger and the GreaterThanOrEqual comparison.
    TradingType market_type{};
    std::string symbol;
    TriggerContent trigger{};
    // The threshold stays text as the caller wrote it; this record does not parse it or check it
    // against the trigger kind.
    std::string trigger_value;
    Operator comparison{};
};

constexpr auto fields(type_tag<Condition>) {
    using R = Condition;
    return record<R>("Condition", KV_FACE(market_type), KV_FACE(symbol), KV_FACE(trigger), KV_FACE(trigger_value),
                     KV_FACE(comparison))
        .shown(text_form::OptionalStyle::Wrapped);
}

// One take-profit or stop-loss leg.
struct TPSLOrder {
    // Defaults are ROD, Limit and Stock; target_price is always present, while price may be
    // absent.
    TimeInForce time_in_force{};
    ConditionPriceType price_type{};
    ConditionOrderType order_type{};
    std::string target_price;
    std::optional<std::string> price;
};

constexpr auto fields(type_tag<TPSLOrder>) {
    using R = TPSLOrder;
    // target_price and price carry the same documentation label.
    return record<R>("TPSLOrder", KV_FACE(time_in_force).documented("ROD/FOK/IOC"),
                     KV_FACE(price_type).documented("價格別"), KV_FACE(order_type).documented("交易別"),
                     KV_FACE(target_price).documented("價格"), KV_FACE(price).documented("價格"))
        .shown(text_form::OptionalStyle::Bare);
}

// The take-profit and stop-loss legs of an order with their settings.
struct TPSLWrapper {
    // A default wrapper has stop sign Full and neither leg; nothing in this record requires tp or
    // sl to be set.
    StopSign stop_sign{};
    std::optional<TPSLOrder> tp;
    std::optional<TPSLOrder> sl;
    std::optional<std::string> end_date;
    std::optional<bool> intraday;
};

constexpr auto fields(type_tag<TPSLWrapper>) {
    using R = TPSLWrapper;
    return record<R>("TPSLWrapper", KV_FACE(stop_sign), KV_FACE(tp), KV_FACE(sl), KV_FACE(end_date),
                     KV_FACE(intraday))
        .shown(text_form::OptionalStyle::Bare);
}

// The exit of a day-trade condition order.
struct ConditionDayTrade {
    std::string day_trade_end_time;
    // By default the exit does not auto-cancel, and its price type is Limit.
    bool auto_cancel = false;
    std::optional<std::string> price;
    ConditionPriceType price_type{};
};

constexpr auto fields(type_tag<ConditionDayTrade>) {
    using R = ConditionDayTrade;
    return record<R>("ConditionDayTrade", KV_FACE(day_trade_end_time), KV_FACE(auto_cancel), KV_FACE(price),
                     KV_FACE(price_type))
        .shown(text_form::OptionalStyle::Wrapped);
}

// How a time-slice order is cut into slices. Quantities in shares.
struct SplitDescription {
    TimeSliceOrderType method{};
    // A default description uses method Type1 with interval and single_quantity at 0, and nothing
    // in this record rejects zero.
    std::int32_t interval = 0;
    std::int64_t single_quantity = 0;
    std::optional<std::int64_t> total_quantity;
    std::string start_time;
    std::optional<std::string> end_time;
};

constexpr auto fields(type_tag<SplitDescription>) {
    using R = SplitDescription;
    return record<R>("SplitDescription", KV_FACE(method), KV_FACE(interval), KV_FACE(single_quantity),
                     KV_FACE(total_quantity), KV_FACE(start_time), KV_FACE(end_time))
        .shown(text_form::OptionalStyle::Wrapped);
}

// A trailing-profit order.
struct TrailOrder {
    std::string symbol;
    // price is required text here, unlike the optional price of ConditionOrder.
    std::string price;
    // direction defaults to Up; percentage and diff are whole numbers that start at 0.
    Direction direction{};
    std::int32_t percentage = 0;
    BSAction buy_sell{};
    std::int64_t quantity = 0;
    ConditionPriceType price_type{};
    std::int32_t diff = 0;
    TimeInForce time_in_force{};
    ConditionOrderType order_type{};
};

constexpr auto fields(type_tag<TrailOrder>) {
    using R = TrailOrder;
    return record<R>("TrailOrder", KV_FACE(symbol).documented("交易類別"), KV_FACE(price), KV_FACE(direction),
                     KV_FACE(percentage), KV_FACE(buy_sell), KV_FACE(quantity), KV_FACE(price_type), KV_FACE(diff),
                     KV_FACE(time_in_force), KV_FACE(order_type))
        .shown(text_form::OptionalStyle::Wrapped);
}

// ---------------------------------------------------------------------------
// What the service receives

// One order leg. Absent optional values are left out or written as null, as
// each key's line says.
struct ContractOrderItem {
    // Members are named exactly as the service's keys, case included, so fields below maps each
    // one to its own name.
    std::string ID;
    std::string acno;
    std::optional<std::string> brokerId;
    std::string buySell;
    std::optional<std::string> buySell2;
    std::string convertKind;
    std::int32_t convertValue = 0;
    std::optional<std::string> offsetType;
    std::optional<std::int32_t> diff;
    std::optional<std::string> gpid;
    std::optional<std::string> gpid2;
    std::optional<std::string> leadingCode;
    std::string marketType;
    std::string notify;
    std::optional<std::string> openOffsetKind;
    std::optional<std::string> orderCond;
    std::optional<std::string> orderKind;
    // For example, a price of 12.50 is held as 1250, and an int32 reaches 21474836.47 at most.
    std::int32_t price = 0;  // hundredths
    std::string priceMark;
    std::optional<std::int32_t> amount;
    // stockNos is 64-bit, while the other counts here (amount, stockNosLimit, telNo) are 32-bit.
    std::int64_t stockNos = 0;
    std::optional<std::int32_t> stockNosLimit;
    std::optional<std::int32_t> telNo;
    std::string ticketID;
    std::optional<std::string> ticketID2;
    std::string unit;
    std::optional<std::string> dayTradeID;
    std::string IPAddress;
    std::string InputMark;

    bool operator==(const ContractOrderItem&) const = default;
};

// Seven optional keys (diff, orderCond, orderKind, amount, stockNosLimit, telNo, dayTradeID) are
// written as null when absent. The other eight optional keys, such as brokerId and ticketID2, are
// left out.
constexpr auto fields(type_tag<ContractOrderItem>) {
    using R = ContractOrderItem;
    return record<R>(
        "ContractOrderItem", field("ID", &R::ID), field("acno", &R::acno), field("brokerId", &R::brokerId),
        field("buySell", &R::buySell), field("buySell2", &R::buySell2), field("convertKind", &R::convertKind),
        field("convertValue", &R::convertValue), field("offsetType", &R::offsetType),
        field("diff", &R::diff).null_when_absent(), field("gpid", &R::gpid), field("gpid2", &R::gpid2),
        field("leadingCode", &R::leadingCode), field("marketType", &R::marketType), field("notify", &R::notify),
        field("openOffsetKind", &R::openOffsetKind), field("orderCond", &R::orderCond).null_when_absent(),
        field("orderKind", &R::orderKind).null_when_absent(), field("price", &R::price),
        field("priceMark", &R::priceMark), field("amount", &R::amount).null_when_absent(),
        field("stockNos", &R::stockNos), field("stockNosLimit", &R::stockNosLimit).null_when_absent(),
        field("telNo", &R::telNo).null_when_absent(), field("ticketID", &R::ticketID),
        field("ticketID2", &R::ticketID2), field("unit", &R::unit),
        field("dayTradeID", &R::dayTradeID).null_when_absent(), field("IPAddress", &R::IPAddress),
        field("InputMark", &R::InputMark));
}

// One request of a conditional order: its validity, its conditions ("sc1",
// "sc2") and the legs they trigger ("si1", "si2").
struct ContractOrder {
    // stDate, endDate and endTime give the validity window as text, and this record does not check
    // their format.
    std::string stDate;
    std::string endDate;
    std::string endTime;
    std::string autoCancelMark;
    std::string subscribeCh;
    std::string subscribeUser;
    // The stop sign is the only enum member and defaults to Full; everything else is text or a
    // leg.
    StopSign stopSign{};
    std::string orderKindNo;
    std::string orderLevel;
    // sc1 and si1 are always present, while sc2 and si2 may each be absent on their own, since no
    // rule here ties them together.
    std::string sc1;
    std::optional<std::string> sc2;
    ContractOrderItem si1;
    std::optional<ContractOrderItem> si2;

    // Equality compares every member, both legs included.
    bool operator==(const ContractOrder&) const = default;

    // Replaces the notification mark of the first leg.
    void set_notify(std::string mark) { si1.notify = std::move(mark); }
};

// Keys are listed in declaration order, each under its member's own name.
constexpr auto fields(type_tag<ContractOrder>) {
    using R = ContractOrder;
    return record<R>("ContractOrder", field("stDate", &R::stDate), field("endDate", &R::endDate),
                     field("endTime", &R::endTime), field("autoCancelMark", &R::autoCancelMark),
                     field("subscribeCh", &R::subscribeCh), field("subscribeUser", &R::subscribeUser),
                     field("stopSign", &R::stopSign), field("orderKindNo", &R::orderKindNo),
                     field("orderLevel", &R::orderLevel), field("sc1", &R::sc1), field("sc2", &R::sc2),
                     field("si1", &R::si1), field("si2", &R::si2));
}

// The JSON object of a request or of a leg.
nlohmann::json serialize(const ContractOrder& order);
nlohmann::json serialize(const ContractOrderItem& item);

}  // namespace sdk_core::kestal::models
