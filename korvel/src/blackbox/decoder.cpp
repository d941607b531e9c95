/*
 * Splits a file into logs at each start marker and decodes every log's frames into integer field
 * values. LogSequence::next cuts out one log and has its header lines turned into frame
 * definitions; next_frame then walks the data bytes, reads each field group by its encoding and
 * adds the prediction its definition names. Predictions rest on earlier frames, so frames must be
 * taken in order, and decoded values enter the history only after the frame passes its checks.
 * Damaged data is stepped over byte by byte until a plausible frame appears.
 */
#include "korvel/blackbox/decoder.hpp"

#include "korvel/util/float_text.hpp"
#include "korvel/util/text.hpp"

#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace korvel::blackbox {
namespace {

// A frame longer than this is taken for corrupt data, as the firmware never writes one.
constexpr std::size_t kMaxFrameLength = 256;
// A frame definition with more fields than this is refused (real logs carry about 100).
constexpr std::size_t kMaxFields = 256;
// Main frames whose iteration or time leaps further than this past the last accepted main frame
// are taken for a desynchronised stream.
constexpr std::int64_t kMaxIterationJump = 500 * 64;
// Ten seconds, in the microseconds of the time field.
constexpr std::int64_t kMaxTimeJump = 10 * 1000000;
constexpr std::string_view kEndOfLog = "End of log";
constexpr std::string_view kTarget = "korvel::blackbox";
// Logging intervals (I interval, both halves of P interval) beyond this are refused: firmware
// logs at most one frame in a few hundred iterations.
constexpr std::int64_t kMaxFrameInterval = 65536;

// Reads the low `bits` bits of v as a two's complement number. Flipping the sign bit and
// subtracting it again does the extension: with 4 bits, 15 becomes 15 ^ 8 = 7, and 7 - 8 = -1. The
// 32-bit mask is a case of its own because shifting a 32-bit value by 32 is undefined.
constexpr std::int64_t sign_extend(std::uint32_t v, int bits) {
    const std::uint32_t m = 1u << (bits - 1);
    v &= (bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return static_cast<std::int64_t>(static_cast<std::int32_t>((v ^ m) - m));
}

// The encoding a header line numbers `n` (0..255), when the decoder knows it.
std::optional<Encoding> known_encoding(int n) {
    // A number outside the listed cases falls through to nullopt. A wrong guess here would
    // misjudge the byte count of the field and so shift all fields after it.
    const auto e = static_cast<Encoding>(n);
    switch (e) {
        case Encoding::SignedVb:
        case Encoding::UnsignedVb:
        case Encoding::Neg14Bit:
        case Encoding::Tag8_8Svb:
        case Encoding::Tag2_3S32:
        case Encoding::Tag8_4S16:
        case Encoding::Null:
        case Encoding::Tag2_3SVariable: return e;
    }
    return std::nullopt;
}

// Bounded byte reads over [pos, end): a read past the end marks the frame as cut short.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos, end;
    // Sticky: once set it stays set, so a caller may read a whole group and test it once
    // afterwards. The zeros returned meanwhile are placeholders, not data.
    bool eof = false;

    std::uint8_t byte() {
        if (pos >= end) {
            eof = true;
            return 0;
        }
        return bytes[pos++];
    }
    // Seven bits per byte, lowest first, with the high bit saying that another byte follows: 0xAC
    // 0x02 gives 44 + (2 << 7) = 300. At most five bytes are taken, and bits of the fifth beyond
    // 32 are shifted out.
    std::uint32_t unsigned_vb() {
        std::uint32_t result = 0;
        for (int i = 0; i < 5; ++i) {
            const std::uint8_t b = byte();
            if (eof) return 0;
            result |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (b < 0x80) return result;
        }
        eof = true;  // a sixth byte would be needed: not a 32-bit number
        return 0;
    }
    // Undoes the zigzag mapping that keeps small negative numbers short: 0, 1, 2, 3 stand for 0,
    // -1, 1, -2. The right-hand factor is all ones for odd u and zero for even u.
    std::int64_t signed_vb() {
        const std::uint32_t u = unsigned_vb();
        return static_cast<std::int32_t>((u >> 1) ^ (~(u & 1) + 1));
    }
    // Little-endian and signed, for widths 1 to 4: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1.
    std::int64_t le(int width) {
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return sign_extend(v, 8 * width);
    }

    // The top two bits of the lead byte choose the layout, which takes 1, 2, 3 or, for the sized
    // form, 4 to 13 bytes including the lead. Exactly three values are written to v.
    void tag2_3s32(std::int64_t* v) {
        const std::uint8_t lead = byte();
        switch (lead >> 6) {
            case 0: two_bit_triple(lead, v); break;
            case 1: {
                v[0] = sign_extend(lead & 0x0F, 4);
                const std::uint8_t b = byte();
                v[1] = sign_extend(b >> 4, 4);
                v[2] = sign_extend(b & 0x0F, 4);
                break;
            }
            case 2:
                v[0] = sign_extend(lead & 0x3F, 6);
                v[1] = sign_extend(byte() & 0x3F, 6);
                v[2] = sign_extend(byte() & 0x3F, 6);
                break;
            default: sized_triple(lead, v); break;
        }
    }
    // Differs from tag2_3s32 only in the two middle layouts, which pack uneven widths tightly: 5 +
    // 5 + 4 bits and the selector fill two bytes, 8 + 7 + 7 and the selector fill three.
    void tag2_3svariable(std::int64_t* v) {
        const std::uint8_t lead = byte();
        switch (lead >> 6) {
            case 0: two_bit_triple(lead, v); break;
            case 1: {  // 5, 5 and 4 bits
                v[0] = sign_extend((lead & 0x3E) >> 1, 5);
                const std::uint8_t b = byte();
                // The top bit of this value is the last bit of the lead byte; the other four open
                // the next byte.
                v[1] = sign_extend(((lead & 0x01u) << 4) | (b >> 4), 5);
                v[2] = sign_extend(b & 0x0F, 4);
                break;
            }
            case 2: {  // 8, 7 and 7 bits
                const std::uint8_t b1 = byte();
                v[0] = sign_extend(((lead & 0x3Fu) << 2) | (b1 >> 6), 8);
                const std::uint8_t b2 = byte();
                v[1] = sign_extend(((b1 & 0x3Fu) << 1) | (b2 >> 7), 7);
                v[2] = sign_extend(b2 & 0x7F, 7);
                break;
            }
            default: sized_triple(lead, v); break;
        }
    }
    // Both three-value forms share their smallest and their largest layout: three 2-bit values in
    // the lead byte, or three values whose byte widths (1 to 4) stand in the selector's two-bit
    // groups, lowest first.
    static void two_bit_triple(std::uint8_t lead, std::int64_t* v) {
        // Each value lies in -2..1. A lead of 0x1B, bits 00 01 10 11, gives 1, -2 and -1.
        v[0] = sign_extend((lead >> 4) & 3, 2);
        v[1] = sign_extend((lead >> 2) & 3, 2);
        v[2] = sign_extend(lead & 3, 2);
    }
    void sized_triple(std::uint8_t selector, std::int64_t* v) {
        for (int i = 0; i < 3; ++i) {
            // Taking the whole lead byte as selector works because only its low six bits are
            // consumed. For 0xC4 the groups are 0, 1, 0, so the values take 1, 2 and 1 bytes.
            v[i] = le((selector & 3) + 1);
            selector >>= 2;
        }
    }

    // One selector byte holds a two-bit size code per value, lowest first: zero, 4, 8 or 16 bits.
    // The header's data version decides how the values are packed after it, so a wrong version
    // misreads the rest of the frame.
    void tag8_4s16(std::int64_t* v, int data_version) {
        std::uint8_t selector = byte();
        if (data_version < 2) {
            for (int i = 0; i < 4; ++i) {
                switch (selector & 3) {
                    case 0: v[i] = 0; break;
                    case 1: {  // two 4-bit values in one byte, low nibble first
                        const std::uint8_t b = byte();
                        v[i] = sign_extend(b & 0x0F, 4);
                        // A 4-bit code covers two values, so the neighbour's own code is skipped
                        // without being looked at. For the fourth value there is no neighbour and
                        // the high nibble is dropped.
                        if (i + 1 < 4) {
                            ++i;
                            selector >>= 2;
                            v[i] = sign_extend(b >> 4, 4);
                        }
                        break;
                    }
                    case 2: v[i] = static_cast<std::int8_t>(byte()); break;
                    default: v[i] = le(2); break;
                }
                selector >>= 2;
            }
            return;
        }
        // Version 2 packs nibbles: a 4-bit value takes half a byte and later values continue
        // from the middle of that byte.
        bool half = false;
        // While `half` is set, the low nibble of this byte is still unread and begins the next
        // value. Both are local, so a nibble left over after the fourth value is discarded and the
        // next group starts on a whole byte.
        std::uint8_t buffer = 0;
        for (int i = 0; i < 4; ++i) {
            switch (selector & 3) {
                case 0: v[i] = 0; break;
                case 1:
                    if (!half) {
                        buffer = byte();
                        // High nibble first, the reverse of the older packing above.
                        v[i] = sign_extend(buffer >> 4, 4);
                    } else {
                        v[i] = sign_extend(buffer & 0x0F, 4);
                    }
                    half = !half;
                    break;
                case 2:
                    if (!half) {
                        v[i] = static_cast<std::int8_t>(byte());
                    } else {
                        // The value straddles two bytes: with 0xA3 buffered and 0x5C next, 3 and 5
                        // join to 0x35 and the C waits in the buffer. `half` stays set because a
                        // whole number of bytes was consumed.
                        std::uint8_t c = static_cast<std::uint8_t>(buffer << 4);
                        buffer = byte();
                        c |= buffer >> 4;
                        v[i] = static_cast<std::int8_t>(c);
                    }
                    break;
                default:
                    if (!half) {
                        const std::uint8_t c1 = byte(), c2 = byte();
                        // High byte first, whereas the older packing reads its 16-bit values
                        // through le, low byte first.
                        v[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((c1 << 8) | c2));
                    } else {
                        const std::uint8_t c1 = byte(), c2 = byte();
                        // The unread nibble becomes the top four bits; the cast to 16 bits cuts
                        // off the already used nibble that the shift carries above them.
                        v[i] = static_cast<std::int16_t>(
                            static_cast<std::uint16_t>((buffer << 12) | (c1 << 4) | (c2 >> 4)));
                        buffer = c2;
                    }
                    break;
            }
            selector >>= 2;
        }
    }

    void tag8_8svb(std::int64_t* v, std::size_t count) {
        if (count == 1) {  // a lone field is written without the header byte
            v[0] = signed_vb();
            return;
        }
        std::uint8_t header = byte();
        // Bit i of the header says whether field i has bytes at all. With header 0x05 and three
        // fields, the first and third are read and the second is 0.
        for (std::size_t i = 0; i < count; ++i, header >>= 1) v[i] = (header & 1) ? signed_vb() : 0;
    }
};

// Reads the values of the field group that starts at field i into `raw`; returns how many fields
// the group holds (a three- or four-value form, or a run of up to eight tagged fields).
std::size_t read_group(Reader& r, const FrameDef& def, std::size_t i, std::array<std::int64_t, 8>& raw,
                       int data_version) {
    // decode_fields and skip_main_fields both advance by this count, which keeps them agreed on
    // where each group begins. Forms of three or four values read all their bytes even if fewer
    // fields remain in the definition.
    std::size_t count = 1;
    switch (def.encoding[i]) {
        case Encoding::SignedVb: raw[0] = r.signed_vb(); break;
        case Encoding::UnsignedVb: raw[0] = r.unsigned_vb(); break;
        // The stored 14-bit number is the negated value: 5 gives -5, and 0x3FFF, which is -1 in 14
        // bits, gives 1.
        case Encoding::Neg14Bit: raw[0] = -sign_extend(r.unsigned_vb(), 14); break;
        case Encoding::Null: raw[0] = 0; break;
        case Encoding::Tag2_3S32: r.tag2_3s32(raw.data()); count = 3; break;
        case Encoding::Tag2_3SVariable: r.tag2_3svariable(raw.data()); count = 3; break;
        case Encoding::Tag8_4S16: r.tag8_4s16(raw.data(), data_version); count = 4; break;
        // Eight is the width of the header byte and the size of `raw`. Nine adjacent tagged fields
        // are read as eight and then one, and that last one has no header byte.
        case Encoding::Tag8_8Svb:
            while (count < 8 && i + count < def.size() && def.encoding[i + count] == Encoding::Tag8_8Svb) ++count;
            r.tag8_8svb(raw.data(), count);
            break;
    }
    return count;
}

// An empty string gives no items, but empty parts between or after commas are kept, so "a,,b"
// gives three. The views point into s, whose text must outlive them.
std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> out;
    if (s.empty()) return out;
    for (;;) {
        const auto comma = s.find(',');
        out.push_back(s.substr(0, comma));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<std::int64_t> parse_int(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    // from_chars accepts a minus sign but no plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed, so "12x" is refused and not read as 12; overflow is refused
    // through ec.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// The first integer of a header value ("158,2047" gives 158), or nothing.
// Clamped to 32 bits: the firmware's values are never wider, and predictions stay far from overflow.
std::optional<std::int64_t> first_int(std::string_view s) {
    auto v = parse_int(s.substr(0, s.find(',')));
    if (v) v = std::clamp<std::int64_t>(*v, INT32_MIN, INT32_MAX);
    return v;
}

std::optional<float> parse_gyro_scale(std::string_view s) {
    // The hexadecimal form carries the bits of the float, not its numeric value: 0x3F800000 gives
    // 1.0. The prefix is skipped by hand as from_chars does not accept it, and more than 32 bits
    // counts as a failure.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        std::uint32_t bits = 0;
        const auto [p, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), bits, 16);
        if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
        return std::bit_cast<float>(bits);
    }
    return parse_f32(s);
}

bool equals_at(std::span<const std::uint8_t> bytes, std::size_t pos, std::string_view text) {
    // Comparing the remaining length, after pos is known to be in range, avoids both an unsigned
    // underflow and an overflowing pos + size.
    return pos <= bytes.size() && bytes.size() - pos >= text.size() &&
           std::memcmp(bytes.data() + pos, text.data(), text.size()) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Log sequence

LogSequence::LogSequence(std::span<const std::uint8_t> file) : file_(file) {
    // Only the marker positions are stored, in ascending order; the span still views the caller's
    // bytes, which must outlive the sequence and its logs. Bytes ahead of the first marker belong
    // to no log.
    const auto* first = reinterpret_cast<const char*>(file.data());
    const std::string_view all(first, file.size());
    for (std::size_t at = all.find(kLogStartMarker); at != std::string_view::npos;
         at = all.find(kLogStartMarker, at + kLogStartMarker.size())) {
        starts_.push_back(at);
    }
}

// An empty optional means no logs are left; an error inside it concerns one log only, so the
// caller may go on calling.
std::optional<IoResult<Log>> LogSequence::next() {
    if (index_ >= starts_.size()) return std::nullopt;
    Log log;
    log.file_ = file_;
    log.begin_ = starts_[index_];
    // A log reaches to the next marker, or to the end of the file for the last one.
    log.end_ = index_ + 1 < starts_.size() ? starts_[index_ + 1] : file_.size();
    // Advanced before the headers are parsed, so a log that fails is not offered again.
    ++index_;
    if (auto r = log.parse_headers(); !r) return std::unexpected(std::move(r.error()));
    return log;
}

// ---------------------------------------------------------------------------------------------
// Headers

std::optional<std::string_view> Log::header(std::string_view name) const {
    // Searched from the back so that the last of several lines with the same name wins.
    for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
        if (it->first == name) return std::string_view(it->second);
    }
    return std::nullopt;
}

// The steps build on one another: gather the lines, fill the definitions, check them, read the
// single settings, then size the value buffers from the definitions. Any error refuses the log
// before a frame is decoded.
IoResult<void> Log::parse_headers() {
    std::size_t pos = begin_;
    const auto text = [&](std::size_t a, std::size_t b) {
        return std::string_view(reinterpret_cast<const char*>(file_.data()) + a, b - a);
    };
    // Header lines run while a line starts "H "; there is no limit on their length.
    while (pos + 1 < end_ && file_[pos] == 'H' && file_[pos + 1] == ' ') {
        const std::size_t line_begin = pos + 2;
        std::size_t line_end = line_begin;
        while (line_end < end_ && file_[line_end] != '\n') ++line_end;
        std::string_view line = text(line_begin, line_end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The position moves on before the colon test, so a line without a colon is dropped and
        // the loop still advances. A last line without a newline ends at the log's end.
        pos = line_end < end_ ? line_end + 1 : end_;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Split at the first colon only; later ones stay in the value.
        headers_.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    }
    data_begin_ = pos;
    pos_ = pos;

    // Frame definitions: "Field <kind> <property>". P frames share the names and signedness of I.
    struct DefSlot {
        char kind;
        FrameDef* def;
    };
    const std::array<DefSlot, 5> slots{{{'I', &intra_}, {'P', &inter_}, {'S', &slow_}, {'G', &gps_}, {'H', &gps_home_}}};
    for (const auto& [name, value] : headers_) {
        // "Field " fills positions 0 to 5, the kind letter is at 6, a space at 7, and the property
        // begins at 8, hence the minimum of 9 characters.
        if (name.size() < 9 || !name.starts_with("Field ") || name[7] != ' ') continue;
        const char kind = name[6];
        const auto property = std::string_view(name).substr(8);
        auto slot = std::ranges::find(slots, kind, &DefSlot::kind);
        if (slot == slots.end()) continue;
        FrameDef& def = *slot->def;
        const auto items = split_commas(value);
        // Tested before any list is stored, which bounds the buffers sized from the definitions.
        if (items.size() > kMaxFields) return std::unexpected(IoError::invalid_data("too many blackbox fields"));
        if (property == "name") {
            def.names.assign(items.begin(), items.end());
            continue;
        }
        // The numbers are checked before the property is looked at, so a non-number or a value
        // outside 0..255 refuses the log even under a property that is not used below.
        std::vector<int> numbers;
        for (auto item : items) {
            auto n = parse_int(item);
            if (!n || *n < 0 || *n > 255) return std::unexpected(IoError::invalid_data("bad blackbox field definition"));
            numbers.push_back(static_cast<int>(*n));
        }
        if (property == "signed") {
            def.is_signed.assign(numbers.begin(), numbers.end());
        } else if (property == "predictor") {
            def.predictor.clear();
            for (int n : numbers) {
                // The bound treats MinMotor as the highest predictor; one numbered above it would
                // be refused here until the bound moves.
                if (n > static_cast<int>(Predictor::MinMotor))
                    return std::unexpected(IoError::invalid_data("unknown blackbox predictor"));
                def.predictor.push_back(static_cast<Predictor>(n));
            }
        } else if (property == "encoding") {
            def.encoding.clear();
            for (int n : numbers) {
                const auto e = known_encoding(n);
                if (!e) return std::unexpected(IoError::invalid_data("unknown blackbox encoding"));
                def.encoding.push_back(*e);
            }
        }
    }
    // Done after the loop so that the order of header lines does not matter. Any names or
    // signedness given for P are overwritten.
    inter_.names = intra_.names;
    inter_.is_signed = intra_.is_signed;

    if (intra_.empty()) return std::unexpected(IoError::invalid_data("blackbox log without main field definitions"));
    // decode_fields uses one index for signedness, predictor and encoding, so all three lists must
    // match the definition's size. An optional frame kind without fields is reset, which drops
    // stray lists and makes is_frame_marker refuse its letter; absent signedness means unsigned.
    const auto check = [](FrameDef& def, bool required) -> bool {
        if (def.empty() && !required) {
            def = FrameDef{};
            return true;
        }
        if (def.is_signed.empty()) def.is_signed.assign(def.size(), false);
        return def.is_signed.size() == def.size() && def.predictor.size() == def.size() &&
               def.encoding.size() == def.size();
    };
    if (!check(intra_, true) || !check(inter_, true) || !check(slow_, false) || !check(gps_, false) ||
        !check(gps_home_, false)) {
        return std::unexpected(IoError::invalid_data("blackbox field definitions of unequal lengths"));
    }
    const auto index_of = [&](std::string_view n) -> int {
        auto it = std::ranges::find(intra_.names, n);
        return it == intra_.names.end() ? -1 : static_cast<int>(it - intra_.names.begin());
    };
    // next_frame takes the iteration straight from slot 0, so the layout is verified once here and
    // not for each frame.
    if (index_of("loopIteration") != 0 || index_of("time") != 1) {
        return std::unexpected(IoError::invalid_data("blackbox main fields lack loopIteration or time"));
    }
    // Stays -1 when the field is absent, and a frame that predicts from it then fails to decode.
    motor0_index_ = index_of("motor[0]");

    // An absent header leaves the member as it was; a present but unreadable one gets the fallback
    // written here.
    if (auto v = header("Data version")) data_version_ = static_cast<int>(first_int(*v).value_or(2));
    if (auto v = header("gyro_scale")) gyro_scale_ = parse_gyro_scale(*v).value_or(1.0f);
    if (auto v = header("minthrottle")) min_throttle_ = first_int(*v).value_or(0);
    if (auto v = header("vbatref")) vbat_ref_ = first_int(*v).value_or(0);
    if (auto v = header("motorOutput")) min_motor_ = first_int(*v).value_or(0);
    // An interval beyond any logging rate is taken for a damaged or crafted header: the defaults
    // stay, so the iterations the rate leaves out stay within what a real log can skip.
    const auto refuse_interval = [](std::string_view name, std::string_view value) {
        VX_WARN(kTarget, "Ignoring the blackbox header \"{}:{}\": an interval beyond {} iterations", name,
                escape_for_log(value), kMaxFrameInterval);
    };
    if (auto v = header("I interval")) {
        // The interval serves as a modulus in should_have_frame, so values below 1 are raised to 1
        // to rule out a division by zero.
        const auto n = first_int(*v).value_or(32);
        if (n > kMaxFrameInterval) refuse_interval("I interval", *v);
        else frame_interval_i_ = std::max<std::int64_t>(1, n);
    }
    if (auto v = header("P interval")) {
        // "num/denom": num of every denom iterations are logged. A bare number (newer firmware)
        // states the rate another way and leaves every iteration expected.
        const auto slash = v->find('/');
        if (slash != std::string_view::npos) {
            const auto num = parse_int(v->substr(0, slash)), den = parse_int(v->substr(slash + 1));
            // Both halves are tested together and stored together, so the rate is never half
            // replaced. The denominator is a modulus too and must be positive.
            if (num && den && *num > 0 && *den > 0) {
                if (*num > kMaxFrameInterval || *den > kMaxFrameInterval) {
                    refuse_interval("P interval", *v);
                } else {
                    frame_interval_p_num_ = *num;
                    frame_interval_p_denom_ = *den;
                }
            }
        }
    }
    // Decoding writes by index and never grows these buffers, so they need one slot per field from
    // the start. main_[0] receives the frame being decoded, and main_[1] and main_[2] hold the two
    // accepted before it.
    for (auto* values : {&main_[0], &main_[1], &main_[2]}) values->assign(intra_.size(), 0);
    slow_values_.assign(slow_.size(), 0);
    gps_values_.assign(gps_.size(), 0);
    gps_prev_.assign(gps_.size(), 0);
    home_values_.assign(gps_home_.size(), 0);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Frames

bool Log::should_have_frame(std::int64_t index) const {
    return (index % frame_interval_i_ + frame_interval_p_num_ - 1) % frame_interval_p_denom_ < frame_interval_p_num_;
}

std::int64_t Log::iterations_left_out_after(std::int64_t last) const {
    const std::int64_t f = last + 1;
    if (should_have_frame(f)) return 0;
    // Here f > 0 (every negative index has a frame), so s = f mod I counts up to I - 1 and then
    // wraps to 0, where every rate logs a frame; before that the next frame comes where
    // (s + num - 1) mod denom wraps to 0. One step, whatever the intervals.
    const std::int64_t s = f % frame_interval_i_;
    const std::int64_t r = (s + frame_interval_p_num_ - 1) % frame_interval_p_denom_;
    return std::min(frame_interval_p_denom_ - r, frame_interval_i_ - s);
}

std::int64_t Log::unwrap_time(std::int64_t t) const {
    // The firmware counts microseconds in 32 bits; carry the wrap into the upper half.
    const auto low = static_cast<std::uint32_t>(t);
    // The first main frame has nothing to compare with, so its low 32 bits are the time.
    if (!have_last_main_) return low;
    constexpr std::int64_t kWrap = std::int64_t{1} << 32;
    // The new low half is first tried in the last time's epoch, then moved by one wrap if it lands
    // more than half a range away. After 0xFFFFFFF0, a low half of 0x10 looks almost 2^32 behind
    // and becomes 0x100000010. The opposite case undoes a wrap for a time just before it, and its
    // last test keeps the result from going negative.
    std::int64_t c = (last_time_ & ~(kWrap - 1)) | low;
    if (c < last_time_ && last_time_ - c > kWrap / 2) c += kWrap;
    else if (c > last_time_ && c - last_time_ > kWrap / 2 && c >= kWrap) c -= kWrap;
    return c;
}

bool Log::is_frame_marker(std::size_t pos) const {
    if (pos >= end_) return true;  // the end of the log also closes a frame
    // Used both to open a frame and to confirm the byte after one. Slow, GPS and home letters
    // count only if the header defined such frames, which lowers the chance of taking stray data
    // for a marker.
    switch (file_[pos]) {
        case 'I': case 'P': case 'E': return true;
        case 'S': return !slow_.empty();
        case 'G': return !gps_.empty();
        case 'H': return !gps_home_.empty();
        default: return false;
    }
}

// Each value is the stored number plus its prediction. `pos` moves only on success, but `out` may
// be partly written on failure, so callers point it at main_[0] or scratch_ and never at accepted
// values. A null prev means no history, and the predictors that need it then add nothing.
bool Log::decode_fields(std::size_t& pos, const FrameDef& def, FrameKind kind, std::int64_t* out,
                        const std::int64_t* prev, const std::int64_t* prev2) {
    Reader r{file_, pos, end_};
    std::array<std::int64_t, 8> raw{};
    int home_coord = 0;
    const std::size_t n = def.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t count = read_group(r, def, i, raw, data_version_);
        if (r.eof) return false;
        // The second test stops a three- or four-value group from writing past the last field.
        for (std::size_t k = 0; k < count && i < n; ++k, ++i) {
            std::int64_t v = raw[k];
            switch (def.predictor[i]) {
                case Predictor::Zero: break;
                case Predictor::Previous:
                    if (prev) v += prev[i];
                    break;
                case Predictor::StraightLine:
                    // Carries the last change on: 100 and then 110 predict 120.
                    if (prev) v += 2 * prev[i] - prev2[i];
                    break;
                case Predictor::Average2:
                    if (prev) {
                        // Unsigned values are added in 64 bits so that the carry survives:
                        // 0xFFFFFFFF and 1 average to 0x80000000.
                        v += def.is_signed[i]
                                 ? (prev[i] + prev2[i]) / 2
                                 : static_cast<std::int64_t>((static_cast<std::uint32_t>(prev[i]) +
                                                              std::uint64_t{static_cast<std::uint32_t>(prev2[i])}) / 2);
                    }
                    break;
                case Predictor::MinThrottle: v += min_throttle_; break;
                case Predictor::Motor0:
                    // motor0_index_ counts main fields, so it means nothing in other frame kinds.
                    if (kind != FrameKind::Intra && kind != FrameKind::Inter) return false;
                    // The motor value must already be decoded in this frame; a later or the same
                    // slot would still hold old data.
                    if (motor0_index_ < 0 || static_cast<std::size_t>(motor0_index_) >= i) return false;
                    v += out[motor0_index_];
                    break;
                case Predictor::Increment: {
                    // The iterations the logging rate leaves out on purpose count too.
                    const std::int64_t skipped = have_last_main_ ? iterations_left_out_after(last_iteration_) : 0;
                    // With I = 32, P = 1/4 and last iteration 4, three iterations are left out, so
                    // a stored 0 becomes 4 + 3 + 1 = 8.
                    v += skipped + 1;
                    if (prev) v += prev[i];
                    break;
                }
                case Predictor::HomeCoord:
                    // Before the first home frame the coordinate stays as stored.
                    if (have_home_ && home_coord < static_cast<int>(home_values_.size())) v += home_values_[home_coord];
                    // Counts fields with this predictor, not all fields: the first one takes home
                    // value 0, the second home value 1.
                    ++home_coord;
                    break;
                case Predictor::Around1500: v += 1500; break;
                case Predictor::VbatRef: v += vbat_ref_; break;
                case Predictor::LastMainFrameTime:
                    if (have_last_main_) v += last_time_;
                    break;
                case Predictor::MinMotor: v += min_motor_; break;
            }
            // The main time is the one field of a main frame allowed beyond 32 bits. Cutting it
            // down would make a log run backwards after about 71 minutes, when 2^32 microseconds
            // are used up.
            const bool is_main_time = (kind == FrameKind::Intra || kind == FrameKind::Inter) && i == time_index_;
            if (is_main_time) {
                v = unwrap_time(v);
            } else if (kind == FrameKind::Gps && def.predictor[i] == Predictor::LastMainFrameTime) {
                // GPS times follow the unwrapped main time.
            } else {
                // Wraps at 32 bits as the field's type would: an unsigned field at 0 with a stored
                // -1 becomes 4294967295, a signed one -1.
                v = def.is_signed[i] ? static_cast<std::int64_t>(static_cast<std::int32_t>(v))
                                     : static_cast<std::int64_t>(static_cast<std::uint32_t>(v));
            }
            // Stored in final form, since the Motor0 predictor of later fields reads it back from
            // here.
            out[i] = v;
        }
    }
    pos = r.pos;
    return true;
}

// Moves pos only when the whole event was read. An unknown type has no known length, so it fails
// and next_frame searches on byte by byte.
bool Log::decode_event(std::size_t& pos, Event& event) {
    Reader r{file_, pos, end_};
    const std::uint8_t type = r.byte();
    event = Event{};
    event.type = static_cast<EventType>(type);
    switch (static_cast<EventType>(type)) {
        case EventType::SyncBeep: event.values = {r.unsigned_vb()}; break;
        case EventType::InflightAdjustment: {
            const std::uint8_t function = r.byte();
            event.values = {function};
            // The high bit of the function byte says that the new value is a float and not a
            // variable-length integer.
            if (function & 0x80) {
                // le extends the sign; the cast back to 32 bits recovers the stored bit pattern.
                const auto bits = static_cast<std::uint32_t>(r.le(4));
                event.adjustment_float = std::bit_cast<float>(bits);
            } else {
                event.values.push_back(r.signed_vb());
            }
            break;
        }
        case EventType::LoggingResume: {
            const std::int64_t iteration = r.unsigned_vb();
            // The iteration comes first and the time second, the order in which next_frame takes
            // them as its new reference.
            event.values = {iteration, r.unsigned_vb()};
            break;
        }
        case EventType::Disarm: event.values = {r.unsigned_vb()}; break;
        case EventType::FlightMode: {
            const std::int64_t flags = r.unsigned_vb();
            event.values = {flags, r.unsigned_vb()};
            break;
        }
        case EventType::LogEnd:
            // "End of log" and its terminating zero; anything else is not a real end.
            if (!equals_at(file_.first(end_), r.pos, kEndOfLog)) return false;
            r.pos += kEndOfLog.size();
            if (r.pos < end_ && file_[r.pos] == 0) ++r.pos;
            break;
        default: return false;
    }
    if (r.eof) return false;
    pos = r.pos;
    return true;
}

// Decodes into main_[0] or scratch_ only, never into the accepted values. next_frame can therefore
// reject the result without harm, and count_frames_left can decode side frames without committing
// them.
bool Log::decode_frame(std::size_t& pos, char marker, Frame& frame) {
    switch (marker) {
        case 'I':
            frame.kind = FrameKind::Intra;
            // No history is passed, so an intra frame can be decoded wherever it stands and gives
            // later P frames a fresh base.
            return decode_fields(pos, intra_, FrameKind::Intra, main_[0].data(), nullptr, nullptr);
        case 'P':
            frame.kind = FrameKind::Inter;
            return decode_fields(pos, inter_, FrameKind::Inter, main_[0].data(),
                                 have_main_history_ ? main_[1].data() : nullptr,
                                 have_main_history_ ? main_[2].data() : nullptr);
        case 'S':
            frame.kind = FrameKind::Slow;
            scratch_ = slow_values_;
            // Slow frames keep a single earlier state, which therefore serves as both previous
            // values.
            return decode_fields(pos, slow_, FrameKind::Slow, scratch_.data(), slow_values_.data(), slow_values_.data());
        case 'G':
            frame.kind = FrameKind::Gps;
            scratch_.assign(gps_.size(), 0);
            return decode_fields(pos, gps_, FrameKind::Gps, scratch_.data(), have_gps_ ? gps_values_.data() : nullptr,
                                 have_gps_ ? gps_prev_.data() : nullptr);
        case 'H':
            frame.kind = FrameKind::GpsHome;
            scratch_.assign(gps_home_.size(), 0);
            return decode_fields(pos, gps_home_, FrameKind::GpsHome, scratch_.data(), nullptr, nullptr);
        case 'E': frame.kind = FrameKind::Event; return decode_event(pos, frame.event);
        default: return false;
    }
}

// Finds a main frame's length from the encodings alone; predictions change values but not sizes,
// so none are computed and no history is needed.
bool Log::skip_main_fields(std::size_t& pos, const FrameDef& def) const {
    Reader r{file_, pos, end_};
    std::array<std::int64_t, 8> raw{};
    const std::size_t n = def.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t count = 1;
        if (def.encoding[i] == Encoding::Null) {
            // A run of fields that take no bytes is passed over at once.
            while (i + count < n && def.encoding[i + count] == Encoding::Null) ++count;
        } else {
            count = read_group(r, def, i, raw, data_version_);
            if (r.eof) return false;
        }
        i += count;
    }
    pos = r.pos;
    return true;
}

// Consumes the rest of the log: pos_ runs to the end or to the end event, after which next_frame
// returns nothing. The acceptance test matches next_frame's, but the checks on iteration and time
// are not made, so frames out of step are counted as well, and stats_ stays untouched.
Log::FramesLeft Log::count_frames_left() {
    FramesLeft left;
    while (!ended_ && pos_ < end_) {
        const std::size_t start = pos_;
        const char marker = static_cast<char>(file_[start]);
        std::size_t pos = start + 1;
        const bool known = is_frame_marker(start);
        const bool main = marker == 'I' || marker == 'P';
        Frame frame;
        bool decoded = false;
        if (known) decoded = main ? skip_main_fields(pos, marker == 'I' ? intra_ : inter_) : decode_frame(pos, marker, frame);
        const bool is_end = decoded && !main && frame.kind == FrameKind::Event && frame.event.type == EventType::LogEnd;
        if (!decoded || pos - start > kMaxFrameLength || (!is_end && !is_frame_marker(pos))) {
            pos_ = start + 1;
            continue;
        }
        pos_ = pos;
        if (is_end) ended_ = true;
        if (!main) continue;
        ++left.main;
        // A length of 1 is the marker alone, with no field taking a byte.
        if (pos - start == 1) ++left.empty;
    }
    return left;
}

// Returns the next accepted frame and updates the matching history on the way. Rejected bytes and
// main frames out of step are counted in stats_ and passed over inside the loop, so an empty
// result always means that the log is finished.
std::optional<Frame> Log::next_frame() {
    while (!ended_ && pos_ < end_) {
        const std::size_t start = pos_;
        const char marker = static_cast<char>(file_[start]);
        Frame frame;
        frame.offset = start;
        std::size_t pos = start + 1;
        const bool known = is_frame_marker(start);
        const bool decoded = known && decode_frame(pos, marker, frame);
        const bool is_end = decoded && frame.kind == FrameKind::Event && frame.event.type == EventType::LogEnd;
        // A decode that succeeds proves little, since almost any bytes form numbers; the length
        // limit and a known marker right after the frame give the real evidence. The end event is
        // exempt because anything may follow it.
        if (!decoded || pos - start > kMaxFrameLength || (!is_end && !is_frame_marker(pos))) {
            // Corrupt or not a frame at all: resume one byte further; P frames must wait for an
            // intra frame to rebuild their history.
            if (known) ++stats_.corrupt_frames;
            ++stats_.skipped_bytes;
            main_valid_ = false;
            pos_ = start + 1;
            continue;
        }
        pos_ = pos;
        frame.length = pos - start;

        switch (frame.kind) {
            case FrameKind::Intra:
            case FrameKind::Inter: {
                auto& cur = main_[0];
                // The new values are still only in main_[0]; main_[1] and main_[2] stay as they
                // were until the frame is accepted.
                const std::int64_t iteration = cur[0], time = cur[time_index_];
                bool accept = frame.kind == FrameKind::Intra || main_valid_;
                if (accept && have_last_main_) {
                    const bool backwards = iteration < last_iteration_ || time < last_time_;
                    const bool leap = iteration > last_iteration_ + kMaxIterationJump || time > last_time_ + kMaxTimeJump;
                    if (leap || (frame.kind == FrameKind::Intra && backwards)) accept = false;
                }
                if (!accept) {
                    ++stats_.desync_frames;
                    main_valid_ = false;
                    continue;
                }
                main_valid_ = true;
                if (frame.kind == FrameKind::Intra) {
                    // Both slots get the same frame, so straight-line and average predictions
                    // start from its values without any slope.
                    main_[1] = cur;
                    main_[2] = cur;
                } else {
                    // The former newest frame moves to main_[2] by swapping buffers, and main_[1]
                    // is then overwritten. Copying cur first would lose the frame before it.
                    std::swap(main_[2], main_[1]);
                    main_[1] = cur;
                }
                have_main_history_ = true;
                have_last_main_ = true;
                last_iteration_ = iteration;
                last_time_ = time;
                frame.values = main_[1];
                return frame;
            }
            case FrameKind::Slow:
                slow_values_ = scratch_;
                frame.values = slow_values_;
                return frame;
            case FrameKind::Gps:
                // The old values must be moved back before the new ones replace them, as GPS
                // predictions may use both.
                gps_prev_ = gps_values_;
                gps_values_ = scratch_;
                have_gps_ = true;
                frame.values = gps_values_;
                return frame;
            case FrameKind::GpsHome:
                home_values_ = scratch_;
                have_home_ = true;
                frame.values = home_values_;
                return frame;
            case FrameKind::Event:
                if (frame.event.type == EventType::LoggingResume && frame.event.values.size() == 2) {
                    // After a pause in logging, the next main frame may lie beyond the jump
                    // limits. Taking the event's iteration and time as the last ones keeps that
                    // frame from being refused as a leap.
                    last_iteration_ = frame.event.values[0];
                    const std::int64_t t = frame.event.values[1];
                    last_time_ = unwrap_time(t);
                    have_last_main_ = true;
                } else if (frame.event.type == EventType::LogEnd) {
                    // Stops both frame loops even if bytes remain before the next log. The event
                    // itself is still returned.
                    ended_ = true;
                }
                return frame;
        }
    }
    return std::nullopt;
}

}  // namespace korvel::blackbox
