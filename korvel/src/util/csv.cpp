#include "korvel/util/csv.hpp"

#include "korvel/util/text.hpp"

#include <vantorix/platform/log.hpp>
#include <vantorix/platform/utf8.hpp>

#include <fmt/format.h>

#include <array>

namespace korvel::csv {


std::string_view Record::operator[](std::size_t i) const {
    return std::string_view(bytes_).substr(starts_[i], ends_[i] - starts_[i]);
}

std::optional<std::string_view> Record::get(std::size_t i) const {
    if (i >= size()) return std::nullopt;
    return (*this)[i];
}

void Record::clear() {
    bytes_.clear();
    starts_.clear();
    ends_.clear();
}

std::string Error::message() const {
    switch (kind) {
    case ErrorKind::Io: return io.message.empty() ? std::string(io_error_kind_name(io.kind)) : io.message;
    case ErrorKind::Utf8:
        return fmt::format("CSV record {} (line {}, byte {}): field {} is not valid UTF-8", position.record,
                           position.line, position.byte, field);
    case ErrorKind::UnequalLengths:
        return fmt::format("CSV record {} (line {}, byte {}): found {} fields, but the first record has {}",
                           position.record, position.line, position.byte, found_fields, expected_fields);
    case ErrorKind::RecordTooLong:
        return fmt::format("CSV record {} (line {}, byte {}): record too long", position.record, position.line,
                           position.byte);
    }
    return "CSV error";
}

IoError Error::to_io_error() const { return IoError::other(message()); }

Reader::Reader(Stream& stream, Options options) : options_(options) {
    buffered_.emplace(stream, options.buffer_size);
    init_stops();
}

Reader::Reader(std::string_view text, Options options) : text_(text), options_(options) {
    init_stops();
    chunk_ = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void Reader::init_stops() {
    stop_.fill(false);
    stop_[static_cast<std::uint8_t>(options_.delimiter)] = stop_['\r'] = stop_['\n'] = true;
}

bool Reader::refill() {
    chunk_base_ += chunk_.size();
    chunk_ = {};
    chunk_pos_ = 0;
    if (!buffered_) {
        eof_ = true;
        return true;
    }
    buffered_->consume(buffered_->buffered());
    auto got = buffered_->fill_buf();
    if (!got) {
        error_ = Error{.kind = ErrorKind::Io, .position = {chunk_base_, line_, records_}, .io = got.error()};
        return false;
    }
    chunk_ = *got;
    if (chunk_.empty()) eof_ = true;
    return true;
}

Result<const Record*> Reader::headers() {
    if (options_.has_header && !headers_read_) {
        headers_read_ = true;
        auto got = read_raw(header_);
        if (!got) return std::unexpected(got.error());
    }
    return &header_;
}

Result<bool> Reader::read(Record& out) {
    if (options_.has_header && !headers_read_) {
        auto h = headers();
        if (!h) return std::unexpected(h.error());
    }
    return read_raw(out);
}

Result<bool> Reader::read_raw(Record& out) {
    out.clear();
    if (error_) return std::unexpected(*error_);
    if (done_) return false;

    enum class State : std::uint8_t { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };
    State st = State::StartRecord;
    const auto delim = static_cast<std::uint8_t>(options_.delimiter);
    const auto quote = static_cast<std::uint8_t>(options_.quote);
    const bool quoting = options_.quoting;
    const auto& stop = stop_;
    std::string& bytes = out.bytes_;
    std::size_t field_start = 0;
    bool ended = false;
    // Past a cap the rest of the record is read over without being kept.
    bool over = false;
    const std::size_t max_bytes = options_.max_record_bytes, max_fields = options_.max_record_fields;

    const auto end_field = [&] {
        if (over) return;
        if (out.ends_.size() >= max_fields) {
            over = true;
            return;
        }
        out.starts_.push_back(field_start);
        out.ends_.push_back(bytes.size());
        field_start = bytes.size();
    };
    const auto keep = [&](const std::uint8_t* from, std::size_t n) {
        if (over) return;
        if (n > max_bytes - std::min(max_bytes, bytes.size())) {
            over = true;
            return;
        }
        bytes.append(reinterpret_cast<const char*>(from), n);
    };
    const auto line_end = [&](std::uint8_t b) {
        if (b == '\r' || !prev_cr_) ++line_;
        prev_cr_ = b == '\r';
    };
    // A delimiter or line end closes the field (and at a line end the record); false for any
    // other byte.
    const auto close_at = [&](std::uint8_t b) {
        if (b == delim) {
            end_field();
            prev_cr_ = false;
            st = State::StartField;
        } else if (b == '\r' || b == '\n') {
            end_field();
            line_end(b);
            ended = true;
        } else {
            return false;
        }
        return true;
    };

    while (!ended) {
        if (chunk_pos_ >= chunk_.size()) {
            if (!eof_ && !refill()) return std::unexpected(*error_);
            if (eof_) break;
        }
        if (chunk_base_ == 0 && chunk_pos_ == 0 && chunk_.size() >= 3 && chunk_[0] == 0xEF && chunk_[1] == 0xBB &&
            chunk_[2] == 0xBF)
            chunk_pos_ = 3;  // a byte-order mark, as spreadsheet programs write before the text
        const std::uint8_t* p = chunk_.data();
        const std::size_t n = chunk_.size();
        std::size_t i = chunk_pos_;
        while (i < n && !ended) {
            const std::uint8_t b = p[i];
            switch (st) {
            case State::StartRecord:
                if (b == '\r' || b == '\n') {
                    line_end(b);
                    ++i;
                    break;
                }
                out.position_ = {chunk_base_ + i, line_, records_};
                st = State::StartField;
                [[fallthrough]];
            case State::StartField:
                if (quoting && b == quote) {
                    st = State::InQuoted;
                    prev_cr_ = false;
                    ++i;
                } else if (close_at(b)) {
                    ++i;
                } else {
                    st = State::InField;
                }
                break;
            case State::InField: {
                std::size_t j = i;
                while (j < n && !stop[p[j]]) ++j;
                if (j > i) {
                    keep(p + i, j - i);
                    prev_cr_ = false;
                    i = j;
                    break;
                }
                close_at(b);  // the run stopped at a delimiter or a line end
                ++i;
                break;
            }
            case State::InQuoted: {
                std::size_t j = i;
                while (j < n && p[j] != quote && p[j] != '\r' && p[j] != '\n') ++j;
                if (j > i) {
                    keep(p + i, j - i);
                    prev_cr_ = false;
                    i = j;
                    break;
                }
                if (b == quote) {
                    st = State::QuoteInQuoted;
                    prev_cr_ = false;
                } else {
                    keep(p + i, 1);
                    line_end(b);
                }
                ++i;
                break;
            }
            case State::QuoteInQuoted:
                if (b == quote) {
                    keep(p + i, 1);
                    st = State::InQuoted;
                    prev_cr_ = false;
                    ++i;
                } else if (close_at(b)) {
                    ++i;
                } else {
                    st = State::InField;  // text after a closing quote joins the field
                }
                break;
            }
        }
        chunk_pos_ = i;
    }
    if (!ended) {
        if (st == State::StartRecord) {
            done_ = true;
            return false;
        }
        end_field();  // the input ended inside the last record
    }
    ++records_;
    if (over) {
        // Passed over whole: the next read goes on with the record after it.
        out.clear();
        return std::unexpected(Error{.kind = ErrorKind::RecordTooLong, .position = out.position_, .io = {}});
    }
    return finish(out, true);
}

Result<bool> Reader::finish(Record& out, bool got) {
    const std::size_t count = out.size();
    if (!first_fields_) {
        first_fields_ = count;
    } else if (!options_.flexible && count != *first_fields_) {
        error_ = Error{.kind = ErrorKind::UnequalLengths, .position = out.position_, .io = {}, .field = 0,
                       .expected_fields = *first_fields_, .found_fields = count};
        out.clear();
        return std::unexpected(*error_);
    }
    const std::string_view all(out.bytes_);
    if (options_.encoding == Encoding::Utf8) {
        for (std::size_t f = 0; f < count; ++f) {
            if (!vantorix::platform::is_valid_utf8(all.substr(out.starts_[f], out.ends_[f] - out.starts_[f]))) {
                error_ = Error{.kind = ErrorKind::Utf8, .position = out.position_, .io = {}, .field = f};
                out.clear();
                return std::unexpected(*error_);
            }
        }
    }
    if (options_.trim != Trim::None) {
        const auto trim = options_.trim == Trim::Ascii ? trim_ascii_space : trim_unicode_space;
        for (std::size_t f = 0; f < count; ++f) {
            const std::string_view kept = trim(all.substr(out.starts_[f], out.ends_[f] - out.starts_[f]));
            out.starts_[f] = static_cast<std::size_t>(kept.data() - all.data());
            out.ends_[f] = out.starts_[f] + kept.size();
        }
    }
    return got;
}

void SkippedRows::wrong_width(const Record& row, std::size_t width, std::string_view reference) {
    if (limit_.admit())
        VX_WARN(target_, "Skipping the CSV row at line {}: {} field{} where {} has {}", row.position().line, row.size(),
                row.size() == 1 ? "" : "s", reference, width);
}

void SkippedRows::too_long(const Error& error) {
    if (limit_.admit()) VX_WARN(target_, "Skipping the CSV row at line {}: longer than a row can be", error.position.line);
}

void SkippedRows::flush() { limit_.flush(vantorix::log::Level::Warn, target_, "Skipping CSV rows"); }

}  // namespace korvel::csv
