// The DataFlash parser against pymavlink's dumps of two real logs, and on small logs built here
// for the parser's rules (definitions, units, realignment, damaged data).

#include "korvel/ardupilot/dataflash.hpp"
#include "korvel/util/memory_stream.hpp"
#include "log_writer.hpp"

#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

namespace korvel::ardupilot::bin {
namespace {

using namespace korvel::ardupilot::testing;
using vantorix::log::CaptureSink;

// A file that cannot be opened gives an empty vector, which the tests treat as a missing log.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One message of a pymavlink dump: its name and its values as text, in column order.
struct DumpMessage {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
};

// Both members are filled by read_dump. A format string is indexed by column, in step with
// `values` of a message of that name.
struct Dump {
    std::map<std::string, std::string> formats;  // name → format characters
    std::vector<DumpMessage> messages;            // data messages, FMT left out
};

// Reads lines of the form "NAME {A : 1, B : 2}" and passes over others. FMT lines supply the
// column labels, so a type's FMT line has to precede its messages.
Dump read_dump(const std::string& path) {
    Dump dump;
    std::map<std::string, std::vector<std::string>> columns;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // test.BIN's dump puts a time before each message: "2017-10-29 12:47:13.71: ".
        if (line.size() > 24 && line[4] == '-' && line[10] == ' ') line = line.substr(line.find(": ") + 2);
        const auto brace = line.find(" {");
        if (brace == std::string::npos || line.back() != '}') continue;
        DumpMessage m;
        m.name = line.substr(0, brace);
        // Cuts off the " {" in front and the "}" at the end: for "A {x}" the size is 5 and brace
        // is 1, so one character is taken from index 3.
        const std::string body = line.substr(brace + 2, line.size() - brace - 3);
        if (m.name == "FMT") {
            const auto field = [&](const std::string& label, const std::string& next) {
                // The 3 is the length of " : ". The value runs up to the next label rather than
                // the next comma, because the column list itself contains commas.
                const auto a = body.find(label + " : ") + label.size() + 3;
                const auto b = next.empty() ? body.size() : body.find(", " + next + " : ", a);
                return body.substr(a, b - a);
            };
            const std::string name = field("Name", "Format");
            dump.formats[name] = field("Format", "Columns");
            std::vector<std::string> labels;
            std::string cols = field("Columns", ""), cur;
            for (char c : cols) {
                if (c == ',') labels.push_back(std::exchange(cur, {}));
                else cur += c;
            }
            // The last label has no comma after it, so the loop leaves it in `cur`.
            labels.push_back(cur);
            columns[name] = labels;
            continue;
        }
        // at() throws for a name with no earlier FMT line, so a dump that breaks the order stops
        // the test instead of being compared in part.
        const auto& labels = columns.at(m.name);
        std::size_t at = 0;
        // Each value ends where the next known label begins, since an array such as "[1, 2]"
        // contains ", " itself. In "A : 1, B : 2", `at` becomes 4 and `end` 5, giving "1"; `at`
        // then moves to 7, and past "B : " to 11, giving "2".
        for (std::size_t i = 0; i < labels.size(); ++i) {
            at += labels[i].size() + 3;
            const auto end = i + 1 < labels.size() ? body.find(", " + labels[i + 1] + " : ", at) : body.size();
            m.values.emplace_back(labels[i], body.substr(at, end - at));
            at = end + 2;
        }
        dump.messages.push_back(std::move(m));
    }
    return dump;
}

// Compares one field with pymavlink's text of it. pymavlink divides c/C/e/E by 100 where we
// multiply by 100, and L by 1e7 where we keep the stored value.
::testing::AssertionResult same_value(const MessageField& f, char format, const std::string& text) {
    const double py = std::strtod(text.c_str(), nullptr);
    const auto fail = [&](auto ours) {
        return ::testing::AssertionFailure() << "format " << format << ": ours " << ours << ", pymavlink " << text;
    };
    const auto& v = f.value;
    switch (format) {
        // The two scalings differ by 100 * 100 = 1e4: a stored 123 is 1.23 in the dump and 12300
        // here. The tolerance of 0.5 absorbs the rounding of the decimal text yet is less than one
        // unit of the integer.
        case 'C': case 'E': return std::abs(*v.get<FieldValue::U32>() - py * 1e4) <= 0.5 ? ::testing::AssertionSuccess() : fail(*v.get<FieldValue::U32>());
        case 'c': case 'e': return std::abs(*v.get<FieldValue::I32>() - py * 1e4) <= 0.5 ? ::testing::AssertionSuccess() : fail(*v.get<FieldValue::I32>());
        // Undoes the division, so the comparison is made on the stored integer.
        case 'L': return std::abs(*v.get<FieldValue::I32>() - py * 1e7) <= 0.5 ? ::testing::AssertionSuccess() : fail(*v.get<FieldValue::I32>());
        case 'f': {
            const float ours = *v.get<FieldValue::F32>();
            // Narrowing the parsed text to float first allows an exact comparison; as a double, a
            // value like 0.1 would differ from the float 0.1. NaN is unequal to itself, hence the
            // separate check below.
            const float theirs = static_cast<float>(py);
            return ours == theirs || (std::isnan(ours) && std::isnan(theirs)) ? ::testing::AssertionSuccess() : fail(ours);
        }
        case 'd': {
            const double ours = *v.get<FieldValue::F64>();
            return ours == py || (std::isnan(ours) && std::isnan(py)) ? ::testing::AssertionSuccess() : fail(ours);
        }
        case 'n': case 'N': case 'Z':
            return *v.get<FieldValue::Text>() == text ? ::testing::AssertionSuccess() : fail(*v.get<FieldValue::Text>());
        case 'a': {
            // Rebuilds Python's list text, such as "[1, 2]", so that the arrays can be compared as
            // strings.
            std::string ours = "[";
            for (auto x : *v.get<FieldValue::I16Array>()) ours += (ours.size() > 1 ? ", " : "") + std::to_string(x);
            ours += "]";
            return ours == text ? ::testing::AssertionSuccess() : fail(ours);
        }
        // The remaining formats are compared as integers whatever their width. A value that is not
        // integral leaves `ours` at 0 and so fails against a nonzero text.
        default: {
            const long long theirs = std::strtoll(text.c_str(), nullptr, 10);
            long long ours = 0;
            std::visit([&](const auto& x) {
                if constexpr (std::is_integral_v<std::decay_t<decltype(x)>>) ours = static_cast<long long>(x);
            }, v.value);
            return ours == theirs ? ::testing::AssertionSuccess() : fail(ours);
        }
    }
}

struct RealLog {
    const char* file;
    const char* dump;
    std::size_t extra_messages;  // decoded by us, dropped by pymavlink
};

class AgainstPymavlink : public ::testing::TestWithParam<RealLog> {};

// Messages are paired by index, so one decoded too many or too few in the middle shows up as a
// name or field mismatch, and extra messages can only be at the end.
TEST_P(AgainstPymavlink, EveryDataMessageEqualsTheDump) {
    const std::string dir = std::string(VANTORIX_TEST_DATA_DIR) + "/ardupilot/";
    auto bytes = read_file(dir + GetParam().file);
    if (bytes.empty()) {
        // On a machine with CI set a missing log is a failure; elsewhere the test is skipped.
        if (std::getenv("CI")) FAIL() << "missing " << GetParam().file;
        GTEST_SKIP() << "missing " << GetParam().file;
    }
    const auto dump = read_dump(dir + GetParam().dump);
    // Without this, a missing or unreadable dump would leave the loops below with nothing to
    // compare.
    ASSERT_FALSE(dump.messages.empty());
    MemoryStream stream(bytes);
    auto messages = parse(stream, bytes.size(), nullptr, nullptr);
    ASSERT_TRUE(messages) << messages.error().message;
    ASSERT_EQ(messages->size(), dump.messages.size() + GetParam().extra_messages);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < dump.messages.size(); ++i) {
        const auto& theirs = dump.messages[i];
        const auto& ours = (*messages)[i];
        ASSERT_EQ(ours.name, theirs.name) << "message " << i;
        const auto& format = dump.formats.at(theirs.name);
        // The equal count complements the lookup by label below: the lookup finds absent fields,
        // the count finds surplus ones.
        ASSERT_EQ(ours.fields.size(), theirs.values.size()) << "message " << i << " " << theirs.name;
        for (std::size_t k = 0; k < theirs.values.size(); ++k) {
            const auto& [label, text] = theirs.values[k];
            const auto it = ours.fields.find(label);
            ASSERT_NE(it, ours.fields.end()) << theirs.name << "." << label;
            // `k` indexes both the dump's values and the format string, which works because both
            // are in column order.
            EXPECT_TRUE(same_value(it->second, format[k], text)) << "message " << i << " " << theirs.name << "." << label;
            ++compared;
        }
    }
    // Guards against a run that passes because hardly any fields were compared.
    EXPECT_GT(compared, 1000u);
}

