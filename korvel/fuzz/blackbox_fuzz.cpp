// Hostile bytes through the blackbox decoder (every frame of every log) and both forms of the
// blackbox reader.

#include "korvel/blackbox/blackbox.hpp"
#include "korvel/blackbox/decoder.hpp"
#include "korvel/util/memory_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    blackbox::LogSequence logs(bytes);
    while (auto log = logs.next()) {
        if (!*log) continue;
        while (auto frame = (**log).next_frame()) (void)frame->values.size();
    }
    for (bool csv : {false, true}) {
        MemoryStream s(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        (void)blackbox::parse(csv, s, nullptr);
    }
    return 0;
}
