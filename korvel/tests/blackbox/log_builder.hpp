/*
 * Assembles a log as one growing vector, `bytes`, in the order the calls are made, so header calls
 * have to come before frame calls. The methods append and return the builder, which lets a log
 * read as a chain: header helpers go through text(), frame helpers push a marker and then encoded
 * values. Nothing is checked against the field definitions, so the caller must write values in the
 * declared order and encoding.
 */
#pragma once
// Writes small blackbox logs in code: header lines, then frames from the encoders' byte forms.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::blackbox::testing {

class LogBuilder {
public:
    LogBuilder& header(std::string_view name, std::string_view value) {
        text("H ");
        text(name);
        text(":");
        text(value);
        text("\n");
        return *this;
    }
    // The usual opening lines: product, data version, intervals.
    LogBuilder& start(int data_version = 2, std::string_view p_interval = "1") {
        header("Product", "Blackbox flight data recorder by Nicholas Sherlock");
        header("Data version", std::to_string(data_version));
        header("I interval", "32");
        return header("P interval", p_interval);
    }
    // One frame kind's four definition lines.
    LogBuilder& fields(char kind, std::string_view names, std::string_view is_signed, std::string_view predictor,
                       std::string_view encoding) {
        const std::string k(1, kind);
        // Empty names or signs leave their line out, so a P definition can state just its
        // predictor and encoding.
        if (!names.empty()) header("Field " + k + " name", names);
        if (!is_signed.empty()) header("Field " + k + " signed", is_signed);
        header("Field " + k + " predictor", predictor);
        return header("Field " + k + " encoding", encoding);
    }
    LogBuilder& text(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    LogBuilder& raw(std::initializer_list<int> b) {
        for (int v : b) bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    LogBuilder& marker(char m) {
        bytes.push_back(static_cast<std::uint8_t>(m));
        return *this;
    }
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
    // 0x02, and 0 still takes one byte.
    LogBuilder& uvb(std::uint32_t v) {
        while (v >= 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Zigzag folds the sign into bit 0 so small negatives stay short: 1 becomes 2, -1 becomes 1,
    // -50 becomes 99.
    LogBuilder& svb(std::int32_t v) {
        return uvb((static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31));
    }
    LogBuilder& end_of_log() {
        marker('E');
        raw({255});
        text("End of log");
        return raw({0});
    }

    std::vector<std::uint8_t> bytes;
};

}  // namespace korvel::blackbox::testing
