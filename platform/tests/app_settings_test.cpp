/*
 * Tests how the desktop application's settings are found and read: the INI text, the INI file of
 * POSIX systems, the Windows registry and the hive of a store package. Each fixture makes a folder
 * named after the process id and removes it afterwards. SettingsFile lays out the configuration
 * folders by hand, SettingsStore goes through the AppSettingsStore of the system it runs on, and
 * StorePackage passes its own folder in place of LOCALAPPDATA. Most tests are tables of cases, in
 * which an absent setting (none) is kept apart from an empty one.
 */
#include "vantorix/platform/app_settings.hpp"

#include "vantorix/platform/file.hpp"
#include "vantorix/platform/registry_hive.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/testing/fixtures.hpp"
#include "vantorix/platform/testing/hive_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;

TEST(AppSettings, IniValues) {
    // Mixes both line ends, blanks around the equals sign, a quoted value with escapes, a name
    // given twice, and [General] in two spellings with another section between them.
    const std::string text =
        "; written by the desktop application\r\n"
        "top=before any section\n"
        "[General]\n"
        "exeLocation=/opt/Vantorix/vantorix\r\n"
        "LastProject = \"/home/me/a \\\"b\\\".vantorix\"\n"
        "dup=first\n"
        "dup=second\n"
        "empty=\n"
        "[Window]\n"
        "geometry=1,2\n"
        "exelocation=/elsewhere\n"
        "[general]\n"
        "again=yes\n";
    // A value of none means that the name must not be found. geometry is such a case, since it
    // stands in [Window] alone, while empty is found with an empty text.
    struct Case {
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"exeLocation", "/opt/Vantorix/vantorix"},  // a later section does not override it
        {"EXELOCATION", "/opt/Vantorix/vantorix"},
        {"lastProject", "/home/me/a \"b\".vantorix"},
        {"top", "before any section"},
        {"dup", "second"},
        {"empty", ""},
        {"geometry", std::nullopt},
        {"again", "yes"},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_ini_value(text, c.name), c.value) << c.name;
}

// ---- the INI file of POSIX systems: where it is looked for

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp at once, with root_ still empty.
        if (!posix_paths()) GTEST_SKIP() << "this system keeps the settings in the registry";
        root_ = fs::temp_directory_path() / ("vx_settings_" + std::to_string(process_id()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "xdg" / "Vantorix");
        fs::create_directories(root_ / "home" / ".config" / "Vantorix");
        // Both variables are replaced, so the settings of whoever runs the tests are neither read
        // nor needed.
        env_.set("XDG_CONFIG_HOME", path_to_utf8(root_ / "xdg"));
        env_.set("HOME", path_to_utf8(root_ / "home"));
    }
    void TearDown() override {
        // TearDown also runs after a skip, when there is no folder to remove.
        if (!root_.empty()) fs::remove_all(root_);
    }
    void write_conf(const fs::path& dir, const std::string& text) {
        std::ofstream(dir / "Vantorix" / "Vantorix.conf", std::ios::binary) << text;
    }
    fs::path root_;
    // Puts the variables back when the fixture object is destroyed, which is after TearDown.
    testing::ScopedEnvironment env_;
};

TEST_F(SettingsFile, ConfigHomeAndItsFallback) {
    // The two files hold different values, so each answer shows which file it came from.
    write_conf(root_ / "xdg", "[General]\nlastProject=/x/from-xdg.vantorix\n");
    write_conf(root_ / "home" / ".config", "[General]\nlastProject=/x/from-home.vantorix\n");
    EXPECT_EQ(read_app_setting("lastProject"), "/x/from-xdg.vantorix");
    // The file is there but lacks this name.
    EXPECT_EQ(read_app_setting("exeLocation"), std::nullopt);
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(read_app_setting("lastProject"), "/x/from-home.vantorix");
    env_.set("XDG_CONFIG_HOME", "relative/config");  // ignored
    EXPECT_EQ(read_app_setting("lastProject"), "/x/from-home.vantorix");
    // XDG_CONFIG_HOME is still the relative path, so with HOME gone too no folder is left to look
    // in.
    env_.set("HOME", std::nullopt);
    EXPECT_EQ(read_app_setting("lastProject"), std::nullopt);
}

