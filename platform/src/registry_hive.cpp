#include "vantorix/platform/registry_hive.hpp"

#include "vantorix/platform/utf8.hpp"

#include <algorithm>
#include <optional>

namespace vantorix::platform {
namespace {

constexpr std::size_t kBaseBlockSize = 4096;
constexpr std::size_t kBinAlignment = 4096;
constexpr std::size_t kBinHeaderSize = 32;
constexpr std::size_t kChecksumOffset = 508;

// Field offsets inside the cells' records (after the cell's 4-byte size).
constexpr std::size_t kNkFlags = 2, kNkSubkeyCount = 20, kNkSubkeyList = 28, kNkValueCount = 36,
                      kNkValueList = 40, kNkNameLength = 72, kNkName = 76;
constexpr std::size_t kVkNameLength = 2, kVkDataSize = 4, kVkData = 8, kVkType = 12, kVkFlags = 16, kVkName = 20;
constexpr std::uint16_t kNkCompressedName = 0x0020;
constexpr std::uint16_t kVkCompressedName = 0x0001;
constexpr std::uint32_t kDataInline = 0x80000000u;
// The most a data cell holds before a value's data is split into big-data segments.
constexpr std::uint32_t kBigDataSegment = 16344;
// An index root ("ri") points at leaf lists; a hive never nests them more than once or twice.
constexpr int kMaxIndexDepth = 4;

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
bool has_signature(std::span<const std::uint8_t> b, const char (&sig)[3]) {
    return b.size() >= 2 && b[0] == std::uint8_t(sig[0]) && b[1] == std::uint8_t(sig[1]);
}

// The registry's case folding: names compare by their upper-case UTF-16 code units. Covers the
// scripts whose letters have simple one-to-one cases in the first blocks of the BMP.
char16_t upcase(char16_t c) {
    if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
    if (c < 0xE0) return c;
    if (c <= 0xFE) return c == 0xF7 ? c : char16_t(c - 0x20);  // Latin-1, but the division sign
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {  // Latin Extended-A: pairs, upper case first, shifted by one at 0x139..0x148 and 0x179..0x17E
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        const bool odd_first = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        const bool lower = odd_first ? (c % 2 == 0) : (c % 2 == 1);
        return lower ? char16_t(c - 1) : c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 0x20);  // Greek
    if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);                  // Cyrillic
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
    return c;
}

// A stored name: Latin-1 bytes when `compressed`, else UTF-16LE (an odd last byte is no unit).
bool same_name(std::span<const std::uint8_t> stored, bool compressed, std::u16string_view wanted) {
    const std::size_t units = compressed ? stored.size() : stored.size() / 2;
    if (units != wanted.size()) return false;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t c = compressed ? char16_t(stored[i]) : char16_t(u16_at(stored, 2 * i));
        if (upcase(c) != upcase(wanted[i])) return false;
    }
    return true;
}

}  // namespace

const char* hive_error_text(HiveError error) {
    switch (error) {
        case HiveError::Truncated: return "truncated hive file";
        case HiveError::BadSignature: return "not a registry hive (no \"regf\" signature)";
        case HiveError::BadChecksum: return "bad base block checksum";
        case HiveError::BadBaseBlock: return "unsupported or damaged base block";
        case HiveError::BadBin: return "damaged hive bin";
        case HiveError::BadCell: return "cell offset or size out of bounds";
        case HiveError::BadRecord: return "damaged record";
        case HiveError::TooDeep: return "index lists nested too deep";
        case HiveError::NotFound: return "not found";
        case HiveError::WrongType: return "wrong value type";
        case HiveError::InvalidName: return "name is not UTF-8 text";
    }
    return "unknown hive error";
}

std::expected<RegistryHive, HiveError> RegistryHive::open(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return std::unexpected(HiveError::Truncated);
    if (!(bytes[0] == 'r' && bytes[1] == 'e' && bytes[2] == 'g' && bytes[3] == 'f'))
        return std::unexpected(HiveError::BadSignature);
    if (bytes.size() < kBaseBlockSize + kBinHeaderSize) return std::unexpected(HiveError::Truncated);

    // Windows stores the XOR of the first 127 dwords, but never 0 or 0xFFFFFFFF (those become 1 and
    // 0xFFFFFFFE); some writers store the plain XOR.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kChecksumOffset; i += 4) sum ^= u32_at(bytes, i);
    const std::uint32_t stored = u32_at(bytes, kChecksumOffset);
    const std::uint32_t windows = sum == 0 ? 1u : sum == 0xFFFFFFFFu ? 0xFFFFFFFEu : sum;
    if (stored != sum && stored != windows) return std::unexpected(HiveError::BadChecksum);

    const std::uint32_t major = u32_at(bytes, 20);
    const std::uint32_t root = u32_at(bytes, 36);
    const std::uint32_t bins_size = u32_at(bytes, 40);
    if (major != 1 || bins_size == 0 || bins_size % kBinAlignment != 0) return std::unexpected(HiveError::BadBaseBlock);
    if (bins_size > bytes.size() - kBaseBlockSize) return std::unexpected(HiveError::Truncated);
    const auto cells = bytes.subspan(kBaseBlockSize, bins_size);

    // The bins follow each other without gaps; each says where it is and how long it is. A damaged
    // bin ends the hive there: cells behind it are out of reach (BadCell), the ones before it stay.
    std::vector<Bin> bins;
    for (std::uint32_t at = 0; at < bins_size;) {
        const auto header = cells.subspan(at);
        if (header.size() < kBinHeaderSize) break;
        const bool named = header[0] == 'h' && header[1] == 'b' && header[2] == 'i' && header[3] == 'n';
        const std::uint32_t offset = u32_at(header, 4), size = u32_at(header, 8);
        if (!named || offset != at || size == 0 || size % kBinAlignment != 0 || size > bins_size - at) break;
        bins.push_back(Bin{at, at + size});
        at += size;
    }
    if (bins.empty()) return std::unexpected(HiveError::BadBin);

    RegistryHive hive(cells, std::move(bins), root);
    if (auto nk = hive.key_node(root); !nk) return std::unexpected(nk.error());
    return hive;
}

