// Request records of conditional and trailing orders: the service name and
// the request's own JSON text. Their commands carry no account.
#pragma once

#include <string>
#include <string_view>

#include "kestal/models/record.hpp"
#include "kestal/models/request_fields.hpp"

namespace sdk_core::kestal::models {

struct ConditionSet {
    std::string webapi;
    std::string request;
};

struct ConditionGet {
    std::string webapi;
    std::string request;
};

constexpr auto fields(type_tag<ConditionSet>) {
    using R = ConditionSet;
    return record<R>("ConditionSet", field("webapi", &R::webapi), field("request", &R::request));
}

constexpr auto fields(type_tag<ConditionGet>) {
    using R = ConditionGet;
    return record<R>("ConditionGet", field("webapi", &R::webapi), field("request", &R::request));
}

}  // namespace sdk_core::kestal::models
