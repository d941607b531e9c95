#pragma once
// A small writer of registry hive files for tests: a tree of keys and values laid out as Windows
// lays it out (base block, 4 KiB-aligned hive bins, allocated cells), with the choices a test needs
// to reach every path of a reader: the kind of subkey list, index roots over several leaf lists,
// UTF-16 or Latin-1 names, big-data values. It writes only sound hives; tests damage them after.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::platform::testing {

struct HiveWriterValue {
    std::string name;  // UTF-8
    std::uint32_t type = 1;
    std::vector<std::uint8_t> data;
    bool utf16_name = false;  // store the name as UTF-16 even when it fits Latin-1
};

enum class HiveListKind : std::uint8_t { Li, Lf, Lh };

struct HiveWriterKey {
    std::string name;  // UTF-8
    std::vector<HiveWriterValue> values;
    std::vector<HiveWriterKey> subkeys;
    bool utf16_name = false;
    HiveListKind list_kind = HiveListKind::Lh;
    // Subkeys per leaf list below an index root ("ri"); 0 keeps them all in one leaf list.
    std::size_t leaf_size = 0;
};

struct HiveWriterOptions {
    std::uint32_t minor_version = 5;
    // Data above 16344 bytes in big-data segments ("db") rather than in one cell.
    bool big_data = true;
    // Store the plain XOR as checksum even where Windows would store 1 or 0xFFFFFFFE.
    bool plain_checksum = false;
};

// The hive file's bytes, with `root` as its root key.
std::vector<std::uint8_t> write_hive(const HiveWriterKey& root, const HiveWriterOptions& options = {});

// The registry's text as UTF-16LE bytes, with a terminating NUL when `terminate`.
std::vector<std::uint8_t> utf16le(std::u16string_view text, bool terminate = true);

// Recomputes the checksum of a hive's base block after a test changed it.
void fix_hive_checksum(std::vector<std::uint8_t>& hive);

}  // namespace vantorix::platform::testing
