// Variations of a JSON object for table-driven decoding tests.
#pragma once

#include <initializer_list>

#include <nlohmann/json.hpp>

namespace kv_test {

// The object with the given members set (added or replaced).
inline nlohmann::json with(nlohmann::json body, const nlohmann::json& changes) {
    for (auto& [k, v] : changes.items()) body[k] = v;
    return body;
}

// The object without the given members.
inline nlohmann::json without(nlohmann::json body, std::initializer_list<const char*> keys) {
    for (const auto* k : keys) body.erase(k);
    return body;
}

}  // namespace kv_test
