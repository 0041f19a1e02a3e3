// The body of a request: the account part, the common part, the payload's
// own keys and "_json", flattened into one key-ordered JSON object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/auth.hpp"
#include "kestal/models/contract.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/request_fields.hpp"
#include "kestal/models/stock.hpp"

namespace sdk_core::kestal {

// The common part of a request.
struct StockCommon {
    std::optional<models::FunctionType> oxtp;
    std::optional<std::string> clerk;
    std::string domain;
    std::string sub_domain;
    std::optional<std::int32_t> async_flag;

    // domain "1", sub_domain "0", nothing else set.
    static StockCommon stock() { return {std::nullopt, std::nullopt, "1", "0", std::nullopt}; }
    // domain "2", sub_domain "0", nothing else set.
    static StockCommon futopt() { return {std::nullopt, std::nullopt, "2", "0", std::nullopt}; }

    bool operator==(const StockCommon&) const = default;
};

constexpr auto fields(models::type_tag<StockCommon>) {
    using models::field;
    using R = StockCommon;
    return models::record<R>("StockCommon", KV_FIELD("_oxtp", oxtp), field("clerk", &R::clerk),
                             KV_FIELD("domn", domain), KV_FIELD("sbdm", sub_domain), KV_FIELD("_asyn", async_flag));
}

// "_asyn" of a single order change sent with `unblock`.
inline constexpr std::int32_t kUnblockAsyncFlag = 2;

// Every record that travels inside a Command.
using Payload = std::variant<
    models::StockOrder, models::CancelOrderRequest, models::ModifyPrice, models::ModifyQuantity,
    models::InventoryRequest, models::BankRemainRequest, models::UnrealizedProfit, models::RealizedProfit,
    models::QuerySettlementsRequest, models::MaintenanceNew, models::MarginLoanQuota,
    models::OrderResultRequest, models::OrderHistoryRequest, models::DealtHistoryRequest,
    models::BatchOrderListRequest, models::BatchOrderDetailRequest, models::BatchPlaceOrderRequest,
    models::BatchCancelOrderRequest, models::BatchModifyQuantityRequest, models::BatchModifyPriceRequest,
    models::RecoverEvent, models::ConditionSet, models::ConditionGet>;

// One request body.
struct Command {
    std::optional<models::CoreAccount> account;
    std::optional<StockCommon> stock_common;
    Payload data;
    std::int32_t is_json = 1;
};

// What a method call sends: a Command, or one of the flat login records that
// are the whole body by themselves.
using Request = std::variant<Command, models::AuthenticatePhase1, models::AuthenticatePhase2,
                             models::DMAAuthenticate, models::AuthEncrypt>;

// The body object. Fails only when a payload refuses its values (a batch
// price change entry with neither a new price nor a new price type).
Result<nlohmann::json> serialize(const Command& command);
Result<nlohmann::json> serialize(const Request& request);

// Diagnostic texts ("Command { account: Some(Account { ... }), ... }").
// Passwords and login signatures are masked.
std::string debug_text(const Payload& payload);
std::string debug_text(const Command& command);
std::string debug_text(const Request& request);

}  // namespace sdk_core::kestal
