// The strict JSON pull reader and the document reader built on it.

#include <vantorix/core/json/json.hpp>

#include <korvel/util/text.hpp>
#include <vantorix/platform/utf8.hpp>

#include <charconv>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorix::core::json {

namespace {

// Takes an int so that the negative value peek() gives at the end of the text can be passed
// straight in and counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Steps from one member of an array or object to the next: over the comma before every member
// but the first. Gives the member's first byte, or kClosed at the closing `close` (not consumed).
constexpr int kClosed = -1;
// `first` belongs to the caller, starts as true for each container and is cleared here on the
// first member. A leading comma as in `[,1]` is not caught at this point: it is returned as the
// member's first byte, and the caller refuses it because neither a value nor a key can start with
// one.
std::expected<int, JsonError> step_to_member(Reader& r, bool& first, char close, std::string_view container) {
    int c = r.peek_ws();
    // Tested before the comma, so the bracket ends both an empty container and one whose last
    // member has just been read. The second test further down sees the bracket after a comma, as
    // in `[1,]`, and reports that as an error.
    if (c == close) return kClosed;
    if (c < 0) return std::unexpected(r.peek_error("EOF while parsing " + std::string(container)));
    if (c == ',' && !first) {
        r.eat();
        c = r.peek_ws();
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(r.peek_error(std::string("expected `,` or `") + close + '`'));
    }
    if (c == close) return std::unexpected(r.peek_error("trailing comma"));
    // End of text is turned into an error before the return, so a returned byte is never negative
    // and cannot be mistaken for kClosed.
    if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
    return c;
}

using korvel::append_utf8;

}  // namespace

std::string JsonError::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// `kind` tells which of the three members holds the number. Integers above 2^53 may be rounded
// here: 9007199254740993 becomes 9007199254740992.
double Number::as_double() const {
    switch (kind) {
        case Kind::Unsigned: return static_cast<double>(u);
        case Kind::Negative: return static_cast<double>(i);
        case Kind::Float: break;
    }
    return f;
}

std::string Number::describe() const {
    switch (kind) {
        case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
        case Kind::Negative: return "integer `" + std::to_string(i) + "`";
        case Kind::Float: break;
    }
    return "floating point `" + format_double_plain(f) + "`";
}

Reader::Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

namespace {
// Line and column of the place after the first `prefix` bytes.
JsonError at_prefix(std::string_view text, std::size_t prefix, std::string message) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < prefix; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return JsonError{std::move(message), line, prefix - line_start};
}
}  // namespace

// Points at the last byte consumed. That is why many branches step over an offending byte before
// they call this.
JsonError Reader::error(std::string message) const {
    return at_prefix(text_, std::min(index_, text_.size()), std::move(message));
}

// Points at the next byte, the one that was looked at but not consumed. At the end of the text the
// position is held at the last byte.
JsonError Reader::peek_error(std::string message) const {
    return at_prefix(text_, std::min(index_ + 1, text_.size()), std::move(message));
}

// Called with index_ still on the opening bracket, which the caller consumes after success. The
// limit itself is not reached: with max_depth 128, depth_ can rise to 127 and the next bracket
// fails. Each success needs a matching leave(); the error returns in value() skip it, so depth_
// stays raised after a failed read.
std::expected<void, JsonError> Reader::enter() {
    if (depth_ + 1 >= max_depth_) {
        ++index_;  // the bracket that went too deep
        return std::unexpected(error("recursion limit exceeded"));
    }
    ++depth_;
    return {};
}

// Reads exactly four hex digits, after the `u` has been consumed. `out` is written only on
// success, and four digits cannot overflow 16 bits. For `00e9` the value runs 0, 0, 14, 233.
std::expected<void, JsonError> Reader::hex_escape(std::uint16_t& out) {
    std::uint16_t v = 0;
    for (int k = 0; k < 4; ++k) {
        int c = peek();
        if (c < 0) return std::unexpected(error("EOF while parsing a string"));
        ++index_;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::unexpected(error("invalid escape"));
        v = static_cast<std::uint16_t>(v * 16 + d);
    }
    out = v;
    return {};
}

