/*
 * Builds small registry hives in memory with the test writer and checks what RegistryHive finds in
 * them, with no outside program or file. The first tests cover sound hives: subkey lists, name
 * comparison, string decoding, the default value and the checksum. The damage tests start from one
 * sound hive, change bytes in a fresh copy for each case, and expect one exact error. Damage to
 * the base block, the first bin or the root key must stop `open`, while damage further in must let
 * `open` succeed and show only when a lookup reaches it. The byte offsets in the damage cases
 * follow the on-disk hive format, so they depend on the writer keeping to it.
 */
#include "vantorix/platform/registry_hive.hpp"

#include "vantorix/platform/testing/hive_writer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vantorix::platform {
namespace {

using namespace std::literals;
using testing::HiveListKind;
using testing::HiveWriterKey;
using testing::HiveWriterOptions;
using testing::HiveWriterValue;
using testing::utf16le;
using Bytes = std::vector<std::uint8_t>;

// The name form, list kind and leaf size keep the writer's defaults; a test that needs others sets
// them on the returned key before it goes into a parent, since the parent holds a copy.
HiveWriterKey key(std::string name, std::vector<HiveWriterValue> values = {}, std::vector<HiveWriterKey> subkeys = {}) {
    HiveWriterKey k;
    k.name = std::move(name);
    k.values = std::move(values);
    k.subkeys = std::move(subkeys);
    return k;
}

HiveWriterValue value(std::string name, std::uint32_t type, Bytes data, bool utf16_name = false) {
    return HiveWriterValue{std::move(name), type, std::move(data), utf16_name};
}

// Root -> Software -> Vantorix -> Vantorix, the settings key, with `values`.
HiveWriterKey settings_tree(std::vector<HiveWriterValue> values) {
    // The two nested keys of the same name are intended: a lookup that stopped one level early
    // would find a key without values.
    return key("ROOT", {}, {key("Software", {}, {key("Vantorix", {}, {key("Vantorix", std::move(values))})})});
}

std::expected<std::string, HiveError> lookup(const Bytes& file, std::string_view path, std::string_view name) {
    // Runs the whole chain of open, key, value and text, and returns the error of the first step
    // that fails. A caller can't tell from the result which step that was, so tests that care
    // about the step call the methods themselves.
    auto hive = RegistryHive::open(file);
    if (!hive) return std::unexpected(hive.error());
    auto k = hive->find_key(hive->root(), path);
    if (!k) return std::unexpected(k.error());
    auto v = hive->find_value(*k, name);
    if (!v) return std::unexpected(v.error());
    return hive->read_string(*v);
}

// Stores the lowest byte first, as hives do: 0x12345678 becomes 78 56 34 12. There is no bounds
// check here or in `get32`, so `at + 4` must lie within the buffer.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    // Each byte is widened before the shift; as a promoted int, a top byte of 0x80 or more would
    // be shifted into the sign bit.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
// `stem` and `i` (built by appending: g++ 12 warns falsely about "literal" + std::string).
std::string numbered(const char* stem, int i) {
    std::string out(stem);
    out += std::to_string(i);
    return out;
}

// The file offset of the record inside the cell at `cell` (relative to the first hive bin).
std::size_t record(std::uint32_t cell) { return 4096 + cell + 4; }

// The subkeys of one key may stand in one leaf list (li, lf or lh) or in several under an index
// root (ri). Each form is written and every key looked up, so an entry lost at a border between
// two lists would show.
TEST(RegistryHive, KeysAreFoundThroughEveryKindOfSubkeyList) {
    // A `leaf_size` of 0 means one list. Otherwise it is the most keys a leaf may hold: 700 keys
    // at 64 make ten full lists and one of 60, and 50 keys at 7 make seven full lists and one of
    // 1.
    struct Case {
        const char* why;
        HiveListKind kind;
        std::size_t leaf_size;
        int count;
    } cases[] = {
        {"li", HiveListKind::Li, 0, 5},
        {"lf", HiveListKind::Lf, 0, 300},
        {"lh", HiveListKind::Lh, 0, 300},
        {"ri over lh lists", HiveListKind::Lh, 64, 700},
        {"ri over li lists", HiveListKind::Li, 7, 50},
        {"ri over lf lists of one", HiveListKind::Lf, 1, 3},
    };
    for (const auto& c : cases) {
        HiveWriterKey many = key("Many");
        many.list_kind = c.kind;
        many.leaf_size = c.leaf_size;
        for (int i = 0; i < c.count; ++i)
            many.subkeys.push_back(key(numbered("Key", i), {value("n", kRegSz, utf16le(std::u16string{u'v', char16_t(u'A' + i % 26)}))}));
        // "Other" has no subkeys at all and serves the last check of the loop, where the lookup
        // has no list to search.
        const Bytes file = testing::write_hive(key("ROOT", {}, {key("Other"), many}));
        auto hive = RegistryHive::open(file);
        ASSERT_TRUE(hive) << c.why << ": " << hive_error_text(hive.error());
        for (int i = 0; i < c.count; ++i) {
            // Odd numbers ask without a leading backslash, even ones with it, and both differ from
            // the stored "Many\Key" in case. A leading backslash must make no difference.
            const std::string path = (i % 2 ? "many\\KEY"s : "\\Many\\key"s) + std::to_string(i);
            auto k = hive->find_key(hive->root(), path);
            ASSERT_TRUE(k) << c.why << ": " << path << ": " << hive_error_text(k.error());
            auto v = hive->find_value(*k, "N");
            ASSERT_TRUE(v) << c.why << ": " << path;
            // The text depends on the key's number, so landing on a neighbour is noticed: key 27
            // holds "vB", key 28 "vC".
            EXPECT_EQ(hive->read_string(*v), "v"s + char('A' + i % 26)) << c.why << ": " << path;
        }
        // Three ways to miss: a name one past the last, a path that goes on below a key without
        // subkeys, and a name that exists only under another parent. Key1 exists in every case,
        // since the smallest count is 3.
        EXPECT_EQ(hive->find_key(hive->root(), "Many\\Key" + std::to_string(c.count)).error(), HiveError::NotFound) << c.why;
        EXPECT_EQ(hive->find_key(hive->root(), "Many\\Key1\\Deeper").error(), HiveError::NotFound) << c.why;
        EXPECT_EQ(hive->find_key(hive->root(), "Other\\Key1").error(), HiveError::NotFound) << c.why;
    }
}

TEST(RegistryHive, NamesCompareWithoutCaseInLatin1AndUtf16) {
    // Both names are given in UTF-8; `utf16` picks how the writer stores the name. The rows that
    // must fail cover one letter too many, one too few, and a folding that would turn one letter
    // into two.
    struct Case {
        std::string stored;
        bool utf16;
        std::string asked;
        bool found;
    } cases[] = {
        {"Vantorix", false, "VANTORIX", true},
        {"Vantorix", true, "vantorix", true},
        {"Prüfung", false, "PRÜFUNG", true},  // Latin-1, stored compressed
        {"Prüfung", true, "prüfung", true},
        {"Ÿvonne", true, "ÿVONNE", true},  // U+00FF folds outside Latin-1
        {"Łódź", true, "łÓDŹ", true},
        {"Ελληνικα", true, "ΕΛΛΗΝΙΚΑ", true},
        {"Москва", true, "МОСКВА", true},
        {"日本 \U0001F3A5", true, "日本 \U0001F3A5", true},
        {"Vantorix", false, "Vantorixx", false},
        {"Vantorix", false, "Vantori", false},
        {"ß", true, "SS", false},  // no multi-character folding
    };
    for (const auto& c : cases) {
        // The same name and form are used for the key and for a value inside it, so one row checks
        // both comparisons. The lambda is there because `key` takes no argument for the form of
        // the key's own name.
        const Bytes file = testing::write_hive(key("ROOT", {}, {[&] {
            HiveWriterKey k = key(c.stored, {value(c.stored, kRegSz, utf16le(u"x"), c.utf16)});
            k.utf16_name = c.utf16;
            return k;
        }()}));
        auto hive = RegistryHive::open(file);
        ASSERT_TRUE(hive);
        auto k = hive->find_key(hive->root(), c.asked);
        EXPECT_EQ(k.has_value(), c.found) << c.stored << " as " << c.asked;
        // A key that is not found leaves nothing to look in; whether that was right has been
        // checked on the line above.
        if (!k) continue;
        auto v = hive->find_value(*k, c.asked);
        ASSERT_TRUE(v) << c.stored;
        EXPECT_EQ(hive->read_string(*v), "x") << c.stored;
    }
}

TEST(RegistryHive, StringValues) {
    // 20000 units and the NUL are 40002 bytes, too many for one segment of big data, so the reader
    // has to join several.
    const Bytes big_text = [] {
        std::u16string text;
        for (int i = 0; i < 20000; ++i) text.push_back(char16_t(u'a' + i % 26));
        return utf16le(text);
    }();
    const std::string big_expected = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) text.push_back(char('a' + i % 26));
        return text;
    }();
    // `why` is also the value's name in the hive, so it must be different in every row. Text is
    // cut at the first NUL, an odd last byte is dropped, and each unpaired surrogate becomes
    // U+FFFD. With D83C D83C DFA5 only the first unit is replaced; the second pairs with DFA5 to
    // give U+1F3A5. Four bytes or fewer, such as "Z" with its NUL, are held in the value record
    // itself.
    struct Case {
        const char* why;
        std::uint32_t type;
        Bytes data;
        std::expected<std::string, HiveError> expected;
    } cases[] = {
        {"REG_SZ", kRegSz, utf16le(u"C:\\Program Files\\Vantorix\\vantorix.exe"), "C:\\Program Files\\Vantorix\\vantorix.exe"},
        {"REG_EXPAND_SZ unexpanded", kRegExpandSz, utf16le(u"%LOCALAPPDATA%\\x"), "%LOCALAPPDATA%\\x"},
        {"no terminating NUL", kRegSz, utf16le(u"abc", false), "abc"},
        {"cut at a NUL in the middle", kRegSz, utf16le(u"C:\\a\0C:\\b"sv), "C:\\a"},
        {"inline: one character and its NUL", kRegSz, utf16le(u"Z"), "Z"},
        {"inline: the empty text", kRegSz, utf16le(u""), ""},
        {"no data at all", kRegSz, {}, ""},
        {"an odd byte at the end", kRegSz, [] { auto d = utf16le(u"ab", false); d.push_back('c'); return d; }(), "ab"},
        {"a surrogate pair", kRegSz, utf16le(u"\U0001F3A5!"), "\xF0\x9F\x8E\xA5!"},
        {"a lone high surrogate", kRegSz, utf16le(u"a\xD800z"sv), "a\xEF\xBF\xBDz"},
        {"a lone low surrogate", kRegSz, utf16le(u"a\xDC00z"sv), "a\xEF\xBF\xBDz"},
        {"a high surrogate at the end", kRegSz, utf16le(u"a\xD83C"sv, false), "a\xEF\xBF\xBD"},
        {"two high surrogates", kRegSz, utf16le(u"\xD83C\xD83C\xDFA5"sv), "\xEF\xBF\xBD\xF0\x9F\x8E\xA5"},
        {"big data in segments", kRegSz, big_text, big_expected},
        {"REG_DWORD", kRegDword, {1, 0, 0, 0}, std::unexpected(HiveError::WrongType)},
        {"REG_MULTI_SZ", kRegMultiSz, utf16le(u"a\0b\0"sv), std::unexpected(HiveError::WrongType)},
        {"REG_BINARY", kRegBinary, utf16le(u"abc"), std::unexpected(HiveError::WrongType)},
    };
    // The long value is written once in segments and once without them. The reader must give the
    // same answers for both.
    for (const bool big_data : {true, false}) {
        std::vector<HiveWriterValue> values;
        for (const auto& c : cases) values.push_back(value(c.why, c.type, c.data));
        HiveWriterOptions options;
        options.big_data = big_data;
        const Bytes file = testing::write_hive(settings_tree(values), options);
        for (const auto& c : cases)
            EXPECT_EQ(lookup(file, "Software\\Vantorix\\Vantorix", c.why), c.expected) << c.why << ", big data " << big_data;
        auto hive = RegistryHive::open(file);
        ASSERT_TRUE(hive);
        auto k = hive->find_key(hive->root(), "Software\\Vantorix\\Vantorix");
        ASSERT_TRUE(k);
        for (const auto& c : cases) {
            auto v = hive->find_value(*k, c.why);
            ASSERT_TRUE(v);
            EXPECT_EQ(v->type, c.type);
            // `value_data` returns the stored bytes unchanged, with the NUL, the text behind it
            // and the odd last byte that `read_string` leaves out. It also works for the types
            // `read_string` refuses.
            EXPECT_EQ(hive->value_data(*v), c.data) << c.why;
        }
        EXPECT_EQ(hive->find_value(*k, "missing").error(), HiveError::NotFound);
        // The root of this tree has subkeys but no values, so the search must cope with a missing
        // value list.
        EXPECT_EQ(hive->find_value(hive->root(), "REG_SZ").error(), HiveError::NotFound);  // no values at all
    }
}

