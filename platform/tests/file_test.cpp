// The operating-system layer on the real file system: reads and seeks past 4 GiB, names outside
// ASCII, the shared error kinds, folder listings, calendar time and library loading.

#include "vantorix/platform/file.hpp"
#include "vantorix/platform/library.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;

// Checks the platform layer against files, folders, pipes and devices that exist on the machine
// running the tests. Tests that touch the disk start with a Scratch, which owns one folder for the
// length of the test and fills it through the standard library, so what the layer reports is
// compared with what other code wrote. Paths go in and out as UTF-8 strings, and results carry
// either a value or an error, so a test asserts success before it uses the value. Fixtures that a
// system may refuse, such as pipes or links, are reported when missing and their cases left out,
// while the rest of the test goes on.
struct Scratch {
    fs::path path;
    Scratch() {
        // The process id and the test name keep test programs running side by side, and tests
        // within one program, out of each other's folders. The name comes from the running test,
        // so a Scratch can only be built inside one.
        path = fs::temp_directory_path() /
               ("vx-platform-" + std::to_string(process_id()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that ended before its destructor may have left a folder under the same
        // name; its files would upset the exact listings below.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ec;
        // The overload with an error code does not throw for file system errors; an exception
        // leaving a destructor would end the whole test program.
        fs::remove_all(path, ec);
    }
    // `name` is UTF-8.
    std::string file(const std::string& name, const std::string& content) const {
        // Converted explicitly, because building a path straight from a narrow string on Windows
        // reads it in the system's code page, not as UTF-8.
        const fs::path p = path / path_from_utf8(name);
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the caller opens the path.
        std::ofstream(p, std::ios::binary) << content;
        return path_to_utf8(p);
    }
};

// Reads from the current position until a read gives 0 bytes. A failed read is recorded as a test
// failure and ends the loop too, returning what was gathered so far.
std::string read_all(File& f) {
    std::string out;
    std::uint8_t buf[7];  // small, so that reads end mid-file
    for (;;) {
        auto n = f.read(buf);
        EXPECT_TRUE(n) << n.error().message;
        if (!n || *n == 0) return out;
        out.append(reinterpret_cast<const char*>(buf), *n);
    }
}

TEST(PlatformFile, ReadsSeeksAndSizesAFileWithAUnicodeName) {
    Scratch s;
    const std::string text = "line one\r\nline two\n\x1a\x00 end";  // no text-mode translation
    const std::string path = s.file("Clip für Résolve 日本 \xf0\x9f\x8e\xa5.mp4", std::string(text.data(), text.size()));
    auto f = File::open(path);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->size().value(), text.size());
    EXPECT_EQ(read_all(*f), text);
    struct Seek {
        std::int64_t offset;
        SeekOrigin from;
        std::uint64_t want;
    };
    // The order matters, since the second seek starts where the first ended: 3, then 3 + 2 = 5.
    // The last one shows that a position past the end is accepted, and leaves the file there for
    // the read below.
    for (const Seek& c : {Seek{3, SeekOrigin::Start, 3}, Seek{2, SeekOrigin::Current, 5},
                          Seek{-4, SeekOrigin::End, text.size() - 4}, Seek{100, SeekOrigin::Start, 100}}) {
        auto at = f->seek(c.offset, c.from);
        ASSERT_TRUE(at) << at.error().message;
        EXPECT_EQ(*at, c.want);
    }
    std::uint8_t b[4];
    EXPECT_EQ(f->read(b).value(), 0u);  // past the end
    auto before = f->seek(-1, SeekOrigin::Start);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, OsErrorKind::InvalidInput) << before.error().message;
    // The file is found by its name in the listing, spelled the same.
    auto list = list_directory(path_to_utf8(s.path));
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(path_to_utf8(s.path / path_from_utf8((*list)[0].name)), path);
    EXPECT_EQ((*list)[0].type, FileType::Regular);
}

