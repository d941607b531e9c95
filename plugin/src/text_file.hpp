#pragma once
// Whole text files the plug-in reads directly: projects, lens profiles and presets.

#include <cstddef>
#include <optional>
#include <string>

namespace vantorix::plugin {

// The largest lens profile, preset or project text read for embedding; a bigger file is not one.
inline constexpr std::size_t kMaxEmbeddedFile = std::size_t{256} << 20;

// The whole file at `path` as UTF-8 text; none when it cannot be opened or read, is larger than
// kMaxEmbeddedFile or is not valid UTF-8.
std::optional<std::string> read_text_file(const std::string& path);

}  // namespace vantorix::plugin
