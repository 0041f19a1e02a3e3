#include "foundation/json_document.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <simdjson.h>

namespace sdk_core::foundation {

namespace {

// Documents given back on the thread that parsed them, kept for its next
// parses: a notice's document lives only while the message handler reads
// it, and making and freeing its tape and strings for every notice is most
// of what a fresh document costs (on a busy thread, also waits on the
// allocator's lock). A document let go on another thread (a reply's, read
// by its caller) is freed there.
struct DocumentPool {
    static constexpr std::size_t kKept = 4;
    // Only documents of texts up to this size are kept: a large reply's
    // buffers are not held on to.
    static constexpr std::size_t kKeptCapacity = 64 * 1024;

    std::vector<std::unique_ptr<simdjson::dom::document>> free;
    std::uint64_t token = next_token();

    static std::uint64_t next_token() {
        static std::atomic<std::uint64_t> counter{0};
        return ++counter;
    }
};

thread_local DocumentPool t_pool;

struct GiveBack {
    std::uint64_t token;
    void operator()(const simdjson::dom::document* doc) const noexcept {
        std::unique_ptr<simdjson::dom::document> owned(const_cast<simdjson::dom::document*>(doc));
        // Each thread's pool has a token of its own: only the thread that
        // made the document can see it here, and its pool is still alive.
        DocumentPool& pool = t_pool;
        if (pool.token != token || pool.free.size() >= DocumentPool::kKept ||
            owned->capacity() > DocumentPool::kKeptCapacity)
            return;
        try {
            pool.free.push_back(std::move(owned));
        } catch (...) {
        }
    }
};

}  // namespace

std::optional<JsonDocument> JsonDocument::parse(std::string_view text, std::size_t max_depth) {
    // The structural index buffers grow to the largest text seen on the
    // thread and are reused; a document's tape and strings are its own, since
    // it may outlive the next parse, and come from the thread's pool.
    thread_local simdjson::dom::parser parser;
    if (parser.max_depth() != max_depth) {
        if (parser.allocate(std::max(parser.capacity(), text.size()), max_depth) != simdjson::SUCCESS)
            return std::nullopt;
    }
    DocumentPool& pool = t_pool;
    std::unique_ptr<simdjson::dom::document> doc;
    if (!pool.free.empty()) {
        doc = std::move(pool.free.back());
        pool.free.pop_back();
    } else {
        doc = std::make_unique<simdjson::dom::document>();
    }
    std::shared_ptr<simdjson::dom::document> shared(doc.release(), GiveBack{pool.token});
    if (parser.parse_into_document(*shared, text.data(), text.size(), true).error() != simdjson::SUCCESS)
        return std::nullopt;
    return JsonDocument(std::move(shared));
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
