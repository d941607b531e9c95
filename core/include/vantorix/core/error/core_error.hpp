#pragma once
// The single error type of the stabilization engine. Every engine operation that can fail gives
// its value or a `CoreError`; nothing is thrown across the engine boundary.

#include <vantorix/core/error/filesystem_error.hpp>
#include <vantorix/core/json/json.hpp>

#include <korvel/util/io.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <variant>

namespace vantorix::core {

// The JSON reader's error in its debug form: `Error("message", line: 1, column: 2)`.
std::string json_error_debug(const json::JsonError& e);

// (width, height).
struct SizePair {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    friend bool operator==(const SizePair&, const SizePair&) = default;
};

class CoreError {
public:
    struct NoStabilizationData { std::int64_t timestamp; friend bool operator==(const NoStabilizationData&, const NoStabilizationData&) = default; };
    struct BufferTooSmall { friend bool operator==(const BufferTooSmall&, const BufferTooSmall&) = default; };
    struct SizeTooSmall { friend bool operator==(const SizeTooSmall&, const SizeTooSmall&) = default; };
    struct SizeMismatch { SizePair first; SizePair second; friend bool operator==(const SizeMismatch&, const SizeMismatch&) = default; };
    struct InvalidStride { std::int32_t stride; std::int32_t width; friend bool operator==(const InvalidStride&, const InvalidStride&) = default; };
    struct InputBufferEmpty { friend bool operator==(const InputBufferEmpty&, const InputBufferEmpty&) = default; };
    struct OutputBufferEmpty { friend bool operator==(const OutputBufferEmpty&, const OutputBufferEmpty&) = default; };
    struct NoCachedGpuInstance { std::string key; friend bool operator==(const NoCachedGpuInstance&, const NoCachedGpuInstance&) = default; };
    struct UnsupportedFormat { std::string name; friend bool operator==(const UnsupportedFormat&, const UnsupportedFormat&) = default; };
    struct InvalidData { friend bool operator==(const InvalidData&, const InvalidData&) = default; };
    struct JSONError { json::JsonError error; friend bool operator==(const JSONError&, const JSONError&) = default; };
    struct FilesystemError { ::vantorix::core::FilesystemError error; friend bool operator==(const FilesystemError&, const FilesystemError&) = default; };
    struct IOError { korvel::IoError error; friend bool operator==(const IOError&, const IOError&) = default; };
    struct Unknown { friend bool operator==(const Unknown&, const Unknown&) = default; };

    // The variant order is the variant index.
    using Value = std::variant<NoStabilizationData, BufferTooSmall, SizeTooSmall, SizeMismatch, InvalidStride,
                               InputBufferEmpty, OutputBufferEmpty, NoCachedGpuInstance, UnsupportedFormat,
                               InvalidData, JSONError, FilesystemError, IOError, Unknown>;

    template <typename V>
        requires std::is_constructible_v<Value, V&&>
    CoreError(V&& v) : value_(std::forward<V>(v)) {}
    // The wrapped foreign errors convert implicitly and are carried whole.
    CoreError(json::JsonError e) : value_(JSONError{std::move(e)}) {}
    CoreError(::vantorix::core::FilesystemError e) : value_(FilesystemError{std::move(e)}) {}
    CoreError(korvel::IoError e) : value_(IOError{std::move(e)}) {}

    std::size_t index() const { return value_.index(); }
    const Value& value() const { return value_; }
    template <typename V> const V* get_if() const { return std::get_if<V>(&value_); }

    // The display text shown to the user.
    std::string display() const;
    // The cause alone, as a sentence of a notice reads it: an I/O error's own message ("Unsupported
    // file format"), a JSON error's message and position (JsonError::text), else `display`.
    std::string cause() const;
    // The variant name, and the payload in parentheses in its debug form.
    std::string debug() const;

    friend bool operator==(const CoreError&, const CoreError&) = default;

private:
    Value value_;
};

}  // namespace vantorix::core

template <>
struct fmt::formatter<vantorix::core::CoreError> : fmt::formatter<std::string_view> {
    auto format(const vantorix::core::CoreError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
