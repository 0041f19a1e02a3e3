#include "foundation/json_document.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <simdjson.h>

namespace sdk_core::foundation {

namespace {

// Documents whose holders have all let go, kept for later parses. A
// document's tape and string buffer are sized by the text (together about
// ten times its size) and mostly mapped afresh: a new one for each reply of
// megabytes costs the page faults of filling them and the unmapping of
// freeing them. A few are kept, none sized for a text over kKeptCapacity.
constexpr std::size_t kKeptDocuments = 2;
constexpr std::size_t kKeptCapacity = std::size_t{16} << 20;

struct Spares {
    std::mutex mutex;
    std::vector<std::unique_ptr<simdjson::dom::document>> documents;
    Spares() { documents.reserve(kKeptDocuments); }
};

// Never freed: a document may be let go while the process exits.
Spares& spares() {
    static Spares* s = new Spares;
    return *s;
}

// The smallest kept document that holds `size` bytes of text without
// growing (small notices leave the large one to the next large reply), else
// the largest kept one, else a new one.
std::unique_ptr<simdjson::dom::document> take_document(std::size_t size) {
    {
        auto& s = spares();
        std::lock_guard lock(s.mutex);
        auto& kept = s.documents;
        if (!kept.empty()) {
            auto best = kept.begin();
            for (auto it = kept.begin(); it != kept.end(); ++it) {
                const std::size_t have = (*it)->capacity(), best_have = (*best)->capacity();
                const bool fits = have >= size, best_fits = best_have >= size;
                if (fits != best_fits ? fits : (fits ? have < best_have : have > best_have)) best = it;
            }
            auto document = std::move(*best);
            kept.erase(best);
            return document;
        }
    }
    return std::make_unique<simdjson::dom::document>();
}

// The deleter of the shared documents: back to the spares when there is room.
void give_back(simdjson::dom::document* released) noexcept {
    std::unique_ptr<simdjson::dom::document> document(released);
    if (document->capacity() > kKeptCapacity) return;
    auto& s = spares();
    std::lock_guard lock(s.mutex);
    // Room for kKeptDocuments is reserved: the push does not allocate.
    if (s.documents.size() < kKeptDocuments) s.documents.push_back(std::move(document));
}

}  // namespace

std::optional<JsonDocument> JsonDocument::parse(std::string_view text, std::size_t max_depth) {
    // The structural index buffers grow to the largest text seen on the
    // thread and are reused; each document gets its own tape and strings,
    // since it outlives the next parse (a kept one, see take_document).
    thread_local simdjson::dom::parser parser;
    if (parser.max_depth() != max_depth) {
        if (parser.allocate(std::max(parser.capacity(), text.size()), max_depth) != simdjson::SUCCESS)
            return std::nullopt;
    }
    std::shared_ptr<simdjson::dom::document> doc(take_document(text.size()).release(), &give_back);
    if (parser.parse_into_document(*doc, text.data(), text.size(), true).error() != simdjson::SUCCESS)
        return std::nullopt;
    return JsonDocument(std::move(doc));
}

simdjson::dom::element JsonDocument::root() const { return doc_->root(); }

nlohmann::json JsonDocument::to_json() const { return to_nlohmann(root()); }

nlohmann::json to_nlohmann(simdjson::dom::element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
        case element_type::ARRAY: {
            auto out = nlohmann::json::array();
            const simdjson::dom::array items = value.get_array().value_unsafe();
            for (auto item : items) out.push_back(to_nlohmann(item));
            return out;
        }
        case element_type::OBJECT: {
            auto out = nlohmann::json::object();
            const simdjson::dom::object entries = value.get_object().value_unsafe();
            for (auto [key, item] : entries) out[std::string(key)] = to_nlohmann(item);
            return out;
        }
        case element_type::INT64: {
            const std::int64_t i = value.get_int64().value_unsafe();
            if (i >= 0) return static_cast<std::uint64_t>(i);
            return i;
        }
        case element_type::UINT64: return value.get_uint64().value_unsafe();
        case element_type::DOUBLE: return value.get_double().value_unsafe();
        case element_type::STRING: return std::string(value.get_string().value_unsafe());
        case element_type::BOOL: return value.get_bool().value_unsafe();
        case element_type::NULL_VALUE: return nullptr;
    }
    return nullptr;
}

}  // namespace sdk_core::foundation
