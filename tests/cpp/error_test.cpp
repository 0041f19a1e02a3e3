/*
 * Checks the user-facing text (display) and diagnostic text (debug) of the SDK's error types. One
 * table, display_cases, pairs error values with their expected display text and feeds three tests.
 * The first checks each row's text, the second counts distinct (alternative, kind) keys against
 * the size of each enum, and the third checks that nested Cert, Dma, OrderCheck and Contract
 * errors read the same when wrapped in SdkError. Separate tests pin the debug output, the hiding
 * of FacilityError causes, and the type query, equality and move behavior of Error.
 */
#include "foundation/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace sdk_core::kestal;
using SK = SdkError::Kind;
using CK = CertError::Kind;
using DK = DmaError::Kind;
using OK = OrderCheckError::Kind;
using TK = ContractError::Kind;

// The full-width comma, written as an escape so that an ASCII comma typed in
// its place cannot look right in the table below.
#define FWC "\uFF0C"

// An error and the text expected from it. ErrorDebug reuses the struct with debug text in want.
struct DisplayCase {
    Error error;
    std::string want;
};

// Every variant of every error enum with a representative value.
std::vector<DisplayCase> display_cases() {
    // The rows show how factories build text. with_text and with_number put their argument into a
    // fixed sentence, e.g. PriceFormatError with "12.a" gives "Price should be numbers, input is
    // 12.a", and out_of_range joins name and range into one sentence. QuantityExceedMax always
    // names 499000 whatever the input, and expired and FieldEmptyError drop their argument.
    // SdkError::response shows its text unchanged, so empty text displays as empty. Nested errors
    // show the inner error's text with no prefix, and DmaFileReadError reads the same as
    // CertFileReadError.
    return {
        // SdkError
        {SdkError::of(SK::AccountTypeError), "帳號類別錯誤"},
        {SdkError::config_url("relative URL without a base"), "ConfigUrl error, relative URL without a base"},
        {SdkError::of(SK::EmptyTargetResponseError), "查無資料"},
        {SdkError::of(SK::EmptyDataError), "無資料"},
        {SdkError::response_parse("missing field `ordNo`"),
         "回傳格式解析失敗, 原因 missing field `ordNo` 請洽所屬營業員"},
        {SdkError::response("委託數量超過上限"), "委託數量超過上限"},
        {SdkError::response(""), ""},
        {SdkError::with_text(SK::LoginError2, "密碼錯誤"), "Login Error, 密碼錯誤"},
        {SdkError::of(SK::LoginError), "Login Error"},
        {SdkError::of(SK::NotLoginError), "Not Login Error"},
        {SdkError::of(SK::NoTradeAccountError), "無簽署完成API使用風險暨聲明書帳號" FWC "請與營業員聯絡"},
        {SdkError::of(SK::NoDmaIpError), "您無申請DMA權限或與申請IP不符" FWC "請與營業員聯絡"},
        {SdkError::of(SK::TwoFactorLoginError), "Need cert file"},
        {SdkError::with_text(SK::RealtimeError, "timed out"), "Realtime Token error, timed out"},
        {SdkError::cert(CertError::of(CK::PasswordError)), "Certifivate Password wrong"},
        {SdkError::order_check(OrderCheckError::with_number(OK::QuantityExceedMax, 500000)),
         "Quantity must small or equal to 499000, input is 500000"},
        {SdkError::dma(DmaError::of(DK::DmaFileReadError)), "Cert file read error"},
        {SdkError::contract(ContractError::out_of_range("Conditional orders", "90")),
         "Conditional orders only support 90-day validity period."},
        {SdkError::of(SK::MaintenanceDataFormatError), "Maintenance Data Format Error"},
        {SdkError::of(SK::CanNotModifyError), "此單無法進行刪改" FWC "請使用委託查詢此單狀態"},
        {SdkError::other("條件單已過期"), "條件單已過期"},

        // CertError
        {CertError::file_open_fail("No such file or directory (os error 2)"),
         "The cert file location my be wrong No such file or directory (os error 2)"},
        {CertError::of(CK::CertFileReadError), "Cert file read error"},
        {CertError::of(CK::KeyError), "Certifivate Key error"},
        {CertError::of(CK::PasswordError), "Certifivate Password wrong"},
        {CertError::of(CK::PrivateKeyGenerateError), "Private Key Error"},
        {CertError::expired("2023-01-31 23:59:59 UTC"), "Cert Expired"},
        {CertError::of(CK::SubjectNotMatchError), "Cert Subject and ID error"},

        // DmaError
        {DmaError::file_open_fail("./dma_setting.json"),
         "The DMA settint file location my be wrong ./dma_setting.json"},
        {DmaError::of(DK::DmaFileReadError), "Cert file read error"},
        {DmaError::of(DK::SubjectNotMatchError), "Cert Subject and ID error"},

        // OrderCheckError
        {OrderCheckError::with_text(OK::ParamError, "price_type"),
         "Parameter price_type error, please check document"},
        {OrderCheckError::with_text(OK::PriceFormatError, "12.a"), "Price should be numbers, input is 12.a"},
        {OrderCheckError::with_number(OK::QuantityLessThan1Error, -5), "Quantity must >= 1, input is -5"},
        {OrderCheckError::with_number(OK::OddQuantityGreaterThan999Error, 1000),
         "Quantity must < 1000, input is 1000"},
        {OrderCheckError::with_number(OK::QuantityUnitError, 1500),
         "Quantity must be multiply of 1000, input is 1500"},
        {OrderCheckError::with_number(OK::QuantityExceedMax, std::numeric_limits<std::int64_t>::min()),
         "Quantity must small or equal to 499000, input is -9223372036854775808"},
        {OrderCheckError::of(OK::NoPriceError), "Must Provide Price"},
        {OrderCheckError::of(OK::HavePriceError), "Price should be empty"},
        {OrderCheckError::of(OK::ModifyPricePriceFlagMarketChangeToOtherError), "MarketPrice cannot change to others"},
        {OrderCheckError::of(OK::ModifyPricePriceFlagOtherChangeToMarketError),
         "MarketPrice cannot change from others"},
        {OrderCheckError::of(OK::ModifyPriceParamError), "Not enough parameter to modify price"},
        {OrderCheckError::of(OK::UnsupportedUndefinedError), "No UnSupported or UnDefined type"},
        {OrderCheckError::with_text(OK::FieldEmptyError, "stock_no"),
         "Symbol should not be null and empty. Please recheck the symbol input."},
        {OrderCheckError::batch_too_long(std::numeric_limits<std::uint64_t>::max()),
         "Exceeded the maximum limit for batch orders per order. Please reduce the number of orders in the "
         "batch order. Max of 18446744073709551615 orders."},

        // ContractError
        {ContractError::of(TK::DateFormatError), "日期格式錯誤"},
        {ContractError::out_of_range("Time Slice Order condition orders", "180"),
         "Time Slice Order condition orders only support 180-day validity period."},
        {ContractError::of(TK::OrderTypeNotMatchForContractError),
         "智慧單僅接受 Stock、Margin、Short OrderType" FWC "請重新檢視輸入"},
        {ContractError::of(TK::FutOptOrderTypeNotMatchForContractError),
         "智慧單僅接受 New, Close OrderType" FWC "請重新檢視輸入"},
        {ContractError::of(TK::PriceTypeNotMatchForContractError),
         "PriceType 只支援 Limit, Market, LimitUp, LimitDown, Reference"},
        {ContractError::of(TK::FutOptPriceTypeNotMatchForContractError),
         "PriceType 只支援 Limit, Market, RangeMarket, Reference"},
        {ContractError::of(TK::MultiConditionSymbolError), "多條件的 symbol 要相同"},
        {ContractError::of(TK::NotSupportSpreadOrderError), "期貨智慧下單不支援複式委託" FWC "請重新輸入委託內容"},
        {ContractError::of(TK::NeedTPSLOrderTypeError), "現貨請填 ConditionOrderType"},
        {ContractError::of(TK::FutOptTPSLOrderTypeError), "期貨 ConditionOrderType 請填 Close"},
        {ContractError::of(TK::WrongTPSLPriceType), "ConditionPriceType 錯誤"},
        {ContractError::of(TK::WrongTPSLPrice), "PriceType 是 Limit 的時候, price 要有值"},
        {ContractError::of(TK::UnsupportedUndefinedError), "No UnSupported or UnDefined type"},

        // Call-level and plain errors
        {Timeout{}, "The event waited for never came"},
        {ConnectionClosed{}, "Unable to make method calls because underlying connection is closed"},
        {Error::message("餘額查詢失敗"), "餘額查詢失敗"},
    };
}

