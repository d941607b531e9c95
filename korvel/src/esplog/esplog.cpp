/*
 * Reads a log of records, each led by a one-byte type, and returns a single sample with the
 * gyroscope and accelerometer series. Gyroscope blocks and accelerometer samples wait in two
 * queues until a duration record gives them times and units. An algorithm record has to come
 * before the gyroscope blocks, since it sets how many triples a block holds. A damaged or unknown
 * record ends the reading but keeps what was decoded; without a gyroscope sample the result is an
 * error.
 */
#include "korvel/esplog/esplog.hpp"

#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/buffered_reader.hpp"
#include "korvel/util/text.hpp"

#include <vantorix/platform/log.hpp>

#include <numbers>
#include <string>

namespace korvel::esplog {
namespace {

constexpr std::string_view kTarget = "korvel::esplog";
constexpr std::size_t kWindow = 8000;
constexpr double kRadianUnit = 7.450580596923828e-9;       // 2^-27 rad per gyroscope count
constexpr double kAccelUnit = 0.0004882961516159551;       // 16 g per 32767 counts

// The values are the type bytes in the log, so they cannot be renumbered.
enum Record : std::uint8_t {
    AlgorithmRevision = 1,
    BlockDuration = 2,
    GyroBlock = 3,
    AccelHeader = 4,
    AccelSamples = 5,
    TimeGap = 6,
    Orientation = 7,
};

class Reader {
public:
    explicit Reader(Stream& s) : in_(s) {}

