// WitMotion's second text layout: a preamble, a header line of names, then rows whose "Date" and
// "Time" columns give the time; fields split at runs of ASCII white space.

#include "korvel/util/datetime.hpp"
#include "korvel/util/text.hpp"
#include "rows.hpp"
#include "vantorix/platform/utf8.hpp"

namespace korvel::witmotion::txt2 {

namespace {

// A name's index is its column id, so the order has to match the ids add_row asks for; Date is 16
// and Time 17.
constexpr std::array<std::string_view, 18> kNames = {
    "ax",     "ay",     "az", "wx", "wy", "wz", "AngleX", "AngleY", "AngleZ",
    "hx",     "hy",     "hz", "q0", "q1", "q2", "q3",     "Date",   "Time",
};
constexpr std::size_t kDate = rows::kSeriesColumns;
constexpr std::size_t kTime = rows::kSeriesColumns + 1;
// 1 GiB, handed to read_to_end because this layout is loaded whole.
constexpr std::uint64_t kMaxLogBytes = 1ull << 30;

// Fields split at runs of ASCII white space (not VT), each trimmed of Unicode white space.
void split(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(static_cast<std::uint8_t>(line[i]))) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_ascii_space(static_cast<std::uint8_t>(line[i]))) ++i;
        // The test drops the empty piece after trailing white space: "a b " gives two fields. A
        // piece that trims to nothing is still added, which keeps later fields at their positions.
        if (i > start) out.push_back(trim_unicode_space(line.substr(start, i - start)));
    }
}

}  // namespace

// The lines and fields are views into `bytes`, which therefore has to live until the last row is
// added. Numbers are parsed out of the views at once, so the series do not depend on the buffer.
IoResult<std::vector<SampleInfo>> parse(Stream& stream, std::uint64_t size) {
    auto bytes = read_to_end(stream, size, kMaxLogBytes);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string_view text = without_utf8_bom(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!vantorix::platform::is_valid_utf8(text))
        return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));

    std::optional<rows::Columns> columns;
    rows::Series series;
    std::vector<std::string_view> fields;
    std::string time_text;
    double first = 0.0, last = 0.0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool terminated = end != std::string_view::npos;
        if (!terminated) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // For an unterminated last line this lands one past the size, which ends the loop.
        pos = end + 1;
        if (terminated && line.ends_with('\r')) line.remove_suffix(1);  // CR LF ends the line
        if (!columns) {
            // The first line of at least 41 bytes that does not begin with "Start time" becomes
            // the header; a line of exactly 40 is still preamble.
            if (line.size() <= 40 || line.starts_with("Start time")) continue;
            split(line, fields);
            // Columns keeps positions, not the names, so `fields` can be reused for the rows.
            columns.emplace(kNames, fields);
            continue;
        }
        split(line, fields);
        const auto field = [&](std::size_t id) -> std::optional<std::string_view> {
            if (auto i = columns->find(id, fields.size())) return fields[*i];
            return std::nullopt;
        };
        time_text.assign(field(kDate).value_or(""));
        time_text += ' ';
        time_text += field(kTime).value_or("");
        const auto ms = parse_datetime_ms(time_text);
        // A row without a usable time, such as a blank line, is dropped before it can change
        // `last` or the series.
        if (!ms) continue;
        const double t = static_cast<double>(*ms) / 1000.0;
        last = t;
        // The callback runs for a row even if none of its groups parses, so `first` is the first
        // nonzero time among the dated rows.
        series.add_row(t, field, [&] {
            if (first == 0.0) first = t;
        });
    }
    return series.finish(first, last);
}

}  // namespace korvel::witmotion::txt2
