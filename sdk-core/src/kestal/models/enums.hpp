// The order vocabulary: every enum the SDK sends or receives, with its
// variant names (the Debug text) in value order. Wire codes and readers live
// in models/utils.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sdk_core::kestal::models {

// Every enum is stored in one byte. Most trading enums end with UnSupported and then UnDefined, so
// for BSAction those are 2 and 3; CallPut ends with UnDefined alone.
enum class BSAction : std::uint8_t { Buy, Sell, UnSupported, UnDefined };
enum class TimeInForce : std::uint8_t { ROD, FOK, IOC, UnSupported, UnDefined };
enum class OrderType : std::uint8_t { Stock, Margin, Short, SBL, DayTrade, UnSupported, UnDefined };
enum class PriceType : std::uint8_t { Limit, Market, LimitUp, LimitDown, Reference, UnSupported, UnDefined };
enum class MarketType : std::uint8_t { Common, Fixing, Odd, IntradayOdd, Emg, EmgOdd, UnSupported, UnDefined };
enum class FunctionType : std::uint8_t {
    NewOrder, ModifyPrice, ModifyQuantity, CancelOrder, BatchOrderList, BatchOrderDetail,
    EstimateMargin, UnSupported, UnDefined
};
enum class FutOptOrderType : std::uint8_t { New, Close, Auto, FdayTrade, UnSupported, UnDefined };
enum class FutOptPriceType : std::uint8_t { Limit, Market, RangeMarket, Reference, UnSupported, UnDefined };
enum class FutOptMarketType : std::uint8_t { Future, Option, FutureNight, OptionNight, UnSupported, UnDefined };
enum class CallPut : std::uint8_t { Call, Put, UnDefined };

// The condition-order enums below have no UnSupported or UnDefined variant, so a value-initialized
// member ({}) means their first variant, such as Limit for ConditionPriceType.
enum class ConditionMarketType : std::uint8_t { Common, Fixing, Odd, IntradayOdd };
enum class ConditionOrderType : std::uint8_t { Stock, Margin, Short };
enum class ConditionPriceType : std::uint8_t {
    Limit, Market, BidPrice, AskPrice, MatchedPrice, LimitUp, LimitDown, Reference
};
enum class TradingType : std::uint8_t { Reference, Scheduled };
enum class Operator : std::uint8_t { GreaterThanOrEqual, LessThanOrEqual, GreaterThan, LessThan };
enum class TriggerContent : std::uint8_t { BidPrice, AskPrice, MatchedPrice, TotalQuantity, Time };
// The numbered variants carry no meaning in their names; Type1 is value 0, so
// TimeSliceOrderType::Type7 is 6.
enum class TimeSliceOrderType : std::uint8_t { Type1, Type2, Type3, Type4, Type5, Type6, Type7 };
enum class StopSign : std::uint8_t { Full, Partial, UntilEnd };
// ConditionStatus has 11 variants (values 0 to 10) and HistoryStatus has 6 (values 0 to 5).
enum class ConditionStatus : std::uint8_t {
    Type1, Type2, Type3, Type4, Type5, Type6, Type7, Type8, Type9, Type10, Type11
};
enum class HistoryStatus : std::uint8_t { Type1, Type2, Type3, Type4, Type5, Type6 };
// Direction has only Up (0) and Down (1), so a value-initialized Direction is Up.
enum class Direction : std::uint8_t { Up, Down };

// Name of an enum and of its variants, in value order.
template <class E> struct EnumNames;

// The macro turns the enum's own token into type_name and sizes names from the strings given, so
// the string count, not the enum, sets enum_count. The list must follow declaration order because
// debug_name indexes it by value.
#define KV_ENUM_NAMES(E, ...)                                                      \
    template <> struct EnumNames<E> {                                              \
        static constexpr std::string_view type_name = #E;                          \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
    };

// Example: BSAction::Sell is value 1, so debug_name returns names[1], which is "Sell".
KV_ENUM_NAMES(BSAction, "Buy", "Sell", "UnSupported", "UnDefined")
KV_ENUM_NAMES(TimeInForce, "ROD", "FOK", "IOC", "UnSupported", "UnDefined")
KV_ENUM_NAMES(OrderType, "Stock", "Margin", "Short", "SBL", "DayTrade", "UnSupported", "UnDefined")
KV_ENUM_NAMES(PriceType, "Limit", "Market", "LimitUp", "LimitDown", "Reference", "UnSupported", "UnDefined")
KV_ENUM_NAMES(MarketType, "Common", "Fixing", "Odd", "IntradayOdd", "Emg", "EmgOdd", "UnSupported", "UnDefined")
KV_ENUM_NAMES(FunctionType, "NewOrder", "ModifyPrice", "ModifyQuantity", "CancelOrder", "BatchOrderList",
              "BatchOrderDetail", "EstimateMargin", "UnSupported", "UnDefined")
KV_ENUM_NAMES(FutOptOrderType, "New", "Close", "Auto", "FdayTrade", "UnSupported", "UnDefined")
KV_ENUM_NAMES(FutOptPriceType, "Limit", "Market", "RangeMarket", "Reference", "UnSupported", "UnDefined")
KV_ENUM_NAMES(FutOptMarketType, "Future", "Option", "FutureNight", "OptionNight", "UnSupported", "UnDefined")
KV_ENUM_NAMES(CallPut, "Call", "Put", "UnDefined")
KV_ENUM_NAMES(ConditionMarketType, "Common", "Fixing", "Odd", "IntradayOdd")
KV_ENUM_NAMES(ConditionOrderType, "Stock", "Margin", "Short")
KV_ENUM_NAMES(ConditionPriceType, "Limit", "Market", "BidPrice", "AskPrice", "MatchedPrice", "LimitUp",
              "LimitDown", "Reference")
KV_ENUM_NAMES(TradingType, "Reference", "Scheduled")
KV_ENUM_NAMES(Operator, "GreaterThanOrEqual", "LessThanOrEqual", "GreaterThan", "LessThan")
KV_ENUM_NAMES(TriggerContent, "BidPrice", "AskPrice", "MatchedPrice", "TotalQuantity", "Time")
KV_ENUM_NAMES(TimeSliceOrderType, "Type1", "Type2", "Type3", "Type4", "Type5", "Type6", "Type7")
KV_ENUM_NAMES(StopSign, "Full", "Partial", "UntilEnd")
KV_ENUM_NAMES(ConditionStatus, "Type1", "Type2", "Type3", "Type4", "Type5", "Type6", "Type7", "Type8",
              "Type9", "Type10", "Type11")
KV_ENUM_NAMES(HistoryStatus, "Type1", "Type2", "Type3", "Type4", "Type5", "Type6")
KV_ENUM_NAMES(Direction, "Up", "Down")

#undef KV_ENUM_NAMES

template <class E> constexpr std::size_t enum_count() { return EnumNames<E>::names.size(); }

// The Debug text of a value: its variant name.
template <class E> constexpr std::string_view debug_name(E value) {
    // The enum's underlying value is used directly as the index into names: TimeInForce::IOC is 2,
    // so it yields "IOC".
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

}  // namespace sdk_core::kestal::models
