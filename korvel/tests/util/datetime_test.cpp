/*
 * Checks the conversions between date texts, calendar fields and milliseconds since the Unix
 * epoch, and the strict reading of signed 64-bit integers. The tables pair an input with its
 * expected result, where nullopt marks a text that must be refused. When VANTORIX_ORACLE_TESTS is
 * set, random dates are also formatted and passed to Python as arguments, and the seconds it
 * prints are compared with the results here in both directions.
 */
#include "korvel/util/datetime.hpp"

#include "run_command.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace korvel {
namespace {

constexpr std::int64_t kMay1st2023Noon = 1682942400000;  // 2023-05-01 12:00:00 UTC

TEST(DateTime, ParseTable) {
    struct Case {
        const char* text;
        // An optional keeps a refused text apart from 0, the right answer for the epoch row.
        std::optional<std::int64_t> ms;
    };
    // Month, day and time fields may have one digit, but a two-digit year is refused. The fraction
    // is read by place, so .5 is 500 ms and .0109999 is 010, or 10 ms. The whole text must match,
    // so a blank at either end is refused.
    const Case cases[] = {
        {"2023-05-01 12:00:00", kMay1st2023Noon},
        {"2023-05-01 12:00:00.5", kMay1st2023Noon + 500},
        {"2023-05-01 12:00:00.12", kMay1st2023Noon + 120},
        {"2023-05-01 12:00:00.123", kMay1st2023Noon + 123},
        {"2023-05-01 12:00:00.1239", kMay1st2023Noon + 123},         // truncated, not rounded
        {"2023-05-01 12:00:00.0109999", kMay1st2023Noon + 10},
        {"2023-05-01 12:00:00.999999999", kMay1st2023Noon + 999},
        {"2023-05-01 12:00:00.9999999999999", kMay1st2023Noon + 999},  // digits after the ninth
        {"2023-5-1 2:0:0", kMay1st2023Noon - 10 * 3600 * 1000},
        {"1970-01-01 00:00:00.000", 0},
        {"1969-12-31 23:59:59", -1000},
        {"2024-02-29 12:30:05", 1709209805000},
        {"2016-12-31 23:59:60.5", 1483228799000 + 1500},  // a leap second
        {"2023-02-29 00:00:00", std::nullopt},
        {"1900-02-29 00:00:00", std::nullopt},
        {"2023-05-01 12:00:00.", std::nullopt},
        {"2023-05-01 12:00:00.5x", std::nullopt},
        {"2023-05-01 12:00:00 ", std::nullopt},
        {" 2023-05-01 12:00:00", std::nullopt},
        {"2023-05-01T12:00:00", std::nullopt},
        {"2023-05-01 24:00:00", std::nullopt},
        {"2023-05-01 12:60:00", std::nullopt},
        {"2023-13-01 12:00:00", std::nullopt},
        {"2023-00-01 12:00:00", std::nullopt},
        {"2023-05-00 12:00:00", std::nullopt},
        {"23-05-01 12:00:00", std::nullopt},
        {"2023-05-01", std::nullopt},
        {"2023-05-01 12:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_datetime_ms(c.text), c.ms);
    }
}

TEST(DateTime, CalendarCheck) {
    struct Case {
        DateTimeFields t;
        bool valid;
    };
    // Fields run from year down to millisecond. A leap second is held as second 59 with 1000 to
    // 1999 ms, so 1000 is refused after second 58. 2000 is a leap year because 400 divides it;
    // 2100 is not.
    const Case cases[] = {
        {{2024, 2, 29, 0, 0, 0, 0}, true},
        {{2023, 2, 29, 0, 0, 0, 0}, false},
        {{2000, 2, 29, 0, 0, 0, 0}, true},
        {{2100, 2, 29, 0, 0, 0, 0}, false},
        {{2023, 4, 31, 0, 0, 0, 0}, false},
        {{2023, 12, 31, 23, 59, 59, 999}, true},
        {{2023, 12, 31, 23, 59, 58, 1000}, false},
        {{2023, 12, 31, 23, 59, 59, 1999}, true},  // leap second
        {{2023, 12, 31, 23, 59, 59, 2000}, false},
        {{2023, 1, 1, 0, 0, 0, -1}, false},
        {{2023, 1, 1, -1, 0, 0, 0}, false},
        {{INT64_MAX, 1, 1, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        // The trace is built before the checks, so format_datetime also gets the invalid fields,
        // among them the INT64_MAX year.
        SCOPED_TRACE(format_datetime(c.t));
        EXPECT_EQ(is_valid_datetime(c.t), c.valid);
        EXPECT_EQ(unix_ms(c.t).has_value(), c.valid);
    }
    EXPECT_EQ(unix_ms({2016, 12, 31, 23, 59, 59, 1500}), 1483228799000 + 1500);
    EXPECT_EQ(format_datetime({2024, 2, 29, 12, 30, 5, 0}), "2024-02-29 12:30:05");
    EXPECT_EQ(format_datetime({1970, 1, 1, 0, 0, 0, 0}), "1970-01-01 00:00:00");
}

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// Python's calendar.timegm is the oracle for random dates over four centuries, both directions.
TEST(DateTime, MatchesPythonTimegm) {
    std::mt19937_64 rng(99);
    std::vector<DateTimeFields> dates;
    std::ostringstream args;
    for (int i = 0; i < 400; ++i) {
        DateTimeFields t;
        t.year = std::uniform_int_distribution<int>(1800, 2300)(rng);
        t.month = std::uniform_int_distribution<int>(1, 12)(rng);
        // Drawn after year and month, which set its upper bound: 29 for February 2000, 28 for
        // February 1900.
        t.day = std::uniform_int_distribution<int>(1, static_cast<int>(days_in_month(t.year, unsigned(t.month))))(rng);
        t.hour = std::uniform_int_distribution<int>(0, 23)(rng);
        t.minute = std::uniform_int_distribution<int>(0, 59)(rng);
        t.second = std::uniform_int_distribution<int>(0, 59)(rng);
        dates.push_back(t);
        std::string iso = format_datetime(t);
        // Index 10 is the blank after the date, as these years all have four digits. Left in, it
        // would split the date into two shell arguments.
        iso[10] = 'T';
        args << ' ' << iso;
    }
    const std::string cmd =
        "python3 -c 'import calendar,sys,datetime\n"
        "for a in sys.argv[1:]: print(calendar.timegm(datetime.datetime.fromisoformat(a).timetuple()))'" +
        args.str();
    const std::string out = testing::run_command(cmd);
    std::istringstream in(out);
    std::vector<std::int64_t> expected;
    for (std::int64_t v; in >> v;) expected.push_back(v);
    // Reading stops at the first token that is not a number, so a missing Python shows up as a
    // short list. The loop below indexes both lists together and needs equal sizes.
    if (expected.size() != dates.size()) {
        if (std::getenv("CI")) FAIL() << "python3 calendar oracle missing";
        GTEST_SKIP() << "python3 not available";
    }
    for (std::size_t i = 0; i < dates.size(); ++i) {
        SCOPED_TRACE(format_datetime(dates[i]));
        EXPECT_EQ(unix_ms(dates[i]), expected[i] * 1000);
        EXPECT_EQ(parse_datetime_ms(format_datetime(dates[i])), expected[i] * 1000);
        // Division truncates toward zero, so a negative time with a remainder needs one day less:
        // -1 / 86400 is 0, and taking off 1 gives day -1, 1969-12-31.
        const CivilDate back = civil_from_days(expected[i] / 86400 - (expected[i] % 86400 < 0));
        EXPECT_EQ(back, (CivilDate{dates[i].year, unsigned(dates[i].month), unsigned(dates[i].day)}));
    }
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(IntegerText, StrictSigned64) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The 64-bit limits themselves are accepted, while one step beyond either is refused, not
    // clamped. A fraction is refused even when the value is whole, as in 12.0.
    const Case cases[] = {
        {"0", 0}, {"+12", 12}, {"-7", -7}, {"300", 300}, {"007", 7},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"12.0", std::nullopt},
        {"12.5", std::nullopt}, {"1,2", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"0x10", std::nullopt}, {"+-1", std::nullopt}, {"1e3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_i64(c.text), c.value);
    }
}

}  // namespace
}  // namespace korvel
