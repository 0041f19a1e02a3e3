// Body writers of the batch order changes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kestal/models/codes.hpp"
#include "kestal/models/stock.hpp"

namespace sdk_core::kestal::models {
namespace {

// The fixed keys of the cancel and modify batches.
void write_change_batch_keys(nlohmann::json& body, FunctionType oxtp) {
    // The function type's code goes under "_oxtp". The other four keys hold fixed text values that
    // the cancel and modify batches share.
    body["_oxtp"] = std::string(code(oxtp));
    body["domn"] = "1";
    body["sbdm"] = "0";
    body["lino"] = "0";
    body["sess"] = "0";
}

// Writes every entry with its position from 1.
template <class T> void write_entries(const std::vector<T>& entries, nlohmann::json& body) {
    // Because `i` is pre-incremented, positions start at 1. Three entries are written with
    // BatchEntry 1, 2 and 3.
    std::size_t i = 0;
    for (const auto& e : entries) write_fields(e, body, BatchEntry{++i});
}

// Builds "Name([a, b])", with ", " placed before every item except the first. An empty list gives
// "Name([])".
template <class T> std::string debug_list(std::string_view name, const std::vector<T>& entries) {
    std::string out(name);
    out += "([";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += debug_value(entries[i]);
    }
    out += "])";
    return out;
}

}  // namespace

void write_fields(const BatchPlaceOrderRequest& record, nlohmann::json& body) {
    // Place batches carry the literal code "10" and none of the fixed keys that the change batches
    // write.
    body["_oxtp"] = "10";
    write_entries(record.orders, body);
}

void write_fields(const BatchCancelOrderRequest& record, nlohmann::json& body) {
    write_change_batch_keys(body, FunctionType::CancelOrder);
    std::size_t i = 0;
    // Each sequence number is stored under the key that `BatchEntry{i}.key("txse")` gives for its
    // 1-based position.
    for (const auto& seq_no : record.seq_nos) body[BatchEntry{++i}.key("txse")] = seq_no;
}

void write_fields(const BatchModifyQuantityRequest& record, nlohmann::json& body) {
    write_change_batch_keys(body, FunctionType::ModifyQuantity);
    write_entries(record.entries, body);
}

Result<void> write_fields(const BatchModifyPriceRequest& record, nlohmann::json& body) {
    // The fixed keys are written before the entries are checked, so a refused batch still leaves
    // them in `body`.
    write_change_batch_keys(body, FunctionType::ModifyPrice);
    // The whole batch is refused, whatever position the bad entry has.
    for (const auto& e : record.entries)
        if (!e.new_price && !e.new_price_type) return Unexpected(Error::message(std::string(kModifyPriceNeedsNewPrice)));
    // Reached only when every entry has a new price, a new price type, or both.
    write_entries(record.entries, body);
    return {};
}

std::string debug_text(const BatchPlaceOrderRequest& record) {
    return debug_list("BatchPlaceOrderRequest", record.orders);
}
std::string debug_text(const BatchCancelOrderRequest& record) {
    return debug_list("BatchCancelOrderRequest", record.seq_nos);
}
std::string debug_text(const BatchModifyQuantityRequest& record) {
    return debug_list("BatchModifyQuantityRequest", record.entries);
}
std::string debug_text(const BatchModifyPriceRequest& record) {
    return debug_list("BatchModifyPriceRequest", record.entries);
}

}  // namespace sdk_core::kestal::models
