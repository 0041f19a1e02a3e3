// Records of the session: the account, the login and DMA login requests and
// their reply, the realtime-token exchange and event recovery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "kestal/models/record.hpp"
#include "kestal/models/request_fields.hpp"
#include "kestal/models/utils.hpp"

namespace sdk_core::kestal::models {

struct AccountInner;

// A trading account as the core holds it. Requests send "comp" and "sett".
struct CoreAccount {
    std::string branch_no;
    std::string account;
    std::string account_type;
    std::string name;

    static constexpr std::string_view debug_name = "Account";
    static constexpr auto fields() {
        return std::tuple{field("branch_no", &CoreAccount::branch_no, "comp"),
                          field("account", &CoreAccount::account, "sett"),
                          field("account_type", &CoreAccount::account_type),
                          field("name", &CoreAccount::name)};
    }
    bool operator==(const CoreAccount&) const = default;

    // Made from one offered account record of a login reply.
    static CoreAccount from_inner(AccountInner inner);
};

// Login, first phase: personal identifier and password.
struct AuthenticatePhase1 {
    std::int32_t domn = 0;
    std::int32_t mode = 0;
    std::int32_t auca = 0;
    std::string personal_id;
    std::int32_t auno = 0;
    std::string password;
    std::string version;
    std::string clerk;
    std::int32_t is_json = 1;

    static constexpr std::string_view debug_name = "AuthenticatePhase1";
    static constexpr auto fields() {
        using R = AuthenticatePhase1;
        return std::tuple{field("domn", &R::domn, "domn"),
                          field("mode", &R::mode, "mode"),
                          field("auca", &R::auca, "auca"),
                          field("personal_id", &R::personal_id, "ptid"),
                          field("auno", &R::auno, "auno"),
                          field("password", &R::password, "auin", field_flags::secret),
                          field("version", &R::version, "_clid"),
                          field("clerk", &R::clerk, "clerk"),
                          field("is_json", &R::is_json, "_json")};
    }
};

// Login, second phase: the personal identifier signed with the certificate.
struct AuthenticatePhase2 {
    std::int32_t domn = 0;
    std::int32_t mode = 0;
    std::int32_t auca = 0;
    std::string personal_id;
    std::int32_t auno = 0;
    std::string plaintext;
    std::string signature;
    std::string clerk;
    std::string serial;
    std::int32_t is_json = 1;

    static constexpr std::string_view debug_name = "AuthenticatePhase2";
    static constexpr auto fields() {
        using R = AuthenticatePhase2;
        return std::tuple{field("domn", &R::domn, "domn"),
                          field("mode", &R::mode, "mode"),
                          field("auca", &R::auca, "auca"),
                          field("personal_id", &R::personal_id, "ptid"),
                          field("auno", &R::auno, "auno"),
                          field("plaintext", &R::plaintext, "auin"),
                          field("signature", &R::signature, "auth", field_flags::secret),
                          field("clerk", &R::clerk, "clerk"),
                          field("serial", &R::serial, "ause"),
                          field("is_json", &R::is_json, "_json")};
    }
};

// Direct-market-access login.
struct DMAAuthenticate {
    std::string personal_id;
    std::int32_t auno = 0;
    std::string auin;
    std::string clerk;
    std::string version;
    std::int32_t is_json = 1;

    static constexpr std::string_view debug_name = "DMAAuthenticate";
    static constexpr auto fields() {
        using R = DMAAuthenticate;
        return std::tuple{field("personal_id", &R::personal_id, "ptid"),
                          field("auno", &R::auno, "auno"),
                          field("auin", &R::auin, "auin", field_flags::secret),
                          field("clerk", &R::clerk, "clerk"),
                          field("version", &R::version, "_clid"),
                          field("is_json", &R::is_json, "_json")};
    }
};

// Exchange of the login credential for a realtime market-data token.
struct AuthEncrypt {
    std::string code;
    std::int32_t is_json = 1;

    static constexpr std::string_view debug_name = "AuthEncrypt";
    static constexpr auto fields() {
        return std::tuple{field("code", &AuthEncrypt::code, "auau"),
                          field("is_json", &AuthEncrypt::is_json, "_json")};
    }
};

// Request to resend the pushed events; the body is the common part alone.
struct RecoverEvent {
    static constexpr std::string_view debug_name = "RecoverEvent";
    static constexpr auto fields() { return std::tuple<>{}; }
};

// ---------------------------------------------------------------------------
// The reply of both login phases and of DMA login.

// The session record of a login reply.
struct PersonalInfo {
    std::string ptid;
    std::optional<std::string> auec;  // first part of the login notice
    std::optional<std::string> auea;  // second part of the login notice
    std::optional<std::string> lmor;  // its part after the last "//" is the login address
    // Absent reads as 0; a null fails the record.
    std::optional<std::int32_t> ausq;

    std::int32_t ausq_or_zero() const noexcept { return ausq.value_or(0); }
    bool operator==(const PersonalInfo&) const = default;
};

// One account record of a login reply's account list.
struct AccountInner {
    std::string comp;  // the branch number, read from a JSON number
    std::string ptid;
    std::int32_t domn = 0;
    std::int32_t mode = 0;
    std::optional<std::string> chmm_21;
    std::optional<std::string> chmm_30;
    std::optional<std::int32_t> chst_25;
    std::string name;

    bool operator==(const AccountInner&) const = default;
};

// A login reply: the raw account list wrapper and the session record.
struct AccountResponse {
    std::optional<Json> XPPPARTYS;  // null reads as absent
    PersonalInfo XPSAUTHN;
};

namespace detail {
// A 32-bit integer that may be missing but must not be null.
inline Decoded<std::optional<std::int32_t>> present_i32(const Json& value) {
    auto r = i32_from_value(value);
    if (!r) return DecodeFailure(std::move(r.error()));
    return std::optional<std::int32_t>(*r);
}
}  // namespace detail

constexpr auto fields(type_tag<PersonalInfo>) {
    return record<PersonalInfo>("PersonalInfo", field("ptid", &PersonalInfo::ptid),
                                field("auec", &PersonalInfo::auec), field("auea", &PersonalInfo::auea),
                                field("lmor", &PersonalInfo::lmor),
                                field("ausq", &PersonalInfo::ausq, &detail::present_i32));
}

constexpr auto fields(type_tag<AccountInner>) {
    return record<AccountInner>(
        "AccountInner", field("comp", &AccountInner::comp, &utils::deserialize_number_as_string),
        field("ptid", &AccountInner::ptid), field("domn", &AccountInner::domn), field("mode", &AccountInner::mode),
        field("chmm_21", &AccountInner::chmm_21), field("chmm_30", &AccountInner::chmm_30),
        field("chst_25", &AccountInner::chst_25), field("name", &AccountInner::name));
}

constexpr auto fields(type_tag<AccountResponse>) {
    return record<AccountResponse>("AccountResponse", field("XPPPARTYS", &AccountResponse::XPPPARTYS),
                                   field("XPSAUTHN", &AccountResponse::XPSAUTHN));
}

inline CoreAccount CoreAccount::from_inner(AccountInner inner) {
    std::string type = inner.domn == 1 ? "stock" : inner.domn == 2 ? "futopt" : "";
    return {std::move(inner.comp), std::move(inner.ptid), std::move(type), std::move(inner.name)};
}

}  // namespace sdk_core::kestal::models
