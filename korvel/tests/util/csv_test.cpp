/*
 * Tests the CSV reader on text in memory and on streams with very small buffers, which must give
 * the same records. Most tests go through read_text or read_stream, which collect all rows or
 * return the first error; the tests of recovery and positions drive a Reader directly. Together
 * they cover the dialect, header and field count rules, UTF-8 checks, size limits, byte-order
 * marks and stream errors. A last test, built only with the oracle tests, compares the reader with
 * Python's csv module on random input.
 */
#include "korvel/util/csv.hpp"

#include "korvel/util/memory_stream.hpp"

#include "run_command.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace korvel::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Every record of the input, or the error that ended reading.
std::expected<Rows, Error> read_all(Reader& r) {
    Rows rows;
    Record rec;
    for (;;) {
        // The result has three outcomes: an error, false at the end of the input, or true with the
        // record filled.
        auto got = r.read(rec);
        if (!got) return std::unexpected(got.error());
        if (!*got) return rows;
        // The same record object is filled again by the next read, so its fields are copied into
        // strings here.
        rows.emplace_back(rec.begin(), rec.end());
    }
}

std::expected<Rows, Error> read_text(std::string_view text, Options o) {
    Reader r(text, o);
    return read_all(r);
}

// The same input through a stream, with a buffer small enough to cut every record and field.
std::expected<Rows, Error> read_stream(std::string_view text, Options o, std::size_t buffer) {
    // The stream gets its own copy of the text and is declared before the reader, so it outlives
    // the reader that pulls from it.
    MemoryStream s(std::vector<std::uint8_t>(text.begin(), text.end()));
    o.buffer_size = buffer;
    Reader r(s, o);
    return read_all(r);
}

// Options for one delimiter and trim mode, with everything else at its default.
Options with(char delim, Trim trim = Trim::None) {
    Options o;
    o.delimiter = delim;
    o.trim = trim;
    return o;
}

struct DialectCase {
    const char* name;
    std::string text;
    Options options;
    Rows expected;
};

