// The test host's clips read their images from video frames through ffmpeg: the frame of the
// time, the OFX row order (bottom row first) and each pixel depth, the frame picked exactly across
// the runs the decoder reads at a time, and fetches from several threads at once.

#include "vantorix/host/host.hpp"
#include "vantorix/host/video.hpp"
#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if VANTORIX_ORACLE_TESTS && !defined(_WIN32)

namespace {

namespace fs = std::filesystem;
using vantorix::host::Host;
using vantorix::host::PropertySet;

// Two frames of 64 x 32, lossless: frame 0 red over blue, frame 1 green over blue.
std::string make_video(const fs::path& dir) {
    const auto ffmpeg = vantorix::platform::find_on_search_path("ffmpeg");
    EXPECT_TRUE(ffmpeg) << "ffmpeg is not installed";
    if (!ffmpeg) return {};
    const std::string out = (dir / "halves.mkv").string();
    const std::vector<std::string> args{
        "-v", "error", "-nostdin", "-y", "-filter_complex",
        "color=c=red:s=64x16:r=25:d=0.04[a];color=c=blue:s=64x16:r=25:d=0.04[b];[a][b]vstack[f0];"
        "color=c=lime:s=64x16:r=25:d=0.04[c];color=c=blue:s=64x16:r=25:d=0.04[d];[c][d]vstack[f1];"
        "[f0][f1]concat=n=2:v=1[v]",
        "-map", "[v]", "-c:v", "ffv1", "-pix_fmt", "bgra", out};
    auto run = vantorix::platform::run_process(*ffmpeg, args, {.timeout = std::chrono::seconds(60)});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->standard_error : run.error().message);
    return out;
}

class HostVideo : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vx-host-video-" + std::to_string(vantorix::platform::process_id()));
        fs::create_directories(dir);
        video = make_video(dir);
        OfxHost* h = host.ofx_host();
        suite = static_cast<const OfxImageEffectSuiteV1*>(h->fetchSuite(h->host, "OfxImageEffectSuite", 1));
        effect = &host.create_effect(false, "fx");
        clip = &effect->add_clip("Source");
        clip->spec.width = 64;
        clip->spec.height = 32;
        clip->spec.video = video;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The pixel at column x, OFX row y (0 is the bottom) of the frame at `time`, as four doubles.
    std::array<double, 4> pixel(double time, int x, int y) {
        OfxPropertySetHandle image = nullptr;
        EXPECT_EQ(suite->clipGetImage(clip->handle(), time, nullptr, &image), 0);
        if (image == nullptr) return {};
        auto* props = reinterpret_cast<PropertySet*>(image);
        auto* data = static_cast<const std::uint8_t*>(*props->get_as<void*>("OfxImagePropData"));
        const int row_bytes = *props->get_as<int>("OfxImagePropRowBytes");
        const std::uint8_t* p = data + std::ptrdiff_t(y) * row_bytes;
        std::array<double, 4> out{};
        for (int c = 0; c < 4; ++c) {
            if (clip->spec.pixel_depth == "OfxBitDepthByte") {
                out[c] = p[x * 4 + c] / 255.0;
            } else if (clip->spec.pixel_depth == "OfxBitDepthShort") {
                std::uint16_t v;
                std::memcpy(&v, p + x * 8 + c * 2, 2);
                out[c] = v / 65535.0;
            } else {
                float v;
                std::memcpy(&v, p + x * 16 + c * 4, 4);
                out[c] = v;
            }
        }
        EXPECT_EQ(suite->clipReleaseImage(image), 0);
        return out;
    }
    fs::path dir;
    std::string video;
    Host host;
    const OfxImageEffectSuiteV1* suite = nullptr;
    vantorix::host::Effect* effect = nullptr;
    vantorix::host::Clip* clip = nullptr;
};

// The video holds 8-bit colours; ffmpeg widens them to 16 bits by shifting, so a full component
// reads as 65280 / 65535 there: within one 8-bit step of the exact value.
void expect_near(const std::array<double, 4>& got, const std::array<double, 4>& want) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1.0 / 255.0) << "component " << c;
}

