// The command line as UTF-8: a file of its own, so that only programs pull in shell32.

#include "vantorix/platform/system.hpp"

#include "wide.hpp"

#include <windows.h>
#include <shellapi.h>

namespace vantorix::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (wide == nullptr || n != argc) {
        if (wide != nullptr) ::LocalFree(wide);
        return {argv, argv + argc};
    }
    std::vector<std::string> out;
    out.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) out.push_back(win32::narrow(wide[i]));
    ::LocalFree(wide);
    return out;
}

}  // namespace vantorix::platform
