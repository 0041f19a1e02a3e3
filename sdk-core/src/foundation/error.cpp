/*
 * Renders every error variant two ways: `display` for the user-facing message and `debug` for a
 * structured form such as `Name { field: "text" }`. Each error family has a table of rows indexed
 * by its kind's numeric value, paired with a `static_assert` that the row count equals the last
 * kind plus one. `SdkError` forwards to the nested family error it carries. `Error` dispatches to
 * whichever alternative it holds.
 */
#include "foundation/error.hpp"

#include <array>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "foundation/text.hpp"

namespace sdk_core::kestal {

namespace {

// One row per variant, in declaration order: the variant's name and its
// fixed display text (or the leading piece of it, for the variants whose
// display text goes on with a carried value).
struct Row {
    std::string_view name;
    std::string_view text;
};

template <class Kind, std::size_t N>
const Row& row(const std::array<Row, N>& rows, Kind k) {
    // Relies on each kind enumerating from zero in the same order as its table's rows; the
    // `static_assert`s check only the count, not the order.
    return rows[static_cast<std::size_t>(k)];
}

// Rows with empty text belong to variants whose display comes entirely from the carried `err` or
// from the nested error.
constexpr std::array<Row, 20> kSdkRows{{
    {"AccountTypeError", "帳號類別錯誤"},
    {"ConfigUrlError", "ConfigUrl error, "},
    {"EmptyTargetResponseError", "查無資料"},
    {"EmptyDataError", "無資料"},
    {"ResponseParseError", "回傳格式解析失敗, 原因 "},
    {"ResponseError", ""},
    {"LoginError2", "Login Error, "},
    {"LoginError", "Login Error"},
    {"NotLoginError", "Not Login Error"},
    {"NoTradeAccountError", "無簽署完成API使用風險暨聲明書帳號，請與營業員聯絡"},
    {"NoDmaIpError", "您無申請DMA權限或與申請IP不符，請與營業員聯絡"},
    {"TwoFactorLoginError", "Need cert file"},
    {"RealtimeError", "Realtime Token error, "},
    {"CertError", ""},
    {"OrderCheckError", ""},
    {"DmaError", ""},
    {"ContractError", ""},
    {"MaintenanceDataFormatError", "Maintenance Data Format Error"},
    {"CanNotModifyError", "此單無法進行刪改，請使用委託查詢此單狀態"},
    {"OtherError", ""},
}};
static_assert(kSdkRows.size() == static_cast<std::size_t>(SdkError::Kind::OtherError) + 1);

// The CertFileOpenFail text is followed by the carried text in `display`; every other cert kind
// shows its fixed text alone.
constexpr std::array<Row, 7> kCertRows{{
    {"CertFileOpenFail", "The cert file location my be wrong "},
    {"CertFileReadError", "Cert file read error"},
    {"KeyError", "Certifivate Key error"},
    {"PasswordError", "Certifivate Password wrong"},
    {"PrivateKeyGenerateError", "Private Key Error"},
    {"CertExpiredError", "Cert Expired"},
    {"SubjectNotMatchError", "Cert Subject and ID error"},
}};
static_assert(kCertRows.size() == static_cast<std::size_t>(CertError::Kind::SubjectNotMatchError) + 1);

constexpr std::array<Row, 3> kDmaRows{{
    {"FileOpenFail", "The DMA settint file location my be wrong "},
    {"DmaFileReadError", "Cert file read error"},
    {"SubjectNotMatchError", "Cert Subject and ID error"},
}};
static_assert(kDmaRows.size() == static_cast<std::size_t>(DmaError::Kind::SubjectNotMatchError) + 1);

// Texts ending in a space or "is " are prefixes that `display` completes with the carried text,
// number or size.
constexpr std::array<Row, 14> kOrderCheckRows{{
    {"ParamError", "Parameter "},
    {"PriceFormatError", "Price should be numbers, input is "},
    {"QuantityLessThan1Error", "Quantity must >= 1, input is "},
    {"OddQuantityGreaterThan999Error", "Quantity must < 1000, input is "},
    {"QuantityUnitError", "Quantity must be multiply of 1000, input is "},
    {"QuantityExceedMax", "Quantity must small or equal to 499000, input is "},
    {"NoPriceError", "Must Provide Price"},
    {"HavePriceError", "Price should be empty"},
    {"ModifyPricePriceFlagMarketChangeToOtherError", "MarketPrice cannot change to others"},
    {"ModifyPricePriceFlagOtherChangeToMarketError", "MarketPrice cannot change from others"},
    {"ModifyPriceParamError", "Not enough parameter to modify price"},
    {"UnsupportedUndefinedError", "No UnSupported or UnDefined type"},
    {"FieldEmptyError", "Symbol should not be null and empty. Please recheck the symbol input."},
    {"BatchOrderLengthTooLong",
     "Exceeded the maximum limit for batch orders per order. Please reduce the number of orders in "
     "the batch order. Max of "},
}};
static_assert(kOrderCheckRows.size() ==
              static_cast<std::size_t>(OrderCheckError::Kind::BatchOrderLengthTooLong) + 1);

// DateOutOfRangeError's text sits between the carried name and range, not at the start of the
// message.
constexpr std::array<Row, 13> kContractRows{{
    {"DateFormatError", "日期格式錯誤"},
    {"DateOutOfRangeError", " only support "},
    {"OrderTypeNotMatchForContractError", "智慧單僅接受 Stock、Margin、Short OrderType，請重新檢視輸入"},
    {"FutOptOrderTypeNotMatchForContractError", "智慧單僅接受 New, Close OrderType，請重新檢視輸入"},
    {"PriceTypeNotMatchForContractError", "PriceType 只支援 Limit, Market, LimitUp, LimitDown, Reference"},
    {"FutOptPriceTypeNotMatchForContractError", "PriceType 只支援 Limit, Market, RangeMarket, Reference"},
    {"MultiConditionSymbolError", "多條件的 symbol 要相同"},
    {"NotSupportSpreadOrderError", "期貨智慧下單不支援複式委託，請重新輸入委託內容"},
    {"NeedTPSLOrderTypeError", "現貨請填 ConditionOrderType"},
    {"FutOptTPSLOrderTypeError", "期貨 ConditionOrderType 請填 Close"},
    {"WrongTPSLPriceType", "ConditionPriceType 錯誤"},
    {"WrongTPSLPrice", "PriceType 是 Limit 的時候, price 要有值"},
    {"UnsupportedUndefinedError", "No UnSupported or UnDefined type"},
}};
static_assert(kContractRows.size() ==
              static_cast<std::size_t>(ContractError::Kind::UnsupportedUndefinedError) + 1);

std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t n = 0;
    // Sums the part lengths first so the result is allocated once.
    for (auto p : parts) n += p.size();
    std::string out;
    out.reserve(n);
    for (auto p : parts) out.append(p);
    return out;
}

// `Name { field: "text" }`
std::string debug_text_field(std::string_view name, std::string_view field, std::string_view value) {
    return concat({name, " { ", field, ": ", debug_quote(value), " }"});
}

// `Name { field: 123 }`
template <class Int>
std::string debug_int_field(std::string_view name, std::string_view field, Int value) {
    // Doubled braces are literal braces in fmt, so a value of 0 for "QuantityLessThan1Error" gives
    // `QuantityLessThan1Error { value: 0 }`.
    return fmt::format("{} {{ {}: {} }}", name, field, value);
}

// `Name("text")`
std::string debug_positional(std::string_view name, std::string_view value) {
    return concat({name, "(", debug_quote(value), ")"});
}

}  // namespace

