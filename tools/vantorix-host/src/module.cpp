#include "vantorix/host/host.hpp"

#include <dlfcn.h>

namespace vantorix::host {

std::filesystem::path bundle_binary(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return path;
    // "Name.ofx.bundle" holds "Contents/Linux-x86-64/Name.ofx".
    std::string folder = path.filename().string();
    if (folder.empty()) folder = path.parent_path().filename().string();
    const std::string suffix = ".bundle";
    std::string binary = folder.ends_with(suffix) ? folder.substr(0, folder.size() - suffix.size()) : folder;
    return path / "Contents" / "Linux-x86-64" / binary;
}

std::expected<Module, std::string> Module::open(const std::filesystem::path& path) {
    const std::filesystem::path binary = bundle_binary(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(binary, ec)) return std::unexpected("no plug-in binary at " + binary.string());
    // The library stays loaded for the process's life, as hosts keep theirs: the plug-in's
    // registry must outlive every pointer into it.
    void* library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        return std::unexpected(std::string("dlopen failed: ") + (why ? why : "unknown error"));
    }
    Module module;
    module.binary_ = binary;
    module.get_number_ = reinterpret_cast<int (*)()>(dlsym(library, "OfxGetNumberOfPlugins"));
    module.get_plugin_ = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(library, "OfxGetPlugin"));
    if (module.get_number_ == nullptr || module.get_plugin_ == nullptr)
        return std::unexpected("the library does not export OfxGetNumberOfPlugins and OfxGetPlugin");
    return module;
}

Module Module::from_entry_points(int (*get_number)(), OfxPlugin* (*get_plugin)(int)) {
    Module module;
    module.get_number_ = get_number;
    module.get_plugin_ = get_plugin;
    return module;
}

int Module::number_of_plugins() const { return get_number_ ? get_number_() : 0; }

OfxPlugin* Module::plugin(int nth) const { return get_plugin_ ? get_plugin_(nth) : nullptr; }

}  // namespace vantorix::host
