#include "kestal/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kestal/settings.hpp"

namespace {

using sdk_core::kestal::HostKind;
using sdk_core::kestal::SdkError;
using sdk_core::kestal::Url;

struct Parsed {
    const char* input;
    const char* href;
    const char* scheme;
    HostKind kind;
    const char* host;
    const char* host_name;
    std::optional<int> port;  // explicit port kept by the parser
    std::optional<int> port_or_default;
    const char* target;       // path and query
    const char* authority;    // "Host" header value
};

constexpr auto D = HostKind::Domain;
constexpr auto V4 = HostKind::Ipv4;
constexpr auto V6 = HostKind::Ipv6;
constexpr auto Op = HostKind::Opaque;
constexpr auto No = HostKind::None;

const Parsed kParsed[] = {
    {"wss://trading.example.invalid/TASP/XCPXWS", "wss://trading.example.invalid/TASP/XCPXWS", "wss", D,
     "trading.example.invalid", "trading.example.invalid", {}, 443, "/TASP/XCPXWS", "trading.example.invalid"},
    {"ws://127.0.0.1:8080/TASP/XCPXWS?x=1#frag", "ws://127.0.0.1:8080/TASP/XCPXWS?x=1#frag", "ws", V4,
     "127.0.0.1", "127.0.0.1", 8080, 8080, "/TASP/XCPXWS?x=1", "127.0.0.1:8080"},
    // Surrounding controls and spaces trimmed; scheme and host lower-cased; the
    // default port dropped; dot segments resolved.
    {" \x01WSS://Example.COM:443/a/./b/../c \n", "wss://example.com/a/c", "wss", D, "example.com", "example.com",
     {}, 443, "/a/c", "example.com"},
    {"ws://h:80", "ws://h/", "ws", D, "h", "h", {}, 80, "/", "h"},
    {"ws://h:0065535", "ws://h:65535/", "ws", D, "h", "h", 65535, 65535, "/", "h:65535"},
    {"wss://h:80/", "wss://h:80/", "wss", D, "h", "h", 80, 80, "/", "h:80"},
    {"wss://h:/p", "wss://h/p", "wss", D, "h", "h", {}, 443, "/p", "h"},
    // Tabs and newlines vanish anywhere.
    {"wss://h/TA\tSP/\nXCP\rXWS", "wss://h/TASP/XCPXWS", "wss", D, "h", "h", {}, 443, "/TASP/XCPXWS", "h"},
    // User-info is kept in the serialisation but not in the authority.
    {"wss://user:pa ss@host:9443/p", "wss://user:pa%20ss@host:9443/p", "wss", D, "host", "host", 9443, 9443, "/p",
     "host:9443"},
    {"wss://a@b@host/", "wss://a%40b@host/", "wss", D, "host", "host", {}, 443, "/", "host"},
    // Missing or extra slashes and backslashes after a special scheme.
    {"wss:host/p", "wss://host/p", "wss", D, "host", "host", {}, 443, "/p", "host"},
    {"wss:\\\\\\host\\a\\b", "wss://host/a/b", "wss", D, "host", "host", {}, 443, "/a/b", "host"},
    {"wss:////host", "wss://host/", "wss", D, "host", "host", {}, 443, "/", "host"},
    // Percent-encoding of path, query and fragment; the query of a special
    // scheme also encodes the apostrophe.
    {"wss://h/a b/\xC3\xA9?c d'#e f", "wss://h/a%20b/%C3%A9?c%20d%27#e%20f", "wss", D, "h", "h", {}, 443,
     "/a%20b/%C3%A9?c%20d%27", "h"},
    {"wss://h/p?", "wss://h/p?", "wss", D, "h", "h", {}, 443, "/p?", "h"},
    // Encoded dot segments count as dot segments.
    {"wss://h/%2e%2E/x/.%2e/y/%2e", "wss://h/y/", "wss", D, "h", "h", {}, 443, "/y/", "h"},
    {"wss://h/a/..", "wss://h/", "wss", D, "h", "h", {}, 443, "/", "h"},
    // A percent-encoded host is decoded and lower-cased.
    {"wss://h%41st/", "wss://hast/", "wss", D, "hast", "hast", {}, 443, "/", "hast"},
    {"wss://h.example./", "wss://h.example./", "wss", D, "h.example.", "h.example.", {}, 443, "/", "h.example."},
    // IPv4 in its many spellings.
    {"ws://0x7f.1/", "ws://127.0.0.1/", "ws", V4, "127.0.0.1", "127.0.0.1", {}, 80, "/", "127.0.0.1"},
    {"ws://2130706433/", "ws://127.0.0.1/", "ws", V4, "127.0.0.1", "127.0.0.1", {}, 80, "/", "127.0.0.1"},
    {"ws://0300.0250.1.1/", "ws://192.168.1.1/", "ws", V4, "192.168.1.1", "192.168.1.1", {}, 80, "/",
     "192.168.1.1"},
    {"ws://1.2.3.4./", "ws://1.2.3.4/", "ws", V4, "1.2.3.4", "1.2.3.4", {}, 80, "/", "1.2.3.4"},
    {"ws://0x/", "ws://0.0.0.0/", "ws", V4, "0.0.0.0", "0.0.0.0", {}, 80, "/", "0.0.0.0"},
    {"ws://1.0x100/", "ws://1.0.1.0/", "ws", V4, "1.0.1.0", "1.0.1.0", {}, 80, "/", "1.0.1.0"},
    // IPv6, compressed to the first longest zero run, lower-case hex.
    {"wss://[0:0:0:0:0:0:0:1]:8443/x", "wss://[::1]:8443/x", "wss", V6, "[::1]", "::1", 8443, 8443, "/x",
     "[::1]:8443"},
    {"wss://[2001:DB8::FFFF:1.2.3.4]/", "wss://[2001:db8::ffff:102:304]/", "wss", V6,
     "[2001:db8::ffff:102:304]", "2001:db8::ffff:102:304", {}, 443, "/", "[2001:db8::ffff:102:304]"},
    {"wss://[1:0:0:2:0:0:0:3]/", "wss://[1:0:0:2::3]/", "wss", V6, "[1:0:0:2::3]", "1:0:0:2::3", {}, 443, "/",
     "[1:0:0:2::3]"},
    {"wss://[1:0:2:3:4:5:6:7]/", "wss://[1:0:2:3:4:5:6:7]/", "wss", V6, "[1:0:2:3:4:5:6:7]",
     "1:0:2:3:4:5:6:7", {}, 443, "/", "[1:0:2:3:4:5:6:7]"},
    // Other schemes parse; connecting refuses them later.
    {"https://h/", "https://h/", "https", D, "h", "h", {}, 443, "/", "h"},
    {"foo://Host:1/A", "foo://Host:1/A", "foo", Op, "Host", "Host", 1, 1, "/A", "Host:1"},
    {"foo://", "foo://", "foo", Op, "", "", {}, {}, "/", ""},
    {"mailto:someone@example.com", "mailto:someone@example.com", "mailto", No, "", "", {}, {},
     "someone@example.com", ""},
    {"file:///C|/x/../..", "file:///C:/", "file", D, "", "", {}, {}, "/C:/", ""},
    {"file://localhost/etc", "file:///etc", "file", D, "", "", {}, {}, "/etc", ""},
};

TEST(UrlParse, ParsesIntoPartsAndSerialisesStably) {
    for (const auto& c : kParsed) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        ASSERT_TRUE(url.has_value()) << url.error().display();
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host_kind(), c.kind);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->host_name(), c.host_name);
        EXPECT_EQ(url->port() ? std::optional<int>(*url->port()) : std::nullopt, c.port);
        auto pd = url->port_or_default();
        EXPECT_EQ(pd ? std::optional<int>(*pd) : std::nullopt, c.port_or_default);
        EXPECT_EQ(url->request_target(), c.target);
        EXPECT_EQ(url->authority(), c.authority);
        // The serialisation parses back to itself.
        auto again = Url::parse(url->href());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->href(), url->href());
    }
}

