// Shared libraries through the dynamic loader.

#include "vantorix/platform/library.hpp"

#include <dlfcn.h>

#include <system_error>

namespace vantorix::platform {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kDeepBindAllowed = false;  // AddressSanitizer refuses RTLD_DEEPBIND
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kDeepBindAllowed = false;
#else
constexpr bool kDeepBindAllowed = true;
#endif
#else
constexpr bool kDeepBindAllowed = true;
#endif

LibraryError failure(const std::filesystem::path& name, std::string reason) {
    return LibraryError{"cannot load " + name.string() + ": " + reason, reason, 0};
}

}  // namespace

std::expected<DynamicLibrary, LibraryError> DynamicLibrary::open(const std::filesystem::path& name,
                                                                 const LibraryOptions& options) {
    // dlopen("") would hand back the program itself.
    if (name.empty()) return std::unexpected(failure(name, "no name given"));
    std::filesystem::path target = name;
    if (options.lookup == LibraryLookup::Path) {
        // With a slash in it the loader takes the name as a path; a bare one would be searched.
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(name, ec);
        if (!ec) target = full;
    }
    int flags = RTLD_NOW | RTLD_LOCAL;
    if (options.keep_mapped) flags |= RTLD_NODELETE;
    if (options.only_if_loaded) flags |= RTLD_NOLOAD;
#if defined(RTLD_DEEPBIND)
    if (options.own_symbols_first && kDeepBindAllowed) flags |= RTLD_DEEPBIND;
#endif
    ::dlerror();  // a stale text must not stand for this call's reason
    void* handle = ::dlopen(target.c_str(), flags);
    if (handle == nullptr) {
        if (options.only_if_loaded) return std::unexpected(failure(name, "not loaded"));
        const char* why = ::dlerror();
        return std::unexpected(failure(name, why ? why : "unknown error"));
    }
    return DynamicLibrary(handle);
}

void* DynamicLibrary::symbol_of(void* handle, const char* name) { return handle ? ::dlsym(handle, name) : nullptr; }

void DynamicLibrary::unload() noexcept {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
}

std::filesystem::path DynamicLibrary::path_of(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

}  // namespace vantorix::platform
