/*
 * Turns a Command or Request into its JSON body and its diagnostic text by visiting the variants
 * and delegating each record to models::write_fields or models::debug_text. A Command writes the
 * account part, the common part, the payload and then "_json" into one object. The flat login
 * records are the whole body.
 */
#include "kestal/command.hpp"

#include <type_traits>

namespace sdk_core::kestal {
namespace {

// Writes a payload's keys; only the batch price change can refuse.
Result<void> write_payload(const Payload& payload, nlohmann::json& body) {
    return std::visit(
        [&](const auto& record) -> Result<void> {
            // Decided per record type at compile time: only a write_fields that returns
            // Result<void> can fail. Every other record counts as written.
            if constexpr (std::is_same_v<decltype(models::write_fields(record, body)), Result<void>>) {
                return models::write_fields(record, body);
            } else {
                models::write_fields(record, body);
                return {};
            }
        },
        payload);
}

}  // namespace

Result<nlohmann::json> serialize(const Command& command) {
    auto body = nlohmann::json::object();
    // Later writes overwrite earlier ones with the same key, so this order sets which part wins.
    if (command.account) models::write_fields(*command.account, body);
    if (command.stock_common) models::write_fields(*command.stock_common, body);
    // The payload comes after the common part: its keys win.
    if (auto written = write_payload(command.data, body); !written) return Unexpected(std::move(written.error()));
    // Set last, so it overrides any "_json" a part wrote.
    body["_json"] = command.is_json;
    return body;
}

Result<nlohmann::json> serialize(const Request& request) {
    if (const auto* command = std::get_if<Command>(&request)) return serialize(*command);
    auto body = nlohmann::json::object();
    std::visit(
        [&](const auto& record) {
            // Command is already handled above. The if constexpr keeps write_fields from being
            // instantiated for it.
            if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(record)>, Command>)
                models::write_fields(record, body);
        },
        request);
    return body;
}

std::string debug_text(const Payload& payload) {
    return std::visit([](const auto& record) { return models::debug_text(record); }, payload);
}

std::string debug_text(const Command& command) {
    std::string out = "Command { account: ";
    out += command.account ? "Some(" + models::debug_text(*command.account) + ")" : "None";
    out += ", stock_common: ";
    out += command.stock_common ? "Some(" + models::debug_text(*command.stock_common) + ")" : "None";
    out += ", data: ";
    out += debug_text(command.data);
    out += ", is_json: ";
    // to_string prints the integer, so the default gives "is_json: 1".
    out += std::to_string(command.is_json);
    out += " }";
    return out;
}

std::string debug_text(const Request& request) {
    return std::visit(
        [](const auto& record) -> std::string {
            // Command has its own debug_text in this namespace, which wraps its optional parts as
            // Some(...) or None.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record)>, Command>)
                return debug_text(record);
            else
                return models::debug_text(record);
        },
        request);
}

}  // namespace sdk_core::kestal
