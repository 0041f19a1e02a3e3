// The one field table of a record, and the reader of reply and notice
// records.
//
// A record declares its fields once, as a constexpr table found by ADL:
//
//     constexpr auto fields(type_tag<FilledData>) {
//         using R = FilledData;
//         return record<R>("FilledData",
//             field("date", &R::date),
//             KV_FIELD("comp", branch_no, utils::deserialize_number_as_string),
//             ...).shown(OptionalStyle::Wrapped);
//     }
//
// Each field holds its wire key, its member pointer, its reader (by default
// the one that matches the member's type), the name the text form and the
// Python face use, any alias keys, its Python doc text and whether Python may
// set it. A field is optional exactly when its member is a std::optional.
// Records whose values are computed from another record (the user faces of
// the `...Hidden` wire records) declare their fields with `face(member,
// name)`: no wire key and no reader.
//
// Request records declare theirs the same way, named by their diagnostic
// name; a few modifiers say what only a request needs: `secret` (masked in
// the diagnostic text), `null_when_absent`, and how the record is written as
// an entry of a batch (`unbatched`, `batch_default`). Their `face` fields are
// shown in the diagnostic text and never sent.
//
// Everything else walks the same table: `from_value<T>` reads the record from
// a JSON object (by key, unknown keys ignored) or a JSON array (by position),
// `list_from_value<T>` a list of them. Both read either an nlohmann value or
// a `JsonView` into a document parsed once (json_view.hpp: replies read
// straight from the received text); the two give the same records and the
// same failure texts; a table marked `shown` gives the
// record its text form (`TextForm`, below); the Python layer makes a class's
// attributes from it; request_fields.hpp writes a request's body keys and its
// diagnostic text from it. Failures are `DecodeError` values whose message is
// the text users finally see inside ResponseParseError.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/decimal.hpp"
#include "foundation/json_document.hpp"
#include "foundation/error.hpp"
#include "foundation/traits.hpp"
#include "kestal/models/text_form.hpp"

namespace sdk_core::kestal::models {

using Json = nlohmann::json;

// A value inside a parsed reply document (foundation/json_document.hpp): a
// simdjson element, held as its bytes so that this header (included nearly
// everywhere) does without simdjson's large one. Only the sources that read
// documents include kestal/models/json_view.hpp, which defines what is
// declared here.
struct JsonView {
    explicit JsonView(const simdjson::dom::element& element);
    explicit JsonView(const foundation::JsonDocument& document);

    simdjson::dom::element element() const;
    simdjson::dom::element_type type() const;
    bool is_object() const;
    bool is_array() const;
    bool is_string() const;
    simdjson::dom::object object() const;
    simdjson::dom::array array() const;
    std::string_view string() const;

    // The value of `key` in an object (the later of equal keys), if any.
    std::optional<JsonView> member(std::string_view key) const;

private:
    alignas(8) unsigned char bytes_[16];
};

// A failure to read a record: a message and nothing else.
struct DecodeError {
    std::string message;

