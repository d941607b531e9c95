// Hostile bytes through the DataFlash parser and both forms of the ArduPilot reader.

#include "korvel/ardupilot/ardupilot.hpp"
#include "korvel/ardupilot/dataflash.hpp"
#include "korvel/util/memory_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const char* form : {".bin", ".log"}) {
        MemoryStream s(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        (void)ardupilot::parse(form, s, size, nullptr, nullptr);
    }
    (void)ardupilot::detect(bytes);
    return 0;
}
