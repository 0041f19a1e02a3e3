// What the harnesses do with a result: render it the way a caller would see
// it (a record's text forms, an error's display text), so the fuzzer reaches
// the writers too and nothing is dropped unread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include "kestal/models/text_form.hpp"

namespace fuzz {

namespace tf = sdk_core::kestal::models::text_form;

inline void touch(const std::string& text) {
    volatile std::size_t size = text.size();
    (void)size;
}

template <class R> void show_record(const R& record) {
    if constexpr (tf::Described<R>) {
        touch(tf::multi_line(record));
        touch(tf::single_line(record));
    }
}

template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};

template <class T, class E> void show(const std::expected<T, E>& result) {
    if (!result) {
        if constexpr (requires { result.error().display(); }) touch(result.error().display());
        else touch(result.error().message);
        return;
    }
    if constexpr (is_vector<T>::value) {
        for (const auto& item : *result) show_record(item);
    } else if constexpr (!std::is_void_v<T>) {
        show_record(*result);
    }
}

}  // namespace fuzz
