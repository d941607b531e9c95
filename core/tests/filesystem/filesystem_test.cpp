// The file operations on a real folder of this machine, their trace lines and the functions handed
// to the telemetry library.

#include <vantorix/core/filesystem/filesystem.hpp>

#include <korvel/filesystem/filesystem.hpp>
#include <korvel/util/text.hpp>

#include <vantorix/platform/file.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/platform/system.hpp>
#include <vantorix/platform/testing/fixtures.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <filesystem>
#include <fstream>

namespace vantorix::core::filesystem {
namespace {

namespace fs = std::filesystem;
using FE = FilesystemError;

// Builds a small folder tree on disk for each test and runs the engine's file functions on it, by
// URL and by plain path. SetUp() creates the files, the helpers turn a name relative to the root
// into a path or URL, and TearDown() deletes the tree. The url() helper goes through the engine's
// own path_to_url(), so the naming test builds its expectations with plain_url() instead. Log
// output is checked through a CaptureSink that lives inside the test.
class FileAccess : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vx_fs_" + std::to_string(platform::process_id()));
        // Clears what an aborted run with the same process id may have left, so the listing test
        // sees only the entries made here.
        fs::remove_all(root_);
        // A folder despite its extension: the naming test expects it to count as a file name,
        // unlike an ordinary folder.
        fs::create_directories(root_ / "clips" / "A001_C001.RDC");
        write("clips/a b.mp4", "hello");
        // "ok" and a two-byte character make four valid bytes, then FF can never occur in UTF-8.
        // This is the source of the expected error {4, 1}: valid up to 4, one bad byte.
        write("clips/bad.txt", std::string("ok\xC3\xA9\xFF!", 6));
        // Ends after two bytes of a three-byte character. The text is cut off rather than wrong,
        // so the expected error has no length: {2, none}.
        write("clips/cut.txt", std::string("ok\xE2\x82", 4));
        // A link is left out of listings; where none can be made there is nothing to leave out.
        if (auto link = platform::testing::make_symlink(root_ / "clips" / "a b.mp4", root_ / "clips" / "link.mp4"); !link)
            platform::testing::report_missing_fixture("a symbolic link in the listed folder", link.error());
    }
    void TearDown() override { fs::remove_all(root_); }
    // Binary mode keeps the bytes as given on every system. The stream is a temporary, so the file
    // is closed and complete on return; its folder must already exist.
    void write(const std::string& rel, const std::string& bytes) { std::ofstream(root_ / rel, std::ios::binary) << bytes; }
    // The system's path, with its own separators.
    std::string path(const std::string& rel) const {
        // make_preferred() matters on Windows, where the relative names here use '/' but the
        // expected paths use '\'.
        return platform::path_to_utf8((root_ / platform::path_from_utf8(rel)).make_preferred());
    }
    std::string url(const std::string& rel) const { return path_to_url(path(rel)); }
    // The file URL of a path of plain ASCII names: "file://" and the path with '/' separators,
    // a Windows drive after a third slash.
    static std::string plain_url(std::string p) {
        std::replace(p.begin(), p.end(), '\\', '/');
        return p.starts_with('/') ? "file://" + p : "file:///" + p;
    }
    // Removed with everything in it after each test, so it must only ever point at the test's own
    // folder.
    fs::path root_;
};

