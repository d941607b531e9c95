/*
 * Decodes binary Cooke lens data, a run of packets told apart by their first byte, into a list of
 * JSON records. parse_cooke_binary passes one shared position to the packet functions, which move
 * it past what they used and append their records. Any fault is logged with the bytes from the
 * start of the failing packet, and the whole result is dropped. The small bit and text helpers do
 * not check bounds, so each packet function tests the length first. The lens block is shared by
 * the 'd' and 'i' packets and by parse_cooke_lens_general.
 */
#include "korvel/cooke/bin.hpp"

#include "korvel/util/float_text.hpp"
#include "korvel/util/hex.hpp"
#include "vantorix/platform/log.hpp"

#include <vantorix/platform/utf8.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace korvel::cooke {

namespace {

constexpr std::string_view kTarget = "korvel::cooke::bin";

using Bytes = std::span<const std::uint8_t>;

// Why a packet could not be decoded; the whole parse then gives nothing.
enum class Fault { None, Unknown, UnknownK, InvalidGroup, Cut, BadText, BadNumber };

// JSON has no form for NaN or infinity, so those become null.
Json json_number(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); }

// Four bytes carry six bits each, the highest first, and their top two bits are ignored: 0x40 0x40
// 0x41 0x42 gives 1 * 64 + 2 = 66.
std::uint32_t bits24(Bytes b, std::size_t i) {
    return (std::uint32_t(b[i] & 0x3F) << 18) | (std::uint32_t(b[i + 1] & 0x3F) << 12) |
           (std::uint32_t(b[i + 2] & 0x3F) << 6) | std::uint32_t(b[i + 3] & 0x3F);
}
// The same packing over two bytes, for values up to 4095: 0x45 0x46 gives 5 * 64 + 6 = 326.
unsigned bits12(Bytes b, std::size_t i) { return (unsigned(b[i] & 0x3F) << 6) | unsigned(b[i + 1] & 0x3F); }
// Takes only four bits of the first byte, for values up to 1023, which leaves its bit 0x20 free
// for the sign in signed10.
unsigned bits10(Bytes b, std::size_t i) { return (unsigned(b[i] & 0x0F) << 6) | unsigned(b[i + 1] & 0x3F); }
// Sign and magnitude, not two's complement: 0x61 0x42 has the magnitude 66 and the sign bit set,
// so it gives -66.
int signed10(Bytes b, std::size_t i) {
    const int v = static_cast<int>(bits10(b, i));
    return (b[i] & 0x20) ? -v : v;
}
// Seven bits come from the first byte, and bit 0x40 of the second is shifted up to become the
// eighth: 0x1C 0x40 gives 28 + 128 = 156.
unsigned tstop(Bytes b, std::size_t i) { return unsigned(b[i] & 0x7F) | (unsigned(b[i + 1] << 1) & 0x80); }
// The cast to 16 bits is what makes the value signed: 0xFF 0xFE gives -2.
std::int16_t be_i16(Bytes b, std::size_t i) { return static_cast<std::int16_t>((b[i] << 8) | b[i + 1]); }
std::uint16_t be_u16(Bytes b, std::size_t i) { return static_cast<std::uint16_t>((b[i] << 8) | b[i + 1]); }

Json scaled(unsigned v, float scale) { return json_number(static_cast<float>(v) / scale); }

// The second byte serves twice: one bit goes into the T number and the low four bits are the
// tenths. For 0x1C 0x45 the number is 15.6 and the tenths are 5.
Json t_position(Bytes b, std::size_t i) {
    Json o = Json::object();
    o["TNumber"] = scaled(tstop(b, i), 10.0f);
    o["Tenths"] = b[i + 1] & 0x0F;
    return o;
}

// Line feed comes before carriage return here, the reverse of the usual line ending. The length is
// tested inside, so callers may ask at the very end of the data.
bool is_end_marker(Bytes b, std::size_t i) { return i + 2 <= b.size() && b[i] == 0x0A && b[i + 1] == 0x0D; }

// n bytes of UTF-8 text without the white space at both ends.
std::optional<std::string> text(Bytes b, std::size_t i, std::size_t n) {
    std::string_view s(reinterpret_cast<const char*>(b.data() + i), n);
    if (!vantorix::platform::is_valid_utf8(s)) return std::nullopt;
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(kSpace);
    // Text made up only of white space is valid and gives an empty string; the empty optional is
    // kept for invalid UTF-8.
    if (first == std::string_view::npos) return std::string{};
    const auto last = s.find_last_not_of(kSpace);
    return std::string(s.substr(first, last - first + 1));
}

