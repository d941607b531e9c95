#pragma once
// The protocol-buffers wire decoder of the camera readers: proto3 messages read field by field
// against a table of each message's declared fields, with a hand-written dispatch per message
// that stores the values into plain owned structs. No generated code.
//
//   constexpr FieldSpec kFields[] = {{1, "name", FieldKind::Len}, {2, "count", FieldKind::Varint}};
//   constexpr MessageSpec kThing{"Thing", kFields};
//   protobuf::Decoder decoder;
//   auto r = decoder.read_message(bytes, kThing, [&](const protobuf::Field& f) -> protobuf::Result<void> {
//       switch (f.number()) {
//           case 1: return f.string().transform([&](std::string s) { thing.name = std::move(s); });
//           case 2: thing.count = f.u32(); return {};
//       }
//       return {};
//   });
//
// Every length read from the bytes is checked against the bytes of the enclosing message before
// anything is read or allocated, so a field can never reach past its message. A failure is one
// `Error` naming the (message, field) pairs of the declared fields being read, innermost first.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::protobuf {

enum class WireType : std::uint8_t { Varint = 0, Fixed64 = 1, Len = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

// How a declared field is encoded. The packed kinds are repeated scalars: wire type 2 is a packed
// run, the scalar's own wire type one element.
enum class FieldKind : std::uint8_t { Varint, Fixed32, Fixed64, Len, PackedVarint, PackedFixed32 };

struct FieldSpec {
    std::uint32_t number = 0;
    std::string_view name;
    FieldKind kind = FieldKind::Varint;
};

// One message of a schema: its name (for errors) and its declared fields. Numbers that are not
// in the table are skipped by their wire type.
struct MessageSpec {
    std::string_view name;
    std::span<const FieldSpec> fields;
    // The declared field of that number, or null.
    const FieldSpec* find(std::uint32_t number) const;
};

struct FieldName {
    std::string_view message;
    std::string_view field;
    friend bool operator==(const FieldName&, const FieldName&) = default;
};

struct Error {
    std::string description;
    // The declared fields being read, innermost first (views into the static schema tables).
    std::vector<FieldName> fields;
    // The description followed by the pairs, e.g. "wrong wire type 2, expected 0
    // (ClipMetaHeader.clip_timestamp, ClipMeta.clip_meta_header, ProductMeta.clip_meta)".
    std::string message() const;
};

template <typename T>
using Result = std::expected<T, Error>;

// What a declared field that arrives with another wire type than its table's does: fail the
// decode, or be skipped by its actual wire type and noted in `Decoder::skipped()` (libprotobuf's
// treatment, which several cameras' files need).
enum class MismatchPolicy : std::uint8_t { Fail, Skip };

class Decoder;

// One occurrence of a declared field whose wire type fits its kind, handed to a message's
// dispatch. Its bytes are already bounded by the enclosing message; views live as long as the
// decoded bytes.
class Field {
public:
    std::uint32_t number() const { return spec_->number; }
    WireType wire() const { return wire_; }

    // Varint fields: all 64 bits, the low 32 bits, or not-0.
    std::uint64_t u64() const { return scalar_; }
    std::int64_t i64() const { return static_cast<std::int64_t>(scalar_); }
    std::uint32_t u32() const { return static_cast<std::uint32_t>(scalar_); }
    std::int32_t i32() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(scalar_)); }
    bool boolean() const { return scalar_ != 0; }
    // Fixed32 and Fixed64 fields, little-endian IEEE 754.
    float f32() const;
    double f64() const;

    // Length-delimited fields: the raw bytes, the text (fails unless valid UTF-8).
    std::span<const std::uint8_t> bytes() const { return payload_; }
    Result<std::string> string() const;

    // Packed kinds: appends the one element or every element of the packed run. A packed varint
    // run must end exactly at its length; a packed fixed32 run must be a multiple of 4 bytes.
    Result<void> append_varints(std::vector<std::uint64_t>& out) const;
    Result<void> append_f32s(std::vector<float>& out) const;
    template <typename T>
    Result<void> append_varints_as(std::vector<T>& out) const {
        std::vector<std::uint64_t> all;
        auto r = append_varints(all);
        for (std::uint64_t v : all) out.push_back(static_cast<T>(v));
        return r;
    }

    // Len fields holding a sub-message: reads its fields against `spec` one nesting level deeper.
    template <typename F>
    Result<void> message(const MessageSpec& spec, F&& on_field) const;

