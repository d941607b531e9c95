// WitMotion's TAB-separated layout: a header row of 4 or more names, then one row per reading
// stamped by its "ChipTime" column.

#include "korvel/util/csv.hpp"
#include "korvel/util/datetime.hpp"
#include "rows.hpp"

namespace korvel::witmotion::txt {

namespace {

constexpr std::array<std::string_view, 17> kNames = {
    "ax(g)",       "ay(g)",       "az(g)",       "wx(deg/s)", "wy(deg/s)", "wz(deg/s)",
    "AngleX(deg)", "AngleY(deg)", "AngleZ(deg)", "hx",        "hy",        "hz",
    "q0",          "q1",          "q2",          "q3",        "ChipTime",
};
constexpr std::size_t kChipTime = rows::kSeriesColumns;

}  // namespace

IoResult<std::vector<SampleInfo>> parse(Stream& stream) {
    csv::Options options;
    options.delimiter = '\t';
    options.trim = csv::Trim::Ascii;
    csv::Reader reader(stream, options);
    csv::Record row;
    std::optional<rows::Columns> columns;
    rows::Series series;
    double clock = 0.0, first = 0.0;
    for (;;) {
        auto got = reader.read(row);
        if (!got) return std::unexpected(got.error().to_io_error());
        if (!*got) break;
        if (!columns) {
            if (row.size() >= 4) columns.emplace(kNames, row);
            continue;
        }
        const auto field = [&](std::size_t id) -> std::optional<std::string_view> {
            if (auto i = columns->find(id, row.size())) return row[*i];
            return std::nullopt;
        };
        const auto chip_time = field(kChipTime);
        if (!chip_time) continue;
        if (chip_time->empty()) {
            clock += 0.005;
        } else {
            // A value that is no date-time drops the row, as a missing column does.
            const auto ms = parse_datetime_ms(*chip_time);
            if (!ms) continue;
            clock = static_cast<double>(*ms) / 1000.0;
        }
        const double t = clock;
        if (first == 0.0) first = t;
        series.add_row(t, field, [] {});
    }
    return series.finish(first, clock);
}

}  // namespace korvel::witmotion::txt
