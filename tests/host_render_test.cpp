// The test host's Render action, driven with a small plug-in of the test's own: the in-arguments a
// render gets, the output clip's writable image that comes back to the host once released, the
// source image of the clip's spec, and renders from several threads at once.

#include "vantorix/host/host.hpp"
#include "vantorix/host/video.hpp"
#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vantorix::host::Host;
using vantorix::host::RenderArgs;
using vantorix::host::Session;

// What the probe plug-in saw of the last render, and how it answers.
struct Probe {
    // Both suites are filled in by probe_set_host and dereferenced by probe_render without a
    // check, so the host must be set before the first render.
    const OfxPropertySuiteV1* props = nullptr;
    const OfxImageEffectSuiteV1* effects = nullptr;
    // Guards the plain fields that probe_render records, since renders may run on several threads.
    // The tests read those fields without it, after the render has returned or its threads are
    // joined.
    std::mutex mutex;
    double time = -1;
    double scale[2] = {0, 0};
    int window[4] = {0, 0, 0, 0};
    std::string field;
    // Starts at -1 so that an entry never filled in can't pass for a flag the host gave as 0.
    int flags[4] = {-1, -1, -1, -1};
    OfxStatus queue_status = 0;
    int output_bounds[4] = {0, 0, 0, 0};
    int output_row_bytes = 0;
    std::string output_depth;
    float source_first = -1;  // the first component of the source's bottom-left pixel
    std::atomic<int> running{0};
    // High-water mark of running. It only rises during a test, and SetUp puts it back to 0.
    std::atomic<int> most_running{0};
    bool write_output = true;
    bool hold = false;  // wait in Render until four renders run at once (at most 30 s: a loaded machine starts threads late)
} probe;

OfxHost* probe_host = nullptr;

void probe_set_host(OfxHost* host) {
    probe_host = host;
    probe.props = static_cast<const OfxPropertySuiteV1*>(host->fetchSuite(host->host, "OfxPropertySuite", 1));
    probe.effects = static_cast<const OfxImageEffectSuiteV1*>(host->fetchSuite(host->host, "OfxImageEffectSuite", 1));
}

