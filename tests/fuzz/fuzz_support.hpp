// What the harnesses do with a result: render it the way a caller would see
// it (a record's text forms, an error's display text), so the fuzzer reaches
// the writers too and nothing is dropped unread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestal/models/text_form.hpp"

namespace fuzz {

namespace tf = sdk_core::kestal::models::text_form;

// True when `text` is well-formed UTF-8 (no overlong form, surrogate or
// code point past U+10FFFF).
inline bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = 0;
        char32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
        else return false;
        if (i + n >= text.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Every text the harnesses look at reaches Python as a str one day (a
// record's text form, an error's message): it must be well-formed UTF-8
// whenever the input was.
inline void touch(const std::string& text) {
    if (!is_utf8(text)) {
        std::fprintf(stderr, "text is not well-formed UTF-8: %s\n", text.c_str());
        std::abort();
    }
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
