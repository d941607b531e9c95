/*
 * Converts 3x3 matrices between Eigen's double form, the float RowMatrix3f and plain arrays, going
 * element by element through (row, column) so that no storage order leaks from one side to the
 * other.
 */
#include <vantorix/core/stabilization/row_matrix.hpp>

namespace vantorix::core {

// Narrows to float, so a trip back through to_eigen does not restore the double's lost digits.
RowMatrix3f RowMatrix3f::from(const Eigen::Matrix3d& m) {
    RowMatrix3f out;
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) out(r, c) = static_cast<float>(m(Eigen::Index(r), Eigen::Index(c)));
    return out;
}

Eigen::Matrix3d RowMatrix3f::to_eigen() const {
    Eigen::Matrix3d m;
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) m(Eigen::Index(r), Eigen::Index(c)) = (*this)(r, c);
    return m;
}

Eigen::Matrix3d mat3_from_rows(const std::array<std::array<double, 3>, 3>& rows) {
    Eigen::Matrix3d m;
    for (Eigen::Index r = 0; r < 3; ++r)
        for (Eigen::Index c = 0; c < 3; ++c) m(r, c) = rows[std::size_t(r)][std::size_t(c)];
    return m;
}

Eigen::Matrix3d mat3_from_columns(std::span<const double, 9> columns) {
    Eigen::Matrix3d m;
    // Three consecutive values form a column: columns[5] lands at row 2, column 1.
    for (Eigen::Index c = 0; c < 3; ++c)
        for (Eigen::Index r = 0; r < 3; ++r) m(r, c) = columns[std::size_t(3 * c + r)];
    return m;
}

}  // namespace vantorix::core
