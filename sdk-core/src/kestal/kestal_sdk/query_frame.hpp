// The frame every stock operation and account query shares: the session
// checks, the waiting call under the connector lock, and its timed form.
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "kestal/command.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/methods.hpp"
#include "kestal/models/auth.hpp"

namespace sdk_core::kestal::stock::frame {

inline constexpr std::string_view kClient = "client";

// A stock account (AccountTypeError) on a logged-in session (NotLoginError),
// checked in that order.
inline Result<void> check_session(const KestalSdk& sdk, const models::CoreAccount& account) {
    if (account.account_type != "stock") return Unexpected(SdkError::of(SdkError::Kind::AccountTypeError));
    if (!sdk.logged_in()) return Unexpected(SdkError::of(SdkError::Kind::NotLoginError));
    return {};
}

// The waiting call of one query. The payload is made under the connector
// lock (a date in it is taken then).
template <class MakePayload>
Result<nlohmann::json> call(KestalSdk& sdk, models::CoreAccount account, MakePayload&& make_payload,
                            methods::Operation operation) {
    ConnectorCell& cell = *sdk.connector();
    std::lock_guard lock(cell.mutex);
    Command command{std::move(account), sdk.stock_common(), make_payload(), 1};
    return cell.connector.call(std::move(command), methods::route(operation));
}

// The same, the reply body as it arrived (models/json_view.hpp reads it).
template <class MakePayload>
Result<transport::Raw> call_raw(KestalSdk& sdk, models::CoreAccount account, MakePayload&& make_payload,
                                methods::Operation operation) {
    ConnectorCell& cell = *sdk.connector();
    std::lock_guard lock(cell.mutex);
    Command command{std::move(account), sdk.stock_common(), make_payload(), 1};
    return cell.connector.call_raw(std::move(command), methods::route(operation));
}

// `call` (or `call_raw`, `Raw`) followed by "<label><elapsed>" at Info to the
// client log whatever the outcome.
template <bool Raw = false, class MakePayload>
auto timed_call(KestalSdk& sdk, models::CoreAccount account, MakePayload&& make_payload,
                methods::Operation operation, std::string_view label) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = [&] {
        if constexpr (Raw) return call_raw(sdk, std::move(account), std::forward<MakePayload>(make_payload), operation);
        else return call(sdk, std::move(account), std::forward<MakePayload>(make_payload), operation);
    }();
    KV_LOG(Info, kClient, "{}{}", label, foundation::duration_text(std::chrono::steady_clock::now() - start));
    return reply;
}

}  // namespace sdk_core::kestal::stock::frame
