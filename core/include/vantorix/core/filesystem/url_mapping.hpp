#pragma once
// The mapping between file URLs and operating-system paths, for both path styles, without any
// file-system access. The engine's file operations use the style of the system they run on; both
// styles are available everywhere so that each can be checked on any machine.

#include <vantorix/core/error/filesystem_error.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::core::filesystem {

enum class PathStyle : std::uint8_t { Posix, Windows };

// The style of the system this program runs on.
PathStyle native_path_style();

// A URL text after the URL Standard's parser (absolute URLs without a base), reduced to what a file
// location needs: the lower-cased scheme, the serialised host (empty for none or "localhost" in a
// file URL) and the path segments, still percent-encoded, "." and ".." resolved.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::vector<std::string> segments;
};

// Parses `text` as an absolute URL. Fails with `InvalidUrl` (the text and the parser's reason).
std::expected<ParsedUrl, FilesystemError> parse_absolute_url(std::string_view text);

// A location text to a path of `style`: a text holding "://" is a URL (only file URLs map; other
// schemes give `NotAFile`), any other text is a path already, returned without a leading "//?/".
// A decoded segment that holds NUL or a path separator, or is not UTF-8, is refused (`NotAFile`).
std::expected<std::string, FilesystemError> location_to_path(std::string_view text, PathStyle style);

// An absolute path of `style` to a file URL; a text holding "://" is returned unchanged. A relative
// path, or a Windows path that names no drive or share, gives `NotAFile` with the path.
std::expected<std::string, FilesystemError> path_to_file_url(std::string_view path, PathStyle style);

// The components of a path of `style`, split at its separators: the root part first when the path
// has one ("/", "C:\", "\\server\share\"), then the names; "." and empty names are dropped.
struct PathParts {
    std::string root;                // empty for a relative path
    std::vector<std::string_view> names;
    bool trailing_separator = false;
};
PathParts split_path(std::string_view path, PathStyle style);

// The last name of the path when it is a file name (not ".." and not the root); empty otherwise.
std::string_view last_name(std::string_view path, PathStyle style);

// The path without its last name; none when the path is a root or a drive or share alone.
std::optional<std::string> parent_path(std::string_view path, PathStyle style);

// `folder` joined with `name` by the style's separator.
std::string join_path(std::string_view folder, std::string_view name, PathStyle style);

}  // namespace vantorix::core::filesystem
