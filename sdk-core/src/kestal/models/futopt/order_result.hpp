// Futures/options orders as pushed notices report them: the wire record
// `FutOptOrderResultHidden` with its history steps `FutOptOrderDetailHidden`,
// and the records Python sees, `FutOptOrderResult` and `FutOptOrderDetail`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/utils.hpp"

namespace sdk_core::kestal::models {

// One step of an order's history, as the server sends it.
struct FutOptOrderDetailHidden {
    // Every member except tttm is optional. Each is bound to the wire key of the same name in
    // fields() below, with no converter.
    std::optional<std::int32_t> tttp;
    std::string tttm;
    std::optional<std::int64_t> ttov;
    std::optional<std::int64_t> ttva;
    std::optional<double> ttor;
    std::optional<double> ttra;
    std::optional<std::string> ttck;

    // Takes the value by copy. A failed read comes back as a DecodeFailure inside the Decoded
    // result, not as a partial step.
    static Decoded<FutOptOrderDetailHidden> from_value(Json value);
    // The list counterpart of from_value, giving one vector for a whole history array.
    static Decoded<std::vector<FutOptOrderDetailHidden>> list_from_value(Json value);

    // Defaulted equality compares all seven members in order. Because ttor and ttra are doubles, a
    // step holding a NaN price is unequal even to itself.
    bool operator==(const FutOptOrderDetailHidden&) const = default;
};

// Found by overload on type_tag. Its keys are exactly the member names, unlike the order table
// below, which binds oxtp to "_oxtp".
constexpr auto fields(type_tag<FutOptOrderDetailHidden>) {
    using R = FutOptOrderDetailHidden;
    // Failure texts use this name: reading a null step through the JsonView from_value gives
    // "invalid type: null, expected struct FutOptOrderDetailHidden".
    return record<R>("FutOptOrderDetailHidden",                       //
                     field("tttp", &R::tttp), field("tttm", &R::tttm), //
                     field("ttov", &R::ttov), field("ttva", &R::ttva), //
                     field("ttor", &R::ttor), field("ttra", &R::ttra), //
                     field("ttck", &R::ttck));
}

namespace futopt::order_result {

// The holder of an order's history: "XBFTXSTTS": {"XBFTXSTTS": [...]}.
struct Wrapper {
    // Holds the inner list of the two-level "XBFTXSTTS" nesting. The order's own member of the
    // same name sits one level up.
    std::optional<std::vector<FutOptOrderDetailHidden>> XBFTXSTTS;