TEST(PlatformFile, OffsetsBeyondFourGiB) {
    Scratch s;
    const std::string path = s.file("big.bin", "");
    // 5368709123 bytes: an offset cut to 32 bits would come out as 1073741827, so the exact
    // comparisons below would catch it.
    const std::uint64_t hole = (5ull << 30) + 3;  // sparse where the file system allows
    std::error_code ec;
    fs::resize_file(path_from_utf8(path), hole, ec);
    if (ec) {  // the fixture, not the code under test: a file-size limit or a file system without holes
        testing::report_missing_fixture("5 GiB file", ec.message());
        GTEST_SKIP() << "no 5 GiB file: " << ec.message();
    }
    // Append mode keeps the resized file; a plain output stream would cut it to nothing. The three
    // letters land at offset `hole`.
    std::ofstream(path_from_utf8(path), std::ios::binary | std::ios::app) << "END";
    auto f = File::open(path);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->size().value(), hole + 3);
    EXPECT_EQ(f->seek(-3, SeekOrigin::End).value(), hole);
    std::uint8_t end[3];
    ASSERT_EQ(f->read(end).value(), 3u);
    EXPECT_EQ(std::string(end, end + 3), "END");
    EXPECT_EQ(f->seek(std::int64_t(hole) + 1, SeekOrigin::Start).value(), hole + 1);
    // Starting one byte into the three leaves two, so a buffer of 3 gets a short read and not an
    // error.
    ASSERT_EQ(f->read(end).value(), 2u);
    EXPECT_EQ(std::string(end, end + 2), "ND");
}

TEST(PlatformFile, ErrorsComeInTheSharedKinds) {
    Scratch s;
    const std::string plain = s.file("plain.txt", "x");
    struct Case {
        std::string path;
        OsErrorKind kind;
    };
    // The last entry goes through a regular file as if it were a folder. POSIX has a separate
    // error for that, but here it must come out as NotFound.
    std::vector<Case> cases = {{path_to_utf8(s.path / "missing.mp4"), OsErrorKind::NotFound},
                               {path_to_utf8(s.path / "missing" / "x.mp4"), OsErrorKind::NotFound},
                               {path_to_utf8(s.path), OsErrorKind::IsADirectory},
                               {plain + "/below", OsErrorKind::NotFound}};
    const std::string locked = s.file("locked.bin", "x");
    // Added only if the file could really be made unreadable; otherwise the open would succeed and
    // the case would fail for the wrong reason.
    if (auto r = testing::make_unreadable(path_from_utf8(locked)); r)
        cases.push_back({locked, OsErrorKind::PermissionDenied});
    else
        testing::report_missing_fixture("unreadable file", r.error());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = File::open(c.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
        EXPECT_NE(r.error().message.find("(os error "), std::string::npos) << r.error().message;
    }
    auto none = list_directory(path_to_utf8(s.path / "missing"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, OsErrorKind::NotFound) << none.error().message;
}

// A named pipe without a writer blocked open() for ever, and a device was read as if it were a
// file: only regular files open, for reading and for writing, and at once.
TEST(PlatformFile, OnlyRegularFilesOpenAndNothingWaits) {
    Scratch s;
    // `what` is both the wording expected in the error message and the key that picks out the
    // folder case below.
    struct Case {
        std::string path;
        std::string what;
    };
    std::vector<Case> cases = {{path_to_utf8(s.path), "a folder"}};
    if (auto r = testing::make_fifo(s.path / "pipe"); r)
        cases.push_back({path_to_utf8(s.path / "pipe"), "a named pipe"});
    else
        testing::report_missing_fixture("FIFO", r.error());
    cases.push_back({posix_paths() ? "/dev/null" : "NUL", "a device"});
    if (posix_paths()) cases.push_back({"/dev/zero", "a device"});
    for (const auto& c : cases) {
        for (const bool writing : {false, true}) {
            if (writing && c.what == "a folder") continue;  // the folder case is the read one's
            SCOPED_TRACE(c.path + (writing ? " for writing" : " for reading"));
            // Runs on its own thread so that a blocked open can be noticed. The lambda refers to
            // loop variables, which stay valid because get() below waits for it within the same
            // pass.
            auto pending = std::async(std::launch::async, [&] { return writing ? File::create(c.path) : File::open(c.path); });
            if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                // A failure that does not return, so the lines after it can release the thread;
                // leaving here would hang, as a future from std::async waits in its destructor.
                ADD_FAILURE() << "the open waits";
                // Frees the waiting open: the other end of the pipe appears.
                std::fstream(path_from_utf8(c.path), writing ? std::ios::in : std::ios::out);
            }
            auto r = pending.get();
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message.find(c.path + " is " + c.what + ", not a regular file"), std::string::npos)
                << r.error().message;
            EXPECT_EQ(r.error().kind, c.what == "a folder" ? OsErrorKind::IsADirectory : OsErrorKind::Other);
        }
    }
    // A regular file still opens both ways, and reads stay whole.
    const std::string plain = s.file("plain.txt", "abc");
    auto f = File::open(plain);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(read_all(*f), "abc");
    // `f` still holds the same file open for reading at this point.
    ASSERT_TRUE(File::create(plain));
}

