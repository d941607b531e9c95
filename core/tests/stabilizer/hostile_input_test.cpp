// Crafted projects, lens profiles and motion records, each a few kilobytes written here: every one
// loads (or is refused) within a second and a few tens of MB of heap, and says what it refused.
// Before their mends these took gigabytes, minutes, or rendered background frames as if all was well.

#include <vantorix/core/stabilizer/project_file.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/motion/gyro_source.hpp>
#include <vantorix/core/project/encoded_values.hpp>
#include <vantorix/core/stabilizer/stabilizer.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/platform/system.hpp>
#include <vantorix/platform/testing/fixtures.hpp>

#include "../../../korvel/tests/input/heap_limit.hpp"
#include "../../../korvel/tests/mp4/mp4_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace vantorix::core {
namespace {

using J = json::Value;
constexpr std::size_t MiB = 1u << 20;
constexpr std::size_t kHeapLimit = 32 * MiB;

// A project whose `file_metadata` is base91(zlib(CBOR)) of `cbor`.
std::string project_with_metadata(const std::vector<std::uint8_t>& cbor) {
    J root = J::object();
    root["gyro_source"] = {{"file_metadata", project::compress_base91_zlib(cbor)}};
    return json::to_string(root);
}

// CBOR {"additional_data": [n empty maps]}, the array definite or indefinite.
std::vector<std::uint8_t> empty_maps(std::uint32_t n, bool definite) {
    std::vector<std::uint8_t> b = {0xa1, 0x6f};
    for (char c : std::string_view("additional_data")) b.push_back(std::uint8_t(c));
    if (definite) {
        b.insert(b.end(), {0x9a, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    } else {
        b.push_back(0x9f);
    }
    b.insert(b.end(), n, 0xa0);
    if (!definite) b.push_back(0xff);
    return b;
}

std::string load_project(const std::string& text) {
    Stabilizer s;
    bool no_video = false;
    auto r = load_gyro_data(s, text, std::string("file:///projects/crafted.vantorix"), nullptr, no_video);
    return r ? fmt::format("loaded, {} frames", s.params().read()->frame_count) : r.error().display();
}

std::string profile(const std::string& fx, const std::string& coefficient, const std::string& extra) {
    return fmt::format(R"({{"calibrator_version": "1.0", "calib_dimension": {{"w": 1920, "h": 1080}}, "fps": 30,
        "fisheye_params": {{"camera_matrix": [[{}, 0.0, 960.0], [0.0, 1000.0, 540.0], [0.0, 0.0, 1.0]],
        "distortion_coeffs": [{}, 0.0, 0.0, 0.0]}}{}}})",
                       fx, coefficient, extra);
}

// A lens profile loaded from text; the result says whether it is in place.
std::string load_lens(const std::string& text) {
    Stabilizer s;
    auto r = s.load_lens_profile(text);
    const bool installed = !s.lens().read()->fisheye_params.camera_matrix.empty();
    return fmt::format("{}, {}", r ? "loaded" : r.error().display(), installed ? "installed" : "no profile");
}

std::string compatible_settings(std::size_t n) {
    std::string list;
    for (std::size_t i = 0; i < n; ++i)
        list += fmt::format(R"({}{{"width": {}, "height": {}, "fps": 30, "identifier": "v{}"}})", i ? "," : "",
                            1920 + 2 * (i % 100), 1080, i);
    return profile("1000.0", "0.01", R"(, "compatible_settings": [)" + list + "]");
}

// A project whose lens has `n` interpolation entries, the last with the focal length `last_fx`.
std::string interpolated_project(std::size_t n, double last_fx = 0.0) {
    J entries = J::object();
    for (std::size_t i = 0; i < n; ++i)
        entries[fmt::format("{}.5", i)] = {
            {"camera_matrix", {{i + 1 == n && last_fx ? last_fx : 1000.0 + i, 0.0, 960.0}, {0.0, 1000.0 + i, 540.0}}},
            {"focal_length", 10.0 + i}};
    J lens = J::parse(profile("1000.0", "0.01", ""));
    lens["interpolations"] = entries;
    J root = J::object();
    root["calibration_data"] = lens;
    Stabilizer s;
    bool no_video = false;
    auto r = load_gyro_data(s, json::to_string(root), std::nullopt, nullptr, no_video);
    return fmt::format("{}, {} interpolations", r ? "loaded" : r.error().display(), s.lens().read()->parsed_interpolations.size());
}

