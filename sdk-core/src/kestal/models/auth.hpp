// Request records of the session: the account, the login and DMA login
// records, the realtime-token exchange and event recovery.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "kestal/models/request_fields.hpp"

namespace sdk_core::kestal::models {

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

}  // namespace sdk_core::kestal::models
