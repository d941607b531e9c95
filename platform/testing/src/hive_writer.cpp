/*
 * Writes a registry hive file in memory from a tree of keys and values, for tests that read one.
 * Builder hands out cells inside bins and fills them; Writer walks the tree from the root and lays
 * out keys, subkey lists, values and their data as such cells, linked by offsets. write_hive runs
 * the walk, completes the shared security record, takes the bins and puts the 4096-byte header
 * before them. The checksum comes last, because it covers the header fields.
 */
#include "vantorix/platform/testing/hive_writer.hpp"

#include "vantorix/platform/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace vantorix::platform::testing {
namespace {

// Stands where an offset would, when there is nothing to point at: a key without subkeys, without
// values or without a class name.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// The most data bytes one segment of a "db" record takes here. Longer data is split when big_data
// is on.
constexpr std::size_t kSegment = 16344;

// The names and texts of a test hive are UTF-8 written by the test itself.
std::u16string utf16_of(std::string_view text) { return to_utf16(text).value(); }

// Folds ASCII letters alone; é, for one, keeps its code in the sort order and the hash.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c; }

// A name as stored: Latin-1 bytes when every character fits and UTF-16 is not asked for.
struct StoredName {
    std::vector<std::uint8_t> bytes;
    bool compressed = false;
};

StoredName stored_name(std::string_view name, bool utf16) {
    const auto units = utf16_of(name);
    StoredName out;
    // é is 0xE9 and fits, so Résolve takes 7 bytes. One character from 0x100 up turns the whole
    // name into UTF-16, two bytes a unit.
    out.compressed = !utf16 && std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x100; });
    if (out.compressed) {
        for (char16_t c : units) out.bytes.push_back(std::uint8_t(c));
    } else {
        out.bytes = utf16le(units, false);
    }
    return out;
}

class Builder {
public:
    // A cell with room for `payload` bytes; its offset relative to the first bin. A cell that does
    // not fit the current bin starts a new one, the rest of the old one becoming a free cell.
    std::uint32_t alloc(std::size_t payload) {
        // Four bytes for the size field, then rounded up to a multiple of 8: a payload of 20 takes
        // 24 bytes, one of 21 takes 32.
        const std::size_t size = (payload + 4 + 7) / 8 * 8;
        // Both positions start at 0, so the first call opens the first bin.
        if (bin_end_ - pos_ < size) {
            close_bin();
            // The bin has a 32-byte header and is a multiple of 4096 long: a cell of 4064 bytes
            // just fits in 4096, one of 4072 needs 8192.
            const std::size_t bin_size = (size + 32 + 4095) / 4096 * 4096;
            const auto begin = std::uint32_t(bytes_.size());
            bytes_.resize(bytes_.size() + bin_size, 0);
            std::memcpy(&bytes_[begin], "hbin", 4);
            put32(begin + 4, begin);
            put32(begin + 8, std::uint32_t(bin_size));
            pos_ = begin + 32;
            bin_end_ = begin + bin_size;
        }
        const auto offset = std::uint32_t(pos_);
        // A negative size marks a cell in use: 24 is stored as 0xFFFFFFE8.
        put32(offset, std::uint32_t(-std::int32_t(size)));
        pos_ += size;
        return offset;
    }
    // The cell's payload starts 4 bytes after its offset.
    void put(std::uint32_t cell, std::size_t at, std::span<const std::uint8_t> data) {
        if (data.empty()) return;
        std::memcpy(&bytes_[cell + 4 + at], data.data(), data.size());
    }
    void put16(std::uint32_t cell, std::size_t at, std::uint16_t v) {
        bytes_[cell + 4 + at] = std::uint8_t(v);
        bytes_[cell + 5 + at] = std::uint8_t(v >> 8);
    }
    // Unlike put, put16 and field32, this takes a position in the whole buffer and not one within
    // a cell's payload. The low byte comes first.
    void put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = std::uint8_t(v >> (8 * i));
    }
    void field32(std::uint32_t cell, std::size_t at, std::uint32_t v) { put32(cell + 4 + at, v); }
    void sig(std::uint32_t cell, const char* two) { put(cell, 0, {reinterpret_cast<const std::uint8_t*>(two), 2}); }

    std::vector<std::uint8_t> finish() {
        close_bin();
        // The buffer moves out, so the builder must not be used after this.
        return std::move(bytes_);
    }

