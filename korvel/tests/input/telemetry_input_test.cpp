// The telemetry input: window sizes, the extension rule and gates, the entry's errors, a reader
// that fails, the accessors over all eighteen formats, and the real GoPro clip end to end.

#include "../gopro/fixtures.hpp"
#include "../gopro/oracle.hpp"
#include "heap_limit.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/gopro/gopro.hpp"
#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/input/window.hpp"
#include "korvel/mp4/mp4.hpp"
#include "korvel/util/decode_budget.hpp"
#include "korvel/util/memory_stream.hpp"
#include "vantorix/platform/log.hpp"

#include <vantorix/testing/oracle.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace korvel;
using gpmf_fixture::Bytes;

namespace {

// Feeds synthetic, real and deliberately damaged byte streams to
// TelemetryInput::parse_telemetry_stream and checks what it recognises, returns and logs. Most
// streams come from byte vectors through parse_bytes; a counting stream covers sizes too large to
// hold in memory, and a failing one covers read errors. An outer error means that no format was
// taken, while a recognised file whose reader fails still gives a value without samples, so many
// tests check both levels. Detection, extension rules and accessors are also called directly,
// without a reader. The damage tests at the end share one loaded recording and work on copies of
// it.
constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t MiB = 1024ull * 1024;

// A stream of `size` zero bytes that holds nothing in memory and counts what is read from it.
class ZeroStream final : public Stream {
public:
    explicit ZeroStream(std::uint64_t size) : size_(size) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        // Reading at or past the end gives 0 bytes, not an error. The position is compared first
        // because seek accepts any target, and size_ - pos_ would wrap round for a position beyond
        // the end.
        const std::uint64_t n = pos_ >= size_ ? 0 : std::min<std::uint64_t>(out.size(), size_ - pos_);
        std::memset(out.data(), 0, static_cast<std::size_t>(n));
        pos_ += n;
        bytes_read += n;
        return static_cast<std::size_t>(n);
    }
    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
        // Whatever is neither Start nor Current counts from the end, so a tail read passes a
        // negative offset. The sum is signed until it is stored.
        const std::int64_t base = from == SeekFrom::Start ? 0 : from == SeekFrom::Current ? std::int64_t(pos_) : std::int64_t(size_);
        pos_ = std::uint64_t(base + offset);
        return pos_;
    }
    // Counts bytes handed out, not bytes asked for, and seeking does not change it. A range read
    // twice therefore counts twice, which lets WindowSize notice repeated reads.
    std::uint64_t bytes_read = 0;

private:
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

class FailingStream final : public Stream {
public:
    IoResult<std::size_t> read(std::span<std::uint8_t>) override {
        return std::unexpected(IoError{IoErrorKind::PermissionDenied, "no access"});
    }
    // Seeking succeeds so that the error a test sees can only come from read.
    IoResult<std::uint64_t> seek(std::int64_t, SeekFrom) override { return 0; }
};

IoResult<TelemetryInput> parse_bytes(const Bytes& bytes, std::string_view path) {
    MemoryStream s(bytes);
    // The size passed is the true length of the bytes. The two null arguments leave out the
    // progress callback and the cancel flag.
    return TelemetryInput::parse_telemetry_stream(s, bytes.size(), path, nullptr, nullptr);
}

// The smallest input these tests use to be recognised as GoPro: 32 filler bytes, the 9-byte text
// and 32 more, 73 bytes in all. It holds no MP4 boxes, so detection succeeds and the reader that
// follows fails.
Bytes gopro_met_window() {
    Bytes b(32, 0x11);
    for (char c : std::string_view("GoPro MET")) b.push_back(std::uint8_t(c));
    b.resize(b.size() + 32, 0x11);
    return b;
}

}  // namespace

// ---- window --------------------------------------------------------------------------------

struct WindowCase {
    std::uint64_t size;
    // Length of one edge; head and tail together are twice this.
    std::uint64_t n;
};