std::expected<std::span<const std::uint8_t>, HiveError> RegistryHive::cell(std::uint32_t offset) const {
    // The bin that holds `offset`: the last one starting at or before it.
    auto it = std::upper_bound(bins_.begin(), bins_.end(), offset, [](std::uint32_t o, const Bin& b) { return o < b.begin; });
    if (it == bins_.begin()) return std::unexpected(HiveError::BadCell);
    const Bin& bin = *--it;
    if (offset >= bin.end || offset - bin.begin < kBinHeaderSize || offset % 8 != 0 || bin.end - offset < 4)
        return std::unexpected(HiveError::BadCell);
    const auto size = std::int32_t(u32_at(cells_, offset));
    // Allocated cells carry their size negated; a free cell is no record. The size includes its own 4 bytes.
    if (size >= 0 || size == INT32_MIN) return std::unexpected(HiveError::BadCell);
    const std::uint32_t length = std::uint32_t(-size);
    if (length < 8 || length > bin.end - offset) return std::unexpected(HiveError::BadCell);
    return cells_.subspan(offset + 4, length - 4);
}

std::expected<std::span<const std::uint8_t>, HiveError> RegistryHive::key_node(std::uint32_t offset) const {
    auto nk = cell(offset);
    if (!nk) return nk;
    if (nk->size() < kNkName || !has_signature(*nk, "nk") || kNkName + u16_at(*nk, kNkNameLength) > nk->size())
        return std::unexpected(HiveError::BadRecord);
    return nk;
}

std::expected<HiveKey, HiveError> RegistryHive::search_list(std::uint32_t list, std::u16string_view name, int depth,
                                                            std::size_t& budget) const {
    if (depth > kMaxIndexDepth) return std::unexpected(HiveError::TooDeep);
    auto cell_bytes = cell(list);
    if (!cell_bytes) return std::unexpected(cell_bytes.error());
    const auto b = *cell_bytes;
    if (b.size() < 4) return std::unexpected(HiveError::BadRecord);
    const std::size_t count = u16_at(b, 2);
    const bool index_root = has_signature(b, "ri");
    const bool with_hashes = has_signature(b, "lf") || has_signature(b, "lh");
    if (!index_root && !with_hashes && !has_signature(b, "li")) return std::unexpected(HiveError::BadRecord);
    const std::size_t stride = with_hashes ? 8 : 4;
    if (4 + count * stride > b.size()) return std::unexpected(HiveError::BadRecord);

    // The hash or hint of lf/lh entries is not trusted: every entry's own name is compared.
    std::optional<HiveError> damage;
    for (std::size_t i = 0; i < count; ++i) {
        // In a sound hive every list entry is met once, so no walk needs more steps than the
        // hive has dwords; lists that point back at each other run out of them.
        if (budget == 0) return std::unexpected(HiveError::TooDeep);
        --budget;
        const std::uint32_t entry = u32_at(b, 4 + i * stride);
        if (index_root) {
            auto found = search_list(entry, name, depth + 1, budget);
            if (found || found.error() == HiveError::TooDeep) return found;
            if (found.error() != HiveError::NotFound) damage = found.error();
            continue;
        }
        auto nk = key_node(entry);
        if (!nk) {
            damage = nk.error();
            continue;
        }
        const bool compressed = (u16_at(*nk, kNkFlags) & kNkCompressedName) != 0;
        if (same_name(nk->subspan(kNkName, u16_at(*nk, kNkNameLength)), compressed, name)) return HiveKey{entry};
    }
    // A damaged entry may have been the one asked for: say so rather than "not found".
    return std::unexpected(damage.value_or(HiveError::NotFound));
}

std::expected<HiveKey, HiveError> RegistryHive::find_subkey(HiveKey parent, std::string_view name) const {
    const auto wanted = to_utf16(name);
    if (!wanted) return std::unexpected(HiveError::InvalidName);
    auto nk = key_node(parent.cell);
    if (!nk) return std::unexpected(nk.error());
    if (u32_at(*nk, kNkSubkeyCount) == 0) return std::unexpected(HiveError::NotFound);
    std::size_t budget = cells_.size() / 4;
    return search_list(u32_at(*nk, kNkSubkeyList), *wanted, 0, budget);
}

