// The trading accounts of a login reply and the offer rule.
#include <string_view>

#include "kestal/kestal_sdk/kestal_sdk.hpp"

namespace sdk_core::kestal::account {
namespace {

constexpr std::string_view kLoginIpMismatch = "您的登入IP不符，請聯絡營業員";

// Every account record of the reply, decoded in order; the first that does
// not decode fails the whole list.
Result<std::vector<models::AccountInner>> decode_accounts(const models::AccountResponse& reply) {
    // Each return builds a fresh EmptyTargetResponseError; both a reply with no XPPPARTYS block
    // and a block with no usable list end here.
    const auto empty = [] { return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError)); };
    if (!reply.XPPPARTYS) return empty();
    // The list is looked up one level down, under the same key inside the XPPPARTYS value.
    const models::Json* list = models::find_pointer(*reply.XPPPARTYS, "/XPPPARTYS");
    // A missing list, or something other than a list, is no list at all.
    if (list == nullptr || !list->is_array()) return empty();
    std::vector<models::AccountInner> out;
    out.reserve(list->size());
    for (const auto& item : *list) {
        auto inner = models::from_value<models::AccountInner>(item);
        // A record that fails to decode is reported as a response-parse error, and the records
        // after it are not read.
        if (!inner) return Unexpected(inner.error().to_response_parse());
        out.push_back(std::move(*inner));
    }
    return out;
}

}  // namespace

// An account is offered only when mode is not 10000, domn is 1 or 2, and chst_25 is 0; for
// example, mode 10000 with domn 1 is excluded.
bool is_offered(const models::AccountInner& inner) {
    return inner.mode != 10000 && (inner.domn == 1 || inner.domn == 2) && inner.chst_25 == 0;
}

Result<std::vector<models::CoreAccount>> accounts_from_reply(const models::AccountResponse& reply) {
    auto inners = decode_accounts(reply);
    // Every record is decoded before filtering, so one bad record fails the call even if it would
    // not have been offered.
    if (!inners) return Unexpected(std::move(inners.error()));
    std::vector<models::CoreAccount> out;
    for (auto& inner : *inners)
        if (is_offered(inner)) out.push_back(models::CoreAccount::from_inner(std::move(inner)));
    return out;
}

Result<std::vector<models::CoreAccount>> dma_accounts_from_reply(const models::AccountResponse& reply) {
    // The address is read before any account is decoded, so a login reply without one fails with
    // LoginError2 even if its account list is fine.
    auto address = login_ip_message(reply.XPSAUTHN);
    if (!address) return Unexpected(std::move(address.error()));
    auto inners = decode_accounts(reply);
    if (!inners) return Unexpected(std::move(inners.error()));

    bool any_offered = false;
    std::vector<models::CoreAccount> out;
    for (auto& inner : *inners) {
        if (!is_offered(inner)) continue;
        any_offered = true;
        // An offered account is kept when either chmm_21 or chmm_30 equals the login address
        // exactly.
        if (inner.chmm_21 == *address || inner.chmm_30 == *address)
            out.push_back(models::CoreAccount::from_inner(std::move(inner)));
    }
    // The order sets the error: no offered account at all gives NoTradeAccountError, while offered
    // accounts that all fail the address match give NoDmaIpError.
    if (!any_offered) return Unexpected(SdkError::of(SdkError::Kind::NoTradeAccountError));
    if (out.empty()) return Unexpected(SdkError::of(SdkError::Kind::NoDmaIpError));
    return out;
}

Result<std::string> login_ip_message(const models::PersonalInfo& info) {
    const auto mismatch = [] {
        return Unexpected(SdkError::with_text(SdkError::Kind::LoginError2, std::string(kLoginIpMismatch)));
    };
    if (!info.lmor) return mismatch();
    // Only the text after the last "//" is taken: "a//b//c" gives "c"; a trailing "//" gives an
    // empty string, not a failure.
    const auto at = info.lmor->rfind("//");
    if (at == std::string::npos) return mismatch();
    return info.lmor->substr(at + 2);
}

}  // namespace sdk_core::kestal::account
