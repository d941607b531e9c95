#include "vantorix/platform/log.hpp"
#include "vantorix/platform/system.hpp"

#include <ctime>

namespace vantorix::log {

namespace detail {
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Off)};
}

namespace {

// The installed logger. Filled once with a compare-and-exchange; never released, since records
// may arrive from any thread until the process ends.
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_install_mutex;

std::mutex g_capture_mutex;
std::atomic<CaptureSink*> g_capture{nullptr};

std::atomic<std::uint64_t> g_next_thread{1};

// One record is one line: a line break or another control byte in a message (a path or a name
// taken from a file, say) is written as an escape, so no message can forge a line of its own.
void append_escaped(std::string& line, std::string_view message) {
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte != 0x7f) || c == '\t') {
            line += c;
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += fmt::format("\\x{:02x}", byte);
        }
    }
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

void set_max_level(Level level) {
    detail::g_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

bool detail::logger_enabled(Level level, std::string_view target) {
    if (g_capture.load(std::memory_order_acquire) != nullptr) return true;
    Logger* logger = g_logger.load(std::memory_order_acquire);
    return logger != nullptr && logger->enabled(level, target);
}

bool set_logger(std::unique_ptr<Logger> logger) {
    std::lock_guard lock(g_install_mutex);
    Logger* expected = nullptr;
    if (!g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) return false;
    logger.release();
    return true;
}

std::uint64_t thread_number() {
    thread_local const std::uint64_t number = g_next_thread.fetch_add(1, std::memory_order_relaxed);
    return number;
}

void write(Level level, std::string_view target, std::string_view message) {
    const Record record{level, target, message, std::chrono::system_clock::now(), thread_number()};
    if (Logger* logger = g_logger.load(std::memory_order_acquire); logger != nullptr && logger->enabled(level, target))
        logger->log(record);
    if (g_capture.load(std::memory_order_acquire) != nullptr) {
        std::lock_guard lock(g_capture_mutex);
        if (CaptureSink* capture = g_capture.load(std::memory_order_relaxed)) capture->add(record);
    }
}

std::string format_line(const Record& record) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(record.time);
    const std::tm utc = vantorix::platform::utc_time(seconds);
    std::string line = fmt::format("{:02}:{:02}:{:02} [{}] ", utc.tm_hour, utc.tm_min, utc.tm_sec, level_name(record.level));
    if (record.level == Level::Debug || record.level == Level::Trace)
        line += fmt::format("({}) {}: ", record.thread, record.target);
    append_escaped(line, record.message);
    line += '\n';
    return line;
}

CaptureSink::CaptureSink() {
    std::lock_guard lock(g_capture_mutex);
    previous_ = g_capture.load(std::memory_order_relaxed);
    previous_level_ = max_level();
    g_capture.store(this, std::memory_order_release);
    set_max_level(Level::Trace);
}

CaptureSink::~CaptureSink() {
    std::lock_guard lock(g_capture_mutex);
    g_capture.store(previous_, std::memory_order_release);
    set_max_level(previous_level_);
}

void CaptureSink::add(const Record& record) {
    std::lock_guard lock(mutex_);
    entries_.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CaptureSink::Entry> CaptureSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<CaptureSink::Entry> CaptureSink::filter(Level level, std::string_view target_prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    for (const auto& e : entries_)
        if ((level == Level::Off || e.level == level) && std::string_view(e.target).starts_with(target_prefix))
            out.push_back(e);
    return out;
}

bool CaptureSink::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.message.find(text) != std::string::npos) return true;
    return false;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace vantorix::log
