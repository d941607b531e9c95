/*
 * Recognises the recorder's CSV by its column names and prepares its text for a reader that splits
 * at single delimiters. Detection needs only the head of the file; the filter reads the stream
 * through a small buffer and returns the collapsed text.
 */
#include "korvel/phone_apps/vx_recorder.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace korvel::phone_apps {

namespace {

constexpr std::size_t kHeadBytes = 200;
// The text is held whole; the first reservation is capped so a wrong size cannot claim memory.
constexpr std::uint64_t kMaxReserve = 64ull << 20;

constexpr bool is_blank(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }
// Newline is left out here though `is_blank` has it: line ends are kept, but blanks after them go.
constexpr bool is_collapsed(std::uint8_t b) { return b == '\t' || b == '\f' || b == '\r' || b == ' '; }

}  // namespace

bool detect_recorder_csv(std::span<const std::uint8_t> head) {
    if (head.empty()) return false;
    // The last byte of the head is not searched; the empty check above keeps the subtraction from
    // wrapping.
    const std::size_t n = std::min(head.size() - 1, kHeadBytes);
    const std::string_view text(reinterpret_cast<const char*>(head.data()), n);
    static constexpr std::array<std::string_view, 7> kColumns = {"Time", "Xg", "Yg", "Zg", "Pitch", "Roll", "Yaw"};
    return std::ranges::all_of(kColumns, [&](std::string_view c) { return text.find(c) != std::string_view::npos; });
}

IoResult<std::string> filter_recorder_text(Stream& stream, std::uint64_t size) {
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min(size, kMaxReserve)));
    std::array<std::uint8_t, 8192> buffer;
    std::uint8_t previous = 0;
    std::uint64_t left = size;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        auto got = stream.read(std::span(buffer.data(), want));
        if (!got) return std::unexpected(got.error());
        // A stream that ends before `size` bytes is an error, not a shorter text.
        if (*got == 0) return std::unexpected(IoError::unexpected_eof());
        left -= *got;
        for (std::size_t i = 0; i < *got; ++i) {
            const std::uint8_t b = buffer[i];
            // The first blank of a run stays: "1  \t2" becomes "1 2". `previous` outlives the
            // buffer, so runs across two reads collapse too.
            if (is_blank(previous) && is_collapsed(b)) continue;
            out.push_back(static_cast<char>(b));
            previous = b;
        }
    }
    return out;
}

}  // namespace korvel::phone_apps