private:
    friend class Decoder;
    Field() = default;
    Decoder* decoder_ = nullptr;
    const FieldSpec* spec_ = nullptr;
    WireType wire_ = WireType::Varint;
    std::uint64_t scalar_ = 0;
    std::span<const std::uint8_t> payload_;
};

// The state of one decode: the nesting depth left, the declared fields being read (for errors)
// and the mismatches skipped. One decoder per top-level message; it is not reusable after an error.
class Decoder {
public:
    explicit Decoder(MismatchPolicy policy = MismatchPolicy::Fail, int max_depth = 100)
        : policy_(policy), max_depth_(max_depth), depth_left_(max_depth) {}

    // Reads `bytes` as the fields of one message: each declared field with a fitting wire type
    // goes to `on_field` (a callable taking `const Field&` and returning Result<void>), the others
    // are skipped by wire type (groups to their matching end, each group level counting towards
    // the depth). Returns the first error; an error returned by `on_field` ends the read.
    template <typename F>
    Result<void> read_message(std::span<const std::uint8_t> bytes, const MessageSpec& spec, F&& on_field);

    // The first `kKeptSkipped` declared fields skipped under MismatchPolicy::Skip, each as the
    // error it would have been, in the order met; `skipped_count()` counts them all (a crafted
    // message can repeat one mismatched field for every few bytes it has).
    static constexpr std::size_t kKeptSkipped = 20;
    const std::vector<Error>& skipped() const { return skipped_; }
    std::size_t skipped_count() const { return skipped_count_; }

    // An error at the current position: `description` with the enclosing declared fields.
    Error fail(std::string description) const;

private:
    friend class Field;
    struct Next {
        const FieldSpec* spec = nullptr;  // null: undeclared, already skipped
        Field field;
    };
    // Reads the next field of a message from `bytes` at `pos`: an undeclared or mismatched one is
    // skipped (null spec), a declared one returned with its value. None at the end.
    Result<std::optional<Next>> next(std::span<const std::uint8_t> bytes, std::size_t& pos, const MessageSpec& spec);
    Result<void> enter();
    void leave() { ++depth_left_; }

    Result<void> skip(std::span<const std::uint8_t> bytes, std::size_t& pos, WireType wire, std::uint32_t number);

    MismatchPolicy policy_;
    int max_depth_;
    int depth_left_;
    std::vector<FieldName> path_;  // outermost first
    std::vector<Error> skipped_;
    std::size_t skipped_count_ = 0;
};

template <typename F>
Result<void> Decoder::read_message(std::span<const std::uint8_t> bytes, const MessageSpec& spec, F&& on_field) {
    std::size_t pos = 0;
    while (true) {
        auto next_field = next(bytes, pos, spec);
        if (!next_field) return std::unexpected(std::move(next_field.error()));
        if (!*next_field) return {};
        if ((*next_field)->spec == nullptr) continue;
        path_.push_back({spec.name, (*next_field)->spec->name});
        Result<void> r = on_field(static_cast<const Field&>((*next_field)->field));
        path_.pop_back();
        if (!r) return r;
    }
}

template <typename F>
Result<void> Field::message(const MessageSpec& spec, F&& on_field) const {
    if (auto r = decoder_->enter(); !r) return r;
    auto r = decoder_->read_message(payload_, spec, std::forward<F>(on_field));
    decoder_->leave();
    return r;
}

}  // namespace korvel::protobuf
