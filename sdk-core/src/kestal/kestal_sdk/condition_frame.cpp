/*
 * Wraps conditional-order requests into commands, sends them and reads placement replies. Both
 * command builders make the same shape: no account, the given common part, the payload and a
 * trailing 1. call holds the connector lock only for the send and wait, then logs the label with
 * the elapsed time. placement_reply reads the reply's "RESPONSE" member into a ConditionResult
 * before turning it into the GUID or refusal.
 */
#include "kestal/kestal_sdk/condition_frame.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "kestal/method_call.hpp"

namespace sdk_core::kestal::condition {

namespace m = models;

StockCommon stock_default() { return StockCommon::stock(); }

std::string request_text(const nlohmann::json& request) { return json_text(request); }

Command set_command(m::ConditionSet payload, StockCommon common) {
    return Command{std::nullopt, std::move(common), std::move(payload), 1};
}

Command get_command(m::ConditionGet payload, StockCommon common) {
    return Command{std::nullopt, std::move(common), std::move(payload), 1};
}

Result<nlohmann::json> call(KestalSdk& sdk, Command command, methods::Operation operation, std::string_view label) {
    // The clock starts before the lock is taken, so the logged time includes any wait for the
    // connector.
    const auto start = std::chrono::steady_clock::now();
    Result<nlohmann::json> reply = [&] {
        ConnectorCell& cell = *sdk.connector();
        std::lock_guard lock(cell.mutex);
        return cell.connector.call(std::move(command), methods::route(operation));
    }();
    KV_LOG(Info, kClient, "{}{}", label, foundation::duration_text(std::chrono::steady_clock::now() - start));
    return reply;
}

nlohmann::json response_of(const nlohmann::json& reply) {
    // A reply without "RESPONSE" gives null, which the ConditionResult reader then fails on.
    if (!reply.is_object()) return nullptr;
    const auto at = reply.find("RESPONSE");
    if (at == reply.end()) return nullptr;
    return *at;
}

Result<std::optional<std::string>> placement_reply(const nlohmann::json& reply) {
    auto result = m::from_value<m::ConditionResult>(response_of(reply));
    if (!result) {
        // The enabled check keeps the whole reply from being turned into text when Error logging
        // is off.
        if (logger::enabled(logger::Level::Error, kTarget))
            logger::write(logger::Level::Error, kTarget,
                          "[condition order] sent, reply not readable: " + result.error().message +
                              "; reply=" + json_text(reply));
        return Unexpected(m::decode_failure(std::move(result.error())));
    }
    return m::reply_into_result(std::move(*result));
}

}  // namespace sdk_core::kestal::condition
