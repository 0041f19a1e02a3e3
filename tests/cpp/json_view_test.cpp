// Replies read from a parsed document: what the document parser takes and
// what it leaves to nlohmann's parser, the values it gives back in nlohmann's
// terms (number classes, repeated keys), pointers into it, and lists of
// orders read from it exactly as from an nlohmann value.
#include <optional>
#include <thread>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/json_document.hpp"
#include "kestal/incoming.hpp"
#include "kestal/models/json_view.hpp"
#include "kestal/models/stock/order_result.hpp"
#include "record_printers.hpp"

namespace {

namespace m = sdk_core::kestal::models;
using nlohmann::json;
using sdk_core::foundation::JsonDocument;
using sdk_core::kestal::types::classify_incoming;
using sdk_core::kestal::types::kMaxNesting;

// Equal values whose numbers are of the same class all the way down.
bool same_value(const json& a, const json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!b.contains(it.key()) || !same_value(*it, b.at(it.key()))) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

TEST(JsonDocument, GivesTheValueNlohmannsParserGives) {
    for (const std::string text : {
             R"({"a":1,"b":-1,"c":1.5,"d":-0.0,"e":"x\u00e9\n","f":[true,false,null],"g":{}})",
             R"([0,9223372036854775807,9223372036854775808,18446744073709551615,-9223372036854775808])",
             R"({"k":1,"k":"later","j":{"k":[1],"k":{"x":2}}})",  // the later of equal keys
             R"({"價格":"委託","z":1e300,"y":5E-3})",
             " \n\t[1, 2]\r\n ",
             "\"only a text\"",
         }) {
        SCOPED_TRACE(text);
        const auto doc = JsonDocument::parse(text, kMaxNesting);
        ASSERT_TRUE(doc.has_value());
        EXPECT_TRUE(same_value(doc->to_json(), json::parse(text)));
    }
}

TEST(JsonDocument, LeavesToNlohmannWhatItDoesNotTake) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(JsonDocument::parse(nested(kMaxNesting), kMaxNesting).has_value());
    for (const std::string& text : {
             nested(kMaxNesting + 1),
             std::string("18446744073709551616"),  // nlohmann reads it as a double
             std::string("[1e400]"),
             std::string("{} {}"),
             std::string(R"({"a":1} junk)"),
             std::string(""),
             std::string("   "),
             std::string(R"({"a":})"),
             std::string("\"\xff\""),
         }) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_FALSE(JsonDocument::parse(text, kMaxNesting).has_value());
    }
}

TEST(JsonDocument, RepliesAreParsedOnceIntoADocumentOrElseByNlohmann) {
    const std::string header = R"({"_requestID":"9","Z":0,"_code":0})";
    struct Row {
        const char* label;
        std::string body;
        bool document;
    };
    for (const auto& row : std::vector<Row>{
             {"object", R"({"TAStatus":{"code":0}})", true},
             {"blanks after", "[1]  \n", true},
             {"text after the body", R"({"a":1} {"b":2})", false},
             {"integer past 64 bits", R"({"a":18446744073709551616})", false},
         }) {
        SCOPED_TRACE(row.label);
        auto got = classify_incoming(header + row.body);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(got->request_id, "9");
        EXPECT_EQ(got->document.has_value(), row.document);
        if (row.document) {
            EXPECT_TRUE(got->body.is_null());
        }
        auto first = sdk_core::kestal::types::read_json_value(row.body, 0);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(got->document ? got->document->to_json() : got->body, first->first);
    }
    // A body the fast parser declines fails as it always has.
    const auto deep = classify_incoming(header + std::string(kMaxNesting + 1, '['));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "recursion limit exceeded at byte 163");  // 34 + 129
}

// Documents let go are reused by later parses on the same thread; one still
// held keeps its value whatever is parsed after it, and one let go on another
// thread is simply freed there.
TEST(JsonDocument, DocumentsLetGoAreReusedWithoutDisturbingHeldOnes) {
    const std::string big = "[" + std::string(5000, ' ') + "\"" + std::string(3000, 'x') + "\"]";
    auto held = JsonDocument::parse(R"({"held":[1,2,3]})", kMaxNesting);
    ASSERT_TRUE(held.has_value());
    for (int round = 0; round < 20; ++round) {
        // Small, large and failing parses one after the other.
        auto small = JsonDocument::parse(R"({"n":)" + std::to_string(round) + "}", kMaxNesting);
        ASSERT_TRUE(small.has_value());
        EXPECT_EQ(small->to_json(), json({{"n", round}}));
        auto large = JsonDocument::parse(big, kMaxNesting);
        ASSERT_TRUE(large.has_value());
        EXPECT_EQ(large->to_json()[0].get<std::string>().size(), 3000u);
        EXPECT_FALSE(JsonDocument::parse("{", kMaxNesting).has_value());
    }
    EXPECT_EQ(held->to_json(), json::parse(R"({"held":[1,2,3]})"));

    // Made here, let go on another thread, while this one goes on parsing.
    std::vector<JsonDocument> made;
    for (int i = 0; i < 50; ++i) made.push_back(*JsonDocument::parse(R"({"i":)" + std::to_string(i) + "}", kMaxNesting));
    std::thread other([moved = std::move(made)]() mutable { moved.clear(); });
    for (int i = 0; i < 50; ++i) EXPECT_EQ(JsonDocument::parse("[" + std::to_string(i) + "]", kMaxNesting)->to_json(), json({i}));
    other.join();
}