// The extra message of test.BIN is its cut last one, covered by the next test. The lambda supplies
// names because a file name contains a dot, and GoogleTest names allow just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Logs, AgainstPymavlink,
                         ::testing::Values(RealLog{"test.BIN", "test.BIN.py3.dumped", 1},
                                           RealLog{"copter_imu.bin", "copter_imu.bin.dumped", 0}),
                         [](const auto& info) { return std::string(info.param.file[0] == 't' ? "test_BIN" : "copter_imu"); });

// A log ending inside a message still yields the fields read before the cut: TimeUS is there, but
// fewer than nine fields in all, and the cut is logged.
TEST(RealLog, TheCutLastMessageIsKeptPartlyFilled) {
    auto bytes = read_file(std::string(VANTORIX_TEST_DATA_DIR) + "/ardupilot/test.BIN");
    if (bytes.empty()) GTEST_SKIP();
    MemoryStream stream(bytes);
    // The sink is not passed to parse, so it has to exist before parse starts logging.
    CaptureSink sink;
    auto messages = parse(stream, bytes.size(), nullptr, nullptr);
    ASSERT_TRUE(messages);
    const auto& last = messages->back();
    EXPECT_EQ(last.name, "AHR2");
    EXPECT_GT(last.fields.size(), 0u);
    EXPECT_LT(last.fields.size(), 9u);
    EXPECT_TRUE(last.fields.contains("TimeUS"));
    EXPECT_TRUE(sink.contains("error parsing data"));
}

}  // namespace
}  // namespace korvel::ardupilot::bin

