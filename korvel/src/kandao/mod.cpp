/*
 * Collects one SampleInfo per device from a stream in which text markers introduce binary blocks.
 * parse() reads 17-byte windows, looks for a marker in each, moves the stream to the byte after
 * the marker and reads that block's records through the read_* helpers. The records gather in one
 * shared Block, which emit() turns into tags and clears when the next device number arrives or the
 * scan ends. A failed read returns the error and drops the devices already finished, while a
 * cancelled scan returns what it has.
 */
#include "korvel/kandao/kandao.hpp"

#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/buffered_reader.hpp"
#include "korvel/util/search.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

namespace korvel::kandao {

namespace {

// The longest marker, "NARWAL_DEVICE_ID=", is exactly 17 bytes and fills a window. The `last`
// values passed to marker_at are 17 minus the marker's length, such as 9 for the 8 bytes of
// "GYROACC=".
constexpr std::size_t kWindow = 17;
constexpr std::size_t kBuffer = 8 * 1024;

using Window = std::array<std::uint8_t, kWindow>;

// The first offset at or below `last` where `marker` stands in the window.
std::optional<std::size_t> marker_at(const Window& w, std::string_view marker, std::size_t last) {
    // The second test keeps memcmp inside the window even when `last` is larger than the marker
    // allows.
    for (std::size_t i = 0; i <= last && i + marker.size() <= w.size(); ++i)
        if (std::memcmp(w.data() + i, marker.data(), marker.size()) == 0) return i;
    return std::nullopt;
}

// Little-endian fields read one by one from the buffered stream.
template <typename T>
IoResult<T> read_le(BufferedReader& in) {
    std::array<std::uint8_t, sizeof(T)> b{};
    if (auto r = in.read_exact(b); !r) return std::unexpected(r.error());
    // The stream's bytes are little-endian, so a big-endian host has to reverse them before the
    // bit_cast.
    if constexpr (std::endian::native == std::endian::big) std::reverse(b.begin(), b.end());
    return std::bit_cast<T>(b);
}

// Two characters as an unsigned decimal number: an optional leading "+", then digits.
std::optional<std::uint32_t> device_number(std::uint8_t a, std::uint8_t b) {
    // "07" gives 7 and "+5" gives 5. A digit followed by anything but a digit gives nothing, and
    // parse() then keeps the current device.
    const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    if (a == '+') return digit(b) ? std::optional<std::uint32_t>(b - '0') : std::nullopt;
    if (!digit(a) || !digit(b)) return std::nullopt;
    return std::uint32_t((a - '0') * 10 + (b - '0'));
}

// The samples gathered for one device, with the time span of their records. Lists hold seconds,
// while first_ms and last_ms hold milliseconds.
struct Block {
    Vec_TimeVector3_f64 gyro, accel, mag;
    std::optional<double> first_ms;
    double last_ms = 0.0;

