#pragma once
// One component of a pixel of the warp's formats, read and written in the format's units (0..255,
// 0..65535, floats): what the GPU tests and benchmarks compare frames with.

#include <vantorix/core/stabilization/cpu_undistort.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantorix::testing {

// `v` in [0, 1] stored as the format's value.
inline void store_component(core::cpu_undistort::PixelType t, std::byte* p, float v) {
    using core::cpu_undistort::PixelType;
    switch (t) {
        case PixelType::RgbaU8: *reinterpret_cast<std::uint8_t*>(p) = std::uint8_t(std::lround(v * 255.0f)); break;
        case PixelType::RgbaU16: {
            const auto u = std::uint16_t(std::lround(v * 65535.0f));
            std::memcpy(p, &u, 2);
            break;
        }
        case PixelType::RgbaF16: {
            const std::uint16_t h = core::cpu_undistort::f32_to_f16_software(v);
            std::memcpy(p, &h, 2);
            break;
        }
        case PixelType::RgbaF32: std::memcpy(p, &v, 4); break;
    }
}

inline float load_component(core::cpu_undistort::PixelType t, const std::byte* p) {
    using core::cpu_undistort::PixelType;
    switch (t) {
        case PixelType::RgbaU8: return float(*reinterpret_cast<const std::uint8_t*>(p));
        case PixelType::RgbaU16: {
            std::uint16_t u;
            std::memcpy(&u, p, 2);
            return float(u);
        }
        case PixelType::RgbaF16: {
            std::uint16_t h;
            std::memcpy(&h, p, 2);
            return core::cpu_undistort::f16_to_f32_software(h);
        }
        case PixelType::RgbaF32: break;
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

}  // namespace vantorix::testing