namespace korvel::ardupilot::bin {
namespace {

// EXPECT lets the test go on after a failed parse, and the empty vector then trips the caller's
// own size check. The error text is read just when there is an error.
std::vector<LogMessage> parse_bytes(const std::vector<std::uint8_t>& bytes, const CancelFlag& cancel = nullptr) {
    MemoryStream stream(bytes);
    auto r = parse(stream, bytes.size(), nullptr, cancel);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? std::move(*r) : std::vector<LogMessage>{};
}

// Type 4: "QBQfff", 3 + 29 = 32 bytes.
DataFlashWriter with_type4() {
    DataFlashWriter w;
    w.fmt(4, 32, "TST", "QBQfff", "TimeUS,I,SampleUS,X,Y,Z");
    return w;
}
// The argument types fix the byte widths and must follow "QBQfff": 8, 1, 8, 4, 4, 4. SampleUS is t
// + 1, so mixing up the two times would show. Returns the writer it was given.
DataFlashWriter& type4(DataFlashWriter& w, std::uint64_t t) {
    w.header(4).le<std::uint64_t>(t).u8(1).le<std::uint64_t>(t + 1).le(1.5f).le(2.5f).le(-3.5f);
    return w;
}

// Covers the plain path: one definition and one message give one result. No FMTU is present, so X
// has no unit, and a well-formed log writes no log lines.
TEST(DataFlash, DefinedMessagesDecodeAndFmtIsNotEmitted) {
    auto w = with_type4();
    type4(w, 1000);
    CaptureSink sink;
    const auto m = parse_bytes(w.bytes);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].name, "TST");
    EXPECT_EQ(m[0].typ, 4);
    EXPECT_EQ(*m[0].get<FieldValue::U64>("TimeUS"), 1000u);
    EXPECT_EQ(*m[0].get<FieldValue::U8>("I"), 1);
    EXPECT_EQ(*m[0].get<FieldValue::F32>("Z"), -3.5f);
    EXPECT_FALSE(m[0].fields.at("X").unit);
    EXPECT_TRUE(sink.entries().empty());
}

