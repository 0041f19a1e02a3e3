// Margin maintenance of a stock account: the account's totals with its
// maintenance ratio (`MaintenanceSummary`) and one line per position
// (`MaintenanceDetail`), each the same record on the wire and in Python,
// gathered with the reply's date, branch and account into `MaintenanceData`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/utils.hpp"

namespace sdk_core::kestal::models {

// The margin and short-sale totals of the account; read from the service
// block itself, beside its header members.
struct MaintenanceSummary {
    std::int64_t margin_value = 0;
    std::int64_t shortsell_value = 0;
    std::optional<std::int64_t> shortsell_margin;
    std::optional<std::int64_t> collateral;
    std::int64_t margin_loan_amt = 0;
    double maintenance_ratio = 0;

    bool operator==(const MaintenanceSummary&) const = default;
};

constexpr auto fields(type_tag<MaintenanceSummary>) {
    using R = MaintenanceSummary;
    return record<R>("MaintenanceSummary", KV_FIELD("dbor", margin_value), KV_FIELD("cror", shortsell_value),
                     KV_FIELD("dbpr", shortsell_margin), KV_FIELD("dbba", collateral),
                     KV_FIELD("crpr", margin_loan_amt), KV_FIELD("scrn", maintenance_ratio))
        .shown(text_form::OptionalStyle::Bare);
}

// One position of the maintenance reply.
struct MaintenanceDetail {
    std::string stock_no;
    std::string order_no;
    std::optional<OrderType> order_type;
    std::optional<std::int64_t> quantity;
    std::optional<double> price;
    std::optional<double> cost_price;
    std::optional<std::int64_t> shortsell_margin;
    std::optional<double> collateral;
    std::optional<std::int64_t> margin_loan_amt;
    std::optional<double> maintenance_ratio;
    std::optional<double> collateral_interest;
    std::optional<double> margin_interest;
    std::optional<double> shortsell_interest;

    bool operator==(const MaintenanceDetail&) const = default;
};

constexpr auto fields(type_tag<MaintenanceDetail>) {
    using R = MaintenanceDetail;
    // The order type's key must be sent, though it may be null.
    return record<R>("MaintenanceDetail", KV_FIELD("symb", stock_no), KV_FIELD("cixx", order_no),
                     KV_FIELD("txtr", order_type, utils::deserialize_opt_order_type).required_key(),
                     KV_FIELD("txsh", quantity), KV_FIELD("m2mp", price), KV_FIELD("txpr", cost_price),
                     KV_FIELD("dbpr", shortsell_margin), KV_FIELD("dbba", collateral),
                     KV_FIELD("crpr", margin_loan_amt), KV_FIELD("m2tp", maintenance_ratio),
                     KV_FIELD("dbtx", collateral_interest), KV_FIELD("crif", margin_interest),
                     KV_FIELD("dbif", shortsell_interest))
        .shown(text_form::OptionalStyle::Bare);
}

// The reply block of the maintenance query.
struct MaintenanceNewResponse {
    std::optional<Json> XPXFIAST;

    static Decoded<MaintenanceNewResponse> from_value(Json value);
    bool operator==(const MaintenanceNewResponse&) const = default;
};

constexpr auto fields(type_tag<MaintenanceNewResponse>) {
    return record<MaintenanceNewResponse>("MaintenanceNewResponse",
                                          field("XPXFIAST", &MaintenanceNewResponse::XPXFIAST));
}

// The maintenance data of one account.
struct MaintenanceData {
    std::string date;
    std::string branch_no;
    std::string account;
    MaintenanceSummary maintenance_summary;
    std::vector<MaintenanceDetail> maintenance_detail;

    // From the service block: EmptyTargetResponseError when it is absent.
    // An absent "scvd", "ptid" or "comp" gives `today`, `account` or
    // `branch_no`; one of the wrong kind is ResponseParseError naming it.
    // The detail lines at "/XPXFSINSS/XPXFSINSS" (none when absent) must
    // read, else ResponseParseError with the reader's text; then the block
    // must read as the summary, else MaintenanceDataFormatError.
    static Result<MaintenanceData> from_reply(std::optional<Json> block, std::string account, std::string branch_no,
                                              std::string today);

    bool operator==(const MaintenanceData&) const = default;
};

constexpr auto fields(type_tag<MaintenanceData>) {
    using R = MaintenanceData;
    return record<R>("MaintenanceData", KV_FACE(date), KV_FACE(branch_no), KV_FACE(account),
                     KV_FACE(maintenance_summary), KV_FACE(maintenance_detail))
        .shown(text_form::OptionalStyle::Bare);
}

}  // namespace sdk_core::kestal::models
