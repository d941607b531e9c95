#pragma once
// A CBOR (RFC 8949) decoder for schema-driven readers. Input is hostile: it accepts definite and
// indefinite lengths, nests at most 256 levels (also while skipping), takes map keys of at most
// 4096 bytes, and never reserves more elements than the remaining bytes could hold.

#include <korvel/util/decode_budget.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorix::core::cbor {

struct CborError {
    std::string message;
    friend bool operator==(const CborError&, const CborError&) = default;
};

template <typename T>
using Result = std::expected<T, CborError>;

inline constexpr std::size_t max_depth = 256;
inline constexpr std::size_t max_key_bytes = 4096;

enum class Major : std::uint8_t { Unsigned = 0, Negative = 1, Bytes = 2, Text = 3, Array = 4, Map = 5, Tag = 6, Simple = 7 };

// The initial byte and argument of one item.
struct Head {
    Major major = Major::Unsigned;
    std::uint8_t info = 0;     // the low five bits of the initial byte
    std::uint64_t arg = 0;     // the argument (for floats: the raw bits)
    bool indefinite = false;   // info 31 on bytes, text, array or map
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : data_(bytes) {}
    // What is built from the bytes is drawn from `budget` (which outlives the reader): the JSON
    // values `read_json` makes, and what callers `charge`.
    Reader(std::span<const std::uint8_t> bytes, korvel::DecodeBudget* budget) : data_(bytes), budget_(budget) {}

    // Draws `bytes` of memory to be built from the budget; false (and nothing more should be
    // built) when it is spent. Always true without a budget.
    bool charge(std::uint64_t bytes) { return !budget_ || budget_->draw(bytes); }
    // The error of a refused charge.
    CborError over_budget() const;

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t depth() const { return depth_; }

    // The head of the next item, tags in front of it skipped; the position is not moved.
    Result<Head> peek();
    // True (and the null or undefined consumed) when the next item is null or undefined.
    Result<bool> take_null();

    // Opens a container (tags skipped). The result is the element count, or none for an
    // indefinite length; leave() must follow when it has been read. Counts past max_depth fail.
    Result<std::optional<std::uint64_t>> enter_map(std::string_view expected = "map");
    Result<std::optional<std::uint64_t>> enter_array(std::string_view expected = "array");
    void leave() { if (depth_ > 0) --depth_; }
    // In an indefinite container: true (and the break consumed) at its end.
    Result<bool> at_break();
    // A count that is safe to reserve for `count` elements of at least `min_bytes` each.
    std::size_t reservable(std::uint64_t count, std::size_t min_bytes = 1) const;

    // A record key: a text or byte string of definite length <= max_key_bytes; text is UTF-8.
    Result<std::string> read_key();
    // A float of any width; integers are refused.
    Result<double> read_float();
    // A text string, definite or chunked, valid UTF-8.
    Result<std::string> read_text();
    // false or true only.
    Result<bool> read_bool();
    // An integer (or bignum tag 2/3 of at most 16 significant bytes) within the i64 range.
    Result<std::int64_t> read_i64();
    // A non-negative integer within the u64 range.
    Result<std::uint64_t> read_u64();
    // Any complete item, thrown away (depth counted). Simple values other than false, true,
    // null and undefined fail.
    Result<void> skip();
    // A JSON value: objects keep member order, non-finite floats become null; byte strings,
    // tags and other simple values fail.
    Result<nlohmann::ordered_json> read_json();

    // "invalid type: <found>, expected <expected>" for the next item.
    CborError invalid_type(std::string_view expected);

private:
    Result<Head> read_head();
    Result<void> skip_tags();
    // Skips the tags in front of the next item and returns its head without moving past it.
    Result<Head> peek_past_tags();
    Result<std::uint8_t> byte();
    Result<std::string> read_string_body(const Head& h, Major major);
    Result<std::optional<std::uint64_t>> enter(Major major, std::string_view expected);
    std::string describe(const Head& h) const;

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    korvel::DecodeBudget* budget_ = nullptr;
};

// "invalid length <n>, expected <shape>".
CborError invalid_length(std::uint64_t found, std::string_view expected);

}  // namespace vantorix::core::cbor
