// Deployment settings fixed at build time: the hosts of the trading server
// and of the market-data service, and the URLs made from them.
#pragma once

#include <string>
#include <string_view>

namespace sdk_core::kestal::settings {

// Host of the trading server.
std::string_view trading_host() noexcept;
// Hosts of the market-data service: REST, "normal" WebSocket, "speed" WebSocket.
std::string_view marketdata_rest_host() noexcept;
std::string_view marketdata_ws_normal_host() noexcept;
std::string_view marketdata_ws_speed_host() noexcept;

// "wss://" + the trading host + "/TASP/XCPXWS".
std::string default_trading_url();
// "https://" + the REST host + "/marketdata".
std::string realtime_rest_url();
// "wss://" + the "normal" WebSocket host + "/marketdata".
std::string realtime_ws_normal_url();
// "wss://" + the "speed" WebSocket host + "/marketdata".
std::string realtime_ws_speed_url();

}  // namespace sdk_core::kestal::settings