// Quotes the text in double quotes, escaping quote, backslash, newline, carriage return, tab and
// NUL by name; other control bytes and DEL go through `append_unicode_escape`.
std::string debug_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\0': out.append("\\0"); break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    foundation::append_unicode_escape(out, u);
                } else {
                    out.push_back(c);  // bytes of multi-byte UTF-8 characters pass unchanged
                }
        }
    }
    out.push_back('"');
    return out;
}

// ---- CertError ----

std::string CertError::display() const {
    const auto& r = row(kCertRows, kind);
    // The carried text is appended right after the fixed text, with no separator beyond the
    // trailing space in the row.
    if (kind == Kind::CertFileOpenFail) return concat({r.text, text});
    return std::string(r.text);
}

std::string CertError::debug() const {
    const auto& r = row(kCertRows, kind);
    switch (kind) {
        case Kind::CertFileOpenFail: return debug_positional(r.name, text);
        // CertExpiredError shows only "Cert Expired" in `display`, but its debug form carries the
        // date text as a `date` field.
        case Kind::CertExpiredError: return debug_text_field(r.name, "date", text);
        default: return std::string(r.name);
    }
}

// ---- DmaError ----

std::string DmaError::display() const {
    const auto& r = row(kDmaRows, kind);
    if (kind == Kind::FileOpenFail) return concat({r.text, text});
    return std::string(r.text);
}

std::string DmaError::debug() const {
    const auto& r = row(kDmaRows, kind);
    if (kind == Kind::FileOpenFail) return debug_positional(r.name, text);
    return std::string(r.name);
}

// ---- OrderCheckError ----

std::string OrderCheckError::display() const {
    const auto& r = row(kOrderCheckRows, kind);
    switch (kind) {
        // ParamError with text "price" reads "Parameter price error, please check document".
        case Kind::ParamError: return concat({r.text, text, " error, please check document"});
        case Kind::PriceFormatError: return concat({r.text, text});
        case Kind::QuantityLessThan1Error:
        case Kind::OddQuantityGreaterThan999Error:
        case Kind::QuantityUnitError:
        // These four quantity kinds take the integer `number`, not `text`.
        case Kind::QuantityExceedMax: return fmt::format("{}{}", r.text, number);
        // For a size of 5 the message ends "Max of 5 orders.".
        case Kind::BatchOrderLengthTooLong: return fmt::format("{}{} orders.", r.text, size);
        default: return std::string(r.text);
    }
}

