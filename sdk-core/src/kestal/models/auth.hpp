// Records of the session: the account, the login and DMA login requests and
// their reply, the realtime-token exchange and event recovery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

    bool operator==(const CoreAccount&) const = default;

    // Made from one offered account record of a login reply.
    static CoreAccount from_inner(AccountInner inner);
};

constexpr auto fields(type_tag<CoreAccount>) {
    using R = CoreAccount;
    return record<R>("Account", KV_FIELD("comp", branch_no), KV_FIELD("sett", account), KV_FACE(account_type),
                     KV_FACE(name));
}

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
};

constexpr auto fields(type_tag<AuthenticatePhase1>) {
    using R = AuthenticatePhase1;
    return record<R>("AuthenticatePhase1", field("domn", &R::domn), field("mode", &R::mode),
                     field("auca", &R::auca), KV_FIELD("ptid", personal_id), field("auno", &R::auno),
                     KV_FIELD("auin", password).secret(), KV_FIELD("_clid", version), field("clerk", &R::clerk),
                     KV_FIELD("_json", is_json));
}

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
};

constexpr auto fields(type_tag<AuthenticatePhase2>) {
    using R = AuthenticatePhase2;
    return record<R>("AuthenticatePhase2", field("domn", &R::domn), field("mode", &R::mode),
                     field("auca", &R::auca), KV_FIELD("ptid", personal_id), field("auno", &R::auno),
                     KV_FIELD("auin", plaintext), KV_FIELD("auth", signature).secret(), field("clerk", &R::clerk),
                     KV_FIELD("ause", serial), KV_FIELD("_json", is_json));
}

// Direct-market-access login.
struct DMAAuthenticate {
    std::string personal_id;
    std::int32_t auno = 0;
    std::string auin;
    std::string clerk;
    std::string version;
    std::int32_t is_json = 1;
};

constexpr auto fields(type_tag<DMAAuthenticate>) {
    using R = DMAAuthenticate;
    return record<R>("DMAAuthenticate", KV_FIELD("ptid", personal_id), field("auno", &R::auno),
                     field("auin", &R::auin).secret(), field("clerk", &R::clerk), KV_FIELD("_clid", version),
                     KV_FIELD("_json", is_json));
}

// Exchange of the login credential for a realtime market-data token.
struct AuthEncrypt {
    std::string code;
    std::int32_t is_json = 1;
};

constexpr auto fields(type_tag<AuthEncrypt>) {
    using R = AuthEncrypt;
    return record<R>("AuthEncrypt", KV_FIELD("auau", code), KV_FIELD("_json", is_json));
}

// Request to resend the pushed events; the body is the common part alone.
struct RecoverEvent {};

constexpr auto fields(type_tag<RecoverEvent>) { return record<RecoverEvent>("RecoverEvent"); }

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
