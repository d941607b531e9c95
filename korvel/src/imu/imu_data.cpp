/*
 * Converts IMU records to and from JSON, reads them from a compact binary layout and renders them
 * as debug text. Single records and JSON lists go through the same record reader, so both accept
 * the same shapes, and what to_map writes can be read back by from_map. The binary reader is
 * separate but keeps the same field order: time, gyro, accl, magn. Reading stops at the first
 * error and returns it, without the records read so far.
 */
#include "korvel/imu/imu_data.hpp"

#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/float_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace korvel {
namespace {

using Triple = std::array<double, 3>;

IoError json_error(std::string message) { return IoError::invalid_data(std::move(message)); }

// Integers pass as well as floats; beyond 2^53 an integer may be rounded on its way to double.
IoResult<double> read_number(const Json& v) {
    if (!v.is_number()) return std::unexpected(json_error(fmt::format("invalid type: {}, expected f64", json_unexpected_text(v))));
    return v.get<double>();
}

// The two layers differ in meaning: an error is malformed input, while an empty optional is a null
// reading, which is valid.
IoResult<std::optional<Triple>> read_reading(const Json& v) {
    if (v.is_null()) return std::optional<Triple>{};
    if (!v.is_array())
        return std::unexpected(json_error(fmt::format("invalid type: {}, expected an array of length 3", json_unexpected_text(v))));
    Triple t{};
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < 3; ++i) {
        // Length is checked as the elements are read, so the first problem in order is the one
        // reported: [1, "a"] fails on the type of "a", not on its length of 2.
        if (i >= n) return std::unexpected(json_error(fmt::format("invalid length {}, expected an array of length 3", n)));
        auto x = read_number(v[i]);
        if (!x) return std::unexpected(x.error());
        t[i] = *x;
    }
    if (n > 3) return std::unexpected(json_error(fmt::format("invalid length {}, expected fewer elements in array", n)));
    return std::optional<Triple>{t};
}

// A record is either an object with named fields or an array of exactly four in fixed order, such
// as [12.5, [1, 2, 3], null, null].
IoResult<IMUData> read_record(const Json& v) {
    IMUData out;
    if (v.is_object()) {
        bool have_time = false;
        // Unknown keys are skipped and an absent reading stays empty; only the time is required,
        // which `have_time` tracks because 0 is a legitimate time.
        for (auto it = v.cbegin(); it != v.cend(); ++it) {
            const std::string& key = it.key();
            if (key == "timestamp_ms") {
                auto t = read_number(*it);
                if (!t) return std::unexpected(t.error());
                out.timestamp_ms = *t;
                have_time = true;
            } else if (key == "gyro" || key == "accl" || key == "magn") {
                auto r = read_reading(*it);
                if (!r) return std::unexpected(r.error());
                (key == "gyro" ? out.gyro : key == "accl" ? out.accl : out.magn) = *r;
            }
        }
        if (!have_time) return std::unexpected(json_error("missing field `timestamp_ms`"));
        return out;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < 4; ++i) {
            if (i >= n)
                return std::unexpected(json_error(fmt::format("invalid length {}, expected struct IMUData with 4 elements", n)));
            if (i == 0) {
                auto t = read_number(v[0]);
                if (!t) return std::unexpected(t.error());
                out.timestamp_ms = *t;
            } else {
                auto r = read_reading(v[i]);
                if (!r) return std::unexpected(r.error());
                (i == 1 ? out.gyro : i == 2 ? out.accl : out.magn) = *r;
            }
        }
        // Reached only after the first four elements were read without error, so a bad element is
        // reported ahead of a surplus one.
        if (n > 4) return std::unexpected(json_error(fmt::format("invalid length {}, expected fewer elements in array", n)));
        return out;
    }
    return std::unexpected(json_error(fmt::format("invalid type: {}, expected struct IMUData", json_unexpected_text(v))));
}

