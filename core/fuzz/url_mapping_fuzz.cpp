// Hostile location texts (a project file names its video by URL) through the URL parser and both
// path mappings; a path that gives a URL must give one that parses again.

#include <vantorix/core/filesystem/url_mapping.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorix::core::filesystem;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (PathStyle style : {PathStyle::Posix, PathStyle::Windows}) {
        (void)location_to_path(text, style);
        (void)last_name(text, style);
        (void)parent_path(text, style);
        if (auto url = path_to_file_url(text, style); url && text.find("://") == std::string_view::npos) {
            if (!parse_absolute_url(*url)) std::abort();
        }
    }
    return 0;
}
