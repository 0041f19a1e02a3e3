// `Stock`, the order client a `CoreSDK` hands out. It holds one handle to
// the shared core SDK; its methods take the SDK lock for each call.
#pragma once

#include "pyclass.hpp"
#include "sdk_handle.hpp"

namespace kestal_velm {

struct Stock {
    SdkPtr sdk;
    // The last handle closes the connection: let go of it without the
    // interpreter lock.
    ~Stock() { release_sdk(sdk); }
    Stock(SdkPtr s) noexcept : sdk(std::move(s)) {}
    Stock(Stock&&) noexcept = default;
};

template <> struct PyClass<Stock> {
    static constexpr std::string_view python_name = "Stock";
    static ClassSpec spec();
};

}  // namespace kestal_velm
