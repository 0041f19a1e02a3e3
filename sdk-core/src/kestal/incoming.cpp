#include "kestal/incoming.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "kestal/models/json_view.hpp"

namespace sdk_core::kestal::types {

using models::DecodeError;
using models::DecodeFailure;
using nlohmann::json;

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ends_scalar(char c) {
    return is_ws(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"';
}

// Where the string starting at `pos` (on its opening quote) ends, just after
// its closing quote; text.size() when it never closes.
std::size_t string_end(std::string_view text, std::size_t pos) {
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return text.size();
}

// The extent of the value starting at `pos` (no whitespace there). Arrays and
// objects are measured by their brackets, which also bounds the nesting
// before the parser (which recurses) sees the text. The parser checks
// everything else.
std::expected<std::size_t, DecodeError> value_end(std::string_view text, std::size_t pos) {
    const char c = text[pos];
    if (c == '"') return string_end(text, pos);
    if (c != '{' && c != '[') {
        std::size_t i = pos;
        while (i < text.size() && !ends_scalar(text[i])) ++i;
        return i == pos ? pos + 1 : i;
    }
    std::size_t depth = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        switch (text[i]) {
            case '"': i = string_end(text, i) - 1; break;
            case '{':
            case '[':
                if (++depth > kMaxNesting)
                    return std::unexpected(DecodeError{fmt::format("recursion limit exceeded at byte {}", i + 1)});
                break;
            case '}':
            case ']':
                if (--depth == 0) return i + 1;
                break;
            default: break;
        }
    }
    return text.size();
}

std::optional<std::int64_t> integer_of(const json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// A body key read as a JSON integer in the signed 64-bit range.
std::optional<std::int64_t> body_integer(const json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    const auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    return integer_of(*it);
}

std::optional<std::int64_t> integer_of(const std::optional<models::JsonView>& value) {
    if (!value) return std::nullopt;
    const simdjson::dom::element e = value->element();
    switch (e.type()) {
        case simdjson::dom::element_type::INT64: return e.get_int64().value_unsafe();
        case simdjson::dom::element_type::UINT64: {
            const std::uint64_t u = e.get_uint64().value_unsafe();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        default: return std::nullopt;
    }
}

using Kind = IncomingMessage::Kind;

// "domn" and "_oxtp" of a notice body.
struct NoticeKeys {
    std::optional<std::int64_t> domn, oxtp;
};

NoticeKeys notice_keys(const json& body) { return {body_integer(body, "domn"), body_integer(body, "_oxtp")}; }

NoticeKeys notice_keys(const models::JsonView& body) {
    const auto found = models::members<2>(body, {"domn", "_oxtp"});
    return {integer_of(found[0]), integer_of(found[1])};
}

// The kind of a notice, from the last part of its "U" and, for orders and
// fills, the body's "domn" (1 or none: stock) and an order's "_oxtp".
template <class Body> models::Decoded<Kind> notice_kind(const NotifyHeader& header, const Body& body) {
    const auto dot = header.u.rfind('.');
    if (dot == std::string::npos)
        return DecodeFailure(DecodeError{fmt::format("notice kind {} has no \".\"", debug_quote(header.u))});
    const std::string_view suffix = std::string_view(header.u).substr(dot + 1);
    const NoticeKeys keys = notice_keys(body);
    const bool stock = keys.domn.value_or(1) == 1;
    if (suffix == "XBFTXORD") {
        const auto& oxtp = keys.oxtp;
        if (!oxtp) return DecodeFailure(DecodeError{"order notice without an integer \"_oxtp\""});
        const bool is_new = *oxtp == 0 || *oxtp == 10 || *oxtp == 90;
        return stock ? (is_new ? Kind::StockOrderNew : Kind::StockOrderChanged)
                     : (is_new ? Kind::FutOptOrderNew : Kind::FutOptOrderChanged);
    }
    if (suffix == "XBFTXFIL") return stock ? Kind::StockFilled : Kind::FutOptFilled;
    if (suffix == "NGCCALND") return Kind::Calendar;
    return Kind::NotifyElse;
}

models::Decoded<IncomingMessage> notice_message(Kind kind, json body) {
    if (kind == Kind::Calendar) {
        auto calendar = Calendar::from_value(body);
        if (!calendar) return DecodeFailure(std::move(calendar.error()));
        return IncomingMessage{kind, {}, std::move(body), std::move(*calendar), std::nullopt};
    }
    return IncomingMessage{kind, {}, std::move(body), std::nullopt, std::nullopt};
}

// A notice whose body the fast parser took: order and fill notices keep the
// document, the rare others go on as the reader's value.
models::Decoded<IncomingMessage> notice_message(const NotifyHeader& header, foundation::JsonDocument document) {
    auto kind = notice_kind(header, models::JsonView(document));
    if (!kind) return DecodeFailure(std::move(kind.error()));
    if (*kind == Kind::Calendar || *kind == Kind::NotifyElse) return notice_message(*kind, document.to_json());
    return IncomingMessage{*kind, {}, json(), std::nullopt, std::move(document)};
}

}  // namespace

models::Decoded<std::pair<json, std::size_t>> read_json_value(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_ws(text[pos])) ++pos;
    if (pos >= text.size()) return DecodeFailure(DecodeError{"EOF while parsing a value"});
    auto end = value_end(text, pos);
    if (!end) return DecodeFailure(std::move(end.error()));
    try {
        return std::pair{json::parse(text.substr(pos, *end - pos)), *end};
    } catch (const json::exception& e) {
        return DecodeFailure(DecodeError{e.what()});
    }
}

models::Decoded<Headers> read_headers(const json& value) {
    return models::first_of<ResponseHeader, NotifyHeader, SystemHeader, Header>(value, "Headers");
}

namespace {

// The header of a frame read by the fast parser, without a tree: the header
// and where the body starts, or none when the fast parser declines the text
// (the caller then reads it with nlohmann's, which words any failure). The
// text is copied into a buffer of this thread with the parser's padding
// after it, and parsed into this thread's scratch document.
std::optional<std::pair<models::Decoded<Headers>, std::size_t>> read_header_fast(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && is_ws(text[pos])) ++pos;
    if (pos >= text.size()) return std::nullopt;
    const auto end = value_end(text, pos);
    if (!end) return std::nullopt;
    const std::string_view header = text.substr(pos, *end - pos);
    struct Scratch {
        simdjson::dom::parser parser;
        std::unique_ptr<char[]> buffer;
        std::size_t capacity = 0;
    };
    thread_local Scratch scratch;
    if (header.size() > scratch.capacity) {
        scratch.capacity = std::max<std::size_t>(header.size(), 256);
        scratch.buffer = std::make_unique<char[]>(scratch.capacity + simdjson::SIMDJSON_PADDING);
    }
    std::memcpy(scratch.buffer.get(), header.data(), header.size());
    std::memset(scratch.buffer.get() + header.size(), 0, simdjson::SIMDJSON_PADDING);
    simdjson::dom::element root;
    if (scratch.parser.parse(scratch.buffer.get(), header.size(), false).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    return std::pair{models::first_of<ResponseHeader, NotifyHeader, SystemHeader, Header>(models::JsonView(root), "Headers"),
                     *end};
}

// The header of a frame and where its body starts.
models::Decoded<std::pair<Headers, std::size_t>> read_header(std::string_view text) {
    if (auto fast = read_header_fast(text)) {
        if (!fast->first) return DecodeFailure(std::move(fast->first.error()));
        return std::pair{std::move(*fast->first), fast->second};
    }
    auto first = read_json_value(text, 0);
    if (!first) return DecodeFailure(std::move(first.error()));
    auto header = read_headers(first->first);
    if (!header) return DecodeFailure(std::move(header.error()));
    return std::pair{std::move(*header), first->second};
}

}  // namespace

models::Decoded<IncomingMessage> classify_incoming(std::string_view text, bool padded) {
    // The body runs to the end of the text, so the room after the text is
    // after the body too.
    const auto parse_body = [&](std::string_view body) {
        return padded ? foundation::JsonDocument::parse_padded(body, kMaxNesting)
                      : foundation::JsonDocument::parse(body, kMaxNesting);
    };
    auto read = read_header(text);
    if (!read) return DecodeFailure(std::move(read.error()));
    auto& header = read->first;
    const std::size_t body_at = read->second;
    if (auto* reply = std::get_if<ResponseHeader>(&header)) {
        // A reply may be megabytes long: its body goes to the waiting call
        // as a document, parsed once, when the fast parser takes it. Whatever
        // it declines takes the path below, which decides the same way as
        // before and words any failure.
        if (auto document = parse_body(text.substr(body_at)))
            return IncomingMessage{Kind::Response, std::move(reply->request_id), json(), std::nullopt,
                                   std::move(document)};
    }
    // Notices come by the thousand a second: the same, without a tree.
    if (auto* notice = std::get_if<NotifyHeader>(&header)) {
        if (auto document = parse_body(text.substr(body_at)))
            return notice_message(*notice, std::move(*document));
    }
    auto second = read_json_value(text, body_at);
    if (!second) return DecodeFailure(std::move(second.error()));
    json body = std::move(second->first);

    if (auto* reply = std::get_if<ResponseHeader>(&header))
        return IncomingMessage{Kind::Response, std::move(reply->request_id), std::move(body), std::nullopt, std::nullopt};
    if (std::holds_alternative<SystemHeader>(header))
        return IncomingMessage{Kind::System, {}, std::move(body), std::nullopt, std::nullopt};
    if (std::holds_alternative<Header>(header)) return IncomingMessage{Kind::Other, {}, std::move(body), std::nullopt, std::nullopt};
    auto kind = notice_kind(std::get<NotifyHeader>(header), body);
    if (!kind) return DecodeFailure(std::move(kind.error()));
    return notice_message(*kind, std::move(body));
}

std::optional<std::string> request_id_hint(std::string_view text) {
    auto first = read_json_value(text, 0);
    if (!first || !first->first.is_object()) return std::nullopt;
    const auto& header = first->first;
    const auto it = header.find("_requestID");
    if (it == header.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    return std::nullopt;
}

}  // namespace sdk_core::kestal::types
