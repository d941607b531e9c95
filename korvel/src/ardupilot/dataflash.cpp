/*
 * Walks an ArduPilot DataFlash log from the stream's position and hands the decoded messages to a
 * callback. The log describes itself: FMT records (type 128) declare the name, field types and
 * labels of a message type, and UNIT, MULT and FMTU messages change the units and multipliers
 * attached to fields decoded later, so the bytes must be taken in file order. Parser keeps these
 * tables and its position for one run. Damage inside a message is logged and passed over, while a
 * failed read of a header or FMT body, or a failed seek, ends the run with an error.
 */
#include "korvel/ardupilot/dataflash.hpp"

#include "korvel/util/buffered_reader.hpp"
#include "korvel/util/repeat_limit.hpp"
#include "korvel/util/text.hpp"

#include <vantorix/platform/log.hpp>

#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace korvel::ardupilot::bin {
namespace {

constexpr std::string_view kTarget = "korvel::ardupilot::bin";
constexpr std::uint8_t kFmtType = 128;
// Type, length, name, format and labels: 1 + 1 + 4 + 16 + 64 bytes. With the three header bytes an
// FMT record takes 89.
constexpr std::size_t kFmtBodyLength = 86;
constexpr std::size_t kBufferSize = 16u << 20;

// One message type as its FMT record declares it. `format` has one character per field and
// `labels` one name per field; the loop decodes the type only when the two counts agree.
// `multipliers` and `units` stay none until an FMTU message names this type; they hold one id
// character per field, matched by index.
struct Format {
    std::uint8_t typ = 0;
    std::uint8_t length = 0;
    std::string name, format;
    std::optional<std::string> multipliers, units;
    std::vector<std::string> labels;

