#pragma once
// Matrix conventions of the frame path, in one place:
//  - `Mat3` (Eigen) is column-major in memory; index it only as m(row, col);
//  - `LensIntrinsics::camera_matrix` is [row][col];
//  - a lens matrix held flat is column by column (fx, K10, K20, K01, fy, K21, cx, cy, K22);
//  - what the kernels read is row order, element (r, c) at 3r + c: `RowMatrix3f`, and one
//    `MatrixEntry` per image row (the nine values, then three zeros).
// Conversions between them go through the functions below, never through raw data pointers.

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

#include <Eigen/Core>

namespace vantorix::core {

// A 3×3 f32 matrix in row order, as the kernels address it.
struct RowMatrix3f {
    std::array<float, 9> v{};

    constexpr float operator()(std::size_t row, std::size_t col) const { return v[3 * row + col]; }
    constexpr float& operator()(std::size_t row, std::size_t col) { return v[3 * row + col]; }

    static constexpr RowMatrix3f identity() { return {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}}; }
    // Element (r, c) of `m` becomes element (r, c) here, each rounded to f32.
    static RowMatrix3f from(const Eigen::Matrix3d& m);
    Eigen::Matrix3d to_eigen() const;
};

// One per-row entry of `FrameTransform::matrices`: 48 bytes, uploaded as 12 floats per row.
struct MatrixEntry {
    std::array<float, 12> v{};

    static constexpr MatrixEntry from(const RowMatrix3f& m) {
        MatrixEntry e;
        for (std::size_t i = 0; i < 9; ++i) e.v[i] = m.v[i];
        return e;
    }
    constexpr RowMatrix3f matrix() const {
        RowMatrix3f m;
        for (std::size_t i = 0; i < 9; ++i) m.v[i] = v[i];
        return m;
    }
    constexpr float operator()(std::size_t row, std::size_t col) const { return v[3 * row + col]; }
};
static_assert(sizeof(RowMatrix3f) == 36 && sizeof(MatrixEntry) == 48);
static_assert(std::is_trivially_copyable_v<MatrixEntry>);

// A camera matrix given [row][col] (as `LensIntrinsics::camera_matrix`).
Eigen::Matrix3d mat3_from_rows(const std::array<std::array<double, 3>, 3>& rows);
// A camera matrix given flat, column by column (fx, K10, K20, K01, fy, K21, cx, cy, K22).
Eigen::Matrix3d mat3_from_columns(std::span<const double, 9> columns);

// The named elements of a pinhole camera matrix, whatever its storage.
struct PinholeIntrinsics {
    double fx = 0.0, fy = 0.0, cx = 0.0, cy = 0.0;
    static PinholeIntrinsics of(const Eigen::Matrix3d& k) { return {k(0, 0), k(1, 1), k(0, 2), k(1, 2)}; }
};

}  // namespace vantorix::core
