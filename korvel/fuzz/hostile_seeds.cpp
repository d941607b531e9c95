// Writes the seeds of the two amplifying families into four folders under the one given: MP4
// files whose many tracks all point at one payload (CAMM, Blackmagic RAW, Film it) and blackbox
// logs whose fields take no bytes. A reader that decodes such a file once per track, or makes a
// frame of every marker byte, goes past the fuzz run's memory limit on them.

#include "hostile_files.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using korvel::hostile::Bytes;

bool write(const std::filesystem::path& dir, const std::string& name, const Bytes& b) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return static_cast<bool>(out);
}

// The cinema target names its input by the size modulo 4 ("clip.braw" for 1): padding in the
// payload's last record gives the Blackmagic seed that size.
Bytes sized_for_braw(std::size_t tracks, std::size_t payload) {
    for (std::size_t extra = 0;; ++extra) {
        Bytes b = korvel::hostile::braw_tracks(tracks, payload + extra);
        if (b.size() % 4 == 1) return b;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    using namespace korvel::hostile;
    const bool ok = write(root / "blackbox", "null_fields.bbl", blackbox_null_fields(256, 100'000, false)) &&
                    write(root / "blackbox", "increment_only.bbl", blackbox_null_fields(256, 100'000, true)) &&
                    write(root / "camm", "aliased_tracks.mp4", camm_tracks(700, 256 * 1024)) &&
                    write(root / "camm", "aliased_tracks_braw", sized_for_braw(700, 256 * 1024)) &&
                    write(root / "film_it", "aliased_tracks.mp4", film_it_tracks(1000, 256 * 1024));
    if (!ok) std::fprintf(stderr, "hostile_seeds: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
