#pragma once
// The motion left in a clip, measured from its pictures alone: the shift between each pair of
// consecutive frames, found by matching their middle parts, and a before/after picture.

#include <expected>
#include <string>
#include <vector>

namespace vantorix::demo {

struct Residual {
    std::vector<double> shifts;  // pixels of the full frame, one per pair of consecutive frames
    double mean = 0;
    double rms = 0;
    double max = 0;
};

// The frame-to-frame shifts of `video` (frames first to last); the error says what failed.
std::expected<Residual, std::string> measure_residual(const std::string& video, int first, int last);

// A picture of four panels: frame `frame` of `before` and of `after` above, the average of all
// their frames (first to last) below; written as PNG to `png`. A shaking clip's average is
// blurred; a stabilized one's stays sharp.
std::expected<void, std::string> write_before_after(const std::string& before, const std::string& after, int first,
                                                    int last, int frame, const std::string& png);

}  // namespace vantorix::demo
