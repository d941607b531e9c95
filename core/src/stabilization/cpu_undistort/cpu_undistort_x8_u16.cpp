// The AVX2 rows of PixelU16.

#include "cpu_undistort_x8.hpp"

#if VX_WARP_AVX2
namespace vantorix::core::cpu_undistort::warp {

RowFn lanes_row_u16(std::int32_t taps) { return lanes_row_for<PixelU16>(taps); }

}  // namespace vantorix::core::cpu_undistort::warp
#endif
