#pragma once
// The overlay canvas: one code byte per cell of a coarse grid (scale × scale pixels per cell) that
// the GPU kernels blend into a frame, on the source image before resampling (stage 0) or on the
// output after it (stage 1). Code byte: colour << 3 | alpha << 1 | stage.
// Guarded by the `Stabilization`'s lock: allocation, clearing and drawing under the exclusive
// lock, reading under the shared one (only `sent_empty` changes there, hence atomic).

#include <atomic>
#include <cstdint>
#include <vector>

namespace vantorix::core {

class OverlayCanvas {
public:
    std::vector<std::uint8_t> data;  // cells row after row; 0 = empty
    std::uint64_t width = 0, height = 0;                // input frame size at allocation
    std::uint64_t output_width = 0, output_height = 0;  // output frame size at allocation
    std::uint64_t scale = 0;                            // pixels per cell; 0: no canvas allocated
    std::atomic<bool> sent_empty{false};                // the back ends last got the cleared canvas
    bool dirty = false;                                 // a cell was written since the last clear

    OverlayCanvas() = default;
    OverlayCanvas(const OverlayCanvas&) = delete;
    OverlayCanvas& operator=(const OverlayCanvas&) = delete;

    // Replaces the canvas with an empty one for these frame sizes: scale = height / 720 (at least
    // 1), and exactly the cells the grid has, ⌈max(w, ow) / scale⌉ × ⌈max(h, oh) / scale⌉, rounded
    // up to a multiple of 16 bytes.
    void allocate(std::uint64_t w, std::uint64_t h, std::uint64_t ow, std::uint64_t oh);

    // Every cell to 0 and `dirty` false.
    void clear();

    // Cells per row and rows of the grid (0 while no canvas is allocated).
    std::uint64_t grid_width() const;
    std::uint64_t grid_height() const;

    // Marks a square of size × size cells at pixel (x, y): from the point for sizes 1 and 2,
    // centred on it from 3 on. With `flip_y` the y coordinate counts from the bottom of the frame
    // of its stage. Writes nothing for a point outside the canvas or without a canvas; cells of
    // the square beyond the grid's columns or rows are skipped one by one.
    void put_point(std::int32_t x, std::int32_t y, std::uint8_t colour, std::uint8_t alpha, bool stage, bool flip_y,
                   std::uint32_t size);
};

}  // namespace vantorix::core