// Digits after the leading zeros (one '+' allowed), as an unsigned integer; none otherwise.
std::optional<std::uint64_t> focal_length(Bytes b, std::size_t i, std::size_t n) {
    std::string_view s(reinterpret_cast<const char*>(b.data() + i), n);
    while (!s.empty() && s.front() == '0') s.remove_prefix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // A field of zeros alone has nothing left by now, so "000" gives no number, while "035" gives
    // 35.
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        // The fields passed in are three characters long, so the sum cannot overflow.
        v = v * 10 + static_cast<unsigned>(ch - '0');
    }
    return v;
}

// Each sample is three big-endian 16-bit values, so the caller must have checked that 6 * count
// bytes follow at. With eight samples the last one covers bytes 42 to 47 from there.
Json samples_record(const char* type, std::uint16_t timestamp, Bytes b, std::size_t at, std::size_t count) {
    Json vals = Json::array();
    for (std::size_t k = 0; k < count; ++k) {
        Json s = Json::object();
        s["X"] = be_i16(b, at + 6 * k);
        s["Y"] = be_i16(b, at + 6 * k + 2);
        s["Z"] = be_i16(b, at + 6 * k + 4);
        vals.push_back(std::move(s));
    }
    Json r = Json::object();
    r["RecordType"] = type;
    r["Timestamp"] = timestamp;
    r["Datavals"] = std::move(vals);
    return r;
}

// Has three outcomes: a record, a fault, or neither when there are too few bytes for a lens block.
struct Block {
    std::optional<Json> record;
    Fault fault = Fault::None;
};

Block lens_general(Bytes b, std::size_t& pos) {
    const std::size_t avail = b.size() - pos;
    // The shortest full layout with a serial number takes 36 bytes. With fewer, pos stays where it
    // is and no fault is raised.
    if (avail < 36) return {};
    const Bytes p = b.subspan(pos);
    Json r = Json::object();
    r["RecordType"] = "rt.temporal.lens.general";
    r["FocusDistance"] = bits24(p, 0);
    r["ApertureValue"] = scaled(bits12(p, 4), 100.0f);
    r["ApertureRingTPosition"] = t_position(p, 6);
    r["FocalLength"] = static_cast<double>(bits10(p, 8));
    r["HyperfocalDistance"] = bits24(p, 10);
    r["NearFocusDistance"] = bits24(p, 14);
    r["FarFocusDistance"] = bits24(p, 18);
    r["HorizontalFov"] = scaled(bits12(p, 22), 10.0f);
    r["EntrancePupilPosition"] = signed10(p, 24);
    std::size_t used = 0;
    // An 'S' here means there is no zoom position: the serial number fills bytes 27 to 35 and the
    // block is 36 long. Otherwise bytes 26 and 27 hold the zoom position, and an 'S' may follow at
    // 28, which makes 38.
    if (p[26] == 'S') {
        auto serial = text(p, 27, 9);
        if (!serial) return {std::nullopt, Fault::BadText};
        r["SerialNumber"] = std::move(*serial);
        used = 36;
    } else {
        r["NormalizedZoomPosition"] = scaled(bits10(p, 26), 1000.0f);
        // The serial number would end at byte 37, so at least 38 bytes must be there before it is
        // read.
        if (avail > 37 && p[28] == 'S') {
            auto serial = text(p, 29, 9);
            if (!serial) return {std::nullopt, Fault::BadText};
            r["SerialNumber"] = std::move(*serial);
            used = 38;
        } else {
            used = 28;  // the zoom position ends the block
        }
    }
    // Reached only without a fault, so a block with bad text leaves pos at its start. A closing
    // end marker is optional and is swallowed with the block.
    pos += used;
    if (is_end_marker(b, pos)) pos += 2;
    return {std::move(r), Fault::None};
}

