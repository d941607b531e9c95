// The CSV export: header pairs (two-field rows, anywhere in the file), the column-header row that
// begins "loopIteration", and one data row per logged loop.

#include "korvel/blackbox/blackbox.hpp"
#include "korvel/blackbox/fields.hpp"
#include "korvel/util/csv.hpp"
#include "korvel/util/decode_budget.hpp"
#include "korvel/util/datetime.hpp"
#include "korvel/util/float_text.hpp"
#include "reader_common.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>

namespace korvel::blackbox::csv {

namespace {

constexpr std::string_view kTarget = "korvel::blackbox";
// A flight controller logs a few hundred fields, each a short number: a row beyond these is not
// a log's row, and the reader refuses it before holding it.
constexpr std::size_t kMaxRowFields = 4096;
constexpr std::size_t kMaxRowBytes = 1u << 20;

// What a field-name row builds for each column: an accumulator (a tag description with the name
// in it three times) and its column.
std::uint64_t column_bytes(std::string_view name) {
    return sizeof(BlackboxAccumulator) + sizeof(BlackboxColumn) + 3 * name.size();
}

}  // namespace

IoResult<std::vector<SampleInfo>> parse(Stream& stream, const CancelFlag& cancel, bool imu_only) {
    auto size = bytes_left(stream);
    if (!size) return std::unexpected(size.error());
    DecodeBudget budget(*size);
    korvel::csv::Options options;
    options.trim = korvel::csv::Trim::Ascii;
    options.encoding = korvel::csv::Encoding::Utf8;
    options.buffer_size = 8192;
    options.max_record_fields = kMaxRowFields;
    options.max_record_bytes = kMaxRowBytes;
    korvel::csv::Reader reader(stream, options);

    std::map<std::string, std::string> headers;
    std::optional<BlackboxFields> fields;
    korvel::csv::SkippedRows skipped(kTarget);
    BlackboxWarnings warnings;
    korvel::csv::Record row;
    std::vector<std::string> names;
    for (;;) {
        auto got = reader.read(row);
        if (is_cancelled(cancel)) break;
        if (!got) return std::unexpected(got.error().to_io_error());
        if (!*got) break;
        if (row.size() == 2) {
            headers.insert_or_assign(std::string(row[0]), std::string(row[1]));
            continue;
        }
        if (row.size() >= 1 && row[0] == "loopIteration") {
            std::uint64_t cost = 0;
            for (auto f : row) cost += column_bytes(f);
            if (!budget.draw(cost)) {
                budget.report(kTarget, fmt::format("the field-name row of {} columns and every row after it", row.size()));
                break;
            }
            names.clear();
            for (auto f : row) names.emplace_back(f);
            fields = group_blackbox_fields(std::span<const std::string>(names));
            continue;
        }
        if (!fields) continue;
        // A row cut short (a logger stopped mid-write) would put part of a reading at its time.
        if (row.size() != names.size()) {
            skipped.wrong_width(row, names.size(), "the field-name row");
            continue;
        }
        // A row without a whole-number time cannot be placed: passed over.
        const auto time = row.size() >= 2 ? parse_i64(row[1]) : std::nullopt;
        if (!time) continue;
        const double t = static_cast<double>(*time) / 1000000.0;
        const std::size_t n = std::min(row.size(), fields->columns.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto& column = fields->columns[i];
            if (!column.accumulator) continue;
            const double value = parse_f64(row[i]).value_or(std::numeric_limits<double>::quiet_NaN());
            import_blackbox_samples(*column.accumulator, t, value, column.element, imu_only, warnings);
        }
    }
    warnings.flush();

    const auto take = [&](const char* name) -> std::optional<std::string> {
        auto node = headers.extract(name);
        if (node.empty()) return std::nullopt;
        return std::move(node.mapped());
    };
    const double acc_1g = header_scale(take("acc_1G"), "acc_1G");
    const double gyro_scale = header_scale(take("gyro_scale"), "gyro_scale");
    Json metadata = Json::object();
    JsonObjectBuilder members(metadata);
    for (auto& [k, v] : headers) members.insert(k, std::move(v));
    auto map = fixed_tags(std::move(metadata), gyro_scale, acc_1g);
    if (!fields) return std::unexpected(IoError{IoErrorKind::InvalidInput, "no blackbox column-header row"});
    insert_blackbox_tags(*fields, map);
    std::vector<SampleInfo> out(1);
    out[0].tag_map = std::move(map);
    return out;
}

}  // namespace korvel::blackbox::csv