// A project whose lens holds `n` empty interpolation entries over a base that carries `free`, a
// large member no entry changes (copied for every entry, 3.2 GB and an abort of the host before).
std::string crafted_lens_project(std::size_t n, const std::string& free) {
    std::string entries;
    for (std::size_t i = 0; i < n; ++i) entries += fmt::format("{}\"{}.5\": {{}}", i ? ", " : "", i);
    return R"({"calibration_data": )" + profile("1000.0", "0.01", ", " + free + R"(, "interpolations": {)" + entries + "}") + "}";
}

// A project whose stabilization block holds `values` (JSON text): the load's outcome and the
// values the engine took.
std::string project_values(const std::string& values) {
    Stabilizer s;
    bool no_video = false;
    auto r = load_gyro_data(s, R"({"stabilization": {)" + values + "}}", std::string("file:///projects/crafted.vantorix"),
                            nullptr, no_video);
    if (!r) return r.error().display();
    const auto p = s.params().read();
    return fmt::format("loaded: fov {}, speed {}, offset {} {}, correction {}, rotation {}", p->fov, p->video_speed,
                       p->adaptive_zoom_center_offset.first, p->adaptive_zoom_center_offset.second,
                       p->lens_correction_amount, p->additional_rotation[0]);
}

// A project whose own keyframes are `keyframes` (JSON text): the values of the kind `kind` the
// engine took, in timestamp order.
std::string project_keyframes(const std::string& keyframes, KeyframeKind kind) {
    Stabilizer s;
    bool no_video = false;
    auto r = load_gyro_data(s, R"({"keyframes": )" + keyframes + "}", std::string("file:///projects/crafted.vantorix"),
                            nullptr, no_video);
    if (!r) return r.error().display();
    std::string values;
    if (const KeyframeMap* map = s.keyframes().read()->get_keyframes(kind))
        for (const auto& [t, k] : *map) values += fmt::format(" {}", k.value);
    return "loaded:" + values;
}

// A record of 1,001 samples at 1 kHz with `spoil` applied, integrated; the result counts the
// non-finite orientations.
std::string motion(const std::function<void(FileMetadata&)>& spoil) {
    FileMetadata md;
    for (int i = 0; i <= 1000; ++i)
        md.raw_imu.push_back({double(i), std::array<double, 3>{1.0, 2.0, 3.0}, std::array<double, 3>{0.0, 0.0, 9.81}, {}});
    for (int i = 0; i <= 1000; i += 10) md.quaternions.insert_or_assign(std::int64_t(i) * 1000, Quat(1.0, 0.0, 0.0, 0.0));
    spoil(md);
    GyroSource g;
    g.duration_ms = 1001.0;
    g.init_from_metadata(std::move(md));
    std::size_t bad = 0;
    for (const auto& [t, q] : g.quaternions)
        if (!std::isfinite(q.w()) || !std::isfinite(q.x()) || q.norm() == 0.0) ++bad;
    return fmt::format("{} samples, {} non-finite orientations", g.raw_imu.size(), bad);
}

// A file written under the temporary folder for the test's cases; its URL.
std::string temp_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = std::filesystem::temp_directory_path() / ("vx_hostile_" + std::to_string(platform::process_id()) + "_" + name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return filesystem::path_to_url(path.string());
}

// A 1 KB MP4 of 30 samples in one second whose time-to-sample table claims `claimed` of them.
std::vector<std::uint8_t> claiming_mp4(std::uint32_t claimed) {
    namespace mt = korvel::mp4::testing;
    mt::TrackLayout t = mt::video_track(64, 36, 30, 1, 30);
    t.stts = {{claimed, 1}};
    return mt::cat({mt::ftyp(), mt::moov({t})});
}

std::string load_video(const std::string& url) {
    Stabilizer s;
    std::optional<VideoMetadata> md;
    auto r = s.load_video_file(url, md);
    return r ? fmt::format("loaded, {} frames", s.params().read()->frame_count) : r.error().display();
}