// Decodes one escape whose backslash has already been consumed, appends the result to `out` and
// leaves index_ behind the escape.
std::expected<void, JsonError> Reader::escape(std::string& out) {
    int c = peek();
    if (c < 0) return std::unexpected(error("EOF while parsing a string"));
    ++index_;
    switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return std::unexpected(error("invalid escape"));
    }
    std::uint16_t n1;
    if (auto r = hex_escape(n1); !r) return r;
    // The range DC00 to DFFF is only valid as the second half of a pair. Encoding it alone would
    // put invalid UTF-8 into the result.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    // Outside the surrogate range the 16-bit value is the code point itself and needs no partner.
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(out, n1);
        return {};
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (peek() < 0) return std::unexpected(error("EOF while parsing a string"));
    if (peek() != '\\') {
        ++index_;
        return std::unexpected(error("unexpected end of hex escape"));
    }
    ++index_;
    if (peek() < 0) return std::unexpected(error("EOF while parsing a string"));
    if (peek() != 'u') {
        ++index_;
        return std::unexpected(error("unexpected end of hex escape"));
    }
    ++index_;
    std::uint16_t n2;
    if (auto r = hex_escape(n2); !r) return r;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    append_utf8(out, 0x10000u + ((static_cast<std::uint32_t>(n1) - 0xD800u) << 10) + (n2 - 0xDC00u));
    return {};
}

// Starts behind the opening quote and consumes the closing one. Plain text is copied in whole runs
// between escapes instead of byte by byte, and run_start marks the part not yet copied.
std::expected<std::string, JsonError> Reader::string_body() {
    std::string out;
    std::size_t run_start = index_;
    bool high = false;  // only runs with non-ASCII bytes need the UTF-8 check
    // Checking run by run gives the same verdict as checking the whole string: runs end at a quote
    // or a backslash, both ASCII, and a valid multi-byte sequence contains no ASCII bytes. A
    // sequence cut by an escape is therefore incomplete in its own run and refused.
    auto flush = [&](std::size_t end) -> bool {
        std::string_view run = text_.substr(run_start, end - run_start);
        if (high && !platform::is_valid_utf8(run)) return false;
        out.append(run);
        high = false;
        return true;
    };
    while (true) {
        if (index_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
        const unsigned char c = static_cast<unsigned char>(text_[index_]);
        if (c == '"') {
            if (!flush(index_)) {
                // The reported place is the quote or backslash that ended the run, not the invalid
                // byte inside it.
                ++index_;
                return std::unexpected(error("invalid unicode code point"));
            }
            ++index_;
            return out;
        }
        if (c == '\\') {
            if (!flush(index_)) {
                ++index_;
                return std::unexpected(error("invalid unicode code point"));
            }
            ++index_;
            if (auto r = escape(out); !r) return std::unexpected(r.error());
            // The decoded escape is already in `out`, so the next run begins after its source
            // text.
            run_start = index_;
            continue;
        }
        // A raw line break or tab inside a string is refused and has to be written as an escape.
        // 0x7F is not covered by this test and is accepted.
        if (c < 0x20) {
            ++index_;
            return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        high |= c >= 0x80;
        ++index_;
    }
}

// Walks the JSON grammar first and only then converts the slice, so forms that std::from_chars
// would take but JSON forbids, such as `inf`, never reach it. A number without fraction or
// exponent becomes Unsigned, or Negative if it has a minus sign; `-0` is thus Negative with value
// 0, while `1.0` and `1e2` are Float.
std::expected<Number, JsonError> Reader::number() {
    const std::size_t start = index_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        ++index_;
    }
    int c = peek();
    if (!is_digit(c)) {
        if (c >= 0) ++index_;
        return std::unexpected(error("invalid number"));
    }
    bool is_float = false;
    if (c == '0') {
        ++index_;
        // A leading zero must stand alone, so `01` is an error. The second digit has not been
        // consumed, hence peek_error to point at it.
        if (is_digit(peek())) return std::unexpected(peek_error("invalid number"));
    } else {
        while (is_digit(peek())) ++index_;
    }
    if (peek() == '.') {
        is_float = true;
        ++index_;
        // At least one digit must follow the point, which rules out `1.` and `1.e5`.
        if (!is_digit(peek())) {
            if (peek() >= 0) ++index_;
            return std::unexpected(error("invalid number"));
        }
        while (is_digit(peek())) ++index_;
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        ++index_;
        if (peek() == '+' || peek() == '-') ++index_;
        if (!is_digit(peek())) {
            if (peek() >= 0) ++index_;
            return std::unexpected(error("invalid number"));
        }
        while (is_digit(peek())) ++index_;
    }
    const std::string_view s = text_.substr(start, index_ - start);
    Number n;
    if (!is_float) {
        if (!negative) {
            std::uint64_t u;
            // Fails for values above 18446744073709551615; 18446744073709551616 then falls through
            // to the double conversion and is read as about 1.8447e19.
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
            if (ec == std::errc() && p == s.data() + s.size()) {
                n.kind = Number::Kind::Unsigned;
                n.u = u;
                return n;
            }
        } else {
            std::int64_t i;
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
            if (ec == std::errc() && p == s.data() + s.size()) {
                n.kind = Number::Kind::Negative;
                n.i = i;
                return n;
            }
        }
        // Integers beyond 64 bits are read as doubles.
    }
    double f = 0.0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), f);
    // from_chars reports values too large and too small with the same code and leaves `f`
    // untouched, so the digits have to be examined again to tell the two apart.
    if (ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the decimal magnitude: underflow reads as zero.
        std::size_t k = negative ? 1 : 0;
        long long int_digits = 0, lead_frac_zeros = 0;
        bool seen_nonzero = false;
        while (k < s.size() && is_digit(s[k])) {
            // Counts integer digits from the first nonzero one, so that zeros in front do not add
            // to the magnitude.
            if (s[k] != '0' || seen_nonzero) {
                seen_nonzero = true;
                ++int_digits;
            }
            ++k;
        }
        if (k < s.size() && s[k] == '.') {
            ++k;
            while (k < s.size() && is_digit(s[k])) {
                if (!seen_nonzero && s[k] == '0') ++lead_frac_zeros;
                if (s[k] != '0') seen_nonzero = true;
                ++k;
            }
        }
        long long exp = 0;
        if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
            ++k;
            bool eneg = false;
            if (k < s.size() && (s[k] == '+' || s[k] == '-')) eneg = s[k++] == '-';
            while (k < s.size() && is_digit(s[k])) {
                // Stops growing once the exponent has reached 100000000, which keeps it below 10^9
                // and clear of overflow however many digits follow. The sign of the magnitude is
                // not in doubt at that size for ordinary digit counts.
                if (exp < 100000000) exp = exp * 10 + (s[k] - '0');
                ++k;
            }
            if (eneg) exp = -exp;
        }
        // The power of ten of the leading nonzero digit. `123e400` gives 3 - 1 + 400 = 402, too
        // large; `0.001e-400` gives -400 - 2 - 1 = -403, too small. The sign alone decides,
        // because doubles run out only near 10^308 and 10^-324, far from zero on either side.
        const long long magnitude = int_digits > 0 ? int_digits - 1 + exp : exp - lead_frac_zeros - 1;
        if (magnitude > 0) return std::unexpected(error("number out of range"));
        // Keeps the sign, so `-1e-400` is read as -0.0.
        f = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != s.data() + s.size()) {
        return std::unexpected(error("invalid number"));
    }
    n.kind = Number::Kind::Float;
    n.f = f;
    return n;
}

