// Absolute URL parsing after the WHATWG URL rules, for the trading-server
// address given to the SDK. A URL that does not parse fails with
// `SdkError::ConfigUrlError` carrying the parser's error text.
//
// Hosts are handled for ASCII input; a host that needs IDNA processing (any
// non-ASCII code point after percent-decoding, or an "xn--" label) is refused
// with "invalid international domain name".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.hpp"

namespace sdk_core::kestal {

// The parser's failures; `url_error_text` gives the text users see after
// "ConfigUrl error, ".
enum class UrlError : std::uint8_t {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
};

std::string_view url_error_text(UrlError e) noexcept;

enum class HostKind : std::uint8_t {
    None,    // no host (an opaque path such as "mailto:x")
    Domain,  // an ASCII domain of a special scheme, lower-cased
    Ipv4,    // serialised dotted decimal
    Ipv6,    // serialised in brackets, compressed, lower-case hex
    Opaque,  // the host of a non-special scheme, percent-encoded as given
};

class Url {
public:
    // Parses `input` as an absolute URL.
    static Result<Url> parse(std::string_view input);
    // The same with the bare parser failure.
    static std::expected<Url, UrlError> parse_raw(std::string_view input);

    const std::string& scheme() const noexcept { return scheme_; }
    const std::string& username() const noexcept { return username_; }
    const std::string& password() const noexcept { return password_; }
    HostKind host_kind() const noexcept { return host_kind_; }
    // The serialised host ("[::1]" for IPv6); empty when there is none.
    const std::string& host() const noexcept { return host_; }
    // The host as a resolver takes it: IPv6 without its brackets.
    std::string_view host_name() const noexcept;
    // The explicit port; absent when not given or equal to the scheme's default.
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    // The explicit port, else the scheme's default (80 for "ws", 443 for "wss", ...).
    std::optional<std::uint16_t> port_or_default() const noexcept;
    // The serialised path ("/" at least for special schemes).
    const std::string& path() const noexcept { return path_; }
    const std::optional<std::string>& query() const noexcept { return query_; }
    const std::optional<std::string>& fragment() const noexcept { return fragment_; }
    // Path and query, as an HTTP request target.
    std::string request_target() const;
    // Host and explicit port, without user-info, as an HTTP "Host" value.
    std::string authority() const;
    // The whole serialisation.
    const std::string& href() const noexcept { return href_; }
    bool is_special() const noexcept;

    bool operator==(const Url& o) const noexcept { return href_ == o.href_; }

private:
    friend class UrlParser;
    std::string scheme_;
    std::string username_;
    std::string password_;
    HostKind host_kind_ = HostKind::None;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string href_;
};

// The scheme's default port for the special schemes other than "file".
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace sdk_core::kestal