// Fetches both images, paints the output with a pattern the tests can recompute, copies what it
// saw into probe, then releases the images. The pattern carries the row in the first component and
// the time in the second, so one pixel tells which frame and which row it came from.
OfxStatus probe_render(OfxImageEffectHandle effect, OfxPropertySetHandle in) {
    const OfxPropertySuiteV1& p = *probe.props;
    const OfxImageEffectSuiteV1& e = *probe.effects;
    const int now = ++probe.running;
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends either
    // when this thread's count is stored or when another thread has stored one at least as high:
    // with now 3 and seen 2 it tries to store 3, and gives up if it then finds 4.
    for (int seen = probe.most_running; now > seen && !probe.most_running.compare_exchange_weak(seen, now);) {
    }
    // Polls the high-water mark and not running, because running can drop again before a sleeping
    // thread looks. Once four renders have met, later ones pass straight through.
    if (probe.hold)
        for (int i = 0; i < 30000 && probe.most_running < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double time = 0;
    p.propGetDouble(in, "OfxPropTime", 0, &time);
    OfxImageClipHandle output = nullptr, source = nullptr;
    if (e.clipGetHandle(effect, "Output", &output, nullptr) != 0 || e.clipGetHandle(effect, "Source", &source, nullptr) != 0)
        return 1;
    OfxPropertySetHandle out_image = nullptr, src_image = nullptr;
    if (e.clipGetImage(output, time, nullptr, &out_image) != 0) return 1;
    if (e.clipGetImage(source, time, nullptr, &src_image) != 0) return 1;
    void* out_data = nullptr;
    void* src_data = nullptr;
    int bounds[4] = {};
    int row_bytes = 0;
    char* depth = nullptr;
    p.propGetPointer(out_image, "OfxImagePropData", 0, &out_data);
    p.propGetPointer(src_image, "OfxImagePropData", 0, &src_data);
    p.propGetIntN(out_image, "OfxImagePropBounds", 4, bounds);
    p.propGetInt(out_image, "OfxImagePropRowBytes", 0, &row_bytes);
    p.propGetString(out_image, "OfxImageEffectPropPixelDepth", 0, &depth);
    if (probe.write_output && out_data != nullptr) {
        // Each row holds its own number (OFX row 0 is the bottom) and the time, in every pixel, as
        // 8-bit steps in the image's depth.
        const std::string d = depth ? depth : "";
        for (int y = bounds[1]; y < bounds[3]; ++y) {
            // Rows are found through the host's row stride, counted from the lower bound: with
            // bounds starting at 0 and 24 bytes a row, y = 3 begins at byte 72.
            auto* row = static_cast<std::uint8_t*>(out_data) + std::ptrdiff_t(y - bounds[1]) * row_bytes;
            for (int x = 0; x < bounds[2] - bounds[0]; ++x) {
                // Values are on the 0 to 255 scale whatever the depth; the branches below convert
                // them. The last component is full, so the alpha reads back as opaque.
                const float v[4] = {float(y), float(time), 0.0f, 255.0f};
                for (int c = 0; c < 4; ++c) {
                    if (d == "OfxBitDepthByte") {
                        row[x * 4 + c] = static_cast<std::uint8_t>(v[c]);
                    } else if (d == "OfxBitDepthShort") {
                        // 257 maps the 8-bit range exactly onto 16 bits: 255 becomes 65535, and
                        // row 3 becomes 771, which scales back to 3.
                        const auto u = static_cast<std::uint16_t>(v[c] * 257.0f);
                        // Copied bytewise because row is a byte pointer, which avoids alignment
                        // and aliasing trouble; the float branch does the same.
                        std::memcpy(row + x * 8 + c * 2, &u, 2);
                    } else {
                        const float f = v[c] / 255.0f;
                        std::memcpy(row + x * 16 + c * 4, &f, 4);
                    }
                }
            }
        }
    }
    {
        // Held over the whole record, so that after concurrent renders the fields all come from
        // one render, the last to get here, and not from a mixture.
        std::lock_guard lock(probe.mutex);
        probe.time = time;
        p.propGetDoubleN(in, "OfxImageEffectPropRenderScale", 2, probe.scale);
        p.propGetIntN(in, "OfxImageEffectPropRenderWindow", 4, probe.window);
        char* field = nullptr;
        p.propGetString(in, "OfxImageEffectPropFieldToRender", 0, &field);
        probe.field = field ? field : "";
        // The order here fixes the indexes of probe.flags, which the tests compare as OpenGL,
        // OpenCL, CUDA, Metal.
        const char* names[4] = {"OfxImageEffectPropOpenGLEnabled", "OfxImageEffectPropOpenCLEnabled",
                                "OfxImageEffectPropCudaEnabled", "OfxImageEffectPropMetalEnabled"};
        for (int i = 0; i < 4; ++i) p.propGetInt(in, names[i], 0, &probe.flags[i]);
        void* queue = nullptr;
        // Only the status is kept; the pointer itself is dropped.
        probe.queue_status = p.propGetPointer(in, "OfxImageEffectPropOpenCLCommandQueue", 0, &queue);
        std::memcpy(probe.output_bounds, bounds, sizeof bounds);
        probe.output_row_bytes = row_bytes;
        probe.output_depth = depth ? depth : "";
        // Copies four raw bytes whatever the source's depth, so source_first is a meaningful
        // number only when the source clip is float, as SourceImageFollowsTheSourceSpec makes it.
        if (src_data != nullptr) std::memcpy(&probe.source_first, src_data, sizeof(float));
    }
    // Both images go back before the action returns; the tests count on two releases per render
    // and on the output reaching the host this way.
    e.clipReleaseImage(src_image);
    e.clipReleaseImage(out_image);
    --probe.running;
    return 0;
}

// The plug-in's single entry point. Only Render does any work; each other action gets the default
// reply, which is why SetUp expects 14 from create_instance.
OfxStatus probe_main(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle) {
    const std::string name = action;
    if (name == "OfxImageEffectActionRender")
        return probe_render(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)), in);
    return 14;  // kOfxStatReplyDefault
}

OfxPlugin probe_plugin{"OfxImageEffectPluginAPI", 1, "test.probe", 1, 0, &probe_set_host, &probe_main};

class HostRender : public ::testing::Test {
protected:
    // probe is a global that outlives each test, so the switches and the high-water mark are reset
    // here. The recorded fields are not, and a test that needs a known starting value sets it
    // itself.
    void SetUp() override {
        probe.write_output = true;
        probe.hold = false;
        probe.most_running = 0;
        // Must come before any action, since it leads to probe_set_host, which fetches the suites.
        session.set_host();
        ASSERT_EQ(session.create_instance(), 14);
        // A reference into the live clip, so the edits shape the renders that follow. Six by four
        // bytes-deep RGBA pixels make 24 bytes a row and 96 in all, and the unequal sides expose
        // swapped axes.
        auto& output = session.instance()->find_clip("Output")->spec;
        output.width = 6;
        output.height = 4;
        output.pixel_depth = "OfxBitDepthByte";
    }
    // Declared before session, which is built from it and is destroyed first.
    Host host;
    Session session{host, probe_plugin};
};

