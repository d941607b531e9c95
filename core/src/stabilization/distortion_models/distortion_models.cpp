/*
 * Entry points that hand the model, point and parameters unchanged to the detail functions, which
 * the row warp calls directly.
 */
#include "models.hpp"

namespace vantorix::core::distortion_models {

std::optional<Point2f> undistort_point(DistortionModel model, Point2f p, const KernelParams& params) {
    return detail::undistort(model, p, params);
}

Point2f distort_point(DistortionModel model, float x, float y, float z, const KernelParams& params) {
    return detail::distort(model, x, y, z, params);
}

}  // namespace vantorix::core::distortion_models
