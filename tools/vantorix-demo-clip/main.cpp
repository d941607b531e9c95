// vantorix-demo-clip: makes a shaky test clip with a known camera motion and the project file that
// carries the motion, and measures how much motion a clip has left between its frames.

#include "residual.hpp"
#include "shaky_clip.hpp"

#include <vantorix/host/arguments.hpp>
#include <vantorix/host/video.hpp>
#include <vantorix/platform/system.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Help goes to stderr, so stdout carries results only. Callers write `return usage(), 2`: the
// comma prints the text and returns 2, the exit code for a bad command line; work that fails
// returns 1.
void usage() {
    std::fputs(
        "usage: vantorix-demo-clip make --video FILE.mkv --project FILE.vantorix [options]\n"
        "         --lens PROFILE.json   the lens the clip is seen through (default: a RunCam 5 profile)\n"
        "         --size WxH            (default 640x360)\n"
        "         --fps FPS             (default 30)\n"
        "         --frames N            (default 60)\n"
        "         --shake DEGREES       the largest swing of yaw and pitch (default 1.5)\n"
        "         --log true|inverted|none  what the motion log says (default true)\n"
        "       vantorix-demo-clip compare --before VIDEO --after VIDEO [--image FILE.png]\n"
        "         [--first N] [--last N]   the frame-to-frame motion of both and their ratio\n",
        stderr);
}

using vantorix::host::parse_double;
using vantorix::host::parse_int;

int make(const std::vector<std::string>& args) {
    vantorix::demo::ShakyClipOptions o;
    // Set before the options are read, so a `--lens` replaces it.
    o.lens_profile = std::string(VANTORIX_LENS_PROFILES_DIR) + "/RunCam/Runcam_5_Orange_wide_1920x1080.json";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // Each option takes a value, so a last word with nothing after it is refused whatever it
        // is. The `++i` below steps over the value: with `--fps 25` at 0 and 1, the next name is
        // read at 2.
        if (i + 1 >= args.size()) return usage(), 2;
        const std::string& v = args[++i];
        if (a == "--video") o.video = v;
        else if (a == "--project") o.project = v;
        else if (a == "--lens") o.lens_profile = v;
        else if (a == "--size") {
            // sscanf returns how many numbers it filled: "1280x720" gives 2, "1280" gives 1 and is
            // refused. Limits on size, frame rate and frame count are left to make_shaky_clip,
            // whose error exits with 1.
            if (std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2) return usage(), 2;
        } else if (a == "--fps") {
            if (!parse_double(v, o.fps)) return usage(), 2;
        } else if (a == "--frames") {
            if (!parse_int(v, o.frames)) return usage(), 2;
        } else if (a == "--shake") {
            // Written as a negated `>=` so that NaN, which fails every comparison, is refused too.
            // Both 0 (a still camera) and 30 pass.
            if (!parse_double(v, o.shake_degrees) || !(o.shake_degrees >= 0) || o.shake_degrees > 30) return usage(), 2;
        } else if (a == "--log") {
            // This changes the project file only; the rendered frames follow the true motion in
            // all three cases.
            if (v == "true") o.log = vantorix::demo::MotionLog::True;
            else if (v == "inverted") o.log = vantorix::demo::MotionLog::Inverted;
            else if (v == "none") o.log = vantorix::demo::MotionLog::None;
            else return usage(), 2;
        } else {
            return usage(), 2;
        }
    }
    // Tested after the loop because the options may come in any order.
    if (o.video.empty() || o.project.empty()) return usage(), 2;
    const auto clip = vantorix::demo::make_shaky_clip(o);
    if (!clip) {
        fmt::print(stderr, "vantorix-demo-clip: {}\n", clip.error());
        return 1;
    }
    fmt::print("shaky clip: {} ({}x{}, {} frames at {} fps, shake up to {} degrees, readout {} ms, f {:.1f} px)\n",
               o.video, o.width, o.height, o.frames, o.fps, o.shake_degrees, clip->readout_ms, clip->focal_px);
    // In pixels of the clip, so it can be held against the "before" rms that `compare` prints for
    // the same clip.
    fmt::print("known frame-to-frame motion at the centre: rms {:.2f} pixels\n", clip->known_shift_rms_px);
    fmt::print("project: {}\n", o.project);
    return 0;
}

int compare(const std::vector<std::string>& args) {
    std::string before, after, image;
    int first = 0;
    // Empty means "not given", which no typed number can be mistaken for. A typed negative is
    // refused later by measure_residual, as `last` must exceed `first`.
    std::optional<int> last;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (i + 1 >= args.size()) return usage(), 2;
        const std::string& v = args[++i];
        if (a == "--before") before = v;
        else if (a == "--after") after = v;
        else if (a == "--image") image = v;
        else if (a == "--first") {
            if (!parse_int(v, first) || first < 0) return usage(), 2;
        } else if (a == "--last") {
            int n = 0;
            if (!parse_int(v, n)) return usage(), 2;
            last = n;
        } else {
            return usage(), 2;
        }
    }
    if (before.empty() || after.empty()) return usage(), 2;
    if (!last) {
        const auto a = vantorix::host::probe_video(before);
        const auto b = vantorix::host::probe_video(after);
        if (!a || !b) {
            fmt::print(stderr, "vantorix-demo-clip: {}\n", !a ? a.error() : b.error());
            return 1;
        }
        // The shorter clip sets the end so that both are measured over the same frames; numbering
        // starts at 0, so 60 and 58 frames give 57.
        last = int(std::min(a->frames, b->frames)) - 1;
    }
    const auto shaky = vantorix::demo::measure_residual(before, first, *last);
    const auto stable = vantorix::demo::measure_residual(after, first, *last);
    if (!shaky || !stable) {
        fmt::print(stderr, "vantorix-demo-clip: {}\n", !shaky ? shaky.error() : stable.error());
        return 1;
    }
    fmt::print("frame-to-frame motion, frames {} to {} (pixels of the frame):\n", first, *last);
    fmt::print("  before: mean {:.2f}, rms {:.2f}, max {:.2f}\n", shaky->mean, shaky->rms, shaky->max);
    fmt::print("  after:  mean {:.2f}, rms {:.2f}, max {:.2f}\n", stable->mean, stable->rms, stable->max);
    // An rms of 8 before and 2 after prints 25.0%; a "before" without motion prints 0.0 instead of
    // dividing by zero.
    fmt::print("  residual: {:.1f}% of the input shake (rms)\n", shaky->rms > 0 ? 100.0 * stable->rms / shaky->rms : 0.0);
    if (!image.empty()) {
        // Integer division picks the middle frame, 29 for 0 to 59, which stays within the range
        // write_before_after demands. The figures are already printed if the picture fails.
        const auto wrote = vantorix::demo::write_before_after(before, after, first, *last, (first + *last) / 2, image);
        if (!wrote) {
            fmt::print(stderr, "vantorix-demo-clip: {}\n", wrote.error());
            return 1;
        }
        fmt::print("before/after image: {} (top: the middle frame before and after; bottom: the average of all "
                   "frames before and after)\n",
                   image);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> all = vantorix::platform::utf8_arguments(argc, argv);
    // Guards the `begin() + 2` below. A command with no options passes an empty list, which its
    // own check for file names answers with the usage.
    if (all.size() < 2) return usage(), 2;
    const std::vector<std::string> rest(all.begin() + 2, all.end());
    if (all[1] == "make") return make(rest);
    if (all[1] == "compare") return compare(rest);
    usage();
    return 2;
}
