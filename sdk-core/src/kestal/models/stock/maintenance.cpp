/*
 * Reads the reply of the margin maintenance query into `MaintenanceData`. The block's own date,
 * account and branch members win over the values the caller passes in. The detail lines come from
 * a nested list, and the block as a whole is then read a second time as the summary totals. A
 * member of the wrong kind becomes a response-parse error naming its JSON pointer; a summary that
 * does not read is logged and becomes a format error.
 */
#include "kestal/models/stock/maintenance.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "foundation/logger.hpp"

namespace sdk_core::kestal::models {
namespace {

constexpr std::string_view kTarget = "sdk_core::kestal::models::stock::maintenance";

// Prefixes the reader's text with the pointer, so a bad date gives "/scvd: <message>".
Unexpected wrong_member(std::string_view pointer, const DecodeError& error) {
    return Unexpected(SdkError::response_parse(fmt::format("{}: {}", pointer, error.message)));
}

}  // namespace

Decoded<MaintenanceNewResponse> MaintenanceNewResponse::from_value(Json value) {
    return models::from_value<MaintenanceNewResponse>(std::move(value));
}

Result<MaintenanceData> MaintenanceData::from_reply(std::optional<Json> block, std::string account,
                                                    std::string branch_no, std::string today) {
    // An absent block and a JSON null block are both treated as an empty target.
    if (!block || block->is_null()) return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    MaintenanceData out;

    if (const Json* date = find_pointer(*block, "/scvd")) {
        // The member is copied into a new Json, so the block stays whole for the summary read at
        // the end.
        auto text = string_from_value(Json(*date));
        if (!text) return wrong_member("/scvd", text.error());
        out.date = std::move(*text);
    } else {
        out.date = std::move(today);
    }
    if (const Json* ptid = find_pointer(*block, "/ptid")) {
        auto text = string_from_value(Json(*ptid));
        if (!text) return wrong_member("/ptid", text.error());
        out.account = std::move(*text);
    } else {
        out.account = std::move(account);
    }
    if (const Json* comp = find_pointer(*block, "/comp")) {
        // The branch arrives as a number and is kept as decimal text, so 7 gives "7".
        auto branch = i64_from_value(*comp);
        if (!branch) return wrong_member("/comp", branch.error());
        out.branch_no = std::to_string(*branch);
    } else {
        out.branch_no = std::move(branch_no);
    }

    if (const Json* lines = find_pointer(*block, "/XPXFSINSS/XPXFSINSS")) {
        auto details = list_from_value<MaintenanceDetail>(*lines);
        // Unlike the header members, the reader's own error is passed on without a pointer prefix.
        if (!details) return Unexpected(details.error().to_response_parse());
        out.maintenance_detail = std::move(*details);
    }

    // The totals stand beside the header members in the block itself. A
    // block without them is refused: an all-zero summary would read as a
    // real, healthy account.
    auto summary = from_value<MaintenanceSummary>(std::move(*block));
    if (!summary) {
        // The reader's text only reaches the log; the caller sees just the error kind.
        KV_LOG(Info, kTarget, "[maintenance] summary does not read: {}", summary.error().message);
        return Unexpected(SdkError::of(SdkError::Kind::MaintenanceDataFormatError));
    }
    out.maintenance_summary = *summary;
    return out;
}

}  // namespace sdk_core::kestal::models
