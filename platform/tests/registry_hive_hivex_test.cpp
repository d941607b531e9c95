// The hive reader against hivex, a registry hive library nobody here wrote: hives that hivex wrote
// (merged from .reg files, or changed with hivexsh) read back through our reader, and hives of our
// test writer read by hivex, so the writer the Windows tests rely on writes what hivex accepts.

#include "vantorix/platform/registry_hive.hpp"

#include "vantorix/platform/system.hpp"
#include "vantorix/platform/testing/hive_writer.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>

#if VANTORIX_ORACLE_TESTS

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using Bytes = std::vector<std::uint8_t>;
using testing::HiveWriterKey;
using testing::utf16le;

// The command's standard output; its exit status in `status`.
std::string run(const std::string& command, int* status = nullptr) {
    // The pipe is read to its end before pclose, so a command with much output can't block on a
    // full pipe while we wait for it to exit. On a normal run `status` is the raw wait status of
    // pclose, so compare it with 0 and don't take it for an exit code; -1 with empty output means
    // the shell could not be started.
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int rc = ::pclose(p);
        if (status) *status = rc;
    } else if (status) {
        *status = -1;
    }
    return out;
}

// Single quotes make the shell take spaces and backslashes in the path literally. The path itself
// must hold no single quote, since that would end the quoting.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Binary mode keeps every byte as it is on disk. A file that can't be opened gives an empty
// vector, not an error.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const Bytes& b) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and a command started next sees all of it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A .reg file's hex(type): form of `bytes`.
std::string reg_hex(std::uint32_t type, const Bytes& bytes) {
    std::string out = "hex(" + std::to_string(type) + "):";
    // Room for the longest piece: a comma, two hex digits and the terminating NUL. Only the first
    // byte goes without a comma, so type 1 with the bytes 41 00 gives "hex(1):41,00".
    char hex[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%s%02x", i ? "," : "", bytes[i]);
        out += hex;
    }
    return out;
}

