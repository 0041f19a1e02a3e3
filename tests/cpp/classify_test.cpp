// Classification of incoming frames: the header decides between reply,
// notice, system message and anything else; the body's "domn" and "_oxtp"
// split the order and fill notices.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>
#include <string>

#include "kestal/incoming.hpp"

namespace {

using sdk_core::kestal::types::classify_incoming;
using sdk_core::kestal::types::IncomingMessage;
using sdk_core::kestal::types::kMaxNesting;
using sdk_core::kestal::types::read_json_value;
using sdk_core::kestal::types::request_id_hint;
using Kind = IncomingMessage::Kind;
using nlohmann::json;

// A notice header left open inside "U". notice() appends the part after the last dot and then the
// body. For example, notice("XBFTXFIL","{}") gives {"_c":"C","_t":"T","U":"A.B.XBFTXFIL"}{}.
constexpr const char* kNotice = R"({"_c":"C","_t":"T","U":"A.B.)";
// A body with every field the calendar rows need. Changing a field's type makes the frame
// unrecognised.
constexpr const char* kCalendarBody =
    R"({"domn":1,"sbdm":0,"lino":0,"mark":"T","sess":0,"c15":null})";

std::string notice(const std::string& suffix, const std::string& body) {
    return std::string(kNotice) + suffix + "\"}" + body;
}

// Each row names a frame, its text, and the expected kind and request id.
struct Case {
    const char* name;
    std::string text;
    std::optional<Kind> kind;  // none: the frame is not recognised
    // Defaults to empty, so rows that are not replies expect no request id.
    std::string request_id = {};
};

// Gives gtest the row name to show instead of the full frame text.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Classify : public ::testing::TestWithParam<Case> {};

TEST_P(Classify, Frame) {
    const Case& c = GetParam();
    auto got = classify_incoming(c.text);
    if (!c.kind) {
        EXPECT_FALSE(got.has_value()) << "kind " << static_cast<int>(got->kind);
        return;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->kind, *c.kind);
    EXPECT_EQ(got->request_id, c.request_id);
    // The body is always the frame's second value.
    auto first = read_json_value(c.text, 0);
    ASSERT_TRUE(first.has_value());
    auto second = read_json_value(c.text, first->second);
    ASSERT_TRUE(second.has_value());
    // The body of a reply or of an order or fill notice is a parsed
    // document unless the fast parser declined it; either way the same value.
    EXPECT_EQ(got->document ? got->document->to_json() : got->body, second->first);
    if (got->document) {
        // Only reply, order and fill kinds ever carry a parsed document.
        EXPECT_TRUE(got->kind != Kind::System && got->kind != Kind::Calendar && got->kind != Kind::NotifyElse &&
                    got->kind != Kind::Other);
    }
    // The calendar part is filled exactly for Calendar frames.
    EXPECT_EQ(got->calendar.has_value(), *c.kind == Kind::Calendar);

    // Read in place from a text with room after it: the same.
    std::string roomy;
    // reserve gives at least kPadding spare bytes, and assign within that capacity keeps them, so
    // the in-place read has room after the text.
    roomy.reserve(c.text.size() + sdk_core::foundation::JsonDocument::kPadding);
    roomy.assign(c.text);
    auto in_place = classify_incoming(roomy, true);
    ASSERT_TRUE(in_place.has_value());
    EXPECT_EQ(in_place->kind, got->kind);
    EXPECT_EQ(in_place->request_id, got->request_id);
    // The in-place read must pick the same form for the body, document or text, as the copying
    // read.
    EXPECT_EQ(in_place->document.has_value(), got->document.has_value());
    EXPECT_EQ(in_place->document ? in_place->document->to_json() : in_place->body, second->first);
}

