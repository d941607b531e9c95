// The owners of WebGPU objects: each reference goes back exactly once, whatever moves it, and a
// destroyed kind is destroyed before its release. The table's entry points are fakes that record
// what they were called with.

#include "owned.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorix::gpu::webgpu {
namespace {

std::vector<std::string> g_calls;

api::Buffer handle(std::uintptr_t n) { return reinterpret_cast<api::Buffer>(n); }
std::string name(const char* what, api::Buffer b) { return what + std::to_string(reinterpret_cast<std::uintptr_t>(b)); }

api::Procs fake_procs() {
    api::Procs p;
    p.BufferRelease = [](api::Buffer b) { g_calls.push_back(name("release ", b)); };
    p.BufferDestroy = [](api::Buffer b) { g_calls.push_back(name("destroy ", b)); };
    return p;
}

class OwnedTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
    const api::Procs procs_ = fake_procs();
};

TEST_F(OwnedTest, EachReferenceGoesBackOnceThroughMovesAndResets) {
    {
        OwnedBuffer a{procs_, handle(1)};
        OwnedBuffer b{std::move(a)};  // a holds nothing now
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), handle(1));
        OwnedBuffer c{procs_, handle(2)};
        c = std::move(b);  // 2 goes back here, 1 moves on
        EXPECT_EQ(g_calls, (std::vector<std::string>{"destroy 2", "release 2"}));
        c = std::move(c);  // onto itself: kept
        EXPECT_EQ(c.get(), handle(1));
        OwnedBuffer empty;
        empty.reset();
        EXPECT_EQ(g_calls.size(), 2u);
    }
    EXPECT_EQ(g_calls, (std::vector<std::string>{"destroy 2", "release 2", "destroy 1", "release 1"}));
}

TEST_F(OwnedTest, KindsWithoutDestroyOnlyRelease) {
    {
        BufferReference kept_by_others{procs_, handle(3)};
        BufferReference moved{std::move(kept_by_others)};
        moved.reset();
        EXPECT_EQ(g_calls, (std::vector<std::string>{"release 3"}));
        BufferReference::release_handle(procs_, handle(4));
        OwnedBuffer::release_handle(procs_, handle(5));
    }
    EXPECT_EQ(g_calls, (std::vector<std::string>{"release 3", "release 4", "destroy 5", "release 5"}));
}

}  // namespace
}  // namespace vantorix::gpu::webgpu