TEST_F(SettingsFile, UnreadableValuesAreAbsent) {
    // The byte 0xFF occurs in no valid UTF-8. The whole value counts as absent; it is not returned
    // with the byte dropped or replaced.
    write_conf(root_ / "xdg", "[General]\nlastProject=/x/\xFF.vantorix\n");
    EXPECT_EQ(read_app_setting("lastProject"), std::nullopt);
    fs::remove(root_ / "xdg" / "Vantorix" / "Vantorix.conf");
    fs::create_directories(root_ / "xdg" / "Vantorix" / "Vantorix.conf");  // a folder in its place
    EXPECT_EQ(read_app_setting("lastProject"), std::nullopt);
}

// ---- the store of this system, written as the desktop application writes it

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = testing::AppSettingsStore::open();
        // A failure here ends SetUp, and GoogleTest then leaves out the test's body, so the tests
        // may use store_ without a check.
        ASSERT_TRUE(store) << store.error();
        store_ = std::move(*store);
        root_ = fs::temp_directory_path() / ("vx_settings_exe_" + std::to_string(process_id()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        // Ends the redirection of the settings here, before the fixture's own folder goes, and not
        // later with the fixture object.
        store_.reset();
        fs::remove_all(root_);
    }
    void write(std::string_view name, std::string_view value) {
        auto r = store_->write(name, value);
        // ASSERT_TRUE returns from this helper alone: after a failed write the calling test is
        // marked as failed but goes on.
        ASSERT_TRUE(r) << r.error();
    }
    std::unique_ptr<testing::AppSettingsStore> store_;
    fs::path root_;
};

TEST_F(SettingsStore, ExeLocationAndLastProjectRoundTrip) {
    const std::string exe = path_to_utf8(root_ / "Vantorix Desktop" / "vantorix.exe");
    // Blanks, an accent and Japanese characters must survive the way into the store and back.
    // Neither path has to exist, as they are just texts here.
    const std::string project = path_to_utf8(root_ / u8"Projekte für Résolve 日本" / "clip 1.vantorix");
    // A new store is empty, so nothing found below can be left over from the machine's own
    // settings.
    EXPECT_EQ(read_app_setting("exeLocation"), std::nullopt);
    write("exeLocation", exe);
    write("lastProject", project);
    EXPECT_EQ(read_app_setting("exeLocation"), exe);
    EXPECT_EQ(read_app_setting("lastProject"), project);
    EXPECT_EQ(read_app_setting("LASTPROJECT"), project);  // names compare without case
    EXPECT_EQ(read_app_setting("missing"), std::nullopt);
    // Replaces the project with an empty text, which must be read as an empty value and not as a
    // missing one.
    write("lastProject", "");
    EXPECT_EQ(read_app_setting("lastProject"), "");
}

TEST_F(SettingsStore, ExecutableLocationMustBeAnAbsoluteExecutableFile) {
    const fs::path exe = root_ / "vantorix.exe";
    const fs::path plain = root_ / "notes.txt";
    std::ofstream(exe) << "#!/bin/sh\n";
    std::ofstream(plain) << "x";
    // Windows files carry no right to run them: there any regular file counts.
    bool plain_runs = true;
    // Where the right to run can be set, notes.txt loses it and must be turned down. Elsewhere
    // plain_runs stays true, and the same row expects the file to be accepted.
    if (auto r = testing::set_executable(exe, true); r) {
        ASSERT_TRUE(testing::set_executable(plain, false));
        plain_runs = false;
    } else {
        testing::report_missing_fixture("a file without the right to run it", r.error());
    }
    struct Case {
        std::string stored;
        bool used;
    } cases[] = {
        {path_to_utf8(exe), true},
        {path_to_utf8(plain), plain_runs},
        {path_to_utf8(root_), false},  // a folder
        {path_to_utf8(root_ / "missing"), false},
        {"vantorix.exe", false},  // relative: would run whatever the current folder holds
        {"./vantorix.exe", false},
        {"", false},
    };
    // A vector, since the row for the link is added only where a link can be made.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (auto link = testing::make_symlink(exe, root_ / "link"); link) {
        all.push_back({path_to_utf8(root_ / "link"), true});  // a link to an executable file
    } else {
        testing::report_missing_fixture("a symbolic link to the executable", link.error());
    }
    for (const auto& c : all) {
        write("exeLocation", c.stored);
        // Checks the stored text first, so that an absent location below is due to the check of
        // the path and not to a value that was never stored.
        ASSERT_EQ(read_app_setting("exeLocation"), c.stored);
        EXPECT_EQ(app_executable_location().has_value(), c.used) << c.stored;
        if (c.used) {
            // The path comes back as it was stored: for the link it is the link's own path, not
            // that of vantorix.exe.
            EXPECT_EQ(*app_executable_location(), c.stored);
        }
    }
}

// ---- registry values of every shape (Windows)

