/*
 * Recognises MP4 files with a CAMM sample description and turns their metadata packets into one
 * clip-level entry of sensor series. parse reads the tree and hands each metadata sample to
 * decode_packet as one packet, which either appends to the shared lists or sets the readout time
 * in the reader. Quaternions and positions are stamped in milliseconds, the other motion series in
 * seconds. Warnings about unknown types go through one repeat limit, which is flushed whether the
 * walk succeeds or fails.
 */
#include "korvel/camm/camm.hpp"

#include "korvel/mp4/sample_walk.hpp"
#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/hex.hpp"
#include "korvel/util/search.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace korvel::camm {

namespace {

constexpr std::string_view kTarget = "korvel::camm";

// The whole packet's length, header included, that each type needs before it is decoded.
constexpr std::array<std::size_t, 8> kMinLength = {16, 12, 16, 16, 16, 28, 60, 16};

// The value of type T at `offset`; the caller has checked the packet's length.
template <typename T>
T le_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Taking the subspan needs offset to lie within the packet, and the dereference needs a full T
    // after it. Neither is tested here.
    ByteCursor c(bytes.subspan(offset));
    return *c.read_le<T>();
}

// The three floats follow the 4-byte header and end at byte 16. The time is stored as given, so
// the caller picks its unit.
TimeVector3<double, double> vector_at(std::span<const std::uint8_t> p, double t) {
    return {t, le_at<float>(p, 4), le_at<float>(p, 8), le_at<float>(p, 12)};
}

// An angle-axis rotation vector as a quaternion, the second and third components negated to
// match the gyroscope's frame; the zero vector is no rotation.
Quaternion<double> from_rotation_vector(double x, double y, double z) {
    // The length of the vector is the rotation angle in radians, and its direction is the axis.
    const double theta = std::sqrt((x * x + y * y) + z * z);
    // Without this case the divisions by theta below would give NaN.
    if (theta == 0.0) return {1.0, 0.0, 0.0, 0.0};
    const double h = theta / 2.0;
    const double s = std::sin(h);
    // The scalar part comes first. A half turn about the second axis, (0, π, 0), gives roughly {0,
    // 0, -1, 0}.
    return {std::cos(h), (x / theta) * s, (-y / theta) * s, (-z / theta) * s};
}

}  // namespace

// Searches the leading bytes for "camm" used as the format of the first entry in a sample
// description box. The text alone is not enough, since it may also occur in media data.
std::optional<CammReader> detect(std::span<const std::uint8_t> window) {
    const bool ftyp = window.size() >= 8 && std::memcmp(window.data() + 4, "ftyp", 4) == 0;
    for (auto p = find_bytes(window, "camm"); p; p = find_bytes(window, "camm", *p + 4)) {
        // Without an "ftyp" at byte 4 every hit is skipped, so the result is empty.
        if (*p + 16 >= window.size() || !ftyp) continue;
        // "stsd" starts 16 bytes before the format: its own 4 bytes, then 4 of version and flags,
        // 4 of entry count and 4 of entry size.
        if (*p >= 16 && std::memcmp(window.data() + *p - 16, "stsd", 4) == 0) return CammReader{};
    }
    return std::nullopt;
}

