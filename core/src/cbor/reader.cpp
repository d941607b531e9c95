/*
 * Decodes CBOR from a byte buffer through one cursor, pos_, that the readers share and move
 * forward. Most typed readers first consume any tags and look at the next head without taking it;
 * when the type fits they read that head again and then the payload. The depth_ counter limits
 * nesting across enter, skip and read_json. When the type does not fit, invalid_type looks at the
 * item again to name what was found. The read_json method builds a JSON tree and charges a byte
 * budget before it allocates, while skip walks over an item and keeps nothing.
 */
#include <vantorix/core/cbor/reader.hpp>

#include <vantorix/core/json/json.hpp>

#include <vantorix/platform/utf8.hpp>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace vantorix::core::cbor {
namespace {

CborError eof_error() { return {"EOF while parsing a value"}; }

// Zero exponent means a subnormal, mant * 2^-24; otherwise the implicit leading bit is added as
// 1024. For 0x3c00, exp is 15 and mant is 0, so the result is 1024 * 2^-10 = 1.0. Each finite half
// fits a double exactly, so no rounding occurs.
double half_to_double(std::uint16_t h) {
    const int exp = (h >> 10) & 0x1f;
    const int mant = h & 0x3ff;
    double v;
    if (exp == 0)
        v = std::ldexp(static_cast<double>(mant), -24);
    else if (exp != 31)
        v = std::ldexp(static_cast<double>(mant + 1024), exp - 25);
    else if (mant == 0)
        v = INFINITY;
    else  // keep the payload: quiet NaN with the ten payload bits on top of the mantissa
        v = std::bit_cast<double>(0x7ff0000000000000ull | (static_cast<std::uint64_t>(mant) << 42));
    // The sign is applied by negation at the end, so 0x8000 gives -0.0 rather than 0.0.
    return (h & 0x8000) ? -v : v;
}

// The test uses info, the width code, because major Simple also covers booleans, null and the
// break code.
bool is_float_head(const Head& h) {
    return h.major == Major::Simple && (h.info == 25 || h.info == 26 || h.info == 27);
}

// Call this only after is_float_head has accepted the head: any info other than 25 or 26 has its
// argument reinterpreted as a double.
double float_value(const Head& h) {
    if (h.info == 25) return half_to_double(static_cast<std::uint16_t>(h.arg));
    if (h.info == 26) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(h.arg)));
    return std::bit_cast<double>(h.arg);
}

}  // namespace

CborError invalid_length(std::uint64_t found, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", found, expected)};
}

// A reader may have no budget attached, in which case the message reports 0 bytes.
CborError Reader::over_budget() const {
    return {fmt::format("the decoded value needs more than the {} bytes allowed for its input", budget_ ? budget_->limit() : 0)};
}

namespace {
// What one JSON value costs beyond the bytes of its text: the value itself, the heap block of a
// container, the slot of an object member.
constexpr std::uint64_t kJsonValueBytes = sizeof(nlohmann::ordered_json);
// Added on top of kJsonValueBytes, so even an empty array or object costs both amounts.
constexpr std::uint64_t kJsonContainerBytes = 32;
// Charged together with the key's length: a member with a 5-byte key costs 48 + 5 here, and its
// value is charged separately by the nested read_json call.
constexpr std::uint64_t kJsonMemberBytes = 48;
}  // namespace

Result<std::uint8_t> Reader::byte() {
    if (pos_ >= data_.size()) return std::unexpected(eof_error());
    return data_[pos_++];
}

