// The flight-log mode: the IMU columns of a DJI flight log exported as CSV.

#include "korvel/dji/dji.hpp"

#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/csv.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/text.hpp"

#include <array>

namespace korvel::dji {

namespace {

// The columns read, by exact header text.
enum Column : std::size_t { Time, AccX, AccY, AccZ, GyroX, GyroY, GyroZ, MagX, MagY, MagZ, QuatW, QuatX, QuatY, QuatZ, kColumns };
constexpr std::array<std::string_view, kColumns> kColumnNames = {
    "Clock:offsetTime",
    "IMU_ATTI(0):accelX", "IMU_ATTI(0):accelY", "IMU_ATTI(0):accelZ",
    "IMU_ATTI(0):gyroX", "IMU_ATTI(0):gyroY", "IMU_ATTI(0):gyroZ",
    "IMU_ATTI(0):magX", "IMU_ATTI(0):magY", "IMU_ATTI(0):magZ",
    "IMU_ATTI(0):quatW:D", "IMU_ATTI(0):quatX:D", "IMU_ATTI(0):quatY:D", "IMU_ATTI(0):quatZ:D",
};

// Where each column stands in the header: every position of its name, in order. A row takes the
// last of them that the row reaches, as a name-to-field map built over the row would.
struct Layout {
    std::array<std::vector<std::size_t>, kColumns> positions;

    explicit Layout(const csv::Record& header) {
        for (std::size_t i = 0; i < header.size(); ++i) {
            // Invalid UTF-8 in a name becomes U+FFFD, so the name simply matches nothing.
            const std::string name = from_utf8_lossy(header[i]);
            for (std::size_t c = 0; c < kColumns; ++c)
                if (name == kColumnNames[c]) positions[c].push_back(i);
        }
    }

    std::optional<std::string_view> field(const csv::Record& row, Column c) const {
        const auto& at = positions[c];
        for (auto it = at.rbegin(); it != at.rend(); ++it)
            if (*it < row.size()) return row[*it];
        return std::nullopt;
    }

    std::optional<double> number(const csv::Record& row, Column c) const {
        auto text = field(row, c);
        return text ? parse_f64(*text) : std::nullopt;
    }

    // The three columns from `first` on, when all are present and numbers.
    std::optional<TimeVector3<double>> vector(const csv::Record& row, Column first, double t) const {
        auto x = number(row, first), y = number(row, Column(first + 1)), z = number(row, Column(first + 2));
        if (!x || !y || !z) return std::nullopt;
        return TimeVector3<double>{t, *x, *y, *z};
    }
};

}  // namespace

IoResult<std::vector<SampleInfo>> parse_flight_log(Stream& stream) {
    csv::Options options;
    options.trim = csv::Trim::Unicode;
    options.encoding = csv::Encoding::Bytes;  // a stray byte must not end the read
    options.buffer_size = 8192;
    csv::Reader reader(stream, options);

    std::optional<Layout> layout;
    Vec_TimeVector3_f64 accel, gyro, mag;
    Vec_TimeQuaternion_f64 attitude;
    double first_t = 0.0, last_t = 0.0;
    csv::Record row;
    while (true) {
        auto got = reader.read(row);
        if (!got) return std::unexpected(got.error().to_io_error());
        if (!*got) break;
        if (!layout) {
            // Short lines before the header (a separator declaration, a title) are passed over.
            if (row.size() > 3) layout.emplace(row);
            continue;
        }
        if (!layout->field(row, Time)) continue;
        const double t = layout->number(row, Time).value_or(0.0);
        if (first_t == 0.0) first_t = t;
        last_t = t;
        if (auto v = layout->vector(row, AccX, t)) accel.push_back(*v);
        if (auto v = layout->vector(row, GyroX, t)) gyro.push_back(*v);
        if (auto v = layout->vector(row, MagX, t)) mag.push_back(*v);
        auto W = layout->number(row, QuatW), X = layout->number(row, QuatX), Y = layout->number(row, QuatY),
             Z = layout->number(row, QuatZ);
        if (W && X && Y && Z) {
            // q ⊗ (0.5, -0.5, -0.5, 0.5): the logger's body frame to the stabilizer's camera frame.
            attitude.push_back({t * 1000.0,
                                {0.5 * (*W + *X + *Y - *Z), 0.5 * (-*W + *X + *Y + *Z), 0.5 * (-*W - *X + *Y - *Z),
                                 0.5 * (*W - *X + *Y + *Z)}});
        }
    }

    GroupedTagMap map;
    insert_imu_series(map, std::move(accel), std::move(gyro), "g", "deg/s");
    insert_imu_orientation(map, "zyx", true);
    insert_tag(map, parsed_tag(TagGroup::Magnetometer, TagKey::Data, "Magnetometer data", std::move(mag)));
    insert_tag(map, parsed_tag(TagGroup::Magnetometer, TagKey::Unit, "Magnetometer unit", std::string("μT")));
    insert_tag(map, parsed_tag(TagGroup::Quaternion, TagKey::Data, "Quaternion data", std::move(attitude)));
    std::vector<SampleInfo> out;
    out.push_back(SampleInfo{std::move(map), 0, 0, first_t, last_t - first_t});
    return out;
}

}  // namespace korvel::dji
