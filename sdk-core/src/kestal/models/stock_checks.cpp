// The client-side checks of stock orders and order changes, and the change
// records made from an order result.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "kestal/models/stock.hpp"

namespace sdk_core::kestal::models {
namespace {

using Check = OrderCheckError;
using CheckKind = OrderCheckError::Kind;

// Whole-lot rules test divisibility by this; odd-lot rules require quantities below it.
constexpr std::int64_t kLot = 1000;
// Upper bound for whole-lot new orders only; order changes never test it.
constexpr std::int64_t kMaxQuantity = 499'000;

Unexpected refuse(OrderCheckError e) { return Unexpected(SdkError::order_check(std::move(e))); }
Unexpected refuse(CheckKind kind) { return refuse(Check::of(kind)); }
Unexpected refuse_quantity(CheckKind kind, std::int64_t quantity) { return refuse(Check::with_number(kind, quantity)); }
Unexpected cannot_modify() { return Unexpected(SdkError::of(SdkError::Kind::CanNotModifyError)); }

bool is_odd_lot(MarketType m) {
    return m == MarketType::Odd || m == MarketType::IntradayOdd || m == MarketType::EmgOdd;
}

// Applies to any enum with UnSupported and UnDefined members, as BSAction, TimeInForce and
// OrderType must have for the call in check() to compile.
template <class E> bool unsupported(E e) { return e == E::UnSupported || e == E::UnDefined; }

// A limit price: only digits and points, then a decimal number (digits with
// at most one point and at least one digit).
Result<void> check_price_text(const std::string& price) {
    for (char c : price)
        if (!((c >= '0' && c <= '9') || c == '.')) return refuse(Check::with_text(CheckKind::PriceFormatError, price));
    // The first loop already refused any other character, such as "-1" or "1e3". This count then
    // refuses "1.2.3" and ".", and also an empty text, which has no digit.
    std::size_t points = 0, digits = 0;
    for (char c : price) (c == '.' ? points : digits) += 1;
    if (points > 1 || digits == 0) return refuse(Check::with_text(CheckKind::PriceFormatError, price));
    return {};
}

// The lot rules of an order change: odd-lot boards below 1000, the emerging
// board below 1000 or whole lots, every other board whole lots.
Result<void> check_changed_quantity(MarketType market_type, std::int64_t q) {
    // Example: 500 passes on every board except whole-lot ones; on Emg 1500 is refused but 2000
    // passes. Zero, negative and over-maximum quantities are not tested here.
    if (is_odd_lot(market_type)) {
        if (q >= kLot) return refuse_quantity(CheckKind::OddQuantityGreaterThan999Error, q);
    } else if (market_type == MarketType::Emg) {
        if (q >= kLot && q % kLot != 0) return refuse_quantity(CheckKind::OddQuantityGreaterThan999Error, q);
    } else if (q % kLot != 0) {
        return refuse_quantity(CheckKind::QuantityUnitError, q);
    }
    return {};
}

}  // namespace

StockOrder StockOrder::make(BSAction buy_sell, std::string stock_no, std::optional<std::string> price,
                            std::int64_t quantity, MarketType market_type, PriceType price_type,
                            TimeInForce time_in_force, OrderType order_type, std::optional<std::string> user_def) {
    StockOrder o;
    o.oxtp = FunctionType::NewOrder;
    o.market_type = market_type;
    // sess is set only for these two odd-lot boards; every other board keeps its default.
    if (market_type == MarketType::Odd) o.sess = "1";
    else if (market_type == MarketType::IntradayOdd) o.sess = "0";
    o.buy_sell = buy_sell;
    o.stock_no = std::move(stock_no);
    o.price_type = price_type;
    o.price = std::move(price);
    o.quantity = quantity;
    o.time_in_force = time_in_force;
    o.order_type = order_type;
    o.user_def = std::move(user_def);
    return o;
}

// The checks run in a fixed order and the first failure is returned: stock number, quantity sign,
// board rules, price rules, then the remaining enums.
Result<void> StockOrder::check() const {
    if (stock_no.empty()) return refuse(Check::with_text(CheckKind::FieldEmptyError, "stock_no"));
    if (quantity <= 0) return refuse_quantity(CheckKind::QuantityLessThan1Error, quantity);

    switch (market_type) {
        case MarketType::Odd:
        case MarketType::IntradayOdd:
        case MarketType::EmgOdd:
            if (quantity >= kLot) return refuse_quantity(CheckKind::OddQuantityGreaterThan999Error, quantity);
            break;
        case MarketType::Emg:
            // An emerging-board quantity below a lot is treated as an odd lot and passes. From a
            // lot up it falls through to the whole-lot and maximum rules. Example: 2500 is
            // QuantityUnitError, and 500000 is QuantityExceedMax.
            if (quantity < kLot) break;
            [[fallthrough]];
        case MarketType::Common:
        case MarketType::Fixing:
            if (quantity % kLot != 0) return refuse_quantity(CheckKind::QuantityUnitError, quantity);
            if (quantity > kMaxQuantity) return refuse_quantity(CheckKind::QuantityExceedMax, quantity);
            break;
        case MarketType::UnSupported:
        case MarketType::UnDefined:
            return refuse(CheckKind::UnsupportedUndefinedError);
    }

    switch (price_type) {
        case PriceType::Limit:
            if (!price) return refuse(CheckKind::NoPriceError);
            if (auto ok = check_price_text(*price); !ok) return ok;
            break;
        case PriceType::UnSupported:
        case PriceType::UnDefined:
            return refuse(CheckKind::UnsupportedUndefinedError);
        case PriceType::Market:
        case PriceType::LimitUp:
        case PriceType::LimitDown:
        case PriceType::Reference:
            // A price given with any of these types is refused.
            if (price) return refuse(CheckKind::HavePriceError);
            break;
    }

    if (unsupported(buy_sell) || unsupported(time_in_force) || unsupported(order_type))
        return refuse(CheckKind::UnsupportedUndefinedError);
    return {};
}

std::optional<std::string> StockOrder::truncate_user_def() {
    // Returns the original text only when it was cut; otherwise it returns nullopt and user_def is
    // unchanged.
    if (!user_def || user_def->size() <= kUserDefBytes) return std::nullopt;
    // Back off to the start of the character that the limit falls into, so
    // no character is split.
    std::size_t cut = kUserDefBytes;
    while (cut > 0 && (static_cast<unsigned char>((*user_def)[cut]) & 0xC0) == 0x80) --cut;
    std::string whole = std::move(*user_def);
    user_def = whole.substr(0, cut);
    return whole;
}

Result<CancelOrderRequest> CancelOrderRequest::from_order_result(const OrderResult& order) {
    // An order result without a stock number cannot be cancelled; a missing order number becomes
    // an empty text.
    if (!order.stock_no) return cannot_modify();
    CancelOrderRequest r;
    r.txse = order.seq_no;
    r.comm = order.order_no.value_or("");
    r.date = order.date;
    r.asty = std::string("1");  // not a literal: GCC 12 -O3 sees a false overlap in assign(const char*)
    r.symb = *order.stock_no;
    r.oxtp = FunctionType::CancelOrder;
    return r;
}

Result<ModifyPrice> ModifyPrice::from_order_result(const OrderResult& order, std::optional<std::string> price,
                                                   std::optional<PriceType> price_type) {
    // Both the stock number and the original price type are needed, because check() compares the
    // new type against the original one.
    if (!order.stock_no || !order.price_type) return cannot_modify();
    ModifyPrice m;
    m.txse = order.seq_no;
    m.order_no = order.order_no.value_or("");
    m.date = order.date;
    m.asty = std::string("1");  // not a literal: GCC 12 -O3 sees a false overlap in assign(const char*)
    m.price_type = *order.price_type;
    m.stock_no = *order.stock_no;
    // A price given without a type is treated as a limit price, so check() validates its text.
    if (!price_type && price) price_type = PriceType::Limit;
    m.new_price = std::move(price);
    m.new_price_type = price_type;
    return m;
}

Result<void> ModifyPrice::check() const {
    // Without a new price a type is required, and only LimitUp, LimitDown and Reference are
    // accepted.
    if (!new_price) {
        if (!new_price_type) return refuse(CheckKind::ModifyPriceParamError);
        switch (*new_price_type) {
            case PriceType::UnSupported:
            case PriceType::UnDefined: return refuse(CheckKind::UnsupportedUndefinedError);
            case PriceType::Limit: return refuse(CheckKind::NoPriceError);
            case PriceType::Market: return refuse(CheckKind::ModifyPricePriceFlagOtherChangeToMarketError);
            case PriceType::LimitUp:
            case PriceType::LimitDown:
            case PriceType::Reference: return {};
        }
        return {};
    }
    // A new price given with no type passes unchecked.
    if (!new_price_type) return {};
    switch (*new_price_type) {
        case PriceType::UnSupported:
        case PriceType::UnDefined: return refuse(CheckKind::UnsupportedUndefinedError);
        case PriceType::Market:
        case PriceType::LimitUp:
        case PriceType::LimitDown:
        case PriceType::Reference: return refuse(CheckKind::HavePriceError);
        case PriceType::Limit:
            // price_type is the original order's type, so an original market order cannot be
            // changed to a limit price.
            if (price_type == PriceType::Market) return refuse(CheckKind::ModifyPricePriceFlagMarketChangeToOtherError);
            return check_price_text(*new_price);
    }
    return {};
}

Result<ModifyQuantity> ModifyQuantity::from_order_result(const OrderResult& order, std::int64_t quantity) {
    if (!order.stock_no) return cannot_modify();
    ModifyQuantity q;
    q.txse = order.seq_no;
    q.order_no = order.order_no.value_or("");
    q.date = order.date;
    q.asty = std::string("1");  // not a literal: GCC 12 -O3 sees a false overlap in assign(const char*)
    q.market_type = order.market_type;
    q.stock_no = *order.stock_no;
    q.new_quantity = quantity;
    return q;
}

// Applies the change lot rules only; neither zero nor the maximum is tested.
Result<void> ModifyQuantity::check() const { return check_changed_quantity(market_type, new_quantity); }

Result<void> ModifyQuantity::check_batch(const std::vector<ModifyQuantity>& entries) {
    // The length is checked before any entry, and the first failing entry's error is returned.
    if (entries.size() > kBatchLimit) return refuse(Check::batch_too_long(kBatchLimit));
    for (const ModifyQuantity& e : entries)
        if (auto ok = e.check(); !ok) return ok;
    return {};
}

}  // namespace sdk_core::kestal::models
