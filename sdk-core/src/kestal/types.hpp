// Small shared types and helpers of the core: the date forms that the
// conditional-order requests carry.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "foundation/error.hpp"

namespace sdk_core::kestal::types {

// The current calendar date in UTC.
std::chrono::year_month_day today_utc();

// The current time. Test seam: while a source is set, `now` (and so every
// date taken from it: `today_utc`, `today_utc8_text`) returns what it
// returns; pass nullptr to go back to the system clock.
std::chrono::system_clock::time_point now();
void set_clock_source(std::function<std::chrono::system_clock::time_point()> source);

// Today's date at UTC+8 (the exchange's day) as "%Y/%m/%d".
std::string today_utc8_text();

// Today's date in the machine's local time zone as "%Y%m%d" (the date the
// stock queries send).
std::string today_local_text();

// Test seam: while set, `today_local_text` returns what this returns; pass
// nullptr to go back to the clock.
void set_today_source(std::function<std::string()> source);

// Reads a date given as "%Y/%m/%d" (one- or two-digit month and day
// accepted) or, failing that, as eight digits "%Y%m%d"; the whole text must
// match and name a real calendar day. Returns it as "%Y/%m/%d", zero-padded,
// or `ContractError::DateFormatError`.
std::expected<std::string, ContractError> normalize_date(std::string date);

// Like `normalize_date`, and the date must also lie between today (UTC) and
// today plus `days`, both included; otherwise `DateOutOfRangeError` with
// `name` = `label` and `range` = `days` in decimal. A malformed date is
// always `DateFormatError`, never out of range.
std::expected<std::string, ContractError> check_date_within_days(std::string date, std::uint64_t days,
                                                                 std::string_view label);

// The same check against a given "today" (the clock seam of the above).
std::expected<std::string, ContractError> check_date_within_days(std::string date, std::uint64_t days,
                                                                 std::string_view label,
                                                                 std::chrono::year_month_day today);

}  // namespace sdk_core::kestal::types
