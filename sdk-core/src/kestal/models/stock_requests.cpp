// Body writers of the batch order changes.
#include <string>

#include <fmt/format.h>

#include "kestal/models/codes.hpp"
#include "kestal/models/stock.hpp"

namespace sdk_core::kestal::models {
namespace {

// Keys of entry i carry i in decimal: "txse1", "txse10".
std::string numbered(std::string_view key, std::size_t i) { return fmt::format("{}{}", key, i); }

// The fixed keys of the cancel and modify batches.
void write_change_batch_keys(nlohmann::json& body, FunctionType oxtp) {
    body["_oxtp"] = std::string(code(oxtp));
    body["domn"] = "1";
    body["sbdm"] = "0";
    body["lino"] = "0";
    body["sess"] = "0";
}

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
    body["_oxtp"] = "10";
    std::size_t i = 0;
    for (const auto& o : record.orders) {
        ++i;
        body[numbered("lino", i)] = std::string(code(o.market_type));
        body[numbered("sess", i)] = o.sess.value_or("0");
        body[numbered("losh", i)] = std::string(code(o.buy_sell));
        body[numbered("symb", i)] = o.stock_no;
        body[numbered("txpt", i)] = std::string(code(o.price_type));
        body[numbered("txpr", i)] = o.price ? nlohmann::json(*o.price) : nlohmann::json(nullptr);
        body[numbered("txsh", i)] = o.quantity;
        body[numbered("txcn", i)] = std::string(code(o.time_in_force));
        body[numbered("txtr", i)] = std::string(code(o.order_type));
        if (o.user_def) body[numbered("clor", i)] = *o.user_def;
    }
}

void write_fields(const BatchCancelOrderRequest& record, nlohmann::json& body) {
    write_change_batch_keys(body, FunctionType::CancelOrder);
    std::size_t i = 0;
    for (const auto& seq_no : record.seq_nos) body[numbered("txse", ++i)] = seq_no;
}

void write_fields(const BatchModifyQuantityRequest& record, nlohmann::json& body) {
    write_change_batch_keys(body, FunctionType::ModifyQuantity);
    std::size_t i = 0;
    for (const auto& e : record.entries) {
        ++i;
        body[numbered("txse", i)] = e.txse;
        body[numbered("ttva", i)] = e.new_quantity;
    }
}

Result<void> write_fields(const BatchModifyPriceRequest& record, nlohmann::json& body) {
    write_change_batch_keys(body, FunctionType::ModifyPrice);
    std::size_t i = 0;
    for (const auto& e : record.entries) {
        ++i;
        if (!e.new_price && !e.new_price_type) return Unexpected(Error::message(std::string(kModifyPriceNeedsNewPrice)));
        body[numbered("txse", i)] = e.txse;
        if (e.new_price) body[numbered("ttra", i)] = *e.new_price;
        if (e.new_price_type) body[numbered("ttpt", i)] = std::string(code(*e.new_price_type));
    }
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
