#include "vantorix/platform/app_settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;

TEST(AppSettings, IniValues) {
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

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vx_settings_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "xdg" / "Vantorix");
        fs::create_directories(root_ / "home" / ".config" / "Vantorix");
        save("XDG_CONFIG_HOME");
        save("HOME");
        ::setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        fs::remove_all(root_);
    }
    void save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    void write_conf(const fs::path& dir, const std::string& text) {
        std::ofstream(dir / "Vantorix" / "Vantorix.conf", std::ios::binary) << text;
    }
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SettingsFile, ConfigHomeAndItsFallback) {
    write_conf(root_ / "xdg", "[General]\nlastProject=/x/from-xdg.vantorix\n");
    write_conf(root_ / "home" / ".config", "[General]\nlastProject=/x/from-home.vantorix\n");
    EXPECT_EQ(read_app_setting("lastProject"), "/x/from-xdg.vantorix");
    EXPECT_EQ(read_app_setting("exeLocation"), std::nullopt);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(read_app_setting("lastProject"), "/x/from-home.vantorix");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // ignored
    EXPECT_EQ(read_app_setting("lastProject"), "/x/from-home.vantorix");
    ::unsetenv("HOME");
    EXPECT_EQ(read_app_setting("lastProject"), std::nullopt);
}

TEST_F(SettingsFile, UnreadableValuesAreAbsent) {
    write_conf(root_ / "xdg", "[General]\nlastProject=/x/\xFF.vantorix\n");
    EXPECT_EQ(read_app_setting("lastProject"), std::nullopt);
    fs::remove(root_ / "xdg" / "Vantorix" / "Vantorix.conf");
    fs::create_directories(root_ / "xdg" / "Vantorix" / "Vantorix.conf");  // a folder in its place
    EXPECT_EQ(read_app_setting("lastProject"), std::nullopt);
}

TEST_F(SettingsFile, ExecutableLocationMustBeAnAbsoluteExecutableFile) {
    const fs::path exe = root_ / "vantorix";
    const fs::path plain = root_ / "notes.txt";
    std::ofstream(exe) << "#!/bin/sh\n";
    std::ofstream(plain) << "x";
    ::chmod(exe.c_str(), 0755);
    ::chmod(plain.c_str(), 0644);
    fs::create_symlink(exe, root_ / "link");
    struct Case {
        std::string stored;
        bool used;
    } cases[] = {
        {exe.string(), true},
        {(root_ / "link").string(), true},  // a link to an executable file
        {plain.string(), false},            // not executable
        {root_.string(), false},            // a folder
        {(root_ / "missing").string(), false},
        {"vantorix", false},                // relative: would run whatever the current folder holds
        {"./vantorix", false},
        {"", false},
    };
    for (const auto& c : cases) {
        write_conf(root_ / "xdg", "[General]\nexeLocation=" + c.stored + "\n");
        ASSERT_EQ(read_app_setting("exeLocation"), c.stored);
        EXPECT_EQ(app_executable_location().has_value(), c.used) << c.stored;
        if (c.used) {
            EXPECT_EQ(*app_executable_location(), c.stored);
        }
    }
}

}  // namespace
}  // namespace vantorix::platform