    // Builds the number from little-endian bytes on a host of either byte order; FE FF read as
    // int16_t is 0xFFFE, which is -2.
    template <typename T>
    IoResult<T> le() {
        std::array<std::uint8_t, sizeof(T)> b{};
        if (auto r = in_.read_exact(b); !r) return std::unexpected(r.error());
        std::make_unsigned_t<T> u = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::make_unsigned_t<T>>(b[i]) << (8 * i);
        return static_cast<T>(u);
    }
    // Fills as much of `out` as the stream holds.
    IoResult<std::size_t> fill(std::span<std::uint8_t> out) {
        std::size_t n = 0;
        while (n < out.size()) {
            auto r = in_.read(out.subspan(n));
            if (!r) return std::unexpected(r.error());
            // A read of 0 bytes is the end of the stream, so a short count is a result here and
            // not an error.
            if (*r == 0) break;
            n += *r;
        }
        return n;
    }
    BufferedReader& stream() { return in_; }

private:
    BufferedReader in_;
};

}  // namespace

IoResult<std::vector<SampleInfo>> parse(Stream& stream, const ProgressCallback& progress, const CancelFlag& cancel) {
    Reader in(stream);
    std::array<std::uint8_t, 7> magic{};
    if (auto r = in.stream().read_exact(magic); !r) return std::unexpected(r.error());

    std::vector<std::uint8_t> window(kWindow);
    std::vector<Triple> decoded;
    // Running sum handed from one gyroscope block to the next, because blocks hold differences.
    Triple running{};
    std::vector<Triple> pending_gyro;
    std::vector<std::array<std::int16_t, 3>> pending_accel;
    double time = 0.0;
    std::string orientation = "xyz";
    std::size_t accel_count = 0;
    Vec_TimeVector3_f64 gyro, accel;

    // One record; an error value is a damaged record, `false` a quiet end of the log.
    const auto record = [&](std::uint8_t type) -> IoResult<bool> {
        switch (type) {
            case AlgorithmRevision: {
                auto rev = in.le<std::uint8_t>();
                if (!rev) return std::unexpected(rev.error());
                if (*rev != 1) return std::unexpected(IoError::other("Unsupported algo revision"));
                auto n = in.le<std::uint16_t>();
                if (!n) return std::unexpected(n.error());
                decoded.assign(*n, Triple{});
                return true;
            }
            case BlockDuration: {
                auto d = in.le<std::uint32_t>();
                if (!d) return std::unexpected(d.error());
                const double duration = *d;
                const double n = static_cast<double>(pending_gyro.size());
                // The queued values are angle counts per sample, so they are multiplied by the
                // sample rate and turned from radians to degrees. 100 samples in 50000 µs are 2000
                // per second, which makes one count about 0.000854 deg/s.
                const double f = ((((n / duration) * 1000000.0) * 180.0) / std::numbers::pi) * kRadianUnit;
                const double span = duration * 0.000001;
                for (std::size_t k = 0; k < pending_gyro.size(); ++k) {
                    const auto& g = pending_gyro[k];
                    gyro.push_back({(static_cast<double>(k) / n) * span + time, g[0] * f, g[1] * f, g[2] * f});
                }
                // The accelerometer has its own count over the same span: 10 samples in 0.05 s are
                // 0.005 s apart.
                const double m = static_cast<double>(pending_accel.size());
                for (std::size_t k = 0; k < pending_accel.size(); ++k) {
                    const auto& a = pending_accel[k];
                    accel.push_back({(static_cast<double>(k) / m) * span + time, a[0] * kAccelUnit, a[1] * kAccelUnit,
                                     a[2] * kAccelUnit});
                }
                pending_gyro.clear();
                pending_accel.clear();
                time += span;
                return true;
            }
            case GyroBlock: {
                // A block does not state its compressed length, so a full window is read and the
                // part the decoder did not use is given back: 8000 read and 1200 consumed means a
                // seek of -6800. The subtraction is signed, as it would wrap in size_t.
                auto got = in.fill(window);
                if (!got) return std::unexpected(got.error());
                auto block = decompress_esplog(running, std::span(window).first(*got), decoded);
                if (!block) return false;
                pending_gyro.insert(pending_gyro.end(), decoded.begin(), decoded.end());
                running = block->running;
                const auto back = static_cast<std::int64_t>(block->consumed) - static_cast<std::int64_t>(*got);
                if (auto r = in.stream().seek_relative(back); !r) return std::unexpected(r.error());
                return true;
            }
            case AccelHeader: {
                auto k = in.le<std::uint8_t>();
                if (!k) return std::unexpected(k.error());
                // This byte is read only to keep the stream in step; the count before it holds for
                // accelerometer samples until the next header.
                if (auto unused = in.le<std::uint8_t>(); !unused) return std::unexpected(unused.error());
                accel_count = *k;
                return true;
            }
            case AccelSamples:
                for (std::size_t i = 0; i < accel_count; ++i) {
                    std::array<std::int16_t, 3> a{};
                    for (auto& x : a) {
                        auto v = in.le<std::int16_t>();
                        if (!v) return std::unexpected(v.error());
                        x = *v;
                    }
                    pending_accel.push_back(a);
                }
                return true;
            case TimeGap: {
                auto gap = in.le<std::int32_t>();
                if (!gap) return std::unexpected(gap.error());
                // The gap is in signed microseconds: 250000 moves the following samples 0.25 s
                // later.
                time += *gap * 0.000001;
                return true;
            }
            case Orientation: {
                std::array<std::uint8_t, 3> b{};
                if (auto r = in.stream().read_exact(b); !r) return std::unexpected(r.error());
                const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
                // Bytes that are not UTF-8 come back changed from the lossy conversion, and the
                // default order is used for them.
                orientation = from_utf8_lossy(text) == text ? std::string(text) : std::string("xyz");
                return true;
            }
            // Records carry no common length field, so an unknown type cannot be skipped and ends
            // the log.
            default: return false;
        }
    };

    for (;;) {
        auto type = in.le<std::uint8_t>();
        if (!type) break;
        if (is_cancelled(cancel)) break;
        auto handled = record(*type);
        if (!handled) {
            VX_WARN(kTarget, "Unknown error during decode: {}", escape_for_log(handled.error().message));
            break;
        }
        if (!*handled) break;
        auto pos = in.stream().position();
        if (!pos) {
            VX_WARN(kTarget, "Unknown error during decode: {}", escape_for_log(pos.error().message));
            break;
        }
        // A byte position, not a fraction.
        if (progress) progress(static_cast<double>(*pos));
    }

    // Also guards front() and back() below, which need at least one element.
    if (gyro.empty()) {
        VX_ERROR(kTarget, "No samples decoded");
        return std::unexpected(IoError::other("Could not decode any samples in this log file"));
    }
    std::vector<SampleInfo> out(1);
    out[0].timestamp_ms = gyro.front().t;
    out[0].duration_ms = gyro.back().t - gyro.front().t;
    GroupedTagMap map;
    // Moves both series away, so the times above have to be taken first.
    insert_imu_series(map, std::move(accel), std::move(gyro), "g", "deg/s");
    insert_imu_orientation(map, orientation, true);
    out[0].tag_map = std::move(map);
    return out;
}

}  // namespace korvel::esplog
