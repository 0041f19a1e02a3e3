// The body keys and the diagnostic text of request records, both written
// from the record's field table (record.hpp):
//
//   struct InventoryRequest {
//       std::string lino, sess, txcp;
//   };
//   constexpr auto fields(type_tag<InventoryRequest>) {
//       using R = InventoryRequest;
//       return record<R>("Inventory", field("lino", &R::lino), ...);
//   }
//
// Value forms: a text is a JSON string; an enum is its wire code as a JSON
// string; an integer is a JSON number; an optional is written only when set
// (or as null with `null_when_absent`). A `face` field is shown in the
// diagnostic text but never written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/codes.hpp"
#include "kestal/models/text_form.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"

namespace sdk_core::kestal::models {

// Entry n of a batch, counted from 1. Its keys carry n in decimal ("txse1",
// "txse10"); it leaves out the `unbatched` fields.
struct BatchEntry {
    std::size_t number;

    std::string key(std::string_view k) const { return fmt::format("{}{}", k, number); }
};

template <Record R>
void write_fields(const R& record, nlohmann::json& body, const std::optional<BatchEntry>& entry = std::nullopt);

// The JSON form of one present value; a nested request record is an object
// of its own keys.
template <class V> nlohmann::json wire_value(const V& v) {
    if constexpr (Record<V>) {
        nlohmann::json object = nlohmann::json::object();
        write_fields(v, object, std::nullopt);
        return object;
    } else if constexpr (std::is_enum_v<V>) {
        return std::string(code(v));
    } else if constexpr (std::is_integral_v<V>) {
        return v;
    } else {
        static_assert(std::is_same_v<V, std::string>, "unsupported request field type");
        return v;
    }
}

namespace detail {

// Writes one field of `record`, as the whole body's (no entry) or as a
// batch entry's.
template <Record R, std::size_t I>
void write_field(const R& record, nlohmann::json& body, const std::optional<BatchEntry>& entry) {
    constexpr auto& f = std::get<I>(table_of<R>.fields);
    if constexpr (f.wire) {
        if (entry && !f.batched) return;
        const std::string key = entry ? entry->key(f.key) : std::string(f.key);
        const auto& v = record.*(f.member);
        if constexpr (foundation::is_optional_v<std::remove_cvref_t<decltype(v)>>) {
            if (v) body[key] = wire_value(*v);
            else if (entry && !f.batch_absent.empty()) body[key] = std::string(f.batch_absent);
            else if (f.absent_null) body[key] = nullptr;
        } else {
            body[key] = wire_value(v);
        }
    }
}

template <Record R, std::size_t... I>
void write_record(const R& record, nlohmann::json& body, const std::optional<BatchEntry>& entry,
                  std::index_sequence<I...>) {
    (write_field<R, I>(record, body, entry), ...);
}

}  // namespace detail

// Adds the record's keys to `body`, as the body's own or as those of a batch
// entry; a key already present is replaced.
template <Record R>
void write_fields(const R& record, nlohmann::json& body, const std::optional<BatchEntry>& entry) {
    detail::write_record(record, body, entry, std::make_index_sequence<table_of<R>.size>{});
}

template <Record R> std::string debug_text(const R& record);

// The diagnostic form of one value.
template <class V> std::string debug_value(const V& v) {
    if constexpr (foundation::is_optional_v<V>) {
        return v ? "Some(" + debug_value(*v) + ")" : std::string("None");
    } else if constexpr (std::is_enum_v<V>) {
        return std::string(debug_name(v));
    } else if constexpr (std::is_same_v<V, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<V>) {
        std::string out;
        text_form::append_real(out, v);
        return out;
    } else if constexpr (foundation::is_vector_v<V>) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            out += debug_value(v[i]);
        }
        return out + "]";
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
template <Record R> std::string debug_text(const R& record) {
    std::string out(table_of<R>.name);
    bool first = true;
    for_each_field<R>([&](const auto& f) {
        out += first ? " { " : ", ";
        first = false;
        out += f.name;
        out += ": ";
        const auto& v = record.*(f.member);
        using V = std::remove_cvref_t<decltype(v)>;
        // Only texts can be secret (Field::secret).
        if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::optional<std::string>>) {
            out += f.masked ? debug_secret(v) : debug_value(v);
        } else {
            out += debug_value(v);
        }
    });
    if (!first) out += " }";
    return out;
}

}  // namespace sdk_core::kestal::models