class WindowSize : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowSize, LengthAndBytesRead) {
    const WindowCase c = GetParam();
    // The limits belong to the smaller window: exactly 5 GiB still gives 4 MiB, and one byte more
    // gives 10 MiB. The same holds at 30 GiB.
    EXPECT_EQ(input::window_length(c.size), c.n);
    // The entry reads exactly the head and tail of that length, nothing more.
    ZeroStream s(c.size);
    // All-zero content matches no probe, so no reader runs afterwards and the byte count covers
    // detection alone. For 30 GiB + 1 that is 60 MiB.
    auto r = TelemetryInput::parse_telemetry_stream(s, c.size, "clip.mp4", nullptr, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Unsupported file format");
    EXPECT_EQ(s.bytes_read, 2 * c.n);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowSize,
                         ::testing::Values(WindowCase{5 * GiB, 4 * MiB}, WindowCase{5 * GiB + 1, 10 * MiB},
                                           WindowCase{30 * GiB, 10 * MiB}, WindowCase{30 * GiB + 1, 30 * MiB}));

TEST(Window, SmallFileIsSearchedWholeLargeFileOnlyAtItsEdges) {
    // A signature in the middle of a file longer than 2N is not seen.
    Bytes big(9 * MiB, 0);
    const Bytes sig = gopro_met_window();
    // With N = 4 MiB the 9 MiB file is searched at 0 to 4 MiB and 5 to 9 MiB. The 73 bytes start
    // 100 bytes into the gap between them, so neither edge holds any part of the signature.
    std::copy(sig.begin(), sig.end(), big.begin() + 4 * MiB + 100);
    auto r = parse_bytes(big, "clip.mp4");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Unsupported file format");
    // The same bytes in a file not longer than 2N are found.
    big.resize(8 * MiB);
    // At 8 MiB the head and tail meet at 4 MiB and leave no gap, so the unchanged position now
    // lies inside the searched bytes. Only recognition is checked here, as there is still no MP4
    // structure to read.
    auto found = parse_bytes(big, "clip.mp4");
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(std::holds_alternative<format::GoPro>(found->format));
}

// ---- extension ---------------------------------------------------------------------------------

struct ExtensionCase {
    const char* path;
    // No extension and an empty one are different results: "clip" gives nullopt, "clip." gives an
    // empty string. ExtensionGate depends on this difference.
    std::optional<std::string> extension;
};

class Extension : public ::testing::TestWithParam<ExtensionCase> {};

// The cases fix the edges of the rule. A name whose only dot is its first character has no
// extension, but "..mp4" has one, because its last dot comes second. A trailing slash is ignored,
// dots in folder names do not count, and an invalid UTF-8 byte becomes U+FFFD.
TEST_P(Extension, Rule) { EXPECT_EQ(input::file_extension(GetParam().path), GetParam().extension); }

INSTANTIATE_TEST_SUITE_P(
    Paths, Extension,
    ::testing::Values(ExtensionCase{"clip.MP4", "mp4"}, ExtensionCase{"/media/GX010001.Mov", "mov"},
                      ExtensionCase{"C:\\clips\\GOPR0001.360", "360"}, ExtensionCase{"clip", std::nullopt},
                      ExtensionCase{"clip.", ""}, ExtensionCase{".mp4", std::nullopt},
                      ExtensionCase{"dir/.mp4", std::nullopt}, ExtensionCase{"..", std::nullopt},
                      ExtensionCase{"dir/..", std::nullopt}, ExtensionCase{"", std::nullopt},
                      ExtensionCase{"my.folder/clip", std::nullopt}, ExtensionCase{"a.tar.GZ", "gz"},
                      ExtensionCase{"..mp4", "mp4"}, ExtensionCase{"dir/clip.mp4/", "mp4"},
                      ExtensionCase{"clip.\xFFmp4", "\xEF\xBF\xBDmp4"}));

// Only ASCII A-Z are lowered: "Ä" stays upper case.
TEST(Extension, OnlyAsciiLettersAreLowered) {
    // The two bytes of "Ä" come back untouched while "VI" becomes "vi". Lowering by Unicode rules
    // would change the second byte and fail here.
    EXPECT_EQ(input::file_extension("clip.\xC3\x84VI"), std::optional<std::string>("\xC3\x84vi"));
}

struct GateCase {
    const char* path;
    // Whether the GoPro probe may take the file. A path without an extension passes, as "a" and
    // ".mp4" show, but the empty extension of "a." is not in the list and is refused.
    bool gopro;
};

class ExtensionGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ExtensionGate, GoProProbe) {
    // The window is the same for each path, so only the extension can change the outcome. No
    // stream is passed, so no reader is involved.
    const auto format = input::detect_format(gopro_met_window(), GetParam().path);
    // The has_value test must come first, since the format is dereferenced after it. A refused
    // path passes whether nothing or some other format is detected.
    EXPECT_EQ(format.has_value() && std::holds_alternative<format::GoPro>(*format), GetParam().gopro);
}