// The lens header fields after N; the step of each field includes its letter.
Fault lens_header(Bytes b, std::size_t& pos, Json& r) {
    // Fields may come in any order and number. The first byte that is no field letter ends the
    // header without a fault and stays unread, so the main loop takes it as the next packet.
    while (pos < b.size()) {
        const std::uint8_t letter = b[pos];
        std::size_t step = 0;
        switch (letter) {
            case 'B': case 'U': case 'L': case 'M': case 'N': case 'f': case 'O': case 'S': case 'T': break;
            default: return Fault::None;
        }
        switch (letter) {
            case 'B': case 'T': step = 5; break;
            case 'L': case 'U': step = 2; break;
            case 'M': case 'N': case 'f': step = 4; break;
            case 'O': step = 32; break;
            case 'S': step = 10; break;
            default: break;
        }
        // Tested once for the whole field, so the reads in the switch below need no checks of
        // their own.
        if (b.size() - pos < step) return Fault::Cut;
        const std::size_t v = pos + 1;
        switch (letter) {
            case 'B': {
                auto t = text(b, v, 4);
                if (!t) return Fault::BadText;
                r["FirmwareVersion"] = std::move(*t);
                break;
            }
            case 'L': r["LensType"] = b[v] == 'Z' ? "zoom" : "prime"; break;
            case 'M': case 'N': case 'f': {
                auto n = focal_length(b, v, 3);
                if (!n) return Fault::BadNumber;
                // 'N' and 'f' write the same key, so the later of the two wins.
                r[letter == 'M' ? "MaxFocalLength" : "MinFocalLength"] = *n;
                break;
            }
            case 'O': {
                auto t = text(b, v, 31);
                if (!t) return Fault::BadText;
                r["Owner"] = std::move(*t);
                break;
            }
            case 'S': {
                auto t = text(b, v, 9);
                if (!t) return Fault::BadText;
                r["SerialNumber"] = std::move(*t);
                break;
            }
            case 'T': {
                // Only the first two characters are parsed, as hundredths: "95" gives 0.95.
                auto n = parse_f32(std::string_view(reinterpret_cast<const char*>(b.data() + v), 2));
                if (!n || !std::isfinite(*n)) return Fault::BadNumber;
                r["TransmissionFactor"] = json_number(*n / 100.0f);
                break;
            }
            // 'I' and 'B' count as imperial and any other byte as metric.
            case 'U': r["Units"] = (b[v] == 'I' || b[v] == 'B') ? "imperial" : "metric"; break;
            default: break;
        }
        // Moves on only after the field was decoded, so the next pass starts at a letter.
        pos += step;
    }
    return Fault::None;
}

// The fixed part is 50 bytes: 4 leading bytes, 38 of lens block, 2 of magnetometer time and 6 of
// magnetometer values. Motion groups of 51 bytes follow, up to an end marker or the end of the
// data.
Fault imu_packet(Bytes b, std::size_t& pos, std::vector<Json>& out) {
    const std::size_t n = b.size() - pos;
    if (n < 50) return Fault::Cut;
    // Keeps two bytes back for the end marker: 50 + 2 * 51 + 2 = 154 bytes give a limit of 2
    // groups. Below 52 the unsigned subtraction would wrap, so no limit is set there.
    const std::size_t max_groups = n >= 52 ? (n - 52) / 51 : std::numeric_limits<std::size_t>::max();
    // Thrown away afterwards: the lens block always takes 38 bytes here, however much of that the
    // decoder used.
    std::size_t inner = 0;
    Block general = lens_general(b.subspan(pos + 4, 38), inner);
    if (general.fault != Fault::None) return general.fault;
    if (general.record) out.push_back(std::move(*general.record));
    out.push_back(samples_record("rt.temporal.lens.magnetometer.raw", be_u16(b, pos + 42), b, pos + 44, 1));
    pos += 50;
    std::size_t groups = 0;
    while (pos < b.size() && groups < max_groups) {
        const std::uint8_t kind = b[pos];
        if (kind == 1 || kind == 2) {
            // One byte of kind, two of time and 8 samples of 6 bytes make 51.
            if (b.size() - pos < 51) return Fault::Cut;
            out.push_back(samples_record(kind == 1 ? "rt.temporal.lens.gyro.raw" : "rt.temporal.lens.accelerometer.raw",
                                         be_u16(b, pos + 1), b, pos + 3, 8));
            pos += 51;
            ++groups;
        } else if (is_end_marker(b, pos)) {
            pos += 2;
            return Fault::None;
        } else {
            return Fault::InvalidGroup;
        }
    }
    // When the limit stops the loop, the marker is still unread and has to be skipped here, or the
    // main loop would take it for a packet.
    if (groups == max_groups && is_end_marker(b, pos)) pos += 2;
    return Fault::None;
}

