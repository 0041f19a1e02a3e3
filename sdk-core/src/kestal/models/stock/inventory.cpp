/*
 * Decodes the inventory and unrealized-gains replies into Python-facing lines. An inventory line
 * arrives as one flat object that mixes its own keys with whole-lot and odd-lot figure keys.
 * InventoryInner::from_value moves each table's keys into a separate object, decodes the three and
 * joins them, and from_hidden then flattens the result into Inventory. The reply functions decode
 * the outer block and read the list at a fixed JSON pointer through lines_at, which treats a
 * missing block or list as empty. The two reply functions differ in how they report a bad outer
 * block.
 */
#include "kestal/models/stock/inventory.hpp"

#include <utility>

namespace sdk_core::kestal::models {
namespace {

// The members of `entries` whose keys T's table names, moved out.
template <class T> Json::object_t take_keys_of(Json::object_t& entries) {
    Json::object_t taken;
    for (auto it = entries.begin(); it != entries.end();) {
        // match_field gives a value below the table's size only for a key that one of T's fields
        // names.
        if (match_field<T>(it->first) < table_of<T>.size) {
            taken.emplace(it->first, std::move(it->second));
            // erase returns the next position, so the loop advances here instead of through ++it.
            // Removed keys are invisible to the next table's pass.
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// The list at `pointer` inside a block, each element read with `read`: an
// absent block or list is empty; a target that is not a list, or an element
// that does not read, is ResponseParseError with the reader's text.
template <class T, class Read>
Result<std::vector<T>> lines_at(const std::optional<Json>& block, std::string_view pointer, Read read) {
    // A JSON null block counts as absent, so it yields an empty list rather than a type failure.
    if (!block || block->is_null()) return std::vector<T>{};
    const Json* found = find_pointer(*block, pointer);
    if (!found) return std::vector<T>{};
    auto lines = list_from_value<T>(*found, read);
    // Any list or element failure is recast as ResponseParseError, keeping the reader's text.
    if (!lines) return Unexpected(lines.error().to_response_parse());
    return std::move(*lines);
}

}  // namespace

Decoded<InventoryInner> InventoryInner::from_value(Json value) {
    if (!value.is_object()) return DecodeFailure(decode::invalid_type(value, "struct InventoryInner"));
    auto& entries = value.get_ref<Json::object_t&>();
    // A key goes to the first table that names it. The five own keys and the two nine-key figure
    // sets share none, and keys that no table names are dropped along with value.
    Json own(take_keys_of<InventoryInner>(entries));
    Json whole(take_keys_of<InventoryStock>(entries));
    Json odd(take_keys_of<InventoryOdd>(entries));
    auto line = models::from_value<InventoryInner>(std::move(own));
    // The own keys are decoded first, so their failure is returned before the figure keys are
    // examined.
    if (!line) return line;
    auto stock = models::from_value<InventoryStock>(std::move(whole));
    if (!stock) return DecodeFailure(std::move(stock.error()));
    auto odd_lots = models::from_value<InventoryOdd>(std::move(odd));
    if (!odd_lots) return DecodeFailure(std::move(odd_lots.error()));
    line->stock = *stock;
    line->odd = *odd_lots;
    return line;
}

Inventory Inventory::from_hidden(InventoryInner inner) {
    Inventory out;
    out.date = std::move(inner.date);
    out.account = std::move(inner.ptid);
    out.branch_no = std::move(inner.comp);
    out.stock_no = std::move(inner.symb);
    // fsno becomes order_type and also gates the odd-lot copy below.
    out.order_type = inner.fsno;
    const InventoryStock& s = inner.stock;
    out.lastday_qty = s.lastday_qty;
    out.buy_qty = s.buy_qty;
    out.buy_filled_qty = s.buy_filled_qty;
    out.buy_value = s.buy_value;
    out.today_qty = s.today_qty;
    out.tradable_qty = s.tradable_qty;
    out.sell_qty = s.sell_qty;
    out.sell_filled_qty = s.sell_filled_qty;
    out.sell_value = s.sell_value;
    // Odd lots are kept for plain stock positions only.
    if (inner.fsno == OrderType::Stock) out.odd = inner.odd;
    return out;
}

Decoded<Inventory> Inventory::from_inner(Json value) {
    auto inner = InventoryInner::from_value(std::move(value));
    if (!inner) return DecodeFailure(std::move(inner.error()));
    // from_hidden cannot fail, so only the decode above can produce a DecodeFailure.
    return from_hidden(std::move(*inner));
}

Decoded<InventoryResponse> InventoryResponse::from_value(Json value) {
    return models::from_value<InventoryResponse>(std::move(value));
}

Result<std::vector<Inventory>> inventories_from_reply(const Json& reply) {
    auto block = InventoryResponse::from_value(reply);
    if (!block) return Unexpected(block.error().to_response_parse());
    // An absent XBFTXACC or a missing list yields an empty vector, not an error.
    return lines_at<Inventory>(block->XBFTXACC, "/XBBACCFSS/XBBACCFSS", &Inventory::from_inner);
}

UnrealizedData UnrealizedData::from_hidden(Unrealized line) {
    // Positional initialization follows UnrealizedData's member order: comp lands in branch_no,
    // sett in account, jodo30060 in unrealized_profit and joco30060 in unrealized_loss. Reordering
    // those members would misassign these values without any error.
    return {std::move(line.date), std::move(line.comp), std::move(line.sett), std::move(line.symb),
            line.losh,            line.astr,            line.aspr,            line.asvs,
            line.assh,            line.jodo30060,       line.joco30060};
}

Decoded<UnrealizedData> UnrealizedData::from_inner(Json value) {
    auto line = models::from_value<Unrealized>(std::move(value));
    if (!line) return DecodeFailure(std::move(line.error()));
    return from_hidden(std::move(*line));
}

Decoded<UnrealizedResponse> UnrealizedResponse::from_value(Json value) {
    return models::from_value<UnrealizedResponse>(std::move(value));
}

Result<std::vector<UnrealizedData>> unrealized_from_reply(const Json& reply) {
    auto block = UnrealizedResponse::from_value(reply);
    // A bad outer block is a plain message error here, not the ResponseParseError used for
    // inventories.
    if (!block) return Unexpected(Error::message(std::move(block.error().message)));
    return lines_at<UnrealizedData>(block->XBBASLDRS, "/XBBASLDRS/0/XBBASSETS/XBBASSETS", &UnrealizedData::from_inner);
}

}  // namespace sdk_core::kestal::models
