/*
 * Converts futures/options order records read from JSON into the public order result. deserialize
 * reads the wire-named FutOptOrderResultHidden and hands it to from_hidden, which moves each field
 * across, derives the market type from domn, lino and sess, takes status, last time and error text
 * from order_rules, and turns each XBFTXSTTS step into a FutOptOrderDetail. A ttck of "9090" sets
 * the price-stabilisation text as the error in both records. de_lenient_history reads only the
 * step list and gives up quietly.
 */
#include "kestal/models/futopt/order_result.hpp"

#include "foundation/logger.hpp"
#include "kestal/models/order_rules.hpp"

namespace sdk_core::kestal::models {
namespace futopt::order_result {
namespace {

// The log target of every message this file writes.
constexpr std::string_view kTarget = "sdk_core::kestal::models::futopt::order_result";

// Only the exact code "9090" maps to the text; an absent ttck or any other code gives no message.
std::optional<std::string> price_stabilisation(const std::optional<std::string>& ttck) {
    if (ttck && *ttck == "9090") return std::string(kPriceStabilisationText);
    return std::nullopt;
}

}  // namespace

Decoded<Wrapper> Wrapper::from_value(Json value) { return models::from_value<Wrapper>(std::move(value)); }

// Any read failure becomes a success with no list, and the reader's error is dropped.
Decoded<std::optional<std::vector<FutOptOrderDetailHidden>>> de_lenient_history(Json&& value) {
    auto holder = Wrapper::from_value(std::move(value));
    if (!holder) return std::nullopt;
    return std::move(holder->XBFTXSTTS);
}

FutOptMarketType market_type_of(std::int32_t domn, std::int32_t lino, std::optional<std::int32_t> sess) {
    // sess is checked first, with an absent value read as 0: sessions 50, 60, 61 and 62 are
    // UnSupported whatever domn and lino say.
    const std::int32_t s = sess.value_or(0);
    if (s == 50 || s == 60 || s == 61 || s == 62) {
        KV_LOG(Info, kTarget, "unsupported MarketType. domn={}, lino={}, sess={}", domn, lino, s);
        return FutOptMarketType::UnSupported;
    }
    // Only domn 2 maps to a known market. For example, domn 2 with lino 31 gives FutureNight, domn
    // 2 with lino 11 or 12 gives UnSupported, and domn 1 with any lino falls through to UnDefined.
    // Each unsupported or undefined result is logged at Info.
    if (domn == 2) {
        switch (lino) {
            case 1: return FutOptMarketType::Future;
            case 2: return FutOptMarketType::Option;
            case 31: return FutOptMarketType::FutureNight;
            case 32: return FutOptMarketType::OptionNight;
            case 11:
            case 12:
                KV_LOG(Info, kTarget, "unsupported MarketType. domn={}, lino={}, sess={}", domn, lino, s);
                return FutOptMarketType::UnSupported;
            default: break;
        }
    }
    KV_LOG(Info, kTarget, "undefined FutOptMarketType. domn={}, lino={}, sess={}", domn, lino, s);
    return FutOptMarketType::UnDefined;
}

}  // namespace futopt::order_result

Decoded<FutOptOrderDetailHidden> FutOptOrderDetailHidden::from_value(Json value) {
    return models::from_value<FutOptOrderDetailHidden>(std::move(value));
}

Decoded<std::vector<FutOptOrderDetailHidden>> FutOptOrderDetailHidden::list_from_value(Json value) {
    return models::list_from_value<FutOptOrderDetailHidden>(std::move(value));
}

Decoded<FutOptOrderResultHidden> FutOptOrderResultHidden::from_value(Json value) {
    return models::from_value<FutOptOrderResultHidden>(std::move(value));
}

FutOptOrderDetail FutOptOrderDetail::from_hidden(FutOptOrderDetailHidden hidden) {
    FutOptOrderDetail out;
    out.function_type = hidden.tttp;
    out.modified_time = std::move(hidden.tttm);
    out.before_lot = hidden.ttov;
    out.after_lot = hidden.ttva;
    // The before, after and filled amounts all come from order_rules::step_prices, which is fed
    // tttp, ttor, ttov, ttra and ttva.
    const auto prices = order_rules::step_prices(hidden.tttp, hidden.ttor, hidden.ttov, hidden.ttra, hidden.ttva);
    out.before_price = prices.before_price;
    out.after_price = prices.after_price;
    out.filled_money = prices.filled_money;
    // A fill step that reports no lots has no price per lot: the amount over
    // zero lots would be an infinity or NaN, which no reader can use.
    if (hidden.tttp == 50) {
        if (hidden.ttov == 0) out.before_price.reset();
        if (hidden.ttva == 0) out.after_price.reset();
    }
    // A step carries an error message only for price stabilisation; no other code reaches it.
    out.error_message = futopt::order_result::price_stabilisation(hidden.ttck);
    return out;
}

FutOptOrderResult FutOptOrderResult::from_hidden(FutOptOrderResultHidden h) {
    FutOptOrderResult out;
    out.market_type = futopt::order_result::market_type_of(h.domn, h.lino, h.sess);
    out.function_type = h.oxtp;
    out.date = std::move(h.date);
    out.seq_no = std::move(h.txse);
    out.branch_no = std::move(h.comp);
    out.account = std::move(h.sett);
    out.order_no = std::move(h.comm);
    out.asset_type = h.asty;
    out.market = std::move(h.mark);
    out.symbol = std::move(h.symb);
    out.unit = h.txun;
    out.currency = std::move(h.curr);
    out.expiry_date = std::move(h.exdt);
    out.strike_price = h.stpr;
    out.call_put = h.capu;
    out.buy_sell = h.losh;
    out.symbol_leg2 = std::move(h.sesy);
    out.expiry_date_leg2 = std::move(h.seed);
    out.strike_price_leg2 = h.sesp;
    out.call_put_leg2 = h.secp;
    out.buy_sell_leg2 = h.sels;
    out.price_type = h.txpt;
    out.price = h.txpr;
    out.after_price = h.txvp;
    out.lot = h.txsh;
    out.after_lot = h.txvs;
    out.time_in_force = h.txcn;
    out.order_type = h.txtr;
    // The shown status combines ttst and txst in order_rules, and is_pre_order is true exactly
    // when txst is 0.
    out.status = order_rules::shown_status(h.ttst, h.txst);
    out.is_pre_order = h.txst == 0;
    out.after_price_type = h.ttpt;
    out.filled_lot = h.txex;
    out.filled_money = h.txem;
    out.before_lot = h.ttov;
    out.before_price = h.ttor;
    out.user_def = std::move(h.clor);
    out.last_time = order_rules::last_time(std::move(h.tttm), std::move(h.txtm));
    // Without a step list, details keeps its default; with one, each step is converted in order.
    if (h.XBFTXSTTS) {
        std::vector<FutOptOrderDetail> details;
        details.reserve(h.XBFTXSTTS->size());
        for (auto& d : *h.XBFTXSTTS) details.push_back(FutOptOrderDetail::from_hidden(std::move(d)));
        out.details = std::move(details);
    }
    out.error_message = order_rules::error_message(std::move(h.txec), std::move(h.ttec));
    // This runs after order_rules::error_message, so the price-stabilisation text replaces
    // whatever text came from txec and ttec.
    if (auto replaced = futopt::order_result::price_stabilisation(h.ttck)) out.error_message = std::move(replaced);
    return out;
}

Decoded<FutOptOrderResult> FutOptOrderResult::deserialize(Json value) {
    auto hidden = FutOptOrderResultHidden::from_value(std::move(value));
    // A read failure passes on unchanged, so from_hidden runs only on a complete record.
    if (!hidden) return DecodeFailure(std::move(hidden.error()));
    return from_hidden(std::move(*hidden));
}

}  // namespace sdk_core::kestal::models
