// What fuscript prints is outside input: any bytes, on both streams. The input is standard output,
// then (after a NUL byte, if there is one) standard error.

#include "resolve_query.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view out = input.substr(0, nul);
    const std::string_view err = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    const auto parsed = vantorix::plugin::parse_query_output(out, err);
    if (parsed.outcome == vantorix::plugin::QueryOutcome::Stored) {
        const std::string debug = vantorix::plugin::current_file_info_debug(parsed.info);
        if (debug.empty()) __builtin_trap();
    }
    return 0;
}