TEST(RegistryHive, TheDefaultValueHasTheEmptyName) {
    // The value "a" is stored in lower case and asked for as "A". Both the empty path and a lone
    // backslash must lead to the root itself.
    const Bytes file = testing::write_hive(key("ROOT", {value("", kRegSz, utf16le(u"default")), value("a", kRegSz, utf16le(u"A"))}));
    EXPECT_EQ(lookup(file, "", ""), "default");
    EXPECT_EQ(lookup(file, "\\", "A"), "A");
}

TEST(RegistryHive, NamesThatAreNoTextAreRefused) {
    const Bytes file = testing::write_hive(settings_tree({value("a", kRegSz, utf16le(u"A"))}));
    auto hive = RegistryHive::open(file);
    ASSERT_TRUE(hive);
    // In order: a byte that can't occur in UTF-8, a sequence cut short, an encoded surrogate, an
    // overlong form, and a code point above U+10FFFF. The root has no values, yet InvalidName is
    // expected and not NotFound, so a bad name must be reported even when there is nothing to
    // search.
    for (const char* bad : {"\xFF", "Soft\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
        EXPECT_EQ(hive->find_subkey(hive->root(), bad).error(), HiveError::InvalidName) << bad;
        EXPECT_EQ(hive->find_value(hive->root(), bad).error(), HiveError::InvalidName) << bad;
    }
}

TEST(RegistryHive, BothChecksumConventionsAreAccepted) {
    // Search for a tree whose base block XORs to zero is not practical; instead check both
    // stored forms on an ordinary hive, and the adjusted ones by forcing the sum.
    Bytes file = testing::write_hive(settings_tree({value("a", kRegSz, utf16le(u"A"))}));
    EXPECT_TRUE(RegistryHive::open(file));
    HiveWriterOptions plain;
    plain.plain_checksum = true;
    EXPECT_TRUE(RegistryHive::open(testing::write_hive(settings_tree({}), plain)));
    // Make the XOR of the first 127 dwords zero through the reserved dword at 0x1F8: Windows then
    // stores 1, a plain writer 0; both must open, anything else not.
    put32(file, 508 - 8, 0);
    // With the dword at offset 500 cleared, `sum` is the XOR of the other 126 dwords. Storing it
    // there makes the total `sum ^ sum`, which is 0.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 508; i += 4) sum ^= get32(file, i);
    put32(file, 508 - 8, sum);
    for (const std::uint32_t stored : {0u, 1u}) {
        put32(file, 508, stored);
        EXPECT_TRUE(RegistryHive::open(file)) << stored;
    }
    // The block still adds up to 0, so 2 matches neither accepted form. This shows that the
    // leniency covers 0 and 1 alone.
    put32(file, 508, 2);
    EXPECT_EQ(RegistryHive::open(file).error(), HiveError::BadChecksum);

    // Every one of the 127 dwords counts, the last one before the checksum too.
    Bytes last = testing::write_hive(settings_tree({}));
    // Offset 504 is the dword right before the checksum, so a loop that ended one step early would
    // miss this change. Once the checksum is recomputed the hive must open again, which shows that
    // the value in this field is itself no reason to refuse it.
    put32(last, 504, 0x12345678);
    EXPECT_EQ(RegistryHive::open(last).error(), HiveError::BadChecksum);
    testing::fix_hive_checksum(last);
    EXPECT_TRUE(RegistryHive::open(last));
}

// ---- damage: each case changes one thing of a sound hive

struct Located {
    // The sound hive and the places the damage cases aim at. The cell numbers count from the first
    // bin, so they go through `record` before they index `file`. They hold for byte-for-byte
    // copies of this `file` only.
    Bytes file;
    std::uint32_t settings = 0;  // the settings key's cell
    std::uint32_t big = 0;       // a value in big-data segments
    std::uint32_t path = 0;      // a REG_SZ value in a data cell
    std::uint32_t many = 0;      // a key with an index root over leaf lists
};

Located located() {
    HiveWriterKey many = key("Many");
    // 12 subkeys in leaves of 4 make an index root over three lists, which the index root cases
    // rely on.
    many.leaf_size = 4;
    for (int i = 0; i < 12; ++i) many.subkeys.push_back(key(numbered("K", i)));
    // The short path gets a data cell of its own, as it is too long to be held in the record.
    // 40000 bytes need three segments of big data, so the cases can spoil the second one or claim
    // that there are only two.
    HiveWriterKey tree = settings_tree({value("path", kRegSz, utf16le(u"C:\\a\\b.vantorix")),
                                        value("big", kRegSz, Bytes(40000, 'a'))});
    tree.subkeys.push_back(many);
    Located l;
    l.file = testing::write_hive(tree);
    // The reader itself supplies the cells, so no test has to know where the writer placed a
    // record. Moving things in the writer doesn't break the cases as long as the tree keeps its
    // shape.
    auto hive = RegistryHive::open(l.file);
    auto settings = hive->find_key(hive->root(), "Software\\Vantorix\\Vantorix");
    l.settings = settings->cell;
    l.big = hive->find_value(*settings, "big")->cell;
    l.path = hive->find_value(*settings, "path")->cell;
    l.many = hive->find_key(hive->root(), "Many")->cell;
    return l;
}

// The fields touched in the base block are the major version at 20, the root cell at 36, the size
// of the bins at 40 and the checksum at 508. In the first bin's header they are the signature at
// 0, its own offset at 4 and its size at 8. All of this must be refused by `open`, before any
// lookup.
TEST(RegistryHive, DamagedBaseBlocksAreRefused) {
    const Located sound = located();
    struct Case {
        const char* why;
        void (*damage)(Bytes&);
        // Set where the damage lies in the first 508 bytes but another check is meant to catch it;
        // otherwise BadChecksum would hide the error under test. Damage from offset 4096 on is
        // outside the checksum and needs no repair.
        bool fix_checksum;
        HiveError expected;
    } cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, false, HiveError::Truncated},
        {"only a signature", [](Bytes& b) { b.resize(4); }, false, HiveError::Truncated},
        {"no hive bin", [](Bytes& b) { b.resize(4096); }, false, HiveError::Truncated},
        {"cut inside the hive bins", [](Bytes& b) { b.resize(b.size() / 2); }, false, HiveError::Truncated},
        {"another signature", [](Bytes& b) { b[0] = 'R'; }, true, HiveError::BadSignature},
        {"a text file", [](Bytes& b) { std::memcpy(b.data(), "Windows Registry Editor", 23); }, false, HiveError::BadSignature},
        {"a changed byte", [](Bytes& b) { b[100] ^= 1; }, false, HiveError::BadChecksum},
        {"a changed checksum", [](Bytes& b) { b[508] ^= 0x80; }, false, HiveError::BadChecksum},
        {"major version 2", [](Bytes& b) { put32(b, 20, 2); }, true, HiveError::BadBaseBlock},
        {"hive bins size of zero", [](Bytes& b) { put32(b, 40, 0); }, true, HiveError::BadBaseBlock},
        {"hive bins size off the 4 KiB grid", [](Bytes& b) { put32(b, 40, get32(b, 40) - 8); }, true, HiveError::BadBaseBlock},
        {"hive bins size beyond the file", [](Bytes& b) { put32(b, 40, get32(b, 40) + 4096); }, true, HiveError::Truncated},
        {"hive bins size near 4 GiB", [](Bytes& b) { put32(b, 40, 0xFFFFF000u); }, true, HiveError::Truncated},
        {"first bin without its signature", [](Bytes& b) { b[4096] = 'H'; }, false, HiveError::BadBin},
        {"first bin at a wrong offset", [](Bytes& b) { put32(b, 4096 + 4, 4096); }, false, HiveError::BadBin},
        {"first bin of size zero", [](Bytes& b) { put32(b, 4096 + 8, 0); }, false, HiveError::BadBin},
        {"first bin larger than the hive", [](Bytes& b) { put32(b, 4096 + 8, get32(b, 40) + 4096); }, false, HiveError::BadBin},
        {"root beyond the hive bins", [](Bytes& b) { put32(b, 36, get32(b, 40)); }, true, HiveError::BadCell},
        {"root at 0xFFFFFFFF", [](Bytes& b) { put32(b, 36, 0xFFFFFFFFu); }, true, HiveError::BadCell},
        {"root inside a bin header that looks like a cell",
         [](Bytes& b) {
             // A cell begins with its size, which is negative while the cell is in use. Writing
             // -16 here and pointing the root at 16 gives an offset on the 8-byte grid, inside the
             // bin and with a plausible size. Only the rule that cells start after the 32-byte bin
             // header can refuse it.
             put32(b, 4096 + 16, std::uint32_t(-16));  // the bin's timestamp field
             put32(b, 36, 16);
         },
         true, HiveError::BadCell},
        {"root off the 8-byte grid", [](Bytes& b) { put32(b, 36, get32(b, 36) + 4); }, true, HiveError::BadCell},
        {"root is a free cell (a deleted key)",
         [](Bytes& b) { put32(b, 4096 + get32(b, 36), std::uint32_t(-std::int32_t(get32(b, 4096 + get32(b, 36))))); }, false,
         HiveError::BadCell},
        {"root cell longer than its bin", [](Bytes& b) { put32(b, 4096 + get32(b, 36), std::uint32_t(-0x100000)); }, false, HiveError::BadCell},
        {"root cell of size INT32_MIN", [](Bytes& b) { put32(b, 4096 + get32(b, 36), 0x80000000u); }, false, HiveError::BadCell},
        {"root is no key node", [](Bytes& b) { b[4096 + get32(b, 36) + 4] = 'v'; }, false, HiveError::BadRecord},
        {"root name longer than its cell", [](Bytes& b) { b[4096 + get32(b, 36) + 4 + 72] = 0xFF; b[4096 + get32(b, 36) + 4 + 73] = 0xFF; }, false, HiveError::BadRecord},
    };
    for (const auto& c : cases) {
        // Every case works on a new copy, so damage doesn't add up and the order of the cases
        // doesn't matter.
        Bytes file = sound.file;
        c.damage(file);
        // This must come after the damage, since the checksum is computed over the changed bytes.
        if (c.fix_checksum) testing::fix_hive_checksum(file);
        auto hive = RegistryHive::open(file);
        ASSERT_FALSE(hive) << c.why;
        EXPECT_EQ(hive.error(), c.expected) << c.why << ": " << hive_error_text(hive.error());
    }
    // Bytes after the declared hive bins (a file padded by its writer) are no damage.
    Bytes padded = sound.file;
    // The size of the bins in the base block decides where the hive ends, not the size of the
    // file, so a tail of any length is allowed, here one that is no multiple of 4096.
    padded.resize(padded.size() + 1000, 0xEE);
    EXPECT_EQ(lookup(padded, "Software\\Vantorix\\Vantorix", "path"), "C:\\a\\b.vantorix");
}

