#pragma once
// A small CBOR (RFC 8949) encoder with a fixed byte form: definite lengths only, shortest integer
// heads, floats in the shortest of half, single or double that holds the value exactly.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vantorix::core::cbor {

class Writer {
public:
    void write_uint(std::uint64_t v);
    // Major type 0 for v >= 0, else major type 1 with argument -1 - v.
    void write_int(std::int64_t v);
    // Never written as an integer, even when whole.
    void write_float(double v);
    void write_bool(bool v);
    void write_null();
    void write_text(std::string_view text);
    void write_bytes(std::span<const std::uint8_t> bytes);
    void begin_array(std::uint64_t count);
    void begin_map(std::uint64_t count);
    // null, booleans, numbers by how they are held (unsigned, signed, double), strings, arrays,
    // objects in member order. Binary values are written as byte strings.
    void write_json(const nlohmann::ordered_json& value);

    const std::vector<std::uint8_t>& bytes() const { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    void head(std::uint8_t major, std::uint64_t arg);
    std::vector<std::uint8_t> out_;
};

// The encoding of one float alone (the bytes write_float appends).
std::vector<std::uint8_t> encode_float(double v);

}  // namespace vantorix::core::cbor