INSTANTIATE_TEST_SUITE_P(Paths, ExtensionGate,
                         ::testing::Values(GateCase{"a.mp4", true}, GateCase{"a.MOV", true}, GateCase{"a.360", true},
                                           GateCase{"a", true}, GateCase{".mp4", true}, GateCase{"a.avi", false},
                                           GateCase{"a.", false}, GateCase{"a.mxf", false}));

TEST(Probes, ExtensionListsInChainOrder) {
    const auto names = [](std::size_t i) {
        const auto l = input::accepted_extensions(i);
        return std::vector<std::string>(l.begin(), l.end());
    };
    EXPECT_EQ(names(0), (std::vector<std::string>{"mp4", "mov", "360"}));
    EXPECT_EQ(names(4), (std::vector<std::string>{"mp4", "mov", "vcsv", "csv", "txt", "bin"}));
    EXPECT_TRUE(names(8).empty());   // RunCam: every file
    EXPECT_TRUE(names(10).empty());  // phone apps: every file
    EXPECT_EQ(names(16), (std::vector<std::string>{"yml", "yaml"}));
    EXPECT_EQ(names(17), (std::vector<std::string>{"bin"}));
    // Index 18 is one past the last probe and also gives an empty list. Empty therefore means
    // "every file" only for a valid index.
    EXPECT_TRUE(names(18).empty());
}

// ---- the entry's results and errors ------------------------------------------------------------

TEST(ParseTelemetryStream, EmptyFile) {
    for (const char* path : {"clip.mp4", "log.bin", "x"}) {
        auto r = parse_bytes({}, path);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, IoErrorKind::Other);
        EXPECT_EQ(r.error().message, "File is empty or there was an error trying to load it.");
    }
}

TEST(ParseTelemetryStream, StreamErrorIsPassedOn) {
    FailingStream s;
    // The stated size is 100, not 0, so the empty-file error cannot take the place of the stream's
    // own.
    auto r = TelemetryInput::parse_telemetry_stream(s, 100, "clip.mp4", nullptr, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (IoError{IoErrorKind::PermissionDenied, "no access"}));
}

TEST(ParseTelemetryStream, Unsupported) {
    auto r = parse_bytes(Bytes(100, 0x42), "clip.mp4");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::Other);
    EXPECT_EQ(r.error().message, "Unsupported file format");
}

TEST(ParseTelemetryStream, FailingReaderKeepsTheFormatAndLogsWhy) {
    // The sink has to exist before the parse to see what is logged during it.
    vantorix::log::CaptureSink sink;
    // Recognised as GoPro, but no MP4 box tree: the reader fails.
    auto r = parse_bytes(gopro_met_window(), "clip.mp4");
    // The outer result says that the format was recognised. Code that needs the data must test
    // samples separately.
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<format::GoPro>(r->format));
    EXPECT_FALSE(r->samples.has_value());
    EXPECT_EQ(sink.filter(vantorix::log::Level::Error, "korvel::input").size(), 1u);
    // The reader's own error is kept for the caller to show.
    ASSERT_TRUE(r->reader_error.has_value());
    EXPECT_NE(r->reader_error->message.find("; no moov box before it"), std::string::npos) << r->reader_error->message;
}

