// Whether a project text carries motion data, and finding a moved video beside its project.

#include <vantorix/core/project/motion_lookup.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/project/encoded_values.hpp>

#include <vantorix/platform/file.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/platform/system.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantorix::core::project {
namespace {

using J = nlohmann::ordered_json;

// The code under test takes the whole project as text, so this dumps a minimal project with a
// single varying part.
std::string project_with(const J& gyro_source) { return J{{"version", 3}, {"gyro_source", gyro_source}}.dump(); }

// Checks the order in which the forms of motion data are tried. file_metadata comes first and
// settles the answer if it holds data; otherwise raw_imu and quaternions are looked at. A string
// in raw_imu selects the encoded form, and then quaternions must be encoded too: the "garbage" row
// is false although its plain quaternions object has an entry.
TEST(ProjectMotionData, EachFormInItsOrder) {
    FileMetadata with_samples;
    korvel::IMUData s;
    s.timestamp_ms = 1.0;
    s.gyro = std::array<double, 3>{1, 2, 3};
    with_samples.raw_imu = {s};
    FileMetadata empty_record;
    QuatMap quats;
    quats.insert_or_assign(5, Quat(1, 0, 0, 0));

    const std::string good_md = encode_compressed_value(with_samples);
    const std::string empty_md = encode_compressed_value(empty_record);
    // The legacy forms are packed to bytes first, then compressed and written as basE91 text.
    const std::string legacy_imu = compress_base91_zlib(encode_legacy_imu_list(with_samples.raw_imu));
    // Even an empty list gives a non-empty text here, since a zlib stream has a header. The false
    // answer therefore has to come from the decoded content, not from the length of the string.
    const std::string legacy_empty_imu = compress_base91_zlib(encode_legacy_imu_list({}));
    const std::string legacy_quats = compress_base91_zlib(encode_legacy_quaternion_map(quats));
    // Kept as plain bytes so that the count can be changed before compression; a change to the
    // compressed text would damage the stream instead of the list.
    std::vector<std::uint8_t> short_list = encode_legacy_imu_list(std::vector<korvel::IMUData>{s, s, s});
    short_list[0] = 4;  // the count says 4, the data holds 3
    const std::string legacy_short = compress_base91_zlib(short_list);

    struct Case {
        std::string text;
        bool expected;
        const char* why;
    } cases[] = {
        {"{}", false, "no gyro_source"},
        {"not json", false, "not JSON"},
        {"[1, 2]", false, "not an object"},
        {R"({"gyro_source": []})", false, "gyro_source not an object"},
        {project_with({{"file_metadata", good_md}}), true, "file_metadata with samples"},
        {project_with({{"file_metadata", empty_md}}), false, "file_metadata without data"},
        {project_with({{"file_metadata", empty_md}, {"raw_imu", J::array({1})}}), true, "then the plain form"},
        {project_with({{"file_metadata", ""}, {"raw_imu", J::array()}, {"quaternions", J::object()}}), false,
         "empty everything"},
        {project_with({{"raw_imu", J::array({nullptr})}}), true, "one element of any kind"},
        {project_with({{"quaternions", J{{"5", J::array({0, 0, 0, 1})}}}}), true, "plain quaternions"},
        {project_with({{"raw_imu", legacy_imu}}), true, "encoded samples"},
        {project_with({{"raw_imu", legacy_empty_imu}, {"quaternions", legacy_quats}}), true, "encoded quaternions"},
        {project_with({{"raw_imu", legacy_short}, {"quaternions", legacy_quats}}), true, "short list, then quaternions"},
        {project_with({{"raw_imu", legacy_short}}), false, "short list alone"},
        {project_with({{"raw_imu", "garbage"}, {"quaternions", J{{"5", J::array({0, 0, 0, 1})}}}}), false,
         "encoded form does not look at a plain quaternions object"},
        {project_with({{"file_metadata", 5}, {"raw_imu", 7}, {"quaternions", J::array({1})}}), false, "wrong types"},
    };
    // EXPECT lets the remaining rows run after a failure, and the reason text tells which row it
    // was.
    for (const auto& c : cases) EXPECT_EQ(project_has_motion_data(c.text), c.expected) << c.why;
}

// A pattern needs a width: %05d turns 1 into 00001, and %+3d turns 7 into 007 with no sign. A
// number wider than the field is kept whole, so 123456 survives %04d. A name without a usable
// pattern, such as one with %d or %-3d, comes back unchanged.
TEST(FrameNumberPattern, FillsOnlyWellFormedPatterns) {
    struct Case {
        const char* name;
        std::uint32_t number;
        const char* expected;
    } cases[] = {
        {"frame_%05d.png", 1, "frame_00001.png"},
        {"shot_%+3d.png", 7, "shot_007.png"},
        {"shot_%04d.png", 123456, "shot_123456.png"},
        {"a_%02d_b_%02d.png", 3, "a_03_b_03.png"},
        {"shot_%d.png", 7, "shot_%d.png"},
        {"shot_%-3d.png", 7, "shot_%-3d.png"},
        {"shot_%123456d.png", 7, "shot_%123456d.png"},
        {"shot_%+d.png", 7, "shot_%+d.png"},
        {"clip.mp4", 7, "clip.mp4"},
        {"100%.mov", 7, "100%.mov"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_frame_number_pattern(c.name, c.number), c.expected) << c.name;
}

// Gives each test a real folder on disk, because the lookup depends on which files exist.
class MovedVideo : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        root_ = std::filesystem::temp_directory_path() / ("vx_moved_" + std::to_string(platform::process_id()));
        // A run that ended early may have left a folder under the same id, and its files could
        // change what is found.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "project folder");
        // The names contain spaces and a filled frame number, so both URL encoding and pattern
        // filling are needed to find them. Each stream is a temporary that closes at the end of
        // its statement, so the files are complete before a test starts.
        for (const char* f : {"project folder/clip 1.mp4", "project folder/frame_00001.png", "project folder/p.vantorix"})
            std::ofstream(root_ / f) << "x";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::string url(const std::string& rel) {
        // make_preferred turns the forward slashes of `rel` into the separators of the platform
        // before the URL is built.
        return filesystem::path_to_url(platform::path_to_utf8((root_ / platform::path_from_utf8(rel)).make_preferred()));
    }
    std::filesystem::path root_;
};

// A video that is not at its stored place is looked for by name in the project's folder. Without a
// project, or without a match there, the stored URL comes back unchanged.
TEST_F(MovedVideo, FoundBesideTheProject) {
    const std::string project = url("project folder/p.vantorix");
    // Ends with a slash, as the expected values below append the file name directly.
    const std::string folder = filesystem::get_folder(project);
    // A folder elsewhere on this system, as a URL and as a path.
    const bool posix = platform::posix_paths();
    const std::string elsewhere = posix ? "file:///elsewhere/" : "file:///C:/elsewhere/";
    const std::string elsewhere_path = posix ? "/elsewhere/" : "C:\\elsewhere\\";
    // In a URL %25 stands for a percent sign, so frame_%2505d.png means frame_%05d.png. With start
    // 1 it fills to frame_00001.png, which exists, and the result is the new folder with the
    // pattern still in place. With start 2, frame_00002.png is absent and the old URL stays.
    struct Case {
        std::string video;
        std::optional<std::string> project;
        std::uint32_t start;
        std::string expected;
    } cases[] = {
        {elsewhere + "clip%201.mp4", project, 0, folder + "clip%201.mp4"},
        {elsewhere_path + "clip 1.mp4", project, 0, folder + "clip%201.mp4"},
        {elsewhere + "frame_%2505d.png", project, 1, folder + "frame_%2505d.png"},  // pattern kept
        {elsewhere + "frame_%2505d.png", project, 2, elsewhere + "frame_%2505d.png"},
        {elsewhere + "other.mp4", project, 0, elsewhere + "other.mp4"},
        {elsewhere + "clip%201.mp4", std::nullopt, 0, elsewhere + "clip%201.mp4"},
        {url("project folder/clip 1.mp4"), project, 0, url("project folder/clip 1.mp4")},
    };
    for (const auto& c : cases) EXPECT_EQ(get_new_videofile_url(c.video, c.project, c.start), c.expected) << c.video;

    // Created after the table has run, so that it records just the calls below.
    log::CaptureSink capture;
    get_new_videofile_url(elsewhere + "frame_%2505d.png", project, 1);
    EXPECT_TRUE(capture.contains("get_new_videofile_url: " + elsewhere + "frame_%2505d.png"));
    EXPECT_TRUE(capture.contains("exists_in_folder | folder_url: " + folder + " | filename: frame_00001.png -> true"));
    // Without this the lines of the previous call would still be there and the check for absence
    // would fail.
    capture.clear();
    // This video is still where its URL says, so no search is logged.
    get_new_videofile_url(url("project folder/clip 1.mp4"), project, 0);
    EXPECT_FALSE(capture.contains("get_new_videofile_url"));
}

}  // namespace
}  // namespace vantorix::core::project
