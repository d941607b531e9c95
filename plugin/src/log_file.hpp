#pragma once
// The plug-in's log file: beside the plug-in binary with its name and the extension "log", or in
// the user's temporary folder; one per process, installed by the first Describe that reaches it.

#include "vantorix/ofx/suites.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/private_file.hpp"

#include <array>
#include <mutex>
#include <string>
#include <string_view>

namespace vantorix::plugin {

// Targets whose quieter records stay out of the file: the MP4 box parser's per-box traces (its
// warnings about a damaged file are kept: they say what was skipped) and the OFX binding's per-call
// traces ("ofx" matches every target starting with those letters). A record of such a target is
// written only at `kept` or a more severe level; Off keeps none.
struct IgnoredTarget {
    std::string_view prefix;
    log::Level kept;
};
inline constexpr std::array<IgnoredTarget, 2> kIgnoredTargets{{
    {"korvel::mp4", log::Level::Warn},
    {"ofx", log::Level::Off},
}};

// Writes Error to Debug records as lines of log::format_line, one whole record at a time.
class FileLogger final : public log::Logger {
public:
    explicit FileLogger(platform::PrivateFile file) : file_(std::move(file)) {}
    bool enabled(log::Level level, std::string_view target) const override;
    void log(const log::Record& record) override;
    // Closes the file; later records are dropped. Skipped (false) while a record is being written.
    bool close();

private:
    std::mutex mutex_;
    platform::PrivateFile file_;
};

// "<folder>/<name>.log" for the plug-in path "<folder>/<name>.<ext>" ("<folder>/<name>.log" when the
// last component has no extension).
std::string log_path_beside(std::string_view plugin_path);

// "<temporary folder>/vantorix-ofx-<user>.log": per user, so that one user's file cannot be
// taken over, or read, by another in a shared temporary folder.
std::string fallback_log_path();

// Opens the log file (beside the plug-in named by the descriptor's "OfxPluginPropFilePath", else
// the fallback) and installs it as the process's logger, at level Debug. True when a file was
// opened, even when another logger was installed first (the new one is then dropped).
bool install_log_file(const ofx::PropertySetHandle& descriptor);

}  // namespace vantorix::plugin