// A project claiming `frames` frames with the duration to match, its motion one second of samples
// at 100 Hz (in the project itself) or its video a file of one second.
std::string claiming_project(std::uint64_t frames, const std::string& video_url) {
    J root = J::object();
    root["video_info"] = {{"num_frames", frames}, {"fps", 30.0}, {"duration_ms", double(frames) / 30.0 * 1000.0}};
    if (!video_url.empty()) {
        root["videofile"] = video_url;
    } else {
        J imu = J::array();
        for (int i = 0; i <= 100; ++i)
            imu.push_back({{"timestamp_ms", 10.0 * i}, {"gyro", {0.0, 0.0, 0.0}}, {"accl", {0.0, 0.0, 9.81}}});
        root["gyro_source"] = {{"filepath", "file:///nowhere/motion.csv"}, {"raw_imu", imu}};
    }
    return json::to_string(root);
}

// A lens profile loaded with a project whose video is `w` x `h`; says whether it was installed.
std::string lens_for_video(const std::string& lens, std::uint64_t w, std::uint64_t h) {
    J root = J::object();
    root["video_info"] = {{"width", w}, {"height", h}, {"fps", 30.0}, {"duration_ms", 1000.0}, {"num_frames", 30}};
    root["calibration_data"] = J::parse(lens);
    Stabilizer s;
    bool no_video = false;
    auto r = load_gyro_data(s, json::to_string(root), std::nullopt, nullptr, no_video);
    const bool installed = !s.lens().read()->fisheye_params.camera_matrix.empty();
    return fmt::format("{}, {}", r ? "loaded" : r.error().display(), installed ? "installed" : "no profile");
}

struct Case {
    const char* name;
    std::function<std::string()> run;
    // In the result or in a warning or error of the log.
    const char* says;
    // The result, when it must be exactly this.
    const char* result = nullptr;
};

