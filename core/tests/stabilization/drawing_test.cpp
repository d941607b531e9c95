// The overlay canvas: its allocation by frame size, the code bytes a point writes and where, and
// the clipping at every edge.

#include <vantorix/core/stabilization/drawing.hpp>

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

namespace vantorix::core {
namespace {

TEST(OverlayCanvas, AllocationScaleAndSize) {
    struct Case {
        std::uint64_t w, h, ow, oh, scale, bytes;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 1920, 1080, 1, 2073600},  // already a multiple of 16
        {1000, 10, 0, 0, 1, 10000},
        {1001, 10, 0, 0, 1, 10016},            // rounded up to 16
        {1280, 720, 1280, 720, 1, 921600},
        {2560, 1440, 2560, 1440, 2, 1280 * 720},
        {3840, 2160, 3840, 2160, 3, 1280 * 720},  // one byte per cell: 3 × 3 pixels
        {3840, 2160, 1920, 1080, 3, 1280 * 720},  // the larger of the two frames
        {1921, 2161, 0, 0, 3, 641 * 721 + 15},    // partial cells at the edges count
    };
    for (const Case& c : cases) {
        OverlayCanvas canvas;
        canvas.put_point(0, 0, 1, 0, true, false, 1);  // nothing allocated: nothing written
        EXPECT_TRUE(canvas.data.empty());
        canvas.allocate(c.w, c.h, c.ow, c.oh);
        EXPECT_EQ(canvas.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_EQ(canvas.data.size(), c.bytes) << c.w << "x" << c.h;
        EXPECT_EQ(canvas.data.size() % 16, 0u);
        EXPECT_FALSE(canvas.dirty);
    }
}

std::set<std::pair<std::uint64_t, std::uint64_t>> marked(const OverlayCanvas& c, std::uint8_t code) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> cells;
    const std::uint64_t w = c.grid_width();
    for (std::size_t i = 0; i < c.data.size(); ++i) {
        if (c.data[i] == code) cells.insert({i % w, i / w});  // (column, row)
        else EXPECT_EQ(c.data[i], 0) << i;
    }
    return cells;
}

std::set<std::pair<std::uint64_t, std::uint64_t>> square(std::uint64_t c0, std::uint64_t r0, std::uint64_t c1,
                                                         std::uint64_t r1) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> cells;
    for (auto c = c0; c <= c1; ++c)
        for (auto r = r0; r <= r1; ++r) cells.insert({c, r});
    return cells;
}

TEST(OverlayCanvas, PointsMarkTheirSquare) {
    OverlayCanvas canvas;
    canvas.allocate(1920, 1080, 1920, 1080);
    canvas.put_point(10, 10, 1, 0, true, false, 4);  // centred: o = -2
    EXPECT_EQ(marked(canvas, 9), square(8, 8, 11, 11));
    EXPECT_TRUE(canvas.dirty);
    canvas.clear();
    EXPECT_FALSE(canvas.dirty);
    canvas.put_point(10, 10, 2, 1, false, false, 1);  // exactly the point's cell
    EXPECT_EQ(marked(canvas, 2 << 3 | 1 << 1), square(10, 10, 10, 10));
    canvas.clear();
    canvas.put_point(10, 10, 3, 3, true, false, 2);  // the cell, right, below, below right
    EXPECT_EQ(marked(canvas, 3 << 3 | 3 << 1 | 1), square(10, 10, 11, 11));
    canvas.clear();
    canvas.put_point(10, 10, 9, 0, true, false, 1);  // colour 9 is kept (the kernels ignore it)
    EXPECT_EQ(canvas.data[10 * 1920 + 10], 9 << 3 | 1);
    canvas.clear();
    canvas.put_point(10, 10, 1, 0, true, false, 0);  // size 0 draws nothing
    canvas.put_point(-1, 10, 1, 0, true, false, 4);  // left of the canvas, even if the square reaches in
    EXPECT_FALSE(canvas.dirty);

    // On a scaled canvas, pixels map to their cells.
    OverlayCanvas big;
    big.allocate(3840, 2160, 3840, 2160);
    big.put_point(3000, 1500, 1, 0, false, false, 1);
    EXPECT_EQ(marked(big, 1 << 3), square(1000, 500, 1000, 500));
}

TEST(OverlayCanvas, FlipAndEdges) {
    OverlayCanvas canvas;
    canvas.allocate(1920, 1080, 1920, 1080);
    canvas.put_point(5, 1080, 1, 0, false, true, 1);  // flipped y 1080 on stage 0: row 0
    EXPECT_EQ(marked(canvas, 1 << 3), square(5, 0, 5, 0));
    canvas.clear();
    canvas.put_point(5, 0, 1, 0, false, true, 2);  // y' = 1080: the row after the last
    EXPECT_FALSE(canvas.dirty);
    canvas.put_point(5, 0, 1, 0, false, true, 4);  // a centred square keeps only its rows above
    EXPECT_EQ(marked(canvas, 1 << 3), square(3, 1078, 6, 1079));
    canvas.clear();
    // At the right edge the square is clipped, not wrapped onto the start of the next row.
    canvas.put_point(1919, 500, 1, 0, true, false, 4);
    EXPECT_EQ(marked(canvas, 1 << 3 | 1), square(1917, 498, 1919, 501));
    canvas.clear();
    canvas.put_point(1, 500, 1, 0, true, false, 4);  // and at the left edge likewise
    EXPECT_EQ(marked(canvas, 1 << 3 | 1), square(0, 498, 2, 501));  // column -1 dropped
    canvas.clear();
    canvas.put_point(1921, 500, 1, 0, true, false, 1);  // beyond the grid
    EXPECT_FALSE(canvas.dirty);
}

}  // namespace
}  // namespace vantorix::core
