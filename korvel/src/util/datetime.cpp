/*
 * Converts between calendar fields, Unix milliseconds and text, and parses decimal integers. Date
 * text passes through the digit and separator helpers into DateTimeFields, then through validation
 * and the day-count arithmetic to one 64-bit number. No time zone is applied along the way. Bad
 * input to the parsers and to unix_ms comes back as an empty optional, whereas the day-count
 * functions and the formatter take their arguments unchecked.
 */
#include "korvel/util/datetime.hpp"

#include <fmt/format.h>

namespace korvel {

// The year is counted from March, so the leap day falls at its end and one formula fits the month
// lengths. For 1970-01-01, y becomes 1969, era 4, yoe 369 and doy 306, so doe is 135080; 4 *
// 146097 + 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Integer division truncates toward zero, so negative years are shifted first to keep yoe
    // within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: day 0 gives doe 135080, yoe 369, doy 306 and mp 10, which is January
// 1; January and February then add one to the March-based year, giving 1970.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    CivilDate out;
    out.day = doy - (153 * mp + 2) / 5 + 1;
    out.month = mp < 10 ? mp + 3 : mp - 9;
    out.year = static_cast<std::int64_t>(yoe) + era * 400 + (out.month <= 2);
    return out;
}

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, because it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

bool is_valid_datetime(const DateTimeFields& t) {
    if (t.year < -1'000'000 || t.year > 1'000'000) return false;
    if (t.month < 1 || t.month > 12 || t.day < 1) return false;
    // Must follow the month check above, since days_in_month does not test its index.
    if (t.day > static_cast<std::int64_t>(days_in_month(t.year, static_cast<unsigned>(t.month)))) return false;
    if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) return false;
    // Second 59 may carry up to 1999 ms, which is how a leap second is represented.
    return t.millisecond >= 0 && (t.millisecond <= 999 || (t.second == 59 && t.millisecond <= 1999));
}

std::optional<std::int64_t> unix_ms(const DateTimeFields& t) {
    if (!is_valid_datetime(t)) return std::nullopt;
    const std::int64_t days =
        days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
    return days * 86'400'000 + (t.hour * 3600 + t.minute * 60 + t.second) * 1000 + t.millisecond;
}

namespace {

// Reads min..max ASCII digits at `pos`; advances `pos`.
std::optional<std::int64_t> digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
    std::int64_t v = 0;
    std::size_t n = 0;
    while (pos < s.size() && n < max && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    if (n < min) return std::nullopt;
    return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<std::int64_t> parse_datetime_ms(std::string_view s) {
    std::size_t pos = 0;
    DateTimeFields t;
    const auto year = digits(s, pos, 4, 4);
    if (!year || !expect(s, pos, '-')) return std::nullopt;
    const auto month = digits(s, pos, 1, 2);
    if (!month || !expect(s, pos, '-')) return std::nullopt;
    const auto day = digits(s, pos, 1, 2);
    if (!day || !expect(s, pos, ' ')) return std::nullopt;
    const auto hour = digits(s, pos, 1, 2);
    if (!hour || !expect(s, pos, ':')) return std::nullopt;
    const auto minute = digits(s, pos, 1, 2);
    if (!minute || !expect(s, pos, ':')) return std::nullopt;
    const auto second = digits(s, pos, 1, 2);
    if (!second) return std::nullopt;
    std::int64_t ms = 0;
    if (pos < s.size()) {
        if (!expect(s, pos, '.')) return std::nullopt;
        const std::size_t start = pos;
        // Nanoseconds from the first nine digits; only the first three matter for milliseconds.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Later digits are consumed but not rounded in: .9999 gives 999.
            if (pos - start < 3) ms = ms * 10 + (s[pos] - '0');
            ++pos;
        }
        const std::size_t n = pos - start;
        if (n == 0 || pos != s.size()) return std::nullopt;
        // Short fractions are scaled up: .5 gives 500.
        for (std::size_t k = n; k < 3; ++k) ms *= 10;
    }
    t.year = *year;
    t.month = *month;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    t.second = *second;
    t.millisecond = ms;
    // 23:59:60.5 becomes second 59 with 1500 ms, which validation accepts; second 61 is rejected
    // there.
    if (t.second == 60) {
        t.second = 59;
        t.millisecond += 1000;
    }
    return unix_ms(t);
}

std::string format_datetime(const DateTimeFields& t) {
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate negatively so that INT64_MIN is reachable.
    std::int64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, ch - '0', &v)) return std::nullopt;
    }
    if (!negative) {
        // Reached by 9223372036854775808 without a minus sign: it has no positive int64 form, and
        // negating v would overflow.
        if (v == INT64_MIN) return std::nullopt;
        v = -v;
    }
    return v;
}

}  // namespace korvel
