// How libraries are opened, on real ones: the three probe libraries built beside these tests (each
// loaded by nothing else, each saying which it is) and a system library every program here has
// loaded already.

#include "vantorix/platform/library.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* kSystemLibrary = "kernel32.dll";
#else
constexpr const char* kSystemLibrary = "libm.so.6";
#endif

using ProbeName = const char* (*)();

std::string probe_name(const DynamicLibrary& library) {
    const auto name = reinterpret_cast<ProbeName>(library.symbol("vx_probe_name"));
    return name ? name() : "(no vx_probe_name)";
}

LibraryOptions with(LibraryLookup lookup, bool keep_mapped, bool only_if_loaded) {
    LibraryOptions o;
    o.lookup = lookup;
    o.keep_mapped = keep_mapped;
    o.only_if_loaded = only_if_loaded;
    return o;
}

TEST(LibraryOptions, EachOptionOnARealLibrary) {
    struct Case {
        const char* what;
        const char* name;
        LibraryOptions options;
        const char* answers;  // the probe's answer; empty: the open fails, "-": not a probe
        const char* reason;   // the failure's reason
        bool loaded_after_unload;
    };
    const Case cases[] = {
        {"no-load on a library not loaded", VANTORIX_PROBE_THIRD, with(LibraryLookup::Path, false, true), "",
         "not loaded", false},
        {"no-load on a library loaded", kSystemLibrary, with(LibraryLookup::SystemSearch, false, true), "-", "", true},
        {"a plain load goes with its handle", VANTORIX_PROBE_SECOND, with(LibraryLookup::Path, false, false),
         "second", "", false},
        {"a bare name through the system's search", kSystemLibrary, with(LibraryLookup::SystemSearch, false, false),
         "-", "", true},
        // The current folder holds no such file, and a path is never searched for.
        {"a bare name as a path", kSystemLibrary, with(LibraryLookup::Path, false, false), "", nullptr, false},
        {"an empty name", "", with(LibraryLookup::SystemSearch, false, false), "", "no name given", false},
        // Last: it stays for the rest of the process.
        {"no-delete keeps it after the close", VANTORIX_PROBE_FIRST, with(LibraryLookup::Path, true, false), "first",
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto library = DynamicLibrary::open(c.name, c.options);
        if (std::string(c.answers).empty()) {
            ASSERT_FALSE(library);
            EXPECT_EQ(library.error().message.rfind(std::string("cannot load "), 0), 0u) << library.error().message;
            if (c.reason != nullptr) {
                EXPECT_EQ(library.error().reason, c.reason);
            }
            if (!std::string(c.name).empty()) {
                EXPECT_EQ(DynamicLibrary::is_loaded(c.name), c.loaded_after_unload);
            }
            continue;
        }
        ASSERT_TRUE(library) << library.error().message;
        ProbeName answer = nullptr;
        if (std::string(c.answers) != "-") {
            EXPECT_EQ(probe_name(*library), c.answers);
            answer = reinterpret_cast<ProbeName>(library->symbol("vx_probe_name"));
        }
        const fs::path path = c.options.lookup == LibraryLookup::Path ? fs::path(c.name) : fs::path();
        library->unload();
        EXPECT_FALSE(library->loaded());
        if (!path.empty()) {
            EXPECT_EQ(DynamicLibrary::is_loaded(path), c.loaded_after_unload);
        }
        // Still mapped: the code behind the address runs (never called once it is gone).
        if (c.loaded_after_unload && answer != nullptr && DynamicLibrary::is_loaded(path)) {
            EXPECT_STREQ(answer(), c.answers);
        }
    }
}

TEST(LibraryOptions, SearchPathTriesTheNamesInOrderAndStopsAtTheFirst) {
    const std::array<const char*, 3> names = {"no such library here", VANTORIX_PROBE_SECOND, VANTORIX_PROBE_THIRD};
    std::vector<std::string> tried;
    auto found = open_first(names, [&](const char* name) {
        tried.emplace_back(name);
        return DynamicLibrary::open(name, LibraryOptions{});
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, 1u);
    EXPECT_EQ(probe_name(*found->library), "second");
    EXPECT_EQ(tried, (std::vector<std::string>{names[0], names[1]}));
    EXPECT_FALSE(DynamicLibrary::is_loaded(VANTORIX_PROBE_THIRD));

    const std::array<const char*, 2> none = {"no such library here", "nor here"};
    EXPECT_FALSE(open_first(none, [](const char* name) { return DynamicLibrary::open(name, LibraryOptions{}); }));
}

TEST(LibraryOptions, ReleasedHandlesAndTheLibraryOfAnAddress) {
    auto library = DynamicLibrary::open(VANTORIX_PROBE_SECOND, LibraryOptions{});
    ASSERT_TRUE(library) << library.error().message;
    const void* inside = library->symbol("vx_probe_name");
    ASSERT_NE(inside, nullptr);
    EXPECT_TRUE(fs::equivalent(DynamicLibrary::path_of(inside), VANTORIX_PROBE_SECOND));
    EXPECT_TRUE(DynamicLibrary::path_of(nullptr).empty());

    // A released handle keeps the library loaded until an owner adopts it again.
    void* handle = library->release();
    EXPECT_FALSE(library->loaded());
    EXPECT_EQ(DynamicLibrary::symbol_of(handle, "vx_probe_name"), inside);
    EXPECT_TRUE(DynamicLibrary::is_loaded(VANTORIX_PROBE_SECOND));
    DynamicLibrary::adopt(handle).unload();
    EXPECT_FALSE(DynamicLibrary::is_loaded(VANTORIX_PROBE_SECOND));
}

}  // namespace
}  // namespace vantorix::platform
