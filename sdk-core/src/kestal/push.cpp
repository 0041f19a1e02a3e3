/*
 * Turns order and fill notices into callback messages, and writes JSON values back out as compact
 * text. convert_push picks a record reader by PushKind. convert pairs the decoded record with the
 * text from push_message_text, and to_message places the pair in the Payload variant at the kind's
 * index. Bodies arrive either as nlohmann values or as document views. On the view path the
 * futures and options kinds are first converted to nlohmann values. append_json_text writes both
 * forms with the same escaping and number format. For views it sorts object keys and keeps only
 * the later of duplicates, as the reader's value does.
 */
#include "kestal/push.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "kestal/models/json_view.hpp"

namespace sdk_core::kestal {
namespace {

using nlohmann::json;

// The keys a notice's message text is made of.
enum MessageKey : std::size_t { kTtck, kTxen, kTten, kTxec, kTtec, kMessageKeys };
// Indexed by MessageKey, so the order of these names must match the order of the enumerators.
constexpr std::array<std::string_view, kMessageKeys> kMessageKeyNames{"ttck", "txen", "tten", "txec", "ttec"};

// The message text from `text_at(key)`: the text under that key of the body,
// when the body holds one there.
template <class TextAt> std::optional<std::string> message_text(const TextAt& text_at) {
    // A "ttck" of "9090" takes precedence over every other key and yields the fixed price
    // stabilisation text.
    if (const auto ttck = text_at(kTtck); ttck && *ttck == "9090")
        return std::string(models::futopt::order_result::kPriceStabilisationText);
    // "txen" is preferred over "tten", and "txec" over "ttec". With "txen" "A" and "ttec" "B" the
    // result is "[A]B"; with no second text it is "[A]". Without a first text there is no message,
    // even if a second text exists.
    auto first = text_at(kTxen);
    if (!first) first = text_at(kTten);
    if (!first) return std::nullopt;
    auto second = text_at(kTxec);
    if (!second) second = text_at(kTtec);
    std::string text;
    text.reserve(first->size() + 2 + (second ? second->size() : 0));
    text.push_back('[');
    text.append(*first);
    text.push_back(']');
    if (second) text.append(*second);
    return text;
}

// The message is read before the body is moved into the reader. The reverse order would read a
// moved-from body.
template <class R>
models::Decoded<PushRecord<R>> convert(json body, models::Decoded<R> (*reader)(json)) {
    auto message = push_message_text(body);
    auto record = reader(std::move(body));
    if (!record) return models::DecodeFailure(std::move(record.error()));
    return PushRecord<R>{std::move(message), std::move(*record)};
}

// The view overload: the reader takes the body by reference, so the message and the record read
// the same view.
template <class R>
models::Decoded<PushRecord<R>> convert(const models::JsonView& body, models::Decoded<R> (*reader)(const models::JsonView&)) {
    auto message = push_message_text(body);
    auto record = reader(body);
    if (!record) return models::DecodeFailure(std::move(record.error()));
    return PushRecord<R>{std::move(message), std::move(*record)};
}

// Kind is the variant index of the payload. A decode error becomes a response-parse error. The
// cast assigns the PushRecord part of the notice from the decoded pair.
template <std::size_t Kind, class R> Result<CallbackMessage> to_message(models::Decoded<PushRecord<R>> pushed) {
    if (!pushed) return Unexpected(pushed.error().to_response_parse());
    PushNotice<Kind, R> notice;
    static_cast<PushRecord<R>&>(notice) = std::move(*pushed);
    return CallbackMessage{CallbackMessage::Payload(std::in_place_index<Kind>, std::move(notice))};
}

}  // namespace

namespace {

// A JSON text's content: '"', '\\' and the control characters escaped, the
// short forms where JSON has them and "\u00xx" (lower-case hex) otherwise;
// every other byte as it is.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes 0x80 and above pass through unchanged, so UTF-8 sequences are copied byte for
        // byte.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\t': out.push_back('t'); break;
            case '\n': out.push_back('n'); break;
            case '\f': out.push_back('f'); break;
            case '\r': out.push_back('r'); break;
            default:
                out.append("u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
                break;
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

template <class Integer>
void append_integer(std::string& out, Integer n) {
    // 24 bytes hold any 64-bit integer: up to 20 digits plus a sign.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out.append(buf, end);
}

// The writer's own shortest form of a finite double ("500.0", "1e+21").
void append_double(std::string& out, double d) {
    // NaN and infinities have no JSON number form and are written as null.
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    char buf[64];
    out.append(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, d));
}

}  // namespace

// Writes without whitespace, recursing into arrays and objects. Object keys come out in the order
// the object_t iterates them.
void append_json_text(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::null: out.append("null"); return;
        case json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return;
        case json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
        case json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
        case json::value_t::number_float: append_double(out, value.get<double>()); return;
        case json::value_t::string: append_escaped(out, value.get_ref<const std::string&>()); return;
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value.get_ref<const json::array_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                append_json_text(out, item);
            }
            out.push_back(']');
            return;
        }
        case json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const json::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                append_escaped(out, key);
                out.push_back(':');
                append_json_text(out, item);
            }
            out.push_back('}');
            return;
        }
        default:
            // Not made by the reader (binary, discarded): the writer's form.
            out.append(value.dump(-1, ' ', false, json::error_handler_t::replace));
            return;
    }
}