// Each test gets a directory of its own, puts a hive there, lets the hivex programs change or read
// it as a separate process, and then compares. All exchange with hivex goes through files and the
// programs' output, so a hive must be written out before a command runs and read again afterwards.
class Hivex : public ::testing::Test {
protected:
    void SetUp() override {
        // This stands before `dir_` is set, so a test that ends here leaves `dir_` empty and
        // TearDown has nothing to delete.
        VX_REQUIRE_ORACLE(vantorix::testing::has_program("hivexregedit") && vantorix::testing::has_program("hivexsh") &&
                              vantorix::testing::has_program("hivexget"),
                          "hivex (libhivex-bin, libwin-hivex-perl)");
        // The process id and the test's name keep tests that run at the same time out of each
        // other's files.
        dir_ = fs::temp_directory_path() / ("vx_hivex_" + std::to_string(process_id()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a directory behind under a process id now used
        // again.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // A hive holding only its root key, for hivex to fill.
    fs::path empty_hive(const std::string& name) {
        HiveWriterKey root;
        root.name = "ROOT";
        const fs::path p = dir_ / name;
        write_file(p, testing::write_hive(root));
        return p;
    }
    // Merges `reg_text` into `hive` in place; the version line and the blank line after it are
    // added here, so callers pass only key sections. The ASSERT returns from this helper alone,
    // and the calling test carries on after a failure. The .reg file is overwritten by each call.
    void merge(const fs::path& hive, const std::string& reg_text) {
        const fs::path reg = dir_ / "merge.reg";
        std::ofstream(reg, std::ios::binary) << "Windows Registry Editor Version 5.00\n\n" << reg_text;
        int status = 0;
        // The error stream is joined to the output so that a failed merge shows hivex's own
        // message in the assertion.
        const std::string out = run("hivexregedit --merge " + quoted(hive) + " " + quoted(reg) + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
    }
    fs::path dir_;
};

// The same table is used three ways: to build the .reg text, to check our reader's strings or
// errors, and to check the raw bytes. A new row therefore needs a right-hand side that
// hivexregedit understands and the result `read_string` gives for it.
TEST_F(Hivex, ValuesHivexWroteReadBack) {
    const fs::path hive = empty_hive("values.dat");
    // 30000 UTF-16 units and the NUL make 60002 bytes, far more than a short value. The letters
    // repeat every 23 units, so a lost or swapped piece shifts the text and shows, unless its
    // length is a multiple of 46 bytes.
    const Bytes big = [] {
        std::u16string text;
        for (int i = 0; i < 30000; ++i) text.push_back(char16_t(u'A' + i % 23));
        return utf16le(text);
    }();
    // `expected` holds either the UTF-8 text or the error. Strings with a NUL inside carry the
    // `sv` suffix, because a plain literal would be cut at its first NUL before it reached the
    // file. A lone surrogate is expected as U+FFFD, which is EF BF BD in UTF-8.
    struct Case {
        const char* name;
        std::string reg;  // the right-hand side in the .reg file
        std::expected<std::string, HiveError> expected;
    } cases[] = {
        {"lastProject", "\"C:\\\\Users\\\\me\\\\clip 1.vantorix\"", "C:\\Users\\me\\clip 1.vantorix"},
        {"exeLocation", reg_hex(2, utf16le(u"%ProgramFiles%\\Vantorix\\vantorix.exe")), "%ProgramFiles%\\Vantorix\\vantorix.exe"},
        {"empty", reg_hex(1, utf16le(u"")), ""},
        {"short", reg_hex(1, utf16le(u"A")), "A"},
        {"middleNul", reg_hex(1, utf16le(u"C:\\a\0C:\\b"sv)), "C:\\a"},
        {"loneSurrogate", reg_hex(1, utf16le(u"x\xD800y"sv)), "x\xEF\xBF\xBDy"},
        {"nonAscii", reg_hex(1, utf16le(u"D:\\Résolve 日本 \U0001F3A5")), "D:\\R\xC3\xA9solve \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA5"},
        {"count", "dword:00000005", std::unexpected(HiveError::WrongType)},
        {"list", reg_hex(7, utf16le(u"a\0b\0"sv)), std::unexpected(HiveError::WrongType)},
        {"big", reg_hex(1, big), [] {
             std::string text;
             for (int i = 0; i < 30000; ++i) text.push_back(char('A' + i % 23));
             return text;
         }()},
    };
    // Parents are listed before their children, down to the key that takes the values.
    std::string reg = "[\\Software]\n\n[\\Software\\Vantorix]\n\n[\\Software\\Vantorix\\Vantorix]\n";
    for (const auto& c : cases) reg += "\"" + std::string(c.name) + "\"=" + c.reg + "\n";
    merge(hive, reg + "\n");

    const Bytes file = read_file(hive);
    auto h = RegistryHive::open(file);
    ASSERT_TRUE(h) << hive_error_text(h.error());
    // Two spellings of one path: neither the key lookup nor the value lookup below may depend on
    // letter case.
    for (const char* path : {"Software\\Vantorix\\Vantorix", "SOFTWARE\\vantorix\\VANTORIX"}) {
        auto key = h->find_key(h->root(), path);
        ASSERT_TRUE(key) << path << ": " << hive_error_text(key.error());
        for (const auto& c : cases) {
            // Values of a non-string type must be found here as well; it is `read_string` that
            // refuses them with WrongType.
            auto v = h->find_value(*key, c.name);
            ASSERT_TRUE(v) << c.name;
            EXPECT_EQ(h->read_string(*v), c.expected) << c.name;
            std::string upper = c.name;
            // The names in the table are ASCII, so changing them byte by byte is enough. The cast
            // is needed because toupper is undefined for negative char values.
            for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(h->find_value(*key, upper).has_value(), true) << upper;
        }
    }
    // hivex's own reading of the plain strings (hivexget prints REG_SZ values as UTF-8 lines).
    for (const char* name : {"lastProject", "short", "nonAscii", "big"}) {
        std::string printed = run("hivexget " + quoted(hive) + " '\\Software\\Vantorix\\Vantorix' " + name);
        // hivexget ends the value with one newline, which is not part of the data.
        if (!printed.empty() && printed.back() == '\n') printed.pop_back();
        auto key = h->find_key(h->root(), "Software\\Vantorix\\Vantorix");
        EXPECT_EQ(h->read_string(*h->find_value(*key, name)), printed) << name;
    }
    // The raw bytes of every value hivex stored from its hex form.
    for (const auto& c : cases) {
        // rfind with position 0 tests for a prefix. Rows in quoted or dword form are skipped, as
        // they have no hex text to compare with.
        if (c.reg.rfind("hex(", 0) != 0) continue;
        auto key = h->find_key(h->root(), "Software\\Vantorix\\Vantorix");
        auto data = h->value_data(*h->find_value(*key, c.name));
        ASSERT_TRUE(data);
        // Index 4 is the digit after "hex(", so "hex(7):..." gives type 7; this works for
        // one-digit types only. The type is taken from the expected text, so the comparison is
        // about the bytes alone.
        EXPECT_EQ(reg_hex(std::uint32_t(c.reg[4] - '0'), *data), c.reg) << c.name;
    }
}

// hivex has to arrange 1500 sibling keys in its own subkey lists, and the reader must find each of
// them, whatever layout hivex picked. The names outside ASCII check the same for Latin-1 and wider
// text.
TEST_F(Hivex, ManySubkeysAndWideNamesHivexWrote) {
    const fs::path hive = empty_hive("many.dat");
    constexpr int kKeys = 1500;
    std::string reg = "[\\Software]\n\n[\\Software\\Many]\n\n";
    for (int i = 0; i < kKeys; ++i) reg += "[\\Software\\Many\\Key" + std::to_string(i) + "]\n\"n\"=dword:00000001\n\n";
    reg += "[\\Software\\Prüfung]\n\"Größe\"=\"latin\"\n\n[\\Software\\日本]\n\"名前\"=\"wide\"\n\n";
    merge(hive, reg);

    const Bytes file = read_file(hive);
    auto h = RegistryHive::open(file);
    ASSERT_TRUE(h) << hive_error_text(h.error());
    for (int i = 0; i < kKeys; ++i) {
        auto key = h->find_key(h->root(), "software\\MANY\\key" + std::to_string(i));
        ASSERT_TRUE(key) << i << ": " << hive_error_text(key.error());
        auto v = h->find_value(*key, "N");
        ASSERT_TRUE(v) << i;
        EXPECT_EQ(v->type, kRegDword);
        EXPECT_EQ(h->read_string(*v).error(), HiveError::WrongType);
        EXPECT_EQ(h->value_data(*v), (Bytes{1, 0, 0, 0}));
    }
    // One past the last key, and then a name that is a prefix of all 1500: a partial match must
    // not count.
    EXPECT_EQ(h->find_key(h->root(), "Software\\Many\\Key" + std::to_string(kKeys)).error(), HiveError::NotFound);
    EXPECT_EQ(h->find_key(h->root(), "Software\\Many\\Key").error(), HiveError::NotFound);
    // A null `text` means that the value lookup must fail although the key is found.
    struct Case {
        const char* key;
        const char* value;
        const char* text;
    } cases[] = {{"Software\\PRÜFUNG", "GRÖSSE", nullptr}, {"Software\\prüfung", "gröSSe", nullptr},
                 {"Software\\PRÜFUNG", "größe", "latin"}, {"Software\\日本", "名前", "wide"}};
    for (const auto& c : cases) {
        auto key = h->find_key(h->root(), c.key);
        ASSERT_TRUE(key) << c.key;
        auto v = h->find_value(*key, c.value);
        if (!c.text) {
            EXPECT_EQ(v.error(), HiveError::NotFound) << c.value;  // ß has no one-letter upper case
            continue;
        }
        ASSERT_TRUE(v) << c.value;
        EXPECT_EQ(h->read_string(*v), c.text);
    }

    // Damaged copies of hivex's file are refused with the reason.
    struct Damage {
        std::size_t at;
        HiveError expected;
    } damages[] = {{0, HiveError::BadSignature}, {200, HiveError::BadChecksum}, {508, HiveError::BadChecksum}};
    for (const auto& d : damages) {
        Bytes bad = file;
        // Flipping one bit is bound to change the XOR checksum. Offset 0 breaks the checksum too,
        // yet BadSignature is expected, so the signature has to be checked first. Offset 508 is
        // the stored checksum itself.
        bad[d.at] ^= 0x20;
        EXPECT_EQ(RegistryHive::open(bad).error(), d.expected) << d.at;
    }
}

TEST_F(Hivex, HivexshChangesToOurHive) {
    // Our writer's hive, then keys and values added with hivexsh and committed.
    HiveWriterKey root;
    root.name = "ROOT";
    HiveWriterKey software;
    software.name = "Software";
    HiveWriterKey vantorix;
    vantorix.name = "Vantorix";
    vantorix.subkeys.push_back(HiveWriterKey{"Vantorix", {{"lastProject", kRegSz, utf16le(u"C:\\old.vantorix"), false}}, {}, false, testing::HiveListKind::Lf, 0});
    // push_back copies the key, so the tree is built from the leaves up; a change to `vantorix`
    // after this line would not reach the hive.
    software.subkeys.push_back(vantorix);
    root.subkeys.push_back(software);
    const fs::path hive = dir_ / "changed.dat";
    write_file(hive, testing::write_hive(root));

    const fs::path script = dir_ / "script.txt";
    // `setval N` reads N pairs of lines, a name and then a typed value, and replaces all values of
    // the current key. The count must match the pairs that follow, or the next command would be
    // taken for a name. Without `commit` nothing is written to the file.
    std::ofstream(script) << "cd \\Software\\Vantorix\\Vantorix\n"
                             "setval 3\n"
                             "lastProject\nstring:C:\\new project.vantorix\n"
                             "exeLocation\nexpandstring:%LOCALAPPDATA%\\Vantorix\\vantorix.exe\n"
                             "count\ndword:0x2a\n"
                             "cd \\Software\n"
                             "add Added\n"
                             "cd Added\n"
                             "setval 1\nname\nstring:added\n"
                             "commit\n";
    int status = 0;
    const std::string out = run("hivexsh -w " + quoted(hive) + " < " + quoted(script) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;

    const Bytes file = read_file(hive);
    auto h = RegistryHive::open(file);
    ASSERT_TRUE(h) << hive_error_text(h.error());
    auto key = h->find_key(h->root(), "Software\\Vantorix\\Vantorix");
    ASSERT_TRUE(key);
    EXPECT_EQ(h->read_string(*h->find_value(*key, "lastProject")), "C:\\new project.vantorix");
    EXPECT_EQ(h->read_string(*h->find_value(*key, "EXELOCATION")), "%LOCALAPPDATA%\\Vantorix\\vantorix.exe");
    // The script's dword 0x2a is stored with its lowest byte first.
    EXPECT_EQ(h->value_data(*h->find_value(*key, "count")), (Bytes{0x2a, 0, 0, 0}));
    auto added = h->find_key(h->root(), "SOFTWARE\\added");
    ASSERT_TRUE(added);
    EXPECT_EQ(h->read_string(*h->find_value(*added, "name")), "added");
}

TEST_F(Hivex, HivexReadsOurWritersHives) {
    // Every list kind and big data, as the Windows tests' hives use them: hivex must list the same.
    for (const auto kind : {testing::HiveListKind::Li, testing::HiveListKind::Lf, testing::HiveListKind::Lh}) {
        HiveWriterKey many;
        many.name = "Many";
        many.list_kind = kind;
        // 0 keeps all subkeys in one list. With 50, the 120 keys are split into lists of 50, 50
        // and 20 under an index root, so hivex reads that form too.
        many.leaf_size = kind == testing::HiveListKind::Lh ? 50 : 0;
        for (int i = 0; i < 120; ++i) {
            std::string name = "K";  // appended, not "K" + ...: g++ 12 warns falsely about that
            name += std::to_string(i);
            // Every third name is stored as UTF-16 and the others compressed, so both forms stand
            // in the same list.
            many.subkeys.push_back(HiveWriterKey{name, {}, {}, i % 3 == 0, kind, 0});
        }
        HiveWriterKey root;
        root.name = "ROOT";
        root.values.push_back({"big", kRegSz, utf16le(std::u16string(20000, u'q')), false});
        root.values.push_back({"wide", kRegExpandSz, utf16le(u"%A%"), true});
        root.subkeys.push_back(many);
        const fs::path hive = dir_ / "ours.dat";
        write_file(hive, testing::write_hive(root));
        int status = 0;
        // hivexsh prints one line for each subkey. Its error messages are joined in, so they would
        // upset the line count below.
        const std::string listing = run("printf 'cd Many\\nls\\n' | hivexsh " + quoted(hive) + " 2>&1", &status);
        ASSERT_EQ(status, 0) << listing;
        int lines = 0;
        for (char ch : listing) lines += ch == '\n';
        EXPECT_EQ(lines, 120) << listing.substr(0, 200);
        // 20000 letters and the NUL take 40002 bytes, so hivex has to put big data together again
        // from its segments.
        EXPECT_EQ(run("hivexget " + quoted(hive) + " '\\' big"), std::string(20000, 'q') + "\n");
        EXPECT_EQ(run("hivexget " + quoted(hive) + " '\\' wide"), "%A%\n");
    }
}

}  // namespace
}  // namespace vantorix::platform

#endif