TEST_F(FileAccess, NamesFoldersAndExistence) {
    const std::string clips = plain_url(path("clips"));
    EXPECT_EQ(url("clips/a b.mp4"), clips + "/a%20b.mp4");
    EXPECT_EQ(url_to_path(url("clips/a b.mp4")), path("clips/a b.mp4"));
    struct Case {
        std::string location;
        std::string filename;
        std::string folder;
    } cases[] = {
        {url("clips/a b.mp4"), "a b.mp4", clips + "/"},
        {path("clips/a b.mp4"), "a b.mp4", clips + "/"},
        {url("clips/missing.mp4"), "missing.mp4", clips + "/"},
        // A folder has no file name, unless it is a camera clip folder; its folder is itself.
        {path("clips"), "", clips + "/"},
        {path("clips/A001_C001.RDC"), "A001_C001.RDC", clips + "/A001_C001.RDC/"},
        // A bare name stays a name; its folder is the empty relative parent, which has no URL.
        {"a.mp4", "a.mp4", ""},
        {"", "", ""},
        {"https://example.com/a.mp4", "", ""},
        {"/", "", "/"},  // ends in "/": returned as it is
    };
    // The location is printed on failure, as several rows share the same expected values.
    for (const auto& c : cases) {
        EXPECT_EQ(get_filename(c.location), c.filename) << c.location;
        EXPECT_EQ(get_folder(c.location), c.folder) << c.location;
    }
    // A folder URL that already ends in "/" comes back unchanged, with no need for the folder to
    // exist.
    EXPECT_EQ(get_folder("file:///x/"), "file:///x/");
    EXPECT_TRUE(exists(url("clips/a b.mp4")));
    EXPECT_TRUE(exists(path("clips")));
    EXPECT_FALSE(exists(url("clips/missing.mp4")));
    EXPECT_FALSE(exists(""));
    EXPECT_FALSE(exists("https://example.com/a.mp4"));
    // The folder comes from get_folder(), so this also shows that its result, trailing slash
    // included, is accepted here.
    EXPECT_TRUE(exists_in_folder(get_folder(url("clips/a b.mp4")), "a b.mp4"));
    EXPECT_FALSE(exists_in_folder(get_folder(url("clips/a b.mp4")), "a c.mp4"));
    EXPECT_FALSE(exists_in_folder("", "a b.mp4"));
    // The slash is added only when the folder lacks one: both calls give the same URL. The name is
    // percent-encoded byte by byte, so the two-byte é becomes %C3%A9, while ~ _ . and - stay as
    // they are.
    EXPECT_EQ(get_file_url("file:///C:/clips", "a b.mp4", false), "file:///C:/clips/a%20b.mp4");
    EXPECT_EQ(get_file_url("file:///C:/clips/", "a b.mp4", false), "file:///C:/clips/a%20b.mp4");
    EXPECT_EQ(get_file_url("/x", "\xC3\xA9~_.-", false), "/x/%C3%A9~_.-");
    EXPECT_EQ(get_file_url("", "a", false), "");
}

// The engine's own mapping, in this system's path style: drive letters and shares on Windows.
TEST(NativeLocations, FileUrlsAndPathsMapBothWays) {
    struct Case {
        const char* url;
        const char* path;
    };
    // The server of a share becomes the host part of the URL. A '#' in a name has to be written as
    // %23, or it would start a fragment.
    const Case windows[] = {
        {"file:///C:/My%20Clips/a.mp4", "C:\\My Clips\\a.mp4"},
        {"file:///D:/", "D:\\"},
        {"file:///C:/Proj/R%C3%A9solve%20%E6%97%A5%E6%9C%AC.vantorix", "C:\\Proj\\R\xC3\xA9solve \xE6\x97\xA5\xE6\x9C\xAC.vantorix"},
        {"file://server/share/clips/a%20b.mp4", "\\\\server\\share\\clips\\a b.mp4"},
        {"file://nas.local/Footage%20A/x%23.mov", "\\\\nas.local\\Footage A\\x#.mov"},
    };
    const Case posix[] = {
        {"file:///home/me/My%20Clips/a.mp4", "/home/me/My Clips/a.mp4"},
        {"file:///", "/"},
        {"file:///x/R%C3%A9solve%20%E6%97%A5%E6%9C%AC.vantorix", "/x/R\xC3\xA9solve \xE6\x97\xA5\xE6\x9C\xAC.vantorix"},
    };
    // Both tables are compiled everywhere, and the one for the running system is chosen at run
    // time.
    const auto cases = platform::posix_paths() ? std::span<const Case>(posix) : std::span<const Case>(windows);
    // These rows are the normal spelling of each location, so they must convert in both directions
    // without change. Spellings that convert in one direction only are checked further down.
    for (const Case& c : cases) {
        EXPECT_EQ(url_to_path(c.url), c.path) << c.url;
        EXPECT_EQ(path_to_url(c.path), c.url) << c.path;
    }
    // Other forms of the same locations.
    if (!platform::posix_paths()) {
        EXPECT_EQ(url_to_path("file://localhost/C:/a.mp4"), "C:\\a.mp4");
        EXPECT_EQ(url_to_path("file:///c%3A/a.mp4"), "c:\\a.mp4");
        // Making a URL turns the drive letter into a capital, whereas the line above keeps the
        // small c when going from URL to path.
        EXPECT_EQ(path_to_url("c:/clips/a.mp4"), "file:///C:/clips/a.mp4");
        EXPECT_EQ(path_to_url("\\\\?\\UNC\\server\\share\\a.mp4"), "file://server/share/a.mp4");
        EXPECT_EQ(url_to_path("file:///home/a.mp4"), "");  // names no drive: not a Windows file
    } else {
        EXPECT_EQ(url_to_path("file://server/share/a.mp4"), "");  // no shares in POSIX paths
    }
}