TEST(UrlParse, PathQueryAndFragmentAreSeparate) {
    auto url = Url::parse("wss://h/a?b#c?d");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->path(), "/a");
    EXPECT_EQ(url->query(), std::optional<std::string>("b"));
    EXPECT_EQ(url->fragment(), std::optional<std::string>("c?d"));
    auto bare = Url::parse("wss://h");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->query(), std::nullopt);
    EXPECT_EQ(bare->fragment(), std::nullopt);
}

struct Refused {
    const char* input;
    const char* text;
};

const Refused kRefused[] = {
    {"example", "relative URL without a base"},
    {"", "relative URL without a base"},
    {"   ", "relative URL without a base"},
    {"/TASP/XCPXWS", "relative URL without a base"},
    {"1wss://h/", "relative URL without a base"},
    {"trading_host:443/x", "relative URL without a base"},
    {"wss://h:65536/", "invalid port number"},
    {"wss://h:99999999999999999999/", "invalid port number"},
    {"wss://h:8o/", "invalid port number"},
    {"wss://h:-1/", "invalid port number"},
    {"wss://", "empty host"},
    {"wss:///", "empty host"},
    {"wss://user@/x", "empty host"},
    {"wss://:443/", "empty host"},
    {"foo://:1/", "empty host"},
    {"wss://1.2.3.256/", "invalid IPv4 address"},
    {"wss://1.2.3.4.5/", "invalid IPv4 address"},
    {"wss://1..2/", "invalid IPv4 address"},
    {"wss://0x100000000/", "invalid IPv4 address"},
    {"wss://4294967296/", "invalid IPv4 address"},
    {"wss://256.1/", "invalid IPv4 address"},
    {"wss://09/", "invalid IPv4 address"},
    {"wss://host.09/", "invalid IPv4 address"},
    {"wss://[::1/", "invalid IPv6 address"},
    {"wss://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
    {"wss://[1:2:3:4:5:6:7]/", "invalid IPv6 address"},
    {"wss://[::1::2]/", "invalid IPv6 address"},
    {"wss://[1.2.3.4]/", "invalid IPv6 address"},
    {"wss://[::1.2.3.04]/", "invalid IPv6 address"},
    {"wss://[12345::]/", "invalid IPv6 address"},
    {"wss://[:1]/", "invalid IPv6 address"},
    {"wss://[1:]/", "invalid IPv6 address"},
    {"wss://ho st/", "invalid domain character"},
    {"wss://h%20st/", "invalid domain character"},
    {"wss://a<b/", "invalid domain character"},
    {"wss://h%00/", "invalid domain character"},
    {"wss://h%25/", "invalid domain character"},
    {"wss://h|x/", "invalid domain character"},
    {"foo://a^b/", "invalid domain character"},
    {"wss://\xE4\xBE\x8B.jp/", "invalid international domain name"},
    {"wss://h%C3%A9/", "invalid international domain name"},
    {"wss://h%FF/", "invalid international domain name"},
    {"wss://xn--nxasmq6b.example/", "invalid international domain name"},
};

TEST(UrlParse, RefusesWithTheParserText) {
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        ASSERT_FALSE(url.has_value()) << url->href();
        const SdkError* e = url.error().get<SdkError>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, SdkError::Kind::ConfigUrlError);
        EXPECT_EQ(e->err, c.text);
        EXPECT_EQ(url.error().display(), std::string("ConfigUrl error, ") + c.text);
    }
}

