#pragma once
// The process-wide logging facade.
//
// Every library writes its diagnostics here with a level and a target (a module path such as
// "vantorix_core::gyro_source" or "korvel::gopro"). Nothing is recorded until something raises the
// global maximum level (the plug-in does when it installs its log file; tests do with
// `CaptureSink`). The level test is one relaxed atomic load, so a disabled Debug record costs no
// formatting at all: use the VX_* macros, which test before they format.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    std::chrono::system_clock::time_point time;
    std::uint64_t thread;  // process-unique number of the writing thread, from 1
};

// A destination of records. `log` may be called from any thread at once.
class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void log(const Record& record) = 0;
};

namespace detail {
extern std::atomic<std::uint8_t> g_max_level;
bool logger_enabled(Level level, std::string_view target);
}

inline Level max_level() {
    return static_cast<Level>(detail::g_max_level.load(std::memory_order_relaxed));
}
void set_max_level(Level level);

// True when a record of this level and target would be kept by the installed logger or a capture.
// The first test is the cheap global one; only an enabled level asks the logger.
inline bool enabled(Level level, std::string_view target) {
    if (level == Level::Off || static_cast<std::uint8_t>(level) > detail::g_max_level.load(std::memory_order_relaxed))
        return false;
    return detail::logger_enabled(level, target);
}

// Installs the process-wide logger once. A second installation is refused (the earlier logger
// stays, the new one is destroyed) and gives false. A concurrent second installer waits for the
// first to finish.
bool set_logger(std::unique_ptr<Logger> logger);

// The process-unique number of the calling thread (1 for the first thread that asks).
std::uint64_t thread_number();

// Writes one record to the installed logger and any active capture. Prefer the macros.
void write(Level level, std::string_view target, std::string_view message);

// The line form of the log file: "HH:MM:SS [LEVEL] " (time of day in UTC), then for Debug and Trace
// records "(thread) target: ", then the message and a line feed. Control bytes of the message (but
// tab) are written as escapes ("\\n", "\\r", "\\x1b"), so a record is always exactly one line.
std::string format_line(const Record& record);

// Collects every record written while it lives (and raises the maximum level to Trace), for tests.
// Only one capture is active at a time; a nested one takes over until it ends.
class CaptureSink {
public:
    struct Entry {
        Level level;
        std::string target;
        std::string message;
    };

    CaptureSink();
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<Entry> entries() const;
    // Records at `level` (any level when Off) whose target starts with `target_prefix`.
    std::vector<Entry> filter(Level level, std::string_view target_prefix = {}) const;
    // True when any record's message contains `text`.
    bool contains(std::string_view text) const;
    void clear();

    void add(const Record& record);

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    CaptureSink* previous_ = nullptr;
    Level previous_level_ = Level::Off;
};

}  // namespace vantorix::log

#define VX_LOG(level, target, ...)                                                  \
    do {                                                                            \
        if (::vantorix::log::enabled((level), (target)))                            \
            ::vantorix::log::write((level), (target), ::fmt::format(__VA_ARGS__));  \
    } while (0)

#define VX_ERROR(target, ...) VX_LOG(::vantorix::log::Level::Error, target, __VA_ARGS__)
#define VX_WARN(target, ...) VX_LOG(::vantorix::log::Level::Warn, target, __VA_ARGS__)
#define VX_INFO(target, ...) VX_LOG(::vantorix::log::Level::Info, target, __VA_ARGS__)
#define VX_DEBUG(target, ...) VX_LOG(::vantorix::log::Level::Debug, target, __VA_ARGS__)
#define VX_TRACE(target, ...) VX_LOG(::vantorix::log::Level::Trace, target, __VA_ARGS__)
