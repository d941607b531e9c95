#pragma once
// The engine's JSON text reader and compact writer.
//
// Documents are `nlohmann::ordered_json`: members stay in the order of the text and numbers keep
// their kind (unsigned integer, negative integer, double). nlohmann's own parser and `dump` are not
// used for outside text: their error texts, duplicate handling and float layout are not ours, and
// its recursive parser has no depth limit. Everything here returns errors as values.

#include <korvel/util/json.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vantorix::core::json {

using Value = nlohmann::ordered_json;

// Arrays and objects nested this deep in a value that is read fail with "recursion limit exceeded".
inline constexpr std::size_t kMaxDepth = 128;

struct JsonError {
    std::string message;
    // From 1; line 0 means the error carries no position (errors of the value readers).
    std::size_t line = 0;
    // In bytes within the line.
    std::size_t column = 0;

    // The message, then " at line L column C" when the error has a position.
    std::string text() const;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

struct ParseOptions {
    std::size_t max_depth = kMaxDepth;
    // A member name given twice in one object fails with "duplicate field `name`". When off, the
    // member keeps its first place and takes the last value.
    bool reject_duplicate_members = false;
};

// Reads one JSON value; only whitespace (space, tab, line feed, carriage return) may follow it.
std::expected<Value, JsonError> parse(std::string_view text, const ParseOptions& options = {});

// Compact text: no whitespace, members in their order, doubles in the layout of `format_double`,
// non-finite doubles as null, strings with the standard escapes.
std::string to_string(const Value& value);
void write(std::string& out, const Value& value);
// The pretty text of project files: one member or element per line, two spaces per nesting level,
// ": " between a key and its value, empty containers as {} and [], no line feed at the end;
// scalars as `to_string` writes them.
std::string to_pretty_string(const Value& value);

// The JSON layout of a double: the shortest digits that read back to the same double, in plain
// notation (".0" appended when integral) for magnitudes from 1e-5 to below 1e16, else in exponent
// notation (1e16, 1.25e-7); zero is 0.0. NaN and infinities give "null".
std::string format_double(double value);

// The plain layout used where a float is shown in a message: the shortest digits that read back,
// never an exponent, with ".0" appended when there is no decimal point (15.0, 2.5, -0.0).
std::string format_double_plain(double value);

// How a value met is named in "invalid type: ..." and "invalid value: ..." messages: "null",
// "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Value& value);
// The string part of that naming, for a text: string "..." with special characters escaped.
std::string describe_string(std::string_view text);

// Empties `value` from its leaves up, freeing every container without allocating. nlohmann's
// destructor first moves a container's children onto a stack it allocates, so a value destroyed
// while memory is exhausted (as an out-of-memory exception unwinds past it) throws from a
// destructor and ends the process. Values nested deeper than `kMaxDepth` (only values built in
// code) are emptied down to that depth. Leaves an empty value of the same kind.
void release(Value& value) noexcept;

// Merges `source` into `target`: arrays append, an object source appended to an array target,
// objects merge member by member (recursively; a member new to the target goes at its end),
// anything else is replaced by a copy of the source. Costs time in proportion to the source and
// the target objects it reaches; merging many sources into one target costs that for the target
// every time: use `JsonMerger` then.
void merge_json(Value& target, const Value& source);

// Merges a sequence of sources into one target, each as `merge_json` does, in time proportional
// to the sources: the member indexes of the target's objects are built once and kept. The target
// must outlive the merger and must not be changed through other means while it is in use.
class JsonMerger {
public:
    explicit JsonMerger(Value& target);
    ~JsonMerger();
    JsonMerger(const JsonMerger&) = delete;
    JsonMerger& operator=(const JsonMerger&) = delete;
    void merge(const Value& source);

    struct Node;  // the kept indexes, private to the merge

private:
    Value& target_;
    std::unique_ptr<Node> root_;
};

// A number as it was written: non-negative integers that fit 64 bits, negative integers that fit
// 64 bits, and everything else as a double.
struct Number {
    enum class Kind : std::uint8_t { Unsigned, Negative, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;

    double as_double() const;
    // "integer `5`" or "floating point `2.5`".
    std::string describe() const;
};

// Adds members to an object in constant time each (the telemetry library's builder, shared).
using ObjectBuilder = korvel::JsonObjectBuilder;

// The pull reader that the typed readers (lens profiles, project files) are written on. It keeps
// the read position for error texts and the nesting depth of the values being read.
class Reader {
public:
    explicit Reader(std::string_view text, std::size_t max_depth = kMaxDepth);

    // Skips whitespace and gives the next byte, or -1 at the end of the text.
    int peek_ws() {
        while (index_ < text_.size()) {
            const char c = text_[index_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++index_;
        }
        return peek();
    }
    // The next byte without skipping, or -1.
    int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
    void eat() { ++index_; }
    std::size_t offset() const { return index_; }
    std::string_view text() const { return text_; }

    // An error placed at the last byte read.
    JsonError error(std::string message) const;
    // An error placed at the next byte.
    JsonError peek_error(std::string message) const;

    // Call before consuming a '[' or '{' that is read (not skipped); fails when the depth limit
    // is reached. Pair with `leave`.
    std::expected<void, JsonError> enter();
    void leave() { --depth_; }

    // Reads the rest of a string whose opening quote was consumed, escapes decoded.
    std::expected<std::string, JsonError> string_body();
    // Reads a number starting at the next byte ('-' or a digit).
    std::expected<Number, JsonError> number();
    // Reads a literal whose first byte was consumed (the rest of "true", "false", "null").
    std::expected<void, JsonError> ident(std::string_view rest);

    // Reads one whole value (after whitespace) into a document.
    std::expected<Value, JsonError> value(bool reject_duplicate_members = false);
    // Reads over one whole value (after whitespace) of any nesting, checking that it is
    // well-formed; skipped values do not count against the depth limit.
    std::expected<void, JsonError> skip();

    // The "invalid type: <met>, expected <wanted>" error for the value starting at the next byte
    // (after whitespace): scalars are read through first, so the error points at their end; an
    // array or object is named without being read.
    JsonError invalid_type(std::string_view wanted);

    // Array reading, after the '[' was consumed: true when another element follows (its comma
    // consumed), false at the closing bracket (not consumed). `first` is the caller's flag.
    std::expected<bool, JsonError> next_element(bool& first);
    // Closes an array: consumes ']' or fails with "trailing characters" / "trailing comma".
    std::expected<void, JsonError> end_array();
    // Object reading, after the '{' was consumed: reads the next member name and its colon;
    // false at the closing brace (not consumed).
    std::expected<bool, JsonError> next_key(bool& first, std::string& key);
    // For readers that look at a member name's raw characters: like `next_key` but stops after
    // the opening quote of the name. Follow with `object_colon` once the name is read.
    std::expected<bool, JsonError> next_key_start(bool& first);
    std::expected<void, JsonError> object_colon();
    std::expected<void, JsonError> end_object();
    // Only whitespace may follow the top-level value.
    std::expected<void, JsonError> end();

private:
    std::expected<void, JsonError> hex_escape(std::uint16_t& out);
    std::expected<void, JsonError> escape(std::string& out);

    std::string_view text_;
    std::size_t index_ = 0;
    std::size_t depth_ = 0;
    std::size_t max_depth_;
};

}  // namespace vantorix::core::json