// Matches the remainder of `null`, `true` or `false` after the caller has consumed the first
// letter. What follows is not examined: in `nullx` the `x` is left for the next step to refuse.
std::expected<void, JsonError> Reader::ident(std::string_view rest) {
    for (char expected : rest) {
        int c = peek();
        if (c < 0) return std::unexpected(error("EOF while parsing a value"));
        ++index_;
        if (c != static_cast<unsigned char>(expected)) return std::unexpected(error("expected ident"));
    }
    return {};
}

// Builds the error for a value of the wrong type by looking at what is there. With a 5 in the text
// and "a string" wanted, the message is "invalid type: integer `5`, expected a string". Scalars
// are read in full, so a malformed one such as `nul` yields its own syntax error instead. Arrays
// and objects are not entered and their bracket is not consumed.
JsonError Reader::invalid_type(std::string_view wanted) {
    const std::string tail = std::string(", expected ") + std::string(wanted);
    int c = peek_ws();
    switch (c) {
        case -1: return peek_error("EOF while parsing a value");
        case 'n':
            ++index_;
            if (auto r = ident("ull"); !r) return r.error();
            return error("invalid type: null" + tail);
        case 't':
            ++index_;
            if (auto r = ident("rue"); !r) return r.error();
            return error("invalid type: boolean `true`" + tail);
        case 'f':
            ++index_;
            if (auto r = ident("alse"); !r) return r.error();
            return error("invalid type: boolean `false`" + tail);
        case '"': {
            ++index_;
            auto s = string_body();
            if (!s) return s.error();
            return error("invalid type: " + describe_string(*s) + tail);
        }
        case '[': return error("invalid type: sequence" + tail);
        case '{': return error("invalid type: map" + tail);
        default: break;
    }
    if (c == '-' || is_digit(c)) {
        auto n = number();
        if (!n) return n.error();
        return error("invalid type: " + n->describe() + tail);
    }
    return peek_error("expected value");
}