std::string OrderCheckError::debug() const {
    const auto& r = row(kOrderCheckRows, kind);
    switch (kind) {
        case Kind::ParamError:
        case Kind::PriceFormatError: return debug_text_field(r.name, "value", text);
        case Kind::QuantityLessThan1Error:
        case Kind::OddQuantityGreaterThan999Error:
        case Kind::QuantityUnitError:
        case Kind::QuantityExceedMax: return debug_int_field(r.name, "value", number);
        // FieldEmptyError's display text is fixed, yet its debug form carries the field name.
        case Kind::FieldEmptyError: return debug_text_field(r.name, "field_name", text);
        case Kind::BatchOrderLengthTooLong: return debug_int_field(r.name, "value", size);
        default: return std::string(r.name);
    }
}

// ---- ContractError ----

std::string ContractError::display() const {
    const auto& r = row(kContractRows, kind);
    // A name "X" with range "30" reads "X only support 30-day validity period.".
    if (kind == Kind::DateOutOfRangeError) return concat({name, r.text, range, "-day validity period."});
    return std::string(r.text);
}

std::string ContractError::debug() const {
    const auto& r = row(kContractRows, kind);
    if (kind == Kind::DateOutOfRangeError) {
        // Both name and range are quoted, giving `DateOutOfRangeError { name: "X", range: "30" }`.
        return concat({r.name, " { name: ", debug_quote(name), ", range: ", debug_quote(range), " }"});
    }
    return std::string(r.name);
}

// ---- SdkError ----

std::string SdkError::display() const {
    const auto& r = row(kSdkRows, kind);
    switch (kind) {
        case Kind::ConfigUrlError:
        case Kind::LoginError2:
        // These kinds append `err` to their fixed prefix; ResponseParseError also adds a fixed
        // closing phrase.
        case Kind::RealtimeError: return concat({r.text, err});
        case Kind::ResponseParseError: return concat({r.text, err, " 請洽所屬營業員"});
        case Kind::ResponseError:
        // ResponseError and OtherError show `err` alone, which is why their rows hold empty text.
        case Kind::OtherError: return err;
        case Kind::CertError:
        case Kind::OrderCheckError:
        case Kind::DmaError:
        case Kind::ContractError:
            // Shows whichever alternative `nested` holds, without checking it against `kind`; an
            // empty (monostate) `nested` gives an empty message.
            return std::visit(
                [](const auto& e) -> std::string {
                    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
                        return {};
                    } else {
                        return e.display();
                    }
                },
                nested);
        // The rest (such as LoginError or NotLoginError) carry nothing and show only their fixed
        // text.
        default: return std::string(r.text);
    }
}

std::string SdkError::debug() const {
    const auto& r = row(kSdkRows, kind);
    switch (kind) {
        case Kind::ConfigUrlError:
        case Kind::ResponseParseError:
        case Kind::ResponseError:
        case Kind::LoginError2:
        case Kind::RealtimeError:
        // Every kind that carries `err` shows it quoted under the field name `err`, even
        // ResponseParseError, whose display adds extra wording.
        case Kind::OtherError: return debug_text_field(r.name, "err", err);
        case Kind::CertError:
        case Kind::OrderCheckError:
        case Kind::DmaError:
        case Kind::ContractError:
            // The nested error's debug form is wrapped in the outer name, e.g.
            // `CertError(CertExpiredError { date: "..." })`.
            return std::visit(
                [&r](const auto& e) -> std::string {
                    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
                        // An empty `nested` gives just the outer name, with no parentheses.
                        return std::string(r.name);
                    } else {
                        return concat({r.name, "(", e.debug(), ")"});
                    }
                },
                nested);
        default: return std::string(r.name);
    }
}

// ---- plain and facility errors ----

std::string MessageError::debug() const { return debug_quote(text); }

std::string FacilityError::debug() const {
    std::string out = concat({"FacilityError { facility: ", debug_quote(facility), ", text: ", debug_quote(text)});
    // A cause is rendered recursively through its own `debug` inside `Some(...)`; without one the
    // form ends in `None`.
    if (cause) {
        out.append(", cause: Some(");
        out.append(cause->debug());
        out.append(") }");
    } else {
        out.append(", cause: None }");
    }
    return out;
}

// ---- the dynamic error ----

std::string Error::display() const {
    // Both `display` and `debug` delegate to the alternative held in `value_`, so each alternative
    // must provide both.
    return std::visit([](const auto& e) { return e.display(); }, value_);
}

std::string Error::debug() const {
    return std::visit([](const auto& e) { return e.debug(); }, value_);
}

}  // namespace sdk_core::kestal