namespace {

using Entry = simdjson::dom::key_value_pair;

// The entries of an object to write, in key order, of equal keys only the
// later. The sort is the costly part of writing a notice body; bodies of one
// kind repeat their keys in the same order, so the order found for the last
// outermost object is kept and reused when the keys are the same again. The
// outermost object's lists are the thread's own, kept from call to call.
void entries_to_write(const simdjson::dom::object& object, bool outermost, std::vector<Entry>& out) {
    // `keys` is used to recognise a repeated layout, and `order` is replayed when one is found.
    struct Layout {
        std::vector<std::string> keys;     // as the text has them
        std::vector<std::uint16_t> order;  // positions to write, in key order
    };
    // The cache is per thread, so no locking is needed. Only outermost objects read or update it.
    thread_local Layout last;
    thread_local std::vector<Entry> outer_all;
    std::vector<Entry> inner_all;
    std::vector<Entry>& all = outermost ? outer_all : inner_all;
    all.clear();
    all.reserve(object.size());
    for (const auto entry : object) all.push_back(entry);
    out.clear();
    // A cache hit needs the same entry count and each key equal at the same position. The stored
    // order is then replayed without sorting.
    if (outermost && all.size() == last.keys.size()) {
        bool same = true;
        for (std::size_t i = 0; same && i < all.size(); ++i) same = models::detail::same_key(last.keys[i], all[i].key);
        if (same) {
            for (const auto at : last.order) out.push_back(all[at]);
            return;
        }
    }
    std::vector<std::uint16_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint16_t>(i);
    // The stable sort keeps equal keys in text order, so the last of each run of equal keys is the
    // later one in the text.
    std::stable_sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) { return all[a].key < all[b].key; });
    std::vector<std::uint16_t> kept;
    kept.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        if (i + 1 == order.size() || all[order[i + 1]].key != all[order[i]].key) kept.push_back(order[i]);
    for (const auto at : kept) out.push_back(all[at]);
    // The layout is saved only when every position fits in std::uint16_t.
    if (outermost && all.size() <= std::numeric_limits<std::uint16_t>::max()) {
        last.keys.assign(all.size(), {});
        // The keys are copied into owned strings because the entries' keys are views into the
        // current document.
        for (std::size_t i = 0; i < all.size(); ++i) last.keys[i].assign(all[i].key);
        last.order = std::move(kept);
    }
}