// Returns true with index_ on the element's first byte, or false with it on the `]`, which the
// caller still has to consume. Pass the same `first` for the whole array, starting as true.
std::expected<bool, JsonError> Reader::next_element(bool& first) {
    auto c = step_to_member(*this, first, ']', "a list");
    if (!c) return std::unexpected(c.error());
    return *c != kClosed;
}

// For callers that take a known number of elements and expect the array to end there. After a
// comma it looks one step further: `]` makes it a trailing comma, while a further element is
// reported as trailing characters at that element's first byte.
std::expected<void, JsonError> Reader::end_array() {
    int c = peek_ws();
    if (c == ']') {
        ++index_;
        return {};
    }
    if (c < 0) return std::unexpected(peek_error("EOF while parsing a list"));
    if (c == ',') {
        ++index_;
        if (peek_ws() == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return std::unexpected(peek_error("trailing characters"));
}

// On true the opening quote has been consumed, so the next calls have to be string_body() and then
// object_colon(). On false the `}` is still unread.
std::expected<bool, JsonError> Reader::next_key_start(bool& first) {
    auto c = step_to_member(*this, first, '}', "an object");
    if (!c) return std::unexpected(c.error());
    if (*c == kClosed) return false;
    if (*c != '"') return std::unexpected(peek_error("key must be a string"));
    ++index_;
    return true;
}

std::expected<void, JsonError> Reader::object_colon() {
    int c = peek_ws();
    if (c == ':') {
        ++index_;
        return {};
    }
    if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
    return std::unexpected(peek_error("expected `:`"));
}

// Reads a complete key including its colon and leaves index_ where the value's whitespace or first
// byte starts. `key` is untouched at the closing brace or if the key string is malformed.
std::expected<bool, JsonError> Reader::next_key(bool& first, std::string& key) {
    auto more = next_key_start(first);
    if (!more || !*more) return more;
    auto s = string_body();
    if (!s) return std::unexpected(s.error());
    key = std::move(*s);
    if (auto r = object_colon(); !r) return std::unexpected(r.error());
    return true;
}

// Unlike end_array(), this calls any comma a trailing one without looking at what comes after it.
std::expected<void, JsonError> Reader::end_object() {
    int c = peek_ws();
    if (c == '}') {
        ++index_;
        return {};
    }
    if (c == ',') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error("EOF while parsing an object"));
    return std::unexpected(peek_error("trailing characters"));
}

// Only whitespace may remain after the document.
std::expected<void, JsonError> Reader::end() {
    if (peek_ws() >= 0) return std::unexpected(peek_error("trailing characters"));
    return {};
}

namespace {

// Hands over the integer kinds as integers, so 18446744073709551615 keeps all its digits instead
// of being rounded through a double.
Value from_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return Value(n.u);
        case Number::Kind::Negative: return Value(n.i);
        case Number::Kind::Float: break;
    }
    return Value(n.f);
}

}  // namespace

