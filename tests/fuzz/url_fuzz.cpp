// The trading-server address a user gives: parsed, and every part the
// connection takes from it read back. A URL that parses serialises to ASCII
// and parses again from its own serialisation to the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.hpp"
#include "kestal/url.hpp"

namespace {
using sdk_core::kestal::Url;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = Url::parse(text);
    if (!url) {
        fuzz::touch(url.error().display());
        return 0;
    }
    fuzz::touch(url->request_target());
    fuzz::touch(url->authority());
    fuzz::touch(std::string(url->host_name()));
    (void)url->port_or_default();
    // Everything past ASCII is percent-encoded or refused.
    for (const char c : url->href())
        if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    auto again = Url::parse_raw(url->href());
    if (!again || again->href() != url->href()) std::abort();
    return 0;
}