    static Decoded<Wrapper> from_value(Json value);
    bool operator==(const Wrapper&) const = default;
};

// A one-field table. Any array-length error for it would name "struct Wrapper with 1 element",
// since struct_with_elements drops the plural "s" when the count is 1.
constexpr auto fields(type_tag<Wrapper>) { return record<Wrapper>("Wrapper", field("XBFTXSTTS", &Wrapper::XBFTXSTTS)); }

// The history never fails the order: whatever does not read as a holder
// with a readable list gives no history.
Decoded<std::optional<std::vector<FutOptOrderDetailHidden>>> de_lenient_history(Json&& value);

// Shown for "ttck" "9090", at the order and at each step.
inline constexpr std::string_view kPriceStabilisationText = "交易所穩定價格機制啟動，剩餘口數已取消";

}  // namespace futopt::order_result

// One futures/options order, as the server sends it.
struct FutOptOrderResultHidden {
    // Read from the wire key "_oxtp", not "oxtp". The leading underscore belongs to the key only.
    std::optional<std::int32_t> oxtp;
    // domn and lino start at 0. Together with date, txse, comp and sett, they are the only
    // non-optional members, so a default-constructed record holds zeros and empty strings here
    // until it is read.
    std::int32_t domn = 0;
    std::string date;
    std::int32_t lino = 0;
    // The only optional one of the three inputs that market_type_of takes; domn and lino are plain
    // ints.
    std::optional<std::int32_t> sess;
    std::string txse;
    // Stored as a string but bound to utils::deserialize_number_as_string, not to the plain string
    // reader.
    std::string comp;
    std::string sett;
    std::optional<std::string> comm;
    std::optional<std::int32_t> asty;
    std::optional<std::string> mark;
    std::optional<std::string> symb;
    std::optional<std::int32_t> txun;
    std::optional<std::string> curr;
    // Bound to utils::deserialize_opt_integer_as_string, as seed is.
    std::optional<std::string> exdt;
    // Bound to utils::deserialize_opt_tenths, as sesp is, rather than to the plain double reader.
    std::optional<double> stpr;
    std::optional<CallPut> capu;
    std::optional<BSAction> losh;
    // sesy, seed, sesp, secp and sels use the same readers as symb, exdt, stpr, capu and losh,
    // field for field.
    std::optional<std::string> sesy;
    std::optional<std::string> seed;
    std::optional<double> sesp;
    std::optional<CallPut> secp;
    std::optional<BSAction> sels;
    // txpt and ttpt share one converter, deserialize_opt_futopt_price_type.
    std::optional<FutOptPriceType> txpt;
    std::optional<double> txpr;
    std::optional<double> txvp;
    // The only 64-bit integer of the order; every other integer member is std::int32_t.
    std::optional<std::int64_t> txsh;
    std::optional<std::int32_t> txvs;
    std::optional<TimeInForce> txcn;
    std::optional<FutOptOrderType> txtr;
    std::optional<std::int32_t> txst;
    std::optional<std::int32_t> ttst;
    std::optional<std::int32_t> txex;
    std::optional<double> txem;
    std::optional<std::string> txtm;
    std::optional<std::int32_t> ttov;
    std::optional<double> ttor;
    std::optional<FutOptPriceType> ttpt;
    std::optional<std::string> clor;
    std::optional<std::string> tttm;
    std::optional<std::string> ttec;
    std::optional<std::string> txec;
    std::optional<std::string> ttck;
    // Bound to futopt::order_result::de_lenient_history rather than to a plain list reader, so the
    // history's reading goes through that function.
    std::optional<std::vector<FutOptOrderDetailHidden>> XBFTXSTTS;

    // Takes the value by copy, like the step reader.
    static Decoded<FutOptOrderResultHidden> from_value(Json value);

    // Defaulted equality over all 44 members. As with the steps, a NaN in any double member makes
    // a record unequal to itself.
    bool operator==(const FutOptOrderResultHidden&) const = default;
};

// Lists each of the 44 members once. Nine of them carry a converter from utils; the rest use the
// default reader for their type.
constexpr auto fields(type_tag<FutOptOrderResultHidden>) {
    using R = FutOptOrderResultHidden;
    namespace u = utils;
    // The JsonView object reader checks fields in sorted key order, so "XBFTXSTTS" ('X' is 0x58)
    // comes first, then "_oxtp" ('_' is 0x5F), then the lowercase keys. When several fields fail,
    // the one reported follows that order.
    return record<R>(
        "FutOptOrderResultHidden",                                                          //
        field("_oxtp", &R::oxtp), field("domn", &R::domn), field("date", &R::date),         //
        field("lino", &R::lino), field("sess", &R::sess), field("txse", &R::txse),          //
        field("comp", &R::comp, u::deserialize_number_as_string), field("sett", &R::sett),  //
        field("comm", &R::comm), field("asty", &R::asty), field("mark", &R::mark),          //
        field("symb", &R::symb), field("txun", &R::txun), field("curr", &R::curr),          //
        field("exdt", &R::exdt, u::deserialize_opt_integer_as_string),                      //
        field("stpr", &R::stpr, u::deserialize_opt_tenths),                                 //
        field("capu", &R::capu, u::deserialize_opt_call_put),                               //
        field("losh", &R::losh, u::deserialize_opt_bs_action), field("sesy", &R::sesy),     //
        field("seed", &R::seed, u::deserialize_opt_integer_as_string),                      //
        field("sesp", &R::sesp, u::deserialize_opt_tenths),                                 //
        field("secp", &R::secp, u::deserialize_opt_call_put),                               //
        field("sels", &R::sels, u::deserialize_opt_bs_action),                              //
        field("txpt", &R::txpt, u::deserialize_opt_futopt_price_type),                      //
        field("txpr", &R::txpr), field("txvp", &R::txvp), field("txsh", &R::txsh),          //
        field("txvs", &R::txvs),                                                            //
        field("txcn", &R::txcn, u::deserialize_opt_time_in_force),                          //
        field("txtr", &R::txtr, u::deserialize_opt_futopt_order_type),                      //
        field("txst", &R::txst), field("ttst", &R::ttst), field("txex", &R::txex),          //
        field("txem", &R::txem), field("txtm", &R::txtm), field("ttov", &R::ttov),          //
        field("ttor", &R::ttor),                                                            //
        field("ttpt", &R::ttpt, u::deserialize_opt_futopt_price_type),                      //
        field("clor", &R::clor), field("tttm", &R::tttm), field("ttec", &R::ttec),          //
        field("txec", &R::txec), field("ttck", &R::ttck),                                   //
        field("XBFTXSTTS", &R::XBFTXSTTS, futopt::order_result::de_lenient_history));
}

// One step of an order's history as Python sees it.
struct FutOptOrderDetail {
    // before_price, after_price and filled_money have the same names and types as the members of
    // order_rules::StepPrices.
    std::optional<std::int32_t> function_type;
    std::string modified_time;
    std::optional<std::int64_t> before_lot;
    std::optional<std::int64_t> after_lot;
    std::optional<double> before_price;
    std::optional<double> after_price;
    std::optional<double> filled_money;
    std::optional<std::string> error_message;

