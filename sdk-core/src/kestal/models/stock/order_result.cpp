/*
 * Turns the server's stock order records into `OrderResult`. A wire record is first read into
 * `OrderResultHidden` through the record tables in the header. `fill_from_hidden` then maps it,
 * deriving the market type, status, last time, error message and per-step prices through helpers.
 * The reply readers look up a single order or an order list at a fixed JSON pointer and tell a
 * missing part apart from one that does not read. Most entry points come in pairs, one for
 * nlohmann values and one for `JsonView`, sharing templates so that both paths convert alike.
 */
#include "kestal/models/stock/order_result.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/logger.hpp"
#include "kestal/models/json_view.hpp"
#include "kestal/models/order_rules.hpp"

namespace sdk_core::kestal::models {
namespace {

// Log target for the Info lines written by `market_type_of` and `from_reply`.
constexpr std::string_view kTarget = "sdk_core::kestal::models::stock::order_result";
// How many times over a full list of orders grows its room (see
// OrderResult::list_from_value).
constexpr std::size_t kListGrowth = 8;

}  // namespace

Decoded<OrderDetailHidden> OrderDetailHidden::from_value(Json value) {
    return models::from_value<OrderDetailHidden>(std::move(value));
}

Decoded<std::vector<OrderDetailHidden>> OrderDetailHidden::list_from_value(Json value) {
    return models::list_from_value<OrderDetailHidden>(std::move(value));
}

Decoded<OrderResultHidden> OrderResultHidden::from_value(Json value) {
    return models::from_value<OrderResultHidden>(std::move(value));
}

namespace order_result {

Decoded<Wrapper> Wrapper::from_value(Json value) { return models::from_value<Wrapper>(std::move(value)); }

namespace {

// Shared by the Json and JsonView readers; anything that is not null must read as a floating-point
// number first, so 2.5 gives 3 and -2.5 gives -3.
template <class V> Decoded<std::optional<std::int64_t>> rounded_i64(const V& value) {
    if (is_null(value)) return std::nullopt;
    auto number = f64_from_value(value);
    if (!number) return DecodeFailure(std::move(number.error()));
    const double rounded = std::round(*number);  // halves away from zero
    // 2^63 is exact as a double, and casting a double at or past the int64 limits is undefined, so
    // such values clamp instead: 1e19 gives the int64 maximum.
    constexpr double two_63 = 9223372036854775808.0;
    if (rounded >= two_63) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -two_63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

Decoded<std::optional<std::int64_t>> de_rounded_i64_reader::operator()(const Json& value) const {
    return rounded_i64(value);
}
Decoded<std::optional<std::int64_t>> de_rounded_i64_reader::operator()(const JsonView& value) const {
    return rounded_i64(value);
}

// Any failure to read the holder is swallowed as "no details", so a malformed detail block never
// fails the whole order.
Decoded<std::optional<Wrapper>> de_lenient_details_reader::operator()(Json&& value) const {
    auto holder = Wrapper::from_value(std::move(value));
    if (!holder) return std::nullopt;
    return std::optional<Wrapper>(std::move(*holder));
}

// `Wrapper::from_value` only takes a Json value, so the view is read through the generic reader
// directly.
Decoded<std::optional<Wrapper>> de_lenient_details_reader::operator()(const JsonView& value) const {
    auto holder = models::from_value<Wrapper>(value);
    if (!holder) return std::nullopt;
    return std::optional<Wrapper>(std::move(*holder));
}

MarketType market_type_of(std::int32_t domn, std::int32_t lino, std::int32_t sess,
                          const std::optional<std::string>& mark) {
    enum class Note { None, Unsupported, Undefined };
    MarketType type = MarketType::UnDefined;
    Note note = Note::Undefined;
    // The session test comes first, so these sessions give UnSupported whatever `domn` and `lino`
    // are. Worked cases: domn 1, lino 0, sess 0 gives Common; domn 1, lino 20, sess 1 gives Odd;
    // domn 3 matches nothing and stays UnDefined.
    if (sess == 50 || sess == 60 || sess == 61 || sess == 62) {
        type = MarketType::UnSupported;
        note = Note::Unsupported;
    } else if (domn == 1) {
        if (sess == 0 && lino == 0) {
            type = MarketType::Common, note = Note::None;
        } else if (sess == 0 && lino == 30) {
            type = MarketType::Fixing, note = Note::None;
        } else if (sess == 0 && lino == 20) {
            type = MarketType::IntradayOdd, note = Note::None;
        } else if (sess == 1 && lino == 20) {
            type = MarketType::Odd, note = Note::None;
        } else if (lino == 10 || lino == 40 || lino == 50 || lino == 60 || lino == 70 || lino == 80) {
            type = MarketType::UnSupported, note = Note::Unsupported;
        }
    } else if (domn == 2 && (lino == 11 || lino == 12)) {
        type = MarketType::UnSupported, note = Note::Unsupported;
    }

    // The note is fixed before the market override below, so an undefined combination on "TAIEMG"
    // is still logged as undefined but returned as Emg.
    if (note == Note::Unsupported)
        KV_LOG(Info, kTarget, "unsupported MarketType. domn={}, lino={}, sess={}", domn, lino, sess);
    else if (note == Note::Undefined)
        KV_LOG(Info, kTarget, "undefined MarketType. domn={}, lino={}, sess={}", domn, lino, sess);

    // Emerging-market orders are recognised by their market alone.
    if (mark && *mark == "TAIEMG") type = lino == 20 ? MarketType::EmgOdd : MarketType::Emg;
    return type;
}

namespace {

// `Body`: an nlohmann value or a view into a parsed document.
template <class T, class Body, class Reader>
Result<T> read_reply_part(const Body& reply, std::string_view pointer, Reader reader) {
    // A missing part is an empty target, while a part that is present but does not read becomes a
    // response-parse error.
    const auto found = find_pointer(reply, pointer);
    if (!found) return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    auto read = reader(*found);
    if (!read) return Unexpected(read.error().to_response_parse());
    return std::move(*read);
}

}  // namespace

Result<OrderResult> order_result_from_reply(const Json& reply) {
    // The lambda fixes which `deserialize` overload is used, since the name is overloaded.
    return read_reply_part<OrderResult>(reply, "/XBFTXORD", [](const Json& v) { return OrderResult::deserialize(v); });
}

Result<OrderResult> order_result_from_reply(const JsonView& reply) {
    return read_reply_part<OrderResult>(reply, "/XBFTXORD",
                                        [](const JsonView& v) { return OrderResult::deserialize(v); });
}

Result<std::vector<OrderResult>> order_results_from_reply(const Json& reply) {
    return read_reply_part<std::vector<OrderResult>>(reply, "/XBFTXORDS/XBFTXORDS",
                                                     [](const Json& v) { return OrderResult::list_from_value(v); });
}

Result<std::vector<OrderResult>> order_results_from_reply(const JsonView& reply) {
    return read_reply_part<std::vector<OrderResult>>(
        reply, "/XBFTXORDS/XBFTXORDS", [](const JsonView& v) { return OrderResult::list_from_value(v); });
}

}  // namespace order_result

// The quantities are copied unchanged, while both prices and the filled money all come from
// `step_prices` applied to the step's function type.
OrderDetail OrderDetail::from_hidden(OrderDetailHidden hidden) {
    OrderDetail out;
    out.function_type = hidden.tttp;
    out.modified_time = std::move(hidden.tttm);
    out.before_qty = hidden.ttov;
    out.after_qty = hidden.ttva;
    const auto prices = order_rules::step_prices(hidden.tttp, hidden.ttor, hidden.ttov, hidden.ttra, hidden.ttva);
    out.before_price = prices.before_price;
    out.after_price = prices.after_price;
    out.filled_money = prices.filled_money;
    return out;
}

namespace {

// Fills `out`, a default record, from the wire record, whose texts it takes.
void fill_from_hidden(OrderResult& out, OrderResultHidden& h) {
    // Strings are moved out of `h`, so the wire record must not be read again after this call.
    out.market_type = order_result::market_type_of(h.domn, h.lino, h.sess, h.mark);
    out.status = order_rules::shown_status(h.ttst, h.txst);
    out.function_type = h.oxtp;
    out.date = std::move(h.date);
    out.seq_no = std::move(h.txse);
    out.branch_no = std::move(h.comp);
    out.account = std::move(h.sett);
    out.order_no = std::move(h.comm);
    out.asset_type = h.asty;
    out.market = std::move(h.mark);
    out.stock_no = std::move(h.symb);
    out.buy_sell = h.losh;
    out.price_type = h.txpt;
    out.price = h.txpr;
    out.quantity = h.txsh;
    out.time_in_force = h.txcn;
    out.order_type = h.txtr;
    out.after_price_type = h.ttpt;
    out.after_price = h.txvp;
    out.unit = h.txun;
    out.after_qty = h.txvs;
    out.filled_qty = h.txex;
    out.filled_money = h.txem;
    out.before_qty = h.ttov;
    out.before_price = h.ttor;
    out.user_def = std::move(h.clor);
    out.last_time = order_rules::last_time(std::move(h.tttm), std::move(h.txtm));
    // Details are set only when both the holder and its inner list are present; an empty inner
    // list gives a present, empty vector.
    if (h.XBFTXSTTS && h.XBFTXSTTS->XBFTXSTTS) {
        auto& wire = *h.XBFTXSTTS->XBFTXSTTS;
        auto& details = out.details.emplace();
        details.reserve(wire.size());
        for (auto& d : wire) details.push_back(OrderDetail::from_hidden(std::move(d)));
    }
    out.error_message = order_rules::error_message(std::move(h.txec), std::move(h.ttec));
    // Comparing the optional with 0 gives false when `txst` is absent, so an order without a
    // status is not a pre-order.
    out.is_pre_order = h.txst == 0;
}

}  // namespace

// Takes the wire record by value so that `fill_from_hidden` can take its strings.
OrderResult OrderResult::from_hidden(OrderResultHidden h) {
    OrderResult out;
    fill_from_hidden(out, h);
    return out;
}

// A failed read is passed on unchanged as a decode failure; only a record that reads is converted.
Decoded<OrderResult> OrderResult::deserialize(Json value) {
    auto hidden = OrderResultHidden::from_value(std::move(value));
    if (!hidden) return DecodeFailure(std::move(hidden.error()));
    return from_hidden(std::move(*hidden));
}

Decoded<OrderResult> OrderResult::deserialize(const JsonView& value) {
    auto hidden = models::from_value<OrderResultHidden>(value);
    if (!hidden) return DecodeFailure(std::move(hidden.error()));
    return from_hidden(std::move(*hidden));
}

// The cast picks the Json-taking `deserialize` from the overload set for the element reader.
Decoded<std::vector<OrderResult>> OrderResult::list_from_value(Json value) {
    return models::list_from_value<OrderResult>(std::move(value),
                                                static_cast<Decoded<OrderResult> (*)(Json)>(&OrderResult::deserialize));
}

Decoded<std::vector<OrderResult>> OrderResult::list_from_value(const JsonView& value) {
    // As models::list_from_value, each order converted straight into its
    // place in the list: replies of today's orders run to many thousands,
    // and an order is a large record, so none is moved on the way. A list
    // that fills the room reserved up front has shown that its items are
    // orders: the room then grows eight-fold at a time, up to the item count.
    if (!value.is_array()) return DecodeFailure(decode::invalid_type(value, "a sequence"));
    const auto items = value.array();
    const std::size_t count = items.size();
    std::vector<OrderResult> out;
    // The first reservation is capped by a byte budget rather than by the item count. For example,
    // if the budget held 500 orders and the reply had 10000, the room would grow 500, then 4000,
    // then 10000.
    out.reserve(std::min(count, kListReserveBytes / sizeof(OrderResult)));
    for (auto item : items) {
        auto hidden = models::from_value<OrderResultHidden>(JsonView(item));
        // The first item that does not read fails the whole list, and the orders already converted
        // are dropped.
        if (!hidden) return DecodeFailure(std::move(hidden.error()));
        // Growing before `emplace_back` means the vector never reallocates on its own, so orders
        // already built are never moved.
        if (out.size() == out.capacity()) out.reserve(std::min(count, out.capacity() * kListGrowth));
        // Each order is default-constructed in its slot and filled in place, and every mapped
        // member, including `market_type`, is overwritten.
        fill_from_hidden(out.emplace_back(), *hidden);
    }
    return out;
}

}  // namespace sdk_core::kestal::models
