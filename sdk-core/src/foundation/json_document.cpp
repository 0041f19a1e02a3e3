#include "foundation/json_document.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <simdjson.h>

namespace sdk_core::foundation {

namespace {

// Documents whose holders have all let go are kept for later parses: making
// a document's tape and string buffer (together about ten times the text)
// afresh costs allocations for a notice, and for a reply of megabytes the
// page faults of filling fresh mappings and the unmapping of freeing them.
//
// Small documents (notices, most replies) go back to the thread that made
// them, when it is the one letting go: the message handler parses and drops
// a notice's document thousands of times a second without taking a lock.
// Others (a reply's, let go by its caller) go to a few kept for any thread,
// none sized for a text over kKeptCapacity.
constexpr std::size_t kKeptDocuments = 2;
constexpr std::size_t kKeptCapacity = std::size_t{16} << 20;
constexpr std::size_t kThreadKept = 4;
constexpr std::size_t kThreadKeptCapacity = 64 * 1024;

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

// A thread's own small documents. Each thread's pool has a token of its own,
// so a deleter sees its maker's pool only on that thread, while it lives.
struct ThreadSpares {
    std::vector<std::unique_ptr<simdjson::dom::document>> documents;
    std::uint64_t token = next_token();

    static std::uint64_t next_token() {
        static std::atomic<std::uint64_t> counter{0};
        return ++counter;
    }
};

thread_local ThreadSpares t_spares;

// A kept document for `size` bytes of text: this thread's own for a small
// text; else the smallest kept one that holds it without growing (small
// texts leave the large one to the next large reply), else the largest kept
// one, else a new one.
std::unique_ptr<simdjson::dom::document> take_document(std::size_t size) {
    auto& own = t_spares.documents;
    if (size <= kThreadKeptCapacity && !own.empty()) {
        auto document = std::move(own.back());
        own.pop_back();
        return document;
    }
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

// The deleter of the shared documents: back to the maker's own spares or to
// the common ones, when there is room.
struct GiveBack {
    std::uint64_t maker;
    void operator()(simdjson::dom::document* released) const noexcept {
        std::unique_ptr<simdjson::dom::document> document(released);
        if (document->capacity() <= kThreadKeptCapacity && t_spares.token == maker &&
            t_spares.documents.size() < kThreadKept) {
            try {
                t_spares.documents.push_back(std::move(document));
                return;
            } catch (...) {
                return;  // freed
            }
        }
        if (document->capacity() > kKeptCapacity) return;
        auto& s = spares();
        std::lock_guard lock(s.mutex);
        // Room for kKeptDocuments is reserved: the push does not allocate.
        if (s.documents.size() < kKeptDocuments) s.documents.push_back(std::move(document));
    }
};

}  // namespace

static_assert(JsonDocument::kPadding >= simdjson::SIMDJSON_PADDING);

std::optional<JsonDocument> JsonDocument::parse(std::string_view text, std::size_t max_depth) {
    return parse_text(text, max_depth, false);
}

std::optional<JsonDocument> JsonDocument::parse_padded(std::string_view text, std::size_t max_depth) {
    return parse_text(text, max_depth, true);
}

std::optional<JsonDocument> JsonDocument::parse_text(std::string_view text, std::size_t max_depth, bool padded) {
    // The structural index buffers grow to the largest text seen on the
    // thread and are reused; each document gets its own tape and strings,
    // since it outlives the next parse (a kept one, see take_document).
    thread_local simdjson::dom::parser parser;
    if (parser.max_depth() != max_depth) {
        if (parser.allocate(std::max(parser.capacity(), text.size()), max_depth) != simdjson::SUCCESS)
            return std::nullopt;
    }
    std::shared_ptr<simdjson::dom::document> doc(take_document(text.size()).release(), GiveBack{t_spares.token});
    // Without room after the text, the parser copies it into a padded buffer.
    if (parser.parse_into_document(*doc, text.data(), text.size(), !padded).error() != simdjson::SUCCESS)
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
