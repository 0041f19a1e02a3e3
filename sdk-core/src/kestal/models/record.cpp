/*
 * Turns JSON values into the scalars that record tables need, and builds the failure texts for
 * when they do not fit. Each reader comes in two forms, one over an nlohmann Json value and one
 * over a JsonView of a parsed document. The two forms describe values with the same words, so both
 * paths give identical texts such as "invalid type: null, expected i32". The file also resolves
 * JSON pointers over both kinds of value, sharing the token unescaping and the array-index rules.
 */
#include "kestal/models/record.hpp"

#include "kestal/models/json_view.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace sdk_core::kestal::models {
namespace decode {

// Example: 3 gives "integer `3`", true gives "boolean `true`", and an array gives "sequence".
// invalid_type combines these, so a 3 where a string is needed reads "invalid type: integer `3`,
// expected a string".
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        // Floats are printed through decimal_text, not through fmt's default formatting of a
        // double.
        case Json::value_t::number_float: return fmt::format("floating point `{}`", decimal_text(value.get<double>()));
        case Json::value_t::string: return "string " + debug_quote(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        // These two kinds have no JSON text form, but they still get a name so the switch covers
        // every value_t.
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: return "unit value";
    }
    // Reached only if the type holds a value outside the listed enumerators.
    return "unit value";
}

// Uses the same words as the Json overload. An integer 5 reads "integer `5`" whether nlohmann
// stored it as unsigned or simdjson stored it as INT64.
std::string describe(const JsonView& value) {
    using simdjson::dom::element_type;
    const auto e = value.element();
    switch (e.type()) {
        case element_type::NULL_VALUE: return "null";
        case element_type::BOOL: return e.get_bool().value_unsafe() ? "boolean `true`" : "boolean `false`";
        case element_type::INT64: return fmt::format("integer `{}`", e.get_int64().value_unsafe());
        case element_type::UINT64: return fmt::format("integer `{}`", e.get_uint64().value_unsafe());
        case element_type::DOUBLE:
            return fmt::format("floating point `{}`", decimal_text(e.get_double().value_unsafe()));
        case element_type::STRING: return "string " + debug_quote(value.string());
        case element_type::ARRAY: return "sequence";
        case element_type::OBJECT: return "map";
    }
    // Fallback for any element type the switch does not list.
    return "unit value";
}

DecodeError invalid_type(const JsonView& value, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

DecodeError invalid_value(const JsonView& value, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", describe(value), expected)};
}

DecodeError invalid_type(const Json& value, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

DecodeError invalid_value(const Json& value, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", describe(value), expected)};
}

// Example: a five-item array for a four-field record gives "invalid length 5, expected fewer
// elements in array".
DecodeError invalid_length(std::size_t length, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", length, expected)};
}

DecodeError missing_field(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }

DecodeError duplicate_field(std::string_view key) { return {fmt::format("duplicate field `{}`", key)}; }

// ("Wrapper", 1) gives "struct Wrapper with 1 element"; a count of 2 gives "elements".
std::string struct_with_elements(std::string_view name, std::size_t count) {
    return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

}  // namespace decode

// Moves the string out of the value, which leaves the caller's Json holding a moved-from string.
Decoded<std::string> string_from_value(Json&& value) {
    if (!value.is_string()) return DecodeFailure(decode::invalid_type(value, "a string"));
    return std::move(value.get_ref<std::string&>());
}

// nlohmann stores non-negative integers as unsigned, so both branches are needed. 3000000000 fails
// the unsigned check as an invalid value, -5 passes the signed branch, and 1.5 is an invalid type.
Decoded<std::int32_t> i32_from_value(const Json& value) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi)) return DecodeFailure(decode::invalid_value(value, "i32"));
        return static_cast<std::int32_t>(u);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i < lo || i > hi) return DecodeFailure(decode::invalid_value(value, "i32"));
        return static_cast<std::int32_t>(i);
    }
    return DecodeFailure(decode::invalid_type(value, "i32"));
}

// Negative integers always fit, so only the unsigned branch needs a range check.
Decoded<std::int64_t> i64_from_value(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return DecodeFailure(decode::invalid_value(value, "i64"));
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return DecodeFailure(decode::invalid_type(value, "i64"));
}

// Any integer is accepted and converted. Beyond 2^53 the double may round, so 2^53 + 1 comes back
// as 2^53.
Decoded<double> f64_from_value(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) return value.get<double>();
    return DecodeFailure(decode::invalid_type(value, "f64"));
}

// A document's numbers: integers up to 2^63 - 1 are INT64 (negative or not),
// larger ones UINT64, the rest DOUBLE.

Decoded<std::string> string_from_value(const JsonView& value) {
    if (!value.is_string()) return DecodeFailure(decode::invalid_type(value, "a string"));
    return std::string(value.string());
}

// Because the document keeps every integer up to 2^63 - 1 as INT64, 4000000000 arrives as INT64
// and fails the range check. UINT64 means a value above 2^63 - 1, which is out of range for i32
// anyway.
Decoded<std::int32_t> i32_from_value(const JsonView& value) {
    using simdjson::dom::element_type;
    const auto type = value.type();
    if (type == element_type::INT64) {
        const auto i = value.element().get_int64().value_unsafe();
        if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
            return DecodeFailure(decode::invalid_value(value, "i32"));
        return static_cast<std::int32_t>(i);
    }
    // Reported as an invalid value, not an invalid type, so the text matches the Json reader's
    // out-of-range case.
    if (type == element_type::UINT64) return DecodeFailure(decode::invalid_value(value, "i32"));
    return DecodeFailure(decode::invalid_type(value, "i32"));
}