std::expected<HiveKey, HiveError> RegistryHive::find_key(HiveKey from, std::string_view path) const {
    HiveKey key = from;
    while (!path.empty()) {
        const auto sep = path.find('\\');
        const auto part = path.substr(0, sep);
        path = sep == std::string_view::npos ? std::string_view{} : path.substr(sep + 1);
        if (part.empty()) continue;
        auto next = find_subkey(key, part);
        if (!next) return next;
        key = *next;
    }
    if (auto nk = key_node(key.cell); !nk) return std::unexpected(nk.error());
    return key;
}

std::expected<HiveValue, HiveError> RegistryHive::find_value(HiveKey key, std::string_view name) const {
    const auto wanted = to_utf16(name);
    if (!wanted) return std::unexpected(HiveError::InvalidName);
    auto nk = key_node(key.cell);
    if (!nk) return std::unexpected(nk.error());
    const std::uint32_t count = u32_at(*nk, kNkValueCount);
    if (count == 0) return std::unexpected(HiveError::NotFound);
    auto list = cell(u32_at(*nk, kNkValueList));
    if (!list) return std::unexpected(list.error());
    if (count > list->size() / 4) return std::unexpected(HiveError::BadRecord);

    std::optional<HiveError> damage;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t offset = u32_at(*list, 4 * std::size_t(i));
        auto vk = cell(offset);
        if (!vk || vk->size() < kVkName || !has_signature(*vk, "vk") ||
            kVkName + u16_at(*vk, kVkNameLength) > vk->size()) {
            damage = vk ? HiveError::BadRecord : vk.error();
            continue;
        }
        const bool compressed = (u16_at(*vk, kVkFlags) & kVkCompressedName) != 0;
        if (same_name(vk->subspan(kVkName, u16_at(*vk, kVkNameLength)), compressed, *wanted))
            return HiveValue{offset, u32_at(*vk, kVkType)};
    }
    return std::unexpected(damage.value_or(HiveError::NotFound));
}

std::expected<std::vector<std::uint8_t>, HiveError> RegistryHive::value_data(HiveValue value) const {
    auto vk = cell(value.cell);
    if (!vk) return std::unexpected(vk.error());
    if (vk->size() < kVkName || !has_signature(*vk, "vk")) return std::unexpected(HiveError::BadRecord);
    const std::uint32_t declared = u32_at(*vk, kVkDataSize);
    if (declared & kDataInline) {
        // Up to four bytes stand in the data offset field itself.
        const std::uint32_t size = declared & ~kDataInline;
        if (size > 4) return std::unexpected(HiveError::BadRecord);
        const auto inline_data = vk->subspan(kVkData, size);
        return std::vector<std::uint8_t>(inline_data.begin(), inline_data.end());
    }
    if (declared == 0) return std::vector<std::uint8_t>{};
    auto data = cell(u32_at(*vk, kVkData));
    if (!data) return std::unexpected(data.error());
    // Data that fits its cell stands there whole (some writers keep even large values in one
    // cell); larger data is a big-data record: "db", segment count, offset of the segment list.
    if (data->size() >= declared) return std::vector<std::uint8_t>(data->begin(), data->begin() + declared);
    if (declared <= kBigDataSegment || data->size() < 8 || !has_signature(*data, "db"))
        return std::unexpected(HiveError::BadRecord);
    const std::size_t segments = u16_at(*data, 2);
    auto list = cell(u32_at(*data, 4));
    if (!list) return std::unexpected(list.error());
    if (segments > list->size() / 4 || std::uint64_t(segments) * kBigDataSegment < declared)
        return std::unexpected(HiveError::BadRecord);
    std::vector<std::uint8_t> out;
    out.reserve(declared);  // bounded: at most `segments` segments of 16344 bytes each, all checked below
    for (std::size_t i = 0; i < segments && out.size() < declared; ++i) {
        auto segment = cell(u32_at(*list, 4 * i));
        if (!segment) return std::unexpected(segment.error());
        const std::size_t take = std::min<std::size_t>({declared - out.size(), kBigDataSegment, segment->size()});
        if (take < std::min<std::size_t>(declared - out.size(), kBigDataSegment)) return std::unexpected(HiveError::BadRecord);
        out.insert(out.end(), segment->begin(), segment->begin() + take);
    }
    if (out.size() != declared) return std::unexpected(HiveError::BadRecord);
    return out;
}

std::expected<std::string, HiveError> RegistryHive::read_string(HiveValue value) const {
    if (value.type != kRegSz && value.type != kRegExpandSz) return std::unexpected(HiveError::WrongType);
    auto data = value_data(value);
    if (!data) return std::unexpected(data.error());
    std::string out;
    out.reserve(data->size() / 2);
    const std::size_t units = data->size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = u16_at(*data, 2 * i);
        if (u == 0) break;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const std::uint32_t low = u16_at(*data, 2 * i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
}

}  // namespace vantorix::platform
