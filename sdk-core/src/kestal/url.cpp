// The WHATWG "basic URL parser" without a base URL and without state
// overrides: the only way the SDK parses a URL.
#include "kestal/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "foundation/text.hpp"

namespace sdk_core::kestal {

// Maps each UrlError to the text carried by the configuration error that Url::parse builds; a
// value outside the enumeration falls through to the empty text.
std::string_view url_error_text(UrlError e) noexcept {
    switch (e) {
        case UrlError::EmptyHost: return "empty host";
        case UrlError::IdnaError: return "invalid international domain name";
        case UrlError::InvalidPort: return "invalid port number";
        case UrlError::InvalidIpv4Address: return "invalid IPv4 address";
        case UrlError::InvalidIpv6Address: return "invalid IPv6 address";
        case UrlError::InvalidDomainCharacter: return "invalid domain character";
        case UrlError::RelativeUrlWithoutBase: return "relative URL without a base";
        case UrlError::RelativeUrlWithCannotBeABaseBase:
            return "relative URL with a cannot-be-a-base base";
        case UrlError::SetHostOnCannotBeABaseUrl:
            return "a cannot-be-a-base URL doesn\u2019t have a host to set";
        case UrlError::Overflow: return "URLs more than 4 GB are not supported";
    }
    return "";
}

// Only these five schemes have a default port. "file" is special but gets nullopt here, which is
// why is_special_scheme tests it separately.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

namespace {

using uchar = unsigned char;
// Stands for any position outside the input in the at lambdas, so the states see the end of input
// as a value that no byte can equal.
constexpr int kEof = -1;

bool is_special_scheme(std::string_view s) {
    return s == "file" || default_port(s).has_value();
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only on a character that passed is_hex: OR-ing with 0x20 lowercases a letter, so 'B' and
// 'b' both give 11.
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// Percent-encode sets, each including the ones before it.
bool in_c0_control_set(uchar c) { return c < 0x20 || c > 0x7E; }
// Each set extends a smaller one: fragment and query build on the C0 control set, special-query
// and path build on query, and userinfo builds on path.
bool in_fragment_set(uchar c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(uchar c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(uchar c) { return in_query_set(c) || c == '\''; }
bool in_path_set(uchar c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
// The range '[' to '^' covers '[', backslash, ']' and '^'.
bool in_userinfo_set(uchar c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

// A byte in the set is written as '%' and two uppercase hex digits, so a space (0x20) becomes
// "%20". Bytes are tested one at a time, so each byte of a multibyte UTF-8 character is encoded
// separately.
void append_encoded(std::string& out, uchar c, bool (*in_set)(uchar)) {
    if (in_set(c)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

bool is_forbidden_host(uchar c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default: return false;
    }
}
bool is_forbidden_domain(uchar c) { return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Only escapes with two hex digits are decoded; any other '%' is copied as it stands, so "%zz"
// stays "%zz".
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Always returns at least one part: an empty text gives one empty part, and "a." gives "a" and an
// empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// An IPv4 number: decimal, octal after "0", hexadecimal after "0x".
// Values beyond 2^32 are held as 2^32 + 1, which every range check refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    // A bare "0x" leaves no digits after its prefix and reads as 0, while "08" is read as octal
    // and fails on the 8.
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t kBig = (std::uint64_t{1} << 32) + 1;
    std::uint64_t value = 0;
    for (char ch : s) {
        unsigned d;
        if (radix == 16 && is_hex(ch)) d = static_cast<unsigned>(hex_value(ch));
        else if (is_digit(ch) && static_cast<unsigned>(ch - '0') < radix) d = static_cast<unsigned>(ch - '0');
        else return std::nullopt;
        // The clamp keeps value times radix well inside 64 bits, since even the held maximum times
        // 16 is far below 2^64.
        value = std::min(value * radix + d, kBig);
    }
    return value;
}

// Decides whether a domain is read as IPv4. After one trailing dot is dropped, the last label must
// be all decimal digits or read as an IPv4 number. "example.com" stays a domain, while "foo.09" is
// sent to parse_ipv4 and fails there.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

std::expected<std::string, UrlError> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(UrlError::InvalidIpv4Address);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::unexpected(UrlError::InvalidIpv4Address);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected(UrlError::InvalidIpv4Address);
    // 5 - size is the number of bytes the last number covers: one when there are four parts, and
    // all four when there is a single part.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::unexpected(UrlError::InvalidIpv4Address);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                       (address >> 8) & 0xFF, address & 0xFF);
}

// Fills eight 16-bit pieces from left to right, and records in compress the index where the pieces
// after "::" begin. Those pieces are then moved to the end of the array. A dotted IPv4 tail fills
// two pieces.
std::expected<std::string, UrlError> parse_ipv6(std::string_view in) {
    const auto fail = std::unexpected(UrlError::InvalidIpv6Address);
    std::array<std::uint16_t, 8> pieces{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? static_cast<int>(static_cast<uchar>(in[i])) : kEof; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail;
        p += 2;
        // A leading "::" leaves piece 0 at zero, and the pieces that follow start at index 1.
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return fail;
        if (at(p) == ':') {
            if (compress != -1) return fail;
            ++p;
            // Reached on the second colon of a "::" in mid-text, because the piece before it
            // consumed the first colon; the skipped index stays zero. For "1::2", piece 1 stays 0,
            // compress is 2, and 2 is written to piece 2.
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // A piece has at most four hex digits. A fifth digit is left under p, where it is neither
        // ':' nor the end, so parsing fails.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // The digits just read began a dotted IPv4 tail, so p steps back over them and they are
        // read again as decimal.
        if (at(p) == '.') {
            if (length == 0) return fail;
            p -= length;
            // The tail needs two free pieces, so it may start no later than piece 6.
            if (piece > 6) return fail;
            int seen = 0;
            while (at(p) != kEof) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return fail;
                }
                if (!is_digit(at(p))) return fail;
                // A number that starts with 0 and has more digits fails, and so does any value
                // above 255.
                while (is_digit(at(p))) {
                    const int n = at(p) - '0';
                    if (v4 == -1) v4 = n;
                    else if (v4 == 0) return fail;
                    else v4 = v4 * 10 + n;
                    if (v4 > 255) return fail;
                    ++p;
                }
                pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return fail;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEof) return fail;
        } else if (at(p) != kEof) {
            return fail;
        }
        pieces[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // swaps is the count of pieces written after "::". They trade places one by one from the
        // end backwards, so for "1::2" pieces 2 and 7 swap, and the array becomes 1, six zeros, 2.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(pieces[piece], pieces[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail;
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    // best_len starts at 1 and only a longer run replaces it, so a single zero piece is never
    // compressed, and of two equal runs the first wins.
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) { best = i; best_len = j - i; }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // A run at the start needs both colons. Elsewhere, the piece before the run has
            // already written one colon, so 1, six zeros, 1 prints as "[1::1]" and 1 followed by
            // seven zeros as "[1::]".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        out += fmt::format("{:x}", pieces[i]);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Accepts '|' as well as ':' after the letter; the Path state turns '|' into ':' in the first
// segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// The percent forms are compared after lowering, so ".%2E" and "%2e%2E" also count; only lengths 4
// and 6 can match one.
bool is_double_dot(std::string_view s) {
    if (s == "..") return true;
    if (s.size() == 4 || s.size() == 6) {
        std::string lower;
        for (char c : s) lower += to_lower(c);
        return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
    }
    return false;
}

}  // namespace

// Holds the state of one parse. url_ collects the parts and segments_ the segments of a
// hierarchical path; the flags record whether the scheme is special, whether a host was set and
// whether the path is opaque. Nothing resets them, so each instance serves a single call to run.
class UrlParser {
public:
    std::expected<Url, UrlError> run(std::string_view raw);

private:
    enum class State {
        SchemeStart, Scheme, NoScheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes,
        PathOrAuthority, Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path,
        OpaquePath, Query, Fragment,
    };

    std::expected<void, UrlError> set_host(std::string_view input, bool opaque);
    void shorten_path();
    std::string serialise() const;

    Url url_;
    bool special_ = false;
    bool has_host_ = false;
    bool opaque_path_ = false;
    std::vector<std::string> segments_;
};

// Picks the host form from the text. A bracketed text is IPv6. An opaque host is kept with its
// out-of-range bytes percent-encoded. Any other text is decoded and checked as a domain, which may
// turn out to be IPv4.
std::expected<void, UrlError> UrlParser::set_host(std::string_view input, bool opaque) {
    has_host_ = true;
    if (!input.empty() && input.front() == '[') {
        // A lone "[" also fails here, because its last byte is not ']'.
        if (input.back() != ']' || input.size() < 2) return std::unexpected(UrlError::InvalidIpv6Address);
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::unexpected(v6.error());
        url_.host_kind_ = HostKind::Ipv6;
        url_.host_ = std::move(*v6);
        return {};
    }
    if (opaque) {
        std::string host;
        for (char ch : input) {
            if (is_forbidden_host(static_cast<uchar>(ch))) return std::unexpected(UrlError::InvalidDomainCharacter);
            // Forbidden host characters are refused before encoding; '%' is kept, and bytes
            // outside 0x20 to 0x7E are percent-encoded.
            append_encoded(host, static_cast<uchar>(ch), in_c0_control_set);
        }
        url_.host_kind_ = HostKind::Opaque;
        url_.host_ = std::move(host);
        return {};
    }
    std::string domain = percent_decode(input);
    // Domain to ASCII. Only ASCII domains are handled here; anything that
    // needs IDNA mapping or Punycode is refused.
    for (char& ch : domain) {
        if (static_cast<uchar>(ch) >= 0x80) return std::unexpected(UrlError::IdnaError);
        ch = to_lower(ch);
    }
    if (domain.empty()) return std::unexpected(UrlError::IdnaError);
    // Labels starting with "xn--" are Punycode, which this code does not check, so they are
    // refused too.
    for (auto label : split_dots(domain))
        if (label.starts_with("xn--")) return std::unexpected(UrlError::IdnaError);
    for (char ch : domain)
        if (is_forbidden_domain(static_cast<uchar>(ch))) return std::unexpected(UrlError::InvalidDomainCharacter);
    // This runs after the character checks, so a number-like domain containing a forbidden
    // character fails as a domain character, not as IPv4.
    if (ends_in_a_number(domain)) {
        auto v4 = parse_ipv4(domain);
        if (!v4) return std::unexpected(v4.error());
        url_.host_kind_ = HostKind::Ipv4;
        url_.host_ = std::move(*v4);
        return {};
    }
    url_.host_kind_ = HostKind::Domain;
    url_.host_ = std::move(domain);
    return {};
}

// Keeps a lone normalised drive letter such as "C:" as the first segment of a file path, so ".."
// cannot climb above it. Otherwise it drops the last segment, and it does nothing on an empty
// path.
void UrlParser::shorten_path() {
    if (url_.scheme_ == "file" && segments_.size() == 1 && segments_[0].size() == 2 &&
        is_alpha(segments_[0][0]) && segments_[0][1] == ':')
        return;
    if (!segments_.empty()) segments_.pop_back();
}

std::expected<Url, UrlError> UrlParser::run(std::string_view raw) {
    // Checked before any copy: a raw text longer than 2^32 - 1 bytes gives Overflow.
    if (raw.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(UrlError::Overflow);

    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    std::size_t b = 0, e = raw.size();
    while (b < e && static_cast<uchar>(raw[b]) <= 0x20) ++b;
    while (e > b && static_cast<uchar>(raw[e - 1]) <= 0x20) --e;
    std::string cleaned;
    cleaned.reserve(e - b);
    for (std::size_t i = b; i < e; ++i)
        if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') cleaned += raw[i];
    const std::string in = foundation::utf8_lossy(cleaned);
    const auto n = static_cast<std::ptrdiff_t>(in.size());
    // Positions outside 0 to n yield kEof, so states can peek one byte ahead or step p back
    // without bounds checks.
    auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? static_cast<int>(static_cast<uchar>(in[static_cast<std::size_t>(i)])) : kEof; };

    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

    // Each step hands the byte at p to the current state. A state that wants its successor to read
    // the same byte decrements p first, and the loop's ++p then returns to that byte.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        const bool ends_authority = c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer += to_lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    // NoScheme sees the same byte and always fails, because no base URL is ever
                    // given.
                    --p;
                }
                break;
            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url_.scheme_ = std::move(buffer);
                    buffer.clear();
                    special_ = is_special_scheme(url_.scheme_);
                    if (url_.scheme_ == "file") {
                        state = State::File;
                    } else if (special_) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (at(p + 1) == '/') {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        // Anything else after a non-special scheme, as in "mailto:x", becomes an
                        // opaque path kept as a single string.
                        opaque_path_ = true;
                        state = State::OpaquePath;
                    }
                } else {
                    // A byte outside the scheme characters before any ':' means there is no
                    // scheme. p = -1 restarts the loop at byte 0 in NoScheme, which then fails.
                    buffer.clear();
                    state = State::NoScheme;
                    p = -1;
                }
                break;
            case State::NoScheme:
                return std::unexpected(UrlError::RelativeUrlWithoutBase);
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                // Consumes "//" when both slashes are there; otherwise p steps back. The next
                // state then skips any number of slashes and backslashes before the authority.
                if (c == '/' && at(p + 1) == '/') ++p;
                else --p;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char ch : buffer) {
                        // Only the first ':' across all '@' parts separates the username from the
                        // password; later colons are encoded into the password.
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url_.password_ : url_.username_,
                                       static_cast<uchar>(ch), in_userinfo_set);
                    }
                    buffer.clear();
                } else if (ends_authority) {
                    if (at_sign_seen && buffer.empty()) return std::unexpected(UrlError::EmptyHost);
                    // Steps back over the buffered host text and its terminator, so the loop's ++p
                    // lands on the host's first byte and Host reads the host from the start.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Host:
                // Inside brackets, ':' belongs to the IPv6 host and does not start the port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::unexpected(UrlError::EmptyHost);
                    if (auto r = set_host(buffer, !special_); !r) return std::unexpected(r.error());
                    buffer.clear();
                    state = State::Port;
                } else if (ends_authority) {
                    --p;
                    // Only special schemes require a host; a non-special scheme may have an empty
                    // opaque host.
                    if (special_ && buffer.empty()) return std::unexpected(UrlError::EmptyHost);
                    if (auto r = set_host(buffer, !special_); !r) return std::unexpected(r.error());
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (ends_authority) {
                    if (!buffer.empty()) {
                        std::uint32_t value = 0;
                        for (char d : buffer) {
                            // Checked at each digit, so a long digit string stops before the
                            // 32-bit sum can overflow; leading zeros are allowed, so "0080" is 80.
                            value = value * 10 + static_cast<std::uint32_t>(d - '0');
                            if (value > 65535) return std::unexpected(UrlError::InvalidPort);
                        }
                        const auto port = static_cast<std::uint16_t>(value);
                        if (default_port(url_.scheme_) == port) url_.port_.reset();
                        else url_.port_ = port;
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    // Any other byte in the port, such as a letter, fails.
                    return std::unexpected(UrlError::InvalidPort);
                }
                break;
            case State::File:
                // A file URL always has a host, empty by default, so it always serialises with
                // "//".
                has_host_ = true;
                url_.host_kind_ = HostKind::Domain;
                url_.host_.clear();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // A drive letter is the path's first segment, not a host.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        state = State::PathStart;
                    } else {
                        if (auto r = set_host(buffer, false); !r) return std::unexpected(r.error());
                        // A "localhost" host becomes the empty host.
                        if (url_.host_ == "localhost") url_.host_.clear();
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::PathStart:
                if (special_) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url_.query_.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url_.fragment_.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (special_ && c == '\\');
                    // ".." drops the last segment. When it ends the path rather than being
                    // followed by a slash, an empty segment keeps the trailing slash, so "/a/b/.."
                    // becomes "/a/".
                    if (is_double_dot(buffer)) {
                        shorten_path();
                        if (!slash) segments_.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        // "." adds nothing, except an empty segment when it ends the path, so
                        // "/a/." becomes "/a/".
                        if (!slash) segments_.emplace_back();
                    } else {
                        // In the first segment of a file URL, a drive letter written with '|' is
                        // stored with ':'.
                        if (url_.scheme_ == "file" && segments_.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        segments_.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url_.query_.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.fragment_.emplace();
                        state = State::Fragment;
                    }
                } else {
                    // Segment bytes are encoded as they arrive; '%' and '.' are not in the path
                    // set, so the dot tests above see "%2e" forms exactly as typed.
                    append_encoded(buffer, static_cast<uchar>(c), in_path_set);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url_.query_.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url_.fragment_.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    // An opaque path is written straight into path_ and never split into segments.
                    append_encoded(url_.path_, static_cast<uchar>(c), in_c0_control_set);
                }
                break;
            case State::Query:
                if (c == '#') {
                    url_.fragment_.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    // Special schemes also encode the apostrophe in the query.
                    append_encoded(*url_.query_, static_cast<uchar>(c),
                                   special_ ? in_special_query_set : in_query_set);
                }
                break;
            case State::Fragment:
                if (c != kEof) append_encoded(*url_.fragment_, static_cast<uchar>(c), in_fragment_set);
                break;
        }
        // The end of input is handled at p == n and the loop stops after it, unless that step
        // stepped p back; then the next state sees the end of input as well.
        if (p >= n) break;
    }

    // A hierarchical path is rebuilt by putting '/' before every segment, so segments "a" and ""
    // give "/a/"; an opaque path is already in path_.
    if (!opaque_path_) {
        url_.path_.clear();
        for (const auto& s : segments_) {
            url_.path_ += '/';
            url_.path_ += s;
        }
    }
    if (!has_host_) url_.host_kind_ = HostKind::None;
    url_.href_ = serialise();
    return std::move(url_);
}

std::string UrlParser::serialise() const {
    std::string out = url_.scheme_;
    out += ':';
    if (has_host_) {
        out += "//";
        // Userinfo is written only when one of its parts is non-empty, and the ':' only when there
        // is a password.
        if (!url_.username_.empty() || !url_.password_.empty()) {
            out += url_.username_;
            if (!url_.password_.empty()) {
                out += ':';
                out += url_.password_;
            }
            out += '@';
        }
        out += url_.host_;
        if (url_.port_) out += fmt::format(":{}", *url_.port_);
    } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
        out += "/.";
    }
    out += url_.path_;
    if (url_.query_) {
        out += '?';
        out += *url_.query_;
    }
    if (url_.fragment_) {
        out += '#';
        out += *url_.fragment_;
    }
    return out;
}

// Each call uses a fresh parser, because a parser's state is never reset.
std::expected<Url, UrlError> Url::parse_raw(std::string_view input) { return UrlParser{}.run(input); }

Result<Url> Url::parse(std::string_view input) {
    auto url = parse_raw(input);
    // Turns the UrlError into a configuration error that carries its text from url_error_text.
    if (!url) return Unexpected(SdkError::config_url(std::string(url_error_text(url.error()))));
    return std::move(*url);
}

std::string_view Url::host_name() const noexcept {
    std::string_view h = host_;
    // Removes the brackets stored around an IPv6 host, so the bare address is returned.
    if (host_kind_ == HostKind::Ipv6 && h.size() >= 2) h = h.substr(1, h.size() - 2);
    return h;
}

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
    // Gives the explicit port, or else the scheme's default; it is nullopt for a scheme with
    // neither, such as "file".
    return port_ ? port_ : default_port(scheme_);
}

std::string Url::request_target() const {
    // An empty path, which an opaque path can be, is sent as "/"; the fragment is never part of
    // the target.
    std::string target = path_.empty() ? "/" : path_;
    if (query_) {
        target += '?';
        target += *query_;
    }
    return target;
}

std::string Url::authority() const {
    // Uses host_ as stored, so an IPv6 host keeps its brackets; a default port, dropped during
    // parsing, is not written.
    return port_ ? fmt::format("{}:{}", host_, *port_) : host_;
}

// Worked out again from the scheme, not taken from the parser's flag.
bool Url::is_special() const noexcept { return is_special_scheme(scheme_); }

}  // namespace sdk_core::kestal