TEST(DataFlash, DamagedAndUnknownDataIsSkippedWithLimitedLogLines) {
    DataFlashWriter w;
    w.u8(0x11).u8(0x22);  // stray bytes at the start
    // The definition of type 4 comes after these, so the 30 headers cannot be decoded even though
    // the same type is valid later on.
    for (int i = 0; i < 30; ++i) w.header(4).le<std::uint32_t>(0);  // before its definition: unknown, body on the grid
    auto d = with_type4();
    w.bytes.insert(w.bytes.end(), d.bytes.begin(), d.bytes.end());
    type4(w, 7);
    CaptureSink sink;
    const auto m = parse_bytes(w.bytes);
    ASSERT_EQ(m.size(), 1u);
    // The value 7 shows that the parser found the definition and the message behind the damage.
    EXPECT_EQ(*m[0].get<FieldValue::U64>("TimeUS"), 7u);
    EXPECT_TRUE(sink.contains("Unexpected bytes at pos: 2"));
    // Of the 30 unknown messages 20 are logged one by one, and the other 10 share the closing
    // line: 20 + 1 = 21.
    EXPECT_EQ(sink.filter(vantorix::log::Level::Warn).size(), 21u);  // 20 lines, then the count
    EXPECT_TRUE(sink.contains("Unknown msg: 4"));
    EXPECT_TRUE(sink.contains("Unknown msg … and 10 more like it"));
}

// Follows one type, VAL, through four states: before any units, after its FMTU, after changes to
// the unit and multiplier tables, and after a new definition. The order of the records is what is
// being tested.
TEST(DataFlash, UnitsMultipliersAndTheirUpdates) {
    DataFlashWriter w;
    w.fmt(5, 3 + 5, "VAL", "fB", "A,B");
    w.fmt(6, 3 + 1 + 64, "UNIT", "bZ", "Id,Label");
    w.fmt(7, 3 + 1 + 16 + 16, "FMTU", "BNN", "FmtType,UnitIds,MultIds");
    w.fmt(8, 3 + 1 + 8, "MULT", "bd", "Id,Mult");
    w.header(5).le(1.0f).u8(1);                                   // no units yet
    // The first word names the type being described, here 5; the strings then hold one character
    // per column. A gets 'k' and 'F', B gets 'N' and '?'.
    w.header(7).u8(5).text("kN", 16).text("F?", 16);              // FMTU: k → deg/s, N unknown
    w.header(5).le(2.0f).u8(2);
    // No new FMTU follows the two table changes, yet the next VAL must show them: A goes from
    // "deg/s" and 1e-6 to "new unit" and 0.5.
    w.header(6).u8('k').text("new unit", 64);                     // UNIT k
    w.header(8).u8('F').le(0.5);                                  // MULT F
    w.header(5).le(3.0f).u8(3);
    w.header(7).u8(99).text("k", 16).text("F", 16);               // a type with no definition: no effect
    w.fmt(5, 3 + 5, "VAL", "fB", "A,B");                          // redefinition clears the units
    w.header(5).le(4.0f).u8(4);
    const auto m = parse_bytes(w.bytes);
    // Holds pointers into `m`, which is const and outlives them.
    std::vector<const LogMessage*> vals;
    for (const auto& x : m)
        if (x.name == "VAL") vals.push_back(&x);
    ASSERT_EQ(vals.size(), 4u);
    EXPECT_FALSE(vals[0]->fields.at("A").unit);
    EXPECT_EQ(vals[1]->fields.at("A").unit, "deg/s");
    EXPECT_EQ(vals[1]->fields.at("A").multiplier, 1e-6);
    // An identifier missing from the unit table is used as the unit itself, and '?' comes out as a
    // multiplier of 1.0.
    EXPECT_EQ(vals[1]->fields.at("B").unit, "N");
    EXPECT_EQ(vals[1]->fields.at("B").multiplier, 1.0);
    EXPECT_EQ(vals[2]->fields.at("A").unit, "new unit");
    EXPECT_EQ(vals[2]->fields.at("A").multiplier, 0.5);
    EXPECT_FALSE(vals[3]->fields.at("A").unit);
    // Four VAL, two FMTU, one UNIT and one MULT. The FMTU for the undefined type 99 counts as
    // well; the five FMT records do not.
    EXPECT_EQ(m.size(), 8u);  // UNIT, MULT and FMTU are emitted too
}

// C and c are widened to 32 bits before the factor of 100, so their extremes fit: 65535 gives
// 6553500 and -32768 gives -3276800. E and e can overflow: 50000000 * 100 = 5e9 is held at the
// unsigned maximum and -30000000 * 100 = -3e9 at the signed minimum. L is not scaled.
TEST(DataFlash, ScaledFormatsSaturate) {
    DataFlashWriter w;
    w.fmt(9, 3 + 2 + 4 + 2 + 4 + 4, "SCL", "CEceL", "C,E,c,e,L");
    w.header(9).le<std::uint16_t>(65535).le<std::uint32_t>(50000000).le<std::int16_t>(-32768).le<std::int32_t>(-30000000).le<std::int32_t>(-123456789);
    const auto m = parse_bytes(w.bytes);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(*m[0].get<FieldValue::U32>("C"), 6553500u);
    EXPECT_EQ(*m[0].get<FieldValue::U32>("E"), 4294967295u);
    EXPECT_EQ(*m[0].get<FieldValue::I32>("c"), -3276800);
    // Written as a subtraction because 2147483648 does not fit in an int, so negating it would not
    // give an int constant.
    EXPECT_EQ(*m[0].get<FieldValue::I32>("e"), -2147483647 - 1);
    EXPECT_EQ(*m[0].get<FieldValue::I32>("L"), -123456789);
}

