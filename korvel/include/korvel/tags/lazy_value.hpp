#pragma once
// A tag value that is decoded from its raw bytes on first access, at most once.
//
// Built decoded (a format function and the value) or raw (a format function, a parse function and
// the bytes, which the value owns). A parse failure is logged once at Error level under
// "korvel::tags_impl" ("Parsing error " + the error + ": " + a hex dump of the bytes) and the
// type's default value is cached in its place; `parse_failed()` tells the two apart.
//
// Not synchronized: a value belongs to the one thread that reads its tag map while it may still be
// undecoded.

#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <cstddef>
#include <utility>
#include <vector>

namespace korvel {

namespace detail {
// The bytes of a failed value the parse-failure record dumps, at most.
inline constexpr std::size_t kParseFailureDumpBytes = 1024;
// Writes the parse-failure record (only when Error records are enabled): the error and a hex
// dump of the value's first kParseFailureDumpBytes bytes, then how many more were left out.
void log_parse_failure(const IoError& error, std::span<const std::uint8_t> raw);
}  // namespace detail

template <typename T>
class LazyValue {
public:
    using value_type = T;
    using FormatFn = std::function<std::string(const T&)>;
    using ParseFn = std::function<IoResult<T>(ByteCursor&)>;

    static LazyValue decoded(FormatFn format_fn, T value) {
        LazyValue v;
        v.format_fn_ = std::move(format_fn);
        v.cached_.emplace(std::move(value));
        return v;
    }
    // A value decoded already that keeps the bytes it was decoded from.
    static LazyValue decoded_with_raw(FormatFn format_fn, T value, std::vector<std::uint8_t> raw) {
        LazyValue v = decoded(std::move(format_fn), std::move(value));
        v.raw_ = std::move(raw);
        return v;
    }
    // A missing parse function counts as a parse that fails, so the value still has a default.
    static LazyValue from_raw(FormatFn format_fn, ParseFn parse_fn, std::vector<std::uint8_t> raw) {
        LazyValue v;
        v.format_fn_ = std::move(format_fn);
        v.parse_fn_ = std::move(parse_fn);
        v.raw_ = std::move(raw);
        return v;
    }

    // The decoded value, decoding it on the first call.
    const T& get() const {
        if (!cached_) cached_.emplace(parse_raw());
        return *cached_;
    }
    T& get() {
        if (!cached_) cached_.emplace(parse_raw());
        return *cached_;
    }

    // Runs the parse function over `raw` from position 0 (unread bytes are ignored); on failure
    // logs the error record and gives the default value. Does not touch the cache.
    T parse_raw() const {
        if (!parse_fn_) {
            parse_failed_ = true;
            detail::log_parse_failure(IoError::other("value not parsed"), raw_);
            return T{};
        }
        ByteCursor cursor(raw_);
        auto r = parse_fn_(cursor);
        if (r) return std::move(*r);
        parse_failed_ = true;
        detail::log_parse_failure(r.error(), raw_);
        return T{};
    }

    std::string formatted() const {
        const T& v = get();
        return format_fn_ ? format_fn_(v) : std::string{};
    }

    bool is_decoded() const { return cached_.has_value(); }
    // True once a decode has failed and the default value stands in.
    bool parse_failed() const { return parse_failed_; }
    bool has_parse_fn() const { return static_cast<bool>(parse_fn_); }
    std::span<const std::uint8_t> raw() const { return raw_; }
    const FormatFn& format_fn() const { return format_fn_; }
    const ParseFn& parse_fn() const { return parse_fn_; }

private:
    LazyValue() = default;

    FormatFn format_fn_;
    std::vector<std::uint8_t> raw_;
    ParseFn parse_fn_;
    mutable std::optional<T> cached_;
    mutable bool parse_failed_ = false;
};

}  // namespace korvel