TEST(PlatformFile, ListingAndTypes) {
    Scratch s;
    s.file("a.txt", "a");
    fs::create_directories(s.path / "sub");
    // Grows only by the links and pipes that could be made, so the exact comparison holds on
    // systems without them.
    std::vector<std::pair<std::string, FileType>> want = {{"a.txt", FileType::Regular}, {"sub", FileType::Directory}};
    if (auto r = testing::make_symlink(s.path / "a.txt", s.path / "link"); r)
        want.emplace_back("link", FileType::Other);  // not followed
    else
        testing::report_missing_fixture("symbolic link", r.error());
    if (auto r = testing::make_fifo(s.path / "pipe"); r)
        want.emplace_back("pipe", FileType::Other);
    else
        testing::report_missing_fixture("FIFO", r.error());
    // The trailing separator must make no difference to the listing.
    auto list = list_directory(path_to_utf8(s.path) + "/");
    ASSERT_TRUE(list) << list.error().message;
    std::vector<std::pair<std::string, FileType>> got;
    for (auto& e : *list) got.emplace_back(e.name, e.type);
    // A folder is listed in no promised order, so both sides are sorted before comparing.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(file_type(path_to_utf8(s.path / "a.txt")), FileType::Regular);
    EXPECT_EQ(file_type(path_to_utf8(s.path / "sub")), FileType::Directory);
    EXPECT_EQ(file_type(path_to_utf8(s.path / "none")), FileType::Missing);
    EXPECT_EQ(file_type(""), FileType::Missing);
    // True only if the link was made, since its target exists. The listing calls the link Other,
    // while file_type reports the file it leads to.
    if (fs::exists(s.path / "link")) {
        EXPECT_EQ(file_type(path_to_utf8(s.path / "link")), FileType::Regular);  // followed
    }
    EXPECT_TRUE(is_path_separator('/'));
    EXPECT_TRUE(is_path_separator(preferred_separator()));
    EXPECT_FALSE(is_path_separator(':'));
}

TEST(PlatformSystem, UtcTimeAndPaths) {
    struct Case {
        std::time_t t;
        int year, yday, hour, min, sec;
    };
    // tm_year counts from 1900 and tm_yday from 0: 29 February is day 31 + 28 = 59, and the last
    // day of 2099, no leap year, is 364. The third time is above 2147483647, the largest signed
    // 32-bit value.
    for (const Case& c : {Case{0, 70, 0, 0, 0, 0}, Case{951782400, 100, 59, 0, 0, 0},  // 2000-02-29
                          Case{4102444799, 199, 364, 23, 59, 59}}) {              // 2099-12-31, past 2038
        const std::tm tm = utc_time(c.t);
        EXPECT_EQ(tm.tm_year, c.year) << c.t;
        EXPECT_EQ(tm.tm_yday, c.yday) << c.t;
        EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, c.hour * 3600 + c.min * 60 + c.sec) << c.t;
    }
    // The last character takes four bytes in UTF-8 and a surrogate pair in UTF-16, so the round
    // trip also covers characters outside the basic plane.
    const std::string name = "R\xc3\xa9solve \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa5";
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
    const std::string exe = executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(file_type(exe), FileType::Regular) << exe;
    EXPECT_NE(process_id(), 0u);
}

TEST(PlatformLibrary, MissingLibraryAndEmptyHandle) {
    Scratch s;
    const fs::path missing = s.path / "nothing here.ofx";
    auto lib = DynamicLibrary::load(missing);
    ASSERT_FALSE(lib);
    EXPECT_NE(lib.error().find("nothing here.ofx"), std::string::npos) << lib.error();
    EXPECT_FALSE(DynamicLibrary::is_loaded(missing));
    // A file that is no library is refused, not loaded.
    const std::string junk = s.file("junk.ofx", "not a library");
    // This file exists, so the refusal comes from its content and not from a missing path.
    EXPECT_FALSE(DynamicLibrary::load(path_from_utf8(junk)));
    DynamicLibrary none;
    EXPECT_FALSE(none.loaded());
    EXPECT_EQ(none.symbol("OfxGetPlugin"), nullptr);
    none.unload();  // harmless
}

}  // namespace
}  // namespace vantorix::platform