TEST(DataFlash, InvalidFormatCharactersAndWrongLengthsRealign) {
    DataFlashWriter w;
    // Decoding uses the 3 header bytes, 8 for Q, none for x and 1 for B, 12 of the declared 16.
    // The message must still end at its declared length, or the last four bytes would be read as
    // the start of the next one.
    w.fmt(10, 3 + 8 + 1 + 4, "BAD", "QxB", "T,X,B");   // x takes no bytes: B is read early
    w.fmt(11, 3 + 1 + 1, "DUP", "BB", "V,V");           // a repeated label keeps the later value
    w.fmt(12, 0, "ZER", "B", "V");                      // a length of 0 must still move on
    w.header(10).le<std::uint64_t>(5).u8(0xEE).u8(1).u8(2).u8(3).u8(4);
    w.header(11).u8(1).u8(2);
    w.header(12).u8(42);
    // Placed after the zero-length type to show that parsing resumes at the right byte: its V must
    // be 4.
    w.header(11).u8(3).u8(4);
    CaptureSink sink;
    const auto m = parse_bytes(w.bytes);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].fields.size(), 2u);
    // 0xEE sits where x would have had its byte; B picks it up because x does not advance the
    // position.
    EXPECT_EQ(*m[0].get<FieldValue::U8>("B"), 0xEE);
    EXPECT_EQ(*m[1].get<FieldValue::U8>("V"), 2);
    EXPECT_EQ(*m[2].get<FieldValue::U8>("V"), 42);
    EXPECT_EQ(*m[3].get<FieldValue::U8>("V"), 4);
    EXPECT_TRUE(sink.contains("Invalid format x"));
    EXPECT_TRUE(sink.contains("Unexpected field length, 16 bytes were expected but got 12."));
}

// The end of the data is treated differently by place: a cut FMT is an UnexpectedEof error,
// whereas a cut data message succeeds and is returned with the fields it has. Input shorter than a
// 3-byte header gives success and no messages.
TEST(DataFlash, EndsOfData) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool ok;
        std::size_t messages;
    };
    auto cut_fmt = with_type4().bytes;
    cut_fmt.resize(50);
    auto cut_message = with_type4();
    type4(cut_message, 1);
    // Removes the four bytes of Z and the last byte of Y, so the cut falls inside a field and not
    // between two.
    cut_message.bytes.resize(cut_message.bytes.size() - 5);
    const std::vector<Case> cases{
        {"empty", {}, true, 0},
        {"two bytes", {0xA3, 0x95}, true, 0},
        {"cut inside an FMT", cut_fmt, false, 0},
        {"cut inside a message", cut_message.bytes, true, 1},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.bytes);
        auto r = parse(stream, c.bytes.size(), nullptr, nullptr);
        // Must be an ASSERT: with the outcome as expected, the branches below can read either the
        // result or the error.
        ASSERT_EQ(r.has_value(), c.ok) << c.name;
        if (r) {
            EXPECT_EQ(r->size(), c.messages) << c.name;
        } else {
            EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof) << c.name;
        }
    }
}

// Uses the overload that hands over each message as it is decoded. The callback raises the flag
// during the first message, so the second, though complete in the data, must not arrive.
// Cancelling counts as success, not as an error.
TEST(DataFlash, CancelStopsBeforeTheNextMessage) {
    auto w = with_type4();
    type4(w, 1);
    type4(w, 2);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::uint64_t> times;
    MemoryStream stream(w.bytes);
    auto r = parse(stream, w.bytes.size(), nullptr, flag, [&](LogMessage&& m) {
        times.push_back(*m.get<FieldValue::U64>("TimeUS"));
        flag->store(true);
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(times, std::vector<std::uint64_t>{1});
}

}  // namespace
}  // namespace korvel::ardupilot::bin