// (type index in Error::Value, kind) of an error enum value; -1 kind for the rest.
std::pair<std::size_t, int> variant_key(const Error& e) {
    // Visits the held alternative of e.value(). Alternatives with a kind member give (variant
    // index, kind as int), e.g. SdkError::of(SK::NotLoginError) gives (index of SdkError,
    // int(NotLoginError)). Alternatives without one give (index, -1).
    return std::visit(
        [&](const auto& v) -> std::pair<std::size_t, int> {
            // The requires-expression is checked separately for each alternative at compile time,
            // so alternatives without a kind member still compile.
            if constexpr (requires { v.kind; }) {
                return {e.value().index(), static_cast<int>(v.kind)};
            } else {
                return {e.value().index(), -1};
            }
        },
        e.value());
}

// The trace shows the debug form, so a failing row is identified even when its display text is
// empty.
TEST(ErrorDisplay, EveryVariantShowsItsText) {
    for (const auto& c : display_cases()) {
        SCOPED_TRACE(c.error.debug());
        EXPECT_EQ(c.error.display(), c.want);
    }
}

// The set counts each (alternative, kind) key once. Repeated kinds add nothing, a CertError held
// directly and one inside SdkError::cert count apart, and a kind missing from the table lowers the
// count. Timeout, ConnectionClosed and the plain message are filtered out.
TEST(ErrorDisplay, TableCoversEveryVariantOfTheFiveEnums) {
    std::set<std::pair<std::size_t, int>> seen;
    for (const auto& c : display_cases()) {
        if (c.error.is<SdkError>() || c.error.is<CertError>() || c.error.is<DmaError>() ||
            c.error.is<OrderCheckError>() || c.error.is<ContractError>()) {
            seen.insert(variant_key(c.error));
        }
    }
    // The expected distinct kinds are SdkError 20, CertError 7, DmaError 3, OrderCheckError 14 and
    // ContractError 13. A new variant in any of these enums needs both a new table row and a new
    // number here.
    EXPECT_EQ(seen.size(), 20u + 7u + 3u + 14u + 13u);
}

