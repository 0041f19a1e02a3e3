// The bank balance of a stock account (`BankRemain`, the same record on the
// wire and in Python).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/utils.hpp"

namespace sdk_core::kestal::models {

struct BankRemain {
    std::string branch_no;
    std::string account;
    std::string currency;
    std::int64_t balance = 0;
    std::int64_t available_balance = 0;

    // The first record of the list at
    // "/XBBASLDRS/XBBASLDRS/0/XBBASLDRS/XBBASLDRS", every record of which
    // must read: EmptyTargetResponseError for an absent or empty list,
    // OtherError with the reader's text for a record that does not read or a
    // target that is no list.
    static Result<BankRemain> from_reply(const Json& reply);

    bool operator==(const BankRemain&) const = default;
};

constexpr auto fields(type_tag<BankRemain>) {
    using R = BankRemain;
    return record<R>("BankRemain", KV_FIELD("comp", branch_no, utils::deserialize_number_as_string),
                     KV_FIELD("sett", account), KV_FIELD("curr", currency), KV_FIELD("dbor", balance),
                     KV_FIELD("dbpr", available_balance))
        .shown(text_form::OptionalStyle::Bare);
}

}  // namespace sdk_core::kestal::models