TEST_F(HostVideo, FramesInEachDepthBottomRowFirst) {
    for (const char* depth : {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"}) {
        SCOPED_TRACE(depth);
        clip->spec.pixel_depth = depth;
        expect_near(pixel(0, 5, 0), {0, 0, 1, 1});    // bottom: blue
        expect_near(pixel(0, 5, 31), {1, 0, 0, 1});   // top: red
        expect_near(pixel(1, 60, 31), {0, 1, 0, 1});  // the second frame's top: green
        expect_near(pixel(1.9, 60, 31), {0, 1, 0, 1});
    }
}

TEST_F(HostVideo, AFrameBeyondTheVideoFailsTheFetch) {
    OfxPropertySetHandle image = nullptr;
    EXPECT_EQ(suite->clipGetImage(clip->handle(), 5, nullptr, &image), 1);  // kOfxStatFailed
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(host.image_counts().images_fetched, 0);
}

TEST_F(HostVideo, TheGoProClipDecodes) {
    clip->spec.video = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
    clip->spec.width = 96;
    clip->spec.height = 54;
    clip->spec.pixel_depth = "OfxBitDepthByte";
    double sum = 0;
    for (int x = 0; x < 96; x += 8) {
        const auto p = pixel(0, x, 27);
        sum += p[0] + p[1] + p[2];
        EXPECT_EQ(p[3], 1.0);
    }
    EXPECT_GT(sum, 0.0);
}

// 50 frames of 32 x 16 at 25 fps, lossless, whose red component is 4 x the frame number.
std::string make_numbered_video(const fs::path& dir) {
    const auto ffmpeg = vantorix::platform::find_on_search_path("ffmpeg");
    EXPECT_TRUE(ffmpeg) << "ffmpeg is not installed";
    if (!ffmpeg) return {};
    const std::string out = (dir / "numbered.mkv").string();
    const std::vector<std::string> args{"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                        "color=black:s=32x16:r=25:d=2,format=rgb24,geq=r='N*4':g='X*8':b='Y*16'",
                                        "-c:v", "ffv1", "-pix_fmt", "bgr0", out};
    auto run = vantorix::platform::run_process(*ffmpeg, args, {.timeout = std::chrono::seconds(60)});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->standard_error : run.error().message);
    return out;
}

TEST_F(HostVideo, EachFrameIsTheOneAskedForAcrossDecodeRuns) {
    clip->spec.video = make_numbered_video(dir);
    clip->spec.width = 32;
    clip->spec.height = 16;
    clip->spec.pixel_depth = "OfxBitDepthByte";
    const auto info = vantorix::host::probe_video(*clip->spec.video);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->frames, 50);
    EXPECT_EQ(info->fps, 25.0);
    vantorix::host::clear_frame_cache();
    // Out of order, on both sides of the boundaries of the decoder's runs, and the last frame.
    for (int n : {37, 0, 15, 16, 17, 1, 49, 31, 32}) {
        SCOPED_TRACE(n);
        const auto p = pixel(n, 3, 15);  // OFX row 15 is the top row: y 0 in the file
        EXPECT_NEAR(p[0], n * 4 / 255.0, 0.5 / 255.0);
        EXPECT_NEAR(p[1], 3 * 8 / 255.0, 0.5 / 255.0);
        EXPECT_NEAR(p[2], 0.0, 0.5 / 255.0);
    }
    OfxPropertySetHandle image = nullptr;
    EXPECT_EQ(suite->clipGetImage(clip->handle(), 50, nullptr, &image), 1);  // past the end
}

