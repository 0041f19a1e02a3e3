// A login reply body as the trading server sends it: the session record, the
// account list with its offer rule, the login address, and the DMA filter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/models/auth.hpp"

namespace {
namespace account = sdk_core::kestal::account;
namespace m = sdk_core::kestal::models;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The body reaches the reader as a parsed value; text that is no JSON
    // never gets that far.
    auto body = nlohmann::json::parse(text, nullptr, false);
    if (body.is_discarded()) return 0;
    auto reply = m::from_value<m::AccountResponse>(body);
    if (!reply) {
        fuzz::touch(reply.error().message);
        return 0;
    }
    fuzz::show(account::accounts_from_reply(*reply));
    fuzz::show(account::dma_accounts_from_reply(*reply));
    fuzz::show(account::login_ip_message(reply->XPSAUTHN));
    return 0;
}
