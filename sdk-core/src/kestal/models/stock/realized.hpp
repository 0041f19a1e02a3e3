// Realized gains and losses of a stock account: the lines as the server
// sends them (`RealizedInner` with its profit and loss `DetailInner`), as
// Python sees them (`Realized`), and condensed per stock, side and order
// type (`RealizedSummary`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/utils.hpp"

namespace sdk_core::kestal::models {

// The profit and loss of one realized line.
struct DetailInner {
    std::optional<std::int32_t> jodo10060;  // profit
    std::optional<std::int32_t> joco10060;  // loss

    bool operator==(const DetailInner&) const = default;
};

constexpr auto fields(type_tag<DetailInner>) {
    using R = DetailInner;
    return record<R>("DetailInner", field("jodo10060", &R::jodo10060), field("joco10060", &R::joco10060));
}

// One realized line as the server sends it.
struct RealizedInner {
    std::string date;
    std::string comp;
    std::string sett;
    std::string symb;
    BSAction losh = BSAction::Buy;
    std::int32_t opsh = 0;
    double oppr = 0;
    OrderType astr = OrderType::Stock;
    std::vector<DetailInner> XBBOPAST;

    bool operator==(const RealizedInner&) const = default;
};

constexpr auto fields(type_tag<RealizedInner>) {
    using R = RealizedInner;
    return record<R>("RealizedInner", field("date", &R::date),
                     field("comp", &R::comp, utils::deserialize_number_as_string), field("sett", &R::sett),
                     field("symb", &R::symb), field("losh", &R::losh, utils::deserialize_bs_action),
                     field("opsh", &R::opsh), field("oppr", &R::oppr),
                     field("astr", &R::astr, utils::deserialize_order_type), field("XBBOPAST", &R::XBBOPAST));
}

// One realized line as Python sees it.
struct Realized {
    std::string date;
    std::string branch_no;
    std::string account;
    std::string stock_no;
    BSAction buy_sell = BSAction::Buy;
    std::int32_t filled_qty = 0;
    double filled_price = 0;
    OrderType order_type = OrderType::Stock;
    std::int32_t realized_profit = 0;
    std::int32_t realized_loss = 0;

    // The profit and loss come from the first detail entry (0 when absent,
    // null, or when the line has no detail entry at all).
    static Realized from_inner(RealizedInner inner);
    // Reads one element of the reply's list and converts it.
    static Decoded<Realized> deserialize(Json value);

    bool operator==(const Realized&) const = default;
};

constexpr auto fields(type_tag<Realized>) {
    using R = Realized;
    return record<R>("Realized", KV_FACE(date), KV_FACE(branch_no), KV_FACE(account), KV_FACE(stock_no),
                     KV_FACE(buy_sell), KV_FACE(filled_qty), KV_FACE(filled_price), KV_FACE(order_type),
                     KV_FACE(realized_profit), KV_FACE(realized_loss))
        .shown(text_form::OptionalStyle::Bare);
}

// The reply block of the realized queries: the lines sit at
// "/XBBOPACCS/0/XBBOPRNSS/XBBOPRNSS" inside its one value.
struct RealizedResponse {
    std::optional<Json> XBBOPACCS;

    // The reader's own text (a plain failure) when the reply does not read.
    static Result<RealizedResponse> from_reply(const Json& reply);
    bool operator==(const RealizedResponse&) const = default;
};

constexpr auto fields(type_tag<RealizedResponse>) {
    return record<RealizedResponse>("RealizedResponse", field("XBBOPACCS", &RealizedResponse::XBBOPACCS));
}

// The realized lines of a reply block, in the server's order: an empty list
// when the block holds none; ResponseParseError with the reader's text when
// the list or a line does not read.
Result<std::vector<Realized>> realized_lines(const RealizedResponse& response);

// The realized lines of one stock, side and order type over a period.
struct RealizedSummary {
    std::string start_date;
    std::string end_date;
    std::string branch_no;
    std::string account;
    std::string stock_no;
    BSAction buy_sell = BSAction::Buy;
    OrderType order_type = OrderType::Stock;
    std::int32_t filled_qty = 0;
    double filled_avg_price = 0;
    std::int64_t realized_profit_and_loss = 0;

    // One summary per (stock, side, order type), in the order each group's
    // first line comes in the reply. The branch and account are those of a
    // group's first line; the average price is weighted by quantity (NaN or
    // an infinity for a group whose quantities add up to 0). A quantity or
    // profit-and-loss sum beyond its integer range is ResponseParseError
    // naming the group. EmptyTargetResponseError when the block holds no
    // line list.
    static Result<std::vector<RealizedSummary>> from_reply(const RealizedResponse& response, std::string start_date,
                                                           std::string end_date);
    // The same over lines already read.
    static Result<std::vector<RealizedSummary>> from_lines(const std::vector<Realized>& lines,
                                                           const std::string& start_date,
                                                           const std::string& end_date);

    bool operator==(const RealizedSummary&) const = default;
};

constexpr auto fields(type_tag<RealizedSummary>) {
    using R = RealizedSummary;
    return record<R>("RealizedSummary", KV_FACE(start_date), KV_FACE(end_date), KV_FACE(branch_no),
                     KV_FACE(account), KV_FACE(stock_no), KV_FACE(buy_sell), KV_FACE(order_type),
                     KV_FACE(filled_qty), KV_FACE(filled_avg_price), KV_FACE(realized_profit_and_loss))
        .shown(text_form::OptionalStyle::Bare);
}

}  // namespace sdk_core::kestal::models