    std::string debug_text() const {
        const auto opt = [](const std::optional<std::string>& s) {
            return s ? "Some(" + debug_quoted(*s) + ")" : std::string("None");
        };
        std::string out = "Format { typ: " + std::to_string(typ) + ", length: " + std::to_string(length) +
                          ", name: " + debug_quoted(name) + ", format: " + debug_quoted(format) +
                          ", multipliers: " + opt(multipliers) + ", units: " + opt(units) + ", labels: [";
        for (std::size_t i = 0; i < labels.size(); ++i) out += (i ? ", " : "") + debug_quoted(labels[i]);
        return out + "] }";
    }
};

struct UnitEntry {
    char id;
    std::string_view unit;
};
// Starting entries of units_; a UNIT message in the log can add to them or replace them.
constexpr UnitEntry kDefaultUnits[] = {
    {'-', ""},         {'?', "UNKNOWN"},    {'A', "A"},       {'a', "Ah"},          {'d', "deg"},
    {'b', "B"},        {'k', "deg/s"},      {'D', "deglatitude"}, {'e', "deg/s/s"}, {'E', "rad/s"},
    {'G', "Gauss"},    {'h', "degheading"}, {'i', "A.s"},     {'J', "W.s"},         {'l', "l"},
    {'L', "rad/s/s"},  {'m', "m"},          {'n', "m/s"},     {'o', "m/s/s"},       {'O', "degC"},
    {'%', "%"},        {'S', "satellites"}, {'s', "s"},       {'q', "rpm"},         {'r', "rad"},
    {'U', "deglongitude"}, {'u', "ppm"},    {'v', "V"},       {'P', "Pa"},          {'w', "Ohm"},
    {'W', "Watt"},     {'X', "W.h"},        {'y', "l/s"},     {'Y', "us"},          {'z', "Hz"},
    {'#', "instance"},
};
struct MultEntry {
    char id;
    double mult;
};
// Starting entries of multipliers_, which MULT messages can extend or replace. A factor is passed
// along beside the field's value, not multiplied into it here.
constexpr MultEntry kDefaultMultipliers[] = {
    {'-', 0},    {'?', 1},     {'2', 100},    {'1', 10},     {'0', 1},
    {'A', 1e-1}, {'B', 1e-2},  {'C', 1e-3},   {'D', 1e-4},   {'E', 1e-5},
    {'F', 1e-6}, {'G', 1e-7},  {'I', 1e-9},   {'!', 3.6},    {'/', 3600},
};

// NUL-trimmed text of a fixed-width field, invalid UTF-8 replaced.
std::string text_of(std::span<const std::uint8_t> bytes) {
    std::string s = from_utf8_lossy(bytes);
    // Only NULs at the two ends go; one between other characters stays in the text.
    const auto b = s.find_first_not_of('\0');
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of('\0');
    return s.substr(b, e - b + 1);
}

// Empty parts are kept: "A,,B" gives three labels and an empty text gives one empty label. The
// count matters, as it is compared with the number of format characters.
std::vector<std::string> split_labels(const std::string& columns) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = columns.find(',', start);
        out.push_back(columns.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

template <typename T>
T load_le(const std::uint8_t* p) {
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u;
    // The bytes come from a packed record and may not be aligned for T, so they are copied rather
    // than read through a cast pointer.
    std::memcpy(&u, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) u = std::byteswap(u);
    return std::bit_cast<T>(u);
}

// Bytes a format character stores, or 0 for a character that is not one.
std::size_t field_width(char c) {
    switch (c) {
        case 'B': case 'M': case 'b': return 1;
        case 'H': case 'h': case 'C': case 'c': return 2;
        case 'I': case 'E': case 'i': case 'L': case 'e': case 'f': case 'n': return 4;
        case 'Q': case 'q': case 'd': return 8;
        case 'N': return 16;
        // The 64 bytes of 'a' are 32 two-byte integers. For 'a' the width only marks the character
        // as known, since decode_fields reads the values one by one.
        case 'Z': case 'a': return 64;
        default: return 0;
    }
}

// `p` must point to at least field_width(c) bytes. 'a' and unknown characters would give an empty
// value; decode_fields deals with both before it calls this.
FieldValue decode_value(char c, const std::uint8_t* p) {
    switch (c) {
        case 'B': case 'M': return {p[0]};
        case 'b': return {static_cast<std::int8_t>(p[0])};
        case 'H': return {load_le<std::uint16_t>(p)};
        case 'h': return {load_le<std::int16_t>(p)};
        case 'I': return {load_le<std::uint32_t>(p)};
        // Needs no clamp: the largest product, 65535 * 100 = 6,553,500, fits 32 bits.
        case 'C': return {static_cast<std::uint32_t>(load_le<std::uint16_t>(p)) * 100u};
        case 'E': {
            // The product is formed in 64 bits and clamped, so it cannot wrap: 50,000,000 * 100 =
            // 5,000,000,000 becomes 4,294,967,295.
            const std::uint64_t v = std::uint64_t{load_le<std::uint32_t>(p)} * 100u;
            return {static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()))};
        }
        case 'i': case 'L': return {load_le<std::int32_t>(p)};
        case 'c': return {static_cast<std::int32_t>(load_le<std::int16_t>(p)) * 100};
        case 'e': {
            // Clamped at both ends as for 'E': 30,000,000 * 100 becomes 2,147,483,647. Signed
            // 32-bit overflow would be undefined behaviour.
            const std::int64_t v = std::int64_t{load_le<std::int32_t>(p)} * 100;
            return {static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                       std::numeric_limits<std::int32_t>::max()))};
        }
        case 'Q': return {load_le<std::uint64_t>(p)};
        case 'q': return {load_le<std::int64_t>(p)};
        case 'f': return {load_le<float>(p)};
        case 'd': return {load_le<double>(p)};
        case 'n': return {text_of({p, 4})};
        case 'N': return {text_of({p, 16})};
        case 'Z': return {text_of({p, 64})};
        default: return {};
    }
}

// State of a single run. `progress` and `cancel` are held by reference and must outlive the
// parser.
class Parser {
public:
    Parser(Stream& stream, std::uint64_t size, const ProgressCallback& progress, const CancelFlag& cancel)
        : reader_(stream, kBufferSize), size_(size), progress_(progress), cancel_(cancel) {
        for (const auto& u : kDefaultUnits) units_[u.id] = std::string(u.unit);
        for (const auto& m : kDefaultMultipliers) multipliers_[m.id] = m.mult;
    }

    IoResult<void> run(const std::function<void(LogMessage&&)>& on_message) {
        auto start = reader_.position();
        if (!start) return std::unexpected(start.error());
        pos_ = *start;
        // The result is kept until the repeat limits are flushed, so that happens after an error
        // as well as after a normal end.
        auto result = loop(on_message);
        unexpected_bytes_.flush(vantorix::log::Level::Error, kTarget, "Unexpected bytes at pos");
        unknown_.flush(vantorix::log::Level::Warn, kTarget, "Unknown msg");
        parse_errors_.flush(vantorix::log::Level::Error, kTarget, "error parsing data");
        length_errors_.flush(vantorix::log::Level::Error, kTarget, "Unexpected field length");
        invalid_format_.flush(vantorix::log::Level::Error, kTarget, "Invalid format");
        return result;
    }

private:
    IoResult<void> read(std::uint8_t* out, std::size_t n) {
        auto r = reader_.read_exact({out, n});
        if (!r) {
            // A short read leaves the position unknown; ask the reader.
            if (auto p = reader_.position()) pos_ = *p;
            return r;
        }
        pos_ += n;
        return {};
    }

