// Error vocabulary of the core: the top error SdkError, the nested error
// enums, the call-level errors and the dynamic error `Error` that carries
// any of them up to the Python layer. Failures are values (std::expected).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace sdk_core::kestal {

// Errors of loading and checking the user's PKCS#12 certificate.
class CertError {
public:
    enum class Kind : std::uint8_t {
        CertFileOpenFail,        // text: the system's message for the failed open
        CertFileReadError,
        KeyError,
        PasswordError,
        PrivateKeyGenerateError,
        CertExpiredError,        // text: the certificate's end of validity
        SubjectNotMatchError,
    };
    Kind kind;
    std::string text;

    static CertError file_open_fail(std::string message) { return {Kind::CertFileOpenFail, std::move(message)}; }
    static CertError expired(std::string date) { return {Kind::CertExpiredError, std::move(date)}; }
    static CertError of(Kind k) { return {k, {}}; }

    std::string display() const;
    std::string debug() const;
    bool operator==(const CertError&) const = default;
};

// Errors of DMA login.
class DmaError {
public:
    enum class Kind : std::uint8_t {
        FileOpenFail,            // text: the path of the settings file
        DmaFileReadError,
        SubjectNotMatchError,
    };
    Kind kind;
    std::string text;

    static DmaError file_open_fail(std::string path) { return {Kind::FileOpenFail, std::move(path)}; }
    static DmaError of(Kind k) { return {k, {}}; }

    std::string display() const;
    std::string debug() const;
    bool operator==(const DmaError&) const = default;
};

// Errors of the order checks.
class OrderCheckError {
public:
    enum class Kind : std::uint8_t {
        ParamError,                                    // text
        PriceFormatError,                              // text
        QuantityLessThan1Error,                        // number
        OddQuantityGreaterThan999Error,                // number
        QuantityUnitError,                             // number
        QuantityExceedMax,                             // number
        NoPriceError,
        HavePriceError,
        ModifyPricePriceFlagMarketChangeToOtherError,
        ModifyPricePriceFlagOtherChangeToMarketError,
        ModifyPriceParamError,
        UnsupportedUndefinedError,
        FieldEmptyError,                               // text: field_name
        BatchOrderLengthTooLong,                       // size
    };
    Kind kind;
    std::string text;        // `value` of the text variants, `field_name` of FieldEmptyError
    std::int64_t number = 0; // `value` of the quantity variants
    std::uint64_t size = 0;  // `value` of BatchOrderLengthTooLong

    static OrderCheckError with_text(Kind k, std::string v) { return {k, std::move(v), 0, 0}; }
    static OrderCheckError with_number(Kind k, std::int64_t v) { return {k, {}, v, 0}; }
    static OrderCheckError batch_too_long(std::uint64_t max) { return {Kind::BatchOrderLengthTooLong, {}, 0, max}; }
    static OrderCheckError of(Kind k) { return {k, {}, 0, 0}; }

    std::string display() const;
    std::string debug() const;
    bool operator==(const OrderCheckError&) const = default;
};

// Errors of conditional-order validation and of the date helpers.
class ContractError {
public:
    enum class Kind : std::uint8_t {
        DateFormatError,
        DateOutOfRangeError,     // name, range
        OrderTypeNotMatchForContractError,
        FutOptOrderTypeNotMatchForContractError,
        PriceTypeNotMatchForContractError,
        FutOptPriceTypeNotMatchForContractError,
        MultiConditionSymbolError,
        NotSupportSpreadOrderError,
        NeedTPSLOrderTypeError,
        FutOptTPSLOrderTypeError,
        WrongTPSLPriceType,
        WrongTPSLPrice,
        UnsupportedUndefinedError,
    };
    Kind kind;
    std::string name;
    std::string range;

    static ContractError out_of_range(std::string name, std::string range) {
        return {Kind::DateOutOfRangeError, std::move(name), std::move(range)};
    }
    static ContractError of(Kind k) { return {k, {}, {}}; }

    std::string display() const;
    std::string debug() const;
    bool operator==(const ContractError&) const = default;
};

