// Process services on POSIX systems.

#include "vantorix/platform/library.hpp"
#include "vantorix/platform/system.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

namespace vantorix::platform {

std::string executable_path() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::uint64_t process_id() { return std::uint64_t(::getpid()); }

std::tm utc_time(std::time_t seconds) {
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr) return std::tm{};
    return utc;
}

std::optional<std::tm> local_time(std::time_t seconds) {
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    return local;
}

std::expected<DynamicLibrary, std::string> DynamicLibrary::load(const std::filesystem::path& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return std::unexpected("cannot load " + path.string() + ": " + (why ? why : "unknown error"));
    }
    return DynamicLibrary(handle);
}

void* DynamicLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void DynamicLibrary::unload() noexcept {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
}

bool DynamicLibrary::is_loaded(const std::filesystem::path& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);  // drops only the reference taken here
    return true;
}

std::expected<void*, std::string> DynamicLibrary::load_system_for_process(const char* name) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return std::unexpected(std::string("cannot load ") + name + ": " + (why ? why : "unknown error"));
    }
    return handle;
}

void* DynamicLibrary::system_symbol(void* handle, const char* name) { return handle ? ::dlsym(handle, name) : nullptr; }

bool DynamicLibrary::pin_library_of(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    // Already loaded, so this only marks it; the reference taken here is never dropped either.
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace vantorix::platform
