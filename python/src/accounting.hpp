// `Accounting`, the account-query client a `CoreSDK` hands out. It holds
// one handle to the shared core SDK; its methods take the SDK lock for each
// call.
#pragma once

#include "pyclass.hpp"
#include "sdk_handle.hpp"

namespace kestal_velm {

struct Accounting {
    SdkPtr sdk;
    // The last handle closes the connection: let go of it without the
    // interpreter lock.
    ~Accounting() { release_sdk(sdk); }
    Accounting(SdkPtr s) noexcept : sdk(std::move(s)) {}
    Accounting(Accounting&&) noexcept = default;
};

template <> struct PyClass<Accounting> {
    static constexpr std::string_view python_name = "Accounting";
    static ClassSpec spec();
};

}  // namespace kestal_velm
