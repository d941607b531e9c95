#pragma once
// The error of the engine's file access by URL. It lives beside `CoreError`, which carries it
// whole, so that the engine's error type does not depend on the file-access module.

#include <korvel/util/io.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantorix::core {

// Why the URL parser gave up.
enum class UrlParseError : std::uint8_t {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
};
std::string_view url_parse_error_name(UrlParseError e);

// A UTF-8 decoding failure: the length of the valid beginning, and the length of the bad
// sequence (none when the text ends inside a sequence).
struct Utf8Failure {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;
    friend bool operator==(const Utf8Failure&, const Utf8Failure&) = default;
};

class FilesystemError {
public:
    struct InvalidUrl { std::string text; UrlParseError kind; friend bool operator==(const InvalidUrl&, const InvalidUrl&) = default; };
    struct NotAFile { std::string text; friend bool operator==(const NotAFile&, const NotAFile&) = default; };
    struct NotAFolder { std::string text; friend bool operator==(const NotAFolder&, const NotAFolder&) = default; };
    struct NoParent { std::string text; friend bool operator==(const NoParent&, const NoParent&) = default; };
    struct InvalidPath { std::string text; friend bool operator==(const InvalidPath&, const InvalidPath&) = default; };
    struct InvalidFD { std::int32_t fd; friend bool operator==(const InvalidFD&, const InvalidFD&) = default; };
    struct Unknown { friend bool operator==(const Unknown&, const Unknown&) = default; };
    struct IOError { korvel::IoError error; friend bool operator==(const IOError&, const IOError&) = default; };
    struct Utf8Error { Utf8Failure failure; friend bool operator==(const Utf8Error&, const Utf8Error&) = default; };

    using Value = std::variant<InvalidUrl, NotAFile, NotAFolder, NoParent, InvalidPath, InvalidFD, Unknown,
                               IOError, Utf8Error>;

    template <typename V>
        requires std::is_constructible_v<Value, V&&>
    FilesystemError(V&& v) : value_(std::forward<V>(v)) {}

    std::size_t index() const { return value_.index(); }
    const Value& value() const { return value_; }
    template <typename V> const V* get_if() const { return std::get_if<V>(&value_); }

    std::string display() const;
    // Variant name and payload in parentheses, texts quoted and escaped.
    std::string debug() const;

    friend bool operator==(const FilesystemError&, const FilesystemError&) = default;

private:
    Value value_;
};

// "Utf8Error { valid_up_to: 3, error_len: Some(1) }".
std::string utf8_failure_debug(const Utf8Failure& f);

}  // namespace vantorix::core
