// Pushed notices: the item of the event channel (`CallbackMessage`), the
// conversions of order and fill notice bodies into it, and the trading
// calendar record of "NGCCALND" notices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/event.hpp"
#include "kestal/models/futopt/filled_data.hpp"
#include "kestal/models/futopt/order_result.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/stock/filled_data.hpp"
#include "kestal/models/stock/order_result.hpp"

namespace sdk_core::kestal {

// What a conversion makes of a notice body: the message text built from the
// body's error keys (none when there is nothing to say) and the record.
template <class R> struct PushRecord {
    std::optional<std::string> message;
    R record;
    bool operator==(const PushRecord&) const = default;
};

// One notice on the event channel. `Kind` is the callback slot it goes to,
// so two kinds can carry the same record type and still stay apart.
template <std::size_t Kind, class R> struct PushNotice : PushRecord<R> {
    static constexpr std::size_t kind = Kind;
    bool operator==(const PushNotice&) const = default;
};

// The item of the event channel. The variant's index is the message's kind
// and the callback slot the dispatcher calls:
//   0 stock order, 1 stock order changed, 2 stock fill,
//   3 futures/options order, 4 futures/options order changed,
//   5 futures/options fill, 6 a connection or session event.
struct CallbackMessage {
    using StockOrder = PushNotice<0, models::OrderResult>;
    using StockOrderChanged = PushNotice<1, models::OrderResult>;
    using StockFilled = PushNotice<2, models::FilledData>;
    using FutOptOrder = PushNotice<3, models::FutOptOrderResult>;
    using FutOptOrderChanged = PushNotice<4, models::FutOptOrderResult>;
    using FutOptFilled = PushNotice<5, models::FutOptFilledData>;
    using Event = SdkEvent;
    using Payload =
        std::variant<StockOrder, StockOrderChanged, StockFilled, FutOptOrder, FutOptOrderChanged, FutOptFilled, Event>;

    static constexpr std::size_t kEventKind = 6;

    Payload payload;
    // Written by the receiving side as the message is queued (see
    // transport::unbounded_channel); not part of what the message says.
    std::uint64_t arrival = 0;

    static CallbackMessage event(SdkEvent e) { return {Payload(std::in_place_index<kEventKind>, std::move(e))}; }

    std::size_t kind() const { return payload.index(); }

    bool operator==(const CallbackMessage& other) const { return payload == other.payload; }
};

// Which conversion a classified notice takes.
enum class PushKind : std::uint8_t {
    StockOrderNew,
    StockOrderChanged,
    StockFilled,
    FutOptOrderNew,
    FutOptOrderChanged,
    FutOptFilled,
};

// Appends the compact JSON text of a received value (object keys in sorted
// order), exactly as nlohmann's writer gives it, for the log lines of the
// bodies of received frames. The value must come from the reader, whose
// texts are valid UTF-8; the writing is done in one pass into `out`.
void append_json_text(std::string& out, const nlohmann::json& value);
// The same text of a value in a parsed document, which keeps keys in the
// text's order and duplicates too: the keys are written sorted, and of equal
// keys only the later one.
void append_json_text(std::string& out, const models::JsonView& value);

// The message text of a notice body. The first part is "txen", else
// "tten"; the second "txec", else "ttec", else empty; each key counts only
// when it holds a JSON text. With a first part the text is
// "[" first "]" second, without one there is none. A "ttck" of exactly
// "9090" makes it the price-stabilisation text in any case.
std::optional<std::string> push_message_text(const nlohmann::json& body);
std::optional<std::string> push_message_text(const models::JsonView& body);

// The four conversions: the message text, then the record read from the
// whole body (keys the record does not know are ignored). A body that does
// not read as its record gives the decoding error.
models::Decoded<PushRecord<models::OrderResult>> convert_stock_order_push(nlohmann::json body);
models::Decoded<PushRecord<models::FilledData>> convert_stock_filled_push(nlohmann::json body);
models::Decoded<PushRecord<models::FutOptOrderResult>> convert_futopt_order_push(nlohmann::json body);
models::Decoded<PushRecord<models::FutOptFilledData>> convert_futopt_filled_push(nlohmann::json body);

// A classified notice body into the message for the event channel. A body
// that does not read as its record is a failure value (ResponseParseError
// with the decoding message), never an exception: the message handler logs
// it and goes on with the next frame.
Result<CallbackMessage> convert_push(PushKind kind, nlohmann::json body);
// The same from a body in a parsed document: the same records and the same
// failure texts.
Result<CallbackMessage> convert_push(PushKind kind, const models::JsonView& body);

// One unit of the trading calendar.
struct CalendarUnit {
    std::int32_t tmno = 0;
    std::int32_t stts = 0;
    std::int32_t sust = 0;
    std::string next;
    std::string prev;
    std::string start;
    std::string finish;

    static models::Decoded<CalendarUnit> from_value(nlohmann::json value);
    bool operator==(const CalendarUnit&) const = default;
};

constexpr auto fields(models::type_tag<CalendarUnit>) {
    using models::field;
    using R = CalendarUnit;
    return models::record<R>("CalendarUnit", field("tmno", &R::tmno), field("stts", &R::stts),
                             field("sust", &R::sust), field("next", &R::next), field("prev", &R::prev),
                             field("start", &R::start), field("finish", &R::finish));
}

// The body of a trading-calendar notice; read, then dropped.
struct Calendar {
    std::int32_t domn = 0;
    std::int32_t sbdm = 0;
    std::int32_t lino = 0;
    std::string mark;
    std::int32_t sess = 0;
    std::optional<CalendarUnit> c15;

    static models::Decoded<Calendar> from_value(nlohmann::json value);
    bool operator==(const Calendar&) const = default;
};

constexpr auto fields(models::type_tag<Calendar>) {
    using models::field;
    using R = Calendar;
    return models::record<R>("Calendar", field("domn", &R::domn), field("sbdm", &R::sbdm), field("lino", &R::lino),
                             field("mark", &R::mark), field("sess", &R::sess), field("c15", &R::c15));
}

}  // namespace sdk_core::kestal
