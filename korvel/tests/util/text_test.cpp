/*
 * Checks two ways of making text printable and the repair of invalid UTF-8. The escaping functions
 * are compared with fixed strings. The lossy decoder is compared with Python's: the inputs go to a
 * file, a Python one-liner decodes and re-encodes them, and its answers are read back in the same
 * order.
 */
#include "korvel/util/text.hpp"

#include <vantorix/platform/utf8.hpp>

#include <vantorix/testing/oracle.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <vantorix/platform/system.hpp>

namespace korvel {
namespace {

TEST(Text, EscapeForLog) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab"},
        {std::string("nul\0end", 7), "nul\\u{0}end"},
        {"\x1b[31mred", "\\u{1b}[31mred"},
        {"del\x7f", "del\\u{7f}"},
        {"c1\xc2\x85", "c1\\u{85}"},           // U+0085 NEXT LINE
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"cut\xe2\x82", "cut\\xe2\\x82"},      // truncated sequence
        {"C:\\path", "C:\\path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const std::string e = escape_for_log(c.in);
        EXPECT_EQ(e, c.out);
        EXPECT_TRUE(vantorix::platform::is_valid_utf8(e));
        // Where char is signed, bytes from 0x80 up are negative and would fail the comparison
        // without the cast.
        for (char ch : e) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    }
}

// Unlike escape_for_log, this form also escapes double quotes and backslashes, and it writes NUL
// as \0.
TEST(Text, DebugQuoted) {
    EXPECT_EQ(debug_quoted("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(debug_quoted("\n\r\t"), R"("\n\r\t")");
    EXPECT_EQ(debug_quoted(std::string("\0\x01", 2)), R"("\0\u{1}")");
    EXPECT_EQ(debug_quoted("it's"), R"("it's")");
    EXPECT_EQ(debug_quoted("\xce\xbcT"), "\"\xce\xbcT\"");
    EXPECT_EQ(debug_quoted(""), "\"\"");
}

#if VANTORIX_ORACLE_TESTS
// The replacement of invalid sequences agrees with Python's decoder (maximal subparts, as the
// Unicode standard recommends).
TEST(Text, LossyDecodingAgreesWithPython) {
    VX_REQUIRE_ORACLE(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3");
    std::vector<std::string> inputs = {
        "\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98",
        "\xe2\x82\xac\xe2\x82", "a\x80\x80" "b", "\xf8\x88\x80\x80\x80", "\xc2", "ok \xc3\xa9",
        "\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41",
    };
    // And a few thousand pseudo-random byte strings biased towards lead and continuation bytes.
    std::uint32_t s = 12345;
    // The generator starts from a fixed value and wraps modulo 2^32, so each run tests the same
    // 3000 strings.
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        for (int k = 0; k < 12; ++k) {
            s = s * 1664525u + 1013904223u;
            const std::uint8_t pool[] = {0x41, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf,
                                         0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff, 0x00};
            // The low bits of such a generator repeat after a short period, so the index comes
            // from the upper half.
            t += static_cast<char>(pool[(s >> 16) % sizeof pool]);
        }
        inputs.push_back(t);
    }
    // The process id keeps test runs that go on at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_utf8_" + std::to_string(vantorix::platform::process_id()));
    std::filesystem::create_directories(dir);
    const auto in_path = dir / "in.bin", out_path = dir / "out.bin";
    {
        // The stream closes at the end of this block, which flushes the data before Python opens
        // the file.
        std::ofstream f(in_path, std::ios::binary);
        for (const auto& t : inputs) {
            // The inputs hold NUL and arbitrary bytes, so no separator would do; each gets a
            // 4-byte length in front. It is written in host order and unpacked as '<I', which
            // takes a little-endian host.
            const auto n = static_cast<std::uint32_t>(t.size());
            f.write(reinterpret_cast<const char*>(&n), 4);
            f.write(t.data(), n);
        }
    }
    // Python allows no while loop after a semicolon, hence the line breaks inside the script. The
    // shell sees it in double quotes, so the Python code uses single quotes alone.
    const std::string cmd =
        "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); o=open(sys.argv[2],'wb'); i=0\n"
        "while i<len(d):\n n=struct.unpack_from('<I',d,i)[0]; t=d[i+4:i+4+n].decode('utf-8','replace').encode(); "
        "o.write(struct.pack('<I',len(t))+t); i+=4+n\" '" +
        in_path.string() + "' '" + out_path.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out_path, std::ios::binary);
    for (const auto& t : inputs) {
        std::uint32_t n = 0;
        f.read(reinterpret_cast<char*>(&n), 4);
        std::string expected(n, '\0');
        f.read(expected.data(), n);
        ASSERT_EQ(from_utf8_lossy(t), expected);
    }
    std::filesystem::remove_all(dir);
}
#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace korvel
