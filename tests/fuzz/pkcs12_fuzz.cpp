// A certificate file's bytes, loaded with the password the seed files use,
// then everything the session reads of the loaded certificate.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cert/cert.hpp"
#include "fuzz_support.hpp"

namespace cert = sdk_core::cert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto loaded = cert::load_bytes(bytes, "A123456789");
    if (!loaded) {
        fuzz::touch(loaded.error().display());
        return 0;
    }
    fuzz::touch(cert::serial_decimal(*loaded));
    (void)cert::check_subject(*loaded, "A123456789");
    fuzz::touch(cert::expiry_text(loaded->not_after));
    fuzz::show(cert::check_expiry(*loaded, std::chrono::system_clock::time_point{}));
    fuzz::show(cert::sign_base64(*loaded, "A123456789"));
    return 0;
}
