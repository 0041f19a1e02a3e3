/*
 * Turns the realized-gains reply into per-line records and per-group summaries. Both readers look
 * up the line list at a fixed JSON pointer inside the optional XBBOPACCS value. They decode each
 * element through Realized::deserialize, which reads the server shape and maps it with from_inner,
 * and they differ only in how they treat an absent list. from_lines then folds the lines into
 * groups keyed by stock, side and order type, summing quantity, quantity-weighted amount and net
 * profit, and divides once at the end for the average price.
 */
#include "kestal/models/stock/realized.hpp"

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

namespace sdk_core::kestal::models {
namespace {

// JSON pointer to the line list, shared by realized_lines and RealizedSummary::from_reply so both
// look in the same place.
constexpr std::string_view kLines = "/XBBOPACCS/0/XBBOPRNSS/XBBOPRNSS";

Result<std::vector<Realized>> read_lines(const Json& list) {
    // A decode failure of the list or of any single element fails the whole read; it is turned
    // into a response-parse error here so callers see one error kind.
    auto lines = list_from_value<Realized>(list, &Realized::deserialize);
    if (!lines) return Unexpected(lines.error().to_response_parse());
    return std::move(*lines);
}

// The message names the stock, side and order type of the overflowing group so it can be found in
// the reply.
Unexpected out_of_range(const RealizedSummary& group, std::string_view what, std::string_view range) {
    return Unexpected(SdkError::response_parse(fmt::format("the realized {} of {} {} {} is out of the {} range", what,
                                                           group.stock_no, debug_name(group.buy_sell),
                                                           debug_name(group.order_type), range)));
}

}  // namespace

Realized Realized::from_inner(RealizedInner inner) {
    Realized out;
    out.date = std::move(inner.date);
    out.branch_no = std::move(inner.comp);
    out.account = std::move(inner.sett);
    out.stock_no = std::move(inner.symb);
    out.buy_sell = inner.losh;
    out.filled_qty = inner.opsh;
    out.filled_price = inner.oppr;
    out.order_type = inner.astr;
    // Only the first detail entry counts and later ones are ignored; a line with none keeps profit
    // and loss at 0.
    if (!inner.XBBOPAST.empty()) {
        const DetailInner& first = inner.XBBOPAST.front();
        out.realized_profit = first.jodo10060.value_or(0);
        out.realized_loss = first.joco10060.value_or(0);
    }
    return out;
}

Decoded<Realized> Realized::deserialize(Json value) {
    auto inner = models::from_value<RealizedInner>(std::move(value));
    if (!inner) return DecodeFailure(std::move(inner.error()));
    return from_inner(std::move(*inner));
}

Result<RealizedResponse> RealizedResponse::from_reply(const Json& reply) {
    auto block = models::from_value<RealizedResponse>(reply);
    if (!block) return Unexpected(Error::message(std::move(block.error().message)));
    return std::move(*block);
}

Result<std::vector<Realized>> realized_lines(const RealizedResponse& response) {
    // Unlike RealizedSummary::from_reply, an absent, null or unmatched block here yields an empty
    // list rather than an error.
    if (!response.XBBOPACCS || response.XBBOPACCS->is_null()) return std::vector<Realized>{};
    const Json* list = find_pointer(*response.XBBOPACCS, kLines);
    if (!list) return std::vector<Realized>{};
    return read_lines(*list);
}

Result<std::vector<RealizedSummary>> RealizedSummary::from_reply(const RealizedResponse& response,
                                                                 std::string start_date, std::string end_date) {
    if (!response.XBBOPACCS || response.XBBOPACCS->is_null())
        return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    const Json* list = find_pointer(*response.XBBOPACCS, kLines);
    if (!list) return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    auto lines = read_lines(*list);
    if (!lines) return Unexpected(std::move(lines.error()));
    return from_lines(*lines, start_date, end_date);
}

Result<std::vector<RealizedSummary>> RealizedSummary::from_lines(const std::vector<Realized>& lines,
                                                                 const std::string& start_date,
                                                                 const std::string& end_date) {
    using Key = std::tuple<std::string, BSAction, OrderType>;
    std::map<Key, std::size_t> index;  // group key -> position in `groups`
    std::vector<RealizedSummary> groups;
    std::vector<double> amounts;  // sum of quantity x price, per group
    for (const Realized& line : lines) {
        // try_emplace stores the next free position only when the key is new, so `fresh` says
        // whether a group must be appended; groups and amounts grow together and share that
        // position.
        const auto [at, fresh] = index.try_emplace(Key{line.stock_no, line.buy_sell, line.order_type}, groups.size());
        if (fresh) {
            // Branch and account are not part of the key, so they come from the group's first
            // line.
            groups.push_back({start_date, end_date, line.branch_no, line.account, line.stock_no, line.buy_sell,
                              line.order_type, 0, 0.0, 0});
            amounts.push_back(0.0);
        }
        RealizedSummary& group = groups[at->second];
        if (__builtin_add_overflow(group.filled_qty, line.filled_qty, &group.filled_qty))
            return out_of_range(group, "filled quantity", "i32");
        // The amount is kept in double outside the summary so the average can be weighted by
        // quantity. Example: 1000 at 50 and 2000 at 53 add to 156000 over quantity 3000, giving
        // 52.
        amounts[at->second] += static_cast<double>(line.filled_qty) * line.filled_price;
        // Profit minus loss is formed in 64 bits, where two 32-bit values cannot overflow, so only
        // the running sum needs a check. Example: profit 300 on one line and loss 100 on another
        // sum to 200.
        const std::int64_t net =
            static_cast<std::int64_t>(line.realized_profit) - static_cast<std::int64_t>(line.realized_loss);
        if (__builtin_add_overflow(group.realized_profit_and_loss, net, &group.realized_profit_and_loss))
            return out_of_range(group, "profit and loss", "i64");
    }
    // Averages are taken once, after every line is folded in, when each group's quantity and
    // amount are final.
    for (std::size_t i = 0; i < groups.size(); ++i)
        groups[i].filled_avg_price = amounts[i] / static_cast<double>(groups[i].filled_qty);
    return groups;
}

}  // namespace sdk_core::kestal::models
