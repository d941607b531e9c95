#pragma once
// A read-only folder tree compiled into the program (the lens-profile collection). The build
// writes the entries as constant tables: every listing sorted by path, byte by byte, and each
// file's bytes unchanged.

#include <cstddef>
#include <span>
#include <string_view>

namespace vantorix::core {

struct EmbeddedEntry {
    bool is_folder = false;
    // From the root of the tree, "/" between the parts: a file B in a folder A is "A/B".
    std::string_view path;
    // File contents (empty for a folder).
    std::span<const unsigned char> contents;
    // Folder entries, sorted by path (empty for a file).
    std::span<const EmbeddedEntry> children;

    std::string_view bytes() const {
        return {reinterpret_cast<const char*>(contents.data()), contents.size()};
    }
};

struct EmbeddedProfileTree {
    std::span<const EmbeddedEntry> root;
};

// The compiled-in lens-profile collection.
const EmbeddedProfileTree& embedded_lens_profiles();

}  // namespace vantorix::core