TEST(UrlParse, DeploymentUrlsAreValid) {
    namespace settings = sdk_core::kestal::settings;
    auto trading = Url::parse(settings::default_trading_url());
    ASSERT_TRUE(trading.has_value()) << trading.error().display();
    EXPECT_EQ(trading->scheme(), "wss");
    EXPECT_EQ(trading->host(), settings::trading_host());
    EXPECT_EQ(trading->request_target(), "/TASP/XCPXWS");
    EXPECT_EQ(trading->port_or_default(), 443);

    const struct {
        std::string url;
        std::string_view scheme;
        std::string_view host;
    } market[] = {
        {settings::realtime_rest_url(), "https", settings::marketdata_rest_host()},
        {settings::realtime_ws_normal_url(), "wss", settings::marketdata_ws_normal_host()},
        {settings::realtime_ws_speed_url(), "wss", settings::marketdata_ws_speed_host()},
    };
    for (const auto& m : market) {
        SCOPED_TRACE(m.url);
        auto url = Url::parse(m.url);
        ASSERT_TRUE(url.has_value()) << url.error().display();
        EXPECT_EQ(url->scheme(), m.scheme);
        EXPECT_EQ(url->host(), m.host);
        EXPECT_EQ(url->path(), "/marketdata");
        EXPECT_EQ(url->href(), m.url);
    }
}

}  // namespace