    // Takes the wire step by copy and returns the user record with no Decoded wrapper.
    static FutOptOrderDetail from_hidden(FutOptOrderDetailHidden hidden);

    bool operator==(const FutOptOrderDetail&) const = default;
};

// One futures/options order as Python sees it.
struct FutOptOrderResult {
    // Every member defaults to empty, zero or false, except market_type, which starts as Future.
    std::optional<std::int32_t> function_type;
    std::string date;
    std::string seq_no;
    std::string branch_no;
    std::string account;
    std::optional<std::string> order_no;
    std::optional<std::int32_t> asset_type;
    std::optional<std::string> market;
    // A default-constructed result reads as Future until from_hidden sets it.
    FutOptMarketType market_type = FutOptMarketType::Future;
    std::optional<std::string> symbol;
    std::optional<std::int32_t> unit;
    std::optional<std::string> currency;
    std::optional<std::string> expiry_date;
    std::optional<double> strike_price;
    std::optional<CallPut> call_put;
    std::optional<BSAction> buy_sell;
    std::optional<std::string> symbol_leg2;
    std::optional<std::string> expiry_date_leg2;
    std::optional<double> strike_price_leg2;
    std::optional<CallPut> call_put_leg2;
    std::optional<BSAction> buy_sell_leg2;
    std::optional<FutOptPriceType> price_type;
    std::optional<double> price;
    std::optional<double> after_price;
    std::optional<std::int64_t> lot;
    std::optional<std::int32_t> after_lot;
    std::optional<TimeInForce> time_in_force;
    std::optional<FutOptOrderType> order_type;
    // Has the same type that order_rules::shown_status returns.
    std::optional<std::int32_t> status;
    // False unless set.
    bool is_pre_order = false;
    std::optional<FutOptPriceType> after_price_type;
    std::optional<std::int32_t> filled_lot;
    std::optional<double> filled_money;
    std::optional<std::int32_t> before_lot;
    std::optional<double> before_price;
    std::optional<std::string> user_def;
    // Not optional: order_rules::last_time yields "" when both of its times are absent, and that
    // fits this type.
    std::string last_time;
    // Absent and empty are different states here: nullopt means no list, while an empty vector is
    // a list with no steps.
    std::optional<std::vector<FutOptOrderDetail>> details;
    std::optional<std::string> error_message;

