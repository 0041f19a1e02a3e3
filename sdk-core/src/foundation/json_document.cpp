#include "foundation/json_document.hpp"

#include <simdjson.h>

namespace sdk_core::foundation {

std::optional<JsonDocument> JsonDocument::parse(std::string_view text, std::size_t max_depth) {
    // The structural index buffers grow to the largest text seen on the
    // thread and are reused; each document gets its own tape and strings,
    // since it outlives the next parse.
    thread_local simdjson::dom::parser parser;
    if (parser.max_depth() != max_depth) {
        if (parser.allocate(std::max(parser.capacity(), text.size()), max_depth) != simdjson::SUCCESS)
            return std::nullopt;
    }
    auto doc = std::make_shared<simdjson::dom::document>();
    if (parser.parse_into_document(*doc, text.data(), text.size(), true).error() != simdjson::SUCCESS)
        return std::nullopt;
    return JsonDocument(std::move(doc));
}

simdjson::dom::element JsonDocument::root() const { return doc_->root(); }

nlohmann::json JsonDocument::to_json() const { return to_nlohmann(root()); }

nlohmann::json to_nlohmann(simdjson::dom::element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
        case element_type::ARRAY: {
            auto out = nlohmann::json::array();
            const simdjson::dom::array items = value.get_array().value_unsafe();
            for (auto item : items) out.push_back(to_nlohmann(item));
            return out;
        }
        case element_type::OBJECT: {
            auto out = nlohmann::json::object();
            const simdjson::dom::object entries = value.get_object().value_unsafe();
            for (auto [key, item] : entries) out[std::string(key)] = to_nlohmann(item);
            return out;
        }
        case element_type::INT64: {
            const std::int64_t i = value.get_int64().value_unsafe();
            if (i >= 0) return static_cast<std::uint64_t>(i);
            return i;
        }
        case element_type::UINT64: return value.get_uint64().value_unsafe();
        case element_type::DOUBLE: return value.get_double().value_unsafe();
        case element_type::STRING: return std::string(value.get_string().value_unsafe());
        case element_type::BOOL: return value.get_bool().value_unsafe();
        case element_type::NULL_VALUE: return nullptr;
    }
    return nullptr;
}

}  // namespace sdk_core::foundation
