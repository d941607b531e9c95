// The plug-in's stand-ins for the C library functions newer than the bundle's glibc floor,
// against the C library's own on this machine.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "glibc_compat.hpp"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <memory>

namespace {

using vantorix::plugin::glibc_compat::fill_random;
using vantorix::plugin::glibc_compat::find_object_by_program_headers;

// The non-zero initialiser puts this in the writable data segment, away from the program's code.
int in_data = 1;

TEST(GlibcCompat, FindsTheObjectAsTheCLibraryDoes) {
    int on_stack = 0;
    const auto on_heap = std::make_unique<int>(0);
    struct Case {
        const char* what;
        void* address;
    };
    // Addresses inside loaded objects are mixed with stack, heap and null ones. No result is
    // written down, because the C library's own answer for each address is the expected one.
    const Case cases[] = {
        {"this program's code", reinterpret_cast<void*>(&find_object_by_program_headers)},
        {"this program's data", &in_data},
        {"the C library", dlsym(RTLD_DEFAULT, "abort")},
        {"the C++ runtime", dlsym(RTLD_DEFAULT, "__cxa_throw")},
        {"the loader", dlsym(RTLD_DEFAULT, "_dl_find_object")},
        {"the stack", &on_stack},
        {"the heap", on_heap.get()},
        {"null", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dl_find_object theirs{}, ours{};
        const int expected = _dl_find_object(c.address, &theirs);
        ASSERT_EQ(find_object_by_program_headers(c.address, &ours), expected);
        // After a failed lookup the matching return code is the whole check.
        if (expected != 0) continue;
        EXPECT_EQ(ours.dlfo_map_start, theirs.dlfo_map_start);
        EXPECT_EQ(ours.dlfo_map_end, theirs.dlfo_map_end);
        EXPECT_EQ(ours.dlfo_eh_frame, theirs.dlfo_eh_frame);
        // Two null pointers would pass the comparison above, so this demands that unwind data was
        // really found.
        EXPECT_NE(ours.dlfo_eh_frame, nullptr);
    }
}

TEST(GlibcCompat, FillsFromTheKernelsRandomSource) {
    std::array<unsigned char, 64> a{}, b{};
    ASSERT_TRUE(fill_random(a.data(), a.size()));
    ASSERT_TRUE(fill_random(b.data(), b.size()));
    // Two random 64-byte draws agree with a chance of 1 in 2^512.
    EXPECT_NE(a, b);
    EXPECT_NE(a, decltype(a){});
    // An empty request succeeds even with a null buffer.
    EXPECT_TRUE(fill_random(nullptr, 0));
}

}  // namespace
#endif