TEST_F(FileAccess, ListsFilesAndFoldersButNotLinks) {
    auto entries = list_folder(get_folder(url("clips/a b.mp4")));
    // The order in which a folder lists its entries is up to the system, so sort before comparing.
    std::sort(entries.begin(), entries.end());
    // Byte order puts the capital "A001" first. The listed folder's URL has no trailing slash, and
    // link.mp4 must be absent.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"A001_C001.RDC", url("clips/A001_C001.RDC")},
        {"a b.mp4", url("clips/a b.mp4")},
        {"bad.txt", url("clips/bad.txt")},
        {"cut.txt", url("clips/cut.txt")},
    };
    EXPECT_EQ(entries, expected);
    // A missing folder gives an empty list, the same result as an empty one; the caller gets no
    // error.
    EXPECT_TRUE(list_folder(url("missing")).empty());
    EXPECT_TRUE(list_folder("").empty());  // not the process's current folder
}

TEST_F(FileAccess, OpensAndReads) {
    auto file = open_file(url("clips/a b.mp4"), false);
    ASSERT_TRUE(file) << file.error().debug();
    EXPECT_EQ(file->size(), 5u);
    EXPECT_EQ(file->url(), url("clips/a b.mp4"));
    std::uint8_t buf[8]{};
    // Three back from the end of five bytes is position 2. The fallback 99 turns a failed call
    // into a number that matches none of the expected results.
    ASSERT_EQ(file->seek(-3, korvel::SeekFrom::End).value_or(99), 2u);
    // The buffer has room for eight bytes but only three are left, so the read is short. The next
    // one returns 0, which marks the end of the file and is not an error.
    ASSERT_EQ(file->read(buf).value_or(99), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "llo");
    EXPECT_EQ(file->read(buf).value_or(99), 0u);

    EXPECT_EQ(read_to_string(path("clips/a b.mp4")).value_or(""), "hello");
    EXPECT_EQ(read(url("clips/a b.mp4")).value_or(std::vector<std::uint8_t>{}).size(), 5u);
    EXPECT_TRUE(can_open_file(url("clips/a b.mp4")));
    EXPECT_FALSE(can_open_file(url("clips/missing.mp4")));

    struct Case {
        std::string location;
        FE expected;
    } failures[] = {
        {url("clips/bad.txt"), FE::Utf8Error{{4, 1}}},
        {url("clips/cut.txt"), FE::Utf8Error{{2, std::nullopt}}},
    };
    // Both files can be opened and read; the failure comes from checking the bytes as UTF-8.
    for (const auto& c : failures) EXPECT_EQ(read_to_string(c.location).error(), c.expected) << c.location;
    // A folder and a missing file fail to open with the system's error.
    for (const std::string& bad : {path("clips"), url("clips/missing.mp4"), std::string("ftp://x/y")}) {
        // The unsupported ftp scheme must end in the same kind of error as a folder or a missing
        // file.
        auto r = open_file(bad, false);
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().get_if<FE::IOError>(), nullptr) << r.error().debug();
    }
    // Here the system's error kind is kept, unlike in the telemetry library's path below, where it
    // becomes Other.
    EXPECT_EQ(read(url("clips/missing.mp4")).error().get_if<FE::IOError>()->error.kind, korvel::IoErrorKind::NotFound);
}

