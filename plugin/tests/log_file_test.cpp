// The log file: its path, how it is opened, and the exact form of its lines.

#include "log_file.hpp"
#include "vantorix/platform/system.hpp"

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/project/motion_lookup.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace vantorix::plugin {
namespace {

namespace fs = std::filesystem;

TEST(LogFile, PathBesideThePlugin) {
    EXPECT_EQ(log_path_beside("/usr/OFX/Plugins/Vantorix.ofx.bundle"), "/usr/OFX/Plugins/Vantorix.ofx.log");
    EXPECT_EQ(log_path_beside("/opt/x/plugin"), "/opt/x/plugin.log");
    EXPECT_EQ(log_path_beside("/opt/x.y/plugin"), "/opt/x.y/plugin.log");
}

TEST(LogFile, FallbackIsPerUser) {
    const std::string path = fallback_log_path();
    EXPECT_THAT(path, ::testing::EndsWith("vantorix-ofx-" + platform::user_file_tag() + ".log"));
    EXPECT_THAT(path, ::testing::StartsWith(platform::temporary_folder()));
}

class LogFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vx-log-" + std::to_string(platform::process_id()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir;
};

TEST_F(LogFileOnDisk, LinesInTheirExactForm) {
    const fs::path path = dir / "Vantorix.ofx.log";
    std::ofstream(path) << "an earlier run's lines\n";
    auto file = platform::PrivateFile::create(path.string());
    ASSERT_TRUE(file) << file.error().message;
    FileLogger logger(std::move(*file));
    // 09:41:07 UTC on 2026-12-29.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1798537267));
    auto record = [&](log::Level level, std::string_view target, std::string_view message) {
        if (logger.enabled(level, target)) logger.log({level, target, message, at, 3});
    };
    record(log::Level::Info, "vantorix_ofx::vantorix", "Host supports OpenGL: true");
    record(log::Level::Debug, "vantorix_core::gpu::opencl", "the message text");
    record(log::Level::Error, "panic", "thread 'main' panicked at 'x': a.cpp:1");
    record(log::Level::Warn, "vantorix_ofx::fuscript", "kept");
    record(log::Level::Debug, "ofx::property", "dropped");
    record(log::Level::Debug, "ofxsomething", "dropped too");
    record(log::Level::Debug, "korvel::mp4", "dropped");
    record(log::Level::Info, "korvel::mp4", "dropped");
    // what a damaged file lost is the user's to know
    record(log::Level::Warn, "korvel::mp4", "186 of 479 metadata samples lie beyond the end of the file");
    record(log::Level::Warn, "ofx::plugin", "dropped");
    record(log::Level::Trace, "vantorix_ofx::vantorix", "never written");
    // Written straight through: the lines are there before the logger goes.
    EXPECT_EQ(read(path),
              "09:41:07 [INFO] Host supports OpenGL: true\n"
              "09:41:07 [DEBUG] (3) vantorix_core::gpu::opencl: the message text\n"
              "09:41:07 [ERROR] thread 'main' panicked at 'x': a.cpp:1\n"
              "09:41:07 [WARN] kept\n"
              "09:41:07 [WARN] 186 of 479 metadata samples lie beyond the end of the file\n");
}

// Paths come from projects and folders anyone can fill: a newline or a NUL in one is written as an
// escape inside its own line of the log file, never as a line of its own.
TEST_F(LogFileOnDisk, PathsWithControlBytesStayInsideTheirLine) {
    const std::string forged = "clip\n09:41:07 [ERROR] forged line\r\x01";
    std::vector<std::string> messages;
    {
        log::CaptureSink capture;
#if !defined(_WIN32)
        // A real file whose name holds a newline: its wrapper's Debug line names it when it closes.
        const fs::path odd = dir / (forged + ".mp4");
        std::ofstream(odd) << "x";
        ASSERT_TRUE(core::filesystem::open_file(core::filesystem::path_to_url(odd.string()), false));
#endif
        const std::string with_nul = std::string("/nowhere/") + forged + std::string(1, '\0') + "tail.mp4";
        (void)core::project::get_new_videofile_url(with_nul, std::string("/nowhere/project.vantorix"), 0);
        for (const auto& e : capture.entries())
            if (e.level == log::Level::Debug) messages.push_back(e.message);
    }
    ASSERT_FALSE(messages.empty());
    const fs::path path = dir / "Vantorix.ofx.log";
    auto file = platform::PrivateFile::create(path.string());
    ASSERT_TRUE(file) << file.error().message;
    FileLogger logger(std::move(*file));
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1798537267));
    for (const auto& m : messages) logger.log({log::Level::Debug, "vantorix_core::filesystem", m, at, 3});
    const std::string written = read(path);
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(written, '\n')), messages.size()) << written;
    EXPECT_EQ(written.find("\n09:41:07 [ERROR] forged"), std::string::npos) << written;
    EXPECT_EQ(written.find('\0'), std::string::npos);
    EXPECT_NE(written.find("clip\\n09:41:07 [ERROR] forged line\\r\\x01"), std::string::npos) << written;
    EXPECT_NE(written.find("get_new_videofile_url: /nowhere/clip\\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\\x00tail.mp4"), std::string::npos) << written;
#if !defined(_WIN32)
    EXPECT_NE(written.find("FileWrapper::drop "), std::string::npos) << written;
#endif
}

// Closed at unload: the file (and on Windows its folder) can then be removed while the logger,
// which outlives the library, drops what still reaches it.
TEST_F(LogFileOnDisk, ClosedFileCanBeRemovedAndTakesNoMoreLines) {
    const fs::path path = dir / "Vantorix.ofx.log";
    auto file = platform::PrivateFile::create(path.string());
    ASSERT_TRUE(file) << file.error().message;
    FileLogger logger(std::move(*file));
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1798537267));
    logger.log({log::Level::Info, "vantorix_ofx::vantorix", "before", at, 3});
    EXPECT_TRUE(logger.close());
    logger.log({log::Level::Info, "vantorix_ofx::vantorix", "after", at, 3});
    EXPECT_EQ(read(path), "09:41:07 [INFO] before\n");
    std::error_code ec;
    fs::remove_all(dir, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(dir));
}

#if !defined(_WIN32)
TEST_F(LogFileOnDisk, OpenedForTheUserOnlyAndNeverThroughALink) {
    const fs::path path = dir / "open.log";
    std::ofstream(path) << "x";
    fs::permissions(path, fs::perms::all);
    ASSERT_TRUE(platform::PrivateFile::create(path.string()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    const fs::path fresh = dir / "fresh.log";
    ASSERT_TRUE(platform::PrivateFile::create(fresh.string()));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted where the log goes (towards a file someone wants overwritten) is refused and
    // its target left alone.
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "precious";
    const fs::path link = dir / "link.log";
    fs::create_symlink(victim, link);
    auto refused = platform::PrivateFile::create(link.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, platform::OsErrorKind::PermissionDenied);
    EXPECT_EQ(read(victim), "precious");
    EXPECT_FALSE(platform::PrivateFile::create(dir.string()));
}
#endif

}  // namespace
}  // namespace vantorix::plugin