TEST(ParseTelemetryStream, RealGoProClip) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
    auto file = filesystem::open_file(path);
    ASSERT_TRUE(file.has_value());
    int progress_calls = 0;
    auto r = TelemetryInput::parse_telemetry_stream(*file->stream, file->size, path,
                                                    [&](double) { ++progress_calls; }, std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(std::holds_alternative<format::GoPro>(r->format));
    ASSERT_TRUE(r->samples.has_value());
    // One settings sample followed by 11 metadata samples. The progress callback runs 11 times,
    // which matches the metadata samples alone.
    EXPECT_EQ(r->samples->size(), 12u);
    EXPECT_EQ(progress_calls, 11);
    EXPECT_EQ(r->camera_brand(), "GoPro");
    EXPECT_EQ(r->camera_model(), "GoPro Max");
    EXPECT_TRUE(r->has_accurate_timestamps());
    ASSERT_TRUE(r->frame_readout_time().has_value());
    EXPECT_NEAR(*r->frame_readout_time(), 20.6007671356201, 1e-12);
    EXPECT_STREQ(detected_format_name(r->format), "GoPro");
}

TEST(ParseTelemetryStream, CancelledReadStillSucceeds) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
    auto file = filesystem::open_file(path);
    ASSERT_TRUE(file.has_value());
    auto r = TelemetryInput::parse_telemetry_stream(*file->stream, file->size, path, nullptr,
                                                    std::make_shared<std::atomic<bool>>(true));
    // Cancelling is not reported as an error. A caller that must tell a shortened read from a full
    // one has to look at its own flag.
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->samples.has_value());
    EXPECT_EQ(r->samples->size(), 1u);  // only the settings sample
}

// ---- accessors ---------------------------------------------------------------------------------

struct AccessorCase {
    // Becomes the suffix of the generated test name, so it must be unique and use only letters,
    // digits and underscores.
    const char* name;
    DetectedFormat format;
    std::string brand;
    bool accurate;
    std::optional<double> readout;
    std::optional<std::string> model;
};

class Accessors : public ::testing::TestWithParam<AccessorCase> {};

TEST_P(Accessors, Values) {
    const AccessorCase& c = GetParam();
    // Built without samples, so the accessors must answer from the format's state alone.
    const TelemetryInput in{c.format, std::nullopt};
    EXPECT_EQ(in.camera_brand(), c.brand);
    EXPECT_EQ(in.has_accurate_timestamps(), c.accurate);
    // Exact comparison is right here: the readout times in the table, such as 8.5 and 1.5, have
    // exact binary forms and should come back unchanged.
    EXPECT_EQ(in.frame_readout_time(), c.readout);
    EXPECT_EQ(in.camera_model(), c.model);
}

namespace {
// The two GoPro cases differ only in this flag, so it alone decides whether timestamps count as
// accurate.
gopro::GoProState gopro_state(bool quaternions) {
    gopro::GoProState s;
    s.model = "HERO9 Black";
    s.frame_readout_time = 8.5;
    s.has_orientation_quaternions = quaternions;
    return s;
}
format::Insta360 insta360_format() {
    format::Insta360 f;
    f.state.camera_type = "Insta360 X3";
    f.state.rolling_shutter_time = 11.0;
    return f;
}
}  // namespace

