/*
 * Checks how floating-point values become text and how text becomes floating-point values, in
 * double and single precision. Tables pin the layouts, the accepted grammar and the rounding at
 * ties and range limits. When VANTORIX_ORACLE_TESTS is set, random values or texts go to Python
 * through files in a temporary directory, and its answers are read back in the same order. Those
 * tests count the mismatches, report the first few in detail and require a total of zero at the
 * end.
 */
#include "korvel/util/float_text.hpp"

#include <vantorix/testing/oracle.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <vantorix/platform/system.hpp>

namespace korvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One value with its three texts. A null display skips that check, used for the two extreme values
// whose plain form would run to hundreds of digits.
struct FloatCase {
    double x;
    const char* debug;
    const char* display;
    const char* json;
};

TEST(FloatText, LayoutsOfDoubles) {
    // The three layouts differ in where an exponent starts. Debug writes plain digits from 1e-4 up
    // to below 1e16, JSON already from 1e-5, and display has no exponent at all. Debug and JSON
    // keep ".0" on whole numbers, the sign of -0.0 survives in all three, and JSON writes null for
    // infinities and NaN.
    const FloatCase cases[] = {
        {1.0, "1.0", "1", "1.0"},
        {0.25, "0.25", "0.25", "0.25"},
        {-3.5, "-3.5", "-3.5", "-3.5"},
        {0.0, "0.0", "0", "0.0"},
        {-0.0, "-0.0", "-0", "-0.0"},
        {1e16, "1e16", "10000000000000000", "1e16"},
        {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
        {1.5e-7, "1.5e-7", "0.00000015", "1.5e-7"},
        {1e-4, "0.0001", "0.0001", "0.0001"},
        {1e-5, "1e-5", "0.00001", "0.00001"},
        {1.25e-7, "1.25e-7", "0.000000125", "1.25e-7"},
        {9.999999999999999e-6, "9.999999999999999e-6", "0.000009999999999999999", "9.999999999999999e-6"},
        {1e20, "1e20", "100000000000000000000", "1e20"},
        {4000.0, "4000.0", "4000", "4000.0"},
        {-3600.5, "-3600.5", "-3600.5", "-3600.5"},
        {0.1, "0.1", "0.1", "0.1"},
        {1.7976931348623157e308, "1.7976931348623157e308", nullptr, "1.7976931348623157e308"},
        {5e-324, "5e-324", nullptr, "5e-324"},
        {123456789012345680.0, "1.2345678901234568e17", "123456789012345680", "1.2345678901234568e17"},
        {kInf, "inf", "inf", "null"},
        {-kInf, "-inf", "-inf", "null"},
        {kNaN, "NaN", "NaN", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(format_f64_debug(c.x), c.debug);
        if (c.display) {
            EXPECT_EQ(format_f64_display(c.x), c.display);
        }
        EXPECT_EQ(format_f64_json(c.x), c.json);
    }
}

TEST(FloatText, SinglePrecisionPrintsItsOwnDigits) {
    struct Case {
        float x;
        const char* debug;
        const char* display;
    };
    // Digits must be the shortest that identify the float, not its widened double: 0.1f widened
    // would print as 0.10000000149011612. In the largest float's display the shortest digits
    // 34028235 are padded with zeros, though its exact value has other digits there. 9.99e-5f lies
    // just below 1e-4 and so takes an exponent in debug.
    const Case cases[] = {
        {0.1f, "0.1", "0.1"},
        {1.0f / 3.0f, "0.33333334", "0.33333334"},
        {16777216.0f, "16777216.0", "16777216"},
        {1e16f, "1e16", "10000000000000000"},
        {1e-4f, "0.0001", "0.0001"},
        {9.99e-5f, "9.99e-5", "0.0000999"},
        {3.4028235e38f, "3.4028235e38", "340282350000000000000000000000000000000"},
        {-0.0f, "-0.0", "-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(format_f32_debug(c.x), c.debug);
        EXPECT_EQ(format_f32_display(c.x), c.display);
    }
}

TEST(FloatText, FixedDecimals) {
    EXPECT_EQ(format_fixed(1.5, 3), "1.500");
    EXPECT_EQ(format_fixed(0.0, 3), "0.000");
    EXPECT_EQ(format_fixed(-2.0004, 3), "-2.000");
    EXPECT_EQ(format_fixed(2.0005, 3), "2.001");  // 2.0005 is stored slightly above the tie
    EXPECT_EQ(format_fixed(0.125, 2), "0.12");    // an exact tie goes to even
    // With no decimals the point goes too, and the exact tie 12.5 rounds to the even 12.
    EXPECT_EQ(format_fixed(12.5, 0), "12");
    EXPECT_EQ(format_fixed(kNaN, 3), "NaN");
    EXPECT_EQ(format_fixed(-kInf, 3), "-inf");
}

TEST(FloatText, AcceptedGrammar) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // A number needs a digit on at least one side of the point, and an exponent needs a digit of
    // its own. Results out of range become infinity or zero and are not refused. Digits and
    // exponent count together, so an exponent of 300 overflows after a long integer part, while
    // zero stays zero even when the exponent is too large for 64 bits.
    const Case cases[] = {
        {"0", 0.0},
        {"1", 1.0},
        {"+1.5", 1.5},
        {"-1.5", -1.5},
        {"1.", 1.0},
        {".5", 0.5},
        {"-.5e1", -5.0},
        {"1e3", 1000.0},
        {"1E+3", 1000.0},
        {"2.5e-3", 0.0025},
        {"007", 7.0},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"0.000000000000000000000000000000001e-400", 0.0},
        {"100000000000000000000000000000000000000000e300", kInf},
        {"4.9406564584124654e-324", 5e-324},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"1e99999999999999999999", kInf},
        {"0e99999999999999999999", 0.0},
        {"inf", kInf},
        {"-INF", -kInf},
        {"Infinity", kInf},
        {"+iNfInItY", kInf},
        {"", std::nullopt},
        {"+", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"++1", std::nullopt},
        {"in", std::nullopt},
        {"infinit", std::nullopt},
        {"nan(1)", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e5.5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_f64(c.text);
        // An assert, since the comparison below dereferences both optionals.
        ASSERT_EQ(v.has_value(), c.value.has_value());
        if (v) {
            // Comparing bits also tells 0.0 from -0.0, which == treats as equal.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(*c.value));
        }
    }
    // NaN is kept out of the table because it has many bit patterns and never equals itself.
    for (const char* t : {"nan", "NaN", "-nan", "+NAN"}) {
        SCOPED_TRACE(t);
        auto v = parse_f64(t);
        ASSERT_TRUE(v);
        EXPECT_TRUE(std::isnan(*v));
    }
}

TEST(FloatText, SinglePrecisionParseRoundsOnce) {
    // Parsing through a double first would round twice; this value sits just above the halfway
    // point between two floats while its nearest double is exactly on it.
    EXPECT_EQ(parse_f32("1.00000005960464477539062500001"), std::nextafter(1.0f, 2.0f));
    // This is 1 + 2^-24, exactly halfway between 1 and the next float, so it goes to the even
    // neighbour, 1.0f.
    EXPECT_EQ(parse_f32("1.000000059604644775390625"), 1.0f);
    EXPECT_EQ(parse_f32("1e39"), std::numeric_limits<float>::infinity());
    // Below half of the smallest subnormal float, about 1.4e-45, so it rounds to zero.
    EXPECT_EQ(parse_f32("1e-46"), 0.0f);
    EXPECT_EQ(parse_f32("1.4e-45"), std::numeric_limits<float>::denorm_min());
    EXPECT_FALSE(parse_f32("1f"));
}

#if VANTORIX_ORACLE_TESTS
// The shortest digits agree with Python's repr (an implementation nobody here wrote) on a million
// random doubles; the layout differs only in how the exponent is spelled ("1e+16" vs "1e16").
TEST(FloatText, AgreesWithPythonReprOnRandomDoubles) {
    VX_REQUIRE_ORACLE(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3");
    std::mt19937_64 rng(20261228);
    constexpr int kCount = 1'000'000;
    std::vector<double> values;
    values.reserve(kCount);
    std::uniform_real_distribution<double> uni(-1e6, 1e6);
    while (values.size() < kCount) {
        // Half arbitrary bit patterns (every exponent), half ordinary magnitudes.
        double x = values.size() % 2 ? std::bit_cast<double>(rng()) : uni(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
        // Infinities and NaNs are dropped. The size then stays odd, so the next draw is another
        // bit pattern and the two halves stay equal.
        if (std::isfinite(x)) values.push_back(x);
    }
    // The process id keeps test processes running at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_float_" + std::to_string(vantorix::platform::process_id()));
    std::filesystem::create_directories(dir);
    const auto in_path = dir / "bits.bin", out_path = dir / "repr.txt";
    {
        // The inner block closes the stream, so the data is fully written before Python opens the
        // file. The script unpacks little-endian doubles, which these raw bytes are on a
        // little-endian host.
        std::ofstream f(in_path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
    }
    // The shell leaves \n alone inside double quotes, so Python itself turns it into the line
    // break between values.
    const std::string cmd = "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                            "n=len(d)//8; v=struct.unpack('<%dd'%n, d); open(sys.argv[2],'w').write('\\n'.join(map(repr,v)))\" '" +
                            in_path.string() + "' '" + out_path.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out_path);
    std::string line;
    int mismatches = 0;
    for (std::size_t i = 0; i < values.size() && std::getline(f, line); ++i) {
        // Python: 1e+16, 1.5e-07 -> 1e16, 1.5e-7.
        auto e = line.find('e');
        if (e != std::string::npos) {
            std::string exp = line.substr(e + 1);
            bool neg = exp[0] == '-';
            if (exp[0] == '+' || exp[0] == '-') exp.erase(0, 1);
            // Strips the zero padding but keeps the last digit. For 1.5e-07 the sign is already
            // off, 07 becomes 7, and the line is rebuilt as 1.5e-7.
            exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
            line = line.substr(0, e + 1) + (neg ? "-" : "") + exp;
        }
        const std::string ours = format_f64_debug(values[i]);
        // The count goes up only when the texts differ, and only the first nine are reported. The
        // two round trips below share the counter, so one value can add up to three.
        if (ours != line && ++mismatches < 10) ADD_FAILURE() << "value " << i << ": ours " << ours << " python " << line;
        // Every layout reads back to the same bits.
        auto back = parse_f64(format_f64_json(values[i]));
        if (!back || std::bit_cast<std::uint64_t>(*back) != std::bit_cast<std::uint64_t>(values[i])) {
            if (++mismatches < 10) ADD_FAILURE() << "json round trip of " << ours;
        }
        // Display has no exponent, so a value such as 1e300 gives 301 digits, which also puts very
        // long texts through parse_f64.
        auto back_display = parse_f64(format_f64_display(values[i]));
        if (!back_display || *back_display != values[i]) {
            if (++mismatches < 10) ADD_FAILURE() << "display round trip of " << ours;
        }
    }
    EXPECT_EQ(mismatches, 0);
    std::filesystem::remove_all(dir);
}

// Parsing agrees with Python's float() on random texts of the accepted grammar (long mantissas,
// exponents far outside the range, halfway cases), compared bit for bit.
TEST(FloatText, ParseAgreesWithPython) {
    VX_REQUIRE_ORACLE(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3");
    std::mt19937_64 rng(99);
    std::vector<std::string> texts;
    for (int i = 0; i < 50000; ++i) {
        std::string t;
        if (rng() % 2) t += rng() % 2 ? '-' : '+';
        const int int_digits = static_cast<int>(rng() % 25);
        const int frac_digits = static_cast<int>(rng() % 25);
        for (int k = 0; k < int_digits; ++k) t += static_cast<char>('0' + rng() % 10);
        // With no fraction digits the point is still added half the time, which covers forms such
        // as "12.".
        if (frac_digits || rng() % 2) {
            t += '.';
            for (int k = 0; k < frac_digits; ++k) t += static_cast<char>('0' + rng() % 10);
        }
        // At this point the text may be empty or just a sign or a point. The 7 makes it a valid
        // number, so Python can read it and no line is blank.
        if (int_digits + frac_digits == 0) t += '7';
        if (rng() % 2) {
            t += rng() % 2 ? 'e' : 'E';
            const int r = static_cast<int>(rng() % 3);
            if (r == 1) t += '-';
            if (r == 2) t += '+';
            // Exponents reach 699, far beyond the double range on both sides, so overflow to
            // infinity and underflow to zero are covered.
            t += std::to_string(rng() % 700);
        }
        texts.push_back(t);
    }
    // Exact halfway cases between neighbouring doubles, written out in full.
    texts.push_back("9007199254740993");
    // The text before this one is 2^53 + 1 and ties down to 9007199254740992; this one ties up to
    // 9007199254740996. Both go to the even significand.
    texts.push_back("9007199254740995");
    texts.push_back("2.4703282292062327e-324");
    // Half of the smallest subnormal lies between this text and the one before, so this one rounds
    // up to 5e-324 and the other down to zero.
    texts.push_back("2.4703282292062328e-324");
    texts.push_back("1.7976931348623158e308");
    // The limit for rounding to infinity lies between the last two texts: the one before still
    // gives the largest double, this one gives infinity.
    texts.push_back("1.7976931348623159e308");
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_parse_" + std::to_string(vantorix::platform::process_id()));
    std::filesystem::create_directories(dir);
    const auto in_path = dir / "texts.txt", out_path = dir / "bits.bin";
    {
        std::ofstream f(in_path);
        for (const auto& t : texts) f << t << '\n';
    }
    const std::string cmd = "/usr/bin/python3 -c \"import struct,sys; v=[float(l) for l in open(sys.argv[1]).read().split()]; "
                            "open(sys.argv[2],'wb').write(struct.pack('<%dd'%len(v),*v))\" '" +
                            in_path.string() + "' '" + out_path.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out_path, std::ios::binary);
    int mismatches = 0;
    for (const auto& t : texts) {
        double theirs = 0;
        f.read(reinterpret_cast<char*>(&theirs), sizeof theirs);
        auto ours = parse_f64(t);
        // A refused text counts as a mismatch as well. Comparing bits checks the sign of zero too,
        // and these texts cannot produce NaN.
        if ((!ours || std::bit_cast<std::uint64_t>(*ours) != std::bit_cast<std::uint64_t>(theirs)) && ++mismatches < 10)
            ADD_FAILURE() << t << ": ours " << (ours ? format_f64_debug(*ours) : "none") << " python " << format_f64_debug(theirs);
    }
    EXPECT_EQ(mismatches, 0);
    std::filesystem::remove_all(dir);
}

// Shortest single-precision digits against numpy's float32 formatting (unique digits).
TEST(FloatText, SinglePrecisionAgreesWithNumpy) {
    VX_REQUIRE_ORACLE(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3");
    std::mt19937 rng(7);
    std::vector<float> values;
    while (values.size() < 100'000) {
        // The generator's result type may be wider than 32 bits, and bit_cast needs equal sizes.
        float x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        // Zero is left out because the exponent below is found from the first nonzero digit, which
        // zero does not have.
        if (std::isfinite(x) && x != 0.0f) values.push_back(x);
    }
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_f32_" + std::to_string(vantorix::platform::process_id()));
    std::filesystem::create_directories(dir);
    const auto in_path = dir / "bits.bin", out_path = dir / "sci.txt";
    {
        std::ofstream f(in_path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    }
    // unique=True gives the shortest digits that identify the float32, and trim='-' drops trailing
    // zeros and a bare point.
    const std::string cmd = "/usr/bin/python3 -c \"import numpy as np,sys; v=np.fromfile(sys.argv[1],dtype='<f4'); "
                            "open(sys.argv[2],'w').write('\\n'.join(np.format_float_scientific(x,unique=True,trim='-') for x in v))\" '" +
                            in_path.string() + "' '" + out_path.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out_path);
    std::string line;
    int mismatches = 0;
    for (std::size_t i = 0; i < values.size() && std::getline(f, line); ++i) {
        // numpy: -1.2345e+07 -> compare as mantissa digits and exponent value.
        auto e = line.find('e');
        ASSERT_NE(e, std::string::npos);
        const double theirs_exp = std::stod(line.substr(e + 1));
        std::string theirs_digits;
        // Sign and point are dropped here and in our own text, so the comparison covers digits and
        // exponent only.
        for (char c : line.substr(0, e))
            if (c >= '0' && c <= '9') theirs_digits += c;
        // Ours, through the debug form's exponent layout: scale the value's text.
        const std::string ours = format_f32_debug(values[i]);
        std::string ours_digits;
        int point = -1, count = 0;
        bool started = false;
        int exp_part = 0;
        auto oe = ours.find('e');
        if (oe != std::string::npos) exp_part = std::stoi(ours.substr(oe + 1));
        // Without an exponent, oe is npos and the whole text is scanned. count includes leading
        // zeros, so point ends up as the number of digits before the point, while ours_digits
        // starts at the first nonzero one.
        for (char c : ours.substr(0, oe)) {
            if (c == '.') {
                point = count;
                continue;
            }
            if (c < '0' || c > '9') continue;
            ++count;
            if (c != '0') started = true;
            if (started) ours_digits += c;
        }
        // A text such as 1e16 has no point, so it counts as standing after the last digit.
        if (point < 0) point = count;
        // Position of the first significant digit gives the exponent.
        auto first = ours.substr(0, oe).find_first_of("123456789");
        int digits_before = 0;
        for (std::size_t k = 0; k < first; ++k)
            if (ours[k] >= '0' && ours[k] <= '9') ++digits_before;
        // For 0.00012, point is 1 and four zeros come before the 1, giving 0 + 1 - 4 - 1 = -4. For
        // 12345000.0, point is 8 with no digits before, giving 7.
        const int our_exp = exp_part + point - digits_before - 1;
        while (ours_digits.size() > 1 && ours_digits.back() == '0') ours_digits.pop_back();
        // Trailing zeros are gone by now: 16777216.0 gave 167772160, which must be cut to 16777216
        // to match numpy's digits.
        if ((ours_digits != theirs_digits || our_exp != static_cast<int>(theirs_exp)) && ++mismatches < 10)
            ADD_FAILURE() << "ours " << ours << " numpy " << line;
    }
    EXPECT_EQ(mismatches, 0);
    std::filesystem::remove_all(dir);
}
#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace korvel
