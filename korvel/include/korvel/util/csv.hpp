#pragma once
// The CSV reader of every text log: one record at a time from a `Stream` (through a read buffer of
// the caller's size) or from text already in memory, never holding more than one record.
//
// Dialect. A UTF-8 byte-order mark at the very start of the input is passed over (spreadsheet
// programs and many Windows tools write one) when the first read of a stream gives at least three
// bytes (a buffer of three bytes or more over a file); positions still count it. Records end at LF,
// CR or CR LF; empty lines give no record. Fields are split at the delimiter (',' by default; TAB
// and SPACE are the other ones the logs use; a run of SPACEs gives empty fields between them). With quoting on, a field that begins with the quote character is
// quoted: delimiters and line ends inside it are data, and a doubled quote stands for one quote.
// Quoting is lenient, as spreadsheet exports expect: a quote inside an unquoted field is data,
// bytes after a closing quote are appended to the field, and the end of the input closes an open
// quoted field. So no input is a quoting error. Trimming (if asked) removes white space around
// each field after the split and after unquoting, so " a , b " reads as "a", "b".
//
// Errors: a read error of the stream; in Utf8 mode a record that is not valid UTF-8 as a whole
// (checked before trimming); with fixed field counts a record whose field count differs from the
// first record's (the header row's, when there is one); a record longer than max_record_bytes or
// of more fields than max_record_fields (RecordTooLong).
// After a RecordTooLong error the reader goes on: the record was read over to its end without
// being kept (the caps hold while it is read), and the next read gives the record after it. After
// any other error the reader is finished.

#include "korvel/util/buffered_reader.hpp"
#include "korvel/util/io.hpp"

#include <vantorix/platform/repeat_limit.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::csv {

enum class Trim : std::uint8_t {
    None,
    Ascii,    // space, TAB, LF, FF, CR (not VT)
    Unicode,  // every Unicode White_Space character: the ASCII ones, VT, U+0085, U+00A0, U+1680,
              // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
};

enum class Encoding : std::uint8_t {
    Utf8,   // every record must be valid UTF-8
    Bytes,  // fields are raw bytes, never checked
};

struct Options {
    char delimiter = ',';
    bool quoting = true;
    char quote = '"';
    // The first record is the header row: headers() returns it and read() never does.
    bool has_header = false;
    // false: every record must have the field count of the first record.
    bool flexible = true;
    Trim trim = Trim::None;
    Encoding encoding = Encoding::Utf8;
    // The read buffer over a stream (unused for in-memory text).
    std::size_t buffer_size = 8 * 1024;
    // A record holding more bytes than this is an error, so a file without line ends cannot make
    // the reader hold all of it. A row of a text log is far shorter.
    std::size_t max_record_bytes = 1u << 20;
    // A record of more fields than this is an error too (one of that kind): a line of delimiters
    // holds no bytes but costs the record two offsets per field.
    std::size_t max_record_fields = 65536;
};

// Where a record begins: its byte offset in the input, its line (from 1) and its index among the
// records (from 0, the header row included).
struct Position {
    std::uint64_t byte = 0;
    std::uint64_t line = 1;
    std::uint64_t record = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

enum class ErrorKind : std::uint8_t { Io, Utf8, UnequalLengths, RecordTooLong };

struct Error {
    ErrorKind kind = ErrorKind::Io;
    Position position;
    IoError io;                      // Io: the stream's error
    std::size_t field = 0;           // Utf8: the first field holding an invalid sequence
    std::size_t expected_fields = 0; // UnequalLengths: the first record's count
    std::size_t found_fields = 0;    // UnequalLengths: this record's count

    // One line of text naming the kind and the position, e.g. "CSV record 3 (line 4, byte 57):
    // found 3 fields, but the first record has 4". Io errors give the stream error's own text.
    std::string message() const;
    // The error as the I/O error the readers return: kind Other carrying message(), for stream
    // errors too (the stream's own error stays in `io`).
    IoError to_io_error() const;
    friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// One record: its fields as views into the record's own storage, valid until the record is read
// into again or destroyed. Reusing one Record across reads allocates only while rows grow.
class Record {
public:
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // Field i (trimmed as the options say); i must be below size().
    std::string_view operator[](std::size_t i) const;
    // Field i, or nothing when the record has no field i.
    std::optional<std::string_view> get(std::size_t i) const;
    const Position& position() const { return position_; }

    class iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const Record* r, std::size_t i) : r_(r), i_(i) {}
        std::string_view operator*() const { return (*r_)[i_]; }
        iterator& operator++() { ++i_; return *this; }
        iterator operator++(int) { auto t = *this; ++i_; return t; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }
    private:
        const Record* r_ = nullptr;
        std::size_t i_ = 0;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

private:
    friend class Reader;
    void clear();
    std::string bytes_;                    // the unquoted fields, back to back
    std::vector<std::size_t> starts_;  // after trimming
    std::vector<std::size_t> ends_;
    Position position_;
};

class Reader {
public:
    // Reads `stream` from its current position through a buffer of options.buffer_size bytes.
    // The stream must outlive the reader.
    Reader(Stream& stream, Options options);
    // Reads `text`, which must outlive the reader; nothing is copied up front.
    Reader(std::string_view text, Options options);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The header row (has_header on), read on first use; an empty input gives an empty record.
    // Without has_header: an empty record. The reference lives as long as the reader.
    Result<const Record*> headers();

    // Reads the next record into `out`. Returns true when one was read, false at the end of the
    // input (and on every later call), a RecordTooLong error for a record passed over (`out` is
    // then empty, with that record's position), or the error that ended reading (also on every
    // later call).
    Result<bool> read(Record& out);

private:
    Result<bool> read_raw(Record& out);
    Result<bool> finish(Record& out, bool got);
    bool refill();  // false on a read error (stored in error_)
    void init_stops();

    std::optional<BufferedReader> buffered_;
    std::string_view text_;
    std::span<const std::uint8_t> chunk_;
    std::size_t chunk_pos_ = 0;
    std::uint64_t chunk_base_ = 0;  // input offset of chunk_[0]
    bool prev_cr_ = false;
    bool eof_ = false;
    Options options_;
    std::uint64_t line_ = 1;
    std::uint64_t records_ = 0;
    std::optional<std::size_t> first_fields_;
    std::optional<Error> error_;
    bool done_ = false;
    bool headers_read_ = false;
    Record header_;
    std::array<bool, 256> stop_{};  // bytes that end the plain run of an unquoted field
};

// The Warnings of a reader that passes over rows and keeps the rest: each names the row's line;
// after the first few only their count is written, once, when the object is destroyed (or at
// `flush`). Not thread-safe: one belongs to one read.
class SkippedRows {
public:
    // `target` is the reader's log target; it must outlive the object.
    explicit SkippedRows(std::string_view target) : target_(target) {}
    ~SkippedRows() { flush(); }
    SkippedRows(const SkippedRows&) = delete;
    SkippedRows& operator=(const SkippedRows&) = delete;

    // "Skipping the CSV row at line L: N fields where {reference} has W".
    void wrong_width(const Record& row, std::size_t width, std::string_view reference);
    // "Skipping the CSV row at line L: longer than a row can be", for a RecordTooLong error.
    void too_long(const Error& error);
    void flush();

private:
    std::string_view target_;
    vantorix::log::RepeatLimit limit_;
};

}  // namespace korvel::csv
