/*
 * Asks a running Resolve, through its fuscript tool, which media file the current timeline item
 * uses, and looks for a project file beside that media. start_resolve_query runs the work on a
 * background thread, where query_current_file launches the process, parses the printed lines, adds
 * the project path and publishes the result. The caller shares two objects with that thread: a
 * mutex-guarded slot for the value and an atomic flag, set only after the slot is filled. When a
 * query gives no usable answer, both are left untouched. After a success, a second fuscript run
 * makes Resolve redraw the clip.
 */
#include "resolve_query.hpp"

#include "korvel/util/float_text.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/platform/background.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <system_error>
#include <thread>

namespace vantorix::plugin {

namespace {

constexpr const char* kTarget = "vantorix_ofx::fuscript";

// Unsigned decimal with an optional leading "+"; none for anything else or more than 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // std::from_chars takes no leading plus sign, so it is removed here. The digit test that
    // follows then rejects an empty rest or a second sign, as in "++5".
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text, so trailing characters such as the "p" in
    // "1080p" make the whole value none rather than 1080.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Turns an hours:minutes:seconds:frames timecode into seconds. At 24 fps, "00:01:10;12" gives 60 +
// 10 + 12/24 = 70.5. Fields that are not numbers are dropped, and unless exactly four remain the
// result is 0.0, which parse_query_output treats as unusable.
double parse_duration(std::string line, double fps) {
    std::replace(line.begin(), line.end(), ';', ':');
    std::vector<double> numbers;
    std::string_view rest = line;
    while (true) {
        const auto colon = rest.find(':');
        if (auto n = korvel::parse_f64(rest.substr(0, colon))) numbers.push_back(*n);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (numbers.size() != 4) return 0.0;
    // The floor of 1.0 keeps the division defined when the frame rate line did not parse and fps
    // is 0.
    return numbers[0] * 3600.0 + numbers[1] * 60.0 + numbers[2] + numbers[3] / std::max(fps, 1.0);
}

// One invalid sequence discards the whole text, not just the bad bytes. For standard output that
// leaves no lines, so the query counts as failed.
std::string utf8_or_empty(std::string_view bytes) {
    return platform::is_valid_utf8(bytes) ? std::string(bytes) : std::string();
}

// The system's metadata query succeeds, for any type of entry (a dangling link included).
bool entry_exists(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

// The refresh script goes in as a second "-x" after the query, so the refreshing run executes the
// query again as well; its output is not read.
std::vector<std::string> query_arguments(bool with_refresh) {
    std::vector<std::string> args{"-q", "-x", std::string(kQueryScript)};
    if (with_refresh) {
        args.emplace_back("-x");
        args.emplace_back(kRefreshScript);
    }
    return args;
}

}  // namespace

// The six prints are a contract with parse_query_output, which picks values by line position.
// Adding, removing or reordering a print needs the same change there.
const std::string_view kQueryScript =
    "p = Resolve():GetProjectManager():GetCurrentProject():GetCurrentTimeline():GetCurrentVideoItem():"
    "GetMediaPoolItem():GetClipProperty();\n                              "
    "print(p['FPS']);print(p['Frames']);print(p['Duration']);print(p['PAR']);print(p['Resolution']);"
    "print(p['File Path']);";

// Writes the property's own current value back, so the clip is touched without its flip setting
// changing.
const std::string_view kRefreshScript =
    "c = Resolve():GetProjectManager():GetCurrentProject():GetCurrentTimeline():GetCurrentVideoItem();\n"
    "                                          c:SetProperty('FlipX', c:GetProperty('FlipX'))";

const std::string_view kQueryFailedTitle = "Failed to query current video file path.";
const std::string_view kQueryFailedText =
    "This feature relies on external scripting and is only available in paid Resolve Studio. You have to allow "
    "executing scripts:\n\n"
    "Set \"Preferences -> General -> External scripting using\" to \"Local\".\n\n\n"
    "It must be the currently displayed video on the timeline.\n\n"
    "It is also impossible to query file path on a compound clip.\n\n"
    "In any case, you can just select the video or project file using the \"Browse\" button.";

std::string current_file_info_debug(const CurrentFileInfo& info) {
    std::string out = "CurrentFileInfo {\n    file_path: ";
    korvel::append_debug_quoted(out, info.file_path);
    out += ",\n    project_path: ";
    if (info.project_path) {
        out += "Some(\n        ";
        korvel::append_debug_quoted(out, *info.project_path);
        out += ",\n    )";
    } else {
        out += "None";
    }
    out += ",\n    fps: ";
    korvel::append_f64_debug(out, info.fps);
    out += ",\n    duration_s: ";
    korvel::append_f64_debug(out, info.duration_s);
    out += fmt::format(",\n    frame_count: {},\n    width: {},\n    height: {},\n    pixel_aspect_ratio: ",
                       info.frame_count, info.width, info.height);
    korvel::append_debug_quoted(out, info.pixel_aspect_ratio);
    out += ",\n}";
    return out;
}

std::string_view fuscript_name() { return platform::posix_paths() ? "fuscript" : "fuscript.exe"; }

std::optional<std::string> find_fuscript() { return platform::find_in_working_directory(fuscript_name()); }

ParsedQuery parse_query_output(std::string_view standard_output, std::string_view standard_error) {
    ParsedQuery parsed;
    parsed.standard_output = utf8_or_empty(standard_output);
    parsed.standard_error = utf8_or_empty(standard_error);
    std::vector<std::string> lines;
    // Trimming also removes a blank last line, so an empty file path leaves five lines and ends as
    // Failed, not Silent.
    std::string_view rest = korvel::trim_unicode_space(parsed.standard_output);
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    // Any non-blank error output fails the query, even when all six lines arrived.
    if (!korvel::trim_unicode_space(parsed.standard_error).empty() || lines.size() != 6) {
        parsed.outcome = QueryOutcome::Failed;
        return parsed;
    }
    CurrentFileInfo& info = parsed.info;
    info.fps = korvel::parse_f64(lines[0]).value_or(0.0);
    info.frame_count = parse_unsigned(lines[1]).value_or(0);
    // Needs info.fps from the first line already set, since the timecode's last field counts
    // frames.
    info.duration_s = parse_duration(lines[2], info.fps);
    info.pixel_aspect_ratio = lines[3];
    std::vector<std::uint64_t> size;
    std::string_view resolution = lines[4];
    // "1920x1080" splits into 1920 and 1080. A missing part leaves that dimension at 0, which does
    // not stop the result from being stored.
    while (true) {
        const auto x = resolution.find('x');
        if (auto n = parse_unsigned(resolution.substr(0, x))) size.push_back(*n);
        if (x == std::string_view::npos) break;
        resolution.remove_prefix(x + 1);
    }
    info.width = size.size() > 0 ? size[0] : 0;
    info.height = size.size() > 1 ? size[1] : 0;
    info.file_path = lines[5];
    // Values that are missing or zero give Silent: the script did run, so the caller shows no
    // scripting advice and stores nothing.
    const bool usable = info.fps > 0.0 && info.frame_count != 0 && info.duration_s > 0.0 && !info.file_path.empty();
    parsed.outcome = usable ? QueryOutcome::Stored : QueryOutcome::Silent;
    return parsed;
}

// Tries the exact sibling first, A001.vantorix for A001.mov, and lists the folder only when that
// is absent. None when nothing matches or the folder cannot be opened.
std::optional<std::string> find_project_for(std::string_view media_path) {
    namespace fs = std::filesystem;
    fs::path candidate = platform::path_from_utf8(media_path);
    candidate.replace_extension("vantorix");
    if (entry_exists(candidate)) return korvel::from_utf8_lossy(platform::path_to_utf8(candidate));

    // A project saved under a longer name, such as A001_graded.vantorix for A001.mov. The stem
    // must be followed by a separator, so that A0010.vantorix is not taken for A001's; among
    // several the listing's order (which differs between systems) does not decide: the names are
    // sorted and the first is taken.
    const std::string stem = korvel::from_utf8_lossy(platform::path_to_utf8(candidate.stem()));
    const fs::path folder = candidate.parent_path();
    if (stem.empty() || folder.empty()) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A listing that fails partway ends the search, but names gathered so far are still
        // considered.
        if (ec) break;
        const std::string name = korvel::from_utf8_lossy(platform::path_to_utf8(it->path().filename()));
        // The 9 is the length of ".vantorix". Requiring more than stem plus 9 guarantees a
        // character between the two, so the index below never lands on the extension's own dot.
        // For stem A001, "A001_graded.vantorix" has 20 characters against a limit of 13, and the
        // character tested is "_".
        if (name.size() <= stem.size() + 9 || !name.starts_with(stem) || !name.ends_with(".vantorix")) continue;
        const unsigned char next = static_cast<unsigned char>(name[stem.size()]);
        // Bytes from 0x80 up belong to non-ASCII UTF-8 characters and count as letters, so a stem
        // followed by an accented letter is a different name.
        const bool separator = !(std::isalnum(next) != 0 || next >= 0x80);
        if (separator) names.push_back(name);
    }
    if (names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end());
    const fs::path found = folder / platform::path_from_utf8(names.front());
    // The name went through a lossy UTF-8 conversion, so the rebuilt path may not name the listed
    // entry; it is checked again before being returned.
    if (!entry_exists(found)) return std::nullopt;
    return korvel::from_utf8_lossy(platform::path_to_utf8(found));
}

void query_current_file(const std::string& fuscript, const std::shared_ptr<QuerySlot>& result,
                        const std::shared_ptr<std::atomic<bool>>& done, FailureReporter show_failure,
                        std::chrono::milliseconds timeout) {
    const auto args = query_arguments(false);
    // Resolve answers in well under a second when scripting is allowed; a hung fuscript must not
    // keep the thread (and its references) for ever.
    auto run = platform::run_process(fuscript, args, {.timeout = timeout, .output_limit = std::size_t{1} << 20});
    // No process result means a silent return: the failure message is kept for a run whose output
    // was read and rejected.
    if (!run) return;
    ParsedQuery parsed = parse_query_output(run->standard_output, run->standard_error);
    if (parsed.outcome == QueryOutcome::Failed) {
        VX_DEBUG(kTarget, "fuscript stdout: {}", korvel::escape_for_log(parsed.standard_output));
        VX_DEBUG(kTarget, "fuscript stderr: {}", korvel::escape_for_log(parsed.standard_error));
        if (show_failure != nullptr) show_failure(kQueryFailedTitle, kQueryFailedText);
        return;
    }
    if (parsed.outcome == QueryOutcome::Silent) return;
    CurrentFileInfo info = std::move(parsed.info);
    info.project_path = find_project_for(info.file_path);
    VX_DEBUG(kTarget, "{}", current_file_info_debug(info));
    {
        // The lock covers only the assignment; the process run, folder search and logging are
        // finished before it is taken.
        std::lock_guard lock(result->mutex);
        result->value = std::move(info);
    }
    // Set after the slot is written, with release order, so a thread that reads true with acquire
    // order also sees the value. The refresh starts later still, so a redraw it causes finds the
    // result ready.
    done->store(true, std::memory_order_release);
    // Resolve refreshes the clip's image only when one of its properties is set.
    (void)platform::start_process(fuscript, query_arguments(true));
}

bool start_resolve_query(std::string fuscript, std::shared_ptr<QuerySlot> result,
                         std::shared_ptr<std::atomic<bool>> done, FailureReporter show_failure) {
    // Bounded by the query's time limit; Unload joins it.
    return platform::start_background_thread(
        [fuscript = std::move(fuscript), result = std::move(result), done = std::move(done),
         show_failure](std::stop_token) { query_current_file(fuscript, result, done, show_failure); });
}

}  // namespace vantorix::plugin
