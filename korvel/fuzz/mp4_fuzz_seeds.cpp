// Writes the box parser's seed corpus: small files built with the tests' MP4 writer, and the movie
// box of the GoPro recording given on the command line (its media data left out). With a second
// folder it also writes the telemetry input's seeds there: the whole recording, and copies of it
// damaged outside the metadata track (a bad box size in another track) and in one metadata sample
// (a chunk offset past the end of the file), whose readable samples the reader must keep.

#include "korvel/mp4/mp4.hpp"
#include "mp4_fixture.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace korvel::mp4::testing;

namespace {

void write(const std::string& dir, const std::string& name, const Bytes& b) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The offset of the box reached by `path` (type, index among siblings of that type), or 0.
std::uint64_t box_at(const korvel::mp4::Mp4File& f, std::initializer_list<std::pair<const char*, int>> path) {
    const std::vector<korvel::mp4::Box>* level = &f.boxes;
    const korvel::mp4::Box* found = nullptr;
    for (auto [type, index] : path) {
        found = nullptr;
        int seen = 0;
        for (const auto& b : *level)
            if (korvel::mp4::fourcc_text(b.type) == type && seen++ == index) {
                found = &b;
                break;
            }
        if (!found) return 0;
        level = &found->children;
    }
    return found->offset;
}

void put_be32(Bytes& b, std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

bool write_damaged(const std::string& dir, const Bytes& src) {
    auto tree = korvel::mp4::parse_bytes(src);
    if (!tree) return false;
    const std::uint64_t video_stsz = box_at(*tree, {{"moov", 0}, {"trak", 0}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"stsz", 0}});
    const std::uint64_t audio_tkhd = box_at(*tree, {{"moov", 0}, {"trak", 1}, {"tkhd", 0}});
    std::uint64_t met_stco = 0;
    for (int t = 0; t < int(tree->tracks.size()); ++t)
        if (tree->tracks[std::size_t(t)].handler_name.starts_with("GoPro MET"))
            met_stco = box_at(*tree, {{"moov", 0}, {"trak", t}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {"stco", 0}});
    if (!video_stsz || !audio_tkhd || !met_stco) return false;
    write(dir, "recording.mp4", src);
    Bytes b = src;
    put_be32(b, video_stsz, 5);  // smaller than its header
    write(dir, "recording_bad_video_table.mp4", b);
    b = src;
    put_be32(b, audio_tkhd, 0x7ffffff0);  // beyond its track
    write(dir, "recording_bad_audio_header.mp4", b);
    b = src;
    put_be32(b, met_stco + 16 + 4 * 4, 0xfffffff0);  // the fifth metadata chunk past the end
    write(dir, "recording_sample_past_end.mp4", b);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mp4_fuzz_seeds <output folder> [recording.mp4 [telemetry seed folder]]\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }

    TrackLayout meta;
    TrackLayout video;
    video.handler = "vide";
    video.name = "Video";
    video.sample_entry = "avc1";
    video.ctts = std::vector<std::pair<std::uint32_t, std::int32_t>>{{1, 100}, {2, 0}};
    video.elst = std::vector<std::pair<std::int64_t, std::uint64_t>>{{100, 3000}};
    TrackLayout wide = meta;
    wide.co64 = true;
    wide.mdhd_version = 1;
    wide.chunks = std::vector<std::uint64_t>{1ull << 33};
    write(dir, "two_tracks.mp4", cat({ftyp(), moov({video, meta}), box("mdat", Bytes(64, 1))}));
    write(dir, "co64.mp4", cat({ftyp(), box64("mdat", Bytes(16, 2)), moov({wide})}));
    write(dir, "size0.mp4", cat({ftyp(), moov({meta}), W{}.u32(0).str("mdat").zeros(32).d}));
    TrackLayout zero = meta;
    zero.timescale = 0;
    write(dir, "zero_timescale.mp4", cat({ftyp(), moov({zero})}));
    write(dir, "wave.mov", cat({ftyp(), box("wave", cat({box("frma", W{}.str("mp4a").d), box("enda", W{}.u16(1).d)})),
                               moov({meta})}));

    if (argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        const Bytes src((std::istreambuf_iterator<char>(in)), {});
        // Keep every top-level box but the media data.
        Bytes kept;
        std::size_t pos = 0;
        while (pos + 8 <= src.size()) {
            const std::uint64_t size = (std::uint64_t(src[pos]) << 24) | (src[pos + 1] << 16) | (src[pos + 2] << 8) | src[pos + 3];
            if (size < 8 || pos + size > src.size()) break;
            if (std::string(src.begin() + std::ptrdiff_t(pos) + 4, src.begin() + std::ptrdiff_t(pos) + 8) != "mdat")
                kept.insert(kept.end(), src.begin() + std::ptrdiff_t(pos), src.begin() + std::ptrdiff_t(pos + size));
            pos += size;
        }
        write(dir, "recording_moov.mp4", kept);
        if (argc > 3) {
            std::filesystem::create_directories(argv[3], ec);
            if (ec || !write_damaged(argv[3], src)) {
                std::fprintf(stderr, "cannot write the damaged copies of %s into %s\n", argv[2], argv[3]);
                return 1;
            }
        }
    }
    return 0;
}
