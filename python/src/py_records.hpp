// The Python classes of the core's records that have no behaviour of their
// own: no constructor, no methods, not registered in the module; their
// objects only come back from calls and callbacks. Each class is made from
// its record's table (name, attributes with their docs and setters, text
// form), so one line below declares it.
#pragma once

#include <optional>
#include <string_view>

#include "kestal/models/condition/detail.hpp"
#include "kestal/models/condition/parent_child.hpp"
#include "kestal/models/condition/reply.hpp"
#include "kestal/models/futopt/filled_data.hpp"
#include "kestal/models/futopt/order_result.hpp"
#include "kestal/models/stock.hpp"
#include "kestal/models/stock/bank_remain.hpp"
#include "kestal/models/stock/filled_data.hpp"
#include "kestal/models/stock/inventory.hpp"
#include "kestal/models/stock/maintenance.hpp"
#include "kestal/models/stock/order_result.hpp"
#include "kestal/models/stock/realized.hpp"
#include "kestal/models/stock/settlement.hpp"
#include "kestal/models/stock/stock_info.hpp"
#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

// What the Python class of a record shows beyond its table; none for a
// record that has no Python class of this kind.
template <class R> inline constexpr std::optional<RecordFace> face_of = std::nullopt;

template <class R>
    requires(face_of<R>.has_value())
struct PyClass<R> {
    // The stubs name every class as its table does.
    static constexpr std::string_view stub_name = models::table_of<R>.name;
    static constexpr std::string_view python_name =
        face_of<R>->python_name.empty() ? stub_name : face_of<R>->python_name;
    static ClassSpec spec() { return record_class<R>(*face_of<R>); }
};


// str() and repr() of the classes with a text form show optional values
// bare (`python_text`); the others keep Python's default object text.
constexpr RecordFace kShown{.text = true};
constexpr RecordFace kUnshown{};

// Stock orders: every attribute of an order result can be set, so that a
// received order can be adjusted and handed back; the change objects come
// from Stock.make_modify_price_obj and make_modify_quantity_obj.
template <> inline constexpr std::optional<RecordFace> face_of<models::OrderResult> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::OrderDetail> = kUnshown;
template <> inline constexpr std::optional<RecordFace> face_of<models::ModifyPrice> = kUnshown;
template <> inline constexpr std::optional<RecordFace> face_of<models::ModifyQuantity> = kUnshown;
template <> inline constexpr std::optional<RecordFace> face_of<models::FilledData> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::BatchResult> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::MarginShortQuota> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::DayTradeStockInfo> = kShown;

// Account queries. The account a settlement names shares the Python name
// "Account" with the trading account, though the two classes are distinct.
template <> inline constexpr std::optional<RecordFace> face_of<models::Inventory> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::InventoryOdd> = kUnshown;
template <> inline constexpr std::optional<RecordFace> face_of<models::UnrealizedData> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::Realized> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::RealizedSummary> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::SettlementData> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::AccountRes> =
    RecordFace{.python_name = "Account"};
template <> inline constexpr std::optional<RecordFace> face_of<models::Settlement> = kUnshown;
template <> inline constexpr std::optional<RecordFace> face_of<models::BankRemain> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::MaintenanceData> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::MaintenanceSummary> = kUnshown;
template <> inline constexpr std::optional<RecordFace> face_of<models::MaintenanceDetail> = kUnshown;

// Conditional orders: a placement's GUID and the listed orders.
template <> inline constexpr std::optional<RecordFace> face_of<models::ConditionOrderResult> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::ConditionDetail> = kShown;
template <> inline constexpr std::optional<RecordFace> face_of<models::ParentChildRecord> = kShown;

// Futures/options notices: every attribute of an order result can be set;
// an attribute without a doc text of its own carries the empty text.
template <> inline constexpr std::optional<RecordFace> face_of<models::FutOptOrderResult> =
    RecordFace{.text = true, .missing_doc = MissingDoc::EmptyText};
template <> inline constexpr std::optional<RecordFace> face_of<models::FutOptOrderDetail> =
    RecordFace{.missing_doc = MissingDoc::EmptyText};
template <> inline constexpr std::optional<RecordFace> face_of<models::FutOptFilledData> =
    RecordFace{.text = true, .missing_doc = MissingDoc::EmptyText};

}  // namespace kestal_velm
