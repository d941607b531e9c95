/*
 * Resolves a plug-in path to its binary, loads that library and exposes the two entry points an
 * OFX plug-in exports. A folder is taken as a bundle and a plain path as the binary itself; after
 * loading, both symbols must be found or opening fails. The finished Module holds the library
 * through a shared pointer beside raw function pointers into it, so the pointers are usable just
 * as long as the library stays loaded. A Module can also wrap functions already in the process,
 * with no library behind it.
 */
#include "vantorix/host/host.hpp"

#include "vantorix/platform/system.hpp"

namespace vantorix::host {

std::string_view bundle_architecture() { return VANTORIX_BUNDLE_ARCH; }

std::filesystem::path bundle_binary(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return path;
    // "Name.ofx.bundle" holds "Contents/<architecture>/Name.ofx".
    std::filesystem::path folder = path.filename();
    // A path with a trailing slash has an empty filename: "Blur.ofx.bundle/" has the parent
    // "Blur.ofx.bundle", whose filename is the folder wanted.
    if (folder.empty()) folder = path.parent_path().filename();
    const std::string name = platform::path_to_utf8(folder);
    const std::string suffix = ".bundle";
    // "Blur.ofx.bundle" gives "Blur.ofx"; a folder without the suffix is searched for a binary of
    // its own full name.
    const std::string binary = name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;
    return path / "Contents" / platform::path_from_utf8(bundle_architecture()) / platform::path_from_utf8(binary);
}

std::expected<Module, std::string> Module::open(const std::filesystem::path& path) {
    const std::filesystem::path binary = bundle_binary(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(binary, ec))
        return std::unexpected("no plug-in binary at " + platform::path_to_utf8(binary));
    auto library = platform::DynamicLibrary::load(binary);
    if (!library) return std::unexpected(library.error());
    Module module;
    module.binary_ = binary;
    module.get_number_ = reinterpret_cast<int (*)()>(library->symbol("OfxGetNumberOfPlugins"));
    module.get_plugin_ = reinterpret_cast<OfxPlugin* (*)(int)>(library->symbol("OfxGetPlugin"));
    if (module.get_number_ == nullptr || module.get_plugin_ == nullptr)
        return std::unexpected("the library does not export OfxGetNumberOfPlugins and OfxGetPlugin");
    module.library_ = std::make_shared<platform::DynamicLibrary>(std::move(*library));
    return module;
}

Module Module::from_entry_points(int (*get_number)(), OfxPlugin* (*get_plugin)(int)) {
    Module module;
    module.get_number_ = get_number;
    module.get_plugin_ = get_plugin;
    return module;
}

void Module::unload() {
    // Cleared along with the library, so later calls report 0 plug-ins and null instead of jumping
    // into unmapped code. Copies of this Module keep their own share of the library.
    get_number_ = nullptr;
    get_plugin_ = nullptr;
    library_.reset();
}

int Module::number_of_plugins() const { return get_number_ ? get_number_() : 0; }

OfxPlugin* Module::plugin(int nth) const { return get_plugin_ ? get_plugin_(nth) : nullptr; }

}  // namespace vantorix::host
