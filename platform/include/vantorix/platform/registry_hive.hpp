#pragma once
// A reader of Windows registry hive files ("regf"): the files in which Windows keeps a registry
// hive on disk, such as a store package's private User.dat. It finds keys by path and reads
// values; it never writes.
//
// The reader works on bytes the caller holds. Nothing is copied at open: the RegistryHive, and
// every HiveKey and HiveValue it returns, refer into those bytes and are valid only while the
// bytes stay alive and unchanged. The hive is hostile input: every offset and length is checked
// against the hive bin that holds it before it is read, every list walk is bounded, and damage
// is reported as a HiveError value (never a crash, an endless loop or a read out of bounds).
// Transaction logs (.LOG1/.LOG2) are not replayed: a hive is read as its main file stands.
// A RegistryHive is immutable; all of its functions may be called from several threads at once.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::platform {

enum class HiveError : std::uint8_t {
    Truncated,      // shorter than its base block, or than the hive bins the base block declares
    BadSignature,   // the base block does not start with "regf"
    BadChecksum,    // the base block's checksum does not match its first 508 bytes
    BadBaseBlock,   // an unsupported version or a hive bins size that is no multiple of 4096
    BadBin,         // a hive bin header is damaged (the first one, or the one a cell lies in)
    BadCell,        // an offset outside the hive bins, a free cell, or a cell reaching past its bin
    BadRecord,      // a cell that is not the record expected there, or whose fields do not fit it
    TooDeep,        // index lists nested deeper, or longer, than any hive holds (a cycle, most likely)
    NotFound,       // no key or value of that name
    WrongType,      // the value is not of a type the caller accepts
    InvalidName,    // the name or path asked for is not UTF-8 text
};

// A short English text for `error`, e.g. "bad checksum"; a static string.
const char* hive_error_text(HiveError error);

// Value types as the registry numbers them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

// A key node of an open hive: the offset of its cell. Only meaningful with the hive it came from;
// one from another hive, or made up, is checked like any offset (an error, never a stray read).
struct HiveKey {
    std::uint32_t cell = 0;
};

// A value of an open hive: the offset of its cell and its type. Only meaningful with its hive.
struct HiveValue {
    std::uint32_t cell = 0;
    std::uint32_t type = 0;
};

class RegistryHive {
public:
    // Validates the base block (signature, checksum, major version 1, hive bins size), the first
    // hive bin and the root key's cell, and returns a hive reading `bytes`. The bytes must outlive
    // the hive and everything it returns. Cells beyond the base block's hive bins size are not part
    // of the hive; bytes after them (a file grown by sector padding) are ignored.
    static std::expected<RegistryHive, HiveError> open(std::span<const std::uint8_t> bytes);

    // The root key.
    HiveKey root() const { return HiveKey{root_}; }

    // The subkey of `parent` called `name` (UTF-8; compared without regard to case, as the
    // registry does for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters). NotFound
    // when there is none; BadCell/BadRecord/TooDeep when the subkey lists are damaged.
    std::expected<HiveKey, HiveError> find_subkey(HiveKey parent, std::string_view name) const;

    // The key at `path` below `from`: names separated by backslashes, looked up one at a time by
    // find_subkey. Empty names (a leading, doubled or trailing backslash) are skipped, so the empty
    // path is `from` itself.
    std::expected<HiveKey, HiveError> find_key(HiveKey from, std::string_view path) const;

    // The value of `key` called `name` (UTF-8, compared as find_subkey compares; the empty name is
    // the key's default value). NotFound when there is none.
    std::expected<HiveValue, HiveError> find_value(HiveKey key, std::string_view name) const;

    // A copy of the value's data, as many bytes as the value declares: inline in the value record
    // (up to 4 bytes), in one data cell, or in the segments of a big-data record. BadCell or
    // BadRecord when the data does not lie where the value says.
    std::expected<std::vector<std::uint8_t>, HiveError> value_data(HiveValue value) const;

    // The value's data as UTF-8 text, for REG_SZ and REG_EXPAND_SZ values (the latter with its
    // %VARIABLE% references unexpanded); WrongType for any other type. The data is read as UTF-16
    // little-endian code units (an odd last byte is dropped) up to the first NUL or the end; an
    // unpaired surrogate becomes U+FFFD.
    std::expected<std::string, HiveError> read_string(HiveValue value) const;

private:
    struct Bin {
        std::uint32_t begin = 0;  // offsets relative to the first hive bin
        std::uint32_t end = 0;
    };
    RegistryHive(std::span<const std::uint8_t> cells, std::vector<Bin> bins, std::uint32_t root)
        : cells_(cells), bins_(std::move(bins)), root_(root) {}

    std::expected<std::span<const std::uint8_t>, HiveError> cell(std::uint32_t offset) const;
    std::expected<std::span<const std::uint8_t>, HiveError> key_node(std::uint32_t offset) const;
    std::expected<HiveKey, HiveError> search_list(std::uint32_t list, std::u16string_view name, int depth,
                                                  std::size_t& budget) const;

    std::span<const std::uint8_t> cells_;  // the hive bins, from the first one's header on
    std::vector<Bin> bins_;                // in file order, without gaps
    std::uint32_t root_ = 0;
};

}  // namespace vantorix::platform
