#pragma once
// One sample of a camera's or logger's motion sensors, with its stored forms: the JSON list of a
// project file, the compact binary list of a project file, and the map shape of the motion
// record's CBOR form (as a document value; the CBOR encoder writes it).

#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel {

struct IMUData {
    // Milliseconds on the stream's time line.
    double timestamp_ms = 0.0;
    // Degrees per second (from the builder).
    std::optional<std::array<double, 3>> gyro;
    // Metres per second squared (from the builder).
    std::optional<std::array<double, 3>> accl;
    // The source's own unit divided by its scale.
    std::optional<std::array<double, 3>> magn;

    friend bool operator==(const IMUData&, const IMUData&) = default;

    // Reads a list from a parsed JSON value: an array of records, each an object with
    // "timestamp_ms" and optional "gyro", "accl", "magn", or an array of those four. The first
    // failing record fails the list; the error (kind InvalidData) carries the message.
    static IoResult<std::vector<IMUData>> deserialize(Json value);

    // Reads the compact binary list: u64 count, then per record an f64 time and three readings,
    // each a presence byte (0 or 1) followed, when 1, by three f64. Little-endian throughout.
    // A short read gives UnexpectedEof; a presence byte other than 0 or 1 gives InvalidData.
    static IoResult<std::vector<IMUData>> deserialize_binary(std::span<const std::uint8_t> bytes);

    // The record's map shape: {"timestamp_ms", "gyro", "accl", "magn"} in this order, absent
    // readings as null. The CBOR writer of the motion record encodes this value.
    Json to_map() const;
    // Reads the map shape back (the same rules as one JSON record; the message of a map without a
    // time is "missing field `timestamp_ms`").
    static IoResult<IMUData> from_map(const Json& value);

    // "IMUData { timestamp_ms: 5.0, gyro: Some([1.0, 2.0, 3.0]), accl: None, magn: None }".
    std::string debug_text() const;
};

}  // namespace korvel