TEST_F(HostRender, InArgumentsAreThoseAsked) {
    RenderArgs args = RenderArgs::at(12);
    // Both factors are exact in binary, so they can be compared without a tolerance, and they
    // differ so that a swap of x and y shows.
    args.render_scale = {0.5, 0.25};
    args.render_window = OfxRectI{1, 2, 5, 4};
    args.field = "OfxImageFieldLower";
    args.opencl_enabled = 1;
    args.metal_enabled = 1;
    EXPECT_EQ(session.render(args).status, 0);
    EXPECT_EQ(probe.time, 12);
    EXPECT_THAT(probe.scale, ::testing::ElementsAre(0.5, 0.25));
    EXPECT_THAT(probe.window, ::testing::ElementsAre(1, 2, 5, 4));
    EXPECT_EQ(probe.field, "OfxImageFieldLower");
    EXPECT_THAT(probe.flags, ::testing::ElementsAre(0, 1, 0, 1));
    // This host has no OpenCL queue to give.
    EXPECT_EQ(probe.queue_status, 3);  // kOfxStatErrUnknown

    // By default: the whole output, CPU mode, no field.
    EXPECT_EQ(session.render(RenderArgs::at(3)).status, 0);
    EXPECT_THAT(probe.window, ::testing::ElementsAre(0, 0, 6, 4));
    EXPECT_THAT(probe.flags, ::testing::ElementsAre(0, 0, 0, 0));
    EXPECT_EQ(probe.field, "OfxImageFieldNone");
}

TEST_F(HostRender, OutputImageComesBackAsWritten) {
    const auto result = session.render(RenderArgs::at(7));
    ASSERT_EQ(result.status, 0);
    EXPECT_THAT(probe.output_bounds, ::testing::ElementsAre(0, 0, 6, 4));
    EXPECT_EQ(probe.output_row_bytes, 24);
    EXPECT_EQ(probe.output_depth, "OfxBitDepthByte");
    ASSERT_TRUE(result.output);
    EXPECT_EQ(result.output->time, 7);
    EXPECT_EQ(result.output->row_bytes, 24);
    ASSERT_EQ(result.output->pixels.size(), 96u);
    // Memory order is OFX order: the first row in memory is row 0, the bottom.
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(std::to_integer<int>(result.output->pixels[std::size_t(y) * 24]), y);
        // Byte 21 is the second component of the last pixel in the row (5 * 4 + 1), where
        // probe_render put the time.
        EXPECT_EQ(std::to_integer<int>(result.output->pixels[std::size_t(y) * 24 + 21]), 7);
    }
    // Every fetched image went back.
    EXPECT_EQ(host.live_images(), 0u);
    // One output and one source image for the single render.
    EXPECT_EQ(host.image_counts().images_released, 2);
}

TEST_F(HostRender, SourceImageFollowsTheSourceSpec) {
    auto& source = session.instance()->find_clip("Source")->spec;
    source.width = 3;
    source.height = 2;
    source.pixel_depth = "OfxBitDepthFloat";
    // Cleared first because an earlier test's render may already have left a 0 here.
    probe.source_first = -1;
    ASSERT_EQ(session.render(RenderArgs::at(0)).status, 0);
    EXPECT_EQ(probe.source_first, 0.0f);  // a black float image, not left unset
}

// A proxy render's images come at the render scale (bounds, window and the result's size); a
// render at a scale without it keeps them full-size. The source fetches of each render are counted.
TEST_F(HostRender, ImagesAtTheRenderScaleAndSourceFetches) {
    RenderArgs args = RenderArgs::at(5);
    args.render_scale = {0.5, 0.25};
    args.images_at_scale = true;
    const auto proxy = session.render(args);
    ASSERT_EQ(proxy.status, 0);
    // 6 * 0.5 gives 3 and 4 * 0.25 gives 1. No window was asked for, so it follows the scaled
    // size, and a row is 3 * 4 = 12 bytes.
    EXPECT_THAT(probe.output_bounds, ::testing::ElementsAre(0, 0, 3, 1));
    EXPECT_THAT(probe.window, ::testing::ElementsAre(0, 0, 3, 1));
    EXPECT_EQ(probe.output_row_bytes, 12);
    ASSERT_TRUE(proxy.output);
    EXPECT_EQ(proxy.output->spec.width, 3);
    EXPECT_EQ(proxy.output->spec.height, 1);
    EXPECT_EQ(proxy.source_fetches, 1);
    // The render scale stays at 0.5 by 0.25; only the switch changes, so full-size bounds show
    // that the scale alone does not shrink the images.
    args.images_at_scale = false;
    const auto full = session.render(args);
    EXPECT_THAT(probe.output_bounds, ::testing::ElementsAre(0, 0, 6, 4));
    EXPECT_EQ(full.source_fetches, 1);
}