TEST(JsonView, PointersFindTheLaterOfEqualKeys) {
    const std::string text = R"({"a":{"b":1},"a":{"b":[10,{"c/d":20,"e~f":30}]},"n":null})";
    const auto doc = JsonDocument::parse(text, kMaxNesting);
    ASSERT_TRUE(doc.has_value());
    const json tree = json::parse(text);
    for (const std::string pointer : {"", "/a", "/a/b", "/a/b/0", "/a/b/1/c~1d", "/a/b/1/e~0f", "/n", "/a/b/2",
                                      "/a/b/01", "/a/x", "/n/x", "a", "/a/b/1/e~2f"}) {
        SCOPED_TRACE(pointer);
        const json* want = m::find_pointer(tree, pointer);
        const auto got = m::find_pointer(m::JsonView(*doc), pointer);
        ASSERT_EQ(got.has_value(), want != nullptr);
        if (want) {
            EXPECT_EQ(m::to_json(*got), *want);
        }
    }
}

// Orders of a day's list, keys in several orders, one key repeated.
std::string order_list(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        const std::string n = std::to_string(i);
        if (i % 3 == 0)
            text += R"({"_oxtp":0,"domn":1,"date":"20240719","lino":0,"sess":0,"txse":")" + n +
                    R"(","comp":6460,"sett":"1234567","symb":"2330","losh":1,"txpt":0,"txpr":580.5,"txsh":2000,)"
                    R"("txem":1234.5,"clor":"策略","ttec":null,"XBFTXSTTS":{"XBFTXSTTS":[{"tttp":50,"tttm":"1",)"
                    R"("ttov":2000,"ttva":1000,"ttor":1161000,"ttra":580500}]}})";
        else if (i % 3 == 1)
            text += R"({"XBFTXSTTS":"lenient","txse":")" + n +
                    R"(","sett":"7","sess":1,"lino":20,"date":"20240720","domn":1,"comp":6460.0,"mark":"TAIEMG",)"
                    R"("txcn":99,"losh":2,"losh":7})";
        else
            text += R"([10,1,"20240719",0,0,")" + n +
                    R"(",6460,"1",null,0,"T","0050",2,4,null,1,0,10,30,0,null,1.5,1000,1,0,0,1,1.5,"","1","0",)"
                    R"(null,null,null])";
    }
    return text + "]";
}

TEST(JsonView, ListsOfOrdersReadAsFromNlohmannValues) {
    // A short list, and one several times longer than the room a list of
    // orders reserves up front, which then grows while it is read.
    const std::size_t room = m::kListReserveBytes / sizeof(m::OrderResult);
    for (const std::size_t count : {std::size_t{60}, 3 * room + 7}) {
        SCOPED_TRACE(count);
        const std::string text = order_list(static_cast<int>(count));
        const auto doc = JsonDocument::parse(text, kMaxNesting);
        ASSERT_TRUE(doc.has_value());
        auto from_tree = m::OrderResult::list_from_value(json::parse(text));
        auto from_document = m::OrderResult::list_from_value(m::JsonView(*doc));
        ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message;
        ASSERT_TRUE(from_document.has_value()) << from_document.error().message;
        ASSERT_EQ(from_document->size(), count);
        EXPECT_EQ(*from_document, *from_tree);

        // One bad order, the last, fails the list with the same text.
        const std::string bad = text.substr(0, text.size() - 1) + R"(,{"domn":1,"date":5,"txpr":"x"}])";
        const auto bad_doc = JsonDocument::parse(bad, kMaxNesting);
        ASSERT_TRUE(bad_doc.has_value());
        auto tree_error = m::OrderResult::list_from_value(json::parse(bad));
        auto document_error = m::OrderResult::list_from_value(m::JsonView(*bad_doc));
        ASSERT_FALSE(tree_error.has_value());
        ASSERT_FALSE(document_error.has_value());
        EXPECT_EQ(document_error.error().message, tree_error.error().message);
        EXPECT_EQ(document_error.error().message, "invalid type: integer `5`, expected a string");
    }
}

// Documents let go of are kept and parsed into again: one that is still held
// keeps its value whatever is parsed after it, on this thread or another.
TEST(JsonDocument, AHeldDocumentKeepsItsValueWhileOthersAreParsed) {
    auto text_of = [](int i) {
        return order_list(i % 7 == 0 ? 200 : 3 + i % 5) + (i % 2 ? "" : "  ");
    };
    std::vector<std::optional<JsonDocument>> held;
    std::vector<std::string> texts;
    for (int i = 0; i < 24; ++i) {
        texts.push_back(text_of(i));
        auto doc = JsonDocument::parse(texts.back(), kMaxNesting);
        ASSERT_TRUE(doc.has_value());
        // Every third one is kept, the others go back at once.
        if (i % 3 == 0) held.push_back(std::move(doc));
        else held.emplace_back();
        if (i % 4 == 1) {
            std::thread([&] { EXPECT_TRUE(JsonDocument::parse(text_of(i + 100), kMaxNesting).has_value()); }).join();
        }
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!held[i]) continue;
        SCOPED_TRACE(i);
        EXPECT_TRUE(same_value(held[i]->to_json(), json::parse(texts[i])));
    }
}

}  // namespace
