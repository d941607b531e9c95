#include "vantorix/platform/library.hpp"
#include "vantorix/platform/system.hpp"

namespace vantorix::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        unload();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

void* DynamicLibrary::release() noexcept {
    void* handle = handle_;
    handle_ = nullptr;
    return handle;
}

std::expected<DynamicLibrary, std::string> DynamicLibrary::load(const std::filesystem::path& path) {
    auto library = open(path, LibraryOptions{});
    if (!library) return std::unexpected(std::move(library.error().message));
    return std::move(*library);
}

bool DynamicLibrary::is_loaded(const std::filesystem::path& path) {
    LibraryOptions options;
    options.only_if_loaded = true;
    return open(path, options).has_value();  // the reference taken here is dropped at once
}

std::expected<void*, std::string> DynamicLibrary::load_system_for_process(const char* name) {
    LibraryOptions options;
    options.lookup = LibraryLookup::SystemFolder;
    options.keep_mapped = true;
    auto library = open(name ? name : "", options);
    if (!library) return std::unexpected(std::move(library.error().message));
    return library->release();
}

bool DynamicLibrary::pin_library_of(const void* address) {
    const std::filesystem::path path = path_of(address);
    if (path.empty()) return false;
    // Already loaded, so this only marks it; dropping the reference taken here keeps the mark.
    LibraryOptions options;
    options.keep_mapped = true;
    options.only_if_loaded = true;
    return open(path, options).has_value();
}

}  // namespace vantorix::platform
