// The text form of records as str() and repr() show them: one writer for
// every record class.
//
// A record takes part by specialising `TextForm<R>`:
//
//     template <> struct TextForm<MyRecord> {
//         static constexpr std::string_view name = "MyRecord";
//         static constexpr OptionalStyle optional_style = OptionalStyle::Bare;
//         template <class V> static void fields(const MyRecord& r, V&& field) {
//             field("symbol", r.symbol);
//             field("price", r.price);
//         }
//     };
//
// Multi-line form: "MyRecord {", one line per field indented four blanks
// ("name: value,"), and "}" at the first line's indentation, no final line
// feed. Nested records and lists go four blanks deeper per level; an empty
// list is "[]". Optional fields are written in the record's style:
//   Bare    - "None", or the value itself: a real number in plain decimal
//             (66.0 is "66"), a flag as True/False, a nested record on one
//             line ("Name { a: 1, b: 2 }"), a list in the multi-line form;
//   Wrapped - "None", or "Some(" with the value on the next line four blanks
//             deeper followed by ",", and ")" at the field's indentation.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/traits.hpp"
#include "kestal/models/enums.hpp"

namespace sdk_core::kestal::models::text_form {

enum class OptionalStyle : std::uint8_t { Bare, Wrapped };

template <class R> struct TextForm;

template <class R>
concept Described = requires {
    { TextForm<R>::name } -> std::convertible_to<std::string_view>;
    { TextForm<R>::optional_style } -> std::convertible_to<OptionalStyle>;
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

// A text in double quotes: backslash before '"' and '\\'; \t \r \n \0;
// other non-printable characters as \u{hex}; everything else unchanged.
void append_quoted(std::string& out, std::string_view text);

// A real number: shortest round-trip digits, at least one digit after the
// point ("580.0"), exponent form when 0 < |v| < 1e-4 or |v| >= 1e16 ("1e-5",
// "1.5e16").
void append_real(std::string& out, double value);

// A real number in plain decimal: shortest round-trip digits, never an
// exponent, no forced ".0" ("66", "0.00001").
void append_real_plain(std::string& out, double value);

void append_indent(std::string& out, int indent);

namespace detail {

struct Context {
    std::string& out;
    int indent;   // indentation of the line the value starts on
    bool pretty;  // multi-line (true) or single-line (false)
};

template <class T> void write_value(Context c, const T& value, OptionalStyle style);

template <class R> void write_record(Context c, const R& record) {
    using Form = TextForm<R>;
    constexpr OptionalStyle style = Form::optional_style;
    c.out.append(Form::name);
    if (c.pretty) {
        c.out.append(" {\n");
        Form::fields(record, [&](std::string_view name, const auto& value) {
            append_indent(c.out, c.indent + 4);
            c.out.append(name);
            c.out.append(": ");
            write_value(Context{c.out, c.indent + 4, true}, value, style);
            c.out.append(",\n");
        });
        append_indent(c.out, c.indent);
        c.out.push_back('}');
    } else {
        bool first = true;
        Form::fields(record, [&](std::string_view name, const auto& value) {
            c.out.append(first ? " { " : ", ");
            first = false;
            c.out.append(name);
            c.out.append(": ");
            write_value(Context{c.out, c.indent, false}, value, style);
        });
        c.out.append(first ? "" : " }");
    }
}

template <class T> void write_list(Context c, const std::vector<T>& items, OptionalStyle style) {
    if (items.empty()) {
        c.out.append("[]");
        return;
    }
    if (c.pretty) {
        c.out.append("[\n");
        for (const auto& item : items) {
            append_indent(c.out, c.indent + 4);
            write_value(Context{c.out, c.indent + 4, true}, item, style);
            c.out.append(",\n");
        }
        append_indent(c.out, c.indent);
        c.out.push_back(']');
    } else {
        c.out.push_back('[');
        bool first = true;
        for (const auto& item : items) {
            if (!first) c.out.append(", ");
            first = false;
            write_value(c, item, style);
        }
        c.out.push_back(']');
    }
}

template <class T> void write_bare_optional(Context c, const T& value, OptionalStyle style) {
    if constexpr (std::is_floating_point_v<T>) {
        append_real_plain(c.out, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        c.out.append(value ? "True" : "False");
    } else if constexpr (Described<T>) {
        write_record(Context{c.out, c.indent, false}, value);
    } else {
        write_value(c, value, style);
    }
}

template <class T> void write_value(Context c, const T& value, OptionalStyle style) {
    if constexpr (std::is_same_v<T, bool>) {
        c.out.append(value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        append_quoted(c.out, value);
    } else if constexpr (std::is_integral_v<T>) {
        c.out.append(std::to_string(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        append_real(c.out, static_cast<double>(value));
    } else if constexpr (NamedEnum<T>) {
        c.out.append(debug_name(value));
    } else if constexpr (Described<T>) {
        write_record(c, value);
    } else if constexpr (foundation::is_vector_v<T>) {
        write_list(c, value, style);
    } else if constexpr (foundation::is_optional_v<T>) {
        if (!value) {
            c.out.append("None");
        } else if (style == OptionalStyle::Bare) {
            write_bare_optional(c, *value, style);
        } else if (c.pretty) {
            c.out.append("Some(\n");
            append_indent(c.out, c.indent + 4);
            write_value(Context{c.out, c.indent + 4, true}, *value, style);
            c.out.append(",\n");
            append_indent(c.out, c.indent);
            c.out.push_back(')');
        } else {
            c.out.append("Some(");
            write_value(c, *value, style);
            c.out.push_back(')');
        }
    } else {
        static_assert(sizeof(T) == 0, "no text form for this field type");
    }
}

}  // namespace detail

// The multi-line text form of a record.
template <Described R> std::string multi_line(const R& record) {
    std::string out;
    detail::write_record(detail::Context{out, 0, true}, record);
    return out;
}

// The single-line text form of a record ("Name { a: 1, b: 2 }").
template <Described R> std::string single_line(const R& record) {
    std::string out;
    detail::write_record(detail::Context{out, 0, false}, record);
    return out;
}

}  // namespace sdk_core::kestal::models::text_form
