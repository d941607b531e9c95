// The bounded cache of a processor's kernels: the oldest value goes (handed back) once one more
// would pass the capacity, and move-only values (owners of GPU objects) live in it.

#include "bounded_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vantorix::gpu {
namespace {

TEST(BoundedCache, TheOldestGoesAndIsHandedBackWhenFull) {
    BoundedCache<int, std::unique_ptr<int>, 3> cache;
    for (int key : {10, 20, 30}) EXPECT_FALSE(cache.add(key, std::make_unique<int>(key)));
    ASSERT_NE(cache.find(20), nullptr);
    EXPECT_EQ(**cache.find(20), 20);  // a look-up does not make an entry younger
    EXPECT_EQ(cache.find(40), nullptr);

    auto evicted = cache.add(40, std::make_unique<int>(40));
    ASSERT_TRUE(evicted);
    EXPECT_EQ(**evicted, 10);
    EXPECT_EQ(cache.find(10), nullptr);
    evicted = cache.add(50, std::make_unique<int>(50));
    ASSERT_TRUE(evicted);
    EXPECT_EQ(**evicted, 20);

    std::vector<int> keys;
    for (const auto& [key, value] : cache) {
        keys.push_back(key);
        EXPECT_EQ(*value, key);
    }
    EXPECT_EQ(keys, (std::vector<int>{30, 40, 50}));
    EXPECT_EQ(cache.size(), 3u);
}

}  // namespace
}  // namespace vantorix::gpu
