/*
 * Parses and formats the calendar dates of requests, and supplies today's date from clocks that
 * tests can replace. parse_date tries the slashed form first and the eight-digit form second. Both
 * forms end in make_date, which needs every part and a real day, and format_date writes the result
 * back zero-padded. The two test seams are process-wide functions, each guarded by its own mutex:
 * now feeds today_utc and today_utc8_text, while today_local_text has a separate source and
 * otherwise reads the local clock.
 */
#include "kestal/types.hpp"

#include <ctime>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace sdk_core::kestal::types {

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a run of ASCII digits whose length lies in [min_len, max_len].
std::optional<unsigned> digits(std::string_view s, std::size_t min_len, std::size_t max_len) {
    // The length bounds are checked before any digit, so an empty part, a sign or a space gives
    // nullopt; every caller allows at most four digits, so the value stays small.
    if (s.size() < min_len || s.size() > max_len) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

std::optional<year_month_day> make_date(std::optional<unsigned> y, std::optional<unsigned> m,
                                        std::optional<unsigned> d) {
    if (!y || !m || !d) return std::nullopt;
    const year_month_day ymd{year{static_cast<int>(*y)}, month{*m}, day{*d}};
    // year_month_day::ok rejects a month outside 1 to 12 and a day past the end of its month, such
    // as day 30 of month 2.
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

// "YYYY/M/D" with one- or two-digit month and day.
std::optional<year_month_day> parse_slashed(std::string_view s) {
    const auto a = s.find('/');
    if (a == std::string_view::npos) return std::nullopt;
    const auto b = s.find('/', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    // The year must be exactly four digits, and everything after the second slash must be one or
    // two digits, so a trailing time or a third slash makes this form fail.
    return make_date(digits(s.substr(0, a), 4, 4), digits(s.substr(a + 1, b - a - 1), 1, 2),
                     digits(s.substr(b + 1), 1, 2));
}

// "YYYYMMDD", exactly eight digits.
std::optional<year_month_day> parse_compact(std::string_view s) {
    if (s.size() != 8) return std::nullopt;
    // The text splits as four, two and two digits, so the month and day must be zero-padded in
    // this form.
    return make_date(digits(s.substr(0, 4), 4, 4), digits(s.substr(4, 2), 2, 2), digits(s.substr(6, 2), 2, 2));
}

std::expected<year_month_day, ContractError> parse_date(std::string_view s) {
    if (auto d = parse_slashed(s)) return *d;
    if (auto d = parse_compact(s)) return *d;
    return std::unexpected(ContractError::of(ContractError::Kind::DateFormatError));
}

std::string format_date(const year_month_day& d) {
    // A date with month 3 and day 5 prints its four-digit year followed by "/03/05".
    return fmt::format("{:04}/{:02}/{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

}  // namespace

namespace {
std::mutex g_clock_mutex;
std::function<std::chrono::system_clock::time_point()> g_clock_source;
}  // namespace

std::chrono::system_clock::time_point now() {
    {
        std::lock_guard lock(g_clock_mutex);
        // The source is called while the mutex is held, so its calls are serialised with each
        // other and with replacements of it.
        if (g_clock_source) return g_clock_source();
    }
    return std::chrono::system_clock::now();
}

void set_clock_source(std::function<std::chrono::system_clock::time_point()> source) {
    std::lock_guard lock(g_clock_mutex);
    g_clock_source = std::move(source);
}

year_month_day today_utc() {
    // The system clock counts Unix time, so its day is the UTC calendar day.
    return year_month_day{std::chrono::floor<std::chrono::days>(now())};
}

std::string today_utc8_text() {
    // The instant is shifted by eight hours before it is floored to days, so the date turns over
    // at 16:00 UTC.
    return format_date(year_month_day{std::chrono::floor<std::chrono::days>(now() + std::chrono::hours(8))});
}

namespace {
std::mutex g_today_mutex;
std::function<std::string()> g_today_source;
}  // namespace

std::string today_local_text() {
    {
        std::lock_guard lock(g_today_mutex);
        if (g_today_source) return g_today_source();
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    // strftime returns the count of characters written, without the terminator, or 0 when they do
    // not fit; the eight characters of a four-digit year fit in 16 bytes.
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d", &local);
    return std::string(text, n);
}

void set_today_source(std::function<std::string()> source) {
    std::lock_guard lock(g_today_mutex);
    g_today_source = std::move(source);
}

std::expected<std::string, ContractError> normalize_date(std::string date) {
    auto parsed = parse_date(date);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return format_date(*parsed);
}

std::expected<std::string, ContractError> check_date_within_days(std::string date, std::uint64_t days,
                                                                 std::string_view label) {
    return check_date_within_days(std::move(date), days, label, today_utc());
}

std::expected<std::string, ContractError> check_date_within_days(std::string date, std::uint64_t days,
                                                                 std::string_view label,
                                                                 year_month_day today) {
    auto parsed = parse_date(date);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Compare the distance from today rather than computing today + days, so
    // that no period, however long, can overflow the day count.
    const auto ahead = (sys_days{*parsed} - sys_days{today}).count();
    // With days 30, a date 30 days after today gives ahead 30 and is accepted, and a date 31 days
    // after gives 31 and is refused. Any earlier date gives a negative ahead and is refused before
    // the cast to unsigned is reached.
    if (ahead < 0 || static_cast<std::uint64_t>(ahead) > days) {
        return std::unexpected(ContractError::out_of_range(std::string(label), fmt::format("{}", days)));
    }
    return format_date(*parsed);
}

}  // namespace sdk_core::kestal::types