// A nested error held by itself and the same error wrapped in its SdkError
// variant must read the same, whichever way it reached the caller.
TEST(ErrorDisplay, NestedErrorReadsTheSameDirectAndWrapped) {
    // Counts the checked rows, so the test fails if the filter below ever skips all of them.
    int nested = 0;
    for (const auto& c : display_cases()) {
        // At most one get<> succeeds because an Error holds one alternative. SdkError rows and
        // call-level errors leave wrapped empty and are skipped.
        std::optional<SdkError> wrapped;
        if (auto* e = c.error.get<CertError>()) wrapped = SdkError::cert(*e);
        if (auto* e = c.error.get<DmaError>()) wrapped = SdkError::dma(*e);
        if (auto* e = c.error.get<OrderCheckError>()) wrapped = SdkError::order_check(*e);
        if (auto* e = c.error.get<ContractError>()) wrapped = SdkError::contract(*e);
        if (!wrapped) continue;
        ++nested;
        SCOPED_TRACE(c.error.debug());
        EXPECT_EQ(wrapped->display(), c.want);
        // Wrapping back into Error must not change the text either, so the SdkError route and the
        // direct route agree.
        EXPECT_EQ(Error(*wrapped).display(), c.error.display());
    }
    EXPECT_GT(nested, 0);
}

