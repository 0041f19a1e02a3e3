// Login replies: the session record, the account records, the offer rule
// and the login address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestal/kestal_sdk/kestal_sdk.hpp"

namespace {

namespace account = sdk_core::kestal::account;
namespace models = sdk_core::kestal::models;
using sdk_core::kestal::SdkError;
using Json = nlohmann::json;

models::AccountResponse reply_with(Json accounts, Json info = {{"ptid", "A123456789"}, {"lmor", "X//10.0.0.1"}}) {
    Json body = {{"XPSAUTHN", std::move(info)}, {"XPPPARTYS", {{"XPPPARTYS", std::move(accounts)}}}};
    auto r = models::from_value<models::AccountResponse>(body);
    // A reply that does not decode fails the calling test here, with the decoder's message.
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return *r;
}

// Starts from a record that the offer rule accepts as a stock account, then applies the overrides
// key by key. The value "<drop>" erases the key instead, which lets a case tell an absent field
// from a null one: acct({{"chst_25", "<drop>"}}) has no chst_25 at all.
Json acct(Json overrides) {
    Json a = {{"comp", 6460}, {"ptid", "1234567"}, {"domn", 1}, {"mode", 0}, {"chst_25", 0}, {"name", "甲"}};
    for (auto& [k, v] : overrides.items()) {
        if (v.is_string() && v == "<drop>") a.erase(k);
        else a[k] = v;
    }
    return a;
}

// The session record reads from an object or from an array by position, and in the array the fifth
// value is ausq (3 in the last case). ausq may be absent, in which case ausq_or_zero gives 0, but
// it may not be null. auec may be null, and ptid is required.
TEST(LoginReply, SessionRecord) {
    const struct {
        Json value;
        bool ok;
        std::int32_t ausq;
        std::string error;
    } cases[] = {
        {{{"ptid", "A1"}}, true, 0, ""},
        {{{"ptid", "A1"}, {"ausq", 7}, {"auec", nullptr}}, true, 7, ""},
        {{{"ptid", "A1"}, {"ausq", nullptr}}, false, 0, "invalid type: null, expected i32"},
        {{{"auec", "x"}}, false, 0, "missing field `ptid`"},
        {Json::array({"A1", "e", "a", "X//1.2.3.4", 3}), true, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto r = models::from_value<models::PersonalInfo>(c.value);
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
        if (c.ok) EXPECT_EQ(r->ausq_or_zero(), c.ausq);
        else EXPECT_EQ(r.error().message, c.error);
    }
    // No session record: not a login reply.
    EXPECT_FALSE(models::from_value<models::AccountResponse>(Json{{"XPPPARTYS", nullptr}}).has_value());
}

// domn 1 is offered as "stock" and domn 2 as "futopt"; any other domain is dropped. Records with
// mode 10000 are dropped, as are records whose chst_25 is absent, null or 1. comp becomes the
// branch text as the number prints, so 6460 gives "6460" and 6460.5 keeps "6460.5". Dropping every
// record still succeeds with an empty list.
TEST(LoginReply, OfferedAccounts) {
    const struct {
        const char* name;
        Json accounts;
        std::vector<models::CoreAccount> offered;
    } cases[] = {
        {"stock and futopt", Json::array({acct({}), acct({{"domn", 2}, {"comp", 6460.5}, {"ptid", "2"}})}),
         {{"6460", "1234567", "stock", "甲"}, {"6460.5", "2", "futopt", "甲"}}},
        {"mode 10000 dropped", Json::array({acct({{"mode", 10000}})}), {}},
        {"other domain dropped", Json::array({acct({{"domn", 3}})}), {}},
        {"chst_25 missing", Json::array({acct({{"chst_25", "<drop>"}})}), {}},
        {"chst_25 null", Json::array({acct({{"chst_25", nullptr}})}), {}},
        {"chst_25 one", Json::array({acct({{"chst_25", 1}}), acct({{"ptid", "9"}})}),
         {{"6460", "9", "stock", "甲"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case keeps the default session record, so only the account list varies.
        auto r = account::accounts_from_reply(reply_with(c.accounts));
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(*r, c.offered);
    }
}

// A list that is absent or of the wrong shape gives the same no-data text; the outer "XPPPARTYS"
// must be an object that holds the inner list. A record that fails to decode fails the whole list
// with the parse text. This holds even for a record the offer rule would drop, so each record is
// decoded before the rule looks at it.
TEST(LoginReply, AccountListFailures) {
    const struct {
        const char* name;
        Json wrapper;  // the value of the outer "XPPPARTYS"
        std::string text;
    } cases[] = {
        {"no list", nullptr, "查無資料"},
        {"wrapper without inner list", Json::object(), "查無資料"},
        {"wrapper is an array", Json::array({acct({})}), "查無資料"},
        {"inner list not an array", {{"XPPPARTYS", "x"}}, "查無資料"},
        {"second record lacks a name", {{"XPPPARTYS", Json::array({acct({}), acct({{"name", "<drop>"}})})}},
         "回傳格式解析失敗, 原因 missing field `name` 請洽所屬營業員"},
        {"comp as text", {{"XPPPARTYS", Json::array({acct({{"comp", "6460"}})})}},
         "回傳格式解析失敗, 原因 invalid type: string \"6460\", expected f64 請洽所屬營業員"},
        // A record the offer rule drops still fails the list when it does not decode.
        {"dropped record undecodable", {{"XPPPARTYS", Json::array({acct({{"mode", 10000}, {"domn", "1"}})})}},
         "回傳格式解析失敗, 原因 invalid type: string \"1\", expected i32 請洽所屬營業員"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session record here is valid, so the reply itself decodes and only the outer
        // "XPPPARTYS" value differs per case.
        Json body = {{"XPSAUTHN", {{"ptid", "A1"}, {"lmor", "X//10.0.0.1"}}}, {"XPPPARTYS", c.wrapper}};
        auto reply = models::from_value<models::AccountResponse>(body);
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        auto r = account::accounts_from_reply(*reply);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), c.text);
        // DMA login reads the list the same way.
        auto d = account::dma_accounts_from_reply(*reply);
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error().display(), c.text);
    }
}

TEST(LoginReply, LoginAddress) {
    const struct {
        Json lmor;
        std::optional<std::string> address;
    } cases[] = {
        {"A//B//10.0.0.1", "10.0.0.1"}, {"10.0.0.1//", ""}, {"10.0.0.1", std::nullopt}, {nullptr, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lmor.dump());
        auto info = models::from_value<models::PersonalInfo>(Json{{"ptid", "A1"}, {"lmor", c.lmor}});
        ASSERT_TRUE(info.has_value());
        auto r = account::login_ip_message(*info);
        ASSERT_EQ(r.has_value(), c.address.has_value());
        if (r) EXPECT_EQ(*r, *c.address);
        else EXPECT_EQ(r.error().display(), "Login Error, 您的登入IP不符，請聯絡營業員");
    }
}

// DMA login keeps the offered accounts whose chmm_21 or chmm_30 equals the login address, and
// either field may match. With no offered account at all the error is the no-signed-account text.
// If accounts are offered but none matches, it is the DMA permission text. A record with neither
// field never matches, not even an empty address. An lmor without "//" gives the login IP error
// even when a record would match.
TEST(LoginReply, DmaAddressFilter) {
    // Makes a default record with one address field set to the given text.
    const auto at = [](const char* key, const char* addr) { return acct({{key, addr}}); };
    const struct {
        const char* name;
        Json accounts;
        Json lmor;
        std::string result;  // the returned accounts' numbers joined, or the error text
    } cases[] = {
        {"chmm_30 matches, chmm_21 differs",
         Json::array({acct({{"chmm_21", "9.9.9.9"}, {"chmm_30", "10.0.0.1"}, {"ptid", "B"}})}), "X//10.0.0.1", "B"},
        {"chmm_21 matches", Json::array({at("chmm_21", "10.0.0.1")}), "X//10.0.0.1", "1234567"},
        {"matching but not offered",
         Json::array({acct({{"chmm_21", "10.0.0.1"}, {"mode", 10000}}), at("chmm_21", "1.1.1.1")}), "X//10.0.0.1",
         "您無申請DMA權限或與申請IP不符，請與營業員聯絡"},
        {"none offered", Json::array({acct({{"chmm_21", "10.0.0.1"}, {"chst_25", 1}})}), "X//10.0.0.1",
         "無簽署完成API使用風險暨聲明書帳號，請與營業員聯絡"},
        {"absent address never matches an empty one", Json::array({acct({})}), "X//",
         "您無申請DMA權限或與申請IP不符，請與營業員聯絡"},
        {"no login address", Json::array({at("chmm_21", "10.0.0.1")}), "10.0.0.1",
         "Login Error, 您的登入IP不符，請聯絡營業員"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = account::dma_accounts_from_reply(reply_with(c.accounts, {{"ptid", "A1"}, {"lmor", c.lmor}}));
        std::string got;
        if (r) {
            // Joins the returned account numbers with commas, so two accounts would read
            // "B,1234567".
            for (const auto& a : *r) got += (got.empty() ? "" : ",") + a.account;
        } else {
            got = r.error().display();
        }
        EXPECT_EQ(got, c.result);
    }
}

}  // namespace