private:
    void close_bin() {
        if (pos_ < bin_end_) put32(pos_, std::uint32_t(bin_end_ - pos_));  // free: positive size
        pos_ = bin_end_;
    }
    // Cells are known by their offsets and not by pointers, since a new bin may move the whole
    // buffer.
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0, bin_end_ = 0;
};

struct Writer {
    Builder b;
    const HiveWriterOptions& options;
    std::uint32_t security = kNone;
    std::uint32_t keys = 0;  // the security record's reference count

    std::uint32_t value(const HiveWriterValue& v) {
        const auto name = stored_name(v.name, v.utf16_name);
        const std::uint32_t cell = b.alloc(20 + name.bytes.size());
        b.sig(cell, "vk");
        b.put16(cell, 2, std::uint16_t(name.bytes.size()));
        b.field32(cell, 12, v.type);
        b.put16(cell, 16, name.compressed ? 1 : 0);
        b.put(cell, 20, name.bytes);
        const auto size = std::uint32_t(v.data.size());
        // Data of up to 4 bytes sits in the offset field itself, and the top bit of the size says
        // so: a REG_DWORD is stored with size 0x80000004, empty data with 0x80000000.
        if (size <= 4) {
            b.field32(cell, 4, size | 0x80000000u);
            b.put(cell, 8, v.data);
        } else if (size > kSegment && options.big_data) {
            // Rounded up: 16345 bytes make two segments, of 16344 bytes and of 1.
            const std::size_t count = (size + kSegment - 1) / kSegment;
            std::vector<std::uint32_t> segments;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t take = std::min(kSegment, v.data.size() - i * kSegment);
                const std::uint32_t s = b.alloc(take);
                b.put(s, 0, std::span(v.data).subspan(i * kSegment, take));
                segments.push_back(s);
            }
            const std::uint32_t list = b.alloc(4 * count);
            for (std::size_t i = 0; i < count; ++i) b.field32(list, 4 * i, segments[i]);
            const std::uint32_t db = b.alloc(8);
            b.sig(db, "db");
            b.put16(db, 2, std::uint16_t(count));
            b.field32(db, 4, list);
            b.field32(cell, 4, size);
            b.field32(cell, 8, db);
        } else {
            const std::uint32_t data = b.alloc(size);
            b.put(data, 0, v.data);
            b.field32(cell, 4, size);
            b.field32(cell, 8, data);
        }
        return cell;
    }

    // Writes one list of subkeys. cells and keys run in parallel: keys[i] must be the key stored
    // at cells[i], as its name gives the hint beside that offset.
    std::uint32_t leaf_list(const HiveWriterKey& k, std::span<const std::uint32_t> cells,
                            std::span<const HiveWriterKey* const> keys) {
        const bool hashed = k.list_kind != HiveListKind::Li;
        const std::uint32_t list = b.alloc(4 + cells.size() * (hashed ? 8 : 4));
        b.sig(list, k.list_kind == HiveListKind::Li ? "li" : k.list_kind == HiveListKind::Lf ? "lf" : "lh");
        b.put16(list, 2, std::uint16_t(cells.size()));
        for (std::size_t i = 0; i < cells.size(); ++i) {
            b.field32(list, 4 + i * (hashed ? 8 : 4), cells[i]);
            if (!hashed) continue;
            const auto units = utf16_of(keys[i]->name);
            std::uint32_t hint = 0;
            if (k.list_kind == HiveListKind::Lh) {
                // Over the upper-case name, wrapping at 32 bits: for ab it is 65 * 37 + 66 = 2471.
                for (char16_t c : units) hint = hint * 37 + upper(c);
            } else {
                // The low bytes of the first four characters in their own case, so Vantorix gives
                // the bytes V, a, n, t. A shorter name leaves the rest zero.
                for (std::size_t j = 0; j < 4 && j < units.size(); ++j) hint |= std::uint32_t(units[j] & 0xFF) << (8 * j);
            }
            b.field32(list, 8 + i * 8, hint);
        }
        return list;
    }

    // Writes a key and everything below it and returns its cell. The cell is allocated before the
    // children, which store its offset as their parent; counts and lists are filled in once the
    // children exist. The root must come first, because it makes the security record the others
    // refer to.
    std::uint32_t key(const HiveWriterKey& k, std::uint32_t parent, bool root) {
        const auto name = stored_name(k.name, k.utf16_name);
        const std::uint32_t cell = b.alloc(76 + name.bytes.size());
        if (root) {
            // One security record, shared by every key, as hivex expects to find one.
            static constexpr std::uint8_t descriptor[20] = {1, 0, 0x04, 0x80};  // self-relative, no ACLs
            security = b.alloc(20 + sizeof descriptor);
            b.sig(security, "sk");
            // Both links name the record itself: a ring of one.
            b.field32(security, 4, security);
            b.field32(security, 8, security);
            b.field32(security, 16, sizeof descriptor);
            b.put(security, 20, descriptor);
        }
        b.sig(cell, "nk");
        // 0x20 says that the name is stored one byte a character, as the 1 at offset 16 does for a
        // value.
        b.put16(cell, 2, std::uint16_t((root ? 0x0C : 0) | (name.compressed ? 0x20 : 0)));
        b.field32(cell, 16, root ? 0 : parent);
        b.field32(cell, 32, kNone);  // no volatile subkeys in a file
        b.field32(cell, 44, security);
        b.field32(cell, 48, kNone);  // no class name
        b.put16(cell, 72, std::uint16_t(name.bytes.size()));
        b.put(cell, 76, name.bytes);
        ++keys;

        // Subkeys sorted by their upper-case names, as the registry keeps them.
        std::vector<const HiveWriterKey*> sorted;
        for (const auto& s : k.subkeys) sorted.push_back(&s);
        // Without the folding Z (0x5A) would come before a (0x61).
        std::sort(sorted.begin(), sorted.end(), [](const HiveWriterKey* a, const HiveWriterKey* c) {
            auto ua = utf16_of(a->name), uc = utf16_of(c->name);
            for (auto& ch : ua) ch = upper(ch);
            for (auto& ch : uc) ch = upper(ch);
            return ua < uc;
        });
        std::vector<std::uint32_t> children;
        std::uint32_t max_name = 0;
        for (const auto* s : sorted) {
            // Filled in the order of sorted, which leaf_list relies on.
            children.push_back(key(*s, cell, false));
            // Counted in UTF-16 bytes even where the name is stored as Latin-1: Vantorix counts as
            // 16, not 8.
            max_name = std::max<std::uint32_t>(max_name, std::uint32_t(utf16_of(s->name).size() * 2));
        }
        std::uint32_t list = kNone;
        if (!children.empty() && k.leaf_size == 0) {
            list = leaf_list(k, children, sorted);
        } else if (!children.empty()) {
            std::vector<std::uint32_t> leaves;
            // Five children with a leaf_size of 2 make leaves of 2, 2 and 1, put together by an
            // "ri" list.
            for (std::size_t i = 0; i < children.size(); i += k.leaf_size) {
                const std::size_t n = std::min(k.leaf_size, children.size() - i);
                leaves.push_back(leaf_list(k, std::span(children).subspan(i, n), std::span(sorted).subspan(i, n)));
            }
            list = b.alloc(4 + 4 * leaves.size());
            b.sig(list, "ri");
            b.put16(list, 2, std::uint16_t(leaves.size()));
            for (std::size_t i = 0; i < leaves.size(); ++i) b.field32(list, 4 + 4 * i, leaves[i]);
        }
        b.field32(cell, 20, std::uint32_t(children.size()));
        b.field32(cell, 28, list);
        b.field32(cell, 52, max_name);

        std::vector<std::uint32_t> values;
        std::uint32_t max_value_name = 0, max_data = 0;
        for (const auto& v : k.values) {
            values.push_back(value(v));
            max_value_name = std::max<std::uint32_t>(max_value_name, std::uint32_t(utf16_of(v.name).size() * 2));
            max_data = std::max<std::uint32_t>(max_data, std::uint32_t(v.data.size()));
        }
        std::uint32_t value_list = kNone;
        if (!values.empty()) {
            value_list = b.alloc(4 * values.size());
            for (std::size_t i = 0; i < values.size(); ++i) b.field32(value_list, 4 * i, values[i]);
        }
        b.field32(cell, 36, std::uint32_t(values.size()));
        b.field32(cell, 40, value_list);
        b.field32(cell, 60, max_value_name);
        b.field32(cell, 64, max_data);
        return cell;
    }
};

