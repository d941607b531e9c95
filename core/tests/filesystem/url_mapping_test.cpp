// File URL <-> path mapping, checked against Node's url module for both path styles, plus the
// cases where this engine deliberately answers differently.

#include <vantorix/core/filesystem/url_mapping.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace vantorix::core::filesystem {
namespace {

using FE = FilesystemError;

#if VANTORIX_ORACLE_TESTS
// Each text through Node's fileURLToPath or pathToFileURL(..., {windows}); a thrown error
// becomes null. None when Node is not available.
std::optional<nlohmann::json> node_map(const std::vector<std::string>& inputs, bool to_path, bool windows) {
    // Probe first, so that a machine without Node gives an empty result, which REQUIRE_NODE turns
    // into a skip or, under CI, a failure.
    if (std::system("node --version >/dev/null 2>&1") != 0) return std::nullopt;
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test processes that run side by side from overwriting each other's
    // files. Calls within one process reuse both names, so they must not overlap.
    const auto in = dir / ("vx_url_in_" + std::to_string(::getpid()) + ".json");
    const auto js = dir / ("vx_url_" + std::to_string(::getpid()) + ".js");
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before Node starts. Passing the inputs as a JSON file spares backslashes,
    // quotes, tabs and non-ASCII bytes from shell quoting.
    std::ofstream(in) << nlohmann::json(inputs).dump();
    // One Node process maps the whole batch and prints a single JSON array in input order, which
    // lets the caller match answers to inputs by index.
    std::ofstream(js) << "const u=require('url');const fs=require('fs');"
                         "const xs=JSON.parse(fs.readFileSync(process.argv[2],'utf8'));"
                         "const w=process.argv[4]==='1';"
                         "console.log(JSON.stringify(xs.map(x=>{try{return process.argv[3]==='1'?"
                         "u.fileURLToPath(x,{windows:w}):u.pathToFileURL(x,{windows:w}).href}catch(e){return null}})));";
    // Node's own argv[0] and argv[1] are the executable and the script, so the input file is
    // argv[2], the direction argv[3] and the path style argv[4], as the script expects.
    const std::string cmd = "node " + js.string() + " " + in.string() + (to_path ? " 1" : " 0") + (windows ? " 1" : " 0");
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    // The pipe is drained to its end before pclose, otherwise Node could block on a full pipe. A
    // failed popen leaves p null and the loop does not run.
    for (std::size_t n; p && (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    // A failed popen is folded into the same nonzero status as a failed script, so one test below
    // covers both.
    const int rc = p ? ::pclose(p) : -1;
    std::filesystem::remove(in);
    std::filesystem::remove(js);
    // This check must come before the parse, because parse throws on the empty or cut-off text a
    // failed run leaves behind.
    if (rc != 0) return std::nullopt;
    return nlohmann::json::parse(out);
}
#endif

// A macro rather than a function, because FAIL and GTEST_SKIP work by returning from the function
// they stand in, which must return void. With CI set, a missing oracle fails the test, so the
// comparison cannot silently drop out there.
#define REQUIRE_NODE(result)                                                              \
    if (!(result)) {                                                                      \
        if (std::getenv("CI")) FAIL() << "node (the URL oracle) is not available";       \
        GTEST_SKIP() << "node not available";                                             \
    }

#if VANTORIX_ORACLE_TESTS
// Drops the error and keeps just success or failure plus the text, since a null from Node carries
// no reason to compare with.
std::optional<std::string> ours_to_path(const std::string& url, PathStyle style) {
    auto r = location_to_path(url, style);
    return r ? std::optional(*r) : std::nullopt;
}
std::optional<std::string> ours_to_url(const std::string& path, PathStyle style) {
    auto r = path_to_file_url(path, style);
    return r ? std::optional(*r) : std::nullopt;
}

// Runs one batch through both implementations and compares them entry by entry. It returns void so
// that REQUIRE_NODE and ASSERT_EQ can leave it early.
void compare_with_node(const std::vector<std::string>& inputs, bool to_path, PathStyle style) {
    auto node = node_map(inputs, to_path, style == PathStyle::Windows);
    REQUIRE_NODE(node);
    // Indexing a non-const nlohmann array past its end grows it with nulls, and a null below means
    // that Node refused the input. A short answer would therefore pass for refusals without this
    // check.
    ASSERT_EQ(node->size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The direction flag has to be the one given to node_map, or the two sides would answer
        // different questions.
        const auto ours = to_path ? ours_to_path(inputs[i], style) : ours_to_url(inputs[i], style);
        const auto& theirs = (*node)[i];
        // Refusals must agree as well: where Node threw, a path or URL from this engine is a
        // failure. In the other branch "<failed>" stands in for a missing result, so the mismatch
        // is printed with its input.
        if (theirs.is_null())
            EXPECT_FALSE(ours.has_value()) << inputs[i] << " gave " << ours.value_or("");
        else
            EXPECT_EQ(ours.value_or("<failed>"), theirs.get<std::string>()) << inputs[i];
    }
}
#endif

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// The batch mixes accepted and refused forms: drive letters written with ':', '%3A' and '|', hosts
// that become UNC servers, dot segments, and encoded separators. Node throws for %2F and %5C here,
// since decoding either would add a separator to the path.
TEST(UrlMapping, WindowsUrlsToPathsAgreeWithNode) {
    compare_with_node({"file:///C:/My%20Clips/a.mp4", "file://localhost/C:/a.mp4", "file:///C%3A/a.mp4",
                       "file:///c%3a/a.mp4", "file://server/share/a.mp4", "file://C:/a.mp4", "file:///C|/a/../b.mp4",
                       "file:///C:/a/./b/../../c.mp4", "file:///C:/../x", "file:///C:", "file:///C:/dir/",
                       "FILE:///C:/x", "file:///C:/%E2%82%AC%20.mp4", "file:///C:/a.mp4?q=1#f",
                       "file:///C:/a%2Fb", "file:///C:/a%5cb", "file://SERVER/Share/a%20b.mp4", "file://server/C:/a",
                       "file:///home/me/a.mp4", "file:///", "file://192.168.0.1/share/x", "file://[::1]/share/x"},
                      true, PathStyle::Windows);
}
#endif  // VANTORIX_ORACLE_TESTS

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// Characters such as '#', '?' and '%' have a meaning of their own in a URL, so they must come out
// escaped. In the last input "\\t" is a backslash and a 't', while the later "\t" is a real tab
// character.
TEST(UrlMapping, WindowsPathsToUrlsAgreeWithNode) {
    compare_with_node({"C:\\My Clips\\a#1.mp4", "C:\\dir\\", "C:/clips/a.mp4", "C:\\a\\.\\b\\\\c",
                       "C:\\x%y?z", "C:\\\xC3\xBC\xE2\x82\xAC.mp4", "C:\\a{b}`c\"d<e>f", "\\\\server\\share\\a b.mp4",
                       "\\\\Server\\share\\", "C:\\a;b=c&d@e'g", "C:\\tab\there"},
                      false, PathStyle::Windows);
}
#endif  // VANTORIX_ORACLE_TESTS

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// A backslash is an ordinary character in a POSIX name, so %5C decodes here, while %2F is still
// refused. A host other than localhost is refused too, since a POSIX path has no place for it.
TEST(UrlMapping, PosixUrlsToPathsAgreeWithNode) {
    compare_with_node({"file:///home/me/a%20b.mp4", "file://localhost/home/a.mp4", "file:///a/./b/../c",
                       "file:///%E2%82%AC", "file:///dir/", "file:///", "file://server/share/a.mp4",
                       "file:///a%2Fb", "file:///a%5Cb", "FILE:///x?y#z", "file:///C:/a.mp4"},
                      true, PathStyle::Posix);
}
#endif  // VANTORIX_ORACLE_TESTS

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// The backslash and the tab are the delicate inputs. A URL parser reads a raw backslash in a file
// URL as a slash and strips a raw tab, so both must be escaped to survive.
TEST(UrlMapping, PosixPathsToUrlsAgreeWithNode) {
    compare_with_node({"/home/a b/c#1.mp4", "/", "/dir/", "/a//b/./c", "/x%y?z", "/a\\b", "/\xC3\xBC{}`\"<>",
                       "/a;b=c&d@e'g", "/tab\there"},
                      false, PathStyle::Posix);
}
#endif  // VANTORIX_ORACLE_TESTS

// Where the engine answers differently from Node, on purpose.
TEST(UrlMapping, DeliberateAnswers) {
    // These expectations are written out by hand, so the test needs no Node and also runs when
    // VANTORIX_ORACLE_TESTS is off.
    struct Case {
        const char* input;
        PathStyle style;
        bool to_path;
        std::optional<std::string> expected;  // none: refused with NotAFile
    } cases[] = {
        // A decoded NUL would cut the path short in every system call.
        {"file:///C:/a%00b.mp4", PathStyle::Windows, true, std::nullopt},
        {"file:///a%00b.mp4", PathStyle::Posix, true, std::nullopt},
        // A '%' without two hex digits stays; Node throws.
        {"file:///C:/a%zz", PathStyle::Windows, true, "C:\\a%zz"},
        // Decoded bytes must be UTF-8.
        {"file:///C:/a%FF", PathStyle::Windows, true, std::nullopt},
        {"file:///a%C3", PathStyle::Posix, true, std::nullopt},
        // The drive segment is exactly "X:" or "X%3A".
        {"file:///C:foo/a", PathStyle::Windows, true, std::nullopt},
        {"file:///home/a.mp4", PathStyle::Windows, true, std::nullopt},
        // Other schemes are no files.
        {"https://example.com/a.mp4", PathStyle::Windows, true, std::nullopt},
        {"C://clips/a.mp4", PathStyle::Windows, true, std::nullopt},
        // A plain path keeps its separators; "//?/" goes.
        {"C:/clips/a.mp4", PathStyle::Windows, true, "C:/clips/a.mp4"},
        {"//?/C:/a.mp4", PathStyle::Windows, true, "C:/a.mp4"},
        {"relative/a.mp4", PathStyle::Posix, true, "relative/a.mp4"},
        {"", PathStyle::Posix, true, ""},
        // Without "://" a text is a path, even one that a URL parser would take for a URL.
        {"file:\\\\\\C:\\x", PathStyle::Windows, true, "file:\\\\\\C:\\x"},
        // The drive letter is upper-cased; '[' and ']' are allowed in a URL path and stay.
        {"d:\\x\\y[1].mov", PathStyle::Windows, false, "file:///D:/x/y[1].mov"},
        // A drive root ends in one slash (Node writes "file:///c://"), the letter upper-cased.
        {"c:\\", PathStyle::Windows, false, "file:///C:/"},
        // ".." stays a component: nothing here resolves against the current folder.
        {"C:\\a\\..\\b", PathStyle::Windows, false, "file:///C:/a/../b"},
        {"/a/../b", PathStyle::Posix, false, "file:///a/../b"},
        {"\\\\?\\C:\\a\\b", PathStyle::Windows, false, "file:///C:/a/b"},
        {"\\\\?\\UNC\\server\\share\\a", PathStyle::Windows, false, "file://server/share/a"},
        {"//?/C:/a.mp4", PathStyle::Windows, false, "file:///C:/a.mp4"},
        {"file:///C:/x", PathStyle::Windows, false, "file:///C:/x"},
        // Relative paths, drive-relative paths and device paths have no URL.
        {"a.mp4", PathStyle::Windows, false, std::nullopt},
        {"C:a.mp4", PathStyle::Windows, false, std::nullopt},
        {"\\\\.\\COM1", PathStyle::Windows, false, std::nullopt},
        {"a/b.mp4", PathStyle::Posix, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = c.to_path ? location_to_path(c.input, c.style) : path_to_file_url(c.input, c.style);
        if (c.expected) {
            EXPECT_EQ(r.value_or("<failed>"), *c.expected) << c.input;
        } else {
            // Has to be an ASSERT, because r.error() below may be read only when there is no
            // value. The message may use *r, as it is evaluated only when the assertion fails,
            // that is when r holds a value.
            ASSERT_FALSE(r.has_value()) << c.input << " gave " << *r;
            // The kind of refusal matters: NotAFile means the text was understood but names no
            // file, unlike the InvalidUrl errors of the next test.
            EXPECT_NE(r.error().get_if<FE::NotAFile>(), nullptr) << c.input << ": " << r.error().debug();
        }
    }
}

TEST(UrlMapping, ParserFailuresCarryTheirReason) {
    struct Case {
        const char* url;
        UrlParseError kind;
    } cases[] = {
        {"://x", UrlParseError::RelativeUrlWithoutBase},
        {"1a://x", UrlParseError::RelativeUrlWithoutBase},
        {"http:///a", UrlParseError::EmptyHost},
        {"file://a%20b/x", UrlParseError::InvalidDomainCharacter},
        {"file://\xC3\xA9t\xC3\xA9/x", UrlParseError::IdnaError},
        {"file://1.2.3.999/x", UrlParseError::InvalidIpv4Address},
        {"file://[zz]/x", UrlParseError::InvalidIpv6Address},
        {"http://host:8a/x", UrlParseError::InvalidPort},
    };
    for (const auto& c : cases) {
        auto r = location_to_path(c.url, PathStyle::Windows);
        ASSERT_FALSE(r.has_value()) << c.url;
        const auto* e = r.error().get_if<FE::InvalidUrl>();
        // Guards the two reads through e, which is null when the error is of another kind.
        ASSERT_NE(e, nullptr) << c.url << ": " << r.error().debug();
        EXPECT_EQ(e->kind, c.kind) << c.url;
        // The error keeps the input text unchanged, so a message can quote what the caller passed
        // in.
        EXPECT_EQ(e->text, c.url);
    }
}

// The inputs are already in the form that location_to_path gives back: upper-case drive letter and
// backslashes. "c:\\x" or "C:/x" would return as "C:\\x" and fail the comparison.
TEST(UrlMapping, RoundTripsThroughBothDirections) {
    for (const std::string path : {"C:\\My Clips\\a#1%.mp4", "\\\\srv\\share\\x y\\z", "D:\\\xE2\x82\xAC\\?"}) {
        auto url = path_to_file_url(path, PathStyle::Windows);
        ASSERT_TRUE(url) << path;
        // None of the inputs is empty, so the "" of a failed conversion cannot match by accident.
        EXPECT_EQ(location_to_path(*url, PathStyle::Windows).value_or(""), path) << *url;
    }
    // The '?' at the end of "/x\\y/z?" would start a query and be lost if it were not escaped, and
    // the backslash must not turn into a separator.
    for (const std::string path : {"/home/a b/c#1%.mp4", "/x\\y/z?", "/\xE2\x82\xAC"}) {
        auto url = path_to_file_url(path, PathStyle::Posix);
        ASSERT_TRUE(url) << path;
        EXPECT_EQ(location_to_path(*url, PathStyle::Posix).value_or(""), path) << *url;
    }
}

// Both functions work on the text alone. "/a/.." has no name and the parent "/a", so ".." is not
// resolved. A trailing slash is ignored, and a server with its share counts as a root, just like
// "C:\\" and "/".
TEST(UrlMapping, PathNamesAndParents) {
    struct Case {
        const char* path;
        PathStyle style;
        const char* name;
        std::optional<std::string> parent;
    } cases[] = {
        {"/a/b.mp4", PathStyle::Posix, "b.mp4", "/a"},
        {"/a/b/", PathStyle::Posix, "b", "/a"},
        {"/a", PathStyle::Posix, "a", "/"},
        {"/", PathStyle::Posix, "", std::nullopt},
        {"a.mp4", PathStyle::Posix, "a.mp4", ""},
        {"/a/..", PathStyle::Posix, "", "/a"},
        {"C:\\clips\\a.mp4", PathStyle::Windows, "a.mp4", "C:\\clips"},
        {"C:/clips/a.mp4", PathStyle::Windows, "a.mp4", "C:/clips"},
        {"C:\\a", PathStyle::Windows, "a", "C:\\"},
        {"C:\\", PathStyle::Windows, "", std::nullopt},
        {"\\\\server\\share\\a.mp4", PathStyle::Windows, "a.mp4", "\\\\server\\share\\"},
        {"\\\\server\\share", PathStyle::Windows, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(last_name(c.path, c.style), c.name) << c.path;
        // The comparison is between optionals, which keeps two cases apart: a root has no parent
        // at all, while a bare relative name like "a.mp4" has an empty one.
        EXPECT_EQ(parent_path(c.path, c.style), c.parent) << c.path;
    }
}

}  // namespace
}  // namespace vantorix::core::filesystem