// Splits the initial byte into a 3-bit major type and 5 bits of info, then reads the argument. For
// 19 01 00, info is 25, so two bytes follow and arg becomes 256. Longer encodings than needed are
// accepted: 18 05 gives the same arg as 05.
Result<Head> Reader::read_head() {
    auto b = byte();
    if (!b) return std::unexpected(b.error());
    Head h;
    h.major = static_cast<Major>(*b >> 5);
    h.info = *b & 0x1f;
    // The info field keeps the raw code even when arg holds the value. Later checks for booleans
    // and null compare info, so a simple value spelled with an extra byte (info 24) does not count
    // as one of them.
    if (h.info < 24) {
        h.arg = h.info;
    } else if (h.info <= 27) {
        // Info 24 to 27 maps to 1, 2, 4 or 8 argument bytes. All of them must be present before
        // the loop indexes data_, which does no bounds check of its own.
        const std::size_t n = std::size_t{1} << (h.info - 24);
        if (remaining() < n) return std::unexpected(eof_error());
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + i];
        pos_ += n;
        h.arg = v;
    } else if (h.info == 31) {
        // Info 31 opens an item of unknown length for strings and containers. For Simple it is the
        // break code, which callers recognise by info 31 and not by the indefinite flag.
        switch (h.major) {
            case Major::Bytes:
            case Major::Text:
            case Major::Array:
            case Major::Map: h.indefinite = true; break;
            case Major::Simple: break;  // the break code
            default: return std::unexpected(CborError{"invalid indefinite-length item"});
        }
    } else {
        return std::unexpected(CborError{fmt::format("invalid additional information {}", h.info)});
    }
    return h;
}

// Works as a loop, so a long chain of nested tags uses no extra stack. It looks at the major type
// before reading, which leaves the cursor on the first head that is not a tag.
Result<void> Reader::skip_tags() {
    for (;;) {
        if (pos_ >= data_.size()) return std::unexpected(eof_error());
        if ((data_[pos_] >> 5) != static_cast<std::uint8_t>(Major::Tag)) return {};
        auto h = read_head();
        if (!h) return std::unexpected(h.error());
    }
}

// Tags are consumed for good, but the head behind them is not. Callers can therefore discard the
// result of the read_head that follows: it decodes the same bytes that have just been decoded
// successfully.
Result<Head> Reader::peek_past_tags() {
    auto t = skip_tags();
    if (!t) return std::unexpected(t.error());
    return peek();
}

// Returns the head behind any tags. Once the tags are passed, pos_ goes back to where it started,
// whether or not read_head succeeded.
Result<Head> Reader::peek() {
    const std::size_t save = pos_;
    auto t = skip_tags();
    if (!t) return std::unexpected(t.error());
    auto h = read_head();
    pos_ = save;
    return h;
}

// Supplies the "found" half of the type errors. The wire form of a negative integer stores -1 - n,
// so arg 4 is described as -5.
std::string Reader::describe(const Head& h) const {
    switch (h.major) {
        case Major::Unsigned: return fmt::format("integer `{}`", h.arg);
        case Major::Negative:
            // The bound keeps the cast to int64_t in range; the largest accepted arg yields
            // INT64_MIN.
            if (h.arg <= static_cast<std::uint64_t>(INT64_MAX))
                return fmt::format("integer `{}`", -1 - static_cast<std::int64_t>(h.arg));
            return "integer";  // below the i64 range
        case Major::Bytes: return "byte array";
        case Major::Text: return "string";
        case Major::Array: return "sequence";
        case Major::Map: return "map";
        case Major::Tag: return "tag";
        case Major::Simple:
            if (h.info == 20) return "boolean `false`";
            if (h.info == 21) return "boolean `true`";
            if (h.info == 22 || h.info == 23) return "unit value";
            if (is_float_head(h)) return fmt::format("floating point `{}`", float_value(h));
            if (h.info == 31) return "break";
            return "simple value";
    }
    return "item";
}

// If the next item cannot be decoded at all, that decoding error is returned in place of a type
// mismatch.
CborError Reader::invalid_type(std::string_view expected) {
    auto h = peek();
    if (!h) return h.error();
    return {fmt::format("invalid type: {}, expected {}", describe(*h), expected)};
}

// When the item is something else, the cursor has not moved, tags included, so the caller can go
// on to read the value with another method.
Result<bool> Reader::take_null() {
    auto h = peek();
    if (!h) return std::unexpected(h.error());
    // Both null (22) and undefined (23) count. Since peek has put the cursor back, the tags and
    // the head both have to be consumed again here.
    if (h->major == Major::Simple && (h->info == 22 || h->info == 23)) {
        (void)skip_tags();
        (void)read_head();
        return true;
    }
    return false;
}