// An empty reading becomes null rather than a missing key, so the output of to_map has the same
// four keys for every record.
Json triple_value(const std::optional<Triple>& t) {
    if (!t) return Json(nullptr);
    return Json::array({(*t)[0], (*t)[1], (*t)[2]});
}

void append_triple_debug(std::string& out, const std::optional<Triple>& t) {
    if (!t) {
        out += "None";
        return;
    }
    out += "Some([";
    for (int i = 0; i < 3; ++i) {
        if (i) out += ", ";
        append_f64_debug(out, (*t)[i]);
    }
    out += "])";
}

}  // namespace

// One bad record fails the whole list; an empty array gives an empty vector.
IoResult<std::vector<IMUData>> IMUData::deserialize(Json value) {
    if (!value.is_array())
        return std::unexpected(json_error(fmt::format("invalid type: {}, expected a sequence", json_unexpected_text(value))));
    std::vector<IMUData> out;
    out.reserve(value.size());
    for (const auto& e : value) {
        auto r = read_record(e);
        if (!r) return std::unexpected(r.error());
        out.push_back(*r);
    }
    return out;
}

// Layout, little endian: a 64-bit count, then per record a 64-bit float time and three optional
// readings. Each reading is a tag byte, 0 for none or 1 followed by three 64-bit floats, so a
// record takes from 11 to 83 bytes. Bytes after the last record are not examined.
IoResult<std::vector<IMUData>> IMUData::deserialize_binary(std::span<const std::uint8_t> bytes) {
    ByteCursor c(bytes);
    auto count = c.read_u64_le();
    if (!count) return std::unexpected(count.error());
    // The count is not trusted for memory: reserve a bounded amount, grow as records arrive.
    constexpr std::uint64_t kMaxReserve = 10082;
    std::vector<IMUData> out;
    // Taking the minimum before the cast keeps the value within size_t: a count of 5 reserves 5, a
    // huge one 10082.
    out.reserve(static_cast<std::size_t>(std::min(*count, kMaxReserve)));
    auto read_opt = [&](std::optional<Triple>& dst) -> IoResult<void> {
        auto tag = c.read_u8();
        if (!tag) return std::unexpected(tag.error());
        // Leaves `dst` as it is, which means empty because each record starts from a fresh
        // IMUData.
        if (*tag == 0) return {};
        if (*tag != 1) return std::unexpected(IoError::invalid_data(fmt::format("invalid tag encoding, found {}", *tag)));
        Triple t{};
        for (double& x : t) {
            auto v = c.read_f64_le();
            if (!v) return std::unexpected(v.error());
            x = *v;
        }
        dst = t;
        return {};
    };
    for (std::uint64_t i = 0; i < *count; ++i) {
        IMUData d;
        auto t = c.read_f64_le();
        if (!t) return std::unexpected(t.error());
        d.timestamp_ms = *t;
        // The order of this list is the order of the readings in the bytes, so it must not change
        // on its own.
        for (auto* dst : {&d.gyro, &d.accl, &d.magn}) {
            auto r = read_opt(*dst);
            if (!r) return std::unexpected(r.error());
        }
        out.push_back(d);
    }
    return out;
}

Json IMUData::to_map() const {
    Json m = Json::object();
    m["timestamp_ms"] = timestamp_ms;
    m["gyro"] = triple_value(gyro);
    m["accl"] = triple_value(accl);
    m["magn"] = triple_value(magn);
    return m;
}

IoResult<IMUData> IMUData::from_map(const Json& value) { return read_record(value); }

// Missing readings print as None and present ones as Some([x, y, z]).
std::string IMUData::debug_text() const {
    std::string out = "IMUData { timestamp_ms: ";
    append_f64_debug(out, timestamp_ms);
    out += ", gyro: ";
    append_triple_debug(out, gyro);
    out += ", accl: ";
    append_triple_debug(out, accl);
    out += ", magn: ";
    append_triple_debug(out, magn);
    out += " }";
    return out;
}

}  // namespace korvel
