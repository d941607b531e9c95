/*
 * Estimates the shift between consecutive frames by matching luma images from coarse to fine, and
 * composes a four-panel picture from decoded colour frames. For the measurement, a blurred
 * quarter-size copy of each frame gives a rough shift, and a half-size copy is then searched only
 * around twice that shift. Both copies are kept as the reference for the next frame, so the frames
 * must be visited in order. The picture is built separately, with its own decoding at the size of
 * the "before" video. A failed decode or write ends the work and its text is handed to the caller.
 */
#include "residual.hpp"

#include <vantorix/host/video.hpp>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorix::demo {

namespace {

// Rows lie one after another without padding. `at` does not check its arguments, so blurred and
// difference test the coordinates before they call it.
struct Gray {
    int width = 0;
    int height = 0;
    std::vector<float> v;
    float at(int x, int y) const { return v[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// Frame `n` of `video` scaled by ffmpeg to w x h, as luma.
std::expected<Gray, std::string> gray_frame(const std::string& video, int n, int w, int h) {
    auto frame = host::decode_video_frame(video, n, w, h, false);
    if (!frame) return std::unexpected(frame.error());
    Gray g{w, h, std::vector<float>(std::size_t(w) * std::size_t(h))};
    for (std::size_t i = 0; i < g.v.size(); ++i) {
        // Four bytes per pixel, the fourth unused. The weights add up to 1, so luma keeps the 0 to
        // 255 range: (0, 255, 0) gives about 149.7.
        const std::uint8_t* p = (*frame)->data() + i * 4;
        g.v[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    }
    return g;
}

// `g` blurred by two passes of a box of 2 x radius + 1 each way (close to a Gaussian): the coarse
// search then sees no fine periodic texture that could match one period off.
Gray blurred(const Gray& g, int radius) {
    Gray out = g;
    // Passes 0 and 2 run along rows, 1 and 3 along columns. With radius 2 that reads 20 samples
    // per pixel, where two square boxes would read 50.
    for (int pass = 0; pass < 4; ++pass) {
        const bool horizontal = pass % 2 == 0;
        // Each pass reads from a copy; reading `out` while writing it would mix in neighbours
        // already blurred by this pass.
        Gray in = out;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                double sum = 0;
                int n = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int xx = horizontal ? x + k : x, yy = horizontal ? y : y + k;
                    // Samples outside the image are left out of `n` as well, so borders do not
                    // darken: at x = 0 with radius 2, three samples are averaged.
                    if (xx < 0 || yy < 0 || xx >= g.width || yy >= g.height) continue;
                    sum += in.at(xx, yy);
                    ++n;
                }
                out.v[std::size_t(y) * std::size_t(g.width) + std::size_t(x)] = float(sum / n);
            }
    }
    return out;
}

// The mean squared difference of the middle part of `a` against `b` moved by (dx, dy).
double difference(const Gray& a, const Gray& b, int dx, int dy) {
    // A fifth is left off each side, so a moderate shift still lands inside `b`: a width of 160
    // compares columns 32 to 127.
    const int mx = a.width / 5, my = a.height / 5;
    double sum = 0;
    long count = 0;
    for (int y = my; y < a.height - my; ++y) {
        const int yb = y + dy;
        if (yb < 0 || yb >= b.height) continue;
        for (int x = mx; x < a.width - mx; ++x) {
            const int xb = x + dx;
            if (xb < 0 || xb >= b.width) continue;
            const double d = a.at(x, y) - b.at(xb, yb);
            sum += d * d;
            ++count;
        }
    }
    // A mean, not a sum, so shifts with less overlap compete fairly; a shift with no overlap costs
    // infinity and cannot beat a finite one.
    return count > 0 ? sum / double(count) : std::numeric_limits<double>::infinity();
}

// The shift of `b` against `a` within +-radius around (cx, cy), refined to a fraction of a pixel
// by a parabola through the neighbours of the best whole shift.
std::pair<double, double> best_shift(const Gray& a, const Gray& b, int cx, int cy, int radius) {
    const int side = 2 * radius + 1;
    std::vector<double> cost(std::size_t(side) * std::size_t(side));
    // Each task writes only its own row of `cost`, so no lock is needed.
    tbb::parallel_for(0, side, [&](int j) {
        for (int i = 0; i < side; ++i) cost[std::size_t(j * side + i)] = difference(a, b, cx + i - radius, cy + j - radius);
    });
    const auto best = std::size_t(std::min_element(cost.begin(), cost.end()) - cost.begin());
    const int bi = int(best) % side, bj = int(best) / side;
    auto refine = [](double l, double c, double r) {
        // Costs 4, 1, 2 give a denominator of 4 and a step of 0.25 towards the cheaper side. A
        // flat or infinite neighbourhood gives no step.
        const double den = l - 2 * c + r;
        return den > 0 && std::isfinite(den) ? std::clamp(0.5 * (l - r) / den, -0.5, 0.5) : 0.0;
    };
    auto c = [&](int i, int j) { return cost[std::size_t(j * side + i)]; };
    double fx = 0, fy = 0;
    // A best shift on the edge of the search has no neighbour on one side, so that axis keeps its
    // whole-pixel value.
    if (bi > 0 && bi < side - 1) fx = refine(c(bi - 1, bj), c(bi, bj), c(bi + 1, bj));
    if (bj > 0 && bj < side - 1) fy = refine(c(bi, bj - 1), c(bi, bj), c(bi, bj + 1));
    return {cx + bi - radius + fx, cy + bj - radius + fy};
}

}  // namespace

std::expected<Residual, std::string> measure_residual(const std::string& video, int first, int last) {
    const auto info = host::probe_video(video);
    if (!info) return std::unexpected(info.error());
    // This also guarantees one shift or more, which the divisions by `shifts.size()` rely on.
    if (first < 0 || last <= first) return std::unexpected("the residual needs two frames or more");
    // Coarse at a quarter of the size (far shifts), then refined at half the size.
    const int qw = std::max(info->width / 4, 16), qh = std::max(info->height / 4, 16);
    // Derived from the quarter size, not from the video, so a coarse shift doubles exactly. A
    // width of 642 gives 160, 320 and a `to_full` of 2.00625.
    const int hw = qw * 2, hh = qh * 2;
    const double to_full = double(info->width) / hw;
    Residual r;
    auto coarse = [&](int n) -> std::expected<Gray, std::string> {
        auto g = gray_frame(video, n, qw, qh);
        if (!g) return g;
        return blurred(*g, 2);
    };
    auto prev_q = coarse(first);
    auto prev_h = gray_frame(video, first, hw, hh);
    if (!prev_q || !prev_h) return std::unexpected(!prev_q ? prev_q.error() : prev_h.error());
    for (int n = first + 1; n <= last; ++n) {
        auto q = coarse(n);
        auto h = gray_frame(video, n, hw, hh);
        if (!q || !h) return std::unexpected(!q ? q.error() : h.error());
        // For a 640-pixel width the search reaches 16 quarter-size pixels, about 64 in the full
        // frame; a larger step between two frames cannot be found.
        const auto [qx, qy] = best_shift(*prev_q, *q, 0, 0, std::max(qw / 10, 4));
        // A coarse shift of 3.3 becomes 6.6, rounds to 7, and whole shifts 5 to 9 are tried.
        const auto [x, y] = best_shift(*prev_h, *h, int(std::lround(qx * 2)), int(std::lround(qy * 2)), 2);
        r.shifts.push_back(std::hypot(x, y) * to_full);
        prev_q = std::move(q);
        prev_h = std::move(h);
    }
    double sum = 0, squares = 0;
    for (double s : r.shifts) {
        sum += s;
        squares += s * s;
        r.max = std::max(r.max, s);
    }
    r.mean = sum / double(r.shifts.size());
    r.rms = std::sqrt(squares / double(r.shifts.size()));
    return r;
}

std::expected<void, std::string> write_before_after(const std::string& before, const std::string& after, int first,
                                                    int last, int frame, const std::string& png) {
    const auto info = host::probe_video(before);
    if (!info) return std::unexpected(info.error());
    const int w = info->width, h = info->height;
    // A single frame is allowed here, unlike in measure_residual; `count` below is then 1.
    if (last < first || frame < first || frame > last) return std::unexpected("no such frame range");
    host::RenderedImage out;
    out.spec.width = 2 * w;
    out.spec.height = 2 * h;
    out.spec.pixel_depth = "OfxBitDepthByte";
    out.row_bytes = out.spec.width * 4;
    out.pixels.resize(std::size_t(out.row_bytes) * std::size_t(out.spec.height));
    // Panel (col, row) from the top left; OFX rows go from the bottom up.
    auto put = [&](int col, int row, const auto& pixel) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // With h = 360, the top line of the upper panels goes to stored row 719 and that
                // of the lower panels to row 359.
                const std::size_t oy = std::size_t(out.spec.height - 1 - (row * h + y));
                auto* p = reinterpret_cast<std::uint8_t*>(out.pixels.data()) + oy * std::size_t(out.row_bytes) +
                          std::size_t(col * w + x) * 4;
                const auto c = pixel(x, y);
                for (int ch = 0; ch < 3; ++ch) p[ch] = std::uint8_t(std::clamp(std::lround(c[ch]), 0L, 255L));
                p[3] = 255;
            }
    };
    const std::string videos[2] = {before, after};
    for (int side = 0; side < 2; ++side) {
        auto one = host::decode_video_frame(videos[side], frame, w, h, false);
        if (!one) return std::unexpected(one.error());
        put(side, 0, [&](int x, int y) {
            const std::uint8_t* p = (*one)->data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
            return std::array<double, 3>{double(p[0]), double(p[1]), double(p[2])};
        });
        // A running sum of three channels per pixel, so only one decoded frame is held for it at a
        // time, however long the range.
        std::vector<double> sum(std::size_t(w) * std::size_t(h) * 3);
        for (int n = first; n <= last; ++n) {
            auto f = host::decode_video_frame(videos[side], n, w, h, false);
            if (!f) return std::unexpected(f.error());
            for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i)
                for (std::size_t ch = 0; ch < 3; ++ch) sum[i * 3 + ch] += (*f)->data()[i * 4 + ch];
        }
        const double count = last - first + 1;
        put(side, 1, [&](int x, int y) {
            const std::size_t i = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
            return std::array<double, 3>{sum[i] / count, sum[i + 1] / count, sum[i + 2] / count};
        });
    }
    auto writer = host::VideoWriter::open(png, out.spec.width, out.spec.height, "OfxBitDepthByte", 1.0);
    if (!writer) return std::unexpected(writer.error());
    if (auto wrote = writer->write(out); !wrote) return std::unexpected(wrote.error());
    // The result of finishing is returned, so an error that shows up only then still reaches the
    // caller.
    return writer->finish();
}

}  // namespace vantorix::demo
