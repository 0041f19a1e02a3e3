/*
 * Tests two date checks: normalize_date, which accepts Y/M/D with slashes or eight bare digits and
 * returns zero-padded YYYY/MM/DD, and check_date_within_days, which normalizes the date and then
 * requires it to fall between today and today plus the given days. Each table test loops over its
 * cases under SCOPED_TRACE, so a failure names its input. A format failure is expected as a bare
 * DateFormatError. A range failure is expected as out_of_range built from the caller's label and
 * the day count. The final tests pin "today" to the UTC calendar date, whether it is passed in or
 * read from the clock under a changed TZ.
 */
#include "kestal/types.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using sdk_core::kestal::ContractError;
using namespace sdk_core::kestal::types;

constexpr auto kFormat = ContractError::Kind::DateFormatError;
constexpr auto kRange = ContractError::Kind::DateOutOfRangeError;

struct NormalizeCase {
    std::string input;
    std::optional<std::string> want;  // nullopt: DateFormatError
};

TEST(NormalizeDate, AcceptsBothFormsAndRejectsTheRest) {
    // The last case holds nine bytes, the last of them an embedded NUL, so a parser that stops at
    // the first NUL would wrongly accept it.
    const std::vector<NormalizeCase> cases = {
        {"2024/07/05", "2024/07/05"},
        {"20240705", "2024/07/05"},
        {"2024/7/5", "2024/07/05"},
        {"2024/12/31", "2024/12/31"},
        {"20241231", "2024/12/31"},
        {"2024/02/29", "2024/02/29"},  // leap year
        {"20000229", "2000/02/29"},    // divisible by 400: leap
        {"0999/01/01", "0999/01/01"},
        {"2024-07-05", std::nullopt},
        {"2024/02/30", std::nullopt},
        {"20240230", std::nullopt},
        {"2023/02/29", std::nullopt},
        {"19000229", std::nullopt},  // divisible by 100, not 400
        {"2024/13/01", std::nullopt},
        {"2024/00/10", std::nullopt},
        {"2024/07/00", std::nullopt},
        {"2024/04/31", std::nullopt},
        {"", std::nullopt},
        {"2024/07/05 ", std::nullopt},
        {" 2024/07/05", std::nullopt},
        {"2024/07/05/", std::nullopt},
        {"2024/07/005", std::nullopt},
        {"2024/07", std::nullopt},
        {"2024//05", std::nullopt},
        {"2024/+7/05", std::nullopt},
        {"2024075", std::nullopt},
        {"202407051", std::nullopt},
        {"2024070a", std::nullopt},
        {"24/07/05", std::nullopt},
        {"2024/07/05\n", std::nullopt},
        {std::string("20240705\0", 9), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input: \"" + c.input + "\"");
        auto got = normalize_date(c.input);
        if (c.want) {
            // ASSERT_TRUE builds its streamed message only on failure, so got.error() is read only
            // when there is an error; likewise *got below is read only when a value exists.
            ASSERT_TRUE(got.has_value()) << got.error().debug();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got.has_value()) << *got;
            EXPECT_EQ(got.error(), ContractError::of(kFormat));
        }
    }
}

struct WindowCase {
    year_month_day today;
    std::string input;
    std::uint64_t days;
    std::optional<std::string> want;  // nullopt: the error below
    // The error defaults to kRange, so only the format-error cases name their kind.
    ContractError::Kind error = kRange;
};

