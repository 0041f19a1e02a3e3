/*
 * Exposes the trading and market-data hosts, which the build must define as macros; compilation
 * stops with #error when any is missing. Each service URL is built from a fixed scheme, one of
 * those hosts and a fixed path. The host functions return views of string literals, which stay
 * valid for the whole run. Each URL is joined by adjacent-literal concatenation, so every macro
 * must expand to a string literal.
 */
#include "kestal/settings.hpp"

#ifndef KV_TRADING_HOST
#error "KV_TRADING_HOST must be defined by the build"
#endif
#ifndef KV_MARKETDATA_REST_HOST
#error "KV_MARKETDATA_REST_HOST must be defined by the build"
#endif
#ifndef KV_MARKETDATA_WS_NORMAL_HOST
#error "KV_MARKETDATA_WS_NORMAL_HOST must be defined by the build"
#endif
#ifndef KV_MARKETDATA_WS_SPEED_HOST
#error "KV_MARKETDATA_WS_SPEED_HOST must be defined by the build"
#endif

namespace sdk_core::kestal::settings {

std::string_view trading_host() noexcept { return KV_TRADING_HOST; }
std::string_view marketdata_rest_host() noexcept { return KV_MARKETDATA_REST_HOST; }
std::string_view marketdata_ws_normal_host() noexcept { return KV_MARKETDATA_WS_NORMAL_HOST; }
std::string_view marketdata_ws_speed_host() noexcept { return KV_MARKETDATA_WS_SPEED_HOST; }

std::string default_trading_url() { return "wss://" KV_TRADING_HOST "/TASP/XCPXWS"; }
std::string realtime_rest_url() { return "https://" KV_MARKETDATA_REST_HOST "/marketdata"; }
std::string realtime_ws_normal_url() { return "wss://" KV_MARKETDATA_WS_NORMAL_HOST "/marketdata"; }
std::string realtime_ws_speed_url() { return "wss://" KV_MARKETDATA_WS_SPEED_HOST "/marketdata"; }

}  // namespace sdk_core::kestal::settings
