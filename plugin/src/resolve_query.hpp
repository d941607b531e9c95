#pragma once
// Asking DaVinci Resolve which media file the current timeline clip comes from, through its
// scripting tool fuscript run as a child process, and reading the six lines it prints.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::plugin {

struct CurrentFileInfo {
    std::string file_path;
    std::optional<std::string> project_path;
    double fps = 0.0;
    double duration_s = 0.0;
    std::uint64_t frame_count = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string pixel_aspect_ratio;
    bool operator==(const CurrentFileInfo&) const = default;
};

// The multi-line debug form: the type name, then one "    field: value," line per field.
std::string current_file_info_debug(const CurrentFileInfo& info);

// The query's result slot, shared between the query's thread and the render threads.
struct QuerySlot {
    std::mutex mutex;
    std::optional<CurrentFileInfo> value;
};

// The name of Resolve's scripting tool on this system ("fuscript", or "fuscript.exe").
std::string_view fuscript_name();

// The absolute path of the scripting tool in the host's working directory, where Resolve keeps
// it; none when there is none (the "LoadCurrent" button is then not offered).
std::optional<std::string> find_fuscript();

// The two Lua scripts passed with "-x".
extern const std::string_view kQueryScript;
extern const std::string_view kRefreshScript;

// The failure message box's title and text.
extern const std::string_view kQueryFailedTitle;
extern const std::string_view kQueryFailedText;

// What one run of the query printed, read as the query reads it.
enum class QueryOutcome : std::uint8_t {
    Stored,    // the info is complete: stored, and the second run follows
    Failed,    // not six lines, or text on standard error: the two Debug records and the message box
    Silent,    // six lines without a usable frame rate, frame count, duration or file path
};
struct ParsedQuery {
    QueryOutcome outcome = QueryOutcome::Silent;
    CurrentFileInfo info;  // the six lines read (project_path not yet looked for)
    std::string standard_output;  // as text (empty when it was not UTF-8)
    std::string standard_error;
};
ParsedQuery parse_query_output(std::string_view standard_output, std::string_view standard_error);

// The project file for a media file: "<stem>.vantorix" beside it when it exists, else the
// best "<stem><separator>...vantorix" in its folder (see resolve_query.cpp); none when there is
// none.
std::optional<std::string> find_project_for(std::string_view media_path);

// Runs the whole query (both runs of `fuscript`) on the calling thread; `show_failure` shows the
// failure message box. The slot and flag are written as the query's steps say.
// A query that has not answered in `timeout` is killed and counts as one that could not run.
using FailureReporter = void (*)(std::string_view title, std::string_view text);
inline constexpr std::chrono::milliseconds kQueryTimeout{20'000};
void query_current_file(const std::string& fuscript, const std::shared_ptr<QuerySlot>& result,
                        const std::shared_ptr<std::atomic<bool>>& done, FailureReporter show_failure,
                        std::chrono::milliseconds timeout = kQueryTimeout);

// Starts query_current_file on a detached thread and returns at once. False when no thread could
// be started (nothing else happens then).
bool start_resolve_query(std::string fuscript, std::shared_ptr<QuerySlot> result,
                         std::shared_ptr<std::atomic<bool>> done, FailureReporter show_failure);

}  // namespace vantorix::plugin