// The type is the 16-bit little-endian number at byte 2, and the two bytes before it are not
// looked at. Packets that are too short are dropped silently, and a bad packet does not stop the
// walk.
void decode_packet(std::span<const std::uint8_t> packet, double time_ms, CammReader& reader, Lists& lists,
                   RepeatLimit& unknown) {
    if (packet.size() < 4) return;
    const auto type = le_at<std::uint16_t>(packet, 2);
    // This bound also keeps the index into kMinLength valid.
    if (type >= kMinLength.size()) {
        if (unknown.admit()) VX_WARN(kTarget, "Unknown CAMM type: {}: {}", type, hex_dump(packet));
        return;
    }
    // Guards every read below. Type 5, for example, reads doubles at 4, 12 and 20, so it needs 20
    // + 8 = 28 bytes.
    if (packet.size() < kMinLength[type]) return;
    const double t_s = time_ms / 1000.0;
    switch (type) {
        case 0: {
            // Only the three components are used here; the time passed in is dropped and the
            // quaternion gets time_ms.
            const auto v = vector_at(packet, 0.0);
            lists.quaternions.push_back({time_ms, from_rotation_vector(v.x, v.y, v.z)});
            break;
        }
        // The division turns nanoseconds into milliseconds, so 16000000 becomes 16.0. A later
        // packet overwrites an earlier one.
        case 1: reader.frame_readout_time = static_cast<double>(le_at<std::int32_t>(packet, 8)) / 1'000'000.0; break;
        case 2: lists.gyro.push_back(vector_at(packet, t_s)); break;
        case 3: lists.accel.push_back(vector_at(packet, t_s)); break;
        case 4: lists.position.push_back(vector_at(packet, time_ms)); break;
        case 5:
            // This packet has no field for the fix, so it counts as acquired, and its time is that
            // of the sample.
            lists.gps.push_back(GpsData{.is_acquired = true,
                                        .unix_timestamp = t_s,
                                        .lat = le_at<double>(packet, 4),
                                        .lon = le_at<double>(packet, 12),
                                        .altitude = le_at<double>(packet, 20)});
            break;
        case 6:
            // Here the fix and the timestamp come from the packet itself, and a fix value of zero
            // or less means not acquired. The altitude is a float, unlike the doubles used for
            // latitude and longitude.
            lists.gps.push_back(GpsData{.is_acquired = le_at<std::int32_t>(packet, 12) > 0,
                                        .unix_timestamp = le_at<double>(packet, 4),
                                        .lat = le_at<double>(packet, 16),
                                        .lon = le_at<double>(packet, 24),
                                        .altitude = le_at<float>(packet, 32)});
            break;
        case 7: lists.magnetometer.push_back(vector_at(packet, t_s)); break;
        default: break;
    }
}

IoResult<std::vector<SampleInfo>> parse(CammReader& reader, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel) {
    auto tree = mp4::read_tree(stream, size);
    if (!tree) return std::unexpected(tree.error());

    Lists lists;
    RepeatLimit unknown;
    auto budget = mp4::file_budget(stream, size);
    if (!budget) return std::unexpected(budget.error());
    auto walked = mp4::walk_metadata_tracks(stream, size, *tree, *budget, progress, cancel,
                                            [&](const mp4::MetadataSample& s) {
                                                decode_packet(s.bytes, s.start_ms, reader, lists, unknown);
                                            });
    // Held-back warnings are flushed before the error is returned, or the count of repeats would
    // be lost.
    if (!walked) {
        unknown.flush(vantorix::log::Level::Warn, kTarget, "Unknown CAMM type");
        return std::unexpected(walked.error());
    }
    unknown.flush(vantorix::log::Level::Warn, kTarget, "Unknown CAMM type");

    GroupedTagMap map;
    using G = TagGroup;
    using K = TagKey;
    // The lists are moved out, so they must not be read after this group of calls.
    insert_tag(map, parsed_tag(G::Accelerometer, K::Data, "Accelerometer data", std::move(lists.accel)));
    insert_tag(map, parsed_tag(G::Gyroscope, K::Data, "Gyroscope data", std::move(lists.gyro)));
    insert_tag(map, parsed_tag(G::Magnetometer, K::Data, "Magnetometer data", std::move(lists.magnetometer)));
    insert_tag(map, parsed_tag(G::Position3D, K::Data, "3D position data", std::move(lists.position)));
    insert_tag(map, parsed_tag(G::Quaternion, K::Data, "Quaternion data", std::move(lists.quaternions)));
    insert_tag(map, parsed_tag(G::GPS, K::Data, "GPS data", std::move(lists.gps)));
    // Units and orientation are written whether or not the matching series holds data.
    insert_tag(map, parsed_tag(G::Accelerometer, K::Unit, "Accelerometer unit", std::string("m/s²")));
    insert_tag(map, parsed_tag(G::Gyroscope, K::Unit, "Gyroscope unit", std::string("rad/s")));
    insert_tag(map, parsed_tag(G::Magnetometer, K::Unit, "Magnetometer unit", std::string("μT")));
    for (G g : {G::Accelerometer, G::Gyroscope, G::Magnetometer})
        insert_tag(map, parsed_tag(g, K::Orientation, "IMU orientation", std::string("yxz")));

    std::vector<SampleInfo> out;
    // All series belong to the whole clip, so there is a single entry with zero index and times.
    out.push_back(SampleInfo{std::move(map), 0, 0, 0.0, 0.0});
    return out;
}

}  // namespace korvel::camm