Fault extended_packet(Bytes b, std::size_t& pos, std::vector<Json>& out) {
    // One command byte and 34 bytes of fields. The offsets below count from after the command
    // byte.
    if (b.size() - pos < 35) return Fault::Cut;
    const Bytes p = b.subspan(pos + 1);
    Json r = Json::object();
    r["RecordType"] = "rt.temporal.zeiss.extended.data";
    r["FocusDistance"] = bits24(p, 0);
    r["ApertureRingTPosition"] = t_position(p, 4);
    r["HorizontalFov"] = scaled(bits12(p, 6), 10.0f);
    r["EntrancePupilPosition"] = signed10(p, 8);
    Json shading = Json::array(), distortion = Json::array();
    // Six shading values fill bytes 10 to 21 and six distortion values bytes 22 to 33, which ends
    // the packet.
    for (std::size_t k = 0; k < 6; ++k) {
        shading.push_back(be_i16(p, 10 + 2 * k));
        distortion.push_back(be_i16(p, 22 + 2 * k));
    }
    r["ShadingData"] = std::move(shading);
    r["DistortionData"] = std::move(distortion);
    out.push_back(std::move(r));
    pos += 35;
    if (is_end_marker(b, pos)) pos += 2;
    return Fault::None;
}

// The bytes passed in start at the failing packet's first byte, not at the field where decoding
// stopped.
void log_fault(Fault fault, Bytes rest) {
    switch (fault) {
        // K packets are recognised but their layouts are not known.
        case Fault::UnknownK: VX_ERROR(kTarget, "Unknown Cooke d: {}", hex_dump(rest)); break;
        case Fault::InvalidGroup: VX_ERROR(kTarget, "Invalid data: {}", hex_dump(rest)); break;
        case Fault::Cut: VX_ERROR(kTarget, "Cooke data cut short: {}", hex_dump(rest)); break;
        case Fault::BadText: VX_ERROR(kTarget, "Invalid UTF-8 in Cooke data: {}", hex_dump(rest)); break;
        case Fault::BadNumber: VX_ERROR(kTarget, "Invalid number in Cooke data: {}", hex_dump(rest)); break;
        default: VX_ERROR(kTarget, "Unknown Cooke data: {}", hex_dump(rest)); break;
    }
}

}  // namespace

// Decodes a bare lens block, with no command byte in front. It works on a copy of pos, so the
// caller's position moves only on success.
std::optional<Json> parse_cooke_lens_general(std::span<const std::uint8_t> bytes, std::size_t& pos) {
    // Guards the subtraction in lens_general, which would wrap for a position past the end. A
    // position exactly at the end passes and gives nothing.
    if (pos > bytes.size()) return std::nullopt;
    std::size_t p = pos;
    Block block = lens_general(bytes, p);
    if (block.fault != Fault::None || !block.record) return std::nullopt;
    pos = p;
    return std::move(block.record);
}

// Returns either at least one record or nothing, so a caller never gets an empty list.
std::optional<std::vector<Json>> parse_cooke_binary(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 3) return std::nullopt;
    std::vector<Json> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Two bytes left that form an end marker close the data; otherwise they would be read as a
        // packet and fail.
        if (bytes.size() - pos == 2 && is_end_marker(bytes, pos)) break;
        const std::size_t start = pos;
        const std::uint8_t cmd = bytes[pos];
        // A zero byte where a packet should begin ends the data, and the records read so far are
        // kept.
        if (cmd == 0x00) break;
        Fault fault = Fault::None;
        const bool has_next = pos + 1 < bytes.size();
        switch (cmd) {
            case 'N': {
                if (has_next && bytes[pos + 1] == 'N') {
                    fault = Fault::Unknown;
                    break;
                }
                Json r = Json::object();
                r["RecordType"] = "rt.header.lens.info";
                // The letter is skipped first, since lens_header would take the 'N' itself for a
                // focal length field. The 'd' case does the same, while the 'i' and 'z' functions
                // count from their command byte.
                ++pos;
                fault = lens_header(bytes, pos, r);
                if (fault == Fault::None) out.push_back(std::move(r));
                break;
            }
            case 'd': {
                ++pos;
                Block block = lens_general(bytes, pos);
                fault = block.fault;
                if (block.record) out.push_back(std::move(*block.record));
                break;
            }
            case 'i': fault = imu_packet(bytes, pos, out); break;
            case 'z': fault = extended_packet(bytes, pos, out); break;
            case 'K': fault = Fault::UnknownK; break;
            default: fault = Fault::Unknown; break;  // B, D, O, P and anything else
        }
        // One bad packet discards the good records before it as well, because the length of the
        // failed packet is not known and decoding cannot resume.
        if (fault != Fault::None) {
            log_fault(fault, bytes.subspan(start));
            return std::nullopt;
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace korvel::cooke