    // One message per turn. A cancel returns success, so messages already delivered stand.
    IoResult<void> loop(const std::function<void(LogMessage&&)>& on_message) {
        std::array<std::uint8_t, 128> buf{};
        std::uint64_t last_progress = 0;
        for (;;) {
            // The signed cast matters once pos_ is past size_: a message of length 16 starting 10
            // bytes before the end can leave pos_ at size_ + 6, which gives -6 and ends the loop,
            // where the unsigned difference would be huge.
            if (static_cast<std::int64_t>(size_ - pos_) < 3) return {};
            pending_.clear();
            if (is_cancelled(cancel_)) return {};
            // Reports at most once per 64 KiB. pos_ is an absolute stream position, so `size` has
            // to be the end position too, not the bytes remaining.
            if (size_ != 0 && progress_ && pos_ - last_progress >= (1u << 16)) {
                last_progress = pos_;
                progress_(static_cast<double>(pos_) / static_cast<double>(size_));
            }
            const std::uint64_t start = pos_;
            if (auto r = read(buf.data(), 2); !r) return r;
            if (buf[0] != 0xA3 || buf[1] != 0x95) {
                if (unexpected_bytes_.admit()) VX_ERROR(kTarget, "Unexpected bytes at pos: {}", pos_);
                continue;
            }
            if (auto r = read(buf.data(), 1); !r) return r;
            const std::uint8_t type = buf[0];
            if (type == kFmtType) {
                if (auto r = read(buf.data(), kFmtBodyLength); !r) return r;
                Format f;
                f.typ = buf[0];
                f.length = buf[1];
                f.name = text_of({buf.data() + 2, 4});
                f.format = text_of({buf.data() + 6, 16});
                f.labels = split_labels(text_of({buf.data() + 22, 64}));
                // A repeated FMT for a type replaces the whole entry, its units and multipliers
                // included; these are none again until another FMTU. FMT records do not reach the
                // callback.
                formats_.insert_or_assign(f.typ, std::move(f));
                continue;
            }
            const auto it = formats_.find(type);
            if (it == formats_.end()) {
                if (unknown_.admit()) VX_WARN(kTarget, "Unknown msg: {}", type);
                continue;
            }
            const Format& def = it->second;
            // An empty format needs its own test, because split_labels never returns fewer than
            // one label.
            if (def.format.empty() || def.format.size() != def.labels.size()) continue;

            LogMessage msg;
            msg.name = def.name;
            msg.typ = def.typ;
            decode_fields(def, msg);
            apply_definitions(msg);
            // Counts the three header bytes, as the declared length does: format "Qbf" takes 3 + 8
            // + 1 + 4 = 16.
            const std::uint64_t consumed = pos_ - start;
            if (consumed != def.length) {
                if (length_errors_.admit()) {
                    VX_ERROR(kTarget, "Unexpected field length, {} bytes were expected but got {}.", def.length, consumed);
                }
                // A declared length of 0 would lead back to this very message: go on after it.
                if (def.length != 0) {
                    // Absolute target, so this skips undecoded bytes or steps back when the fields
                    // ran past the declared length. A failure here returns before the message is
                    // delivered.
                    auto s = reader_.seek(static_cast<std::int64_t>(start + def.length), SeekFrom::Start);
                    if (!s) return std::unexpected(s.error());
                    pos_ = *s;
                }
            }
            on_message(std::move(msg));
            // Applied only after the message is finished, so an FMTU affects messages decoded
            // after it. One naming a type without an FMT so far is dropped.
            for (auto& [typ, ids] : pending_) {
                auto f = formats_.find(typ);
                if (f == formats_.end()) continue;
                f->second.multipliers = std::move(ids.first);
                f->second.units = std::move(ids.second);
            }
        }
    }