// Opens a container and returns its declared count, or an empty optional when it runs until a
// break code. For a map the count is in pairs, so twice as many items follow. The count comes
// straight from the input and has not been compared with the bytes that remain.
Result<std::optional<std::uint64_t>> Reader::enter(Major major, std::string_view expected) {
    auto h = peek_past_tags();
    if (!h) return std::unexpected(h.error());
    if (h->major != major) return std::unexpected(invalid_type(expected));
    // Checked before the head is consumed, so a refused container leaves both depth_ and the
    // cursor's place on its head unchanged.
    if (depth_ >= max_depth) return std::unexpected(CborError{"recursion limit exceeded"});
    (void)read_head();
    // The level stays raised after this method returns, so items read or skipped inside the
    // container count against the same limit.
    ++depth_;
    if (h->indefinite) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{h->arg};
}

Result<std::optional<std::uint64_t>> Reader::enter_map(std::string_view expected) {
    return enter(Major::Map, expected);
}
Result<std::optional<std::uint64_t>> Reader::enter_array(std::string_view expected) {
    return enter(Major::Array, expected);
}

// Call this only between the items of an indefinite container or string. It consumes the break
// byte when present and otherwise leaves the cursor alone. Tags are not skipped, so a tagged break
// is not taken as the end.
Result<bool> Reader::at_break() {
    if (pos_ >= data_.size()) return std::unexpected(eof_error());
    if (data_[pos_] == 0xff) {
        ++pos_;
        return true;
    }
    return false;
}

// Bounds a declared count by what the input could still hold, for use before allocating. With 12
// bytes left and min_bytes 4, a count of a million becomes 3. A min_bytes of zero is treated as 1
// to avoid dividing by zero.
std::size_t Reader::reservable(std::uint64_t count, std::size_t min_bytes) const {
    const std::uint64_t cap = remaining() / (min_bytes ? min_bytes : 1);
    return static_cast<std::size_t>(count < cap ? count : cap);
}

