// The AVX2 rows by pixel type; each type's rows are built in a file of their own.

#include "cpu_undistort_x8.hpp"

#if VX_WARP_AVX2
namespace vantorix::core::cpu_undistort::warp {

RowFn lanes_row(PixelType type, std::int32_t taps) {
    switch (type) {
        case PixelType::RgbaU8: return lanes_row_u8(taps);
        case PixelType::RgbaU16: return lanes_row_u16(taps);
        case PixelType::RgbaF16: return lanes_row_f16(taps);
        case PixelType::RgbaF32: return lanes_row_f32(taps);
    }
    return nullptr;
}

}  // namespace vantorix::core::cpu_undistort::warp
#endif