// Each case breaks a record below the root key and follows the path that reaches it. In a key
// record the subkey list is at 28, the value count at 36, the value list at 40 and the name length
// at 72. In a value record the data size is at 4 and the data offset at 8. A size of 0x80000005
// means five bytes held in the record, where only four fit.
TEST(RegistryHive, DamagedRecordsGiveErrorsNotCrashes) {
    const Located sound = located();
    struct Case {
        const char* why;
        // The second argument is the sound hive, whose cells tell where to strike. The bytes to
        // read and change are those of the copy in `b`.
        void (*damage)(Bytes&, const Located&);
        const char* key;    // the path looked up
        const char* value;  // the value then read, or nullptr when the key lookup fails
        HiveError expected;
    } cases[] = {
        {"subkey list beyond the bins",
         [](Bytes& b, const Located&) { put32(b, 4096 + get32(b, 36) + 4 + 28, 0x7FFFFFF8); }, "Software", nullptr, HiveError::BadCell},
        {"subkey list is a value record",
         [](Bytes& b, const Located& l) { put32(b, 4096 + get32(b, 36) + 4 + 28, l.path); }, "Software", nullptr, HiveError::BadRecord},
        {"subkey count larger than the list's cell",
         [](Bytes& b, const Located&) {
             const auto root_list = get32(b, 4096 + get32(b, 36) + 4 + 28);
             // The two count bytes become 0x7FFF, so the list claims 32767 entries. The count must
             // be held against the size of the cell before any entry is read.
             b[record(root_list) + 2] = 0xFF, b[record(root_list) + 3] = 0x7F;
         }, "Software", nullptr, HiveError::BadRecord},
        {"an index root that holds itself",
         [](Bytes& b, const Located& l) { put32(b, record(get32(b, record(l.many) + 28)) + 4, get32(b, record(l.many) + 28)); },
         "Many\\K11", nullptr, HiveError::TooDeep},
        {"an index root whose entries all hold it",
         [](Bytes& b, const Located& l) {
             const auto ri = get32(b, record(l.many) + 28);
             // All three entries lead back to the list itself. A depth limit alone would still let
             // a search that tries every entry grow threefold with each level, so TooDeep has to
             // end the whole search at once.
             for (int i = 0; i < 3; ++i) put32(b, record(ri) + 4 + 4 * i, ri);
         },
         "Many\\K11", nullptr, HiveError::TooDeep},
        {"a leaf entry pointing nowhere, the key behind it",
         [](Bytes& b, const Located& l) {
             // The second leaf list: K2 to K5 (the names sort as K0, K1, K10, K11, K2, ...).
             const auto leaf = get32(b, record(get32(b, record(l.many) + 28)) + 4 + 4 * 1);
             // Entries of this leaf are 8 bytes apart, with the cell offset in the first four.
             // 0x10 lies inside the first bin's header, where no cell can start. The bad entries
             // must give BadCell and not be passed over as if the key were missing.
             for (int i = 0; i < 4; ++i) put32(b, record(leaf) + 4 + 8 * i, 0x10);
         },
         "Many\\K5", nullptr, HiveError::BadCell},
        {"key name longer than its cell",
         [](Bytes& b, const Located& l) { b[record(l.settings) + 72] = 0xF0; b[record(l.settings) + 73] = 0xFF; },
         "Software\\Vantorix\\Vantorix", nullptr, HiveError::BadRecord},
        {"value list beyond the bins",
         [](Bytes& b, const Located& l) { put32(b, record(l.settings) + 40, 0xFFFFFFF0u); },
         "Software\\Vantorix\\Vantorix", "path", HiveError::BadCell},
        {"value count larger than the list",
         [](Bytes& b, const Located& l) { put32(b, record(l.settings) + 36, 1000000); },
         "Software\\Vantorix\\Vantorix", "path", HiveError::BadRecord},
        {"value record of another kind",
         [](Bytes& b, const Located& l) { b[record(l.path)] = 'n'; },
         "Software\\Vantorix\\Vantorix", "path", HiveError::BadRecord},
        {"value name longer than its cell",
         [](Bytes& b, const Located& l) { b[record(l.path) + 3] = 0x40; },
         "Software\\Vantorix\\Vantorix", "path", HiveError::BadRecord},
        {"value data beyond the bins",
         [](Bytes& b, const Located& l) { put32(b, record(l.path) + 8, 0x7FFFFF00); },
         "Software\\Vantorix\\Vantorix", "path", HiveError::BadCell},
        {"value data larger than its cell",
         [](Bytes& b, const Located& l) { put32(b, record(l.path) + 4, 4000); },
         "Software\\Vantorix\\Vantorix", "path", HiveError::BadRecord},
        {"inline data longer than four bytes",
         [](Bytes& b, const Located& l) { put32(b, record(l.path) + 4, 0x80000005u); },
         "Software\\Vantorix\\Vantorix", "path", HiveError::BadRecord},
        {"big data: a segment beyond the bins",
         [](Bytes& b, const Located& l) {
             const auto db = get32(b, record(l.big) + 8);
             // The way to a segment is value record, `db` record, segment list, segment. Entries
             // of the list are 4 bytes each, so `+ 4` hits the second one and leaves the first
             // segment readable.
             put32(b, record(get32(b, record(db) + 4)) + 4, 0x7FFFFFF0);
         },
         "Software\\Vantorix\\Vantorix", "big", HiveError::BadCell},
        {"big data: fewer segments than the size needs",
         [](Bytes& b, const Located& l) { b[record(get32(b, record(l.big) + 8)) + 2] = 2; },
         "Software\\Vantorix\\Vantorix", "big", HiveError::BadRecord},
        {"big data: more segments than its list holds",
         [](Bytes& b, const Located& l) { b[record(get32(b, record(l.big) + 8)) + 2] = 0xFF; },
         "Software\\Vantorix\\Vantorix", "big", HiveError::BadRecord},
        {"big data: the record is no db",
         [](Bytes& b, const Located& l) { b[record(get32(b, record(l.big) + 8))] = 'x'; },
         "Software\\Vantorix\\Vantorix", "big", HiveError::BadRecord},
        {"big data: a short segment",
         [](Bytes& b, const Located& l) {
             const auto list = get32(b, record(get32(b, record(l.big) + 8)) + 4);
             // The cell put in holds only the 32 bytes of the path text, while a segment in the
             // middle must be full. The offset is valid and the cell is in use, so only the check
             // of its length can notice.
             put32(b, record(list) + 4, get32(b, record(l.path) + 8));  // the small data cell as second segment
         },
         "Software\\Vantorix\\Vantorix", "big", HiveError::BadRecord},
        {"a later bin without its signature: it and the bins behind it are out of reach",
         [](Bytes& b, const Located& l) {
             // The first segment opens a bin of its own, right after that bin's header.
             const auto list = get32(b, record(get32(b, record(l.big) + 8)) + 4);
             // A cell offset less the 32-byte header is the start of its bin, here the first byte
             // of the signature. `open` must still succeed, because the first bin and the root key
             // are untouched.
             b[4096 + get32(b, record(list)) - 32] = 'X';
         },
         // The writer puts a key's subkey list after its subkeys' records, so behind the segments.
         "Software\\Vantorix\\Vantorix", nullptr, HiveError::BadCell},
    };
    for (const auto& c : cases) {
        Bytes file = sound.file;
        c.damage(file, sound);
        auto hive = RegistryHive::open(file);
        // A failure here would mean that `open` looks at records below the root, which these cases
        // expect it to leave for the lookups.
        ASSERT_TRUE(hive) << c.why << ": " << hive_error_text(hive.error());
        auto k = hive->find_key(hive->root(), c.key);
        // Without a value name the damage lies on the way to the key, and the key lookup itself
        // has to report it.
        if (!c.value) {
            ASSERT_FALSE(k) << c.why;
            EXPECT_EQ(k.error(), c.expected) << c.why << ": " << hive_error_text(k.error());
            continue;
        }
        ASSERT_TRUE(k) << c.why << ": " << hive_error_text(k.error());
        auto v = hive->find_value(*k, c.value);
        // Damage to the value list or to a value's record may show in `find_value`, damage to the
        // data only in `read_string`. Either step may report it, but the error must be the
        // expected one.
        if (!v) {
            EXPECT_EQ(v.error(), c.expected) << c.why << ": " << hive_error_text(v.error());
            continue;
        }
        auto text = hive->read_string(*v);
        // Reaching this point with a text would mean that damaged data had been returned as if it
        // were sound.
        ASSERT_FALSE(text) << c.why;
        EXPECT_EQ(text.error(), c.expected) << c.why << ": " << hive_error_text(text.error());
    }
}

}  // namespace
}  // namespace vantorix::platform
