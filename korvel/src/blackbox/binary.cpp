// The binary log: every log of the file through the decoder, one sample per log.

#include "korvel/blackbox/blackbox.hpp"
#include "korvel/blackbox/decoder.hpp"
#include "korvel/blackbox/fields.hpp"
#include "reader_common.hpp"

#include "korvel/util/decode_budget.hpp"

#include <vantorix/platform/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace korvel::blackbox::binary {
namespace {

IoResult<std::vector<std::uint8_t>> read_rest(Stream& stream) {
    std::vector<std::uint8_t> bytes;
    // Reserve what the stream says is left, within reason; a wrong size only costs a regrowth.
    auto left = bytes_left(stream);
    if (!left) return std::unexpected(left.error());
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*left, std::uint64_t{1} << 32)));
    std::size_t filled = 0;
    for (;;) {
        if (bytes.size() - filled < 65536) bytes.resize(std::max<std::size_t>(bytes.capacity(), filled + 65536));
        auto n = stream.read(std::span(bytes).subspan(filled));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        filled += *n;
    }
    bytes.resize(filled);
    return bytes;
}

// The budget's warning once it refused a main frame of `log`: the main frames left in the log,
// the refused one among them, are counted to say how many were dropped.
void report_dropped(DecodeBudget& budget, Log& log, std::uint64_t log_number, bool refused_is_empty,
                    const LogSequence& logs) {
    const auto left = log.count_frames_left();
    const std::size_t dropped = 1 + left.main, empty = (refused_is_empty ? 1 : 0) + left.empty;
    const std::size_t later = logs.log_count() - logs.logs_read();
    budget.report("korvel::blackbox",
                  fmt::format("{} main frames of log {} ({} of them take no bytes beyond their marker){}", dropped,
                              log_number, empty, later == 0 ? std::string() : fmt::format(" and {} later logs", later)));
}

}  // namespace

IoResult<std::vector<SampleInfo>> parse(Stream& stream, bool imu_only) {
    auto bytes = read_rest(stream);
    if (!bytes) return std::unexpected(bytes.error());

    std::vector<SampleInfo> out;
    LogSequence logs(*bytes);
    BlackboxWarnings warnings;
    DecodeBudget budget(bytes->size());
    std::uint64_t number = 0;
    while (auto next = logs.next()) {
        if (budget.exhausted()) break;
        if (!*next) continue;
        Log& log = **next;
        SampleInfo sample;
        sample.sample_index = number++;

        // The metadata is every header line but the frame layout ("Field ..."), the last value of
        // a repeated name winning; acc_1G becomes the accelerometer scale.
        Json metadata = Json::object();
        JsonObjectBuilder members(metadata);
        std::optional<std::string> acc_1g;
        for (const auto& [name, value] : log.headers()) {
            if (name.starts_with("Field ")) continue;
            if (name == "acc_1G") acc_1g = value;
            else members.insert(name, value);
        }
        auto map = fixed_tags(std::move(metadata), static_cast<double>(log.gyro_scale()), header_scale(acc_1g, "acc_1G"));
        auto fields = group_blackbox_fields(log.main_field_names());

        std::int64_t last_iteration = -1, last_time = -1;
        bool have_frame = false;
        double first_time = 0.0, current_time = 0.0;
        while (auto frame = log.next_frame()) {
            if (frame->kind == FrameKind::Event && frame->event.type == EventType::LogEnd) break;
            if (frame->kind != FrameKind::Intra && frame->kind != FrameKind::Inter) continue;
            const auto v = frame->values;
            if (last_iteration > v[0] || last_time > v[1]) break;
            // Fields may take no bytes at all (a one-byte frame of 256 values): a frame draws at
            // least one byte per value it carries.
            if (!budget.draw(std::max<std::uint64_t>(frame->length, v.size()))) {
                report_dropped(budget, log, sample.sample_index, frame->length == 1, logs);
                break;
            }
            current_time = static_cast<double>(v[1]) / 1000000.0;
            if (!have_frame) {
                first_time = current_time;
                have_frame = true;
            }
            const std::size_t n = std::min(v.size(), fields.columns.size());
            for (std::size_t k = 0; k < n; ++k) {
                const auto& column = fields.columns[k];
                if (!column.accumulator) continue;
                import_blackbox_samples(*column.accumulator, current_time, static_cast<double>(v[k]), column.element,
                                        imu_only, warnings);
            }
            last_iteration = v[0];
            last_time = v[1];
        }
        if (const auto& s = log.stats(); s.corrupt_frames > 0 || s.desync_frames > 0) {
            VX_WARN("korvel::blackbox", "log {}: passed over {} corrupt frames ({} bytes) and {} main frames out of step",
                    sample.sample_index, s.corrupt_frames, s.skipped_bytes, s.desync_frames);
        }
        insert_blackbox_tags(fields, map);
        if (have_frame) {
            sample.tag_map = std::move(map);
            sample.timestamp_ms = first_time * 1000.0;
            sample.duration_ms = (current_time - first_time) * 1000.0;
        }
        out.push_back(std::move(sample));
    }
    warnings.flush();
    return out;
}

}  // namespace korvel::blackbox::binary