TEST_F(HostVideo, FetchesFromFourThreadsGetTheirOwnFrames) {
    clip->spec.video = make_numbered_video(dir);
    clip->spec.width = 32;
    clip->spec.height = 16;
    clip->spec.pixel_depth = "OfxBitDepthShort";
    vantorix::host::clear_frame_cache();
    std::vector<double> red(50, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int n = t; n < 50; n += 4) {
                OfxPropertySetHandle image = nullptr;
                if (suite->clipGetImage(clip->handle(), n, nullptr, &image) != 0) continue;
                auto* props = reinterpret_cast<PropertySet*>(image);
                std::uint16_t v;
                std::memcpy(&v, *props->get_as<void*>("OfxImagePropData"), 2);
                red[std::size_t(n)] = v / 65535.0;
                suite->clipReleaseImage(image);
            }
        });
    for (auto& t : threads) t.join();
    for (int n = 0; n < 50; ++n) EXPECT_NEAR(red[std::size_t(n)], n * 4 / 255.0, 1.0 / 255.0) << n;
    EXPECT_EQ(host.live_images(), 0u);
}

// A clip numbered from 1001 shows the video's first frame at 1001 and, when it holds nothing
// outside its range, fails a fetch before it or past it.
TEST_F(HostVideo, AClipNumberedFrom1001ShowsItsFirstFrameThere) {
    clip->spec.video = make_numbered_video(dir);
    clip->spec.width = 32;
    clip->spec.height = 16;
    clip->spec.pixel_depth = "OfxBitDepthByte";
    clip->props.set_all("OfxImageEffectPropFrameRange", {1001.0, 1050.0});
    clip->only_in_range = true;
    for (int n : {0, 12, 49}) EXPECT_NEAR(pixel(1001 + n, 3, 15)[0], n * 4 / 255.0, 0.5 / 255.0) << n;
    for (double outside : {0.0, 1000.0, 1051.0}) {
        OfxPropertySetHandle image = nullptr;
        EXPECT_EQ(suite->clipGetImage(clip->handle(), outside, nullptr, &image), 1) << outside;
    }
}

// Images at a render scale are the frame at that size (as ffmpeg scales it), with scaled bounds
// and the scale on the image; RGB images hold three components per pixel.
TEST_F(HostVideo, ScaledAndRgbImages) {
    clip->spec.video = make_numbered_video(dir);
    clip->spec.width = 32;
    clip->spec.height = 16;
    clip->spec.pixel_depth = "OfxBitDepthByte";
    clip->spec.components = "OfxImageComponentRGB";
    vantorix::host::Host::set_image_scale_on_this_thread(OfxPointD{0.5, 0.25});
    OfxPropertySetHandle image = nullptr;
    ASSERT_EQ(suite->clipGetImage(clip->handle(), 7, nullptr, &image), 0);
    vantorix::host::Host::set_image_scale_on_this_thread(std::nullopt);
    auto* props = reinterpret_cast<PropertySet*>(image);
    EXPECT_EQ(props->get_all("OfxImagePropBounds"), (std::vector<vantorix::host::Value>{0, 0, 16, 4}));
    EXPECT_EQ(props->get_all("OfxImageEffectPropRenderScale"), (std::vector<vantorix::host::Value>{0.5, 0.25}));
    EXPECT_EQ(props->get_as<int>("OfxImagePropRowBytes"), 16 * 3);
    EXPECT_EQ(props->get_as<std::string>("OfxImageEffectPropComponents"), "OfxImageComponentRGB");
    const auto* data = static_cast<const std::uint8_t*>(*props->get_as<void*>("OfxImagePropData"));
    for (int x = 0; x < 16; ++x) EXPECT_NEAR(data[x * 3], 7 * 4, 1) << x;  // the red of frame 7 in every pixel
    EXPECT_EQ(suite->clipReleaseImage(image), 0);
    // Without the scale the image is full-size again.
    ASSERT_EQ(suite->clipGetImage(clip->handle(), 7, nullptr, &image), 0);
    EXPECT_EQ(reinterpret_cast<PropertySet*>(image)->get_all("OfxImagePropBounds"),
              (std::vector<vantorix::host::Value>{0, 0, 32, 16}));
    EXPECT_EQ(suite->clipReleaseImage(image), 0);
}

}  // namespace

#endif
