#pragma once
// The ArduPilot DataFlash binary log parser: framed messages (A3 95, type byte, body) whose layouts
// the log defines itself through FMT messages, with units and multipliers attached from the
// built-in tables as the log's UNIT, MULT and FMTU messages update them. Values are never scaled
// by them. Stray bytes are skipped two at a time; a message of unknown type is skipped by its
// header only; a message whose fields do not sum to its declared length is realigned to it.

#include "korvel/input/reader_types.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel::ardupilot::bin {

// One decoded value, by the kind its format character gives (B M → U8, b → I8, H → U16, h → I16,
// I C E → U32, i L c e → I32, Q → U64, q → I64, f → F32, d → F64, n N Z → Text, a → I16Array).
// C, c, E and e hold the stored value times 100 (E and e saturating); L is the stored value.
struct FieldValue {
    enum Kind : std::uint8_t { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64, Text, I16Array };
    std::variant<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t, std::uint32_t, std::int32_t, std::uint64_t,
                 std::int64_t, float, double, std::string, std::vector<std::int16_t>>
        value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    // The value when it is of kind K, else nullptr; the pointer lives as long as this value.
    template <Kind K>
    const auto* get() const { return std::get_if<K>(&value); }
    friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

struct MessageField {
    FieldValue value;
    std::optional<std::string> unit;
    std::optional<double> multiplier;
};

struct LogMessage {
    std::string name;
    std::uint8_t typ = 0;
    std::map<std::string, MessageField> fields;  // by label; a repeated label keeps its last value

    // The field of this label when it holds kind K, else nullptr.
    template <FieldValue::Kind K>
    const auto* get(const std::string& label) const {
        auto it = fields.find(label);
        return it == fields.end() ? nullptr : it->second.value.get<K>();
    }
};

// Hands each data message, in file order, to `on_message`, reading `stream` from its current
// position (the log's first byte) up to `size` bytes in all. FMT messages are taken as definitions
// and not handed on; UNIT, MULT and FMTU are handed on like any message. Returns success at the
// end of the data (fewer than 3 bytes left) or when `cancel` is set; an error when a message
// header or an FMT body cannot be read (a log cut inside an FMT) or the stream fails to seek.
// A message cut short is handed on with the fields it has.
IoResult<void> parse(Stream& stream, std::uint64_t size, const ProgressCallback& progress, const CancelFlag& cancel,
                     const std::function<void(LogMessage&&)>& on_message);

// The same, gathering every message into a list (a long log makes this list large: readers take
// the callback form and keep only what they use).
IoResult<std::vector<LogMessage>> parse(Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                                        const CancelFlag& cancel);

}  // namespace korvel::ardupilot::bin