    // First and last follow reading order and are not a minimum and maximum, so records must be
    // reported in the order they are read.
    void saw(double t_ms) {
        last_ms = t_ms;
        if (!first_ms) first_ms = t_ms;
    }
};

// Moves the lists out of `b` and leaves it empty for the next device, so a block can be emitted
// once.
SampleInfo emit(std::uint32_t device, Block& b) {
    using G = TagGroup;
    using K = TagKey;
    GroupedTagMap map;
    insert_tag(map, parsed_tag(G::Default, K::custom("DeviceID"), "Device ID", device));
    insert_tag(map, parsed_tag(G::Accelerometer, K::Data, "Accelerometer data", std::move(b.accel)));
    insert_tag(map, parsed_tag(G::Gyroscope, K::Data, "Gyroscope data", std::move(b.gyro)));
    insert_tag(map, parsed_tag(G::Magnetometer, K::Data, "Magnetometer data", std::move(b.mag)));
    insert_tag(map, parsed_tag(G::Accelerometer, K::Unit, "Accelerometer unit", std::string("g")));
    insert_tag(map, parsed_tag(G::Gyroscope, K::Unit, "Gyroscope unit", std::string("deg/s")));
    insert_tag(map, parsed_tag(G::Magnetometer, K::Unit, "Magnetometer unit", std::string("μT")));
    for (G g : {G::Gyroscope, G::Accelerometer, G::Magnetometer})
        insert_tag(map, parsed_tag(g, K::Orientation, "IMU orientation", std::string("xYz")));
    // Without any record both the start and the span are 0. With records from 500 ms to 1500 ms
    // they are 500 and 1000.
    const double first = b.first_ms.value_or(0.0);
    SampleInfo s{std::move(map), 0, 0, first, b.first_ms ? b.last_ms - first : 0.0};
    // The moved-from lists have no defined content and first_ms still holds the old start, so the
    // whole block is replaced. This has to come after the times are read above.
    b = Block{};
    return s;
}

// A record's time: milliseconds, and seconds for the lists.
IoResult<double> read_time_ms(BufferedReader& in) {
    // The stored value is in microseconds: 1500000 becomes 1500.0 ms, and the callers divide by
    // 1000 again to store 1.5 s.
    auto us = read_le<std::uint64_t>(in);
    if (!us) return std::unexpected(us.error());
    return static_cast<double>(*us) / 1000.0;
}

IoResult<Vector3<double>> read_vector(BufferedReader& in, double divisor) {
    Vector3<double> v;
    // Each vector is three signed 16-bit values, 6 bytes in the order x, y, z.
    for (double* c : {&v.x, &v.y, &v.z}) {
        auto raw = read_le<std::int16_t>(in);
        if (!raw) return std::unexpected(raw.error());
        *c = static_cast<double>(*raw) / divisor;
    }
    return v;
}

}  // namespace

std::optional<KandaoReader> detect(std::span<const std::uint8_t> window) {
    // Both markers must stand somewhere in the window; their order and distance do not matter.
    if (contains_bytes(window, "KANDAO_IMU_DATA") && contains_bytes(window, "GYROACC")) return KandaoReader{};
    return std::nullopt;
}

IoResult<std::vector<SampleInfo>> parse(Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
    BufferedReader in(stream, kBuffer);
    std::vector<SampleInfo> out;
    // Stays empty until the first valid number. Records read before that stay in `block` and go to
    // the first device.
    std::optional<std::uint32_t> device;
    Block block;
    const auto seek = [&](std::int64_t by) { return in.seek_relative(by); };
    for (;;) {
        auto p = in.position();
        if (!p) return std::unexpected(p.error());
        // The difference is compared as signed, so a position past the end counts as negative
        // instead of wrapping to a huge remainder. With size 100, position 84 leaves 16 bytes and
        // ends the scan, and position 105 gives -5 and ends it too.
        if (static_cast<std::int64_t>(size - *p) < static_cast<std::int64_t>(kWindow) || is_cancelled(cancel)) break;
        if (size != 0 && progress) progress(static_cast<double>(*p) / static_cast<double>(size));
        Window w{};
        if (auto r = in.read_exact(w); !r) return std::unexpected(r.error());

        if (std::memcmp(w.data(), "NARWAL_DEVICE_ID=", kWindow) == 0) {
            std::array<std::uint8_t, 2> id{};
            if (auto r = in.read_exact(id); !r) return std::unexpected(r.error());
            if (auto n = device_number(id[0], id[1])) {
                // A new number closes the previous device, so its records must be emitted before
                // `device` changes.
                if (device) out.push_back(emit(*device, block));
                device = n;
            }
        }
        if (auto i = marker_at(w, "KANDAO_IMU_DATA=", 1)) {
            // The window is already consumed, so the step is relative to its end. A marker at
            // offset 1 ends at 1 + 16 = 17 and needs no move; at offset 0 the stream goes back one
            // byte.
            if (auto r = seek(std::int64_t(*i + 16) - std::int64_t(kWindow)); !r) return std::unexpected(r.error());
            // The header is read to get past its 60 bytes; its content is not used.
            std::array<std::uint8_t, 60> header{};
            if (auto r = in.read_exact(header); !r) return std::unexpected(r.error());
        }
        if (auto i = marker_at(w, "GYROACC=", 9)) {
            // For a marker at offset 3 the step is 3 + 8 - 17 = -6, which puts the stream right
            // after the "=".
            if (auto r = seek(std::int64_t(*i + 8) - std::int64_t(kWindow)); !r) return std::unexpected(r.error());
            if (auto r = seek(5); !r) return std::unexpected(r.error());
            // The gyroscope's full scale, then the accelerometer's, each after 5 skipped bytes;
            // the record count follows directly.
            auto g = read_le<std::uint32_t>(in);
            if (!g) return std::unexpected(g.error());
            if (auto r = seek(5); !r) return std::unexpected(r.error());
            auto a = read_le<std::uint32_t>(in);
            if (!a) return std::unexpected(a.error());
            auto n = read_le<std::uint32_t>(in);
            if (!n) return std::unexpected(n.error());
            // A zero full scale gives an infinite divisor: every value of that sensor is 0.
            const double gyro_div = 32768.0 / static_cast<double>(*g), acc_div = 32768.0 / static_cast<double>(*a);
            // Records are appended as they are read; the count is never trusted for a reservation.
            for (std::uint32_t k = 0; k < *n; ++k) {
                // A record is 20 bytes: an 8-byte time, the gyroscope vector, then the
                // accelerometer vector. With a full scale of 2000 the divisor is 16.384, so a raw
                // 16384 becomes 1000.
                auto t = read_time_ms(in);
                if (!t) return std::unexpected(t.error());
                auto gv = read_vector(in, gyro_div);
                if (!gv) return std::unexpected(gv.error());
                auto av = read_vector(in, acc_div);
                if (!av) return std::unexpected(av.error());
                block.accel.push_back({*t / 1000.0, av->x, av->y, av->z});
                block.gyro.push_back({*t / 1000.0, gv->x, gv->y, gv->z});
                block.saw(*t);
            }
        }
        if (auto i = marker_at(w, "MAG=", 13)) {
            if (auto r = seek(std::int64_t(*i + 4) - std::int64_t(kWindow)); !r) return std::unexpected(r.error());
            if (auto r = seek(9); !r) return std::unexpected(r.error());
            auto n = read_le<std::uint32_t>(in);
            if (!n) return std::unexpected(n.error());
            for (std::uint32_t k = 0; k < *n; ++k) {
                auto t = read_time_ms(in);
                if (!t) return std::unexpected(t.error());
                // The divisor 1.0 keeps the magnetometer's raw numbers as they are. A record here
                // is 14 bytes: the time and one vector.
                auto v = read_vector(in, 1.0);
                if (!v) return std::unexpected(v.error());
                block.mag.push_back({*t / 1000.0, v->x, v->y, v->z});
                block.saw(*t);
            }
        }
        if (auto i = marker_at(w, "EXPO=", 12)) {
            if (auto r = seek(std::int64_t(*i + 5) - std::int64_t(kWindow)); !r) return std::unexpected(r.error());
            auto n = read_le<std::uint32_t>(in);
            if (!n) return std::unexpected(n.error());
            for (std::uint32_t k = 0; k < *n; ++k) {
                auto t = read_time_ms(in);
                if (!t) return std::unexpected(t.error());
                // The value is read to reach the next record and then dropped; these records
                // contribute their times to the block's span.
                if (auto v = read_le<std::uint32_t>(in); !v) return std::unexpected(v.error());
                block.saw(*t);
            }
        }
    }
    // No later number closes the last device, so it is emitted here, also after a cancel. If no
    // valid number was found, the gathered records are dropped and the result is empty.
    if (device) out.push_back(emit(*device, block));
    return out;
}

}  // namespace korvel::kandao