// Several brands depend on more than the format. Vcsv takes its brand from the log's header, and
// Runcam derives it from the model, so "Mobius Maxi 4K" gives "Mobius" and an unknown or absent
// model gives "Runcam". Blackmagic and RED answer with a "RAW" name when no model is known, and
// for Blackmagic the model in the G2 case also turns accurate timestamps off.
INSTANTIATE_TEST_SUITE_P(
    Formats, Accessors,
    ::testing::Values(
        AccessorCase{"gopro", format::GoPro{gopro_state(false)}, "GoPro", false, 8.5, "HERO9 Black"},
        AccessorCase{"gopro_quaternions", format::GoPro{gopro_state(true)}, "GoPro", true, 8.5, "HERO9 Black"},
        AccessorCase{"sony", format::Sony{1.5, "ILCE-7M4"}, "Sony", true, 1.5, "ILCE-7M4"},
        AccessorCase{"dji", format::Dji{dji::DjiState{std::nullopt, "CSV flight log"}}, "DJI", true, std::nullopt, "CSV flight log"},
        AccessorCase{"insta360", insta360_format(), "Insta360", true, 11.0, "Insta360 X3"},
        AccessorCase{"vcsv", format::Vcsv{format::VcsvHeader{"Acme", "Cam 1", 12.0}, {}}, "Acme", false, 12.0, "Cam 1"},
        AccessorCase{"blackbox", format::BlackBox{"4.4.0", false}, "BlackBox", false, std::nullopt, "4.4.0"},
        AccessorCase{"blackmagic_no_model", format::Blackmagic{}, "Blackmagic RAW", true, std::nullopt, std::nullopt},
        AccessorCase{"blackmagic_g2", format::Blackmagic{3.0, "Micro Studio Camera 4K G2"}, "Blackmagic", false, 3.0,
                     "Micro Studio Camera 4K G2"},
        AccessorCase{"red", format::Red{"KOMODO"}, "RED", false, std::nullopt, "KOMODO"},
        AccessorCase{"red_no_model", format::Red{}, "RED RAW", false, std::nullopt, std::nullopt},
        AccessorCase{"mobius", format::Runcam{{}, "Mobius Maxi 4K"}, "Mobius", false, std::nullopt, "Mobius Maxi 4K"},
        AccessorCase{"iflight", format::Runcam{{}, "iFlight GOCam GR"}, "iFlight", false, std::nullopt, "iFlight GOCam GR"},
        AccessorCase{"runcam_other", format::Runcam{{}, "Thumb"}, "Runcam", false, std::nullopt, "Thumb"},
        AccessorCase{"runcam_none", format::Runcam{}, "Runcam", false, std::nullopt, std::nullopt},
        AccessorCase{"witmotion", format::WitMotion{}, "WitMotion", false, std::nullopt, std::nullopt},
        AccessorCase{"phone", format::PhoneApps{"/x.csv", "Sensor Logger"}, "Mobile app", false, std::nullopt, "Sensor Logger"},
        AccessorCase{"ardupilot", format::ArduPilot{".bin"}, "ArduPilot", false, std::nullopt, ".bin"},
        AccessorCase{"vuze", format::Vuze{}, "Vuze", false, std::nullopt, std::nullopt},
        AccessorCase{"kandao", format::KanDao{}, "KanDao", false, std::nullopt, std::nullopt},
        AccessorCase{"camm", format::Camm{4.0, std::nullopt}, "CAMM", false, 4.0, std::nullopt},
        AccessorCase{"esplog", format::EspLog{}, "EspLog", false, std::nullopt, std::nullopt},
        AccessorCase{"cooke", format::Cooke{"YAML metadata"}, "Cooke /i", false, std::nullopt, "YAML metadata"},
        AccessorCase{"senseflow", format::SenseFlow{}, "SenseFlow", false, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The same numbers index accepted_extensions: 4 gives the vcsv list and 17 gives "bin". Moving an
// alternative in the variant without moving its probe would pair formats with the wrong
// extensions.
TEST(Accessors, FormatOrder) {
    // The variant index is the chain position.
    EXPECT_EQ(DetectedFormat(format::GoPro{}).index(), 0u);
    EXPECT_EQ(DetectedFormat(format::Vcsv{}).index(), 4u);
    EXPECT_EQ(DetectedFormat(format::Runcam{}).index(), 8u);
    EXPECT_EQ(DetectedFormat(format::SenseFlow{}).index(), 17u);
    // The format name is not the camera brand: the accessor for this format gives "Cooke /i".
    EXPECT_STREQ(detected_format_name(format::Cooke{}), "Cooke");
}

TEST(NormalizeImuOrientation, PerFormat) {
    EXPECT_EQ(TelemetryInput::normalize_imu_orientation(format::Sony{}, "XYZ"), "YXz");
    EXPECT_EQ(TelemetryInput::normalize_imu_orientation(format::Sony{}, "XY"), "XY");
    // In this example the third axis moves to the front with its case kept, and the first two
    // follow with their case flipped: y, X, Z becomes Z, Y, x.
    EXPECT_EQ(TelemetryInput::normalize_imu_orientation(format::BlackBox{}, "yXZ"), "ZYx");
    EXPECT_EQ(TelemetryInput::normalize_imu_orientation(format::GoPro{}, "yXZ"), "yXZ");
}

TEST(SonyOrientation, Convert) {
    // The first two characters swap places and the third changes case, which reverses that axis:
    // X, Y, Z becomes Y, X, z.
    EXPECT_EQ(sony::convert_imu_orientation("XYZ"), "YXz");
    EXPECT_EQ(sony::convert_imu_orientation("xyz"), "yxZ");
    // A digit has no case, so only the swap shows.
    EXPECT_EQ(sony::convert_imu_orientation("ab1"), "ba1");
    // Texts that are not three one-byte characters come back unchanged.
    EXPECT_EQ(sony::convert_imu_orientation("XY"), "XY");
    EXPECT_EQ(sony::convert_imu_orientation("XYZW"), "XYZW");
    // Three bytes but only two characters, since the last two bytes encode one letter. Checking
    // the byte length alone would let this text through and split that letter.
    EXPECT_EQ(sony::convert_imu_orientation("X\xC3\xBF"), "X\xC3\xBF");
}

// ---- hostile and damaged files ------------------------------------------------------------------

namespace {

namespace m = korvel::mp4::testing;

// Every one of `n` metadata samples points at the same payload: an 807 KB file whose sample
// ranges add up to 700 MB.
Bytes aliasing_file(std::size_t n, Bytes& payload_out) {
    const Bytes payload = gpmf_fixture::devc_sample(0, 1150);
    // Handed back so that the test can turn sample counts into decoded bytes.
    payload_out = payload;
    // The payload has to come straight after ftyp and the mdat header, because the chunk offsets
    // below are worked out from that layout.
    const Bytes head = gpmf_fixture::cat(m::ftyp(), m::box("mdat", payload));
    m::TrackLayout t;
    // A single run covers all n samples with a duration of 10 each, which is why the track lasts
    // 10 * n.
    t.stts = {{std::uint32_t(n), 10}};
    t.duration = 10 * n;
    t.sizes = std::vector<std::uint32_t>(n, std::uint32_t(payload.size()));
    // From chunk 1 on, each chunk holds one sample and uses description 1, so n samples need n
    // chunk offsets.
    t.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 1, 1}};
    // The size of ftyp plus the 8-byte mdat header is where the payload begins. Repeating that one
    // offset is what makes the samples overlap.
    t.chunks = std::vector<std::uint64_t>(n, m::ftyp().size() + 8);
    return gpmf_fixture::cat(head, m::moov({t}));
}

TEST(DamagedFiles, AliasedSampleRangesTakeNoMoreThanTheFile) {
    Bytes payload;
    const Bytes file = aliasing_file(100'000, payload);
    // Each sample costs only a 4-byte size and a 4-byte chunk offset, so 100,000 of them take
    // 800,000 bytes. The bound confirms that the payload is stored once.
    ASSERT_LT(file.size(), 810'000u);
    vantorix::log::CaptureSink sink;
    std::size_t peak = 0;
    // Declared outside the limited scope so that the result can be checked after it, and filled
    // with an error so that a parse that never ran cannot pass.
    IoResult<TelemetryInput> r = std::unexpected(IoError::other("not run"));
    {
        // Without the cap the samples' tag maps grow past 4 GB; within it they stay a few MB.
        heap_limit::Scope limit(64 * MiB);
        r = parse_bytes(file, "aliased.mp4");
        peak = heap_limit::disarm();
    }
    EXPECT_LT(peak, 64 * MiB);
    ASSERT_TRUE(r) << r.error().debug_text();
    ASSERT_TRUE(r->samples);
    // Only as many samples as the file's decode budget covers are read.
    const DecodeBudget budget(file.size());
    // At least two samples show that the budget ends the read partway and does not reject the
    // file.
    EXPECT_GE(r->samples->size(), 2u);
    // Whole-number division gives how many complete payloads fit in the budget.
    EXPECT_LE(r->samples->size(), budget.limit() / payload.size());
    EXPECT_TRUE(sink.contains(fmt::format("The file's decode budget is spent ({} bytes decoded of {} allowed for its {} bytes)",
                                          r->samples->size() * payload.size(), budget.limit(), file.size())));
}

// A small file is read with a buffer of about its own size, not of the whole window (4 MiB on
// each side): every small file the input sees (a fuzzer's inputs, a sidecar) paid for zeroing 8 MiB.
TEST(DamagedFiles, SmallFileTakesASmallBuffer) {
    // Only 73 bytes, so nearly all of the memory measured below is the input's own use.
    const Bytes window = gopro_met_window();
    IoResult<TelemetryInput> r = std::unexpected(IoError::other("not run"));
    std::size_t peak = 0;
    {
        heap_limit::Scope limit(1 * MiB);
        r = parse_bytes(window, "clip.mp4");
        peak = heap_limit::disarm();
    }
    // Holds although the GoPro reader finds no boxes in these bytes, because a reader's failure
    // does not undo the recognition.
    ASSERT_TRUE(r) << r.error().debug_text();
    EXPECT_LT(peak, 1 * MiB);
}

// The real recording with damage outside its metadata track, or in one metadata sample: every
// readable sample is kept, as ExifTool also reads them.
class DamagedRecording : public ::testing::Test {
protected:
    // Loads the recording once for the whole suite. Tests must damage a copy, since a change to
    // intact_ would carry over into later tests.
    static void SetUpTestSuite() {
        std::ifstream in(kPath, std::ios::binary);
        intact_ = new Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void TearDownTestSuite() { delete intact_; }

    // Offset of the box reached by walking `path` (type and index among equal siblings) from the
    // top level of the intact file.
    static std::uint64_t box_offset(std::initializer_list<std::pair<const char*, int>> path) {
        // The tree is local and the box pointers below point into it, so only the offset, a plain
        // number, leaves the function.
        auto tree = mp4::parse_bytes(*intact_);
        EXPECT_TRUE(tree);
        // Fatal assertions cannot be used in a function that returns a value, so failure is
        // signalled by 0. The boxes looked up here lie inside moov and cannot start at 0, so
        // callers can test the result for zero.
        if (!tree) return 0;
        const std::vector<mp4::Box>* level = &tree->boxes;
        const mp4::Box* found = nullptr;
        for (auto [type, index] : path) {
            found = nullptr;
            // Counts only siblings of the wanted type, because the type test comes first in the
            // condition. {"trak", 3} is thus the fourth track, whatever other boxes stand between.
            int seen = 0;
            for (const auto& b : *level)
                if (mp4::fourcc_text(b.type) == type && seen++ == index) {
                    found = &b;
                    break;
                }
            EXPECT_NE(found, nullptr) << type;
            if (!found) return 0;
            level = &found->children;
        }
        // This is where the box header starts, so writing four bytes here replaces the box's size
        // field.
        return found->offset;
    }
    static void put_be32(Bytes& b, std::uint64_t at, std::uint32_t v) {
        // Highest byte first, as MP4 stores its numbers: 0x7ffffff0 is written as 7f ff ff f0. The
        // caller must leave four bytes from `at` inside the buffer.
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    }

    static inline const std::string kPath = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
    static Bytes* intact_;
};
Bytes* DamagedRecording::intact_ = nullptr;

#if VANTORIX_ORACLE_TESTS
std::vector<double> sample_times(const std::vector<SampleInfo>& samples) {
    std::vector<double> t;
    for (const auto& s : samples) t.push_back(s.timestamp_ms);
    return t;
}
#endif

#if VANTORIX_ORACLE_TESTS  // runs an outside program
TEST_F(DamagedRecording, KeepsEveryReadableSample) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("exiftool"), "exiftool");
    ASSERT_GT(intact_->size(), 3'000'000u);
    auto whole = parse_bytes(*intact_, "clip.mp4");
    ASSERT_TRUE(whole && whole->samples);
    const std::vector<double> all = sample_times(*whole->samples);
    ASSERT_EQ(all.size(), 12u);  // the settings sample, then 11 metadata samples

    const std::uint64_t video_stsz = box_offset({{"moov", 0}, {"trak", 0}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"stsz", 0}});
    const std::uint64_t audio_tkhd = box_offset({{"moov", 0}, {"trak", 1}, {"tkhd", 0}});
    // Within stco, 16 bytes come before the first offset: 8 of box header, 4 of version and flags
    // and 4 of entry count. Adding 4 * 4 skips four entries and reaches the fifth.
    const std::uint64_t met_stco = box_offset({{"moov", 0}, {"trak", 3}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"stco", 0}});
    ASSERT_TRUE(video_stsz && audio_tkhd && met_stco);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::size_t dropped;  // metadata samples that cannot be read
    };
    // The first two cases break boxes of other tracks and must cost no metadata. A size of 5 is
    // below the 8 bytes of a box header, and 0x7ffffff0 runs far beyond the track. The third
    // spoils one metadata offset and may cost only that sample.
    const Case cases[] = {
        {"video sample sizes smaller than their header", [&](Bytes& b) { put_be32(b, video_stsz, 5); }, 0},
        {"audio track header beyond its track", [&](Bytes& b) { put_be32(b, audio_tkhd, 0x7ffffff0); }, 0},
        // The metadata track's 11 chunks: the fifth points past the end of the file.
        {"metadata sample past the end", [&](Bytes& b) { put_be32(b, met_stco + 16 + 4 * 4, 0xfffffff0); }, 1},
    };
    const auto dir = std::filesystem::temp_directory_path() / ("vantorix-damaged-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the damages from adding up.
        Bytes damaged = *intact_;
        c.damage(damaged);
        vantorix::log::CaptureSink sink;
        auto r = parse_bytes(damaged, "clip.mp4");
        ASSERT_TRUE(r && r->samples);
        EXPECT_EQ(r->samples->size(), all.size() - c.dropped);
        // Equal times show that the kept samples are also placed as before. After a drop only the
        // count is compared.
        if (c.dropped == 0) EXPECT_EQ(sample_times(*r->samples), all);
        EXPECT_FALSE(sink.filter(vantorix::log::Level::Warn).empty());  // the damage is reported

        // ExifTool reads the same metadata samples from the damaged file.
        const auto path = (dir / "damaged.mp4").string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before ExifTool opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
        auto docs = oracle::exiftool_samples(path);
        // Entries without gyroscope data are not metadata samples and would spoil the count.
        std::erase_if(docs, [](const oracle::ExifSample& d) { return d.gyroscope.empty(); });
        // The settings sample has no counterpart in ExifTool's list, hence the minus one. With one
        // sample dropped, 11 samples here match 10 there.
        EXPECT_EQ(docs.size(), r->samples->size() - 1);
    }
    std::filesystem::remove_all(dir);
}
#endif  // VANTORIX_ORACLE_TESTS

TEST_F(DamagedRecording, CutBeforeTheMovieBoxFailsClearly) {
    const Bytes cut(intact_->begin(), intact_->begin() + 3'000'000);
    // Nothing in the head names the camera, so the input does not take the file.
    auto r = parse_bytes(cut, "clip.mp4");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Unsupported file format");
    // The GoPro reader given the file says why it cannot read it.
    MemoryStream s(cut);
    gopro::GoProState state;
    // Calls the reader directly, since detection has already turned the file away and would never
    // reach it.
    auto samples = gopro::parse(state, s, cut.size(), nullptr, nullptr);
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error().kind, IoErrorKind::UnexpectedEof);
    // The parent is the file itself, which now ends at 3,000,000, and the box that was cut claims
    // to reach further. The message must also say that no moov box came earlier.
    EXPECT_NE(samples.error().message.find("beyond the end of its parent at 3000000; no moov box before it"),
              std::string::npos)
        << samples.error().message;
}

}  // namespace
