// The parser against ffprobe on a real GoPro recording and on files ffmpeg writes, and the windowed
// parse on sparse copies of the recording that are too big to read.

#include "korvel/filesystem/filesystem.hpp"
#include <vantorix/platform/system.hpp>
#include "korvel/mp4/helpers.hpp"
#include "korvel/mp4/mp4.hpp"
#include "korvel/util/memory_stream.hpp"
#include "mp4_fixture.hpp"

#include <vantorix/platform/log.hpp>

#include <vantorix/testing/oracle.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace korvel::mp4 {
namespace {

using namespace korvel::mp4::testing;
namespace stdfs = std::filesystem;

const std::string kGoPro = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";

#if VANTORIX_ORACLE_TESTS
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}
#endif  // VANTORIX_ORACLE_TESTS

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    return out;
}

struct ProbeStream {
    std::string handler_name, codec_tag, time_base;
    std::int64_t duration_ts = -1;
    std::uint64_t nb_frames = 0;
};
struct ProbePacket {
    std::uint64_t pos, size;
    std::int64_t pts, duration;
};

#if VANTORIX_ORACLE_TESTS
std::vector<ProbeStream> probe_streams(const std::string& path) {
    std::vector<ProbeStream> out;
    const std::string text = run("ffprobe -v error -show_entries stream=codec_tag_string,time_base,duration_ts,nb_frames:"
                                 "stream_tags=handler_name -of default=nw=0 '" + path + "'");
    for (const auto& line : split(text, '\n')) {
        if (line == "[STREAM]") out.emplace_back();
        if (out.empty()) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "TAG:handler_name") out.back().handler_name = v;
        if (k == "codec_tag_string") out.back().codec_tag = v;
        if (k == "time_base") out.back().time_base = v;
        if (k == "duration_ts" && v != "N/A") out.back().duration_ts = std::stoll(v);
        if (k == "nb_frames" && v != "N/A") out.back().nb_frames = std::stoull(v);
    }
    return out;
}

std::map<int, std::vector<ProbePacket>> probe_packets(const std::string& path) {
    std::map<int, std::vector<ProbePacket>> out;
    const std::string text =
        run("ffprobe -v error -show_entries packet=stream_index,pos,size,pts,duration -of csv=p=0 '" + path + "'");
    for (const auto& line : split(text, '\n')) {
        // The field order is ffprobe's own: stream_index, pts, duration, size, pos.
        auto f = split(line, ',');
        if (f.size() < 5) continue;
        // A duration ffprobe cannot tell (a delta of 0) shows as N/A and is not compared.
        const std::int64_t duration = f[2] == "N/A" ? -1 : std::stoll(f[2]);
        out[std::stoi(f[0])].push_back({std::stoull(f[4]), std::stoull(f[3]), std::stoll(f[1]), duration});
    }
    return out;
}

std::string fourcc_string(std::uint32_t c) { return fourcc_text(c); }

// The first non-empty edit's media time: ffprobe shows times shifted by it.
std::int64_t edit_shift(const Track& t) {
    if (!t.edit_list) return 0;
    for (const auto& e : *t.edit_list)
        if (e.media_time >= 0) return e.media_time;
    return 0;
}

