#pragma once
// Calendar arithmetic and date-time texts of the readers: proleptic Gregorian dates, times read as
// UTC, milliseconds since 1970-01-01 00:00:00. Leap seconds are written as second 59 with 1000 to
// 1999 milliseconds; they count as that much time after 23:59:59 (no leap-second table).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Days from 1970-01-01 to a proleptic Gregorian date (negative before it). Month 1..12 and day
// 1..31 are assumed; the result for other values is unspecified but never undefined behaviour.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
// The date `days` days after 1970-01-01.
CivilDate civil_from_days(std::int64_t days);

bool is_leap_year(std::int64_t year);
// 28..31; month must be 1..12.
unsigned days_in_month(std::int64_t year, unsigned month);

// A date and a time of day as recorded (fields are wide so that any recorded value can be held
// and checked).
struct DateTimeFields {
    std::int64_t year = 1970;
    std::int64_t month = 1;
    std::int64_t day = 1;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    std::int64_t millisecond = 0;
};

// True when the date exists (month 1..12, day within the month, Feb 29 in leap years only), hour
// <= 23, minute <= 59, second <= 59, and milliseconds <= 999, or 1000..1999 when the second is 59
// (a leap second). The year must lie within ±1,000,000 so every result below fits.
bool is_valid_datetime(const DateTimeFields& t);

// Milliseconds from 1970-01-01 00:00:00 to `t` read as UTC, or nothing when !is_valid_datetime(t).
std::optional<std::int64_t> unix_ms(const DateTimeFields& t);

// Parses the whole of `text` as "%Y-%m-%d %H:%M:%S" with an optional fraction: a 4-digit year,
// 1- or 2-digit month, day, hour, minute and second, '-' between the date parts, one space, ':'
// between the time parts; then either nothing, or '.' and one or more digits, of which the first
// nine give the nanoseconds and the others are ignored. Second 60 is a leap second (second 59
// plus 1000 ms). Returns the whole milliseconds since 1970 read as UTC, the fraction truncated to
// milliseconds; nothing when the text has any other form or the date-time is not valid (a '.'
// without digits, trailing text, a blank around it, Feb 29 of a common year).
std::optional<std::int64_t> parse_datetime_ms(std::string_view text);

// "2024-02-29 12:30:05": the year with at least four digits (a '-' before negative years), every
// other field with two.
std::string format_datetime(const DateTimeFields& t);

// A signed 64-bit decimal integer: an optional '+' or '-' and then one or more ASCII digits,
// nothing else (no blanks, points, commas or hex). Nothing when the value overflows.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace korvel
