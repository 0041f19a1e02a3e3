// The envelope of every call to the conditional-order service: the service
// operation name ("webapi") and the operation's request as compact JSON text
// ("request") in one body with the stock common part and no account, sent on
// the operation's route (placements and cancellation signed, queries not),
// and the reply's "RESPONSE" read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/command.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/methods.hpp"
#include "kestal/models/condition/reply.hpp"
#include "kestal/models/contract.hpp"

namespace sdk_core::kestal::condition {

inline constexpr std::string_view kClient = "client";
inline constexpr std::string_view kTarget = "sdk_core::kestal::kestal_sdk::condition";

// The common part of the placements: domain "1", sub_domain "0", no clerk,
// no function code, no async flag.
StockCommon stock_default();

// The request text: compact JSON, object keys in byte order.
std::string request_text(const nlohmann::json& request);

// The body of a conditional-order call: the payload and the common part, no
// account.
Command set_command(models::ConditionSet payload, StockCommon common);
Command get_command(models::ConditionGet payload, StockCommon common);

// One call on the route of `operation`. The connector lock is held only
// around the call and its wait; after it, "<label><elapsed>" is logged at
// Info to the client log, whatever the outcome. The reply value has passed
// the reply status check.
Result<nlohmann::json> call(KestalSdk& sdk, Command command, methods::Operation operation, std::string_view label);

// The reply's "RESPONSE" member; null when there is none or the reply is
// not an object.
nlohmann::json response_of(const nlohmann::json& reply);

// A placement's reply: the new order's GUID (none when the service gave
// none), the reader's failure, or the refusal (the advisory text). The order
// was sent, so a reply that cannot be read is logged at Error with its whole
// text, for the order to be found again.
Result<std::optional<std::string>> placement_reply(const nlohmann::json& reply);

}  // namespace sdk_core::kestal::condition
