// What an incoming frame is: a reply, a pushed notice of some kind, a system
// message or anything else. Every frame the trading server sends holds two
// JSON values back to back: a header, which tells the kinds apart, and the
// body, which carries the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "foundation/json_document.hpp"
#include "kestal/models/record.hpp"
#include "kestal/push.hpp"

namespace sdk_core::kestal::types {

// The header of a reply to a method call.
struct ResponseHeader {
    std::optional<std::string> oprn;
    std::string request_id;
    std::int64_t z = 0;
    std::int64_t code = 0;
    std::optional<std::string> mesg;
    std::optional<std::string> time;
    std::optional<nlohmann::json> value;
};

constexpr auto fields(models::type_tag<ResponseHeader>) {
    using models::field;
    using R = ResponseHeader;
    return models::record<R>("ResponseHeader", field("_oprn", &R::oprn), field("_requestID", &R::request_id),
                             field("Z", &R::z), field("_code", &R::code), field("_mesg", &R::mesg),
                             field("_time", &R::time), field("value", &R::value));
}

// The header of a pushed notice; its kind is the last part of "U".
struct NotifyHeader {
    std::string c;
    std::string t;
    std::string u;
};

constexpr auto fields(models::type_tag<NotifyHeader>) {
    using models::field;
    using R = NotifyHeader;
    return models::record<R>("NotifyHeader", field("_c", &R::c), field("_t", &R::t), field("U", &R::u));
}

// The header of a pushed system message.
struct SystemHeader {
    std::string c;
    std::string t;
    std::int64_t z = 0;
    std::int64_t code = 0;
    std::optional<std::string> mesg;
    std::string time;
};

constexpr auto fields(models::type_tag<SystemHeader>) {
    using models::field;
    using R = SystemHeader;
    return models::record<R>("SystemHeader", field("_c", &R::c), field("_t", &R::t), field("Z", &R::z),
                             field("_code", &R::code), field("_mesg", &R::mesg), field("_time", &R::time));
}

// Any other header: every key optional.
struct Header {
    std::optional<std::string> intf;
    std::optional<std::string> oprn;
    std::optional<std::string> atom;
    std::optional<std::string> c;
    std::optional<std::string> t;
    std::optional<std::int64_t> z;
    std::optional<std::int64_t> code;
    std::optional<std::string> mesg;
    std::optional<std::string> time;
};

constexpr auto fields(models::type_tag<Header>) {
    using models::field;
    using R = Header;
    return models::record<R>("Header", field("_intf", &R::intf), field("_oprn", &R::oprn), field("_atom", &R::atom),
                             field("_c", &R::c), field("_t", &R::t), field("Z", &R::z), field("_code", &R::code),
                             field("_mesg", &R::mesg), field("_time", &R::time));
}

// The headers in the order they are tried; the first that reads wins.
using Headers = std::variant<ResponseHeader, NotifyHeader, SystemHeader, Header>;

// Reads a header value; none fits: "data did not match any variant of
// untagged enum Headers".
models::Decoded<Headers> read_headers(const nlohmann::json& value);

// One classified frame.
struct IncomingMessage {
    enum class Kind : std::uint8_t {
        Response,
        System,
        StockFilled,
        StockOrderNew,
        StockOrderChanged,
        FutOptFilled,
        FutOptOrderNew,
        FutOptOrderChanged,
        Calendar,
        NotifyElse,
        Other,
    };
    Kind kind;
    std::string request_id;            // Response only
    nlohmann::json body;               // the frame's second JSON value (null for a parsed reply, below)
    std::optional<kestal::Calendar> calendar;  // Calendar only
    // A reply or an order or fill notice: the body as a parsed document,
    // which its waiting call or the notice's conversion reads without an
    // nlohmann tree. Empty when the fast parser declined the text; `body`
    // then holds what nlohmann's parser made of it.
    std::optional<foundation::JsonDocument> document;
};

// The deepest nesting of arrays and objects a frame value may have.
inline constexpr std::size_t kMaxNesting = 128;

// The JSON values of a frame, read one after the other from `pos` on: the
// next value and the position just after it. Whitespace may stand before a
// value; an object or array may be followed directly by the next value.
// Fails on no value, invalid JSON or nesting deeper than kMaxNesting.
models::Decoded<std::pair<nlohmann::json, std::size_t>> read_json_value(std::string_view text, std::size_t pos);

// Classifies the text of one frame. The failure only tells that the frame
// is not recognised. The body of a reply or of an order or fill notice is
// parsed once, into `document` when the fast parser takes it (see
// IncomingMessage).
// `padded`: JsonDocument::kPadding readable bytes follow the text, so its
// body is parsed in place.
models::Decoded<IncomingMessage> classify_incoming(std::string_view text, bool padded = false);

// The request id a frame's header names, read leniently from a frame that
// could not be classified: "_requestID" of an object header, as a JSON text
// (or a non-negative JSON integer written in decimal).
std::optional<std::string> request_id_hint(std::string_view text);

}  // namespace sdk_core::kestal::types
