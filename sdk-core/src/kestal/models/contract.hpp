// Request records of conditional and trailing orders: the service name and
// the request's own JSON text. Their commands carry no account.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "kestal/models/request_fields.hpp"

namespace sdk_core::kestal::models {

struct ConditionSet {
    std::string webapi;
    std::string request;

    static constexpr std::string_view debug_name = "ConditionSet";
    static constexpr auto fields() {
        return std::tuple{field("webapi", &ConditionSet::webapi, "webapi"),
                          field("request", &ConditionSet::request, "request")};
    }
};

struct ConditionGet {
    std::string webapi;
    std::string request;

    static constexpr std::string_view debug_name = "ConditionGet";
    static constexpr auto fields() {
        return std::tuple{field("webapi", &ConditionGet::webapi, "webapi"),
                          field("request", &ConditionGet::request, "request")};
    }
};

}  // namespace sdk_core::kestal::models