TEST_F(FileAccess, WritesTraceLinesInCallOrder) {
    // Built before the capture starts, so that nothing logged while making the URL can end up
    // among the compared lines.
    const std::string u = url("clips/a b.mp4");
    log::CaptureSink capture;
    ASSERT_TRUE(read_to_string(u));
    std::vector<std::string> lines;
    // Copied out before path() and further calls run, so the list holds the lines of the one read
    // only.
    for (const auto& e : capture.filter(log::Level::Debug, "vantorix_core::filesystem")) lines.push_back(e.message);
    const std::string p = path("clips/a b.mp4");
    // Outer calls log before the calls they make. The drop line comes last because the file is
    // closed before read_to_string() returns.
    const std::vector<std::string> expected = {
        "read_to_string | url: " + u,
        "read | url: " + u,
        "open_file | url: " + u + " | writing: false",
        "url_to_path | url: " + u + " -> Ok(" + korvel::debug_quoted(p) + ")",
        "FileWrapper::drop " + u,
    };
    EXPECT_EQ(lines, expected);

    // Without this the count of exactly one error below could include lines from the earlier read.
    capture.clear();
    // A failed conversion gives an empty string, not an error value. The reason is found only in
    // the log, once at error level and once in the trace line.
    EXPECT_EQ(url_to_path("https://x/y"), "");
    const auto errors = capture.filter(log::Level::Error, "vantorix_core::filesystem");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "NotAFile(\"https://x/y\")");
    EXPECT_TRUE(capture.contains("url_to_path | url: https://x/y -> Err(NotAFile(\"https://x/y\"))"));
    capture.clear();
    // The result is ignored on purpose; the trace line already contains it.
    get_file_url("/x", "a", false);
    EXPECT_TRUE(capture.contains("get_file_url | folder_url: /x | filename: a | can_create: false -> Ok(\"/x/a\")"));
}

TEST_F(FileAccess, TelemetryLibraryOpensThroughUrls) {
    // Installs functions for the whole process, so they stay in place for tests that run later in
    // it.
    ASSERT_TRUE(install_telemetry_file_functions());
    EXPECT_TRUE(install_telemetry_file_functions());  // once per process; later calls change nothing
    ASSERT_NE(korvel::filesystem::installed_functions(), nullptr);
    const std::string u = url("clips/a b.mp4");
    EXPECT_EQ(korvel::filesystem::get_filename(u), "a b.mp4");
    // The library is handed a URL, so this works only if it opens files through the installed
    // functions.
    auto bytes = korvel::filesystem::read_whole_file(u);
    ASSERT_TRUE(bytes) << bytes.error().debug_text();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "hello");

    log::CaptureSink capture;
    auto missing = korvel::filesystem::open_file(url("clips/missing.mp4"));
    ASSERT_FALSE(missing);
    // The engine's error crosses into the library as text: the kind is Other, and NotFound
    // survives only inside the message.
    EXPECT_EQ(missing.error().kind, korvel::IoErrorKind::Other);
    // Only the beginning is compared, since the rest is the system's own wording and differs
    // between platforms.
    EXPECT_TRUE(missing.error().message.starts_with("IO error: Custom { kind: NotFound")) << missing.error().message;
    const auto errors = capture.filter(log::Level::Error, "vantorix_core::util");
    // The failure is logged exactly once, under the util target and not the filesystem one.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].message.starts_with("Failed to open file: IOError(")) << errors[0].message;
}

}  // namespace
}  // namespace vantorix::core::filesystem
