// The registry hive reader under libFuzzer: open, look up keys by path, find values, read their
// data and text, as the desktop application's settings lookup does and a little more.

#include "vantorix/platform/registry_hive.hpp"

#include <cstddef>
#include <cstdint>

using namespace vantorix::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto hive = RegistryHive::open({data, size});
    if (!hive) return 0;
    for (const char* path : {"Software\\Vantorix\\Vantorix", "Many\\K7", "Many\\Key140", ""}) {
        auto key = hive->find_key(hive->root(), path);
        if (!key) continue;
        for (const char* name : {"lastProject", "exeLocation", "big", "n", ""}) {
            auto value = hive->find_value(*key, name);
            if (!value) continue;
            (void)hive->value_data(*value);
            (void)hive->read_string(*value);
        }
    }
    return 0;
}
