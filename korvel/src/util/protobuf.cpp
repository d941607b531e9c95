/*
 * Decodes the protobuf wire format one field at a time against a table of declared fields.
 * Decoder::next reads a key, looks its number up and either returns a Field holding the value or
 * skips the data when the field is undeclared or has the wrong wire type. Field then converts the
 * raw scalar or payload to the wanted type. A Field refers back to its decoder and to the input
 * bytes, so both must outlive it. Errors carry the decoder's current field path, and a shared
 * depth budget limits nesting.
 */
#include "korvel/util/protobuf.hpp"

#include "vantorix/platform/utf8.hpp"

#include <bit>
#include <cstring>
#include <fmt/format.h>

namespace korvel::protobuf {

namespace {

constexpr int kMaxVarintBytes = 10;

// A varint at `pos`: at most 10 bytes, bits beyond the 64th dropped.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> bytes, std::size_t& pos, bool& too_long) {
    std::uint64_t value = 0;
    too_long = false;
    for (int i = 0; i < kMaxVarintBytes; ++i) {
        if (pos >= bytes.size()) return std::nullopt;
        const std::uint8_t b = bytes[pos++];
        value |= std::uint64_t(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return value;
    }
    too_long = true;
    return std::nullopt;
}

// Repeated numeric kinds may come packed in one Len payload or one value per key, so both wire
// types pass. No kind accepts a group.
bool accepts(FieldKind kind, WireType wire) {
    switch (kind) {
        case FieldKind::Varint: return wire == WireType::Varint;
        case FieldKind::Fixed32: return wire == WireType::Fixed32;
        case FieldKind::Fixed64: return wire == WireType::Fixed64;
        case FieldKind::Len: return wire == WireType::Len;
        case FieldKind::PackedVarint: return wire == WireType::Varint || wire == WireType::Len;
        case FieldKind::PackedFixed32: return wire == WireType::Fixed32 || wire == WireType::Len;
    }
    return false;
}

// These texts must agree with accepts(), since they are shown when it refuses a wire type.
std::string_view expected_wire(FieldKind kind) {
    switch (kind) {
        case FieldKind::Varint: return "0";
        case FieldKind::Fixed32: return "5";
        case FieldKind::Fixed64: return "1";
        case FieldKind::Len: return "2";
        case FieldKind::PackedVarint: return "0 or 2";
        case FieldKind::PackedFixed32: return "5 or 2";
    }
    return "?";
}

}  // namespace

// Returns a pointer into `fields`, which next() hands on in its result, so the spec must stay
// alive while that is used.
const FieldSpec* MessageSpec::find(std::uint32_t number) const {
    for (const FieldSpec& f : fields)
        if (f.number == number) return &f;
    return nullptr;
}

// Appends the path in stored order, innermost first, such as "truncated varint (Inner.x,
// Outer.y)".
std::string Error::message() const {
    std::string out = description;
    if (fields.empty()) return out;
    out += " (";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += fields[i].message;
        out += '.';
        out += fields[i].field;
    }
    out += ')';
    return out;
}

// Reinterprets the low 32 bits; next() has already assembled them independently of the host's byte
// order.
float Field::f32() const { return std::bit_cast<float>(static_cast<std::uint32_t>(scalar_)); }
double Field::f64() const { return std::bit_cast<double>(scalar_); }

// Checks and copies the payload. On failure the path is whatever the decoder holds at this call,
// as next() has already popped this field's own entry.
Result<std::string> Field::string() const {
    const std::string_view text(reinterpret_cast<const char*>(payload_.data()), payload_.size());
    if (!vantorix::platform::is_valid_utf8(text)) return std::unexpected(decoder_->fail("invalid UTF-8 in a string"));
    return std::string(text);
}

// Adds to `out` without clearing it, so repeated occurrences, packed or single, gather in one
// list. After an error the values decoded before it remain there.
Result<void> Field::append_varints(std::vector<std::uint64_t>& out) const {
    if (wire_ != WireType::Len) {
        out.push_back(scalar_);
        return {};
    }
    std::size_t pos = 0;
    while (pos < payload_.size()) {
        bool too_long = false;
        auto v = read_varint(payload_, pos, too_long);
        if (!v) return std::unexpected(decoder_->fail(too_long ? "varint longer than 10 bytes in a packed run"
                                                               : "varint runs past the end of its packed run"));
        out.push_back(*v);
    }
    return {};
}

