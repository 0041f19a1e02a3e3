// What every record class of the module shares: the Python text form of a
// record (bare optional values, nested records likewise) and the class
// declaration made from the record's table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestal/models/record.hpp"
#include "kestal/models/text_form.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

namespace models = sdk_core::kestal::models;

// The record as Python shows it: optional values bare ("None" or the value
// itself, an optional real number in plain decimal), nested order steps
// likewise. The core's own text form of these records (used by its
// diagnostics) wraps optional values in "Some(...)" instead.
template <class R> struct PythonForm {
    const R* record;
};

// The multi-line text of str() and repr().
template <class R> std::string python_text(const R& record) {
    return models::text_form::multi_line(PythonForm<R>{&record});
}

// The `__repr__`/`__str__` slot showing `python_text`.
template <class R> PyObject* python_text_slot(PyObject* self) noexcept {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        auto borrowed = SharedBorrow<R>::take(self);
        if (!borrowed) return nullptr;
        return text_to_py(python_text(*borrowed));
    });
}

// What a record's Python class shows beyond its table's attributes.
struct RecordFace {
    bool text = false;                         // str() and repr() give the Python text form
    MissingDoc missing_doc = MissingDoc::None;  // the doc of an attribute the table gives none
    std::string_view python_name{};           // when not the table's name
};

// The class of a record: its name, its attributes from the record's table
// and what `face` adds.
template <class R> ClassSpec record_class(RecordFace face) {
    ClassSpec s;
    s.name = std::string(PyClass<R>::python_name);
    s.attributes = table_attributes<R>(face.missing_doc);
    if constexpr (models::text_form::Described<R>) {
        if (face.text) s.repr = s.str = &python_text_slot<R>;
    }
    return s;
}

}  // namespace kestal_velm

namespace sdk_core::kestal::models::text_form {

namespace detail {
template <class F> struct nested_records : std::false_type {};
template <Described E> struct nested_records<std::optional<std::vector<E>>> : std::true_type {
    using element = E;
};
}  // namespace detail

template <class R> struct TextForm<kestal_velm::PythonForm<R>> {
    static constexpr std::string_view name = TextForm<R>::name;
    static constexpr OptionalStyle optional_style = OptionalStyle::Bare;

    template <class V> static void fields(const kestal_velm::PythonForm<R>& view, V&& field) {
        TextForm<R>::fields(*view.record, [&](std::string_view name, const auto& value) {
            using F = std::remove_cvref_t<decltype(value)>;
            if constexpr (detail::nested_records<F>::value) {
                // Nested records (an order's steps) are written in the same
                // bare style as the record holding them.
                using E = typename detail::nested_records<F>::element;
                std::optional<std::vector<kestal_velm::PythonForm<E>>> items;
                if (value) {
                    items.emplace();
                    items->reserve(value->size());
                    for (const E& e : *value) items->push_back({&e});
                }
                field(name, items);
            } else {
                field(name, value);
            }
        });
    }
};

}  // namespace sdk_core::kestal::models::text_form
