#pragma once

#include <string_view>

namespace sdk_core::kestal {

// The SDK's version text, sent at login and reported by `version()`.
inline constexpr std::string_view kSdkVersion = "1.3.1";

}  // namespace sdk_core::kestal