// Every track, every sample: byte range and times as ffprobe reports them.
void expect_matches_ffprobe(const Mp4File& f, const std::string& path) {
    const auto streams = probe_streams(path);
    const auto packets = probe_packets(path);
    ASSERT_EQ(f.tracks.size(), streams.size());
    for (std::size_t i = 0; i < f.tracks.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i));
        const Track& t = f.tracks[i];
        const ProbeStream& p = streams[i];
        // ffprobe keeps the length byte of a QuickTime counted name; the parser drops it.
        std::string probe_name = p.handler_name;
        if (!probe_name.empty() && std::uint8_t(probe_name[0]) == probe_name.size() - 1) probe_name.erase(0, 1);
        if (!probe_name.empty()) {
            EXPECT_EQ(t.handler_name, probe_name);
        }
        ASSERT_FALSE(t.sample_entry_types.empty());
        EXPECT_EQ(fourcc_string(t.sample_entry_types[0]), p.codec_tag);
        ASSERT_TRUE(t.timescale());
        EXPECT_EQ("1/" + std::to_string(*t.timescale()), p.time_base);
        auto table = f.sample_table(t);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->size(), p.nb_frames);
        const auto it = packets.find(int(i));
        ASSERT_NE(it, packets.end());
        const auto& pk = it->second;
        ASSERT_EQ(pk.size(), table->size());
        const std::int64_t shift = edit_shift(t);
        // ffmpeg shortens the last sample in presentation order to the track's end; the table
        // keeps its own delta there, so that one duration is not compared.
        std::size_t last = 0;
        for (std::size_t k = 1; k < pk.size(); ++k)
            if (pk[k].pts >= pk[last].pts) last = k;
        for (std::size_t k = 0; k < pk.size(); ++k) {
            SCOPED_TRACE("sample " + std::to_string(k));
            const Sample& s = (*table)[k];
            ASSERT_EQ(s.start_offset, pk[k].pos);
            ASSERT_EQ(s.end_offset - s.start_offset, pk[k].size);
            ASSERT_EQ(s.start_time - shift, pk[k].pts);
            if (pk[k].duration >= 0 && k != last) {
                ASSERT_EQ(s.end_time - s.start_time, pk[k].duration);
            }
        }
    }
}
#endif  // VANTORIX_ORACLE_TESTS

Mp4File parse_path(const std::string& path) {
    auto opened = filesystem::open_file(path);
    if (!opened) {
        ADD_FAILURE() << "cannot open " << path << ": " << opened.error().debug_text();
        return Mp4File{};
    }
    auto f = parse_mp4_with_trim(*opened->stream, opened->size);
    EXPECT_TRUE(f) << f.error().text();
    return f ? std::move(*f) : Mp4File{};
}

#if VANTORIX_ORACLE_TESTS
TEST(Mp4RealFile, GoProRecordingMatchesFfprobe) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("ffprobe"), "ffprobe");
    const Mp4File f = parse_path(kGoPro);
    expect_matches_ffprobe(f, kGoPro);
    ASSERT_EQ(f.tracks.size(), 5u);
    const Track& met = f.tracks[3];
    EXPECT_EQ(met.kind, TrackKind::Metadata);
    EXPECT_EQ(met.handler_name, "GoPro MET  ");
    // The media header's own values (ffprobe derives its stream duration differently), and the
    // last sample's delta from the time-to-sample table: 10 x 1001, then 533.
    EXPECT_EQ(met.duration(), 10543u);
    EXPECT_EQ(f.sample_table(met)->back().end_time - f.sample_table(met)->back().start_time, 533);
    EXPECT_EQ(f.tracks[0].duration(), 945945u);
    EXPECT_EQ(f.tracks[0].tkhd->width >> 16, 848u);
    EXPECT_EQ(f.tracks[0].tkhd->height >> 16, 480u);
    // Every GPMF payload starts with its DEVC container.
    auto opened = filesystem::open_file(kGoPro);
    ASSERT_TRUE(opened);
    const auto met_table = f.sample_table(met);
    ASSERT_TRUE(met_table);
    for (const Sample& s : *met_table) {
        std::uint8_t four[4];
        ASSERT_TRUE(opened->stream->seek(std::int64_t(s.start_offset), SeekFrom::Start));
        ASSERT_TRUE(opened->stream->read_exact(four));
        EXPECT_EQ(std::string(four, four + 4), "DEVC");
    }
}
#endif  // VANTORIX_ORACLE_TESTS

