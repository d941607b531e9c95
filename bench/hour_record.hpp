#pragma once
// The motion record of the project-loading benchmarks: 1 kHz gyroscope and accelerometer samples
// over VANTORIX_BENCH_MINUTES minutes (an hour by default), made once per program.

#include <vantorix/core/motion/file_metadata.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vantorix::bench {

inline double minutes() {
    const char* m = std::getenv("VANTORIX_BENCH_MINUTES");
    return m ? std::max(0.1, std::atof(m)) : 60.0;
}

inline const core::FileMetadata& hour_record() {
    static const core::FileMetadata md = [] {
        core::FileMetadata m;
        const auto n = static_cast<std::size_t>(minutes() * 60.0 * 1000.0);
        m.raw_imu.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            korvel::IMUData s;
            const double t = double(i);
            s.timestamp_ms = t;
            s.gyro = std::array<double, 3>{std::sin(t * 1e-3) * 20.0, std::cos(t * 7e-4) * 5.0, 0.01 * std::sin(t)};
            s.accl = std::array<double, 3>{0.1 * std::cos(t * 1e-2), 9.81 + 0.05 * std::sin(t * 3e-3), -0.2};
            m.raw_imu.push_back(s);
        }
        m.detected_source = "GoPro HERO";
        return m;
    }();
    return md;
}

}  // namespace vantorix::bench
