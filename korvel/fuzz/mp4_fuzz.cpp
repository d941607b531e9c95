// The box parser, the sample-table builder and the windowed parse under libFuzzer. Any crash,
// hang or oversized allocation (libFuzzer's -malloc_limit_mb) is a finding.

#include "korvel/mp4/helpers.hpp"
#include "korvel/mp4/mp4.hpp"
#include "korvel/util/memory_stream.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

// A virtual file: the input's first half at its start, its second half at its end, zeros between.
class EdgesStream final : public korvel::Stream {
public:
    EdgesStream(const std::uint8_t* d, std::size_t n, std::uint64_t size) : size_(size) {
        head_.assign(d, d + n / 2);
        tail_.assign(d + n / 2, d + n);
    }
    korvel::IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        if (pos_ >= size_) return std::size_t{0};
        const std::size_t n = std::size_t(std::min<std::uint64_t>(out.size(), size_ - pos_));
        std::memset(out.data(), 0, n);
        copy(out.data(), n, 0, head_);
        copy(out.data(), n, size_ - tail_.size(), tail_);
        pos_ += n;
        return n;
    }
    korvel::IoResult<std::uint64_t> seek(std::int64_t off, korvel::SeekFrom from) override {
        const std::int64_t base = from == korvel::SeekFrom::Start ? 0
                                  : from == korvel::SeekFrom::Current ? std::int64_t(pos_)
                                                                      : std::int64_t(size_);
        if (base + off < 0) return std::unexpected(korvel::IoError{korvel::IoErrorKind::InvalidInput, "seek"});
        pos_ = std::uint64_t(base + off);
        return pos_;
    }

private:
    void copy(std::uint8_t* out, std::size_t n, std::uint64_t at, const std::vector<std::uint8_t>& b) {
        const std::uint64_t lo = std::max(at, pos_), hi = std::min(at + b.size(), pos_ + n);
        if (lo < hi) std::memcpy(out + (lo - pos_), b.data() + (lo - at), std::size_t(hi - lo));
    }
    std::vector<std::uint8_t> head_, tail_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

void exercise(const korvel::mp4::Mp4File& f) {
    for (const auto& t : f.tracks) {
        auto table = f.sample_table(t);
        if (!table) continue;
        for (const auto& s : *table) {
            (void)korvel::mp4::track_time_to_us(s.start_time, t.timescale().value_or(0));
            (void)korvel::mp4::track_time_to_us(s.end_time, t.timescale().value_or(0));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto f = korvel::mp4::parse_bytes(bytes)) exercise(*f);
    {
        korvel::MemoryStream s(std::vector<std::uint8_t>(data, data + size));
        if (auto f = korvel::mp4::parse(s)) exercise(*f);
    }
    (void)korvel::last_complete_box_end(bytes);
    (void)korvel::find_between(bytes, "HERO", 0, -4);
    std::vector<std::uint8_t> copy(data, data + size);
    korvel::disable_wave_atoms(copy);
    korvel::patch_mdhd_timescale(copy);
    // The windowed parse of a large file reads tens of MiB; try it on a few inputs only. 11 MiB is
    // read whole; 31 MiB is split into head and tail, and a 64-bit media data box there takes the
    // streaming path.
    if (size > 16 && data[size - 1] == 0x7E) {
        const std::uint64_t virtual_size = (data[0] & 1) ? 31ull << 20 : 11ull << 20;
        EdgesStream s(data, size - 1, virtual_size);
        if (auto f = korvel::parse_mp4_with_trim(s, virtual_size)) exercise(*f);
    }
    return 0;
}
