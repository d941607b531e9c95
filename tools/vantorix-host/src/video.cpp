/*
 * Reads single frames out of video files and writes rendered images into new ones, running ffprobe
 * and ffmpeg as child processes. A frame request goes through the cached probe of the file, then a
 * cached run of neighbouring frames, and starts ffmpeg when that run is not held yet. One
 * process-wide cache serves all threads: the first to ask for an entry puts a future in it and
 * does the work, and later ones wait on that future. Writing is separate and keeps no shared
 * state: a writer is opened, given its frames in order, then finished, which is when ffmpeg's exit
 * code becomes known.
 */
#include "vantorix/host/video.hpp"

#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

namespace vantorix::host {

namespace {

using namespace std::chrono_literals;

// The whole text must be a number: "25" gives 25, while "25x", "N/A" and an empty text give
// nullopt.
std::optional<double> parse_number(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "30000/1001" or "25" as a number.
std::optional<double> parse_rate(std::string_view text) {
    // For "30000/1001" the two halves give 30000 / 1001, about 29.97. A rate such as "0/0" gives
    // nullopt instead of a division by zero.
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return parse_number(text);
    const auto num = parse_number(text.substr(0, slash));
    const auto den = parse_number(text.substr(slash + 1));
    if (!num || !den || *den == 0) return std::nullopt;
    return *num / *den;
}

// start_time is the stream's first timestamp in seconds. decode_run needs it to turn frame numbers
// into times; probe_video hands out info alone.
struct Probe {
    VideoInfo info;
    double start_time = 0;
};

std::expected<Probe, std::string> probe(const std::string& path) {
    const auto ffprobe = platform::find_on_search_path("ffprobe");
    if (!ffprobe) return std::unexpected("ffprobe is not installed");
    // Counting packets makes ffprobe read the stream to its end, so the call takes longer with
    // longer files. The output is one key=value pair per line, and the loop below accepts them in
    // any order.
    const std::vector<std::string> args{"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                        "stream=width,height,r_frame_rate,pix_fmt,start_time,nb_read_packets",
                                        "-of", "default=noprint_wrappers=1", path};
    auto run = platform::run_process(*ffprobe, args, {.timeout = 120s, .output_limit = 1 << 16});
    if (!run) return std::unexpected(run.error().message);
    if (run->exit_code != 0) return std::unexpected(fmt::format("ffprobe failed on {}: {}", path, run->standard_error.substr(0, 200)));
    Probe p;
    std::string_view rest = run->standard_output;
    while (!rest.empty()) {
        const auto eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width") p.info.width = int(parse_number(value).value_or(0));
        else if (key == "height") p.info.height = int(parse_number(value).value_or(0));
        else if (key == "r_frame_rate") p.info.fps = parse_rate(value).value_or(0);
        else if (key == "pix_fmt") p.info.pixel_format = std::string(value);
        else if (key == "start_time") p.start_time = parse_number(value).value_or(0);
        else if (key == "nb_read_packets") p.info.frames = long(parse_number(value).value_or(0));
    }
    // A field that was missing or did not parse is 0 by now and is refused here. Writing the rate
    // test as !(fps > 0) refuses NaN too. The frame count and start time are not checked, so they
    // may be 0.
    if (p.info.width <= 0 || p.info.height <= 0 || !(p.info.fps > 0))
        return std::unexpected(fmt::format("{} has no video stream with a size and a frame rate", path));
    return p;
}

// Frames are decoded in runs of up to 16, or fewer where 16 would pass 128 MiB (a 4K frame in 16
// bits is 66 MB), each run from the multiple of its length at or below the frame asked for.
constexpr long kMaxRun = 16;
constexpr std::size_t kRunBytes = std::size_t{128} << 20;
constexpr std::size_t kCacheBytes = std::size_t{512} << 20;

// At 8 bits a 1920x1080 frame is 8294400 bytes, and 16 of them fit in 128 MiB; at 16 bits only 8
// fit. A frame larger than the whole budget divides to 0, which the clamp raises to a run of one.
long run_length(std::size_t frame_bytes) {
    return std::clamp<long>(long(kRunBytes / std::max<std::size_t>(frame_bytes, 1)), 1, kMaxRun);
}

using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;
using RunResult = std::expected<std::vector<Frame>, std::string>;
// video, width, height, 16 bits, first frame of the run
using RunKey = std::tuple<std::string, int, int, bool, long>;

// The decoded runs, least recently used first, and the runs being decoded. Its lock is held only
// to look up and to insert, never while ffmpeg runs.
struct FrameCache {
    std::mutex mutex;
    std::map<std::string, std::shared_future<std::expected<Probe, std::string>>> probes;
    std::map<RunKey, std::shared_future<RunResult>> runs;
    // Holds the keys of runs, with the most recently requested at the back; eviction starts at the
    // front. The bytes below count finished runs, since the size of a run is added once it is
    // decoded.
    std::list<RunKey> order;
    std::size_t bytes = 0;
};

FrameCache& cache() {
    static FrameCache c;
    return c;
}

// get() blocks until the run is decoded, and the callers hold the cache lock, so pass only a
// future that is ready. A failed run counts as 0 bytes.
std::size_t run_bytes(const std::shared_future<RunResult>& run) {
    const RunResult& r = run.get();
    std::size_t n = 0;
    if (r)
        for (const Frame& f : *r) n += f->size();
    return n;
}

// The file is probed once per path, however many threads ask together. A failed probe is kept as
// well, so the same error comes back until clear_frame_cache is called.
std::expected<Probe, std::string> cached_probe(const std::string& video) {
    FrameCache& c = cache();
    std::shared_future<std::expected<Probe, std::string>> future;
    std::promise<std::expected<Probe, std::string>> promise;
    bool mine = false;
    {
        std::lock_guard lock(c.mutex);
        auto it = c.probes.find(video);
        if (it == c.probes.end()) {
            future = promise.get_future().share();
            c.probes.emplace(video, future);
            mine = true;
        } else {
            future = it->second;
        }
    }
    // Probing happens after the lock is released, so requests for other files go on meanwhile.
    // Threads that found the entry wait in get() below until this value is set.
    if (mine) promise.set_value(probe(video));
    return future.get();
}

RunResult decode_run(const std::string& video, const Probe& p, long first, int width, int height, bool sixteen) {
    const auto ffmpeg = platform::find_on_search_path("ffmpeg");
    if (!ffmpeg) return std::unexpected("ffmpeg is not installed");
    // Four components of 1 or 2 bytes each. decode_video_frame computes the run length from the
    // same product, and the two must agree, or the index it takes into the run would point at
    // another frame.
    const std::size_t frame_bytes = std::size_t(width) * std::size_t(height) * (sixteen ? 8 : 4);
    const long count = run_length(frame_bytes);
    const double fps = p.info.fps;
    // Frame n is the one shown at start + n / fps; the run's frames are picked by their times, half
    // a frame either side, after a seek to a little before the first (ffmpeg then decodes from the
    // key frame before it, and the times are kept as the file has them).
    const double t0 = p.start_time + (double(first) - 0.5) / fps;
    // With first = 32, 16 frames, 25 fps and a start of 0, the window is 1.26 to 1.90 s and holds
    // frames 32 (1.28 s) to 47 (1.88 s), while the seek goes to 1.20 s. The half-frame margins
    // absorb rounding in the timestamps.
    const double t1 = p.start_time + (double(first + count) - 0.5) / fps;
    // start_time is left out here because ffmpeg by default counts an input -ss from the start of
    // the file, whereas the select filter, under -copyts, sees the file's own timestamps.
    const double seek = std::max(0.0, (double(first) - 2.0) / fps);
    std::vector<std::string> args{"-v", "error", "-nostdin"};
    if (seek > 0) args.insert(args.end(), {"-ss", fmt::format("{:.6f}", seek)});
    // The commas inside select are escaped because a bare comma would end the filter. Passthrough
    // keeps ffmpeg from repeating or dropping frames to even out the rate, which would shift the
    // indices within the run.
    args.insert(args.end(), {"-copyts", "-i", video, "-vf",
                             fmt::format("select=gte(t\\,{:.6f})*lt(t\\,{:.6f}),scale={}:{}:flags=bicubic", t0, t1,
                                         width, height),
                             "-fps_mode", "passthrough", "-frames:v", std::to_string(count), "-f", "rawvideo",
                             "-pix_fmt", sixteen ? "rgba64le" : "rgba", "-"});
    auto run = platform::run_process(*ffmpeg, args, {.timeout = 300s, .output_limit = frame_bytes * std::size_t(count) + 1});
    if (!run) return std::unexpected(run.error().message);
    if (run->exit_code != 0)
        return std::unexpected(fmt::format("ffmpeg failed (exit {}) on frames {} to {} of {}: {}", run->exit_code, first,
                                           first + count - 1, video, run->standard_error.substr(0, 200)));
    std::vector<Frame> frames;
    const std::string& out = run->standard_output;
    // Near the end of the video there may be fewer frames than asked for, even none, and that
    // still counts as success. A trailing piece shorter than a frame is left out.
    for (std::size_t at = 0; at + frame_bytes <= out.size(); at += frame_bytes)
        frames.push_back(std::make_shared<const std::vector<std::uint8_t>>(out.begin() + long(at),
                                                                            out.begin() + long(at + frame_bytes)));
    return frames;
}

}  // namespace

std::expected<VideoInfo, std::string> probe_video(const std::string& path) {
    auto p = cached_probe(path);
    if (!p) return std::unexpected(p.error());
    return p->info;
}

std::expected<Frame, std::string> decode_video_frame(const std::string& video, long frame, int width, int height,
                                                     bool sixteen_bits) {
    if (width <= 0 || height <= 0 || frame < 0) return std::unexpected("no such frame or size");
    // Up to 2^28 pixels pass, for example 16384x16384, so a frame takes at most 2 GiB at 8 bytes a
    // pixel.
    if (std::size_t(width) * std::size_t(height) > (std::size_t{1} << 28)) return std::unexpected("frame size too large");
    auto p = cached_probe(video);
    if (!p) return std::unexpected(p.error());
    const long count = run_length(std::size_t(width) * std::size_t(height) * (sixteen_bits ? 8 : 4));
    // Rounding down lets neighbouring requests share one key: with runs of 16, frames 32 to 47 all
    // give first = 32, and frame 37 is then index 5 of that run.
    const long first = frame - frame % count;
    const RunKey key{video, width, height, sixteen_bits, first};
    FrameCache& c = cache();
    std::shared_future<RunResult> future;
    std::promise<RunResult> promise;
    bool mine = false;
    {
        std::lock_guard lock(c.mutex);
        auto it = c.runs.find(key);
        if (it == c.runs.end()) {
            future = promise.get_future().share();
            c.runs.emplace(key, future);
            mine = true;
        } else {
            future = it->second;
            // Taking the key out before it is appended again moves it to the most recent end and
            // keeps it in the list once.
            c.order.remove(key);
        }
        c.order.push_back(key);
    }
    if (mine) {
        RunResult result = decode_run(video, *p, first, width, height, sixteen_bits);
        const bool failed = !result;
        // The value must be set before run_bytes(future) below, which would otherwise wait for
        // this very thread while it holds the lock. It also lets waiting threads go on before the
        // eviction.
        promise.set_value(std::move(result));
        std::lock_guard lock(c.mutex);
        if (failed) {
            // A failure is not kept: the next fetch tries again.
            c.runs.erase(key);
            c.order.remove(key);
        } else {
            c.bytes += run_bytes(future);
            // Evict the oldest finished runs beyond the budget; a run being decoded stays.
            for (auto it = c.order.begin(); c.bytes > kCacheBytes && it != c.order.end();) {
                auto run = c.runs.find(*it);
                // The run just decoded is passed over, so the total can stay above the budget when
                // that run alone exceeds it. The zero wait asks whether a run is finished without
                // blocking under the lock.
                if (*it == key || run == c.runs.end() ||
                    run->second.wait_for(0s) != std::future_status::ready) {
                    ++it;
                    continue;
                }
                // The minimum keeps the unsigned total from wrapping around below zero.
                c.bytes -= std::min(c.bytes, run_bytes(run->second));
                c.runs.erase(run);
                it = c.order.erase(it);
            }
        }
    }
    // This thread's own future keeps the run alive even if another thread evicts it now, and the
    // returned shared pointer keeps the frame's bytes alive after that.
    const RunResult& run = future.get();
    if (!run) return std::unexpected(run.error());
    const std::size_t index = std::size_t(frame - first);
    if (index >= run->size())
        return std::unexpected(fmt::format("{} has no frame {} (it has {})", video, frame, p->info.frames));
    return (*run)[index];
}

// Entries are keyed by path alone, so a file that changed on disk is read afresh only after this
// call. Frames already handed out stay valid through their shared pointers.
void clear_frame_cache() {
    FrameCache& c = cache();
    std::lock_guard lock(c.mutex);
    c.probes.clear();
    c.runs.clear();
    c.order.clear();
    c.bytes = 0;
}

// ---- Writing ----

namespace {

int bytes_per_component(const std::string& depth) {
    if (depth == "OfxBitDepthByte") return 1;
    if (depth == "OfxBitDepthShort" || depth == "OfxBitDepthHalf") return 2;
    return 4;
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Tests that the output can be written without creating or altering the target itself. An existing
// file is opened for appending; for a new one, a temporary file is made in the same folder and
// removed again. A bare file name is tested in the current folder.
std::expected<void, std::string> check_output_path(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path target = platform::path_from_utf8(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return std::unexpected(fmt::format("{}: there is no folder {}", path, platform::path_to_utf8(folder)));
    if (fs::is_directory(target, ec)) return std::unexpected(fmt::format("{}: is a folder", path));
    auto reason = [] { return std::generic_category().message(errno); };
    if (fs::exists(target, ec)) {
        // Opened to append, so that nothing of it is lost by the check.
        std::ofstream existing(target, std::ios::binary | std::ios::app);
        if (!existing) return std::unexpected(fmt::format("{}: cannot be written: {}", path, reason()));
        return {};
    }
    // The process id in the name keeps hosts running side by side in one folder from using the
    // same test file.
    const fs::path probe = folder / fmt::format(".vantorix-host-{}.check", platform::process_id());
    {
        // The inner scope closes the file before it is removed, since Windows does not delete a
        // file that is open this way.
        std::ofstream made(probe, std::ios::binary);
        if (!made) return std::unexpected(fmt::format("{}: no file can be made in {}: {}", path, platform::path_to_utf8(folder), reason()));
    }
    fs::remove(probe, ec);
    return {};
}

VideoWriter::VideoWriter(platform::InputProcess process, int width, int height, std::string depth)
    : process_(std::move(process)), width_(width), height_(height), depth_(std::move(depth)) {}

std::expected<VideoWriter, std::string> VideoWriter::open(const std::string& path, int width, int height,
                                                          const std::string& depth, double fps) {
    // As in probe, the negated comparison also turns away a NaN rate.
    if (width <= 0 || height <= 0 || !(fps > 0)) return std::unexpected("no frame size or rate to write");
    if (depth != "OfxBitDepthByte" && depth != "OfxBitDepthShort" && depth != "OfxBitDepthFloat")
        return std::unexpected("only byte, short and float images can be written, not " + depth);
    const auto ffmpeg = platform::find_on_search_path("ffmpeg");
    if (!ffmpeg) return std::unexpected("ffmpeg is not installed");
    const bool eight = depth == "OfxBitDepthByte";
    // Describes the raw frames that write() sends to standard input, so the pixel format here must
    // match the bytes produced there: 8 bits for byte images, 16 bits little-endian for both short
    // and float ones. An existing output file is overwritten because of -y.
    std::vector<std::string> args{"-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt",
                                  eight ? "rgba" : "rgba64le", "-s", fmt::format("{}x{}", width, height),
                                  "-framerate", fmt::format("{}", fps), "-i", "-"};
    // FFV1 and PNG are lossless, and the formats chosen keep alpha and the full 8 or 16 bits; PNG
    // stores 16-bit samples big-endian. The match is case-sensitive, and with other endings ffmpeg
    // picks the codec and pixel format from the file name.
    if (ends_with(path, ".mkv") || ends_with(path, ".avi"))
        args.insert(args.end(), {"-c:v", "ffv1", "-pix_fmt", eight ? "bgra" : "gbrap16le"});
    else if (ends_with(path, ".png"))
        args.insert(args.end(), {"-c:v", "png", "-pix_fmt", eight ? "rgba" : "rgba64be"});
    args.push_back(path);
    // No timeout is set, because this one process stays open across all the write() calls until
    // finish().
    auto process = platform::InputProcess::start(*ffmpeg, args, {.timeout = std::nullopt, .output_limit = 1 << 16});
    if (!process) return std::unexpected(process.error().message);
    return VideoWriter(std::move(*process), width, height, depth);
}

std::expected<void, std::string> VideoWriter::write(const RenderedImage& image) {
    if (image.spec.width != width_ || image.spec.height != height_ || image.spec.pixel_depth != depth_)
        return std::unexpected(fmt::format("a {}x{} {} frame does not fit a {}x{} {} video", image.spec.width,
                                           image.spec.height, image.spec.pixel_depth, width_, height_, depth_));
    const int bpc = bytes_per_component(depth_);
    const std::size_t in_row = std::size_t(width_) * 4 * std::size_t(bpc);
    // The sign of row_bytes gives only the row order, so sizes use its absolute value. A stride
    // may be longer than a row of pixels, and the padding is not copied.
    const std::size_t stride = std::size_t(std::abs(image.row_bytes));
    if (stride < in_row || image.pixels.size() < stride * std::size_t(height_))
        return std::unexpected("the frame's rows are shorter than its width");
    const bool eight = depth_ == "OfxBitDepthByte";
    // Float input shrinks on the way out: at a width of 1920 a row goes from 30720 bytes to 15360.
    // For byte and short images the two row sizes are equal, which is what lets the loop copy
    // whole rows.
    const std::size_t out_row = std::size_t(width_) * 4 * (eight ? 1 : 2);
    row_buffer_.resize(out_row * std::size_t(height_));
    for (int y = 0; y < height_; ++y) {
        // OFX row y (0 at the bottom) sits at y x stride from the first row in memory with a
        // positive stride; with a negative one the first row in memory is the top.
        const std::size_t memory_row = image.row_bytes >= 0 ? std::size_t(y) : std::size_t(height_ - 1 - y);
        const std::byte* in = image.pixels.data() + memory_row * stride;
        // Raw video starts with the top row, so OFX row 0 goes last. With a height of 4 it lands
        // in output row 3, read from memory row 0 with a positive stride and from memory row 3
        // with a negative one.
        std::byte* out = row_buffer_.data() + std::size_t(height_ - 1 - y) * out_row;
        if (depth_ != "OfxBitDepthFloat") {
            std::memcpy(out, in, out_row);
            continue;
        }
        for (int i = 0; i < width_ * 4; ++i) {
            float f;
            // Copying the four bytes avoids reading a float through a pointer that may not be
            // aligned for one.
            std::memcpy(&f, in + 4 * i, 4);
            const float clamped = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;  // NaN gives 0
            // 0.5 becomes 32767.5, which rounds to 32768 and is stored as the bytes 00 80. The
            // clamp above keeps the result within 16 bits.
            const auto v = static_cast<std::uint16_t>(std::lround(clamped * 65535.0f));
            const std::uint8_t le[2] = {std::uint8_t(v & 0xff), std::uint8_t(v >> 8)};
            std::memcpy(out + 2 * i, le, 2);
        }
    }
    // When the pipe fails, the cause is usually in what ffmpeg printed, so the process is finished
    // here to add its error text to the message.
    if (auto wrote = process_.write(row_buffer_); !wrote) {
        auto done = process_.finish();
        return std::unexpected(wrote.error().message + (done ? ": " + done->standard_error.substr(0, 300) : ""));
    }
    ++frames_;
    return {};
}

// Call this after the last frame: an encoding error can show up in the exit code alone, even when
// each write() succeeded.
std::expected<void, std::string> VideoWriter::finish() {
    auto done = process_.finish();
    if (!done) return std::unexpected(done.error().message);
    if (done->exit_code != 0)
        return std::unexpected(fmt::format("ffmpeg failed (exit {}): {}", done->exit_code, done->standard_error.substr(0, 300)));
    return {};
}

}  // namespace vantorix::host
