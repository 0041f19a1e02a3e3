// The status block of every reply and the check that every reply passes
// before its records are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/record.hpp"
#include "transport/waiting_call_registry.hpp"

namespace sdk_core::kestal::types {

// "/TAStatus" of a reply: code 0 with no error mark is success.
struct TAStatus {
    std::string date;
    std::string time;
    std::int64_t code = 0;
    std::int64_t count = 0;
    std::optional<std::string> cause;  // the server's explanation of a failure
    std::optional<std::string> erro;   // error mark; absent or "0" means none

    static models::Decoded<TAStatus> from_value(nlohmann::json value);

    // True when `code` is not 0, or when `erro` is present and not exactly "0".
    bool is_error() const;

    bool operator==(const TAStatus&) const = default;
};

constexpr auto fields(models::type_tag<TAStatus>) {
    using models::field;
    return models::record<TAStatus>("TAStatus",                      //
                                    field("date", &TAStatus::date),   //
                                    field("time", &TAStatus::time),   //
                                    field("code", &TAStatus::code),   //
                                    field("count", &TAStatus::count), //
                                    field("cause", &TAStatus::cause), //
                                    field("erro", &TAStatus::erro));
}

// Hands the reply back unchanged when it succeeded: a reply whose
// "/TASystem" "oprn" is "BatXBFTXOrd" or that has no "/TAStatus" always
// does. A failing status gives ResponseError with the status's `cause` (empty
// when none); a status block that cannot be read gives ResponseParseError
// with the decoding message.
Result<nlohmann::json> check_reply_status(nlohmann::json body);
// The same for a reply body as it arrived (document or nlohmann value).
Result<transport::Raw> check_reply_status(transport::Raw body);

// A batch reply passes the check above whatever its status. One that carries
// no list at "/XBFTXORDS/XBFTXORDS" and a failing status is a refusal all the
// same: ResponseError with the status's `cause`. Any other reply passes.
Result<void> check_batch_refusal(const transport::Raw& reply);

}  // namespace sdk_core::kestal::types
