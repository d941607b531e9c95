// vantorix-host: loads an OFX bundle, runs a list of actions on its first plug-in and prints what
// the host saw (suites fetched, properties written, statuses answered).

#include "vantorix/host/arguments.hpp"
#include "vantorix/host/host.hpp"
#include "vantorix/host/video.hpp"
#include "vantorix/platform/system.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <thread>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace vantorix::host;

// Goes to stderr, so the help never mixes with the report on stdout. main calls it for --help,
// which exits with 0, and for a missing BUNDLE, where refuse() adds its message below and the exit
// status is 2.
void usage() {
    std::fputs(
        "usage: vantorix-host [options] BUNDLE [ACTION...]\n"
        "  BUNDLE   a .ofx.bundle folder or the plug-in binary inside it\n"
        "  ACTION   Load, Describe, DescribeInContext, CreateInstance, GetRegionOfDefinition,\n"
        "           DestroyInstance, PurgeCaches, Unload, or any OFX action name\n"
        "           (default: Load Describe Unload); a user's edit of a parameter:\n"
        "           Press:NAME (a button), Set:NAME=VALUE, Key:NAME@TIME=VALUE (a keyframe);\n"
        "           Wait:MS to give background work time;\n"
        "           Render:TIME or Render:FIRST-LAST (each frame of the range, in CPU mode unless --cuda)\n"
        "           A refused action ends the instance and unloads the plug-in before the host stops.\n"
        "options:\n"
        "  --source-rod X1,Y1,X2,Y2      the source clip's region of definition\n"
        "  --source-video FILE           the source clip's frames come from this video (through ffmpeg);\n"
        "                                its size, frame rate and frame count become the clip's\n"
        "  --source-size WxH             the size of the source clip's images (default 16x8, or the video's)\n"
        "  --source-fps FPS              the source clip's frame rate (default 25, or the video's)\n"
        "  --source-depth byte|short|float  their pixel depth (default float)\n"
        "  --source-components rgba|rgb|alpha  their components (default rgba)\n"
        "  --source-range FIRST,LAST     the clips' frame range (default 0 to the video's last frame, or\n"
        "                                0,99); the video's first frame is shown at FIRST, and the\n"
        "                                source has no image outside the range\n"
        "  --output-size WxH             the size of the output clip's images (default: the source's)\n"
        "  --output-depth byte|short|float  their pixel depth (default: the source's)\n"
        "  --output-video FILE           Render ranges write their frames into this video (through\n"
        "                                ffmpeg; .mkv: lossless FFV1), in time order; a frame that\n"
        "                                failed is left out; checked before anything is rendered\n"
        "  --render-scale S              render at the scale S (0 < S <= 1) with the images at that\n"
        "                                scale, as a proxy render in Nuke or Natron\n"
        "  --full-size-images            with --render-scale: the images keep their full size\n"
        "  --threads N                   Render ranges run on N threads at once (default 1)\n"
        "  --opencl                      render in OpenCL mode: the host's own OpenCL context and queue on\n"
        "                                the first device, images in OpenCL buffers (when the plug-in\n"
        "                                declares OpenCL rendering); a render answering 1002 is rendered\n"
        "                                again in CPU mode\n"
        "  --opencl-short-output         with --opencl: output buffers of half their size (a failing render)\n"
        "  --host-string NAME=VALUE      set a text property of the host (e.g. a render capability)\n"
        "  --drop-host-property NAME     leave a property of the host out\n"
        "  --no-wgpu                     set NO_WGPU=1 for the plug-in (its WebGPU back end stays off)\n"
        "  --omit-suite NAME[:VERSION]   do not offer a suite (every version without VERSION)\n"
        "  --omit-function NAME          serve a suite function as null, e.g. propSetString\n"
        "  --fail FUNCTION=STATUS        make every call of a suite function return STATUS\n"
        "  --cuda                        announce CUDA render support and render in CUDA mode, handing\n"
        "                                the images' host memory over as CUDA memory (for a CUDA\n"
        "                                library that runs on host memory, as the tests' fake one)\n"
        "exit status: 0 when every action ran and every frame rendered; 1 when the bundle, a video or\n"
        "the output could not be loaded or written; 2 for a refused option or action; 3 when frames\n"
        "failed\n",
        stderr);
}

// When several of these apply to one run, main keeps the one set first: the status of a stopped
// run, then failed frames, then a video that could not be written.
constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;
constexpr int kExitFramesFailed = 3;

// Says what was refused and where the help is; the exit status of a refusal.
int refuse(std::string_view what) {
    // Only prints and hands back the status, so a caller can write `return refuse(...)` while
    // options are read, or pass the result to stop() once the plug-in is running.
    fmt::print(stderr, "vantorix-host: {}\n(vantorix-host --help lists the options and actions)\n", what);
    return kExitRefused;
}

