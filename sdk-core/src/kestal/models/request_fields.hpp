// Field tables of the request records. Each record lists its members once
// (name, member, wire key, flags); the body writer and the diagnostic text
// both walk that list.
//
//   struct InventoryRequest {
//       std::string lino, sess, txcp;
//       static constexpr std::string_view debug_name = "Inventory";
//       static constexpr auto fields() {
//           return std::tuple{field("lino", &InventoryRequest::lino, "lino"), ...};
//       }
//   };
//
// Value forms: a text is a JSON string; an enum is its wire code as a JSON
// string; an integer is a JSON number; an optional is written only when set
// (or as null with `null_when_absent`). A field with an empty key is shown in
// the diagnostic text but never written.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/codes.hpp"
#include "kestal/models/enums.hpp"

namespace sdk_core::kestal::models {

namespace field_flags {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t null_when_absent = 1;  // an absent optional is written as null
inline constexpr std::uint8_t secret = 2;            // masked in the diagnostic text
}  // namespace field_flags

template <class R, class M> struct RequestField {
    std::string_view name;  // member name in the diagnostic text
    M R::*member;
    std::string_view key;   // wire key; empty when the member is not sent
    std::uint8_t flags = field_flags::none;
};

// Request records name themselves with `debug_name`; that keeps this
// `field` apart from the one of the reply records (record.hpp).
template <class R, class M>
    requires requires { R::debug_name; }
constexpr RequestField<R, M> field(std::string_view name, M R::*member, std::string_view key = {},
                                   std::uint8_t flags = field_flags::none) {
    return {name, member, key, flags};
}

// A record with a field table.
template <class R>
concept TabledRecord = requires {
    { R::debug_name } -> std::convertible_to<std::string_view>;
    R::fields();
};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

// The JSON form of one present value.
template <class V> nlohmann::json wire_value(const V& v) {
    if constexpr (std::is_enum_v<V>) {
        return std::string(code(v));
    } else if constexpr (std::is_integral_v<V>) {
        return v;
    } else {
        static_assert(std::is_same_v<V, std::string>, "unsupported request field type");
        return v;
    }
}

// Adds the record's keys to `body`; a key already present is replaced.
template <TabledRecord R> void write_fields(const R& record, nlohmann::json& body) {
    std::apply(
        [&](const auto&... f) {
            [[maybe_unused]] auto one = [&](const auto& fd) {
                if (fd.key.empty()) return;
                const auto& v = record.*(fd.member);
                using V = std::remove_cvref_t<decltype(v)>;
                const std::string key(fd.key);
                if constexpr (is_optional<V>::value) {
                    if (v) body[key] = wire_value(*v);
                    else if (fd.flags & field_flags::null_when_absent) body[key] = nullptr;
                } else {
                    body[key] = wire_value(v);
                }
            };
            (one(f), ...);
        },
        R::fields());
}

template <TabledRecord R> std::string debug_text(const R& record);

// The diagnostic form of one value.
template <class V> std::string debug_value(const V& v) {
    if constexpr (is_optional<V>::value) {
        return v ? "Some(" + debug_value(*v) + ")" : std::string("None");
    } else if constexpr (std::is_enum_v<V>) {
        return std::string(debug_name(v));
    } else if constexpr (std::is_integral_v<V>) {
        return fmt::format("{}", v);
    } else if constexpr (std::is_same_v<V, std::string>) {
        return debug_quote(v);
    } else {
        return debug_text(v);
    }
}

// The masked diagnostic form of a secret value: the shape stays, the text goes.
std::string debug_secret(const std::string& v);
std::string debug_secret(const std::optional<std::string>& v);

// "Name { field: value, ... }", or the name alone for a record without fields.
template <TabledRecord R> std::string debug_text(const R& record) {
    std::string out(R::debug_name);
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            [[maybe_unused]] auto one = [&](const auto& fd) {
                out += first ? " { " : ", ";
                first = false;
                out += fd.name;
                out += ": ";
                const auto& v = record.*(fd.member);
                using V = std::remove_cvref_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string> ||
                              std::is_same_v<V, std::optional<std::string>>) {
                    out += (fd.flags & field_flags::secret) ? debug_secret(v) : debug_value(v);
                } else {
                    out += debug_value(v);
                }
            };
            (one(f), ...);
        },
        R::fields());
    if (!first) out += " }";
    return out;
}

}  // namespace sdk_core::kestal::models