    // Never fails: odd market codes give UnSupported or UnDefined with an
    // Info line.
    static FutOptOrderResult from_hidden(FutOptOrderResultHidden hidden);
    // Reads the wire record and converts it.
    static Decoded<FutOptOrderResult> deserialize(Json value);

    // Also compares details element by element through FutOptOrderDetail's own defaulted equality.
    bool operator==(const FutOptOrderResult&) const = default;
};

namespace futopt::order_result {

// The market type of an order from "domn", "lino" and "sess" (absent counts
// as 0); logs the odd combinations.
FutOptMarketType market_type_of(std::int32_t domn, std::int32_t lino, std::optional<std::int32_t> sess);

}  // namespace futopt::order_result

// The user faces: their text forms and Python attributes.
constexpr auto fields(type_tag<FutOptOrderDetail>) {
    using R = FutOptOrderDetail;
    // Unlike every entry in the order's table below, none of these faces is marked writable().
    return record<R>("FutOptOrderDetail",
                     KV_FACE(function_type), KV_FACE(modified_time), KV_FACE(before_lot), KV_FACE(after_lot),
                     KV_FACE(before_price), KV_FACE(after_price), KV_FACE(filled_money), KV_FACE(error_message))
        .shown(text_form::OptionalStyle::Bare);
}

constexpr auto fields(type_tag<FutOptOrderResult>) {
    using R = FutOptOrderResult;
    // Every face here is marked writable(), and some also carry a documented() text. Each KV_FACE
    // names a member of FutOptOrderResult directly.
    return record<R>("FutOptOrderResult",
                     KV_FACE(function_type).writable(),
                     KV_FACE(date).documented("日期 v").writable(),
                     KV_FACE(seq_no).writable(),
                     KV_FACE(branch_no).documented("帳號").writable(),
                     KV_FACE(account).documented("帳號").writable(),
                     KV_FACE(order_no).documented("委託書號 v").writable(),
                     KV_FACE(asset_type).documented("資產類別").writable(),
                     KV_FACE(market).documented("市場 v").writable(),
                     KV_FACE(market_type).documented("市場").writable(),
                     KV_FACE(symbol).documented("商品代碼 v").writable(),
                     KV_FACE(unit).documented("交易單位").writable(),
                     KV_FACE(currency).documented("幣別").writable(),
                     KV_FACE(expiry_date).documented("到期日").writable(),
                     KV_FACE(strike_price).documented("履約價").writable(),
                     KV_FACE(call_put).writable(),
                     KV_FACE(buy_sell).documented("買賣別  v").writable(),
                     KV_FACE(symbol_leg2).documented("商品代碼2").writable(),
                     KV_FACE(expiry_date_leg2).documented("到期月份2").writable(),
                     KV_FACE(strike_price_leg2).documented("履約價2").writable(),
                     KV_FACE(call_put_leg2).documented("買賣權2").writable(),
                     KV_FACE(buy_sell_leg2).documented("買賣別2").writable(),
                     KV_FACE(price_type).writable(),
                     KV_FACE(price).documented("價格 v").writable(),
                     KV_FACE(after_price).documented("有效價格").writable(),
                     KV_FACE(lot).writable(),
                     KV_FACE(after_lot).documented("有效股數").writable(),
                     KV_FACE(time_in_force).documented("條件別 v").writable(),
                     KV_FACE(order_type).documented("交易別").writable(),
                     KV_FACE(status).documented("狀態").writable(),
                     KV_FACE(is_pre_order).documented("是否預約單").writable(),
                     KV_FACE(after_price_type).documented("異動後委託價格別").writable(),
                     KV_FACE(filled_lot).documented("成交股/口數 v").writable(),
                     KV_FACE(filled_money).documented("成交價金").writable(),
                     KV_FACE(before_lot).documented("原始有效股數").writable(),
                     KV_FACE(before_price).documented("原始有效價格").writable(),
                     KV_FACE(user_def).writable(),
                     KV_FACE(last_time).documented("異動時間").writable(),
                     KV_FACE(details).writable(),
                     KV_FACE(error_message).writable())
        .shown(text_form::OptionalStyle::Bare);
}

}  // namespace sdk_core::kestal::models