TEST(CsvReader, Dialect) {
    Options raw = with(',');
    Options noquote = raw;
    noquote.quoting = false;
    Options bytes = with(',', Trim::Ascii);
    bytes.encoding = Encoding::Bytes;
    // Some results are easy to get wrong. A line end by itself gives no record, but a line of
    // spaces gives one field, because blank lines are recognised before trimming. A quote opens a
    // quoted field only as the field's first character, so a space before it keeps the quotes as
    // text. Trimming comes after unquoting, so a quoted " a " becomes "a". ASCII trimming leaves
    // vertical tab and the no-break space alone; Unicode trimming removes both but not the
    // zero-width space.
    const DialectCase cases[] = {
        {"plain", "a,b,c\n1,2,3\n", raw, {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"line ends LF, CR, CRLF", "a\rb\r\nc\nd", raw, {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"blank lines give no record", "\n\r\n\na\n\n\r\rb\n\n", raw, {{"a"}, {"b"}}},
        {"empty input", "", raw, {}},
        {"trailing delimiter", "a,\n,\n", raw, {{"a", ""}, {"", ""}}},
        {"quoted delimiter and line ends", "\"a,b\",\"c\r\nd\"\n", raw, {{"a,b", "c\r\nd"}}},
        {"doubled quote", "\"say \"\"hi\"\"\",x", raw, {{"say \"hi\"", "x"}}},
        {"quote inside unquoted field", "x\"y\",z", raw, {{"x\"y\"", "z"}}},
        {"text after closing quote", "\"a\"b,c", raw, {{"ab", "c"}}},
        {"unterminated quote at end", "\"abc\ndef", raw, {{"abc\ndef"}}},
        {"quoting off", "\"a,b\"", noquote, {{"\"a", "b\""}}},
        {"tab delimiter keeps commas", "a,b\tc\n", with('\t'), {{"a,b", "c"}}},
        {"space runs give empty fields", "Time  Xg Yg\n", with(' '), {{"Time", "", "Xg", "Yg"}}},
        {"ascii trim", " a ,\tb\t, \"c\" \r\n", with(',', Trim::Ascii), {{"a", "b", "\"c\""}}},
        {"ascii trim keeps VT and NBSP", "\va\v,\xC2\xA0" "b", with(',', Trim::Ascii), {{"\va\v", "\xC2\xA0" "b"}}},
        {"unicode trim", "\v\xC2\xA0" "a\xE3\x80\x80,\xE2\x80\x8A" "b\xC2\x85", with(',', Trim::Unicode), {{"a", "b"}}},
        {"unicode trim stops at other text", "\xE2\x80\x8B" "a", with(',', Trim::Unicode), {{"\xE2\x80\x8B" "a"}}},
        {"trim after unquoting", "\" a \",b", with(',', Trim::Ascii), {{"a", "b"}}},
        {"raw bytes pass", "\xFF\xFE,\x80\n", bytes, {{"\xFF\xFE", "\x80"}}},
        {"space-only line is one field", "  \na\n", with(',', Trim::Ascii), {{""}, {"a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = read_text(c.text, c.options);
        ASSERT_TRUE(text.has_value()) << text.error().message();
        EXPECT_EQ(*text, c.expected);
        // One byte at a time splits CRLF pairs, doubled quotes and multi-byte characters across
        // refills; the other sizes move the cuts elsewhere.
        for (std::size_t buffer : {1u, 2u, 3u, 7u}) {
            auto stream = read_stream(c.text, c.options, buffer);
            ASSERT_TRUE(stream.has_value()) << stream.error().message();
            EXPECT_EQ(*stream, c.expected) << "buffer " << buffer;
        }
    }
}

TEST(CsvReader, HeaderRowAndEnforcedCounts) {
    Options o = with(',', Trim::Ascii);
    o.has_header = true;
    // Not flexible means that each record must have as many fields as the first one, and the
    // header row counts as the first.
    o.flexible = false;
    {
        Reader r(std::string_view(" t , x \n1,2\n3,4\n"), o);
        auto h = r.headers();
        ASSERT_TRUE(h.has_value());
        // Trimming applies to the header row too, so " t , x " becomes "t" and "x".
        EXPECT_EQ(Rows{std::vector<std::string>((*h)->begin(), (*h)->end())}, (Rows{{"t", "x"}}));
        auto rows = read_all(r);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(*rows, (Rows{{"1", "2"}, {"3", "4"}}));
    }
    {
        // read() without headers() still skips the header row, and the count is the header's.
        Reader r(std::string_view("t,x\n1,2\n3\n"), o);
        Record rec;
        ASSERT_EQ(r.read(rec), true);
        EXPECT_EQ(rec[0], "1");
        auto bad = r.read(rec);
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().kind, ErrorKind::UnequalLengths);
        EXPECT_EQ(bad.error().expected_fields, 2u);
        EXPECT_EQ(bad.error().found_fields, 1u);
        EXPECT_EQ(bad.error().position, (Position{8, 3, 2}));
        EXPECT_EQ(bad.error().message(), "CSV record 2 (line 3, byte 8): found 1 fields, but the first record has 2");
        // The reader is finished: the error again, not the next row.
        EXPECT_FALSE(r.read(rec).has_value());
    }
    {
        // Without a header row the first record sets the count; an empty input has an empty header.
        Options f = o;
        f.has_header = false;
        auto bad = read_text("1,2,3\n4,5\n", f);
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().kind, ErrorKind::UnequalLengths);
        // An empty input is not an error even when a header row is expected.
        Reader empty(std::string_view(""), o);
        auto h = empty.headers();
        ASSERT_TRUE(h.has_value());
        EXPECT_TRUE((*h)->empty());
    }
}

TEST(CsvReader, Utf8AndLengthErrors) {
    // The error names the record, the line and the field; rows before it were delivered.
    Reader r(std::string_view("ok,\xC3\xA9\n\nx,y\xC3\n"), with(','));
    Record rec;
    ASSERT_EQ(r.read(rec), true);
    EXPECT_EQ(rec[1], "\xC3\xA9");
    auto bad = r.read(rec);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, ErrorKind::Utf8);
    EXPECT_EQ(bad.error().field, 1u);
    EXPECT_EQ(bad.error().position, (Position{7, 3, 1}));
    EXPECT_EQ(bad.error().to_io_error().kind, IoErrorKind::Other);
    // A character split by a delimiter is invalid in both halves; an overlong form is invalid.
    EXPECT_FALSE(read_text("\xC3,\xA9", with(',')).has_value());
    // C0 AF is a two-byte spelling of a slash, which UTF-8 forbids.
    EXPECT_FALSE(read_text("\xC0\xAF", with(',')).has_value());

    Options small = with(',');
    small.max_record_bytes = 16;
    // Forty bytes with no line end, read eight at a time: the limit of 16 has to hold while a
    // record is still growing across refills.
    auto longer = read_stream(std::string(40, 'a'), small, 8);
    ASSERT_FALSE(longer.has_value());
    EXPECT_EQ(longer.error().kind, ErrorKind::RecordTooLong);
    // A record of delimiters holds no bytes; its field count is bounded on its own.
    Options few = with(',');
    few.max_record_fields = 4;
    // Three commas make four empty fields, exactly the limit.
    EXPECT_TRUE(read_stream(",,,\n", few, 8).has_value());
    // Forty commas make 41 fields but no field bytes, so the byte limit alone would not stop this
    // record.
    auto wider = read_stream(std::string(40, ',') + "\n", few, 8);
    ASSERT_FALSE(wider.has_value());
    EXPECT_EQ(wider.error().kind, ErrorKind::RecordTooLong);
}

// A stream that fails after its first bytes.
class FailingStream final : public Stream {
public:
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        // From the second call on the stream fails, so the error arrives after some text has
        // already been delivered.
        if (served_) return std::unexpected(IoError{IoErrorKind::PermissionDenied, "gone"});
        served_ = true;
        // One whole record and the start of another, which leaves the reader inside a record when
        // the error comes.
        const std::string_view head = "a,b\nc,";
        const std::size_t n = std::min(out.size(), head.size());
        std::copy_n(head.begin(), n, out.begin());
        return n;
    }
    // Seeking does nothing and reports position 0; it is here because Stream requires it.
    IoResult<std::uint64_t> seek(std::int64_t, SeekFrom) override { return 0; }

private:
    bool served_ = false;
};

// A byte-order mark before the text (spreadsheet exports write one) is not part of the first
// field; one anywhere else is data.
TEST(CsvReader, LeadingByteOrderMarkIsPassedOver) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string text;
        Rows expected;
    };
    // The mark is dropped once and only at the very start. It goes before quote handling, so a
    // quoted first field still opens properly, and before blank lines are skipped. A mark with
    // nothing after it is an empty input, and a second mark is kept as data.
    const Case cases[] = {
        {bom + "time,x\n1,2\n", {{"time", "x"}, {"1", "2"}}},
        {bom + "\"time\",x\n", {{"time", "x"}}},
        {bom + "\n\ntime\n", {{"time"}}},
        {bom, {}},
        {"time," + bom + "x\n", {{"time", bom + "x"}}},
        {bom + bom + "a\n", {{bom + "a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_text(c.text, with(',')), c.expected);
        // Even a buffer that holds just the three bytes of the mark must give the same rows.
        for (std::size_t buffer : {3u, 5u, 8192u}) EXPECT_EQ(read_stream(c.text, with(','), buffer), c.expected) << buffer;
    }
    const std::string text = bom + "a,b\nc\n";  // the reader views it
    Reader r(text, with(','));
    Record rec;
    ASSERT_EQ(r.read(rec), true);
    // The position counts bytes of the original input, so the first record starts at byte 3, after
    // the mark.
    EXPECT_EQ(rec.position(), (Position{3, 1, 0}));
}

// A record past a cap is read over to its end without being kept, and the reader goes on with the
// record after it; its position names it. The caps hold in memory and through a stream alike.
TEST(CsvReader, RecordsPastTheCapsArePassedOverAndReadingGoesOn) {
    Options o = with(',');
    o.max_record_bytes = 16;
    o.max_record_fields = 4;
    struct Case {
        std::string text;
        Rows kept;
        std::vector<std::uint64_t> refused_lines;
    };
    const Case cases[] = {
        {"a,b\n" + std::string(40, 'x') + "\nc,d\n", {{"a", "b"}, {"c", "d"}}, {2}},
        {"a,b\n" + std::string(40, ',') + "\nc,d\n", {{"a", "b"}, {"c", "d"}}, {2}},
        // A quoted line end inside the long record stays inside it.
        {"\"" + std::string(20, 'q') + "\n" + std::string(20, 'q') + "\",x\nc\n", {{"c"}}, {1}},
        {"1,2,3,4\n" + std::string(17, 'y'), {{"1", "2", "3", "4"}}, {2}},
        {std::string(16, 'z') + "\n" + std::string(100, ',') + "\n" + std::string(100, ','), {{std::string(16, 'z')}},
         {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        // Reads to the end, noting kept rows and the lines of refused records separately, so both
        // the recovery and the reported positions are checked.
        const auto run = [&](Reader& r) {
            Rows kept;
            std::vector<std::uint64_t> refused;
            Record rec;
            for (;;) {
                auto got = r.read(rec);
                if (!got) {
                    // Only the too-long error lets reading go on; another kind would come back at
                    // every read, so the loop has to stop here.
                    ASSERT_EQ(got.error().kind, ErrorKind::RecordTooLong) << got.error().message();
                    // A refused record must not leave part of its fields behind in the caller's
                    // object.
                    EXPECT_TRUE(rec.empty());
                    refused.push_back(got.error().position.line);
                    continue;
                }
                if (!*got) break;
                kept.emplace_back(rec.begin(), rec.end());
            }
            EXPECT_EQ(kept, c.kept);
            EXPECT_EQ(refused, c.refused_lines);
        };
        Reader in_memory(c.text, o);
        run(in_memory);
        for (std::size_t buffer : {1u, 7u, 8192u}) {
            MemoryStream s(std::vector<std::uint8_t>(c.text.begin(), c.text.end()));
            Options b = o;
            b.buffer_size = buffer;
            Reader streamed(s, b);
            run(streamed);
        }
    }
}

TEST(CsvReader, StreamErrorIsCarried) {
    FailingStream s;
    Reader r(s, with(','));
    Record rec;
    // The first record was complete before the failure, so it is still delivered.
    ASSERT_EQ(r.read(rec), true);
    // The unfinished "c," is not handed out as a short record; the stream's error takes its place.
    auto bad = r.read(rec);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, ErrorKind::Io);
    EXPECT_EQ(bad.error().io, (IoError{IoErrorKind::PermissionDenied, "gone"}));
    // The full error is kept in the io member, while the conversion keeps the message but changes
    // the kind to Other.
    EXPECT_EQ(bad.error().to_io_error(), IoError::other("gone"));
}

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// Python's csv module (lenient quoting, LF/CR/CRLF) reads what this reader reads; it reports blank
// lines as empty rows, which this reader leaves out.
TEST(CsvReader, MatchesPythonCsvOnRandomInput) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files.
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_csv_oracle_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A fixed seed, so a failing input comes up again in the next run.
    std::mt19937 rng(1234);
    // The quote and the line feed are listed twice, which gives each a chance of two in ten and
    // makes quoted fields and line ends more frequent.
    const std::string alphabet = "ab,\t \"\"\r\n\n";
    std::vector<std::string> inputs;
    for (int k = 0; k < 300; ++k) {
        std::string t;
        const int len = std::uniform_int_distribution<int>(0, 60)(rng);
        for (int i = 0; i < len; ++i) t += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        inputs.push_back(t);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // Python opens it.
        std::ofstream(dir / std::to_string(k), std::ios::binary) << t;
    }
    const char* delims[] = {",", "\t"};
    for (const char* d : delims) {
        // The empty newline argument stops Python from translating line ends, so CR and CRLF reach
        // its csv module unchanged. The filter drops empty rows. The 300 must match the number of
        // inputs written above.
        const std::string script =
            "import csv,json,sys\n"
            "out=[]\n"
            "for k in range(300):\n"
            "  with open(sys.argv[1]+'/'+str(k), newline='', encoding='ascii') as f:\n"
            "    out.append([r for r in csv.reader(f, delimiter=sys.argv[2]) if r])\n"
            "print(json.dumps(out))\n";
        std::ofstream(dir / "oracle.py") << script;
        const std::string cmd = "python3 '" + (dir / "oracle.py").string() + "' '" + dir.string() + "' '" + d + "'";
        const std::string json = testing::run_command(cmd);
        // Parsing without exceptions: output that is not JSON, such as none at all, gives a
        // discarded value, which is taken to mean that Python could not be run.
        auto parsed = nlohmann::json::parse(json, nullptr, false);
        if (parsed.is_discarded()) {
            // With CI set in the environment a missing oracle is a failure; elsewhere the test is
            // only skipped.
            if (std::getenv("CI")) FAIL() << "python3 csv oracle missing";
            GTEST_SKIP() << "python3 not available";
        }
        ASSERT_EQ(parsed.size(), inputs.size());
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            // Dumped as JSON, so control characters in the input are readable in a failure
            // message.
            SCOPED_TRACE(nlohmann::json(inputs[k]).dump());
            const Rows expected = parsed[k].get<Rows>();
            auto text = read_text(inputs[k], with(*d));
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, expected);
            // A buffer of five bytes is shorter than most inputs, so the streaming path is held to
            // the same expected rows.
            auto stream = read_stream(inputs[k], with(*d), 5);
            ASSERT_TRUE(stream.has_value());
            EXPECT_EQ(*stream, expected);
        }
    }
    std::filesystem::remove_all(dir);
}
#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace korvel::csv