    void decode_fields(const Format& def, LogMessage& msg) {
        std::array<std::uint8_t, 64> buf{};
        const std::size_t n = std::min(def.format.size(), def.labels.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char c = def.format[i];
            std::optional<std::string> unit;
            if (def.units && i < def.units->size()) {
                const char id = (*def.units)[i];
                auto u = units_.find(id);
                // An id missing from the table is shown as its own character, while an unknown
                // multiplier id leaves the multiplier none.
                unit = u == units_.end() ? std::string(1, id) : u->second;
            }
            std::optional<double> multiplier;
            if (def.multipliers && i < def.multipliers->size()) {
                auto m = multipliers_.find((*def.multipliers)[i]);
                if (m != multipliers_.end()) multiplier = m->second;
            }
            const std::size_t width = field_width(c);
            if (width == 0) {
                if (invalid_format_.admit()) VX_ERROR(kTarget, "Invalid format {}", escape_for_log(std::string_view(&c, 1)));
                // Nothing is consumed, as the width is unknown. Later fields are read from the
                // same place, and the length check in loop() then corrects the position.
                continue;
            }
            FieldValue value;
            if (c == 'a') {
                // As many of the 32 values as the data holds.
                std::vector<std::int16_t> values;
                for (int k = 0; k < 32; ++k) {
                    if (!read(buf.data(), 2)) break;
                    values.push_back(load_le<std::int16_t>(buf.data()));
                }
                value.value = std::move(values);
            } else if (auto r = read(buf.data(), width); !r) {
                if (parse_errors_.admit()) {
                    VX_ERROR(kTarget, "error parsing data: {}, desc: {}, file pos: {}", r.error().debug_text(),
                             escape_for_log(def.debug_text()), pos_);
                }
                // The field is left out of the message and the read error goes no further than the
                // log.
                continue;
            } else {
                value = decode_value(c, buf.data());
            }
            // With a repeated label the last field wins.
            msg.fields.insert_or_assign(def.labels[i], MessageField{std::move(value), std::move(unit), multiplier});
        }
    }

    // Takes effect only when all the needed fields are present. Units and multipliers change at
    // once, but fields decoded earlier keep the copies they were given.
    void apply_definitions(const LogMessage& msg) {
        if (msg.name == "UNIT") {
            auto id = msg.get<FieldValue::I8>("Id");
            auto label = msg.get<FieldValue::Text>("Label");
            if (id && label) units_[static_cast<char>(static_cast<std::uint8_t>(*id))] = *label;
        } else if (msg.name == "MULT") {
            auto id = msg.get<FieldValue::I8>("Id");
            auto mult = msg.get<FieldValue::F64>("Mult");
            if (id && mult) multipliers_[static_cast<char>(static_cast<std::uint8_t>(*id))] = *mult;
        } else if (msg.name == "FMTU") {
            auto typ = msg.get<FieldValue::U8>("FmtType");
            auto unit_ids = msg.get<FieldValue::Text>("UnitIds");
            auto mult_ids = msg.get<FieldValue::Text>("MultIds");
            if (typ && unit_ids && mult_ids) pending_.insert_or_assign(*typ, std::pair{*mult_ids, *unit_ids});
        }
    }

    BufferedReader reader_;
    std::uint64_t size_;
    const ProgressCallback& progress_;
    const CancelFlag& cancel_;
    // Mirrors the reader's position without asking it each time; a new read or seek on reader_ has
    // to update it as well.
    std::uint64_t pos_ = 0;
    std::map<std::uint8_t, Format> formats_;
    std::map<char, std::string> units_;
    std::map<char, double> multipliers_;
    // By message type: multiplier ids first, unit ids second. Cleared at the start of each turn,
    // so it holds at most the current message's FMTU.
    std::map<std::uint8_t, std::pair<std::string, std::string>> pending_;
    RepeatLimit unexpected_bytes_, unknown_, parse_errors_, length_errors_, invalid_format_;
};

}  // namespace

IoResult<void> parse(Stream& stream, std::uint64_t size, const ProgressCallback& progress, const CancelFlag& cancel,
                     const std::function<void(LogMessage&&)>& on_message) {
    Parser parser(stream, size, progress, cancel);
    return parser.run(on_message);
}

IoResult<std::vector<LogMessage>> parse(Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
    std::vector<LogMessage> out;
    // Collects the messages in file order; on an error those gathered so far are discarded,
    // whereas the callback form has already delivered them.
    auto r = parse(stream, size, progress, cancel, [&](LogMessage&& m) { out.push_back(std::move(m)); });
    if (!r) return std::unexpected(r.error());
    return out;
}

}  // namespace korvel::ardupilot::bin