// A temporary folder removed at the end of the test.
struct TempDir {
    stdfs::path path;
    TempDir() {
        path = stdfs::temp_directory_path() / ("korvel-mp4-" + std::to_string(vantorix::platform::process_id()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        stdfs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
};

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The recording with its media data box grown to make the file `size` bytes (the growth is a hole
// in a sparse file), the movie box moved to the end, and `garbage` bytes after it. The sample
// offsets stay valid because the media data keeps its place.
std::string sparse_copy(const stdfs::path& dir, std::uint64_t size, bool mdat64, bool zero_met_timescale,
                        std::uint64_t garbage = 0) {
    Bytes src = read_all(kGoPro);
    const std::size_t mdat_at = 20, moov_at = 3638610;
    Bytes moov_box(src.begin() + moov_at, src.end());
    if (zero_met_timescale) {
        // The "GoPro MET" track's media header: its timescale sits 16 bytes after the type.
        const std::string name = "GoPro MET";
        auto n = std::search(moov_box.begin(), moov_box.end(), name.begin(), name.end()) - moov_box.begin();
        const std::string mdhd = "mdhd";
        auto m = std::find_end(moov_box.begin(), moov_box.begin() + n, mdhd.begin(), mdhd.end()) - moov_box.begin();
        std::memset(&moov_box[std::size_t(m) + 16], 0, 4);
    }
    const Bytes payload(src.begin() + mdat_at + 8, src.begin() + moov_at);
    const std::string path = (dir / ("big-" + std::to_string(size) + ".mp4")).string();
    std::ofstream out(path, std::ios::binary);
    // With the 64-bit header the file type box shrinks to its major brand, so the payload keeps
    // its offset and the sample offsets stay true.
    const Bytes ftyp_box = mdat64 ? box("ftyp", W{}.str("mp41").d) : Bytes(src.begin(), src.begin() + 20);
    out.write(reinterpret_cast<const char*>(ftyp_box.data()), std::streamsize(ftyp_box.size()));
    const std::uint64_t moov_pos = size - moov_box.size() - garbage;
    Bytes header = mdat64 ? W{}.u32(1).str("mdat").u64(moov_pos - 12).d
                          : W{}.u32(std::uint32_t(moov_pos - 20)).str("mdat").d;
    EXPECT_EQ(header.size(), mdat64 ? 16u : 8u);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
    out.seekp(std::streamoff(moov_pos));
    out.write(reinterpret_cast<const char*>(moov_box.data()), std::streamsize(moov_box.size()));
    if (garbage) {
        const Bytes junk(std::size_t(garbage), 0x5A);
        out.write(reinterpret_cast<const char*>(junk.data()), std::streamsize(junk.size()));
    }
    return path;
}

std::vector<Sample> met_samples(const Mp4File& f) {
    for (const Track& t : f.tracks)
        if (t.handler_name.starts_with("GoPro MET")) return f.sample_table(t).value_or(std::vector<Sample>{});
    return {};
}

bool same_samples(const std::vector<Sample>& a, const std::vector<Sample>& b) {
    if (a.size() != b.size() || a.empty()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].start_offset != b[i].start_offset || a[i].end_offset != b[i].end_offset ||
            a[i].start_time != b[i].start_time || a[i].end_time != b[i].end_time)
            return false;
    return true;
}

TEST(Mp4RealFile, HugeSparseCopiesGoThroughTheWindow) {
    TempDir dir;
    const Mp4File original = parse_path(kGoPro);
    const auto want = met_samples(original);
    ASSERT_EQ(want.size(), 11u);
    struct Case {
        std::uint64_t size;
        bool mdat64;
        std::uint64_t garbage;
    };
    for (const Case c : {Case{1ull << 30, false, 0}, Case{1ull << 30, false, 1000}, Case{(5ull << 30) + 12345, true, 0},
                         Case{31ull << 30, true, 0}}) {
        SCOPED_TRACE(c.size);
        const std::string path = sparse_copy(dir.path, c.size, c.mdat64, true, c.garbage);
        vantorix::log::CaptureSink sink;
        const Mp4File f = parse_path(path);
        // The zeroed timescale of the metadata track is repaired from its handler name.
        EXPECT_TRUE(sink.contains("Track GoPro MET timescale is 0, trying patching it to 1000"));
        EXPECT_EQ(sink.contains("Garbage found at the end of the file, removing 1000 bytes from the end."), c.garbage == 1000);
        ASSERT_EQ(f.tracks.size(), 5u);
        EXPECT_EQ(f.tracks[3].timescale(), 1000u);
        EXPECT_TRUE(same_samples(met_samples(f), want));
        EXPECT_EQ(f.tracks[0].sample_table(f.source_size)->size(), 315u);
        stdfs::remove(path);
    }
}

TEST(Mp4RealFile, SmallCopyWithZeroTimescaleIsNotRepaired) {
    TempDir dir;
    const std::string path = sparse_copy(dir.path, 5ull << 20, false, true);
    vantorix::log::CaptureSink sink;
    const Mp4File f = parse_path(path);
    ASSERT_EQ(f.tracks.size(), 5u);
    EXPECT_EQ(f.tracks[3].timescale(), 0u);
    EXPECT_FALSE(sink.contains("timescale is 0"));
}

#if VANTORIX_ORACLE_TESTS
// Files ffmpeg writes: B-frames (composition offsets and an edit list), MOV and MP4, the movie box
// first or last, and garbage appended.
TEST(Mp4RealFile, FfmpegFilesMatchFfprobe) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("ffprobe") && vantorix::testing::has_program("ffmpeg"), "ffmpeg and ffprobe");
    TempDir dir;
    struct Case {
        const char* name;
        const char* args;
    };
    const Case cases[] = {
        {"plain.mp4", "-c:v libx264 -bf 2 -g 12 -c:a aac"},
        {"faststart.mp4", "-c:v libx264 -bf 2 -g 12 -c:a aac -movflags +faststart"},
        {"qt.mov", "-c:v libx264 -bf 3 -c:a aac"},
        {"mpeg4.mp4", "-c:v mpeg4 -bf 2 -an"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path / c.name).string();
        const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30:duration=2 "
                                            "-f lavfi -i sine=frequency=440:duration=2 ") +
                                c.args + " '" + path + "' 2>&1";
        ASSERT_EQ(run(cmd), "");
        const Mp4File f = parse_path(path);
        expect_matches_ffprobe(f, path);
        // Grown with zeros (a hole) to 1 GiB and to 6 GiB, the file goes through the head-and-tail
        // window and the streaming reader; the tracks and their tables stay the same.
        for (std::uint64_t size : {1ull << 30, 6ull << 30}) {
            SCOPED_TRACE(size);
            const std::string big = path + ".big";
            stdfs::copy_file(path, big, stdfs::copy_options::overwrite_existing);
            stdfs::resize_file(big, size);
            const Mp4File g = parse_path(big);
            ASSERT_EQ(g.tracks.size(), f.tracks.size());
            EXPECT_EQ(g.source_size, size);
            for (std::size_t i = 0; i < f.tracks.size(); ++i) {
                EXPECT_EQ(g.tracks[i].handler_name, f.tracks[i].handler_name);
                EXPECT_EQ(g.tracks[i].timescale(), f.tracks[i].timescale());
                const auto a = f.sample_table(f.tracks[i]), b = g.sample_table(g.tracks[i]);
                ASSERT_TRUE(a && b);
                ASSERT_EQ(a->size(), b->size());
                for (std::size_t k = 0; k < a->size(); ++k) {
                    ASSERT_EQ((*a)[k].start_offset, (*b)[k].start_offset);
                    ASSERT_EQ((*a)[k].end_offset, (*b)[k].end_offset);
                    ASSERT_EQ((*a)[k].start_time, (*b)[k].start_time);
                    ASSERT_EQ((*a)[k].end_time, (*b)[k].end_time);
                }
            }
            stdfs::remove(big);
        }
        // A few bytes of garbage appended change nothing the parser reports.
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << std::string(3, '\x7f');
        }
        const Mp4File g = parse_path(path);
        ASSERT_EQ(g.tracks.size(), f.tracks.size());
    }
}
#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace korvel::mp4