Decoded<std::int64_t> i64_from_value(const JsonView& value) {
    using simdjson::dom::element_type;
    const auto type = value.type();
    if (type == element_type::INT64) return value.element().get_int64().value_unsafe();
    // Same reasoning as for i32: a UINT64 is always above 2^63 - 1.
    if (type == element_type::UINT64) return DecodeFailure(decode::invalid_value(value, "i64"));
    return DecodeFailure(decode::invalid_type(value, "i64"));
}

Decoded<double> f64_from_value(const JsonView& value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
        case element_type::INT64: return static_cast<double>(value.element().get_int64().value_unsafe());
        case element_type::UINT64: return static_cast<double>(value.element().get_uint64().value_unsafe());
        case element_type::DOUBLE: return value.element().get_double().value_unsafe();
        default: return DecodeFailure(decode::invalid_type(value, "f64"));
    }
}

bool is_null(const JsonView& value) { return value.type() == simdjson::dom::element_type::NULL_VALUE; }

// Builds a full nlohmann copy of the element and its children.
Json to_json(const JsonView& value) { return foundation::to_nlohmann(value.element()); }

// Scans the whole object and keeps the last match, so the later of two duplicate keys wins, as it
// does in an nlohmann object. The cost grows with the number of keys.
std::optional<JsonView> JsonView::member(std::string_view key) const {
    std::optional<JsonView> found;
    for (auto [k, v] : object())
        if (k == key) found.emplace(v);
    return found;
}

namespace {

// One reference token of a pointer, with "~1" and "~0" undone; false when
// the token holds a "~" that is no escape.
bool unescape_token(std::string_view raw, std::string& out) {
    // Cleared first so the same buffer can be reused for each token.
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '~') {
            out.push_back(raw[i]);
            continue;
        }
        // A "~" at the end of the token has nothing to escape, so the token is rejected.
        if (i + 1 == raw.size()) return false;
        const char next = raw[++i];
        // "a~1b" becomes "a/b" and "~0" becomes "~"; any other character after "~", as in "~2",
        // rejects the token.
        if (next == '0') out.push_back('~');
        else if (next == '1') out.push_back('/');
        else return false;
    }
    return true;
}

// An array index: digits without a leading zero ("0" itself excepted).
std::optional<std::size_t> array_index(std::string_view token) {
    // "0" is accepted, while "", "01" and "007" are rejected.
    if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
    std::size_t index = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
    // from_chars into an unsigned type accepts no sign, so "-1" and "+1" fail. Trailing text such
    // as "3a" leaves ptr short of the end and fails too, as does a value too large for size_t.
    if (ec != std::errc{} || ptr != token.data() + token.size()) return std::nullopt;
    return index;
}

// One body serves both const and mutable Json. The const-ness of J picks the object map reference
// type, and the pointer returned keeps the same const-ness.
template <class J> J* walk_pointer(J& root, std::string_view pointer) {
    // The empty pointer names the whole document.
    if (pointer.empty()) return &root;
    // Any non-empty pointer must begin with "/"; otherwise nothing is found.
    if (pointer.front() != '/') return nullptr;
    J* at = &root;
    std::string token;
    std::size_t pos = 1;
    while (true) {
        const auto next = pointer.find('/', pos);
        // With no further "/", the token runs to the end. A pointer ending in "/" therefore has a
        // final empty token, which looks up the key "".
        const auto raw = pointer.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        if (!unescape_token(raw, token)) return nullptr;
        if (at->is_object()) {
            auto& obj = at->template get_ref<std::conditional_t<std::is_const_v<J>, const Json::object_t&,
                                                                 Json::object_t&>>();
            // Looks up the unescaped token, so the key "a/b" is reached with "/a~1b".
            auto it = obj.find(token);
            if (it == obj.end()) return nullptr;
            at = &it->second;
        } else if (at->is_array()) {
            const auto index = array_index(token);
            // Indexes past the end fail, and so does "-", since array_index accepts only digits.
            if (!index || *index >= at->size()) return nullptr;
            at = &(*at)[*index];
        } else {
            // A scalar cannot be stepped into, so any remaining token fails.
            return nullptr;
        }
        // Stops after the token that has no "/" after it.
        if (next == std::string_view::npos) return at;
        pos = next + 1;
    }
}

}  // namespace

// The const overload; the mutable one below shares walk_pointer.
const Json* find_pointer(const Json& root, std::string_view pointer) { return walk_pointer(root, pointer); }

// Follows the same token rules as walk_pointer. Object steps go through member, so the last of
// duplicate keys is taken, and array steps go through simdjson's at, which reports an error for an
// index past the end.
std::optional<JsonView> find_pointer(const JsonView& root, std::string_view pointer) {
    if (pointer.empty()) return root;
    if (pointer.front() != '/') return std::nullopt;
    std::optional<JsonView> at = root;
    std::string token;
    std::size_t pos = 1;
    while (true) {
        const auto next = pointer.find('/', pos);
        const auto raw = pointer.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        if (!unescape_token(raw, token)) return std::nullopt;
        if (at->is_object()) {
            at = at->member(token);
            if (!at) return std::nullopt;
        } else if (at->is_array()) {
            const auto index = array_index(token);
            if (!index) return std::nullopt;
            auto item = at->array().at(*index);
            // An index beyond the array's size ends the walk with nothing found.
            if (item.error() != simdjson::SUCCESS) return std::nullopt;
            at.emplace(item.value_unsafe());
        } else {
            return std::nullopt;
        }
        if (next == std::string_view::npos) return at;
        pos = next + 1;
    }
}
// The mutable counterpart; it returns a pointer into root that can be written through.
Json* find_pointer(Json& root, std::string_view pointer) { return walk_pointer(root, pointer); }

}  // namespace sdk_core::kestal::models