std::vector<std::uint8_t> utf16_bytes(std::u16string_view text) {
    // Adds no NUL, so each case below decides for itself whether and where one stands.
    std::vector<std::uint8_t> out;
    for (char16_t u : text) {
        out.push_back(std::uint8_t(u & 0xFF));
        out.push_back(std::uint8_t(u >> 8));
    }
    return out;
}

TEST_F(SettingsStore, RegistryValuesAreStringsUpToTheirFirstNul) {
    using namespace std::literals;
    if (posix_paths()) GTEST_SKIP() << "this system keeps the settings in a file";
    constexpr std::uint32_t kSz = 1, kExpandSz = 2, kDword = 4, kMultiSz = 7;  // REG_SZ, ...
    // The sv suffix matters in the rows with a NUL: without it the literal would end at its first
    // NUL. The empty text is one NUL, two bytes, and reads as an empty value, while a value of no
    // bytes at all reads as absent.
    struct Case {
        const char* why;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
        std::optional<std::string> expected;
    } cases[] = {
        {"with its NUL", kSz, utf16_bytes(u"C:\\A\\b.vantorix\0"sv), "C:\\A\\b.vantorix"},
        {"without a NUL the last character stays", kSz, utf16_bytes(u"C:\\A\\b.vantorix"sv), "C:\\A\\b.vantorix"},
        {"an odd byte at the end is no character", kSz, [] { auto d = utf16_bytes(u"ab"sv); d.push_back('c'); return d; }(),
         "ab"},
        {"cut at a NUL in the middle", kSz, utf16_bytes(u"C:\\a\0C:\\b\0"sv), "C:\\a"},
        {"the empty text", kSz, utf16_bytes(u"\0"sv), ""},
        {"no bytes at all", kSz, {}, std::nullopt},
        {"non-ASCII", kSz, utf16_bytes(u"D:\\Résolve 日本 \U0001F3A5\0"sv), "D:\\R\xC3\xA9solve \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA5"},
        {"an unpaired surrogate", kSz, utf16_bytes(u"C:\\\xD800x\0"sv), std::nullopt},
        {"REG_EXPAND_SZ", kExpandSz, utf16_bytes(u"%ProgramFiles%\\Vantorix\0"sv), std::nullopt},
        {"REG_MULTI_SZ", kMultiSz, utf16_bytes(u"a\0b\0\0"sv), std::nullopt},
        {"REG_DWORD", kDword, {1, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Every case writes the same name, so each replaces the data and the type of the one
        // before.
        auto r = store_->write_registry("lastProject", c.type, c.data);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read_app_setting("lastProject"), c.expected) << c.why;
    }
}

// ---- the store package's private hive

testing::HiveWriterKey settings_hive(std::vector<testing::HiveWriterValue> values) {
    // Built from the innermost key outwards, because push_back copies a key as it is at that
    // moment: a value added to settings later would not reach root. The result is ROOT, software,
    // VANTORIX, Vantorix, with the values in the last.
    testing::HiveWriterKey settings;
    settings.name = "Vantorix";
    settings.values = std::move(values);
    testing::HiveWriterKey vantorix;
    vantorix.name = "VANTORIX";  // the application's own spelling need not match ours
    vantorix.subkeys.push_back(settings);
    testing::HiveWriterKey software;
    software.name = "software";
    software.subkeys.push_back(vantorix);
    testing::HiveWriterKey root;
    root.name = "ROOT";
    root.subkeys.push_back(software);
    return root;
}

std::vector<std::uint8_t> hive_with(std::string name, std::uint32_t type, std::vector<std::uint8_t> data) {
    // The final false leaves the value's name to be stored as Latin-1 where it fits.
    return testing::write_hive(settings_hive({{std::move(name), type, std::move(data), false}}));
}

class StorePackage : public ::testing::Test {
protected:
    void SetUp() override {
        // This folder takes the place of LOCALAPPDATA and is passed to the reader as an argument.
        // No environment or registry is involved, so these tests run on every system.
        root_ = fs::temp_directory_path() / ("vx_store_package_" + std::to_string(process_id()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    // A package folder of that name below root_/Packages, holding `hive` as its User.dat.
    void add_package(const std::string& folder, const std::vector<std::uint8_t>& hive) {
        const fs::path dir = root_ / "Packages" / fs::u8path(folder) / "SystemAppData" / "Helium";
        fs::create_directories(dir);
        std::ofstream(dir / "User.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(hive.data()), std::streamsize(hive.size()));
    }
    std::string local() const { return path_to_utf8(root_); }
    fs::path root_;
};

TEST_F(StorePackage, SettingsFromThePackagesHive) {
    using namespace std::literals;
    // The folder's name is the identity followed by a further part, and the reader is given only
    // the identity to find it by.
    const std::string package = std::string(kStorePackageIdentity) + "8wekyb3d8bbwe";
    // asked is the name looked up, which may differ from the stored one in case or altogether.
    struct Case {
        const char* why;
        std::vector<std::uint8_t> hive;
        const char* asked;
        std::optional<std::string> expected;
    } cases[] = {
        {"REG_SZ", hive_with("lastProject", kRegSz, testing::utf16le(u"C:\\p\\clip.vantorix")), "lastProject", "C:\\p\\clip.vantorix"},
        {"names without case", hive_with("LastProject", kRegSz, testing::utf16le(u"C:\\x")), "LASTPROJECT", "C:\\x"},
        {"the empty text is a value", hive_with("lastProject", kRegSz, testing::utf16le(u"")), "lastProject", ""},
        {"REG_EXPAND_SZ unexpanded", hive_with("exeLocation", kRegExpandSz, testing::utf16le(u"%ProgramFiles%\\V\\v.exe")),
         "exeLocation", "%ProgramFiles%\\V\\v.exe"},
        {"cut at a NUL", hive_with("lastProject", kRegSz, testing::utf16le(u"C:\\a\0C:\\b"sv)), "lastProject", "C:\\a"},
        {"an unpaired surrogate replaced", hive_with("lastProject", kRegSz, testing::utf16le(u"C:\\\xD800"sv)), "lastProject",
         "C:\\\xEF\xBF\xBD"},
        {"REG_DWORD is no setting", hive_with("lastProject", kRegDword, {1, 0, 0, 0}), "lastProject", std::nullopt},
        {"another value", hive_with("exeLocation", kRegSz, testing::utf16le(u"C:\\v.exe")), "lastProject", std::nullopt},
        {"another key", testing::write_hive([] {
             // The three steps lead through software and VANTORIX to the innermost key. Renamed to
             // Other, it holds the right value under the wrong key.
             auto root = settings_hive({});
             root.subkeys[0].subkeys[0].subkeys[0].name = "Other";
             root.subkeys[0].subkeys[0].subkeys[0].values.push_back({"lastProject", kRegSz, testing::utf16le(u"x"), false});
             return root;
         }()), "lastProject", std::nullopt},
        {"a damaged hive", [] {
             auto h = hive_with("lastProject", kRegSz, testing::utf16le(u"C:\\x"));
             // Byte 300 lies in the part of the header that the checksum covers and that
             // write_hive leaves zero, so the checksum no longer matching is the one sign of
             // damage.
             h[300] ^= 1;
             return h;
         }(), "lastProject", std::nullopt},
        {"a registry export, not a hive", [] {
             const std::string text = "Windows Registry Editor Version 5.00\r\n";
             return std::vector<std::uint8_t>(text.begin(), text.end());
         }(), "lastProject", std::nullopt},
        {"an empty file", {}, "lastProject", std::nullopt},
    };
    for (const auto& c : cases) {
        // Takes the previous case's package away, so that each hive is looked at alone.
        fs::remove_all(root_ / "Packages");
        add_package(package, c.hive);
        EXPECT_EQ(read_store_package_setting(local(), c.asked), c.expected) << c.why;
    }
}

TEST_F(StorePackage, ThePackageFolderIsFoundByItsIdentity) {
    const auto hive = hive_with("lastProject", kRegSz, testing::utf16le(u"C:\\found"));
    EXPECT_EQ(read_store_package_setting(local(), "lastProject"), std::nullopt);  // no Packages folder
    fs::create_directories(root_ / "Packages");
    EXPECT_EQ(read_store_package_setting(local(), "lastProject"), std::nullopt);  // an empty one
    add_package("Other.App_8wekyb3d8bbwe", hive);
    // The identity has to stand at the start of the folder's name; here a character comes before
    // it.
    add_package("x" + std::string(kStorePackageIdentity) + "1", hive);
    // The identity without its last character must not match either. All three wrong folders hold
    // a good hive, so a false match would show as C:\found.
    add_package(std::string(kStorePackageIdentity.substr(0, kStorePackageIdentity.size() - 1)), hive);
    EXPECT_EQ(read_store_package_setting(local(), "lastProject"), std::nullopt);
    const std::string package = std::string(kStorePackageIdentity) + "8wekyb3d8bbwe";
    add_package(package, hive);
    EXPECT_EQ(read_store_package_setting(local(), "lastProject"), "C:\\found");

    // Backslashes anywhere in the folder's name are separators.
    std::string backslashed = local();
    // The same folder spelled with backslashes throughout, which must lead to the same hive on a
    // POSIX system too.
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(read_store_package_setting(backslashed, "lastProject"), "C:\\found");

    // A package without its hive, or a folder in the hive file's place, has no settings.
    fs::remove(root_ / "Packages" / package / "SystemAppData" / "Helium" / "User.dat");
    EXPECT_EQ(read_store_package_setting(local(), "lastProject"), std::nullopt);
    // The file was removed above, so a folder can now take its name.
    fs::create_directories(root_ / "Packages" / package / "SystemAppData" / "Helium" / "User.dat");
    EXPECT_EQ(read_store_package_setting(local(), "lastProject"), std::nullopt);
    EXPECT_EQ(read_store_package_setting(local() + "/missing", "lastProject"), std::nullopt);
}

// The whole lookup on Windows: the package's hive first, the live registry after it.
TEST_F(SettingsStore, ThePackagesHiveWinsOverTheRegistry) {
    if (posix_paths()) GTEST_SKIP() << "this system keeps the settings in a file";
    // Destroyed at the end of the test body, before TearDown ends the store. LOCALAPPDATA thus
    // first returns to the folder the store chose, and then the store puts back the original.
    testing::ScopedEnvironment env;
    const fs::path local = root_ / "Local";
    env.set("LOCALAPPDATA", path_to_utf8(local));
    // Stays in the registry for the whole test as the value to fall back on, so each answer shows
    // which of the two places it came from.
    write("lastProject", "C:\\from the registry.vantorix");
    EXPECT_EQ(read_app_setting("lastProject"), "C:\\from the registry.vantorix");  // no package yet

    const fs::path helium = local / "Packages" / (std::string(kStorePackageIdentity) + "8wekyb3d8bbwe") / "SystemAppData" / "Helium";
    fs::create_directories(helium);
    // Opening the file for writing empties it, so each hive replaces the one before in full, even
    // a longer one.
    auto put_hive = [&](const std::vector<std::uint8_t>& hive) {
        std::ofstream(helium / "User.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(hive.data()), std::streamsize(hive.size()));
    };
    // A text found in the hive wins, even an empty one or one of type REG_EXPAND_SZ. When the
    // value is missing, has another type or the hive cannot be read, the registry's answer is
    // expected.
    struct Case {
        const char* why;
        std::vector<std::uint8_t> hive;
        std::optional<std::string> expected;
    } cases[] = {
        {"the hive's value", hive_with("LASTPROJECT", kRegSz, testing::utf16le(u"C:\\from the hive.vantorix")), "C:\\from the hive.vantorix"},
        {"the hive's empty value", hive_with("lastProject", kRegSz, testing::utf16le(u"")), ""},
        {"REG_EXPAND_SZ in the hive", hive_with("lastProject", kRegExpandSz, testing::utf16le(u"%USERPROFILE%\\a.vantorix")),
         "%USERPROFILE%\\a.vantorix"},
        {"no such value in the hive", hive_with("exeLocation", kRegSz, testing::utf16le(u"C:\\v.exe")), "C:\\from the registry.vantorix"},
        {"a value of another type", hive_with("lastProject", kRegDword, {1, 0, 0, 0}), "C:\\from the registry.vantorix"},
        {"a damaged hive", [] {
             auto h = hive_with("lastProject", kRegSz, testing::utf16le(u"C:\\x"));
             // The hive is a 4096-byte header and one bin of 4096 bytes, so half of it is the
             // header alone: its checksum still holds, but the bins it announces are gone.
             h.resize(h.size() / 2);
             return h;
         }(), "C:\\from the registry.vantorix"},
    };
    for (const auto& c : cases) {
        put_hive(c.hive);
        EXPECT_EQ(read_app_setting("lastProject"), c.expected) << c.why;
    }
    // A good hive again, so that the registry's answer below is due to the missing LOCALAPPDATA
    // and not to the cut file of the last case.
    put_hive(hive_with("lastProject", kRegSz, testing::utf16le(u"C:\\from the hive.vantorix")));
    env.set("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(read_app_setting("lastProject"), "C:\\from the registry.vantorix");
    env.set("LOCALAPPDATA", path_to_utf8(local));
    // Neither the hive nor the registry has this name, so the fallback ends with no value.
    EXPECT_EQ(read_app_setting("missing"), std::nullopt);
}

}  // namespace
}  // namespace vantorix::platform