TEST(ErrorDebug, DerivedFromVariantNamesAndFields) {
    const std::vector<DisplayCase> cases = {
        {SdkError::of(SK::NotLoginError), "NotLoginError"},
        {SdkError::config_url("no host"), R"(ConfigUrlError { err: "no host" })"},
        {SdkError::response("say \"hi\"\\ \n\t\r\x01\x7f 中"),
         R"(ResponseError { err: "say \"hi\"\\ \n\t\r\u{1}\u{7f} 中" })"},
        {SdkError::cert(CertError::expired("2023/01/31")),
         R"(CertError(CertExpiredError { date: "2023/01/31" }))"},
        {SdkError::order_check(OrderCheckError::with_number(OK::QuantityLessThan1Error, 0)),
         "OrderCheckError(QuantityLessThan1Error { value: 0 })"},
        {SdkError::dma(DmaError::file_open_fail("./dma_setting.json")),
         R"(DmaError(FileOpenFail("./dma_setting.json")))"},
        {SdkError::contract(ContractError::out_of_range("Conditional orders", "90")),
         R"(ContractError(DateOutOfRangeError { name: "Conditional orders", range: "90" }))"},
        {CertError::file_open_fail("denied"), R"(CertFileOpenFail("denied"))"},
        {OrderCheckError::with_text(OK::FieldEmptyError, "symbol"), R"(FieldEmptyError { field_name: "symbol" })"},
        {OrderCheckError::with_text(OK::ParamError, "x"), R"(ParamError { value: "x" })"},
        {OrderCheckError::batch_too_long(100), "BatchOrderLengthTooLong { value: 100 }"},
        {OrderCheckError::of(OK::NoPriceError), "NoPriceError"},
        {ContractError::of(TK::DateFormatError), "DateFormatError"},
        {Timeout{}, "Timeout"},
        {ConnectionClosed{}, "ConnectionClosed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.error.debug(), c.want);
    }
}

TEST(ErrorDisplay, FacilityCausesAreNeverShown) {
    // A chain of two facility errors: tls is caused by io, and io has a null cause.
    auto root = std::make_shared<const FacilityError>(FacilityError{"io", "connection reset by peer", nullptr});
    Error e = FacilityError{"tls", "handshake failed", root};
    // display shows only the outermost message, never a cause's message.
    EXPECT_EQ(e.display(), "handshake failed");
    // Diagnostics may show the chain.
    EXPECT_NE(e.debug().find("connection reset by peer"), std::string::npos);
}

// Error keeps the concrete type it was built from: is<> tests the type, get<> returns a pointer to
// the held value, and equality compares the held values.
TEST(ErrorDynamic, KeepsTheHeldTypeAndValue) {
    Error e = CertError::expired("2020/01/01");
    ASSERT_TRUE(e.is<CertError>());
    EXPECT_FALSE(e.is<SdkError>());
    EXPECT_EQ(*e.get<CertError>(), CertError::expired("2020/01/01"));
    // Moving keeps the held value; e is not used afterwards.
    Error moved = std::move(e);
    EXPECT_EQ(moved.display(), "Cert Expired");
    EXPECT_EQ(moved, Error(CertError::expired("2020/01/01")));
    // Same alternative with a different date: equality looks at the field even though both values
    // display as "Cert Expired".
    EXPECT_NE(moved, Error(CertError::expired("2021/01/01")));
}

}  // namespace
