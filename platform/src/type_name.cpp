/*
 * Turns a std::type_info into readable text with the C++ ABI demangler where its header exists,
 * otherwise returning the raw name.
 */
#include "vantorix/platform/type_name.hpp"

#include <cstdlib>
#include <memory>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VANTORIX_HAVE_CXXABI 1
#endif

namespace vantorix::platform {

std::string type_name(const std::type_info& type) noexcept {
    try {
        const char* raw = type.name();
#ifdef VANTORIX_HAVE_CXXABI
        int status = 0;
        // __cxa_demangle returns a malloc buffer, hence std::free as deleter.
        std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
        if (status == 0 && demangled) return demangled.get();
#endif
        return raw;
    } catch (...) {
        return {};
    }
}

}  // namespace vantorix::platform
