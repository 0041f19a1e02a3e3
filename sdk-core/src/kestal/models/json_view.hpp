// Reading records out of a parsed document (foundation/json_document.hpp)
// instead of an nlohmann value: the same tables, the same records, the same
// failure texts, without building and freeing a tree of the whole reply.
//
// A document keeps an object's keys in the order of the text, duplicates
// included; an nlohmann object keeps them sorted, the later of two equal keys
// winning. The object reader below collects a record's keys the nlohmann way
// (the later value of a key wins) and then reads them in sorted order, so the
// first failure is the one the nlohmann reader reports.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "foundation/json_document.hpp"
#include "kestal/models/record.hpp"

namespace sdk_core::kestal::models {

static_assert(sizeof(simdjson::dom::element) == 16 && alignof(simdjson::dom::element) <= 8 &&
              std::is_trivially_copyable_v<simdjson::dom::element>);

inline JsonView::JsonView(const simdjson::dom::element& element) { std::memcpy(bytes_, &element, sizeof bytes_); }
inline JsonView::JsonView(const foundation::JsonDocument& document) : JsonView(document.root()) {}
inline simdjson::dom::element JsonView::element() const { return std::bit_cast<simdjson::dom::element>(bytes_); }
inline simdjson::dom::element_type JsonView::type() const { return element().type(); }
inline bool JsonView::is_object() const { return type() == simdjson::dom::element_type::OBJECT; }
inline bool JsonView::is_array() const { return type() == simdjson::dom::element_type::ARRAY; }
inline bool JsonView::is_string() const { return type() == simdjson::dom::element_type::STRING; }
inline simdjson::dom::object JsonView::object() const { return element().get_object().value_unsafe(); }
inline simdjson::dom::array JsonView::array() const { return element().get_array().value_unsafe(); }
inline std::string_view JsonView::string() const { return element().get_string().value_unsafe(); }

// The value a JSON pointer names ("/XBFTXORDS/XBFTXORDS"), as find_pointer.
std::optional<JsonView> find_pointer(const JsonView& root, std::string_view pointer);

namespace detail {

// A key of up to eight bytes as one word, zeros after it (the first byte
// lowest).
inline std::uint64_t key_word(std::string_view key) {
    std::uint64_t w = 0;
    std::memcpy(&w, key.data(), std::min<std::size_t>(key.size(), sizeof w));
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
}

// The same, made at compile time.
constexpr std::uint64_t key_word_of(std::string_view key) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < key.size() && i < 8; ++i) w |= std::uint64_t(static_cast<unsigned char>(key[i])) << (8 * i);
    return w;
}

// Byte-equal keys. Wire keys are short: those of up to eight bytes are
// compared as one word each, without a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 8) return a == b;
    return key_word(a) == key_word(b);
}

// The words of a table's sorted keys (key_word_of).
template <Record T> inline constexpr auto sorted_key_words = [] {
    constexpr auto& keys = sorted_keys<T>;
    std::array<std::uint64_t, keys.size()> words{};
    for (std::size_t i = 0; i < keys.size(); ++i) words[i] = key_word_of(keys[i].key);
    return words;
}();

// Where `key` stands in the table's sorted keys (the first of equal ones);
// the key count when no field has it.
template <Record T> std::size_t sorted_position(std::string_view key) {
    constexpr auto& keys = sorted_keys<T>;
    const auto it = std::lower_bound(keys.begin(), keys.end(), key,
                                     [](const KeyOfField& a, std::string_view k) { return a.key < k; });
    if (it == keys.end() || it->key != key) return keys.size();
    return static_cast<std::size_t>(it - keys.begin());
}