    // The error users see for an unreadable reply.
    SdkError to_response_parse() const { return SdkError::response_parse(message); }
    bool operator==(const DecodeError&) const = default;
};

template <class T> using Decoded = std::expected<T, DecodeError>;
using DecodeFailure = std::unexpected<DecodeError>;

// ---------------------------------------------------------------------------
// Message forms.
namespace decode {

// The shortest decimal text that reads back as `value`, never with an
// exponent and without a fraction when the value is whole (6460.0 -> "6460").
using foundation::decimal_text;

// How a message names an offending value: "integer `5`", "string \"x\"",
// "floating point `1.5`", "boolean `true`", "sequence", "map", "null".
std::string describe(const Json& value);
std::string describe(const JsonView& value);

DecodeError invalid_type(const Json& value, std::string_view expected);
DecodeError invalid_type(const JsonView& value, std::string_view expected);
DecodeError invalid_value(const Json& value, std::string_view expected);
DecodeError invalid_value(const JsonView& value, std::string_view expected);
DecodeError invalid_length(std::size_t length, std::string_view expected);
DecodeError missing_field(std::string_view key);
DecodeError duplicate_field(std::string_view key);

// "struct Name with N elements" ("element" for one).
std::string struct_with_elements(std::string_view name, std::size_t count);

}  // namespace decode

// ---------------------------------------------------------------------------
// Readers of one JSON value. Each consumes what it is given.

Decoded<std::string> string_from_value(Json&& value);
Decoded<std::int32_t> i32_from_value(const Json& value);
Decoded<std::int64_t> i64_from_value(const Json& value);
Decoded<double> f64_from_value(const Json& value);

Decoded<std::string> string_from_value(const JsonView& value);
Decoded<std::int32_t> i32_from_value(const JsonView& value);
Decoded<std::int64_t> i64_from_value(const JsonView& value);
Decoded<double> f64_from_value(const JsonView& value);

inline bool is_null(const Json& value) { return value.is_null(); }
bool is_null(const JsonView& value);
// The value as an nlohmann value, for a reader that takes nothing else: the
// value nlohmann's own parser gives for the same text.
Json to_json(const JsonView& value);

// The bound on what a list reserves before its elements are read.
inline constexpr std::size_t kListReserveBytes = 1'048'576;

template <class T> struct type_tag {};

// True for records that declare a field table.
template <class T>
concept Record = requires { fields(type_tag<T>{}); };

template <class T> struct ValueReader;  // static Decoded<T> read(Json&&), read(JsonView)

// The reader a field of member type T uses unless told otherwise.
template <class T> struct DefaultReader {
    Decoded<T> operator()(Json&& value) const { return ValueReader<T>::read(std::move(value)); }
    Decoded<T> operator()(const JsonView& value) const { return ValueReader<T>::read(value); }
};

// The type a reader yields.
template <class R> using read_type_t = typename std::invoke_result_t<const R&, Json&&>::value_type;

// Calls a reader with a value. A reader written for nlohmann values only
// gets a document's value converted (slower, same outcome).
template <class R> auto read_with(const R& reader, Json&& value) { return std::invoke(reader, std::move(value)); }
template <class R, class V>
    requires std::is_same_v<std::remove_cvref_t<V>, JsonView>
auto read_with(const R& reader, const V& value) {
    if constexpr (std::is_invocable_v<const R&, const V&>) return std::invoke(reader, value);
    else return std::invoke(reader, to_json(value));
}

// Turns a reader into the reader of an optional field: null is absent.
template <class R> struct OptionalOf {
    R inner;
    template <class V> Decoded<std::optional<read_type_t<R>>> read(V&& value) const {
        if (is_null(value)) return std::nullopt;
        auto r = read_with(inner, std::forward<V>(value));
        if (!r) return DecodeFailure(std::move(r.error()));
        return std::optional<read_type_t<R>>(std::move(*r));
    }
    Decoded<std::optional<read_type_t<R>>> operator()(Json&& value) const { return read(std::move(value)); }
    Decoded<std::optional<read_type_t<R>>> operator()(const JsonView& value) const { return read(value); }
};
template <class R> constexpr OptionalOf<R> optional_of(R reader) { return {reader}; }

// Declared here, defined in json_view.hpp.
template <class T, class R = DefaultReader<T>>
Decoded<std::vector<T>> list_from_value(const JsonView& value, const R& reader = {});

// Reads a JSON array element by element with `reader`. The reservation is
// capped at kListReserveBytes of element storage; the first bad element
// fails the whole list.
template <class T, class R = DefaultReader<T>>
Decoded<std::vector<T>> list_from_value(Json value, const R& reader = {}) {
    if (!value.is_array()) return DecodeFailure(decode::invalid_type(value, "a sequence"));
    auto& items = value.get_ref<Json::array_t&>();
    std::vector<T> out;
    out.reserve(std::min(items.size(), kListReserveBytes / sizeof(T)));
    for (auto& item : items) {
        auto r = read_with(reader, std::move(item));
        if (!r) return DecodeFailure(std::move(r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}

// Turns an element reader into the reader of a list.
template <class R> struct ListOf {
    R element;
    Decoded<std::vector<read_type_t<R>>> operator()(Json&& value) const {
        return list_from_value<read_type_t<R>>(std::move(value), element);
    }
    Decoded<std::vector<read_type_t<R>>> operator()(const JsonView& value) const {
        return list_from_value<read_type_t<R>>(value, element);
    }
};
template <class R> constexpr ListOf<R> list_of(R element_reader) { return {element_reader}; }

template <> struct ValueReader<std::string> {
    static Decoded<std::string> read(Json&& v) { return string_from_value(std::move(v)); }
    static Decoded<std::string> read(const JsonView& v) { return string_from_value(v); }
};
template <> struct ValueReader<std::int32_t> {
    static Decoded<std::int32_t> read(Json&& v) { return i32_from_value(v); }
    static Decoded<std::int32_t> read(const JsonView& v) { return i32_from_value(v); }
};
template <> struct ValueReader<std::int64_t> {
    static Decoded<std::int64_t> read(Json&& v) { return i64_from_value(v); }
    static Decoded<std::int64_t> read(const JsonView& v) { return i64_from_value(v); }
};
template <> struct ValueReader<double> {
    static Decoded<double> read(Json&& v) { return f64_from_value(v); }
    static Decoded<double> read(const JsonView& v) { return f64_from_value(v); }
};
// Any value, kept as it is for the caller to read later.
template <> struct ValueReader<Json> {
    static Decoded<Json> read(Json&& v) { return std::move(v); }
    static Decoded<Json> read(const JsonView& v) { return to_json(v); }
};
template <class T> struct ValueReader<std::optional<T>> {
    static Decoded<std::optional<T>> read(Json&& v) { return OptionalOf<DefaultReader<T>>{}(std::move(v)); }
    static Decoded<std::optional<T>> read(const JsonView& v) { return OptionalOf<DefaultReader<T>>{}(v); }
};
template <class T> struct ValueReader<std::vector<T>> {
    static Decoded<std::vector<T>> read(Json&& v) { return list_from_value<T>(std::move(v)); }
    static Decoded<std::vector<T>> read(const JsonView& v) { return list_from_value<T>(v); }
};
template <Record T> Decoded<T> from_value(Json value);  // below
template <Record T> Decoded<T> from_value(const JsonView& value);  // json_view.hpp
template <class T>
    requires Record<T>
struct ValueReader<T> {
    static Decoded<T> read(Json&& v) { return from_value<T>(std::move(v)); }
    static Decoded<T> read(const JsonView& v) { return from_value<T>(v); }  // json_view.hpp
};

// ---------------------------------------------------------------------------
// Field and record declarations.

// The reader of a field that is not read from the wire.
struct NoReader {};

template <class R, class M> constexpr bool reader_yields() {
    if constexpr (std::is_same_v<R, NoReader>) return true;
    else return std::is_same_v<read_type_t<R>, M>;
}

// What a field's declaration says beside its key, member and reader.
struct FieldUse {
    // The name in the text form, the Python face and a request's diagnostic
    // text; the key unless named.
    std::string_view name;
    // In the array form, a position past the end of a short array leaves
    // the field at its default instead of failing the record.
    bool default_when_short = false;
    // In the object form the key must be there even though the value is
    // optional: only a null leaves it absent.
    bool must_appear = false;
    std::string_view doc{};     // the Python attribute's doc text
    bool settable = false;      // Python may set it

    // Request records (request_fields.hpp):
    bool masked = false;        // masked in the diagnostic text
    bool absent_null = false;   // an absent optional is written as null
    bool batched = true;        // written in a batch entry too
    std::string_view batch_absent{};  // in a batch entry, the text an absent optional is written as
};

template <class Owner, class M, class R, std::size_t NAliases = 0> struct Field : FieldUse {
    using owner_type = Owner;
    using member_type = M;
    using reader_type = R;
    static_assert(reader_yields<R, M>(), "the reader must yield the member's type");

    // On the wire: read from it, or for a request written to it (false for
    // the fields of computed records and the shown-only fields of requests).
    static constexpr bool wire = !std::is_same_v<R, NoReader>;
    // Optional exactly when the member is an optional value.
    static constexpr bool required = wire && !foundation::is_optional_v<M>;

    std::string_view key;       // the wire key; empty for a computed field
    M Owner::*member;
    R reader;
    std::array<std::string_view, NAliases> aliases{};

    constexpr Field named(std::string_view n) const { return with(&FieldUse::name, n); }
    constexpr Field defaulted_when_short() const { return with(&FieldUse::default_when_short, true); }
    constexpr Field required_key() const {
        static_assert(foundation::is_optional_v<M>, "a plain value's key is required anyway");
        return with(&FieldUse::must_appear, true);
    }
    constexpr Field documented(std::string_view text) const { return with(&FieldUse::doc, text); }
    constexpr Field writable() const { return with(&FieldUse::settable, true); }

    // Shown masked in a request's diagnostic text: only a text can be.
    constexpr Field secret() const {
        static_assert(std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>,
                      "only a text is masked");
        return with(&FieldUse::masked, true);
    }
    // An absent value goes to the wire as null instead of being left out.
    constexpr Field null_when_absent() const {
        static_assert(foundation::is_optional_v<M>, "only an optional value can be absent");
        return with(&FieldUse::absent_null, true);
    }
    // Left out of a batch entry's keys.
    constexpr Field unbatched() const { return with(&FieldUse::batched, false); }
    // In a batch entry, an absent value goes to the wire as `text`.
    constexpr Field batch_default(std::string_view text) const {
        static_assert(foundation::is_optional_v<M>, "only an optional value can be absent");
        return with(&FieldUse::batch_absent, text);
    }

    // Further keys that name the same field.
    template <class... K> constexpr Field<Owner, M, R, NAliases + sizeof...(K)> also(K... keys) const {
        Field<Owner, M, R, NAliases + sizeof...(K)> f{*this, key, member, reader};
        std::size_t i = 0;
        for (auto a : aliases) f.aliases[i++] = a;
        ((f.aliases[i++] = std::string_view(keys)), ...);
        return f;
    }

    // Keys match byte for byte: same length, same case, no trimming.
    constexpr bool matches(std::string_view k) const {
        if (!wire) return false;
        if (k == key) return true;
        for (auto a : aliases)
            if (k == a) return true;
        return false;
    }

private:
    template <class V> constexpr Field with(V FieldUse::*use, V value) const {
        Field f = *this;
        f.*use = value;
        return f;
    }
};

template <class Owner, class M>
constexpr Field<Owner, M, DefaultReader<M>> field(std::string_view key, M Owner::*member) {
    return {{key}, key, member, {}};
}
template <class Owner, class M, class R>
constexpr Field<Owner, M, R> field(std::string_view key, M Owner::*member, R reader) {
    return {{key}, key, member, reader};
}

// A field that is not on the wire: a name, no key. The fields of computed
// records, and those a request shows in its diagnostic text but never sends.
template <class Owner, class M> constexpr Field<Owner, M, NoReader> face(M Owner::*member, std::string_view name) {
    return {{name}, {}, member, {}};
}

// `face` named after the member, inside a table where `R` is the record.
#define KV_FACE(member) ::sdk_core::kestal::models::face(&R::member, #member)

// `field` named after the member, for a key that differs from the member's
// name, inside a table where `R` is the record:
// KV_FIELD("sett", account) is field("sett", &R::account).named("account").
#define KV_FIELD(key, member, ...) \
    ::sdk_core::kestal::models::field(key, &R::member __VA_OPT__(, ) __VA_ARGS__).named(#member)

template <class T, class... F> struct RecordTable {
    using record_type = T;
    static constexpr std::size_t size = sizeof...(F);
    static constexpr bool wire = (F::wire && ...);

    std::string_view name;   // the record's name in messages ("struct Name") and its text form
    std::tuple<F...> fields;
    bool array_form = true;  // also readable from a JSON array by position
    bool has_text = false;   // has a text form
    text_form::OptionalStyle style = text_form::OptionalStyle::Bare;
    // The fields in the order of the Python attributes (table order unless
    // `attributes_in` says otherwise).
    std::array<std::size_t, size> attribute_order = [] {
        std::array<std::size_t, size> a{};
        for (std::size_t i = 0; i < size; ++i) a[i] = i;
        return a;
    }();

    // Members the table does not list because the record's own reader fills
    // them (sub-records read from the same object, say).
    std::size_t elsewhere = 0;
    constexpr RecordTable filled_elsewhere(std::size_t members) const {
        RecordTable r = *this;
        r.elsewhere = members;
        return r;
    }

    constexpr RecordTable object_only() const {
        RecordTable r = *this;
        r.array_form = false;
        return r;
    }

    // The Python attributes in another order than the table's: every field
    // named once (checked when the table is built, at compile time).
    template <class... N> constexpr RecordTable attributes_in(N... names) const {
        static_assert(sizeof...(N) == size, "every field is named once");
        RecordTable r = *this;
        std::array<bool, size> named{};
        std::size_t i = 0;
        for (std::string_view n : {std::string_view(names)...}) {
            const std::size_t at = index_of(n);
            if (named[at]) throw "a field is named twice";
            named[at] = true;
            r.attribute_order[i++] = at;
        }
        return r;
    }

    // The position of the field named `n`.
    constexpr std::size_t index_of(std::string_view n) const {
        std::size_t found = size;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((f.name == n && found == size ? found = i : 0, ++i), ...); }, fields);
        if (found == size) throw "no field of that name";
        return found;
    }

    // Gives the record its text form, optional values written in `s`.
    constexpr RecordTable shown(text_form::OptionalStyle s) const {
        RecordTable r = *this;
        r.has_text = true;
        r.style = s;
        return r;
    }
};

template <class T, class... F> constexpr RecordTable<T, F...> record(std::string_view name, F... f) {
    static_assert((std::is_same_v<typename F::owner_type, T> && ...), "fields of another record");
    return {name, std::tuple<F...>{f...}};
}

namespace detail {

// Converts to any member type: counts how many values a record can be
// brace-initialised with, that is how many members it has.
struct AnyMember {
    template <class M> operator M&() const&& noexcept;  // never called
};
template <class T, std::size_t... I> constexpr bool takes(std::index_sequence<I...>) {
    return requires { T{(void(I), AnyMember{})...}; };
}
template <class T, std::size_t N = 0> constexpr std::size_t member_count() {
    if constexpr (takes<T>(std::make_index_sequence<N + 1>{})) return member_count<T, N + 1>();
    else return N;
}

}  // namespace detail

// The table of a record. Every member has its line in it, but those that a
// table declares read by other means (`filled_elsewhere`).
template <Record T> inline constexpr auto table_of = [] {
    constexpr auto table = fields(type_tag<T>{});
    static_assert(detail::member_count<T>() == table.size + table.elsewhere,
                  "every member of a record has its line in the record's table");
    return table;
}();

// Index of the field that `key` names, in declaration order; the field
// count when the key names none (it is then ignored).
template <Record T> constexpr std::size_t match_field(std::string_view key) {
    constexpr auto& t = table_of<T>;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::size_t found = t.size;
        (void)((std::get<I>(t.fields).matches(key) ? (found = I, true) : false) || ...);
        return found;
    }(std::make_index_sequence<t.size>{});
}

namespace detail {

// A wire key (or alias) of a record and the field it names.
struct KeyOfField {
    std::string_view key;
    std::size_t field;
};

// Every wire key and alias of T's table in byte order; where two fields
// share a key, the one declared first comes first (and is the one the key
// names, as in match_field).
template <Record T> inline constexpr auto sorted_keys = [] {
    constexpr auto& t = table_of<T>;
    constexpr std::size_t count = std::apply(
        [](const auto&... f) { return ((f.wire ? 1 + f.aliases.size() : std::size_t{0}) + ... + std::size_t{0}); },
        t.fields);
    std::array<KeyOfField, count> keys{};
    std::size_t n = 0, i = 0;
    std::apply(
        [&](const auto&... f) {
            (([&] {
                 if (f.wire) {
                     keys[n++] = {f.key, i};
                     for (auto a : f.aliases) keys[n++] = {a, i};
                 }
                 ++i;
             }()),
             ...);
        },
        t.fields);
    // Insertion sort, stable: equal keys keep declaration order.
    for (std::size_t a = 1; a < count; ++a)
        for (std::size_t b = a; b > 0 && keys[b].key < keys[b - 1].key; --b) std::swap(keys[b], keys[b - 1]);
    return keys;
}();

template <class T, std::size_t I, class V>
bool read_field(T& out, V&& value, std::optional<DecodeError>& err) {
    constexpr auto& f = std::get<I>(table_of<T>.fields);
    auto r = read_with(f.reader, std::forward<V>(value));
    if (!r) {
        err = std::move(r.error());
        return false;
    }
    out.*(f.member) = std::move(*r);
    return true;
}

// The object's entries come in byte order of their keys (a std::map), and so
// do the table's keys: one merging walk finds the field of every entry.
// Entries are read in key order; the first failure, in that order, is the
// record's.
template <class T, std::size_t... I>
Decoded<T> read_object(Json::object_t& entries, std::index_sequence<I...>) {
    constexpr auto& t = table_of<T>;
    constexpr auto& keys = sorted_keys<T>;
    T out{};
    std::array<bool, t.size> seen{};
    std::optional<DecodeError> err;
    std::size_t at = 0;
    for (auto& [key, value] : entries) {
        const std::string_view k = key;
        while (at < keys.size() && keys[at].key < k) ++at;
        if (at == keys.size()) break;  // every later key sorts after the table's last
        if (keys[at].key != k) continue;
        const std::size_t field = keys[at].field;
        (void)((I == field ? (seen[I] ? (err = decode::duplicate_field(std::get<I>(t.fields).key), true)
                                      : (seen[I] = true, read_field<T, I>(out, std::move(value), err), true))
                           : false) ||
               ...);
        if (err) return DecodeFailure(std::move(*err));
    }
    (void)((!seen[I] && (std::get<I>(t.fields).required || std::get<I>(t.fields).must_appear)
                ? (err = decode::missing_field(std::get<I>(t.fields).key), true)
                : false) ||
           ...);
    if (err) return DecodeFailure(std::move(*err));
    return out;
}

template <class T, std::size_t... I>
Decoded<T> read_array(Json::array_t& items, std::index_sequence<I...>) {
    constexpr auto& t = table_of<T>;
    T out{};
    std::optional<DecodeError> err;
    // A short array fails at the first position that has no default; the
    // length reported is that position.
    (void)((I >= items.size()
                ? (!std::get<I>(t.fields).default_when_short &&
                   (err = decode::invalid_length(I, decode::struct_with_elements(t.name, t.size)), true))
                : !read_field<T, I>(out, std::move(items[I]), err)) ||
           ...);
    if (err) return DecodeFailure(std::move(*err));
    if (items.size() > t.size) return DecodeFailure(decode::invalid_length(items.size(), "fewer elements in array"));
    return out;
}

}  // namespace detail

// Reads a record from a JSON object (by key) or, unless the record is
// object-only, from a JSON array (by position).

template <Record T> Decoded<T> from_value(Json value) {
    constexpr auto& t = table_of<T>;
    static_assert(t.wire, "a computed record is not read from the wire");
    constexpr auto seq = std::make_index_sequence<t.size>{};
    if (value.is_object()) return detail::read_object<T>(value.get_ref<Json::object_t&>(), seq);
    if (t.array_form && value.is_array()) return detail::read_array<T>(value.get_ref<Json::array_t&>(), seq);
    return DecodeFailure(decode::invalid_type(value, std::string("struct ").append(t.name)));
}

// Reads the first of several records that fits the value, trying them in
// order on copies; the failures of those tried before are dropped. When none
// fits: "data did not match any variant of untagged enum <choice>".
namespace detail {
// Whether `value` is an object without a key T needs: reading T would fail
// (json_view.hpp).
template <Record T> bool lacks_needed_key(const JsonView& value);
}  // namespace detail

template <Record... Alternatives, class V>
Decoded<std::variant<Alternatives...>> first_of(const V& value, std::string_view choice) {
    std::optional<std::variant<Alternatives...>> found;
    (void)([&] {
        // From a document, a record that cannot fit is passed over without
        // wording why (the failure would be dropped).
        if constexpr (std::is_same_v<V, JsonView>)
            if (detail::lacks_needed_key<Alternatives>(value)) return false;
        auto r = from_value<Alternatives>(value);
        if (r) found.emplace(std::in_place_type<Alternatives>, std::move(*r));
        return found.has_value();
    }() || ...);
    if (!found)
        return DecodeFailure(
            DecodeError{std::string("data did not match any variant of untagged enum ").append(choice)});
    return std::move(*found);
}

// Calls `f(field)` for every field of T, in declaration order.
template <Record T, class F> constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... fs) { (f(fs), ...); }, table_of<T>.fields);
}

}  // namespace sdk_core::kestal::models

// The text form of a record whose table is `shown`: its fields in table order.
template <sdk_core::kestal::models::Record R>
    requires(sdk_core::kestal::models::table_of<R>.has_text)
struct sdk_core::kestal::models::text_form::TextForm<R> {
    static constexpr std::string_view name = table_of<R>.name;
    static constexpr OptionalStyle optional_style = table_of<R>.style;
    template <class V> static void fields(const R& r, V&& field) {
        for_each_field<R>([&](const auto& f) { field(f.name, r.*(f.member)); });
    }
};

namespace sdk_core::kestal::models {

// ---------------------------------------------------------------------------
// JSON pointers into replies ("/XBFTXORDS/XBFTXORDS"). The value the pointer
// names, or nullptr when there is none (or the pointer is malformed).
const Json* find_pointer(const Json& root, std::string_view pointer);
Json* find_pointer(Json& root, std::string_view pointer);

}  // namespace sdk_core::kestal::models