// Reads one value and leaves index_ right behind it, without checking what follows; parse() does
// that for a whole document. Arrays and objects recurse, and enter() bounds how deep the call
// stack can grow.
std::expected<Value, JsonError> Reader::value(bool reject_duplicates) {
    int c = peek_ws();
    switch (c) {
        case -1: return std::unexpected(peek_error("EOF while parsing a value"));
        case 'n':
            ++index_;
            if (auto r = ident("ull"); !r) return std::unexpected(r.error());
            return Value(nullptr);
        case 't':
            ++index_;
            if (auto r = ident("rue"); !r) return std::unexpected(r.error());
            return Value(true);
        case 'f':
            ++index_;
            if (auto r = ident("alse"); !r) return std::unexpected(r.error());
            return Value(false);
        case '"': {
            ++index_;
            auto s = string_body();
            if (!s) return std::unexpected(s.error());
            return Value(std::move(*s));
        }
        case '[': {
            // enter() has to come before the bracket is consumed, since on failure it steps over
            // the bracket itself to place the error there.
            if (auto r = enter(); !r) return std::unexpected(r.error());
            ++index_;
            Value arr = Value::array();
            bool first = true;
            while (true) {
                auto more = next_element(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto v = value(reject_duplicates);
                if (!v) return v;
                arr.get_ref<Value::array_t&>().push_back(std::move(*v));
            }
            ++index_;  // ']'
            leave();
            return arr;
        }
        case '{': {
            if (auto r = enter(); !r) return std::unexpected(r.error());
            ++index_;
            Value obj = Value::object();
            ObjectBuilder builder(obj);
            bool first = true;
            std::string key;
            while (true) {
                auto more = next_key(first, key);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto v = value(reject_duplicates);
                if (!v) return v;
                // The key is moved into the builder before an error message could be made, so its
                // name is copied first. The next next_key() call assigns `key` afresh, which makes
                // reusing the moved-from string valid.
                std::string name = key;
                // The insertion runs whether or not duplicates are refused; the flag only decides
                // if a false result is an error. As the value has been read by then,
                // `{"a":1,"a":2}` is reported at column 12, the second value.
                if (!builder.insert(std::move(key), std::move(*v)) && reject_duplicates)
                    return std::unexpected(error("duplicate field `" + name + "`"));
            }
            ++index_;  // '}'
            leave();
            return obj;
        }
        default: break;
    }
    if (c == '-' || is_digit(c)) {
        auto n = number();
        if (!n) return std::unexpected(n.error());
        return from_number(*n);
    }
    return std::unexpected(peek_error("expected value"));
}

// Checks the syntax of one value as value() does but builds no tree, ignores duplicate keys and
// does not apply max_depth. Inside the switch, `break` means that a value has ended and `continue`
// that a container was opened and its first value comes next.
std::expected<void, JsonError> Reader::skip() {
    // Iterative, so that any nesting is skipped without deep recursion; the stack holds one byte
    // per open bracket, bounded by the text itself.
    std::vector<char> open;
    std::string key;
    while (true) {
        int c = peek_ws();
        switch (c) {
            case -1: return std::unexpected(peek_error("EOF while parsing a value"));
            case 'n':
                ++index_;
                if (auto r = ident("ull"); !r) return r;
                break;
            case 't':
                ++index_;
                if (auto r = ident("rue"); !r) return r;
                break;
            case 'f':
                ++index_;
                if (auto r = ident("alse"); !r) return r;
                break;
            case '"': {
                ++index_;
                if (auto s = string_body(); !s) return std::unexpected(s.error());
                break;
            }
            case '[': {
                ++index_;
                // An empty container is a finished value and is never pushed. Without this test
                // the loop would go on to read `]` as a value and fail.
                if (peek_ws() == ']') {
                    ++index_;
                    break;
                }
                open.push_back('[');
                continue;
            }
            case '{': {
                ++index_;
                if (peek_ws() == '}') {
                    ++index_;
                    break;
                }
                open.push_back('{');
                // Reads the first key together with its colon, so that the loop resumes at the
                // member's value just as it does for an array element.
                bool first = true;
                if (auto k = next_key(first, key); !k) return std::unexpected(k.error());
                continue;
            }
            default:
                if (c == '-' || is_digit(c)) {
                    if (auto n = number(); !n) return std::unexpected(n.error());
                    break;
                }
                return std::unexpected(peek_error("expected value"));
        }
        // A value ended: close the containers it ends and step to where the next value starts.
        while (true) {
            if (open.empty()) return {};
            // A member has just ended whenever this runs, so a comma or the closing bracket must
            // follow. In `[1,{"a":2}]`, the 2 ends the object, whose end in turn ends the array,
            // and both are popped in this loop before it returns.
            bool first = false;
            auto more = open.back() == '[' ? next_element(first) : next_key(first, key);
            if (!more) return std::unexpected(more.error());
            if (*more) break;
            ++index_;  // the closing bracket
            open.pop_back();
        }
    }
}

// Accepts exactly one value with optional whitespace around it; `{"a":1} x` fails in end()
// although the object itself was read.
std::expected<Value, JsonError> parse(std::string_view text, const ParseOptions& options) {
    Reader reader(text, options.max_depth);
    auto v = reader.value(options.reject_duplicate_members);
    if (!v) return v;
    if (auto r = reader.end(); !r) return std::unexpected(r.error());
    return v;
}

}  // namespace vantorix::core::json
