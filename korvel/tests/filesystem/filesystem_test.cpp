// File access: the default operations on the real file system, and the one-time installation of
// a host's own functions (run in a child process, since the slot is process-wide and write-once).

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/util/memory_stream.hpp"

#include <vantorix/platform/system.hpp>
#include <vantorix/platform/testing/fixtures.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace korvel::filesystem {
namespace {

namespace stdfs = std::filesystem;
namespace fixtures = vantorix::platform::testing;

TEST(FilesystemNames, FileNameFolderAndExtension) {
    struct Case {
        std::string path, filename, folder, extension;
    };
    // The edge rules: without a separator the folder is the whole input, so "a.mp4" gives "a.mp4".
    // A path that ends in a separator has an empty file name and is returned unchanged as its own
    // folder. "/a.mp4" has an empty folder. Extensions come back in lower case and without the
    // dot, and only the part after the last dot counts.
    const Case cases[] = {
        {"C:\\clips\\a.mp4", "a.mp4", "C:\\clips", "mp4"},
#ifdef _WIN32
        {"dir/sub\\a.mp4", "a.mp4", "dir/sub", "mp4"},  // both separate here: the last one counts
#else
        {"dir/sub\\a.mp4", "sub\\a.mp4", "dir", "mp4"},  // a "/" wins over any "\"
#endif
        {"a.mp4", "a.mp4", "a.mp4", "mp4"},
        {"/data/", "", "/data/", ""},
        {"/a.mp4", "a.mp4", "", "mp4"},
        {"C:\\clips\\A.MP4", "A.MP4", "C:\\clips", "mp4"},
        {"C:\\old.clips\\README", "README", "C:\\old.clips", ""},  // only the file name has a dot
        {"/x/archive.tar.GZ", "archive.tar.GZ", "/x", "gz"},
        {"/x/trailing.", "trailing.", "/x", ""},
        {"C:\\d\\", "", "C:\\d\\", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(get_filename(c.path), c.filename);
        EXPECT_EQ(get_folder(c.path), c.folder);
        EXPECT_EQ(get_extension(c.path), c.extension);
    }
}

// A scratch folder that is removed with the object. The process id and the test name make up its
// name, so test processes running side by side do not share one. Create it only inside a running
// test, where current_test_info() is not null, and only once per test: a second instance would use
// the same folder, and the first to go would delete it for both.
struct TempDir {
    stdfs::path path;
    TempDir() {
        path = stdfs::temp_directory_path() / ("korvel-fs-" + std::to_string(vantorix::platform::process_id()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        stdfs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing, which would end the process;
        // a failed cleanup is ignored.
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
    // Writes a small file, creating parent folders on the way, so "sub/b.txt" also makes "sub".
    // Returns the full path as text.
    std::string file(const std::string& name, const std::string& content = "x") const {
        const auto p = path / name;
        stdfs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
};

TEST(FilesystemDefaults, ListFolderKeepsFilesAndFoldersOnly) {
    TempDir d;
    d.file("a.txt");
    d.file("sub/b.txt");
    // The link points to a regular file, so a listing that followed links would report it as a
    // file. Where the system cannot create it, that is reported and the rest of the test still
    // runs.
    if (auto r = fixtures::make_symlink(d.path / "a.txt", d.path / "link.txt"); !r)
        fixtures::report_missing_fixture("symbolic link", r.error());
    if (auto r = fixtures::make_fifo(d.path / "pipe"); !r) fixtures::report_missing_fixture("FIFO", r.error());
    auto list = list_folder(d.path.string());
    // Directory order is unspecified, so both listings are sorted before they are compared.
    std::sort(list.begin(), list.end());
    // Neither link.txt nor pipe may appear.
    const std::vector<FolderEntry> want = {{"a.txt", (d.path / "a.txt").string()}, {"sub", (d.path / "sub").string()}};
    EXPECT_EQ(list, want);
    // A trailing separator is not doubled.
    auto again = list_folder(d.path.string() + "/");
    std::sort(again.begin(), again.end());
    // Built by joining text, not with the path operator, because the entry paths have to keep the
    // "/" passed in, also on a system whose own separator differs.
    const std::vector<FolderEntry> want_again = {{"a.txt", d.path.string() + "/a.txt"}, {"sub", d.path.string() + "/sub"}};
    EXPECT_EQ(again, want_again);
    // A missing folder and a path that is a regular file both give an empty list; the caller
    // cannot tell them from an empty folder.
    EXPECT_TRUE(list_folder((d.path / "missing").string()).empty());
    EXPECT_TRUE(list_folder((d.path / "a.txt").string()).empty());
}

TEST(FilesystemDefaults, OpenAndReadWholeFile) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
    auto opened = open_file(path);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->size, stdfs::file_size(path));
    // Seek and exact reads behave as on any stream: the last 4 bytes, then the end.
    ASSERT_EQ(opened->stream->seek(-4, SeekFrom::End).value(), opened->size - 4);
    std::uint8_t four[4], more[8];
    EXPECT_TRUE(opened->stream->read_exact(four));
    // The four bytes before this used up the file, so an exact read of eight more must fail with
    // UnexpectedEof and not return a short count.
    auto eof = opened->stream->read_exact(more);
    ASSERT_FALSE(eof);
    EXPECT_EQ(eof.error().kind, IoErrorKind::UnexpectedEof);

    auto bytes = read_whole_file(path);
    ASSERT_TRUE(bytes);
    // A separate read through the standard library supplies the expected bytes, independent of the
    // code under test.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> want((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(*bytes, want);
}

TEST(FilesystemDefaults, OpenErrors) {
    TempDir d;
    struct Case {
        std::string path;
        IoErrorKind kind;
    };
    const std::string locked = d.file("locked.bin");
    const auto unreadable = fixtures::make_unreadable(locked);
    if (!unreadable) fixtures::report_missing_fixture("unreadable file", unreadable.error());
    // A missing parent folder gives the same kind as a missing file. A folder has to be refused by
    // open_file itself, not by the first read from the stream.
    std::vector<Case> cases = {{(d.path / "missing.mp4").string(), IoErrorKind::NotFound},
                               {(d.path / "missing" / "x.mp4").string(), IoErrorKind::NotFound},
                               {d.path.string(), IoErrorKind::Other}};
    // Added only if the file really became unreadable; otherwise opening it would succeed and the
    // case would fail wrongly.
    if (unreadable) cases.push_back({locked, IoErrorKind::PermissionDenied});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = open_file(c.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
        // read_whole_file has to report the same kind of error as open_file for each path.
        auto w = read_whole_file(c.path);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().kind, c.kind);
    }
}

TEST(FilesystemDefaults, FindSidecarFile) {
    TempDir d;
    const std::string clip = d.file("clips/A001.MP4");
    const std::string bbl = d.file("clips/A001.bbl");
    d.file("clips/A002.MP4");
    d.file("clips/A002.BBL");  // case matters
    d.file("clips/A003.MP4");
    // Opening a FIFO for reading blocks until a writer appears, so a lookup that opened its
    // candidates would hang here.
    if (auto r = fixtures::make_fifo(d.path / "clips/A003.bbl"); !r)  // never opened
        fixtures::report_missing_fixture("FIFO side-car", r.error());
    d.file("clips/A004.MP4");
    stdfs::create_directories(d.path / "clips/A004.bbl");  // a folder is no side-car
    d.file("clips/A005.MP4");
    // The candidate for an empty extension: the bare stem, with no dot added.
    d.file("clips/A005");
    // A trap for the README case: cutting the whole path ".../old.clips/README" at its last dot
    // leaves ".../old", and adding ".bbl" would wrongly find this file.
    d.file("old.bbl");
    const std::string readme = d.file("old.clips/README");
    const auto at = [&](const std::string& n) { return (d.path / "clips" / n).string(); };
    // Asks for A001.MP4 in lower case to learn whether this file system ignores case. If it does,
    // the A002 case expects the path with the requested "bbl" spelling, not the "BBL" on disk.
    const bool case_blind = stdfs::exists(d.path / "clips/a001.mp4");
    struct Case {
        std::string path, ext;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {clip, "bbl", bbl},
        // Found by the system on a file system that ignores case (Windows), never by the listing.
        {at("A002.MP4"), "bbl", case_blind ? std::optional(at("A002.bbl")) : std::nullopt},
        {at("A003.MP4"), "bbl", std::nullopt},
        {at("A004.MP4"), "bbl", std::nullopt},
        {at("A005.MP4"), "", at("A005")},
        {at("A006.MP4"), "bbl", std::nullopt},
        // The stem comes from the file name, never from a folder: not ".../old.bbl".
        {readme, "bbl", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.ext);
        EXPECT_EQ(find_sidecar_file(c.path, c.ext), c.want);
    }
}

// ---- installed functions ---------------------------------------------------------------------

std::string fake_filename(std::string_view p) { return "fake:" + default_get_filename(p); }
std::string fake_folder(std::string_view p) { return default_get_folder(p); }
// The second entry's name carries the "fake:" prefix because the side-car search derives the name
// it looks for through the installed file name function. The entry's path has no prefix, and that
// path is the expected result.
std::vector<FolderEntry> fake_list(std::string_view folder) {
    if (folder != "mem://clips") return {};
    return {{"A001.MP4", "mem://clips/A001.MP4"}, {"fake:A001.bbl", "mem://clips/A001.bbl"}};
}
// Knows a single URL; the error text for others is checked later to show that it reaches the
// caller unchanged.
IoResult<OpenedFile> fake_open(std::string_view p) {
    if (p != "mem://clips/A001.bbl") return std::unexpected(IoError::other("not there"));
    const std::string text = "gyro,log";
    return OpenedFile{std::make_unique<MemoryStream>(std::vector<std::uint8_t>(text.begin(), text.end())), text.size()};
}

// Runs in the child process and returns the number of failed checks, which becomes the exit code.
// Failures are counted and printed to stderr because a test assertion failing in the child would
// not be recorded in the parent. The order matters: the slot can be filled once, so the checks of
// the empty slot come first.
int check_installed() {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    check(!imu_only(), "imu_only starts off");
    check(installed_functions() == nullptr, "empty slot at start");
    // A record with an empty field would be called later: refused, nothing changes.
    check(!set_file_functions(FilesystemFunctions{fake_filename, fake_folder, nullptr, fake_open}), "incomplete record refused");
    // The refused record must not have used up the single installation.
    check(installed_functions() == nullptr, "slot still empty");
    const FilesystemFunctions mine{fake_filename, fake_folder, fake_list, fake_open};
    check(set_file_functions(mine).has_value(), "first installation");
    // Installing functions also switches imu_only on; nothing else here sets it.
    check(imu_only(), "imu_only on after installation");
    // Complete but late. The checks that follow still see the "fake:" answers, so the refused call
    // has not replaced the first record.
    auto second = set_file_functions(FilesystemFunctions{default_get_filename, default_get_folder, default_list_folder,
                                                         default_open_file});
    check(!second && second.error() == "Functions can be set only once", "second installation refused");
    check(get_filename("mem://clips/A001.MP4") == "fake:A001.MP4", "installed get_filename answers");
    // The installed name is "fake:A001.MP4", and its extension still comes out as lower-case
    // "mp4".
    check(get_extension("mem://clips/A001.MP4") == "mp4", "extension through the installed name");
    auto bytes = read_whole_file("mem://clips/A001.bbl");
    check(bytes && std::string(bytes->begin(), bytes->end()) == "gyro,log", "read_whole_file through the installed open");
    auto missing = read_whole_file("mem://clips/none");
    check(!missing && missing.error().message == "not there", "installed open's error comes back");
    // The operating system does not know the URL; the listing step, through the installed name,
    // folder and listing functions, finds the entry by its exact name.
    auto side = find_sidecar_file("mem://clips/A001.MP4", "bbl");
    check(side == std::optional<std::string>("mem://clips/A001.bbl"), "side-car through the installed functions");
    const std::string dbg = installed_functions()->debug_text();
    // Function addresses vary between runs, so only the labels and the 0x prefixes are compared.
    check(dbg.starts_with("FilesystemFunctions { get_filename: 0x") && dbg.find(", open_file: 0x") != std::string::npos,
          "debug text");
    return failures;
}

TEST(FilesystemInstalled, WriteOnceSlot) {
    // In this style the child starts the test binary afresh and runs only this test, so its slot
    // is empty whatever ran before in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The installation happens in the child alone, so the other tests in this process keep the
    // default functions. The empty pattern accepts whatever is on stderr.
    EXPECT_EXIT(std::exit(check_installed()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvel::filesystem