TEST(CheckDateWithinDays, BothBoundsAreInclusive) {
    // A fixed today keeps the cases independent of the clock. Today + 90 is 2024/10/03: 26 days to
    // 31 July, then 31 in August and 30 in September make 87, and 3 more reach 3 October.
    constexpr auto today = 2024y / July / 5;
    const std::vector<WindowCase> cases = {
        {today, "2024/07/05", 90, "2024/07/05"},
        {today, "20240705", 90, "2024/07/05"},
        {today, "2024/10/03", 90, "2024/10/03"},  // today + 90
        {today, "20241003", 90, "2024/10/03"},
        {today, "2024/10/04", 90, std::nullopt},  // today + 91
        {today, "2024/07/04", 90, std::nullopt},  // yesterday
        {today, "2023/07/05", 90, std::nullopt},
        {today, "2024/07/05", 0, "2024/07/05"},
        {today, "2024/07/06", 0, std::nullopt},
        // across a year end and a February
        {2024y / December / 15, "2025/03/15", 90, "2025/03/15"},
        {2024y / December / 15, "2025/03/16", 90, std::nullopt},
        {2024y / January / 1, "2024/03/31", 90, "2024/03/31"},
        {2024y / January / 1, "2024/04/01", 90, std::nullopt},
        {2023y / January / 1, "2023/04/01", 90, "2023/04/01"},
        {2023y / January / 1, "2023/04/02", 90, std::nullopt},
        {today, "2025/01/01", 180, "2025/01/01"},  // today + 180
        {today, "2025/01/02", 180, std::nullopt},
        // a period far beyond any calendar must not wrap around
        {today, "9999/12/31", std::numeric_limits<std::uint64_t>::max(), "9999/12/31"},
        {today, "2024/07/04", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        // a malformed date is a format error before any range test
        {today, "2024/07/32", 90, std::nullopt, kFormat},
        {today, "1999-01-01", 90, std::nullopt, kFormat},
        {today, "2099/02/30", 90, std::nullopt, kFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " within " + std::to_string(c.days) + " days of " +
                     std::to_string(static_cast<int>(c.today.year())) + "-" +
                     std::to_string(static_cast<unsigned>(c.today.month())) + "-" +
                     std::to_string(static_cast<unsigned>(c.today.day())));
        // The label is carried only into the range error's text.
        auto got = check_date_within_days(c.input, c.days, "Conditional orders", c.today);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << got.error().debug();
            EXPECT_EQ(*got, *c.want);
        } else if (c.error == kRange) {
            ASSERT_FALSE(got.has_value()) << *got;
            // A range error records the day count as a decimal string, which display() turns into
            // the "N-day validity period" sentence checked in the next test.
            EXPECT_EQ(got.error(), ContractError::out_of_range("Conditional orders", std::to_string(c.days)));
        } else {
            ASSERT_FALSE(got.has_value()) << *got;
            EXPECT_EQ(got.error(), ContractError::of(kFormat));
        }
    }
}

TEST(CheckDateWithinDays, ErrorsReadAsTheCallersShowThem) {
    constexpr auto today = 2024y / July / 5;
    auto cond = check_date_within_days("2024/12/31", 90, "Conditional orders", today);
    ASSERT_FALSE(cond.has_value());
    EXPECT_EQ(cond.error().display(), "Conditional orders only support 90-day validity period.");

    auto slice = check_date_within_days("2024/07/01", 180, "Time Slice Order condition orders", today);
    ASSERT_FALSE(slice.has_value());
    EXPECT_EQ(slice.error().display(), "Time Slice Order condition orders only support 180-day validity period.");

    auto bad = check_date_within_days("2024.07.05", 180, "Time Slice Order condition orders", today);
    ASSERT_FALSE(bad.has_value());
    // A format error displays one fixed message whatever label the caller passed.
    EXPECT_EQ(bad.error().display(), "日期格式錯誤");
}

// 03:00 on 6 July at UTC+8 is 19:00 on 5 July UTC: today is still the 5th,
// so the 5th is accepted and the window ends 90 days after the 5th.
TEST(CheckDateWithinDays, TodayIsTheUtcDateNotTheUtcPlus8One) {
    // The instant is 19:00 UTC on the 5th; floor<days> drops the time of day, leaving the UTC date
    // 2024-07-05.
    const auto instant = sys_days{2024y / July / 5} + 19h;
    const year_month_day today{floor<days>(instant)};
    EXPECT_TRUE(check_date_within_days("2024/07/05", 90, "Conditional orders", today).has_value());
    EXPECT_TRUE(check_date_within_days("2024/10/03", 90, "Conditional orders", today).has_value());
    EXPECT_FALSE(check_date_within_days("2024/10/04", 90, "Conditional orders", today).has_value());
}

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    // Stores the caller's pointer rather than a copy, so name must outlive the object; here it is
    // a literal. tzset makes the C library reread TZ after the change.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
        ::tzset();
    }
    ~ScopedEnv() {
        // Restores the previous value if there was one; otherwise removes the variable, so the
        // process zone is back as before.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
        ::tzset();
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// gmtime_r ignores TZ, so this gives the UTC date in the same YYYY/MM/DD form that normalization
// returns.
std::string utc_date_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y/%m/%d", &tm);
    return buf;
}

// The clock-reading form takes today from the UTC calendar whatever the
// local zone. With the zone at UTC+14 the local date differs from the UTC one
// for ten hours a day, and at UTC-12 for twelve.
TEST(CheckDateWithinDays, ClockTodayIsUtcInAnyLocalZone) {
    for (const char* zone : {"UTC-14", "UTC+12"}) {  // POSIX signs: UTC-14 is fourteen hours east
        ScopedEnv tz("TZ", zone);
        // If the UTC date changes while the call runs, the result cannot be judged and the loop
        // retries once. If both attempts cross midnight, nothing is asserted for that zone.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto before = utc_date_now();
            // With zero days only today itself passes, so any disagreement between the function's
            // today and the UTC date fails here.
            auto got = check_date_within_days(before, 0, "Conditional orders");
            if (utc_date_now() != before) continue;  // crossed midnight meanwhile
            SCOPED_TRACE(zone);
            ASSERT_TRUE(got.has_value()) << got.error().debug();
            EXPECT_EQ(*got, before);
            break;
        }
    }
}

}  // namespace
