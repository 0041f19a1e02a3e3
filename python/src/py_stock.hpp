// The Python classes of the stock records the server reports: an order
// (`OrderResult`, every attribute writable so that a received order can be
// adjusted and handed back), one step of its history (`OrderDetail`) and one
// fill (`FilledData`). None of them has a constructor or is registered in
// the module: objects only come back from calls and callbacks.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestal/models/stock/filled_data.hpp"
#include "kestal/models/stock/order_result.hpp"
#include "kestal/models/text_form.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

namespace models = sdk_core::kestal::models;

template <> struct PyClass<models::OrderResult> {
    static constexpr std::string_view python_name = "OrderResult";
    static ClassSpec spec();
};

template <> struct PyClass<models::OrderDetail> {
    static constexpr std::string_view python_name = "OrderDetail";
    static ClassSpec spec();
};

template <> struct PyClass<models::FilledData> {
    static constexpr std::string_view python_name = "FilledData";
    static ClassSpec spec();
};

// A new Python object holding the record; a failure is an internal failure.
PyObject* into_py_object(models::OrderResult record);
PyObject* into_py_object(models::OrderDetail record);
PyObject* into_py_object(models::FilledData record);

// A copy of the record an object holds (the object must be of the class and
// not being changed). False with the Python error set otherwise.
bool clone_from_py(PyObject* obj, models::OrderResult& out);
bool clone_from_py(PyObject* obj, models::OrderDetail& out);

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

}  // namespace kestal_velm

namespace sdk_core::kestal::models::text_form {

template <class R> struct TextForm<kestal_velm::PythonForm<R>> {
    static constexpr std::string_view name = TextForm<R>::name;
    static constexpr OptionalStyle optional_style = OptionalStyle::Bare;

    template <class V> static void fields(const kestal_velm::PythonForm<R>& view, V&& field) {
        TextForm<R>::fields(*view.record, [&](std::string_view name, const auto& value) {
            using F = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<F, std::optional<std::vector<OrderDetail>>>) {
                // The steps are written in the same bare style as the order.
                std::optional<std::vector<kestal_velm::PythonForm<OrderDetail>>> steps;
                if (value) {
                    steps.emplace();
                    steps->reserve(value->size());
                    for (const OrderDetail& d : *value) steps->push_back({&d});
                }
                field(name, steps);
            } else {
                field(name, value);
            }
        });
    }
};

}  // namespace sdk_core::kestal::models::text_form
