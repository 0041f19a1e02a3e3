// A JSON text parsed once into a read-only document (simdjson's DOM), shared
// by whoever holds a copy of the handle: the message handler parses a reply
// and its waiting caller reads the records out of it.
//
// simdjson's header is large; only the sources that read documents include
// it (kestal/models/json_view.hpp), everything else sees this handle.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace simdjson::dom {
class document;
class element;
class object;
class array;
enum class element_type;
}  // namespace simdjson::dom

namespace sdk_core::foundation {

class JsonDocument {
public:
    // The document of `text`: one JSON value, whitespace around it allowed.
    // None when the text is not read this way: invalid JSON, nesting deeper
    // than `max_depth` arrays and objects, a number outside the 64-bit
    // integers or the finite doubles, anything after the value. The caller
    // then reads the text with nlohmann's parser, which decides (and words
    // any failure). The parser's buffers are kept per thread and reused.
    static std::optional<JsonDocument> parse(std::string_view text, std::size_t max_depth);
    // The same for a text followed by at least kPadding readable bytes (of
    // any value): the parser reads it in place instead of copying it first.
    static std::optional<JsonDocument> parse_padded(std::string_view text, std::size_t max_depth);
    static constexpr std::size_t kPadding = 64;

    simdjson::dom::element root() const;

    // The value nlohmann's parser makes of the same text.
    nlohmann::json to_json() const;

private:
    explicit JsonDocument(std::shared_ptr<const simdjson::dom::document> doc) : doc_(std::move(doc)) {}
    static std::optional<JsonDocument> parse_text(std::string_view text, std::size_t max_depth, bool padded);
    std::shared_ptr<const simdjson::dom::document> doc_;
};

// The value nlohmann's parser makes of the text of `value`: non-negative
// integers unsigned, negative ones signed, the later of two equal keys kept.
nlohmann::json to_nlohmann(simdjson::dom::element value);

}  // namespace sdk_core::foundation