std::string show(const vantorix::host::Value& v) {
    // The quotes keep an empty text visible and tell the text "1" from the number 1.
    if (const auto* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
    if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    if (const auto* n = std::get_if<int>(&v)) return fmt::format("{}", *n);
    // The last alternative is taken without a test: std::get throws if Value ever gains a type
    // that is not handled above.
    return fmt::format("{}", std::get<void*>(v));
}

std::string show_all(const std::vector<vantorix::host::Value>& values) {
    std::string shown;
    // An empty `shown` marks the first value. This works because show() never returns an empty
    // text, as even an empty string comes back as two quotes.
    for (const auto& v : values) shown += (shown.empty() ? "" : ", ") + show(v);
    return shown;
}

// "byte", "short" or "float" as an OFX pixel depth; none for another word.
std::optional<std::string> pixel_depth(std::string_view word) {
    // The match is exact, so "Byte" gives none and the caller refuses the option.
    if (word == "byte") return "OfxBitDepthByte";
    if (word == "short") return "OfxBitDepthShort";
    if (word == "float") return "OfxBitDepthFloat";
    return std::nullopt;
}

// "rgba", "rgb" or "alpha" as OFX components; none for another word.
std::optional<std::string> components(std::string_view word) {
    if (word == "rgba") return "OfxImageComponentRGBA";
    if (word == "rgb") return "OfxImageComponentRGB";
    if (word == "alpha") return "OfxImageComponentAlpha";
    return std::nullopt;
}

// "WxH" with both above 0.
std::optional<std::pair<int, int>> image_size(std::string_view text) {
    // Splits at the first x: "16x8" gives 16 and 8. The test for a missing x comes first in the
    // condition, so the two substr calls run only with a real position. "16x0" parses but is
    // turned down by the check for sizes above 0.
    const auto x = text.find('x');
    int w = 0, h = 0;
    if (x == std::string_view::npos || !parse_int(text.substr(0, x), w) || !parse_int(text.substr(x + 1), h) || w <= 0 ||
        h <= 0)
        return std::nullopt;
    return std::pair{w, h};
}

// "A,B" as two numbers.
std::optional<std::pair<double, double>> number_pair(std::string_view text) {
    // The order of the two numbers is not checked here. The caller that needs A <= B,
    // --source-range, compares them itself so that it can give its own message.
    const auto comma = text.find(',');
    double a = 0, b = 0;
    if (comma == std::string_view::npos || !parse_double(text.substr(0, comma), a) ||
        !parse_double(text.substr(comma + 1), b))
        return std::nullopt;
    return std::pair{a, b};
}

// "T" or "FIRST-LAST" (whole frames, FIRST <= LAST) as the list of times to render; the error
// says what is wrong with the text.
std::expected<std::vector<double>, std::string> render_times(std::string_view text) {
    double first = 0, last = 0;
    // The search starts at the second character, so a leading minus stays a sign. "-5" has no dash
    // to find and is the single time -5; "-3-2" splits at index 2 into -3 and 2; "-3--1" runs from
    // -3 to -1.
    const auto dash = text.find('-', 1);
    if (dash == std::string_view::npos) {
        if (!parse_double(text, first)) return std::unexpected("not a time or a range FIRST-LAST");
        return std::vector<double>{first};
    }
    if (!parse_double(text.substr(0, dash), first) || !parse_double(text.substr(dash + 1), last))
        return std::unexpected("not a time or a range FIRST-LAST");
    // Equal ends are fine: "5-5" is a list of one frame. The list returned is therefore never
    // empty.
    if (last < first) return std::unexpected("the last frame is before the first");
    // Tested before the loop, since every time takes an entry here and a result slot later in
    // render_times_on_threads.
    if (last - first > 1e6) return std::unexpected("more than a million frames");
    std::vector<double> times;
    // Steps by one from `first`, both ends included: "10-12" gives 10, 11 and 12.
    for (double t = first; t <= last; t += 1.0) times.push_back(t);
    return times;
}

// How the frames of a Render action are asked for.
struct RenderMode {
    // Not set while the options are read. main fills it in for each Render action, from the host's
    // OpenCL state and what the plug-in declared.
    bool opencl = false;
    bool cuda = false;
    std::optional<double> scale;  // none: 1
    bool full_size_images = false;
    // Builds the arguments for one frame. With `gpu` false both GPU flags are 0 while time and
    // scale stay the same, which is how a failed OpenCL frame is asked for again on the CPU.
    RenderArgs at(double time, bool gpu) const {
        RenderArgs args = RenderArgs::at(time);
        args.opencl_enabled = gpu && opencl ? 1 : 0;
        args.cuda_enabled = gpu && cuda ? 1 : 0;
        // Without a scale both fields keep the defaults of RenderArgs, so full_size_images has an
        // effect only together with a scale; main refuses it alone.
        if (scale) {
            args.render_scale = {*scale, *scale};
            args.images_at_scale = !full_size_images;
        }
        return args;
    }
};

// Frames of one Render action: how many there were, and how many failed (not written).
struct FrameCount {
    // Counts every frame reported, the failed ones included, so that main can print "2 of 10
    // frames failed". main passes the same object to each Render action, and the counts add up
    // over the run.
    std::size_t rendered = 0;
    std::size_t failed = 0;
};

// Renders `times` on `threads` threads, each taking the next time as it is free; the results are
// reported (and the frames that rendered written into `writer`) in time order. A window of frames
// ahead of the one being written bounds the memory held. The first status that was not
// kOfxStatOK, else kOfxStatOK.
OfxStatus render_times_on_threads(vantorix::host::Session& session, const std::vector<double>& times, int threads,
                                  vantorix::host::VideoWriter* writer, bool& write_failed, const RenderMode& mode,
                                  FrameCount& frames) {
    using vantorix::host::RenderResult;
    // Guards `results`, `next_task` and `next_report`. Only the calling thread changes
    // `next_report`, so it may read it without the lock; the workers read it under the lock.
    std::mutex mutex;
    std::condition_variable changed;
    // One slot per time. A slot is empty until a worker stores its frame, and is emptied again
    // when the frame is reported, so finished images do not pile up.
    std::vector<std::optional<RenderResult>> results(times.size());
    // `next_task` is the next index to hand to a worker, `next_report` the index being waited for
    // or written. Every index between them is rendering or waiting in its slot.
    std::size_t next_task = 0, next_report = 0;
    // With 2 threads the window is 4: while frame 0 is unreported, frames 0 to 3 may start and
    // frame 4 waits. The frame to be reported next is always inside the window, so the workers
    // cannot block the caller by running ahead.
    const std::size_t window = std::size_t(threads) * 2;
    auto worker = [&] {
        while (true) {
            std::size_t i;
            {
                std::unique_lock lock(mutex);
                // The first half of the condition lets an idle worker leave as soon as the last
                // frame is handed out, rather than wait for the window to move.
                changed.wait(lock, [&] { return next_task >= times.size() || next_task < next_report + window; });
                if (next_task >= times.size()) return;
                // Taken while the lock is held, so no two workers get the same frame.
                i = next_task++;
            }
            // Runs without the lock, so renders overlap: Session::render is called from several
            // threads at once when `threads` is above 1.
            RenderResult result = session.render(mode.at(times[i], true));
            // A GPU-mode render that failed is rendered again on the CPU, as hosts do.
            if (mode.opencl && result.status == vantorix::ofx::kOfxStatGPURenderFailed) {
                // The second render replaces `result`, so the fetches of the first are saved and
                // added: 3 in OpenCL mode and 3 on the CPU are reported as 6.
                const int fetched = result.source_fetches;
                result = session.render(mode.at(times[i], false));
                result.source_fetches += fetched;
                result.retried_on_cpu = true;
            }
            std::lock_guard lock(mutex);
            results[i] = std::move(result);
            // Both the workers and the caller wait on this one condition variable, for different
            // things. notify_one could wake a worker that still has to wait and leave the caller
            // asleep.
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    // Even with one thread the renders run on a pool thread, not on the caller's, which is kept
    // for printing and writing.
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
    OfxStatus status = 0;
    for (; next_report < times.size();) {
        RenderResult result;
        {
            std::unique_lock lock(mutex);
            // Waits for this very frame, even if later ones are done. That is what puts the report
            // and the video in time order.
            changed.wait(lock, [&] { return results[next_report].has_value(); });
            result = std::move(*results[next_report]);
            // Moving the value out leaves the optional engaged, so it is reset to make the slot
            // truly empty.
            results[next_report].reset();
        }
        const double time = times[next_report];
        // Both are needed: a render that answers OK but leaves no output image has nothing to
        // write and counts as failed, though the action's own status stays OK.
        const bool rendered = result.status == 0 && result.output;
        fmt::print("  render at {} -> {} ({}), {} source fetch{}{}{}{}\n", time, result.status, status_name(result.status),
                   result.source_fetches, result.source_fetches == 1 ? "" : "es",
                   result.output ? "" : ", no output image", writer != nullptr && !rendered ? ", not written" : "",
                   result.retried_on_cpu ? ", rendered again in CPU mode after the OpenCL render failed (1002)"
                   : mode.opencl         ? ", in OpenCL mode"
                                         : "");
        // Keeps the first failure; later frames, good or bad, do not replace it.
        if (status == 0) status = result.status;
        ++frames.rendered;
        if (!rendered) ++frames.failed;
        // A frame that failed is left out: a black frame in its place would pass for a rendered one.
        if (writer != nullptr && !write_failed && rendered) {
            if (const auto wrote = writer->write(*result.output); !wrote) {
                fmt::print(stderr, "vantorix-host: writing the output video: {}\n", wrote.error());
                write_failed = true;
            }
        }
        std::lock_guard lock(mutex);
        // Moves on only after the frame is written, so a slow video writer holds the workers back
        // through the window. The workers must be woken here, as this is what opens a place for
        // them.
        ++next_report;
        changed.notify_all();
    }
    // The workers use this function's locals by reference, so all of them must have ended before
    // it returns. By now every frame has been handed out, and each worker leaves at its next
    // check.
    for (auto& t : pool) t.join();
    return status;
}

// A value for a parameter of `type` from the command line's text.
std::optional<vantorix::host::Value> param_value(const std::string& type, std::string_view text) {
    // Any text is a valid string, an empty one included.
    if (type == "OfxParamTypeString") return vantorix::host::Value(std::string(text));
    if (type == "OfxParamTypeDouble") {
        double d = 0;
        if (parse_double(text, d)) return vantorix::host::Value(d);
        return std::nullopt;
    }
    // Every type other than string and double is read as a whole number, so a choice is set by its
    // index.
    int i = 0;
    if (parse_int(text, i)) return vantorix::host::Value(i);
    return std::nullopt;
}

// Press:NAME, Set:NAME=VALUE, Key:NAME@TIME=VALUE and Wait:MS: the status, none for another
// action, or what is wrong with the action (it is refused).
std::optional<std::expected<OfxStatus, std::string>> run_edit(vantorix::host::Session& session, std::string_view action) {
    using vantorix::host::Param;
    using Refused = std::unexpected<std::string>;
    // None tells main to run the text as a named action. "Render:" never arrives here, as main
    // tests for it first.
    const auto colon = action.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Only the first colon splits, so a value may hold colons: "Set:label=a:b" has the rest
    // "label=a:b".
    const std::string_view kind = action.substr(0, colon);
    std::string_view rest = action.substr(colon + 1);
    // The name is not looked up here; what happens with an unknown one is up to user_edit and
    // shows in its status.
    if (kind == "Press") return session.user_edit(std::string(rest));
    if (kind == "Wait") {
        // Time for work the plug-in started in the background, as a host's window stays open.
        int ms = 0;
        if (!parse_int(rest, ms) || ms < 0) return Refused("not a number of milliseconds: " + std::string(rest));
        // Sleeps on the main thread, so nothing else is sent to the plug-in meanwhile. What the
        // host records during the wait is printed under this action.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    }
    if (kind != "Set" && kind != "Key") return std::nullopt;
    // The first equals sign ends the name, so a text value may hold more of them: "Set:label=a=b"
    // sets "a=b".
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos)
        return Refused(kind == "Set" ? "not Set:NAME=VALUE" : "not Key:NAME@TIME=VALUE");
    // Has to come before the parameter lookup, which goes through the instance pointer.
    if (session.instance() == nullptr) return Refused("needs an instance (CreateInstance first)");
    std::string name(rest.substr(0, eq));
    const std::string_view text = rest.substr(eq + 1);
    double time = 0;
    if (kind == "Key") {
        // Looks only left of the equals sign, so an @ in the value is left alone.
        // "Key:gain@12=0.5" first gives the name "gain@12", which becomes "gain" with time 12 and
        // the text 0.5.
        const auto at = name.find('@');
        if (at == std::string::npos) return Refused("not Key:NAME@TIME=VALUE");
        if (!parse_double(std::string_view(name).substr(at + 1), time))
            return Refused("not a time: " + name.substr(at + 1));
        // Done after the time is read, since the time is a part of the same string.
        name.resize(at);
    }
    // The lookup is needed for the parameter's type, which decides how the text is read.
    Param* param = session.instance()->params.find(name);
    if (param == nullptr) return Refused("the plug-in has no parameter " + name);
    auto value = param_value(param->type, text);
    if (!value) return Refused(fmt::format("not a value of {} {}: {}", param->type, name, text));
    if (kind == "Key") {
        // A second key at the same time replaces the first. The parameter's plain value is not
        // assigned here, so user_edit is called without one and is only told which parameter
        // changed.
        param->keys[time] = *value;
        return session.user_edit(name);
    }
    return session.user_edit(name, *value);
}

}  // namespace

// Works in stages: read all options, check the output and source videos, open the bundle, run the
// actions in order, then print what was recorded. Until the plug-in runs a problem simply returns;
// afterwards it goes through stop(), so that the plug-in is ended first.
int main(int argc, char** argv) {
    using namespace vantorix::host;
    // Declared before the module and the session so that it is destroyed after both.
    Host host;
    std::string bundle;
    std::vector<std::string> actions;
    // These stay empty when the option is not given, so that each can fall back on a value known
    // only later, such as the source's size or the video's frame rate.
    std::optional<OfxRectD> source_rod;
    ImageSpec source;
    std::optional<std::pair<int, int>> output_size;
    std::optional<std::string> output_depth;
    std::optional<std::string> output_video;
    std::optional<double> source_fps;
    std::optional<std::pair<double, double>> source_range;
    // ImageSpec always holds some size, so this remembers whether the user chose it; a chosen size
    // wins over the video's.
    bool source_sized = false;
    int threads = 1;
    RenderMode mode;
    // UTF-8 on every system: a bundle path may hold any character.
    const std::vector<std::string> args = vantorix::platform::utf8_arguments(argc, argv);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string arg = args[i];
        // The option's value; none when the command line ends first.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        // The value of an option that takes one, or the refusal that names the option.
        std::string v;
        // Prints the refusal itself, so callers only return kExitRefused. An empty value is
        // refused like a missing one.
        auto take = [&](std::string_view what) -> bool {
            auto got = value();
            if (!got || got->empty()) {
                refuse(fmt::format("{}: needs {}", arg, what));
                return false;
            }
            v = std::move(*got);
            return true;
        };
        // The value as a number above 0 and at most `top`, or false after the refusal.
        auto positive = [&](double top, double& out) -> bool {
            if (!parse_double(v, out)) {
                refuse(fmt::format("{}: not a number: {}", arg, v));
                return false;
            }
            // Written as !(out > 0) and not as out <= 0 so that NaN, for which every comparison is
            // false, is refused too.
            if (!(out > 0) || out > top) {
                refuse(fmt::format("{}: not above 0 and at most {}: {}", arg, top, v));
                return false;
            }
            return true;
        };
        // Arguments are handled in order, so a refused option further left ends the run before the
        // help is shown.
        if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (arg == "--omit-suite") {
            if (!take("a suite name")) return kExitRefused;
            std::string_view name = v;
            // Stays 0 when no version is given, which stands for every version of the suite.
            int version = 0;
            // The last colon splits off the version: NAME:2 omits version 2 only.
            if (auto colon = name.rfind(':'); colon != std::string_view::npos) {
                if (!parse_int(name.substr(colon + 1), version))
                    return refuse(fmt::format("{}: not a version number: {}", arg, name.substr(colon + 1)));
                name = name.substr(0, colon);
            }
            host.omit_suite(std::string(name), version);
        } else if (arg == "--omit-function") {
            if (!take("a suite function's name")) return kExitRefused;
            host.omit_function(v);
        } else if (arg == "--fail") {
            if (!take("FUNCTION=STATUS")) return kExitRefused;
            const auto eq = v.find('=');
            int status = 0;
            if (eq == std::string::npos) return refuse(fmt::format("{}: not FUNCTION=STATUS: {}", arg, v));
            if (!parse_int(std::string_view(v).substr(eq + 1), status))
                return refuse(fmt::format("{}: not a number: {}", arg, v.substr(eq + 1)));
            host.fail(v.substr(0, eq), status);
        } else if (arg == "--source-rod") {
            if (!take("X1,Y1,X2,Y2")) return kExitRefused;
            OfxRectD r{};
            // Catches text after the fourth number. "0,0,16,8" fills 4 fields and passes,
            // "0,0,16,8x" fills a fifth and "0,0,16" only three, so both are refused.
            char tail = 0;
            if (std::sscanf(v.c_str(), "%lf,%lf,%lf,%lf%c", &r.x1, &r.y1, &r.x2, &r.y2, &tail) != 4)
                return refuse(fmt::format("{}: not X1,Y1,X2,Y2: {}", arg, v));
            source_rod = r;
        } else if (arg == "--source-video") {
            if (!take("a video file")) return kExitRefused;
            // Only the name is kept here. The file is probed after all options are read, when it
            // is known which of its values the user has overridden.
            source.video = v;
        } else if (arg == "--source-size") {
            if (!take("WxH")) return kExitRefused;
            const auto size = image_size(v);
            if (!size) return refuse(fmt::format("{}: not a size WxH above 0: {}", arg, v));
            std::tie(source.width, source.height) = *size;
            source_sized = true;
        } else if (arg == "--source-fps") {
            double fps = 0;
            if (!take("a frame rate") || !positive(1000, fps)) return kExitRefused;
            source_fps = fps;
        } else if (arg == "--source-range") {
            if (!take("FIRST,LAST")) return kExitRefused;
            const auto range = number_pair(v);
            if (!range) return refuse(fmt::format("{}: not FIRST,LAST: {}", arg, v));
            if (range->second < range->first) return refuse(fmt::format("{}: the last frame is before the first: {}", arg, v));
            source_range = range;
        } else if (arg == "--source-components") {
            if (!take("rgba, rgb or alpha")) return kExitRefused;
            const auto c = components(v);
            if (!c) return refuse(fmt::format("{}: not rgba, rgb or alpha: {}", arg, v));
            source.components = *c;
        } else if (arg == "--output-video") {
            if (!take("a file")) return kExitRefused;
            output_video = v;
        } else if (arg == "--render-scale") {
            double scale = 0;
            // The top of 1 is allowed: 0.5 and 1 pass, 1.5 is refused.
            if (!take("a scale") || !positive(1, scale)) return kExitRefused;
            mode.scale = scale;
        } else if (arg == "--full-size-images") {
            mode.full_size_images = true;
        } else if (arg == "--opencl" || arg == "--opencl-short-output") {
            // Both options switch the same thing on, so the second one, or a repeat, is refused.
            if (host.opencl_enabled()) return refuse(fmt::format("{} given after another OpenCL option", arg));
            // Takes effect at once, while options are still being read. A failure here comes from
            // the system and not from the command line, hence exit status 1 and not 2.
            if (auto made = host.enable_opencl(arg == "--opencl-short-output"); !made) {
                fmt::print(stderr, "vantorix-host: no OpenCL for {}: {}\n", arg, made.error());
                return kExitFailed;
            }
        } else if (arg == "--threads") {
            if (!take("a number of threads")) return kExitRefused;
            if (!parse_int(v, threads)) return refuse(fmt::format("{}: not a number: {}", arg, v));
            if (threads < 1 || threads > 64) return refuse(fmt::format("{}: not between 1 and 64: {}", arg, v));
        } else if (arg == "--source-depth" || arg == "--output-depth") {
            if (!take("byte, short or float")) return kExitRefused;
            const auto depth = pixel_depth(v);
            if (!depth) return refuse(fmt::format("{}: not byte, short or float: {}", arg, v));
            if (arg == "--source-depth") source.pixel_depth = *depth;
            else output_depth = *depth;
        } else if (arg == "--output-size") {
            if (!take("WxH")) return kExitRefused;
            output_size = image_size(v);
            if (!output_size) return refuse(fmt::format("{}: not a size WxH above 0: {}", arg, v));
        } else if (arg == "--cuda") {
            mode.cuda = true;
            // The host's properties change in the order of the options, so a later --host-string
            // or --drop-host-property can still replace or remove this one. All of it happens
            // before the plug-in is given the host.
            host.properties().set("OfxImageEffectPropCudaRenderSupported", std::string("true"));
        } else if (arg == "--host-string") {
            if (!take("NAME=VALUE")) return kExitRefused;
            // The value may hold more equals signs or be empty: "NAME=" sets an empty text.
            const auto eq = v.find('=');
            if (eq == std::string::npos) return refuse(fmt::format("{}: not NAME=VALUE: {}", arg, v));
            host.properties().set(v.substr(0, eq), v.substr(eq + 1));
        } else if (arg == "--drop-host-property") {
            if (!take("a property name")) return kExitRefused;
            host.properties().erase(v);
        } else if (arg == "--no-wgpu") {
            // The plug-in reads it once, at its first frame: set before anything of it runs.
#if defined(_WIN32)
            _putenv_s("NO_WGPU", "1");
#else
            // The last argument replaces a value already in the environment. The plug-in runs in
            // this process and so sees it.
            setenv("NO_WGPU", "1", 1);
#endif
        } else if (arg.starts_with("--")) {
            return refuse("unknown option " + arg);
        } else if (bundle.empty()) {
            // The first word that is no option is the bundle, the others are actions. Options may
            // stand between or after them, as nothing runs until all are read.
            bundle = arg;
        } else {
            actions.emplace_back(arg);
        }
    }
    if (bundle.empty()) {
        usage();
        return refuse("no BUNDLE given");
    }
    // Checked after the loop, so the two options may come in either order.
    if (mode.full_size_images && !mode.scale) return refuse("--full-size-images needs --render-scale");
    if (actions.empty()) actions = {"Load", "Describe", "Unload"};
    // Rendering for nothing is worse than not starting.
    if (output_video) {
        if (auto writable = check_output_path(*output_video); !writable) {
            fmt::print(stderr, "vantorix-host: --output-video {}\n", writable.error());
            return kExitFailed;
        }
    }
    // A source video gives the clip its size, rate and length, as a host's timeline would.
    double clip_fps = source_fps.value_or(25.0);
    // With the first frame at 0 this makes a clip of 100 frames.
    double clip_last_frame = 99.0;
    if (source.video) {
        const auto info = probe_video(*source.video);
        if (!info) {
            fmt::print(stderr, "vantorix-host: {}\n", info.error());
            return kExitFailed;
        }
        // Size and rate are taken from the video separately: --source-size alone still leaves the
        // video's frame rate in use, and the other way round.
        if (!source_sized) {
            source.width = info->width;
            source.height = info->height;
        }
        if (!source_fps) clip_fps = info->fps;
        // A video of 250 frames ends at frame 249. A count of 0 is raised to 1 first, so the range
        // becomes 0 to 0 and never ends before it starts.
        clip_last_frame = double(std::max(info->frames, 1L) - 1);
        fmt::print("source video: {}x{}, {} fps, {} frames\n", info->width, info->height, info->fps, info->frames);
    }
    const std::pair<double, double> clip_range = source_range.value_or(std::pair{0.0, clip_last_frame});

    auto module = Module::open(vantorix::platform::path_from_utf8(bundle));
    if (!module) {
        fmt::print(stderr, "vantorix-host: {}\n", module.error());
        return kExitFailed;
    }
    fmt::print("library: {}\n", vantorix::platform::path_to_utf8(module->binary()));
    const int count = module->number_of_plugins();
    fmt::print("OfxGetNumberOfPlugins -> {}\n", count);
    // The plug-in is asked for only when there is one. Only the first of the bundle is used,
    // however many it offers.
    const OfxPlugin* plugin = count > 0 ? module->plugin(0) : nullptr;
    if (plugin == nullptr || plugin->mainEntry == nullptr) {
        fmt::print(stderr, "vantorix-host: the library offers no usable plug-in\n");
        return kExitFailed;
    }
    // The names come from the plug-in's own struct and may be null, which fmt does not accept as a
    // string, so null is printed as empty.
    fmt::print("plugin 0: api \"{}\" v{}, id \"{}\", version {}.{}\n", plugin->pluginApi ? plugin->pluginApi : "",
               plugin->apiVersion, plugin->pluginIdentifier ? plugin->pluginIdentifier : "",
               plugin->pluginVersionMajor, plugin->pluginVersionMinor);

    // Declared after the module, so it is destroyed first and the library is still open while the
    // session ends.
    Session session(host, *plugin);
    // The bundle's folder, as hosts give it: the log file and other files go beside it.
    {
        std::filesystem::path folder = module->binary();
        // In an OFX bundle the binary lies at NAME.ofx.bundle/Contents/ARCH/NAME.ofx, so three
        // steps up reach the bundle folder. The loop stops early for a path with fewer parents.
        for (int up = 0; up < 3 && folder.has_parent_path(); ++up) folder = folder.parent_path();
        session.set_plugin_file_path(vantorix::platform::path_to_utf8(folder));
    }
    // OFX wants setHost before any action. The host's properties and omitted suites are settled by
    // now.
    session.set_host();
    fmt::print("setHost\n");
    // Drops what was recorded so far, so that the first action's report holds only its own events.
    host.clear_events();
    // Opened by the first Render action and kept for the later ones, so all of them write into the
    // same video.
    std::optional<VideoWriter> writer;
    bool write_failed = false;
    bool loaded = false;  // Load answered and Unload has not run since
    FrameCount frames;
    // The status a plug-in answers to a named action does not change this; it is only printed.
    // Refusals, failed frames and a failed video do.
    int exit_status = 0;
    // What the host saw since the last action, after that action's line.
    std::size_t replies = 0;
    auto report_events = [&] {
        // The "mainEntry" events are left out, since each action already has a line of its own.
        for (const auto& event : host.events())
            if (!event.starts_with("mainEntry ")) fmt::print("  {}\n", event);
        for (std::size_t i = replies; i < session.plugin_edit_replies().size(); ++i)
            fmt::print("  plug-in edited: {}\n", session.plugin_edit_replies()[i]);
        host.clear_events();
        replies = session.plugin_edit_replies().size();
    };
    auto run_named = [&](const std::string& action) {
        const OfxStatus status = session.run_named(action);
        // "Reply default" is a success for Load too: the plug-in had nothing special to do. After
        // Unload the flag is cleared whatever the answer, so stop() does not unload twice.
        if (action == "Load") loaded = status == 0 || status == vantorix::ofx::kOfxStatReplyDefault;
        if (action == "Unload") loaded = false;
        fmt::print("{} -> {} ({})\n", action, status, status_name(status));
        return status;
    };
    // A refused action stops the run as a host closes: the instance ended, the plug-in unloaded.
    auto stop = [&](int status, const std::string& why) {
        if (!why.empty()) fmt::print(stderr, "vantorix-host: {}\n", why);
        exit_status = status;
        // The order matters: the instance has to end while the plug-in is still loaded. Each step
        // is skipped when there is nothing to end.
        for (const char* end : {"DestroyInstance", "Unload"}) {
            if (std::string_view(end) == "DestroyInstance" ? !session.instance_open() : !loaded) continue;
            run_named(end);
            report_events();
        }
    };
    for (const auto& action : actions) {
        replies = session.plugin_edit_replies().size();
        if (action == "CreateInstance") {
            // The instance's clips are made by CreateInstance; what the host knows of its source
            // (region, images) is set right after, before the effect asks for any of it.
            const OfxStatus status = session.create_instance();
            // The instance is tested and not the status, so the clips are set up whenever the
            // session holds one.
            if (Effect* instance = session.instance()) {
                if (Clip* clip = instance->find_clip("Source")) {
                    // Without --source-rod the region covers the whole image: a 16x8 source gives
                    // 0, 0, 16, 8.
                    clip->region_of_definition =
                        source_rod.value_or(OfxRectD{0, 0, double(source.width), double(source.height)});
                    clip->spec = source;
                    // Only a range the user gave cuts the images off. The default range is
                    // announced to the plug-in but does not limit what can be fetched.
                    clip->only_in_range = source_range.has_value();
                    clip->props.set("OfxImageEffectPropPixelDepth", source.pixel_depth);
                    clip->props.set("OfxImageEffectPropComponents", source.components);
                    clip->props.set("OfxImageEffectPropFrameRate", clip_fps);
                    clip->props.set_all("OfxImageEffectPropFrameRange", {clip_range.first, clip_range.second});
                }
                // The output is what a host makes for a filter: the source's size and depth
                // unless told otherwise, black until the plug-in writes it.
                if (Clip* clip = instance->find_clip("Output")) {
                    // --output-size changes only the output; the source keeps its own size.
                    clip->spec.width = output_size ? output_size->first : source.width;
                    clip->spec.height = output_size ? output_size->second : source.height;
                    clip->spec.pixel_depth = output_depth.value_or(source.pixel_depth);
                    // Follows the output's size and not --source-rod, which describes the source
                    // alone.
                    clip->region_of_definition = {0, 0, double(clip->spec.width), double(clip->spec.height)};
                    clip->props.set("OfxImageEffectPropPixelDepth", clip->spec.pixel_depth);
                    clip->props.set("OfxImageEffectPropFrameRate", clip_fps);
                    clip->props.set_all("OfxImageEffectPropFrameRange", {clip_range.first, clip_range.second});
                }
            }
            fmt::print("{} -> {} ({})\n", action, status, status_name(status));
        } else if (action.starts_with("Render:")) {
            // 7 is the length of "Render:".
            const auto times = render_times(std::string_view(action).substr(7));
            if (!times) {
                stop(refuse(fmt::format("{}: {}", action, times.error())), "");
                break;
            }
            // Covers both a missing instance and an effect without an "Output" clip, as either
            // leaves nothing to render into.
            const Clip* output = session.instance() ? session.instance()->find_clip("Output") : nullptr;
            if (output == nullptr) {
                stop(refuse(fmt::format("{}: needs an instance (CreateInstance first)", action)), "");
                break;
            }
            // Cannot happen earlier: the size and depth of the output are known only once
            // CreateInstance has set up the clip.
            if (output_video && !writer) {
                // The video must match the images that arrive. They shrink with the render scale,
                // except with --full-size-images, where no scale is applied.
                const std::optional<OfxPointD> scale =
                    mode.scale && !mode.full_size_images ? std::optional(OfxPointD{*mode.scale, *mode.scale}) : std::nullopt;
                const ImageSpec written = image_spec_at(output->spec, scale);
                auto opened = VideoWriter::open(*output_video, written.width, written.height, written.pixel_depth, clip_fps);
                if (!opened) {
                    stop(kExitFailed, fmt::format("{}: {}", *output_video, opened.error()));
                    break;
                }
                writer.emplace(std::move(*opened));
            }
            // OpenCL mode only when the plug-in declared it for this host.
            RenderMode frame_mode = mode;
            // The descriptor is tested before its property is read, since there is none until the
            // plug-in has been described.
            frame_mode.opencl =
                host.opencl_enabled() && session.descriptor() &&
                session.descriptor()->props.get_as<std::string>("OfxImageEffectPropOpenCLRenderSupported") == "true";
            if (host.opencl_enabled() && !frame_mode.opencl)
                fmt::print("  the plug-in declared no OpenCL rendering: rendering in CPU mode\n");
            const OfxStatus status = render_times_on_threads(session, *times, threads, writer ? &*writer : nullptr,
                                                             write_failed, frame_mode, frames);
            fmt::print("{} -> {} ({})\n", action, status, status_name(status));
        } else if (auto edit = run_edit(session, action)) {
            if (!*edit) {
                // Printed before stop(), which reports after each closing action, so that events
                // of this action do not appear under DestroyInstance.
                report_events();
                stop(refuse(fmt::format("{}: {}", action, edit->error())), "");
                break;
            }
            fmt::print("{} -> {} ({})\n", action, **edit, status_name(**edit));
        } else {
            run_named(action);
            // Printed only if the session has a region to show.
            if (action == "GetRegionOfDefinition" && session.last_region()) {
                const OfxRectD& r = *session.last_region();
                fmt::print("  region of definition: {}, {}, {}, {}\n", r.x1, r.y1, r.x2, r.y2);
            }
        }
        report_events();
    }
    // Finishing waits until all actions are through, as each Render action may add frames. It also
    // runs after a stopped run, so the frames already written are kept in a finished file.
    if (writer) {
        // A write that failed has ended ffmpeg already and said why.
        if (!write_failed) {
            if (const auto done = writer->finish(); !done) {
                fmt::print(stderr, "vantorix-host: {}: {}\n", *output_video, done.error());
                write_failed = true;
            }
        }
        fmt::print("output video: {} frames written to {}\n", writer->frames_written(), *output_video);
    }
    if (frames.failed > 0) {
        fmt::print(stderr, "vantorix-host: {} of {} frames failed{}\n", frames.failed, frames.rendered,
                   writer ? " and were left out of the output video" : "");
        // A run that was stopped keeps its own status. If frames failed and the video could not be
        // written, the result is 3 and not 1.
        if (exit_status == 0) exit_status = kExitFramesFailed;
    }
    if (write_failed && exit_status == 0) exit_status = kExitFailed;
    // Read after all the actions, so it shows what they left behind and not just the state after
    // Describe.
    if (Effect* descriptor = session.descriptor()) {
        fmt::print("descriptor properties:\n");
        for (const auto& name : descriptor->props.names())
            fmt::print("  {} = {}\n", name, show_all(descriptor->props.get_all(name)));
        if (!descriptor->clips.empty()) fmt::print("clips:\n");
        for (const auto& clip : descriptor->clips) {
            fmt::print("  {}\n", clip->name);
            // The name already heads the block, so its property is not repeated.
            for (const auto& name : clip->props.names())
                if (name != "OfxPropName") fmt::print("    {} = {}\n", name, show_all(clip->props.get_all(name)));
        }
        if (!descriptor->params.params.empty()) fmt::print("parameters:\n");
        for (const auto& param : descriptor->params.params) {
            fmt::print("  {} {}\n", param->type, param->name);
            for (const auto& name : param->props.names())
                if (name != "OfxPropName" && name != "OfxParamPropType")
                    fmt::print("    {} = {}\n", name, show_all(param->props.get_all(name)));
        }
    }
    // Shows the values at the end of the run, after the user's edits and the plug-in's own, each
    // followed by its keys such as " @12=0.5".
    if (Effect* instance = session.instance()) {
        fmt::print("instance parameter values:\n");
        for (const auto& param : instance->params.params) {
            std::string keys;
            for (const auto& [time, v] : param->keys) keys += fmt::format(" @{}={}", time, show(v));
            fmt::print("  {} = {}{}\n", param->name, show(param->value), keys);
        }
    }
    // Which thread made which call: runs of the same call are counted, not repeated.
    fmt::print("threads:\n");
    int last_thread = 0;
    std::string last_what;
    // 0 means that no call has been seen yet, so the first flush prints nothing.
    int run = 0;
    auto flush = [&] {
        if (run > 0) fmt::print("  thread {}: {}{}\n", last_thread, last_what, run > 1 ? fmt::format(" x{}", run) : "");
    };
    for (const auto& call : host.thread_calls()) {
        // Only neighbouring calls are joined, which keeps the order readable: A, A, B, A is
        // printed as "A x2", "B", "A".
        if (call.thread == last_thread && call.what == last_what) {
            ++run;
            continue;
        }
        flush();
        last_thread = call.thread;
        last_what = call.what;
        run = 1;
    }
    // The loop prints a run only when the next one begins, so the last is still waiting here.
    flush();
    // The pairs match when the plug-in has given back every image and texture it took.
    const ImageCounts images = host.image_counts();
    fmt::print("images fetched {}, released {}; textures loaded {}, freed {}\n", images.images_fetched,
               images.images_released, images.textures_loaded, images.textures_freed);
    return exit_status;
}