TEST_F(HostRender, ARenderWithoutAnOutputImageReturnsNone) {
    // Establishes that there is an earlier frame which the failed render could wrongly hand back.
    ASSERT_TRUE(session.render(RenderArgs::at(1)).output);
    // A plug-in that fails before it fetches the output leaves the result without one, not with
    // the frame of the render before.
    host.fail("clipGetImage", 1);
    const auto failed = session.render(RenderArgs::at(2));
    // The first clipGetImage in probe_render is the one for the output; when it is refused, the
    // plug-in returns 1 without asking for the source.
    EXPECT_EQ(failed.status, 1);
    EXPECT_FALSE(failed.output);
}

TEST_F(HostRender, FourThreadsRenderAtOnce) {
    // Set before the threads start. Without it, these tiny renders could finish before the next
    // thread begins, and the overlap would be left to chance.
    probe.hold = true;
    std::vector<std::thread> threads;
    // Sized in advance so that each thread assigns its own elements and the vector never
    // reallocates; that is why no lock is needed.
    std::vector<vantorix::host::RenderResult> results(8);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes frames t and t + 4, so thread 1 renders times 1 and 5.
            for (int i = t; i < 8; i += 4) results[std::size_t(i)] = session.render(RenderArgs::at(double(i)));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(probe.most_running, 4);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(results[std::size_t(i)].output) << i;
        EXPECT_EQ(results[std::size_t(i)].output->time, i);  // each thread got its own frame back
        EXPECT_EQ(std::to_integer<int>(results[std::size_t(i)].output->pixels[1]), i);
    }
    // The record names four render threads besides the main one, each calling Render.
    std::set<int> render_threads;
    // Eight calls collapse to four ids, because each thread renders twice.
    for (const auto& call : host.thread_calls())
        if (call.what == "mainEntry OfxImageEffectActionRender") render_threads.insert(call.thread);
    EXPECT_EQ(render_threads.size(), 4u);
    EXPECT_FALSE(render_threads.contains(1));
    int renders = 0;
    // Adds 1 for each matching record, so other actions in the history do not count.
    for (const auto& record : session.history()) renders += record.action == "OfxImageEffectActionRender";
    EXPECT_EQ(renders, 8);
}

#if VANTORIX_ORACLE_TESTS && !defined(_WIN32)

