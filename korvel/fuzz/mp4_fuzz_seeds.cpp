// Writes the box parser's seed corpus: small files built with the tests' MP4 writer, and the movie
// box of the GoPro recording given on the command line (its media data left out).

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mp4_fuzz_seeds <output folder> [recording.mp4]\n");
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
    }
    return 0;
}
