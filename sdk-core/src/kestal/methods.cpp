/*
 * Turns a route's CommonPart choice into the part its body carries: nothing, a copy of the SDK's
 * stock part, or a freshly made stock or futures/options part.
 */
#include "kestal/methods.hpp"

namespace sdk_core::kestal::methods {

std::optional<StockCommon> common_part(const Route& route, const StockCommon& sdk_stock,
                                       std::string_view account_type) {
    switch (route.common) {
        case CommonPart::None: return std::nullopt;
        case CommonPart::SdkStock: return sdk_stock;
        case CommonPart::FreshStock: return StockCommon::stock();
        case CommonPart::FreshByAccount:
            return account_type == "futopt" ? StockCommon::futopt() : StockCommon::stock();
    }
    // Reached only when route.common holds a value that none of the four cases names.
    return std::nullopt;
}

}  // namespace sdk_core::kestal::methods