Result<void> Field::append_f32s(std::vector<float>& out) const {
    if (wire_ != WireType::Len) {
        out.push_back(f32());
        return {};
    }
    // Checked before anything is appended, so a failed run leaves `out` as it was and the loop
    // below can read four bytes at a time.
    if (payload_.size() % 4 != 0)
        return std::unexpected(decoder_->fail(fmt::format("packed run of {} bytes is not a multiple of 4", payload_.size())));
    out.reserve(out.size() + payload_.size() / 4);
    for (std::size_t i = 0; i < payload_.size(); i += 4) {
        std::uint32_t u;
        // The payload may start at any address, so the bytes are copied rather than read through a
        // float pointer.
        std::memcpy(&u, payload_.data() + i, 4);
        if constexpr (std::endian::native == std::endian::big) u = std::byteswap(u);
        out.push_back(std::bit_cast<float>(u));
    }
    return {};
}

Error Decoder::fail(std::string description) const {
    Error e{std::move(description), {}};
    // path_ grows inward, so the reversed copy puts the innermost field first.
    e.fields.assign(path_.rbegin(), path_.rend());
    return e;
}

// A successful call must be matched by one leave(). A refused one takes nothing from the budget
// and needs none.
Result<void> Decoder::enter() {
    if (depth_left_ <= 0) return std::unexpected(fail(fmt::format("messages nested deeper than {} levels", max_depth_)));
    --depth_left_;
    return {};
}

// Passes over one value whose key has already been read, including a whole group. For 0B 10 05 0C,
// the key 0B opens group 1, 10 05 is field 2 with value 5, and 0C closes group 1. Groups draw on
// the same depth budget as messages.
Result<void> Decoder::skip(std::span<const std::uint8_t> bytes, std::size_t& pos, WireType wire, std::uint32_t number) {
    // Groups are skipped without recursion: `open` holds the field numbers of the groups entered.
    std::vector<std::uint32_t> open;
    // Gives back the depth taken by the groups still open; it must run before each error return.
    // `open` itself is left intact, so the messages built afterwards can still name the innermost
    // group.
    const auto unwind = [&] {
        for (std::size_t i = 0; i < open.size(); ++i) leave();
    };
    while (true) {
        switch (wire) {
            case WireType::Varint: {
                bool too_long = false;
                if (!read_varint(bytes, pos, too_long)) {
                    unwind();
                    return std::unexpected(fail(too_long ? "varint longer than 10 bytes" : "truncated varint"));
                }
                break;
            }
            case WireType::Fixed64:
            case WireType::Fixed32: {
                const std::size_t n = wire == WireType::Fixed64 ? 8 : 4;
                // `pos` stays within the buffer, so the subtraction cannot wrap, whereas pos + n
                // could go past the end.
                if (bytes.size() - pos < n) {
                    unwind();
                    return std::unexpected(fail(fmt::format("truncated {}-byte value", n)));
                }
                pos += n;
                break;
            }
            case WireType::Len: {
                bool too_long = false;
                auto len = read_varint(bytes, pos, too_long);
                // Compared as a 64-bit value before the cast to size_t, so a huge length cannot be
                // shortened into a plausible one.
                if (!len || *len > bytes.size() - pos) {
                    unwind();
                    if (!len) return std::unexpected(fail(too_long ? "varint longer than 10 bytes" : "truncated length"));
                    return std::unexpected(fail(fmt::format("length {} runs past the end of the message ({} bytes left)", *len,
                                                            bytes.size() - pos)));
                }
                pos += static_cast<std::size_t>(*len);
                break;
            }
            case WireType::StartGroup:
                // The refused group is not in `open` yet, so unwind() does not return depth that
                // was never taken.
                if (auto r = enter(); !r) {
                    unwind();
                    return r;
                }
                open.push_back(number);
                break;
            case WireType::EndGroup:
                // An end-group must name the innermost open group; with none open it is stray.
                if (open.empty() || open.back() != number) {
                    unwind();
                    return std::unexpected(fail(open.empty() ? fmt::format("end-group of field {} without its start", number)
                                                             : fmt::format("end-group of field {} inside group {}", number,
                                                                           open.back())));
                }
                open.pop_back();
                leave();
                break;
        }
        // A plain value ends the skip at once, a group when its own end-group has emptied the
        // list.
        if (open.empty()) return {};
        // The next field inside the open group.
        if (pos >= bytes.size()) {
            unwind();
            return std::unexpected(fail(fmt::format("group {} has no end-group", open.back())));
        }
        bool too_long = false;
        auto key = read_varint(bytes, pos, too_long);
        // The faults are tested together so that unwind() is called in one place; the lines below
        // then pick the message.
        if (!key || *key > 0xFFFFFFFFu || (*key & 7) >= 6 || (*key >> 3) == 0) {
            unwind();
            if (!key) return std::unexpected(fail(too_long ? "varint longer than 10 bytes" : "truncated varint"));
            if (*key > 0xFFFFFFFFu) return std::unexpected(fail(fmt::format("key {} does not fit in 32 bits", *key)));
            if ((*key & 7) >= 6) return std::unexpected(fail(fmt::format("invalid wire type {}", *key & 7)));
            return std::unexpected(fail("field number 0"));
        }
        wire = static_cast<WireType>(*key & 7);
        number = static_cast<std::uint32_t>(*key >> 3);
    }
}