// Twelve frames rendered on four threads at once, written in time order, and read back by ffprobe
// and ffmpeg: their count, size and pixel format, which frame is where, and the row order.
TEST_F(HostRender, FourThreadsWriteAVideoThatFfprobeReadsBack) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("vx-host-render-" + std::to_string(vantorix::platform::process_id()));
    fs::create_directories(dir);
    const auto ffprobe = vantorix::platform::find_on_search_path("ffprobe");
    const auto ffmpeg = vantorix::platform::find_on_search_path("ffmpeg");
    ASSERT_TRUE(ffprobe && ffmpeg) << "ffmpeg and ffprobe are needed";
    struct Case {
        const char* depth;
        const char* file_format;  // what FFV1 keeps of it
    };
    for (const Case& c : {Case{"OfxBitDepthByte", "bgra"}, Case{"OfxBitDepthShort", "gbrap16le"},
                          Case{"OfxBitDepthFloat", "gbrap16le"}}) {
        SCOPED_TRACE(c.depth);
        auto& output = session.instance()->find_clip("Output")->spec;
        output.pixel_depth = c.depth;
        const std::string path = (dir / (std::string(c.depth) + ".mkv")).string();
        // Opened with the size and depth the clip's spec has now, because the frames rendered
        // below must match them.
        auto writer = vantorix::host::VideoWriter::open(path, output.width, output.height, c.depth, 25.0);
        ASSERT_TRUE(writer) << writer.error();
        std::vector<vantorix::host::RenderResult> results(12);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = t; i < 12; i += 4) results[std::size_t(i)] = session.render(RenderArgs::at(i));
            });
        for (auto& t : threads) t.join();
        // Frames are written only after all threads have joined, in index order, so the file's
        // order does not depend on which render finished first.
        for (const auto& r : results) {
            ASSERT_TRUE(r.output);
            ASSERT_TRUE(writer->write(*r.output));
        }
        // The file has to be complete before ffprobe and ffmpeg open it below.
        ASSERT_TRUE(writer->finish());

        // -count_packets makes ffprobe read through the stream and fill in nb_read_packets, so the
        // number comes from the packets and not from a header.
        const std::vector<std::string> probe_args{"-v", "error", "-count_packets", "-show_entries",
                                                  "stream=width,height,pix_fmt,nb_read_packets", "-of",
                                                  "default=noprint_wrappers=1", path};
        auto probed = vantorix::platform::run_process(*ffprobe, probe_args, {.timeout = std::chrono::seconds(30)});
        ASSERT_TRUE(probed && probed->exit_code == 0);
        EXPECT_EQ(probed->standard_output,
                  std::string("width=6\nheight=4\npix_fmt=") + c.file_format + "\nnb_read_packets=12\n");

        // Decoding to 8-bit rgba brings all three depths to one layout, so the same pixel checks
        // serve each case.
        const std::vector<std::string> decode_args{"-v", "error", "-nostdin", "-i", path, "-f", "rawvideo",
                                                   "-pix_fmt", "rgba", "-"};
        auto decoded = vantorix::platform::run_process(*ffmpeg, decode_args, {.timeout = std::chrono::seconds(30)});
        ASSERT_TRUE(decoded && decoded->exit_code == 0);
        // 12 frames of 6 by 4 pixels at 4 bytes, 1152 bytes in all; this also keeps the pointer
        // arithmetic below in range.
        ASSERT_EQ(decoded->standard_output.size(), 12u * 6 * 4 * 4);
        for (int frame = 0; frame < 12; ++frame)
            for (int file_row = 0; file_row < 4; ++file_row) {
                // Last pixel of the row: 24 pixels a frame, 6 a row, then column 5. Frame 2, file
                // row 1 is pixel 59, at byte 236, and should hold OFX row 2.
                const auto* px = reinterpret_cast<const std::uint8_t*>(decoded->standard_output.data()) +
                                 (frame * 24 + file_row * 6 + 5) * 4;
                EXPECT_EQ(px[0], 3 - file_row) << "frame " << frame;  // the file's first row is OFX row 3
                EXPECT_EQ(px[1], frame);
                EXPECT_EQ(px[3], 255);
            }
    }
    std::error_code ec;
    // With the error code overload, a failed clean-up does not throw and so does not fail the
    // test.
    fs::remove_all(dir, ec);
}

// The first three calls each have one bad argument: a zero width, the half-float depth, a zero
// frame rate. The rest checks frames against an opened writer.
TEST(VideoWriter, RefusesWhatItCannotWrite) {
    EXPECT_FALSE(vantorix::host::VideoWriter::open("/tmp/x.mkv", 0, 4, "OfxBitDepthByte", 25));
    EXPECT_FALSE(vantorix::host::VideoWriter::open("/tmp/x.mkv", 4, 4, "OfxBitDepthHalf", 25));
    EXPECT_FALSE(vantorix::host::VideoWriter::open("/tmp/x.mkv", 4, 4, "OfxBitDepthByte", 0));
    auto writer = vantorix::host::VideoWriter::open("/dev/null", 4, 4, "OfxBitDepthByte", 25);
    ASSERT_TRUE(writer);
    vantorix::host::RenderedImage wrong;
    // One pixel wider than the writer was opened for; height and depth agree, so the width is one
    // reason to refuse.
    wrong.spec.width = 5;
    wrong.spec.height = 4;
    wrong.spec.pixel_depth = "OfxBitDepthByte";
    EXPECT_FALSE(writer->write(wrong));
    vantorix::host::RenderedImage short_rows = wrong;
    short_rows.spec.width = 4;
    // The size now matches, but four byte-deep RGBA pixels need 16 bytes a row. The 32 bytes of
    // pixels agree with 8 * 4 rows, which leaves the short stride as the thing to catch.
    short_rows.row_bytes = 8;
    short_rows.pixels.resize(32);
    EXPECT_FALSE(writer->write(short_rows));
}

#endif

}  // namespace