// Expects the head h to have been consumed already. A definite string is one copy; an indefinite
// one is a run of definite chunks of the same major type, joined until the break.
Result<std::string> Reader::read_string_body(const Head& h, Major major) {
    auto take = [&](std::uint64_t n, std::string& out) -> Result<void> {
        // The comparison is made in 64 bits before n is narrowed or added to pos_, so an oversized
        // length can neither wrap the cursor nor trigger a large append.
        if (n > remaining()) return std::unexpected(eof_error());
        out.append(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return {};
    };
    std::string out;
    if (!h.indefinite) {
        if (auto r = take(h.arg, out); !r) return std::unexpected(r.error());
    } else {
        for (;;) {
            auto end = at_break();
            if (!end) return std::unexpected(end.error());
            if (*end) break;
            auto c = read_head();
            if (!c) return std::unexpected(c.error());
            if (c->major != major || c->indefinite)
                return std::unexpected(CborError{"invalid chunk in indefinite-length string"});
            // Marks where this chunk begins, so that only its own bytes are validated. A character
            // split between two chunks, such as C3 in one and A9 in the next, is rejected even
            // though the joined text would be valid.
            const std::size_t start = out.size();
            if (auto r = take(c->arg, out); !r) return std::unexpected(r.error());
            // Every chunk of a text string is well-formed on its own.
            if (major == Major::Text &&
                !platform::is_valid_utf8(std::string_view(out).substr(start)))
                return std::unexpected(CborError{"invalid utf-8 in text string"});
        }
    }
    // Indefinite text was already checked chunk by chunk, so only the definite form needs this
    // pass.
    if (major == Major::Text && !h.indefinite && !platform::is_valid_utf8(out))
        return std::unexpected(CborError{"invalid utf-8 in text string"});
    return out;
}

Result<std::string> Reader::read_key() {
    auto h = peek_past_tags();
    if (!h) return std::unexpected(h.error());
    // Indefinite strings are refused as keys, which means arg is a real length by the time it is
    // compared with max_key_bytes.
    if ((h->major != Major::Text && h->major != Major::Bytes) || h->indefinite)
        return std::unexpected(invalid_type("str or bytes"));
    if (h->arg > max_key_bytes)
        return std::unexpected(CborError{fmt::format("key of {} bytes exceeds the limit of {}", h->arg, max_key_bytes)});
    (void)read_head();
    // Passing on the key's own major type means that UTF-8 is checked for text keys but not for
    // byte-string keys.
    return read_string_body(*h, h->major);
}

Result<double> Reader::read_float() {
    auto h = peek_past_tags();
    if (!h) return std::unexpected(h.error());
    // Integers are not converted: an item encoded as integer 1 is a type error here.
    if (!is_float_head(*h)) return std::unexpected(invalid_type("float"));
    (void)read_head();
    return float_value(*h);
}

// Accepts both definite and indefinite text; the chunks of the latter come back as a single
// string.
Result<std::string> Reader::read_text() {
    auto h = peek_past_tags();
    if (!h) return std::unexpected(h.error());
    if (h->major != Major::Text) return std::unexpected(invalid_type("string"));
    (void)read_head();
    return read_string_body(*h, Major::Text);
}

Result<bool> Reader::read_bool() {
    auto h = peek_past_tags();
    if (!h) return std::unexpected(h.error());
    if (h->major != Major::Simple || (h->info != 20 && h->info != 21))
        return std::unexpected(CborError{"expected bool"});
    (void)read_head();
    return h->info == 21;
}

// Accepts plain integers and bignums, as long as the value fits in int64_t. It walks the tags
// itself because skip_tags would drop the sign that tags 2 and 3 carry.
Result<std::int64_t> Reader::read_i64() {
    // Tags are skipped, except the bignums 2 and 3, which carry the value.
    for (;;) {
        if (pos_ >= data_.size()) return std::unexpected(eof_error());
        if ((data_[pos_] >> 5) != static_cast<std::uint8_t>(Major::Tag)) break;
        // Remembered so that a bignum tag with something other than bytes behind it fails with the
        // cursor back on the tag.
        const std::size_t save = pos_;
        auto tag = read_head();
        if (!tag) return std::unexpected(tag.error());
        if (tag->arg != 2 && tag->arg != 3) continue;
        auto h = peek();
        if (!h) return std::unexpected(h.error());
        if (h->major != Major::Bytes) {
            pos_ = save;
            return std::unexpected(CborError{"invalid type: tag, expected integer"});
        }
        auto body_head = read_head();
        if (!body_head) return std::unexpected(body_head.error());
        auto body = read_string_body(*body_head, Major::Bytes);
        if (!body) return std::unexpected(body.error());
        // Leading zero bytes do not change the value, so a padded bignum is measured by its
        // significant bytes only. At most 16 may remain, which is what the 128-bit accumulator can
        // hold without losing bits.
        std::size_t first = 0;
        while (first < body->size() && (*body)[first] == 0) ++first;
        if (body->size() - first > 16) return std::unexpected(CborError{"integer too large"});
        unsigned __int128 v = 0;
        for (std::size_t i = first; i < body->size(); ++i) v = (v << 8) | static_cast<std::uint8_t>((*body)[i]);
        if (v > static_cast<unsigned __int128>(INT64_MAX)) {
            // tag 3 holds -1 - v: v = 2^63 - 1 is the smallest i64 and the only one past INT64_MAX
            return std::unexpected(CborError{"integer too large"});
        }
        const auto sv = static_cast<std::int64_t>(v);
        // Tag 3 stores -1 - v, so a body of 01 00 gives -257.
        return tag->arg == 2 ? sv : -1 - sv;
    }
    auto h = peek();
    if (!h) return std::unexpected(h.error());
    if (h->major != Major::Unsigned && h->major != Major::Negative)
        return std::unexpected(invalid_type("integer"));
    (void)read_head();
    if (h->arg > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(CborError{"integer too large"});
    const auto a = static_cast<std::int64_t>(h->arg);
    // Computing -1 - a cannot overflow: the largest a, INT64_MAX, gives exactly INT64_MIN.
    return h->major == Major::Unsigned ? a : -1 - a;
}

// Covers the full 64-bit range, but only for plain unsigned items. Tags 2 and 3 are skipped like
// other tags here, so a bignum ends as a type error about a byte array.
Result<std::uint64_t> Reader::read_u64() {
    auto h = peek_past_tags();
    if (!h) return std::unexpected(h.error());
    if (h->major != Major::Unsigned) {
        // A negative integer has the right kind but the wrong range, so it gets its own message
        // that quotes the value.
        if (h->major == Major::Negative)
            return std::unexpected(CborError{fmt::format("invalid value: {}, expected an unsigned integer", describe(*h))});
        return std::unexpected(invalid_type("unsigned integer"));
    }
    (void)read_head();
    return h->arg;
}

// Moves past one complete item, including its tags and nested content. Structure is checked on the
// way, but text is not tested for valid UTF-8.
Result<void> Reader::skip() {
    auto t = skip_tags();
    if (!t) return std::unexpected(t.error());
    auto h = read_head();
    if (!h) return std::unexpected(h.error());
    switch (h->major) {
        case Major::Unsigned:
        case Major::Negative: return {};
        case Major::Bytes:
        case Major::Text: {
            if (!h->indefinite) {
                // Comparing first keeps pos_ from passing the end of the data or wrapping.
                if (h->arg > remaining()) return std::unexpected(eof_error());
                pos_ += static_cast<std::size_t>(h->arg);
                return {};
            }
            for (;;) {
                auto end = at_break();
                if (!end) return std::unexpected(end.error());
                if (*end) return {};
                auto c = read_head();
                if (!c) return std::unexpected(c.error());
                if (c->major != h->major || c->indefinite)
                    return std::unexpected(CborError{"invalid chunk in indefinite-length string"});
                if (c->arg > remaining()) return std::unexpected(eof_error());
                pos_ += static_cast<std::size_t>(c->arg);
            }
        }
        case Major::Array:
        case Major::Map: {
            if (depth_ >= max_depth) return std::unexpected(CborError{"recursion limit exceeded"});
            ++depth_;
            // A map entry is two items. The break is looked for only before a whole entry, so a
            // break in the place of a map value is reported as unexpected.
            const std::uint64_t per = h->major == Major::Map ? 2 : 1;
            Result<void> r;
            if (h->indefinite) {
                for (;;) {
                    auto end = at_break();
                    if (!end) { r = std::unexpected(end.error()); break; }
                    if (*end) break;
                    for (std::uint64_t k = 0; k < per && r; ++k) r = skip();
                    if (!r) break;
                }
            } else {
                // Each element takes at least one byte, so a hostile count ends at the input's end.
                for (std::uint64_t i = 0; i < h->arg && r; ++i)
                    for (std::uint64_t k = 0; k < per && r; ++k) r = skip();
            }
            // Reached on success and failure alike, since the loops above store errors in r
            // instead of returning.
            --depth_;
            return r;
        }
        case Major::Tag: return {};  // unreachable: tags were skipped
        case Major::Simple:
            if ((h->info >= 20 && h->info <= 23) || is_float_head(*h)) return {};
            if (h->info == 31) return std::unexpected(CborError{"unexpected break"});
            return std::unexpected(CborError{"invalid type: simple value, expected any valid CBOR value"});
    }
    return {};
}

// Builds one JSON value, recursing for containers. Unlike the typed readers it does not skip tags:
// a tagged item is an error, as is a byte string. Integers above INT64_MAX are kept as unsigned
// numbers.
Result<nlohmann::ordered_json> Reader::read_json() {
    auto h = read_head();
    if (!h) return std::unexpected(h.error());
    using J = nlohmann::ordered_json;
    // Charged before it is built: a one-byte item becomes tens of bytes of JSON, and an
    // allocation failure while the tree is built would end the host.
    if (!charge(kJsonValueBytes)) return std::unexpected(over_budget());
    switch (h->major) {
        case Major::Unsigned: return J(h->arg);
        case Major::Negative:
            // The JSON value holds negative numbers as int64_t, so anything below INT64_MIN has no
            // integer form and is refused.
            if (h->arg > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(CborError{"integer too large"});
            return J(-1 - static_cast<std::int64_t>(h->arg));
        case Major::Text: {
            // The declared length is charged before the copy; read_string_body then compares it
            // with the bytes that remain.
            if (!h->indefinite && !charge(h->arg)) return std::unexpected(over_budget());
            auto s = read_string_body(*h, Major::Text);
            if (!s) return std::unexpected(s.error());
            return J(std::move(*s));
        }
        case Major::Bytes: return std::unexpected(CborError{"invalid type: byte array, expected any valid JSON value"});
        case Major::Tag: return std::unexpected(CborError{"invalid type: tag, expected any valid JSON value"});
        case Major::Array:
        case Major::Map: {
            if (depth_ >= max_depth) return std::unexpected(CborError{"recursion limit exceeded"});
            if (!charge(kJsonContainerBytes)) return std::unexpected(over_budget());
            ++depth_;
            const bool is_map = h->major == Major::Map;
            J out = is_map ? J::object() : J::array();
            std::optional<json::ObjectBuilder> members;
            if (is_map) members.emplace(out);
            Result<void> r;
            // Reads one array element or one key and value pair. Its returns leave only the
            // lambda, so each failure still passes through the code below that lowers depth_.
            auto element = [&]() -> Result<void> {
                if (is_map) {
                    auto kh = peek();
                    if (!kh) return std::unexpected(kh.error());
                    // Since peek looks behind tags, the raw byte at the cursor must be tested to
                    // catch a tagged key.
                    if (pos_ < data_.size() && (data_[pos_] >> 5) == static_cast<std::uint8_t>(Major::Tag))
                        return std::unexpected(CborError{"invalid type: tag, expected a string key"});
                    if (kh->major != Major::Text || kh->indefinite)
                        return std::unexpected(invalid_type("a string key"));
                    if (kh->arg > max_key_bytes)
                        return std::unexpected(CborError{fmt::format("key of {} bytes exceeds the limit of {}", kh->arg, max_key_bytes)});
                    // Comes after the length limit, so the key length in this sum is already
                    // bounded, and before the key is copied.
                    if (!charge(kJsonMemberBytes + kh->arg)) return std::unexpected(over_budget());
                    (void)read_head();
                    auto key = read_string_body(*kh, Major::Text);
                    if (!key) return std::unexpected(key.error());
                    auto v = read_json();
                    if (!v) return std::unexpected(v.error());
                    members->insert(std::move(*key), std::move(*v));
                } else {
                    auto v = read_json();
                    if (!v) return std::unexpected(v.error());
                    out.get_ref<J::array_t&>().push_back(std::move(*v));
                }
                return {};
            };
            if (h->indefinite) {
                for (;;) {
                    auto end = at_break();
                    if (!end) { r = std::unexpected(end.error()); break; }
                    if (*end) break;
                    r = element();
                    if (!r) break;
                }
            } else {
                for (std::uint64_t i = 0; i < h->arg && r; ++i) r = element();
            }
            --depth_;
            if (!r) return std::unexpected(r.error());
            return out;
        }
        case Major::Simple:
            if (h->info == 20) return J(false);
            if (h->info == 21) return J(true);
            if (h->info == 22 || h->info == 23) return J(nullptr);
            if (is_float_head(*h)) {
                const double v = float_value(*h);
                // JSON has no form for NaN or infinity, so they become null.
                if (!std::isfinite(v)) return J(nullptr);
                return J(v);
            }
            if (h->info == 31) return std::unexpected(CborError{"unexpected break"});
            return std::unexpected(CborError{"invalid type: simple value, expected any valid JSON value"});
    }
    return J(nullptr);
}

}  // namespace vantorix::core::cbor
