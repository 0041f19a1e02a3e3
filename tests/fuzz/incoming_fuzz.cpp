// One incoming frame as the connector gets it: classified, then its body read
// by whatever reads a body of that kind. A reply's body goes to every reply
// reader (the request id alone does not tell which one the caller would use),
// a notice's body to its conversion (from the document, checked against the
// reader's value of the same body). Each record read is also rendered in its
// text form, the way the Python layer shows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/json_document.hpp"
#include "fuzz_support.hpp"
#include "kestal/incoming.hpp"
#include "kestal/models/json_view.hpp"
#include "kestal/models/stock/bank_remain.hpp"
#include "kestal/models/stock/filled_data.hpp"
#include "kestal/models/stock/inventory.hpp"
#include "kestal/models/stock/maintenance.hpp"
#include "kestal/models/stock/order_result.hpp"
#include "kestal/models/stock/realized.hpp"
#include "kestal/models/stock/settlement.hpp"
#include "kestal/models/stock/stock_info.hpp"
#include "kestal/push.hpp"
#include "kestal/status.hpp"

namespace {

namespace k = sdk_core::kestal;
namespace m = sdk_core::kestal::models;
using k::types::IncomingMessage;
using Json = nlohmann::json;

template <class T, class V> auto read_list(const V& value) {
    if constexpr (std::is_same_v<T, m::OrderResult>) return m::OrderResult::list_from_value(value);
    else return m::list_from_value<T>(value);
}

template <class T> std::string text_of(const T& record) {
    if constexpr (sdk_core::kestal::models::text_form::Described<T>) return sdk_core::kestal::models::text_form::multi_line(record);
    else return {};
}

// The list at `pointer`, read the way the order and batch queries read it:
// from the nlohmann value, and from the reply's document when the fast parser
// took it. Both readings must agree: the same records, or the same failure.
template <class T>
void list_at(const Json& reply, const std::optional<sdk_core::foundation::JsonDocument>& document,
             const char* pointer) {
    const Json* found = m::find_pointer(reply, pointer);
    std::optional<m::Decoded<std::vector<T>>> tree;
    if (found) {
        tree = read_list<T>(*found);
        fuzz::show(*tree);
    }
    if (!document) return;
    const auto view = m::find_pointer(m::JsonView(*document), pointer);
    if (view.has_value() != tree.has_value()) std::abort();
    if (!view) return;
    const auto doc = read_list<T>(*view);
    if (doc.has_value() != tree->has_value()) std::abort();
    if (!doc) {
        if (doc.error().message != tree->error().message) std::abort();
        return;
    }
    if (doc->size() != (*tree)->size()) std::abort();
    for (std::size_t i = 0; i < doc->size(); ++i)
        if (text_of((*doc)[i]) != text_of((**tree)[i])) std::abort();
}

void read_reply(const Json& body, const std::optional<sdk_core::foundation::JsonDocument>& document) {
    fuzz::show(k::types::check_reply_status(body));

    fuzz::show(m::order_result::order_result_from_reply(body));
    fuzz::show(m::order_result::order_results_from_reply(body));
    list_at<m::OrderResult>(body, document, "/XBFTXORDS/XBFTXORDS");
    list_at<m::BatchResult>(body, document, "/XBFTXORDS/XBFTXORDS");

    if (auto block = m::FilledResponse::from_value(body); block && block->XBFTXFILS)
        if (const Json* list = m::find_pointer(*block->XBFTXFILS, "/XBFTXFILS"))
            fuzz::show(m::FilledData::list_from_value(*list));

    fuzz::show(m::inventories_from_reply(body));
    fuzz::show(m::unrealized_from_reply(body));
    if (auto realized = m::RealizedResponse::from_reply(body)) {
        fuzz::show(m::realized_lines(*realized));
        fuzz::show(m::RealizedSummary::from_reply(*realized, "20240102", "20240102"));
    }
    if (auto block = m::MaintenanceNewResponse::from_value(body))
        fuzz::show(m::MaintenanceData::from_reply(std::move(block->XPXFIAST), "1234567", "6460", "20240102"));
    fuzz::show(m::BankRemain::from_reply(body));
    if (auto block = m::SettlementResponse::from_value(body))
        fuzz::show(m::SettlementData::from_reply(std::move(block->XBBOPACCS)));
    fuzz::show(m::MarginShortQuota::from_reply(body));
    fuzz::show(m::DayTradeStockInfo::from_reply(body));
}

void read_notice(k::PushKind kind, Json body) {
    auto message = k::convert_push(kind, std::move(body));
    if (!message) {
        fuzz::touch(message.error().display());
        return;
    }
    std::visit(
        [](const auto& notice) {
            if constexpr (requires { notice.record; }) {
                fuzz::show_record(notice.record);
                if (notice.message) fuzz::touch(*notice.message);
            }
        },
        message->payload);
}

// A notice whose body came as a document: its log text and conversion must
// be those of the reader's value of the same body.
void read_notice_document(k::PushKind kind, std::string_view text, const sdk_core::foundation::JsonDocument& document) {
    auto header = k::types::read_json_value(text, 0);
    if (!header) std::abort();
    auto body = k::types::read_json_value(text, header->second);
    if (!body) std::abort();
    std::string from_tree, from_document;
    k::append_json_text(from_tree, body->first);
    k::append_json_text(from_document, m::JsonView(document));
    if (from_tree != from_document) std::abort();
    const auto viewed = k::convert_push(kind, m::JsonView(document));
    const auto tree = k::convert_push(kind, body->first);
    if (viewed.has_value() != tree.has_value()) std::abort();
    if (viewed ? !(*viewed == *tree) : !(viewed.error() == tree.error())) std::abort();
    read_notice(kind, std::move(body->first));
}

void notice(k::PushKind kind, std::string_view text, IncomingMessage& message) {
    if (message.document) read_notice_document(kind, text, *message.document);
    else read_notice(kind, std::move(message.body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto hint = k::types::request_id_hint(text);
    // The frame text is any bytes here; an unrecognised frame is only logged.
    auto message = k::types::classify_incoming(text);
    // The header as nlohmann's reader reads it: the fast reading of the
    // classification must come to the same header.
    std::optional<k::types::Headers> tree_header;
    if (auto first = k::types::read_json_value(text, 0))
        if (auto header = k::types::read_headers(first->first)) tree_header = std::move(*header);
    if (!tree_header) {
        if (message) std::abort();
        return 0;
    }
    if (!message) return 0;
    using Kind = IncomingMessage::Kind;
    switch (message->kind) {
        case Kind::Response: {
            const auto* reply = std::get_if<k::types::ResponseHeader>(&*tree_header);
            if (!reply || reply->request_id != message->request_id) std::abort();
            break;
        }
        case Kind::System:
            if (!std::holds_alternative<k::types::SystemHeader>(*tree_header)) std::abort();
            break;
        case Kind::Other:
            if (!std::holds_alternative<k::types::Header>(*tree_header)) std::abort();
            break;
        default:
            if (!std::holds_alternative<k::types::NotifyHeader>(*tree_header)) std::abort();
            break;
    }
    // A reply names its call the same way whether it was read in full or
    // only its header was looked at.
    if (message->kind == Kind::Response && hint != message->request_id) std::abort();
    switch (message->kind) {
        case Kind::Response:
            // A reply the fast parser took comes as a document; every other
            // reader gets the value the connector converts it to.
            if (message->document) {
                const Json body = message->document->to_json();
                read_reply(body, message->document);
            } else {
                read_reply(message->body, std::nullopt);
            }
            break;
        case Kind::StockOrderNew: notice(k::PushKind::StockOrderNew, text, *message); break;
        case Kind::StockOrderChanged: notice(k::PushKind::StockOrderChanged, text, *message); break;
        case Kind::StockFilled: notice(k::PushKind::StockFilled, text, *message); break;
        case Kind::FutOptOrderNew: notice(k::PushKind::FutOptOrderNew, text, *message); break;
        case Kind::FutOptOrderChanged: notice(k::PushKind::FutOptOrderChanged, text, *message); break;
        case Kind::FutOptFilled: notice(k::PushKind::FutOptFilled, text, *message); break;
        case Kind::Calendar:
            if (message->calendar) fuzz::show_record(*message->calendar);
            break;
        case Kind::System:
        case Kind::NotifyElse:
        case Kind::Other: fuzz::touch(message->body.dump()); break;
    }
    return 0;
}