void append_view_text(std::string& out, const simdjson::dom::element& e, bool outermost) {
    using simdjson::dom::element_type;
    switch (e.type()) {
        case element_type::NULL_VALUE: out.append("null"); return;
        // value_unsafe skips the error check because the element's type was just tested in the
        // switch.
        case element_type::BOOL: out.append(e.get_bool().value_unsafe() ? "true" : "false"); return;
        case element_type::INT64: append_integer(out, e.get_int64().value_unsafe()); return;
        case element_type::UINT64: append_integer(out, e.get_uint64().value_unsafe()); return;
        case element_type::DOUBLE: append_double(out, e.get_double().value_unsafe()); return;
        case element_type::STRING: append_escaped(out, e.get_string().value_unsafe()); return;
        case element_type::ARRAY: {
            out.push_back('[');
            bool first = true;
            const simdjson::dom::array items = e.get_array().value_unsafe();
            for (const auto item : items) {
                if (!first) out.push_back(',');
                first = false;
                append_view_text(out, item, false);
            }
            out.push_back(']');
            return;
        }
        case element_type::OBJECT: {
            // The document keeps the keys as the text has them, duplicates
            // included; the reader's value has them sorted, the later of
            // equal keys winning.
            thread_local std::vector<Entry> outer;
            // Nested objects use a local list so that recursion does not overwrite the
            // thread-local list the outermost call is still iterating.
            std::vector<Entry> inner;
            std::vector<Entry>& entries = outermost ? outer : inner;
            entries_to_write(e.get_object().value_unsafe(), outermost, entries);
            out.push_back('{');
            bool first = true;
            for (const auto& entry : entries) {
                if (!first) out.push_back(',');
                first = false;
                append_escaped(out, entry.key);
                out.push_back(':');
                append_view_text(out, entry.value, false);
            }
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

// Starts at the outermost element, the only level that uses the cached key order.
void append_json_text(std::string& out, const models::JsonView& value) { append_view_text(out, value.element(), true); }

// A key counts as present only when the body is an object and the value under the key is a string.
std::optional<std::string> push_message_text(const json& body) {
    return message_text([&](MessageKey key) -> std::optional<std::string_view> {
        if (!body.is_object()) return std::nullopt;
        const auto it = body.find(kMessageKeyNames[key]);
        if (it == body.end() || !it->is_string()) return std::nullopt;
        return it->get_ref<const std::string&>();
    });
}

std::optional<std::string> push_message_text(const models::JsonView& body) {
    // One pass over the body for all five keys.
    const auto found = models::members(body, kMessageKeyNames);
    return message_text([&](MessageKey key) -> std::optional<std::string_view> {
        // A non-string value under a message key is treated as absent.
        if (!found[key] || !found[key]->is_string()) return std::nullopt;
        return found[key]->string();
    });
}

models::Decoded<PushRecord<models::OrderResult>> convert_stock_order_push(json body) {
    return convert<models::OrderResult>(std::move(body), &models::OrderResult::deserialize);
}

models::Decoded<PushRecord<models::FilledData>> convert_stock_filled_push(json body) {
    return convert<models::FilledData>(std::move(body), &models::FilledData::from_value);
}

models::Decoded<PushRecord<models::FutOptOrderResult>> convert_futopt_order_push(json body) {
    return convert<models::FutOptOrderResult>(std::move(body), &models::FutOptOrderResult::deserialize);
}

models::Decoded<PushRecord<models::FutOptFilledData>> convert_futopt_filled_push(json body) {
    return convert<models::FutOptFilledData>(std::move(body), &models::FutOptFilledData::from_value);
}

// New-order and changed-order notices share a reader and differ only in their payload index.
Result<CallbackMessage> convert_push(PushKind kind, json body) {
    switch (kind) {
        case PushKind::StockOrderNew: return to_message<0>(convert_stock_order_push(std::move(body)));
        case PushKind::StockOrderChanged: return to_message<1>(convert_stock_order_push(std::move(body)));
        case PushKind::StockFilled: return to_message<2>(convert_stock_filled_push(std::move(body)));
        case PushKind::FutOptOrderNew: return to_message<3>(convert_futopt_order_push(std::move(body)));
        case PushKind::FutOptOrderChanged: return to_message<4>(convert_futopt_order_push(std::move(body)));
        case PushKind::FutOptFilled: return to_message<5>(convert_futopt_filled_push(std::move(body)));
    }
    // Reached only for a `kind` value outside the listed enumerators.
    return Unexpected(SdkError::other("unknown notice kind"));
}

Result<CallbackMessage> convert_push(PushKind kind, const models::JsonView& body) {
    switch (kind) {
        case PushKind::StockOrderNew:
            return to_message<0>(convert<models::OrderResult>(body, &models::OrderResult::deserialize));
        case PushKind::StockOrderChanged:
            return to_message<1>(convert<models::OrderResult>(body, &models::OrderResult::deserialize));
        case PushKind::StockFilled:
            return to_message<2>(convert<models::FilledData>(body, &models::FilledData::from_value));
        case PushKind::FutOptOrderNew:
        // These kinds are converted to an nlohmann value and handled by the other overload.
        case PushKind::FutOptOrderChanged:
        case PushKind::FutOptFilled:
            // Rare on this path: read from the reader's value.
            return convert_push(kind, models::to_json(body));
    }
    return Unexpected(SdkError::other("unknown notice kind"));
}

// Both readers delegate to the generic models::from_value for their type.
models::Decoded<CalendarUnit> CalendarUnit::from_value(json value) {
    return models::from_value<CalendarUnit>(std::move(value));
}

models::Decoded<Calendar> Calendar::from_value(json value) { return models::from_value<Calendar>(std::move(value)); }

}  // namespace sdk_core::kestal
