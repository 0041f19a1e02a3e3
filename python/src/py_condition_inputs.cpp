/*
 * Defines the Python classes a program builds conditional orders from, one per core input record.
 * Each constructor constant pairs a lambda with the keyword list it accepts. The lambda receives
 * the type being instantiated plus the typed arguments and returns a new object holding the
 * assembled record. input_class then joins a record type with its constant into a ClassSpec. That
 * spec carries the attributes from the record's table, the constructor and one shared text slot.
 * The spec functions at the end are the only code here visible outside the anonymous namespace.
 */
#include "py_condition_inputs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "method.hpp"
#include "py_enums.hpp"

namespace kestal_velm {

namespace {

namespace m = sdk_core::kestal::models;
using OptionalText = std::optional<std::string>;

// Makes the object in the type the constructor was called for rather than a fixed class, so the
// new object takes that type; the record is moved in.
template <class R> PyObject* made(R record, PyTypeObject* type) { return new_py_object_in_subtype(std::move(record), type); }

// The class of an input record: its constructor, its attributes from the
// record's table and its text form.
template <class R, const auto& Callables> ClassSpec input_class() {
    // Callables is a reference to one of the constexpr constructor constants below, so each class
    // gets exactly the keywords its constant lists.
    ClassSpec s;
    s.name = std::string(PyClass<R>::python_name);
    s.attributes = table_attributes<R>();
    declare<Callables>(s);
    // repr and str share one slot, so both print the same text.
    s.repr = s.str = &text_form_slot<R>;
    return s;
}

// The args list follows the lambda's parameter order, and each opt entry matches a std::optional
// parameter. The braces below follow the record's member order instead. Here price moves from last
// keyword to third member, and quantity moves ahead of market_type. Reordering the keywords or the
// record members means rechecking the braced list, or values land in the wrong members.
constexpr auto kConditionOrder = constructor<m::ConditionOrder>(
    [](PyTypeObject* type, m::BSAction buy_sell, std::string symbol, m::ConditionMarketType market_type,
       m::ConditionPriceType price_type, m::TimeInForce time_in_force, m::ConditionOrderType order_type,
       std::int64_t quantity, OptionalText price) -> PyObject* {
        return made(m::ConditionOrder{buy_sell, std::move(symbol), std::move(price), quantity, market_type, price_type,
                                      time_in_force, order_type},
                    type);
    },
    args("buy_sell", "symbol", "market_type", "price_type", "time_in_force", "order_type", "quantity", opt("price")));

// The keyword market_type carries a TradingType and comparison an Operator; both go into the
// record in keyword order.
constexpr auto kCondition = constructor<m::Condition>(
    [](PyTypeObject* type, m::TradingType market_type, std::string symbol, m::TriggerContent trigger,
       std::string trigger_value, m::Operator comparison) -> PyObject* {
        return made(m::Condition{market_type, std::move(symbol), trigger, std::move(trigger_value), comparison}, type);
    },
    args("market_type", "symbol", "trigger", "trigger_value", "comparison"));

// target_price is the first keyword but follows the three enum members in the record.
constexpr auto kTPSLOrder = constructor<m::TPSLOrder>(
    [](PyTypeObject* type, std::string target_price, m::TimeInForce time_in_force, m::ConditionPriceType price_type,
       m::ConditionOrderType order_type, OptionalText price) -> PyObject* {
        return made(m::TPSLOrder{time_in_force, price_type, order_type, std::move(target_price), std::move(price)},
                    type);
    },
    args("target_price", "time_in_force", "price_type", "order_type", opt("price")));

// tp and sl take TPSLOrder records, so a Python TPSLOrder passed for them is unwrapped to its
// record. end_date moves to after sl in the record.
constexpr auto kTPSLWrapper = constructor<m::TPSLWrapper>(
    [](PyTypeObject* type, m::StopSign stop_sign, OptionalText end_date, std::optional<m::TPSLOrder> tp,
       std::optional<m::TPSLOrder> sl, std::optional<bool> intraday) -> PyObject* {
        return made(m::TPSLWrapper{stop_sign, std::move(tp), std::move(sl), std::move(end_date), intraday}, type);
    },
    args("stop_sign", opt("end_date"), opt("tp"), opt("sl"), opt("intraday")));

// price is the last keyword but sits before price_type in the record.
constexpr auto kConditionDayTrade = constructor<m::ConditionDayTrade>(
    [](PyTypeObject* type, std::string day_trade_end_time, bool auto_cancel, m::ConditionPriceType price_type,
       OptionalText price) -> PyObject* {
        return made(m::ConditionDayTrade{std::move(day_trade_end_time), auto_cancel, std::move(price), price_type},
                    type);
    },
    args("day_trade_end_time", "auto_cancel", "price_type", opt("price")));

// total_quantity, the fifth keyword, is placed before start_time in the record; end_time stays
// last.
constexpr auto kSplitDescription = constructor<m::SplitDescription>(
    [](PyTypeObject* type, m::TimeSliceOrderType method, std::int32_t interval, std::int64_t single_quantity,
       std::string start_time, std::optional<std::int64_t> total_quantity, OptionalText end_time) -> PyObject* {
        return made(m::SplitDescription{method, interval, single_quantity, total_quantity, std::move(start_time),
                                        std::move(end_time)},
                    type);
    },
    args("method", "interval", "single_quantity", "start_time", opt("total_quantity"), opt("end_time")));

// The only constructor here whose keyword order and record order are the same.
constexpr auto kTrailOrder = constructor<m::TrailOrder>(
    [](PyTypeObject* type, std::string symbol, std::string price, m::Direction direction, std::int32_t percentage,
       m::BSAction buy_sell, std::int64_t quantity, m::ConditionPriceType price_type, std::int32_t diff,
       m::TimeInForce time_in_force, m::ConditionOrderType order_type) -> PyObject* {
        return made(m::TrailOrder{std::move(symbol), std::move(price), direction, percentage, buy_sell, quantity,
                                  price_type, diff, time_in_force, order_type},
                    type);
    },
    args("symbol", "price", "direction", "percentage", "buy_sell", "quantity", "price_type", "diff", "time_in_force",
         "order_type"));

}  // namespace

// Each spec pairs a record with its own constructor constant; pairing the wrong constant would
// give a class another record's keywords.
ClassSpec PyClass<m::ConditionOrder>::spec() { return input_class<m::ConditionOrder, kConditionOrder>(); }
ClassSpec PyClass<m::Condition>::spec() { return input_class<m::Condition, kCondition>(); }
ClassSpec PyClass<m::TPSLOrder>::spec() { return input_class<m::TPSLOrder, kTPSLOrder>(); }
ClassSpec PyClass<m::TPSLWrapper>::spec() { return input_class<m::TPSLWrapper, kTPSLWrapper>(); }
ClassSpec PyClass<m::ConditionDayTrade>::spec() { return input_class<m::ConditionDayTrade, kConditionDayTrade>(); }
ClassSpec PyClass<m::SplitDescription>::spec() { return input_class<m::SplitDescription, kSplitDescription>(); }
ClassSpec PyClass<m::TrailOrder>::spec() { return input_class<m::TrailOrder, kTrailOrder>(); }

}  // namespace kestal_velm