// An empty optional means the end of the message. An empty Next means a field was skipped and the
// caller should simply call again. `pos` moves past the consumed field, so pass the same variable
// each time.
Result<std::optional<Decoder::Next>> Decoder::next(std::span<const std::uint8_t> bytes, std::size_t& pos,
                                                   const MessageSpec& spec) {
    if (pos >= bytes.size()) return std::nullopt;
    bool too_long = false;
    auto key = read_varint(bytes, pos, too_long);
    if (!key) return std::unexpected(fail(too_long ? "varint longer than 10 bytes" : "truncated varint"));
    if (*key > 0xFFFFFFFFu) return std::unexpected(fail(fmt::format("key {} does not fit in 32 bits", *key)));
    const auto wire_bits = static_cast<std::uint8_t>(*key & 7);
    if (wire_bits >= 6) return std::unexpected(fail(fmt::format("invalid wire type {}", wire_bits)));
    // The low three bits of the key are the wire type and the rest the number: 0x12 is field 2
    // with wire type 2.
    const auto number = static_cast<std::uint32_t>(*key >> 3);
    if (number == 0) return std::unexpected(fail("field number 0"));
    const auto wire = static_cast<WireType>(wire_bits);

    const FieldSpec* fs = spec.find(number);
    if (fs && !accepts(fs->kind, wire)) {
        // Past the kept ones a mismatch is only counted: no text is built for it.
        const bool kept = policy_ == MismatchPolicy::Fail || skipped_.size() < kKeptSkipped;
        if (kept) {
            // Pushed just while the error is built, so that it names this field, and popped before
            // either way out.
            path_.push_back({spec.name, fs->name});
            Error mismatch = fail(fmt::format("wrong wire type {}, expected {}", wire_bits, expected_wire(fs->kind)));
            path_.pop_back();
            if (policy_ == MismatchPolicy::Fail) return std::unexpected(std::move(mismatch));
            skipped_.push_back(std::move(mismatch));
        }
        ++skipped_count_;
        // From here on the mismatched field is treated like an undeclared one and its data is
        // skipped.
        fs = nullptr;
    }
    if (!fs) {
        if (auto r = skip(bytes, pos, wire, number); !r) return std::unexpected(std::move(r.error()));
        return Next{};
    }

    Next n;
    n.spec = fs;
    n.field.decoder_ = this;
    n.field.spec_ = fs;
    n.field.wire_ = wire;
    // A declared field's value: errors name the field itself.
    path_.push_back({spec.name, fs->name});
    // Held in a variable instead of returned from the switch, so that path_ is popped on success
    // and failure alike.
    std::optional<Error> error;
    switch (wire) {
        case WireType::Varint:
            if (auto v = read_varint(bytes, pos, too_long)) n.field.scalar_ = *v;
            else error = fail(too_long ? "varint longer than 10 bytes" : "truncated varint");
            break;
        case WireType::Fixed32:
        case WireType::Fixed64: {
            const std::size_t size = wire == WireType::Fixed64 ? 8 : 4;
            if (bytes.size() - pos < size) {
                error = fail(fmt::format("truncated {}-byte value", size));
                break;
            }
            std::uint64_t v = 0;
            // The lowest byte comes first whatever the host: 00 00 80 3F gives 0x3F800000, which
            // f32() reads as 1.0.
            for (std::size_t i = 0; i < size; ++i) v |= std::uint64_t(bytes[pos + i]) << (8 * i);
            n.field.scalar_ = v;
            pos += size;
            break;
        }
        case WireType::Len: {
            auto len = read_varint(bytes, pos, too_long);
            if (!len) error = fail(too_long ? "varint longer than 10 bytes" : "truncated length");
            else if (*len > bytes.size() - pos)
                error = fail(fmt::format("length {} runs past the end of the message ({} bytes left)", *len, bytes.size() - pos));
            else {
                // A view into the input, not a copy.
                n.field.payload_ = bytes.subspan(pos, static_cast<std::size_t>(*len));
                pos += static_cast<std::size_t>(*len);
            }
            break;
        }
        case WireType::StartGroup:
        case WireType::EndGroup: error = fail("group wire type for a declared field"); break;  // no kind accepts them
    }
    path_.pop_back();
    if (error) return std::unexpected(std::move(*error));
    return n;
}

}  // namespace korvel::protobuf