template <class T, std::size_t... I>
Decoded<T> read_object(simdjson::dom::object entries, std::index_sequence<I...>) {
    constexpr auto& t = table_of<T>;
    constexpr auto& keys = sorted_keys<T>;
    // The objects of a list mostly repeat their keys in the same order: the
    // n-th key of the previous object is tried first.
    constexpr std::size_t kGuesses = 64;
    thread_local std::array<std::uint16_t, kGuesses> guess = [] {
        std::array<std::uint16_t, kGuesses> g{};
        g.fill(static_cast<std::uint16_t>(keys.size()));
        return g;
    }();
    std::array<simdjson::dom::element, keys.size()> slot{};
    std::array<bool, keys.size()> present{};
    std::size_t n = 0;
    for (auto [key, value] : entries) {
        std::size_t at = keys.size();
        if (n < kGuesses && guess[n] < keys.size() && keys[guess[n]].key.size() == key.size() &&
            (key.size() <= 8 ? sorted_key_words<T>[guess[n]] == key_word(key) : keys[guess[n]].key == key)) {
            at = guess[n];
        } else {
            at = sorted_position<T>(key);
            if (n < kGuesses) guess[n] = static_cast<std::uint16_t>(at);
        }
        ++n;
        if (at == keys.size()) continue;
        slot[at] = value;
        present[at] = true;
    }

    T out{};
    std::array<bool, t.size> seen{};
    std::optional<DecodeError> err;
    // Each field's reader, found by the field's number in one step.
    using Reader = bool (*)(T&, JsonView, std::optional<DecodeError>&);
    static constexpr std::array<Reader, t.size> readers{
        +[](T& o, JsonView v, std::optional<DecodeError>& e) { return read_field<T, I>(o, v, e); }...};
    for (std::size_t at = 0; at < keys.size(); ++at) {
        if (!present[at]) continue;
        const std::size_t field = keys[at].field;
        if (seen[field]) {
            (void)((I == field ? (err = decode::duplicate_field(std::get<I>(t.fields).key), true) : false) || ...);
            return DecodeFailure(std::move(*err));
        }
        seen[field] = true;
        if (!readers[field](out, JsonView(slot[at]), err)) return DecodeFailure(std::move(*err));
    }
    (void)((!seen[I] && (std::get<I>(t.fields).required || std::get<I>(t.fields).must_appear)
                ? (err = decode::missing_field(std::get<I>(t.fields).key), true)
                : false) ||
           ...);
    if (err) return DecodeFailure(std::move(*err));
    return out;
}

template <class T, std::size_t... I>
Decoded<T> read_array(simdjson::dom::array items, std::index_sequence<I...>) {
    constexpr auto& t = table_of<T>;
    std::array<simdjson::dom::element, t.size> at{};
    std::size_t size = 0;
    for (auto item : items) {
        if (size < t.size) at[size] = item;
        ++size;
    }
    T out{};
    std::optional<DecodeError> err;
    (void)((I >= size ? (!std::get<I>(t.fields).default_when_short &&
                         (err = decode::invalid_length(I, decode::struct_with_elements(t.name, t.size)), true))
                      : !read_field<T, I>(out, JsonView(at[I]), err)) ||
           ...);
    if (err) return DecodeFailure(std::move(*err));
    if (size > t.size) return DecodeFailure(decode::invalid_length(size, "fewer elements in array"));
    return out;
}

}  // namespace detail

namespace detail {

template <Record T> bool lacks_needed_key(const JsonView& value) {
    if (!value.is_object()) return false;
    constexpr auto& t = table_of<T>;
    constexpr auto& keys = sorted_keys<T>;
    std::array<bool, t.size> seen{};
    for (auto [key, item] : value.object()) {
        const std::size_t at = sorted_position<T>(key);
        if (at < keys.size()) seen[keys[at].field] = true;
    }
    bool lacks = false;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((lacks = lacks || (!seen[i] && (f.required || f.must_appear)), ++i), ...); },
               t.fields);
    return lacks;
}

}  // namespace detail

// The values of `keys` (each of up to eight bytes) in an object, read in one
// pass over it (the later of equal keys); none where the key is absent or the
// value is no object.
template <std::size_t N>
std::array<std::optional<JsonView>, N> members(const JsonView& value, const std::array<std::string_view, N>& keys) {
    std::array<std::optional<JsonView>, N> found{};
    if (!value.is_object()) return found;
    std::array<std::uint64_t, N> words{};
    for (std::size_t i = 0; i < N; ++i) words[i] = detail::key_word(keys[i]);
    for (auto [key, item] : value.object()) {
        if (key.size() > sizeof(std::uint64_t)) continue;
        const std::uint64_t w = detail::key_word(key);
        for (std::size_t i = 0; i < N; ++i)
            if (words[i] == w && keys[i].size() == key.size()) found[i].emplace(item);
    }
    return found;
}

template <Record T> Decoded<T> from_value(const JsonView& value) {
    constexpr auto& t = table_of<T>;
    static_assert(t.wire, "a computed record is not read from the wire");
    constexpr auto seq = std::make_index_sequence<t.size>{};
    if (value.is_object()) return detail::read_object<T>(value.object(), seq);
    if (t.array_form && value.is_array()) return detail::read_array<T>(value.array(), seq);
    return DecodeFailure(decode::invalid_type(value, std::string("struct ").append(t.name)));
}

template <class T, class R> Decoded<std::vector<T>> list_from_value(const JsonView& value, const R& reader) {
    if (!value.is_array()) return DecodeFailure(decode::invalid_type(value, "a sequence"));
    const auto items = value.array();
    std::vector<T> out;
    out.reserve(std::min(items.size(), kListReserveBytes / sizeof(T)));
    for (auto item : items) {
        auto r = read_with(reader, JsonView(item));
        if (!r) return DecodeFailure(std::move(r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}

}  // namespace sdk_core::kestal::models