void put_le32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = std::uint8_t(x >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> utf16le(std::u16string_view text, bool terminate) {
    std::vector<std::uint8_t> out;
    for (char16_t u : text) {
        out.push_back(std::uint8_t(u & 0xFF));
        out.push_back(std::uint8_t(u >> 8));
    }
    if (terminate) out.insert(out.end(), {0, 0});
    return out;
}

// XORs the 127 little-endian words before offset 508 and stores the result there. The sums 0 and
// 0xFFFFFFFF are replaced by 1 and 0xFFFFFFFE. The hive must hold at least 512 bytes, and a change
// to its first 508 bytes calls for this again.
void fix_hive_checksum(std::vector<std::uint8_t>& hive) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 508; i += 4)
        sum ^= std::uint32_t(hive[i]) | std::uint32_t(hive[i + 1]) << 8 | std::uint32_t(hive[i + 2]) << 16 |
               std::uint32_t(hive[i + 3]) << 24;
    put_le32(hive, 508, sum == 0 ? 1u : sum == 0xFFFFFFFFu ? 0xFFFFFFFEu : sum);
}

std::vector<std::uint8_t> write_hive(const HiveWriterKey& root, const HiveWriterOptions& options) {
    Writer w{Builder{}, options};
    const std::uint32_t root_cell = w.key(root, 0, true);
    // The number of keys is known only after the walk, and the field must be filled before finish
    // moves the buffer away.
    w.b.field32(w.security, 12, w.keys);
    auto bins = w.b.finish();

    std::vector<std::uint8_t> file(4096, 0);
    std::memcpy(file.data(), "regf", 4);
    put_le32(file, 4, 1);   // primary sequence number
    put_le32(file, 8, 1);   // secondary: equal, so the hive is not waiting for a log replay
    put_le32(file, 20, 1);  // major version
    put_le32(file, 24, options.minor_version);
    put_le32(file, 28, 0);  // a primary file
    put_le32(file, 32, 1);  // in memory as on disk
    // Offsets count from the first bin, so the header put before the bins shifts none of them. The
    // root's cell is the first one, at 32.
    put_le32(file, 36, root_cell);
    put_le32(file, 40, std::uint32_t(bins.size()));
    put_le32(file, 44, 1);  // clustering factor
    const auto file_name = utf16le(u"User.dat", false);
    std::copy(file_name.begin(), file_name.end(), file.begin() + 48);
    file.insert(file.end(), bins.begin(), bins.end());
    fix_hive_checksum(file);
    // Stores the XOR as it is, so a sum of 0 or 0xFFFFFFFF stays; for other sums the result is the
    // same as above.
    if (options.plain_checksum) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < 508; i += 4)
            sum ^= std::uint32_t(file[i]) | std::uint32_t(file[i + 1]) << 8 | std::uint32_t(file[i + 2]) << 16 |
                   std::uint32_t(file[i + 3]) << 24;
        put_le32(file, 508, sum);
    }
    return file;
}

}  // namespace vantorix::platform::testing