TEST(HostileInput, EachLoadsOrIsRefusedQuicklyInLittleMemoryAndSaysSo) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::vector<std::uint8_t> indefinite = empty_maps(20'000'000, false);
    const std::vector<std::uint8_t> definite = empty_maps(20'000'000, true);
    const std::vector<std::uint8_t> just_inflates = empty_maps(1'000'000, true);
    const std::string bomb = project_with_metadata(indefinite), bomb_definite = project_with_metadata(definite),
                      node_bomb = project_with_metadata(just_inflates);
    const std::string lens_list = compatible_settings(1000), lens_too_long = compatible_settings(1100);
    const std::string frames_project = R"({"video_info": {"num_frames": 18446744073709551615, "fps": 30.0, "duration_ms": 1000.0},
        "stabilization": {"video_speed": 0.5}})";
    const std::string frames_no_duration = R"({"video_info": {"num_frames": 10000000}, "stabilization": {"video_speed": 0.5}})";

    const std::string note = R"("note": ")" + std::string(240'000, 'n') + "\"";
    std::string numbers;
    for (int i = 0; i < 40'000; ++i) numbers += fmt::format("{}{}.25", i ? "," : "", i);
    const std::string sync = R"("sync_settings": {"custom_sync_pattern": [)" + numbers + "]}";
    std::string settings;
    for (int i = 0; i < 1000; ++i) settings += fmt::format(R"({}{{"fps": 30, "identifier": "v{}"}})", i ? "," : "", i);
    const std::string noted_settings = profile("1000.0", "0.01", ", " + note + R"(, "compatible_settings": [)" + settings + "]");

    // A named pipe made here, named as a project's motion log and as a lens profile: its open
    // waited for a writer for ever.
    const std::filesystem::path pipe_dir = std::filesystem::temp_directory_path() /
                                           ("vx-hostile-pipe-" + std::to_string(platform::process_id()));
    std::filesystem::remove_all(pipe_dir);
    std::filesystem::create_directories(pipe_dir);
    const std::string pipe = (pipe_dir / "motion.json").string();
    const auto made = platform::testing::make_fifo(pipe);
    if (!made) platform::testing::report_missing_fixture("FIFO", made.error());
    const std::string pipe_project =
        R"({"gyro_source": {"filepath": ")" + filesystem::path_to_url(pipe) + R"("}, "videofile": ")" + filesystem::path_to_url(pipe) + "\"}";

    const std::string noted_file = (pipe_dir / "noted.json").string();
    std::ofstream(noted_file, std::ios::binary) << noted_settings;

    const std::string claiming_video = temp_file("claims.mp4", claiming_mp4(0xFFFFFFF0u));
    const std::string motion_project = claiming_project((std::uint64_t{1} << 25) - 1, "");
    const std::string video_project_file = temp_file("second.mp4", claiming_mp4(30));
    const std::string video_project = claiming_project((std::uint64_t{1} << 25) - 1, video_project_file);
    const std::string huge_calibration = R"({"calibrator_version": "1.0", "calib_dimension": {"w": 1048576, "h": 1048576},
        "fisheye_params": {"camera_matrix": [[524288.0, 0.0, 524288.0], [0.0, 524288.0, 524288.0], [0.0, 0.0, 1.0]],
        "distortion_coeffs": [0.01, 0.0, 0.0, 0.0]}})";

    std::vector<Case> cases = {
        {"4,000 empty interpolations over a 240 KB note", [&] { return load_project(crafted_lens_project(4000, note)); },
         "/projects/crafted.vantorix: the lens profile (calibration_data) is too large: its 4000 interpolations need more than"},
        {"4,000 empty interpolations over sync settings of 40,000 numbers",
         [&] { return load_project(crafted_lens_project(4000, sync)); }, "the lens profile (calibration_data) is too large"},
        {"1,000 interpolations over a 240 KB note", [&] { return load_project(crafted_lens_project(1000, note)); },
         "its 1000 interpolations need more than"},
        {"1,000 compatible settings over a 240 KB note", [&] { return load_lens(noted_settings); },
         "lens profile refused: its 1000 compatible settings need more than"},
        {"the same from a file", [&] { return load_lens(noted_file); }, "noted.json: lens profile refused: its 1000 compatible settings"},
        // The project's own values pass the parameters' entry check: a finite one is clamped to the
        // range of the parameter it stands for (the text reader refuses numbers past the double
        // range, so none is infinite here).
        {"finite values out of range are clamped",
         [&] {
             return project_values(R"("fov": 0, "video_speed": 1e300, "adaptive_zoom_center_offset": [1e308, -1e308],
                 "lens_correction_amount": -5, "additional_rotation": [12.5, 0, 0])");
         },
         "loaded", "loaded: fov 0.1, speed 10, offset 1 -1, correction 0, rotation 12.5"},
        {"the project's own keyframes past their ranges",
         [&] {
             return project_keyframes(R"({"Fov": {"0": {"value": 0, "easing": "NoEasing"}, "1000": {"value": 1.5, "easing": "NoEasing"},
                     "2000": {"value": 1e300, "easing": "NoEasing"}}})",
                                      KeyframeKind::Fov);
         },
         "loaded", "loaded: 0.1 1.5 3"},
        {"negative speed and fov", [&] { return project_values(R"("fov": -5, "video_speed": -1)"); }, "loaded",
         "loaded: fov 0.1, speed 1e-06, offset 0 0, correction 1, rotation 0"},
        {"CBOR of 20 M empty maps, indefinite", [&] { return load_project(bomb); }, "/projects/crafted.vantorix: the motion data"},
        {"CBOR of 20 M empty maps, definite", [&] { return load_project(bomb_definite); }, "is too large"},
        {"CBOR inflating within the floor, built past it", [&] { return load_project(node_bomb); }, "is too large"},
        // Without a video or motion data nothing backs a frame.
        {"num_frames 2^64-1", [&] { return load_project(frames_project); }, "num_frames", "loaded, 0 frames"},
        {"num_frames 10^7 without a duration", [&] { return load_project(frames_no_duration); }, "num_frames", "loaded, 0 frames"},
        {"num_frames 2^25-1 with its duration and 1 s of motion", [&] { return load_project(motion_project); },
         "num_frames 33554431 is more than its motion data backs", "loaded, 31 frames"},
        {"num_frames 2^25-1 with its duration and a 1 s video", [&] { return load_project(video_project); },
         "num_frames 33554431 is more than its video backs", "loaded, 31 frames"},
        {"a 1 KB MP4 claiming 2^32-16 samples", [&] { return load_video(claiming_video); },
         "counts 4294967280 samples, its sample table holds 30", "loaded, 30 frames"},
        {"1,000 compatible settings", [&] { return load_lens(lens_list); }, "loaded", "loaded, installed"},
        {"1,100 compatible settings", [&] { return load_lens(lens_too_long); }, "more than 1024 compatible_settings entries"},
        {"1,000 interpolations", [&] { return interpolated_project(1000); }, "loaded", "loaded, 1000 interpolations"},
        {"4,100 interpolations", [&] { return interpolated_project(4100); }, "4100 interpolations exceed the limit of 4096"},
        {"fx 1e30 in the last of 10 interpolations", [&] { return interpolated_project(10, 1e30); },
         "focal length 1e+30 px in the interpolation at 9500000", "loaded, 0 interpolations"},
        {"fx 1e30", [&] { return load_lens(profile("1e30", "0.01", "")); }, "focal length 1e+30 px"},
        {"coefficient 1e300", [&] { return load_lens(profile("1000.0", "1e300", "")); }, "distortion coefficient 1e+300"},
        {"stretch 1e308", [&] { return load_lens(profile("1000.0", "0.01", R"(, "input_horizontal_stretch": 1e308)")); }, "stretch 1e+308"},
        // What no real lens has: each of these rendered frames of one or two colours as OK.
        {"fx 1e-3", [&] { return load_lens(profile("1e-3", "0.01", "")); },
         "a focal length of 0.001 px for a 1920x1080 calibration (the corner 6.31e+07 degrees off the axis)"},
        {"fx 1e-300", [&] { return load_lens(profile("1e-300", "0.01", "")); }, "a focal length of 1e-300 px"},
        {"coefficient -1e6", [&] { return load_lens(profile("1000.0", "-1e6", "")); }, "whose map folds over"},
        {"coefficient 1e6", [&] { return load_lens(profile("1000.0", "1e6", "")); }, "bring the frame's edge within"},
        {"a digital stretch by 0",
         [&] { return load_lens(profile("1000.0", "0.01", R"(, "digital_lens": "digital_stretch", "digital_lens_params": [0, 0, 0, 0])")); },
         "digital stretch factor 0"},
        {"a 2^20 x 2^20 calibration for a 64 x 36 video", [&] { return lens_for_video(huge_calibration, 64, 36); },
         "a 1048576x1048576 calibration for a 64x36 video", "loaded, no profile"},
        {"the same calibration for its own size", [&] { return lens_for_video(huge_calibration, 1048576, 1048576); },
         "loaded", "loaded, installed"},
        {"unknown model", [&] { return load_lens(profile("1000.0", "0.01", R"(, "distortion_model": "moebius\u0001")")); },
         "unknown distortion model \"moebius"},
        {"one NaN timestamp", [&] { return motion([&](FileMetadata& m) { m.raw_imu[500].timestamp_ms = kNaN; }); },
         "Dropped 1 IMU samples", "1000 samples, 0 non-finite orientations"},
        {"one infinite timestamp", [&] { return motion([&](FileMetadata& m) { m.raw_imu[500].timestamp_ms = kInf; }); },
         "Dropped 1 IMU samples", "1000 samples, 0 non-finite orientations"},
        {"one 1e200 gyro rate", [&] { return motion([&](FileMetadata& m) { (*m.raw_imu[500].gyro)[1] = 1e200; }); },
         "Dropped 1 IMU samples", "1000 samples, 0 non-finite orientations"},
        {"one zero-length quaternion",
         [&] {
             return motion([&](FileMetadata& m) {
                 m.raw_imu.clear();
                 m.quaternions.insert_or_assign(500'000, Quat(0.0, 0.0, 0.0, 0.0));
             });
         },
         "Dropped 1 orientations of zero or non-finite length", "0 samples, 0 non-finite orientations"},
    };
    if (made) {
        cases.push_back({"a named pipe as the lens profile", [&] { return load_lens(pipe); }, "is a named pipe, not a regular file"});
        cases.push_back({"a named pipe as the video and the motion log", [&] { return load_project(pipe_project); },
                         "is a named pipe, not a regular file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::CaptureSink sink;
        std::string result;
        std::size_t peak = 0;
        const auto start = std::chrono::steady_clock::now();
        {
            heap_limit::Scope limit(kHeapLimit);
            try {
                result = c.run();
            } catch (const std::bad_alloc&) {
                result = "went past the heap limit";
            }
            peak = heap_limit::disarm();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 1.0);
        EXPECT_LT(peak, kHeapLimit);
        if (c.result) EXPECT_EQ(result, c.result);
        bool said = result.find(c.says) != std::string::npos;
        for (const auto& e : sink.entries())
            if (e.level == log::Level::Warn || e.level == log::Level::Error) said = said || e.message.find(c.says) != std::string::npos;
        EXPECT_TRUE(said) << "result: " << result;
    }
    std::error_code ec;
    std::filesystem::remove_all(pipe_dir, ec);
    for (const std::string& url : {claiming_video, video_project_file}) std::filesystem::remove(filesystem::url_to_path(url));
}

// A camera card's folder of thousands of files: a load lists it once and its log does not grow
// with the folder (the listing is a count at Debug, its entries at Trace only).
TEST(HostileInput, AVideoInALargeFolderIsListedOnceAndLoggedAsACount) {
    const auto root = std::filesystem::temp_directory_path() / ("vx_hostile_folder_" + std::to_string(platform::process_id()));
    struct Logged {
        std::size_t listings = 0;  // Debug lines of a folder listing
        std::size_t lines = 0;     // lines at Debug and above
        std::size_t bytes = 0;
    };
    const auto load_in_folder_of = [&](std::size_t files) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        for (std::size_t i = 0; i < files; ++i) std::ofstream(root / fmt::format("GX{:06}.LRV", i));
        const auto video = root / "GX000001.MP4";
        const auto bytes = claiming_mp4(30);
        std::ofstream(video, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        log::CaptureSink sink;
        EXPECT_EQ(load_video(filesystem::path_to_url(video.string())), "loaded, 30 frames");
        Logged out;
        for (const auto& e : sink.entries()) {
            if (e.level == log::Level::Trace) continue;
            ++out.lines;
            out.bytes += e.message.size();
            if (e.message.starts_with("list_folder |")) {
                ++out.listings;
                EXPECT_NE(e.message.find(fmt::format("-> Ok({} entries)", files + 1)), std::string::npos) << e.message;
            }
        }
        return out;
    };
    const Logged few = load_in_folder_of(10), many = load_in_folder_of(5000);
    std::filesystem::remove_all(root);
    EXPECT_EQ(few.listings, 1u);
    EXPECT_EQ(many.listings, 1u);
    EXPECT_EQ(many.lines, few.lines);
    EXPECT_LT(many.bytes, few.bytes + 4096);  // the folder's name is longer by no more than its count
}

TEST(HostileInput, ARealRecordingsEmbeddedMotionDecodesWellInsideItsBudget) {
    const std::string clip = platform::testing::system_absolute_path(std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4");
    Stabilizer s;
    std::optional<VideoMetadata> metadata;
    ASSERT_TRUE(s.load_video_file(filesystem::path_to_url(clip), metadata));
    auto exported = s.export_project_data();
    ASSERT_TRUE(exported);
    const J project = J::parse(*exported);
    const std::string text = project["gyro_source"]["file_metadata"].get<std::string>();
    const std::vector<std::uint8_t> compressed = project::base91_decode(text);
    // Measured without the floor, which alone would hold a clip this short: what the record's own
    // size allows must leave a wide margin for a real recording.
    korvel::DecodeBudget budget = korvel::DecodeBudget::scaled(compressed.size(), project::kCompressedBudgetFactor, 0);
    auto bytes = project::inflate_zlib(compressed, budget.limit());
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(budget.draw(bytes->size()));
    auto md = FileMetadata::deserialize_cbor(*bytes, budget);
    ASSERT_TRUE(md) << md.error().message;
    EXPECT_GT(md->raw_imu.size(), 1000u);
    EXPECT_LT(budget.spent() * 4, budget.limit()) << budget.spent() << " of " << budget.limit();
}

}  // namespace
}  // namespace vantorix::core