// Row names become test names, so each must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(
        // Replies.
        Case{"reply", R"({"_requestID":"7","Z":0,"_code":0}{"a":1})", Kind::Response, "7"},
        Case{"reply_with_blanks_and_trailing_text", " {\"_requestID\":\"7\",\"Z\":0,\"_code\":0}\n {\"a\":1} junk",
             Kind::Response, "7"},
        Case{"reply_scalar_body", R"({"_requestID":"1","Z":0,"_code":5,"value":[1]}5)", Kind::Response, "1"},
        Case{"reply_z_as_text_matches_nothing", R"({"_requestID":"7","Z":"0","_code":0}{})", std::nullopt},
        Case{"reply_z_fraction_matches_nothing", R"({"_requestID":"7","Z":0.0,"_code":0}{})", std::nullopt},
        Case{"reply_without_body", R"({"_requestID":"7","Z":0,"_code":0})", std::nullopt},
        Case{"reply_with_invalid_body", R"({"_requestID":"7","Z":0,"_code":0}{"a":})", std::nullopt},
        Case{"request_id_number_is_other", R"({"_requestID":7,"Z":0,"_code":0}{"a":1})", Kind::Other},
        // Headers the fast parser declines are read the other way, alike.
        Case{"header_number_past_64_bits", R"({"_requestID":"7","Z":0,"_code":0,"x":18446744073709551616}{"a":1})",
             Kind::Response, "7"},
        Case{"header_repeats_a_key_the_later_counts", R"({"_requestID":"7","_requestID":"8","Z":0,"_code":0}{})",
             Kind::Response, "8"},
        Case{"header_invalid_utf8", "{\"_requestID\":\"7\xff\",\"Z\":0,\"_code\":0}{}", std::nullopt},
        // Other headers.
        Case{"empty_object_header_is_other", R"({}{"x":"y"})", Kind::Other},
        Case{"header_number", R"(5{"a":1})", std::nullopt},
        Case{"header_text", R"("h"{"a":1})", std::nullopt},
        Case{"no_value", "   ", std::nullopt},
        Case{"invalid_json", R"({"a":)", std::nullopt},
        Case{"system", R"({"_c":"C","_t":"T","Z":0,"_code":0,"_time":"1"}{"m":"x"})", Kind::System},
        Case{"system_without_time_is_other", R"({"Z":0,"_code":0,"_mesg":"m"}{})", Kind::Other},
        // Order notices: "_oxtp" new or changed, "domn" stock or futures/options.
        Case{"order_new_no_domn", notice("XBFTXORD", R"({"_oxtp":10})"), Kind::StockOrderNew},
        Case{"order_new_90", notice("XBFTXORD", R"({"_oxtp":90,"domn":1})"), Kind::StockOrderNew},
        Case{"order_changed", notice("XBFTXORD", R"({"_oxtp":4,"domn":1})"), Kind::StockOrderChanged},
        Case{"futopt_order_changed", notice("XBFTXORD", R"({"_oxtp":4,"domn":2})"), Kind::FutOptOrderChanged},
        Case{"futopt_order_new", notice("XBFTXORD", R"({"_oxtp":0,"domn":-3})"), Kind::FutOptOrderNew},
        Case{"domn_text_means_stock", notice("XBFTXORD", R"({"_oxtp":4,"domn":"2"})"), Kind::StockOrderChanged},
        Case{"domn_null_means_stock", notice("XBFTXORD", R"({"_oxtp":0,"domn":null})"), Kind::StockOrderNew},
        Case{"domn_out_of_range_means_stock", notice("XBFTXORD", R"({"_oxtp":0,"domn":9223372036854775808})"),
             Kind::StockOrderNew},
        Case{"domn_in_header_is_ignored", R"({"_c":"C","_t":"T","U":"X.XBFTXORD","domn":2}{"_oxtp":0})",
             Kind::StockOrderNew},
        Case{"oxtp_text_unrecognised", notice("XBFTXORD", R"({"_oxtp":"0"})"), std::nullopt},
        Case{"oxtp_missing_unrecognised", notice("XBFTXORD", R"({"domn":1})"), std::nullopt},
        Case{"oxtp_body_not_object", notice("XBFTXORD", "[1]"), std::nullopt},
        // Fill notices.
        Case{"stock_fill", notice("XBFTXFIL", R"({"domn":1})"), Kind::StockFilled},
        Case{"stock_fill_no_domn", notice("XBFTXFIL", "{}"), Kind::StockFilled},
        Case{"futopt_fill", notice("XBFTXFIL", R"({"domn":2})"), Kind::FutOptFilled},
        // Calendar.
        Case{"calendar", notice("NGCCALND", kCalendarBody), Kind::Calendar},
        Case{"calendar_sess_beyond_i32", notice("NGCCALND", R"({"domn":1,"sbdm":0,"lino":0,"mark":"T","sess":2147483648})"),
             std::nullopt},
        Case{"calendar_mark_number", notice("NGCCALND", R"({"domn":1,"sbdm":0,"lino":0,"mark":1,"sess":0})"),
             std::nullopt},
        // Anything else after the last dot.
        Case{"suffix_extra_letter", notice("XBFTXORDX", R"({"_oxtp":0})"), Kind::NotifyElse},
        Case{"suffix_lower_case", notice("xbftxord", R"({"_oxtp":0})"), Kind::NotifyElse},
        Case{"suffix_empty", notice("", "{}"), Kind::NotifyElse},
        Case{"u_without_dot", R"({"_c":"C","_t":"T","U":"XBFTXORD"}{"_oxtp":0})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Values that follow each other without a separator, and the nesting bound.
TEST(ReadJsonValue, SequenceAndNesting) {
    // Five values back to back: an object with a brace inside a string, an array, a string with an
    // escaped quote and brace, 12, and true after a space.
    const std::string text = R"({"a":[1,{"b":"}"}]}["x"]"s\"}"12 true)";
    std::size_t pos = 0;
    std::vector<json> values;
    for (;;) {
        // Each value comes with the offset just after it, which is where the next read starts.
        auto v = read_json_value(text, pos);
        // No further value ends the loop, including at the end of the text.
        if (!v) break;
        values.push_back(v->first);
        pos = v->second;
    }
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], json::parse(R"({"a":[1,{"b":"}"}]})"));
    EXPECT_EQ(values[2], "s\"}");
    EXPECT_EQ(values[3], 12);
    EXPECT_EQ(values[4], true);

    // Builds depth opening brackets followed by depth closing ones.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Exactly kMaxNesting levels are read, and one more is refused.
    EXPECT_TRUE(read_json_value(nested(kMaxNesting), 0).has_value());
    EXPECT_FALSE(read_json_value(nested(kMaxNesting + 1), 0).has_value());
    // A body far too deep for a recursive parser is refused, not a crash.
    const std::string deep_body = R"({"_requestID":"1","Z":0,"_code":0})" + nested(200000);
    EXPECT_FALSE(classify_incoming(deep_body).has_value());
    // Brackets inside texts do not count.
    EXPECT_TRUE(read_json_value("\"" + std::string(500, '[') + "\"", 0).has_value());
}

// Gets the request id from a header that is otherwise unusable. Text and non-negative numbers give
// the id. A negative number, a missing key, a non-object or broken text give none.
TEST(RequestIdHint, NamesTheCallOfAnUnreadableReply) {
    EXPECT_EQ(request_id_hint(R"({"_requestID":"12","Z":"x"})"), "12");
    EXPECT_EQ(request_id_hint(R"({"_requestID":12})"), "12");
    EXPECT_EQ(request_id_hint(R"({"_requestID":-1})"), std::nullopt);
    EXPECT_EQ(request_id_hint(R"({"Z":0})"), std::nullopt);
    EXPECT_EQ(request_id_hint(R"(["12"])"), std::nullopt);
    EXPECT_EQ(request_id_hint("{broken"), std::nullopt);
}

}  // namespace
