// Wire codes of the order vocabulary: one table per enum, read in both
// directions. A value is sent as its code text; a received integer maps to
// the variant that lists it, else to UnSupported (when listed as not
// handled) or UnDefined.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "kestal/models/enums.hpp"

namespace sdk_core::kestal::models {

template <class E> struct CodeRow {
    E value;
    std::string_view sent;  // the code text written into requests
    std::array<std::int64_t, 5> received{};  // integers read back as this value
    std::uint8_t received_count = 0;
};

template <class E> struct Codes;  // static constexpr auto rows

namespace detail {
template <class E>
constexpr CodeRow<E> row(E v, std::string_view sent, std::initializer_list<std::int64_t> rec = {}) {
    CodeRow<E> r{v, sent, {}, 0};
    for (auto c : rec) r.received[r.received_count++] = c;
    return r;
}
}  // namespace detail

#define KV_CODES(E, ...)                                   \
    template <> struct Codes<E> {                          \
        using enum E;                                      \
        static constexpr auto rows = std::to_array<CodeRow<E>>({__VA_ARGS__}); \
    };

using detail::row;

KV_CODES(BSAction, row(Buy, "1", {1}), row(Sell, "2", {2}),
         row(UnSupported, "UnSupported", {3, 11, 12, 101, 102}), row(UnDefined, "UnDefined"))
KV_CODES(TimeInForce, row(ROD, "0", {0}), row(FOK, "10", {10}), row(IOC, "20", {20}),
         row(UnSupported, "UnSupported", {100}), row(UnDefined, "UnDefined"))
KV_CODES(OrderType, row(Stock, "0", {0}), row(Margin, "3", {3}), row(Short, "4", {4}), row(SBL, "6", {6}),
         row(DayTrade, "10", {10}), row(UnSupported, "UnSupported", {5, 13, 14}), row(UnDefined, "UnDefined"))
KV_CODES(PriceType, row(Limit, "0", {0}), row(Market, "10", {10}), row(LimitUp, "1", {1}),
         row(LimitDown, "2", {2}), row(Reference, "21", {21}), row(UnSupported, "UnSupported", {15, 40, 41}),
         row(UnDefined, "UnDefined"))
KV_CODES(MarketType, row(Common, "0"), row(Fixing, "30"), row(Odd, "20"), row(IntradayOdd, "20"),
         row(Emg, "0"), row(EmgOdd, "20"), row(UnSupported, "UnSupported"), row(UnDefined, "UnDefined"))
KV_CODES(FunctionType, row(NewOrder, "0"), row(ModifyPrice, "15"), row(ModifyQuantity, "20"),
         row(CancelOrder, "30"), row(BatchOrderList, "120"), row(BatchOrderDetail, "100"),
         row(EstimateMargin, "600"), row(UnSupported, "UnSupported"), row(UnDefined, "UnDefined"))
KV_CODES(FutOptOrderType, row(New, "", {0}), row(Close, "", {1}), row(Auto, "", {2}), row(FdayTrade, "", {4}),
         row(UnSupported, "UnSupported", {3, 9}), row(UnDefined, "UnDefined"))
KV_CODES(FutOptPriceType, row(Limit, "", {0}), row(Market, "", {10}), row(RangeMarket, "", {15}),
         row(Reference, "", {21}), row(UnSupported, "UnSupported", {1, 2, 40, 41}), row(UnDefined, "UnDefined"))
KV_CODES(CallPut, row(Call, "", {1}), row(Put, "", {2}), row(UnDefined, "UnDefined"))
KV_CODES(Operator, row(GreaterThanOrEqual, "1"), row(LessThanOrEqual, "2"), row(GreaterThan, "5"),
         row(LessThan, "6"))
KV_CODES(TriggerContent, row(BidPrice, "BP"), row(AskPrice, "SP"), row(MatchedPrice, "MP"),
         row(TotalQuantity, "TQ"), row(Time, "TT"))

#undef KV_CODES

// The code text of a value (the sent column).
template <class E> constexpr std::string_view code(E value) {
    return Codes<E>::rows[static_cast<std::size_t>(value)].sent;
}

// The value a received integer names, if any row lists it.
template <class E> constexpr std::optional<E> from_received(std::int64_t received) {
    for (const auto& r : Codes<E>::rows)
        for (std::uint8_t i = 0; i < r.received_count; ++i)
            if (r.received[i] == received) return r.value;
    return std::nullopt;
}

// Rows must stand in value order, so `code` can index them.
template <class E> constexpr bool rows_in_value_order() {
    std::size_t i = 0;
    for (const auto& r : Codes<E>::rows)
        if (static_cast<std::size_t>(r.value) != i++) return false;
    return i == enum_count<E>();
}
static_assert(rows_in_value_order<BSAction>() && rows_in_value_order<TimeInForce>() &&
              rows_in_value_order<OrderType>() && rows_in_value_order<PriceType>() &&
              rows_in_value_order<MarketType>() && rows_in_value_order<FunctionType>() &&
              rows_in_value_order<FutOptOrderType>() && rows_in_value_order<FutOptPriceType>() &&
              rows_in_value_order<CallPut>() && rows_in_value_order<Operator>() &&
              rows_in_value_order<TriggerContent>());

}  // namespace sdk_core::kestal::models
