// What the conditional-order service answers: the status of every reply
// (`Reply`) and a placement's answer (`ConditionResult`, the new order's
// GUID in `ConditionOrderResult`). Each placement kind answers under a key of
// its own; all four name the one field.
#pragma once

#include <optional>
#include <string>

#include "foundation/error.hpp"
#include "kestal/models/record.hpp"

namespace sdk_core::kestal::models {

struct ConditionOrderResult {
    std::optional<std::string> guid;

    bool operator==(const ConditionOrderResult&) const = default;
};

constexpr auto fields(type_tag<ConditionOrderResult>) {
    using R = ConditionOrderResult;
    return record<R>("ConditionOrderResult", KV_FIELD("GUID", guid)).shown(text_form::OptionalStyle::Wrapped);
}

struct Reply {
    std::string replyCode;
    std::string advisory;

    bool operator==(const Reply&) const = default;
};

constexpr auto fields(type_tag<Reply>) {
    using R = Reply;
    return record<R>("Reply", field("replyCode", &R::replyCode), field("advisory", &R::advisory));
}

struct ConditionResult {
    ConditionOrderResult SmartOrderResponse;
    Reply reply;

    bool operator==(const ConditionResult&) const = default;
};

constexpr auto fields(type_tag<ConditionResult>) {
    using R = ConditionResult;
    return record<R>("ConditionResult",
                     field("SmartOrderResponse", &R::SmartOrderResponse)
                         .also("SmartOrder2Response", "SmartOrderAPIResponse", "SmartOrderDTResponse"),
                     field("reply", &R::reply));
}

// Success only for the reply code "0" exactly; any other code fails with
// the advisory text as it stands (OtherError).
Result<void> reply_into_result(const Reply& reply);

// A placement's GUID (none when the service gave none), or the refusal.
Result<std::optional<std::string>> reply_into_result(ConditionResult result);

// A reply record that cannot be read: its reader's text, unchanged.
Error decode_failure(DecodeError error);

}  // namespace sdk_core::kestal::models