// The top error of the core.
class SdkError {
public:
    enum class Kind : std::uint8_t {
        AccountTypeError,
        ConfigUrlError,           // err
        EmptyTargetResponseError,
        EmptyDataError,
        ResponseParseError,       // err
        ResponseError,            // err
        LoginError2,              // err
        LoginError,
        NotLoginError,
        NoTradeAccountError,
        NoDmaIpError,
        TwoFactorLoginError,
        RealtimeError,            // err
        CertError,                // nested
        OrderCheckError,          // nested
        DmaError,                 // nested
        ContractError,            // nested
        MaintenanceDataFormatError,
        CanNotModifyError,
        OtherError,               // err
    };
    using Nested = std::variant<std::monostate, kestal::CertError, kestal::OrderCheckError,
                                kestal::DmaError, kestal::ContractError>;

    Kind kind;
    std::string err;
    Nested nested;

    static SdkError of(Kind k) { return {k, {}, {}}; }
    static SdkError with_text(Kind k, std::string e) { return {k, std::move(e), {}}; }
    static SdkError config_url(std::string e) { return with_text(Kind::ConfigUrlError, std::move(e)); }
    static SdkError response_parse(std::string e) { return with_text(Kind::ResponseParseError, std::move(e)); }
    static SdkError response(std::string e) { return with_text(Kind::ResponseError, std::move(e)); }
    static SdkError other(std::string e) { return with_text(Kind::OtherError, std::move(e)); }
    static SdkError cert(kestal::CertError e) { return {Kind::CertError, {}, std::move(e)}; }
    static SdkError order_check(kestal::OrderCheckError e) { return {Kind::OrderCheckError, {}, std::move(e)}; }
    static SdkError dma(kestal::DmaError e) { return {Kind::DmaError, {}, std::move(e)}; }
    static SdkError contract(kestal::ContractError e) { return {Kind::ContractError, {}, std::move(e)}; }

    std::string display() const;
    std::string debug() const;
    bool operator==(const SdkError&) const = default;
};

// A wait that ran out.
struct Timeout {
    std::string display() const { return "The event waited for never came"; }
    std::string debug() const { return "Timeout"; }
    bool operator==(const Timeout&) const = default;
};

// A call on a closed connection, or a waiting call when the connection closes.
struct ConnectionClosed {
    std::string display() const { return "Unable to make method calls because underlying connection is closed"; }
    std::string debug() const { return "ConnectionClosed"; }
    bool operator==(const ConnectionClosed&) const = default;
};

// A plain message text; its display text is the text itself.
struct MessageError {
    std::string text;
    std::string display() const { return text; }
    std::string debug() const;
    bool operator==(const MessageError&) const = default;
};

// An error of a platform facility (I/O, JSON, TLS, WebSocket, HTTP, ...).
// `facility` names it for diagnostics; `text` is what users see; `cause`
// holds the facility's own causes, never shown in the display text.
struct FacilityError {
    std::string facility;
    std::string text;
    std::shared_ptr<const FacilityError> cause;
    std::string display() const { return text; }
    std::string debug() const;
    bool operator==(const FacilityError& o) const { return facility == o.facility && text == o.text; }
};

// The dynamic error: owns any of the errors above, moved unchanged from where
// the failure is detected up to the Python layer.
class Error {
public:
    using Value = std::variant<SdkError, CertError, OrderCheckError, DmaError, ContractError,
                               Timeout, ConnectionClosed, MessageError, FacilityError>;

    Error(SdkError e) : value_(std::move(e)) {}
    Error(CertError e) : value_(std::move(e)) {}
    Error(OrderCheckError e) : value_(std::move(e)) {}
    Error(DmaError e) : value_(std::move(e)) {}
    Error(ContractError e) : value_(std::move(e)) {}
    Error(Timeout e) : value_(e) {}
    Error(ConnectionClosed e) : value_(e) {}
    Error(MessageError e) : value_(std::move(e)) {}
    Error(FacilityError e) : value_(std::move(e)) {}

    static Error message(std::string text) { return MessageError{std::move(text)}; }
    static Error facility(std::string facility, std::string text) {
        return FacilityError{std::move(facility), std::move(text), nullptr};
    }

    // The held error's display text (what Python users read).
    std::string display() const;
    // The held error's diagnostic text.
    std::string debug() const;

    template <class T> bool is() const { return std::holds_alternative<T>(value_); }
    template <class T> const T* get() const { return std::get_if<T>(&value_); }
    const Value& value() const { return value_; }

    bool operator==(const Error&) const = default;

private:
    Value value_;
};

template <class T> using Result = std::expected<T, Error>;
using Unexpected = std::unexpected<Error>;

// Writes a text as a diagnostic string literal: double quotes, with quotes,
// backslashes and control characters escaped.
std::string debug_quote(std::string_view s);

}  // namespace sdk_core::kestal
