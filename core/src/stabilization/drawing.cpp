/*
 * Keeps a coarse grid of overlay cells, one byte each, that covers both the source and the output
 * picture. The canvas has to be allocated before points are put on it, since a point on an
 * unallocated canvas is dropped. Each stored cell raises `dirty`, and the frame code reads that
 * flag to decide whether the bytes go to the back ends.
 */
#include <vantorix/core/stabilization/drawing.hpp>

#include <vantorix/core/stabilization/cpu_undistort.hpp>

#include <algorithm>
#include <cmath>

namespace vantorix::core {

void OverlayCanvas::allocate(std::uint64_t w, std::uint64_t h, std::uint64_t ow, std::uint64_t oh) {
    // The cell side grows in whole steps with the source height: 1080 rows give 1, 2160 give 3.
    const std::uint64_t s = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(h) / 720.0));
    // A cell covers s × s pixels, so the grid needs 1/s² of a byte per pixel, not 1/s.
    const std::uint64_t cols = (std::max(w, ow) + s - 1) / s;
    const std::uint64_t rows = (std::max(h, oh) + s - 1) / s;
    std::uint64_t n = cols * rows;
    n = (n + 15) / 16 * 16;
    data.assign(n, 0);
    width = w;
    height = h;
    output_width = ow;
    output_height = oh;
    scale = s;
    sent_empty.store(false);
    dirty = false;
}

void OverlayCanvas::clear() {
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    // `sent_empty` is left alone, so the wiped cells are still sent once and replace the old
    // drawing.
    dirty = false;
}

// Rounds down while `allocate` rounds up, so the addressed grid never exceeds the buffer.
std::uint64_t OverlayCanvas::grid_width() const { return scale == 0 ? 0 : std::max(width, output_width) / scale; }
std::uint64_t OverlayCanvas::grid_height() const { return scale == 0 ? 0 : std::max(height, output_height) / scale; }

void OverlayCanvas::put_point(std::int32_t x, std::int32_t y, std::uint8_t colour, std::uint8_t alpha, bool stage,
                              bool flip_y, std::uint32_t size) {
    if (scale == 0 || data.empty()) return;
    const std::int64_t s = static_cast<std::int64_t>(scale);
    const std::int64_t cols = static_cast<std::int64_t>(grid_width());
    const std::int64_t rows = static_cast<std::int64_t>(grid_height());
    std::int64_t yf = y;
    if (flip_y) yf = static_cast<std::int64_t>(stage ? output_height : height) - y;
    if (x < 0 || yf < 0 || x > cols * s || yf > rows * s) return;
    const float o = size >= 3 ? -static_cast<float>(size) / 2.0f : 0.0f;
    // `alpha` has two bits, and a value above 3 would spill into the colour. Colour 2, alpha 1 on
    // the output stage gives 16 + 2 + 1 = 19.
    const auto code = static_cast<std::uint8_t>((colour << 3) | (alpha << 1) | (stage ? 1 : 0));
    const float fs = static_cast<float>(s);
    const float cx = static_cast<float>(x) / fs;
    const float cy = static_cast<float>(yf) / fs;
    for (std::uint32_t i = 0; i < size; ++i) {
        const float c = std::floor(static_cast<float>(i) + cx + o);
        // A column beyond either side of the grid is dropped, not wrapped into the next row.
        if (c < 0.0f || c >= static_cast<float>(cols)) continue;
        for (std::uint32_t j = 0; j < size; ++j) {
            const float r = std::floor(static_cast<float>(j) + cy + o);
            if (r < 0.0f || r >= static_cast<float>(rows)) continue;
            const std::int32_t p = cpu_undistort::round_saturate(r * static_cast<float>(cols) + c);
            if (p >= 0 && static_cast<std::uint64_t>(p) < data.size()) {
                dirty = true;
                data[static_cast<std::size_t>(p)] = code;
            }
        }
    }
}

}  // namespace vantorix::core
