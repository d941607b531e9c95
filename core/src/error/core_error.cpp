/*
 * Turns the variant errors FilesystemError and CoreError into text. For both, display gives a
 * readable message and debug gives the alternative's name with its fields, with strings quoted.
 * Each visits value_ with one lambda per alternative, so a new alternative will not compile until
 * both methods handle it. An error nested in a CoreError is shown in its debug form even by
 * display, whereas cause looks inside for the most specific message.
 */
#include <vantorix/core/error/core_error.hpp>

#include <korvel/util/text.hpp>

#include <fmt/format.h>

namespace vantorix::core {
namespace {

// Merges several lambdas into one callable by inheriting from them all and exposing each call
// operator, so that overload resolution picks the lambda matching the variant's current
// alternative.
template <class... F>
struct Overload : F... { using F::operator()...; };
// Deduces the lambda types from the initialisers, which have no names that could be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

std::string pair_text(const SizePair& p) { return fmt::format("({}, {})", p.width, p.height); }

}  // namespace

// The returned view refers to a string literal, so it stays valid for the life of the program.
std::string_view url_parse_error_name(UrlParseError e) {
    switch (e) {
        case UrlParseError::EmptyHost: return "EmptyHost";
        case UrlParseError::IdnaError: return "IdnaError";
        case UrlParseError::InvalidPort: return "InvalidPort";
        case UrlParseError::InvalidIpv4Address: return "InvalidIpv4Address";
        case UrlParseError::InvalidIpv6Address: return "InvalidIpv6Address";
        case UrlParseError::InvalidDomainCharacter: return "InvalidDomainCharacter";
        case UrlParseError::RelativeUrlWithoutBase: return "RelativeUrlWithoutBase";
        case UrlParseError::RelativeUrlWithCannotBeABaseBase: return "RelativeUrlWithCannotBeABaseBase";
        case UrlParseError::SetHostOnCannotBeABaseUrl: return "SetHostOnCannotBeABaseUrl";
        case UrlParseError::Overflow: return "Overflow";
    }
    // Reached only when e holds a number that matches none of the enumerators, for instance after
    // a cast from an integer.
    return "Unknown";
}

// Doubled braces are how fmt prints a single one. With valid_up_to 3 and error_len 1 the text is
// Utf8Error { valid_up_to: 3, error_len: Some(1) }; an absent length prints None.
std::string utf8_failure_debug(const Utf8Failure& f) {
    return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: {} }}", f.valid_up_to,
                       f.error_len ? fmt::format("Some({})", *f.error_len) : std::string("None"));
}

std::string FilesystemError::display() const {
    using FE = FilesystemError;
    // The lambdas must all return the same type for std::visit, which is why fixed texts are
    // wrapped in std::string instead of being returned as literals.
    return std::visit(
        Overload{
            [](const FE::InvalidUrl& v) {
                // Only this alternative quotes its text in the readable form; the other texts are
                // appended as they are.
                return fmt::format("Invalid url ({}, {})", korvel::debug_quoted(v.text), url_parse_error_name(v.kind));
            },
            [](const FE::NotAFile& v) { return "Not a file url " + v.text; },
            [](const FE::NotAFolder& v) { return "Not a folder url " + v.text; },
            [](const FE::NoParent& v) { return "Path doesn't have a parent " + v.text; },
            [](const FE::InvalidPath& v) { return "Invalid path " + v.text; },
            [](const FE::InvalidFD& v) { return fmt::format("Invalid file descriptor {}", v.fd); },
            [](const FE::Unknown&) { return std::string("Unknown error"); },
            [](const FE::IOError& v) { return "IO error: " + v.error.debug_text(); },
            [](const FE::Utf8Error& v) { return "String error: " + utf8_failure_debug(v.failure); },
        },
        value_);
}

std::string FilesystemError::debug() const {
    using FE = FilesystemError;
    // The lambdas below capture this helper by reference, which works because std::visit calls
    // them before the method returns.
    auto q = [](const std::string& s) { return korvel::debug_quoted(s); };
    return std::visit(
        Overload{
            [&](const FE::InvalidUrl& v) {
                // The double parentheses show the alternative holding a pair of text and kind.
                return fmt::format("InvalidUrl(({}, {}))", q(v.text), url_parse_error_name(v.kind));
            },
            [&](const FE::NotAFile& v) { return "NotAFile(" + q(v.text) + ")"; },
            [&](const FE::NotAFolder& v) { return "NotAFolder(" + q(v.text) + ")"; },
            [&](const FE::NoParent& v) { return "NoParent(" + q(v.text) + ")"; },
            [&](const FE::InvalidPath& v) { return "InvalidPath(" + q(v.text) + ")"; },
            [](const FE::InvalidFD& v) { return fmt::format("InvalidFD({})", v.fd); },
            [](const FE::Unknown&) { return std::string("Unknown"); },
            [](const FE::IOError& v) { return "IOError(" + v.error.debug_text() + ")"; },
            [](const FE::Utf8Error& v) { return "Utf8Error(" + utf8_failure_debug(v.failure) + ")"; },
        },
        value_);
}

std::string json_error_debug(const json::JsonError& e) {
    return fmt::format("Error({}, line: {}, column: {})", korvel::debug_quoted(e.message), e.line, e.column);
}

// Finds the most specific message by looking for an I/O error, either held directly or inside a
// filesystem error, then for a JSON error, and otherwise falls back to display. The io pointer
// refers into this object, and the message is copied on return.
std::string CoreError::cause() const {
    const korvel::IoError* io = nullptr;
    if (const auto* v = get_if<IOError>()) io = &v->error;
    // Within CoreError the short name FilesystemError means its own alternative, so the standalone
    // class has to be reached by its full path on the next line.
    if (const auto* f = get_if<FilesystemError>())
        if (const auto* v = f->error.get_if<::vantorix::core::FilesystemError::IOError>()) io = &v->error;
    // An I/O error without a message is passed over, so the result comes from display and is not
    // an empty string.
    if (io && !io->message.empty()) return io->message;
    if (const auto* j = get_if<JSONError>()) return j->error.text();
    return display();
}

// Builds the full readable message. Wrapped JSON, filesystem and I/O errors get a prefix followed
// by their debug text, so quotes and type names can appear in it.
std::string CoreError::display() const {
    using E = CoreError;
    return std::visit(
        Overload{
            [](const E::NoStabilizationData& v) {
                return fmt::format(
                    "No stabilization data at {}. Make sure you called `ensure_ready_for_processing`", v.timestamp);
            },
            [](const E::BufferTooSmall&) { return std::string("Buffer too small"); },
            [](const E::SizeTooSmall&) { return std::string("Size too small"); },
            // Unbalanced on purpose: this is the text users and logs have always seen.
            [](const E::SizeMismatch& v) {
                // Each pair brings its own parentheses, so sizes 4 by 2 and 8 by 2 give: Size
                // mismatch ((4, 2) != ((8, 2)).
                return fmt::format("Size mismatch ({} != ({})", pair_text(v.first), pair_text(v.second));
            },
            [](const E::InvalidStride& v) {
                return fmt::format("Invalid stride: {} must be greater than width ({})", v.stride, v.width);
            },
            [](const E::InputBufferEmpty&) { return std::string("Input buffer is empty"); },
            [](const E::OutputBufferEmpty&) { return std::string("Output buffer is empty"); },
            [](const E::NoCachedGpuInstance& v) {
                // The key is appended without quotes here, while debug quotes it.
                return "No cached GPU-abstraction processor was found while processing pixels. Key: " + v.key;
            },
            [](const E::UnsupportedFormat& v) { return "Unsupported file format " + v.name; },
            [](const E::InvalidData&) { return std::string("Invalid data"); },
            [](const E::JSONError& v) { return "JSON error " + json_error_debug(v.error); },
            [](const E::FilesystemError& v) { return "Filesystem error " + v.error.debug(); },
            [](const E::IOError& v) { return "IO error " + v.error.debug_text(); },
            [](const E::Unknown&) { return std::string("Unknown error"); },
        },
        value_);
}

// Names the alternative and lists its fields, so errors that differ only in their data can be told
// apart. Alternatives without fields print the bare name.
std::string CoreError::debug() const {
    using E = CoreError;
    auto q = [](const std::string& s) { return korvel::debug_quoted(s); };
    return std::visit(
        Overload{
            [](const E::NoStabilizationData& v) { return fmt::format("NoStabilizationData({})", v.timestamp); },
            [](const E::BufferTooSmall&) { return std::string("BufferTooSmall"); },
            [](const E::SizeTooSmall&) { return std::string("SizeTooSmall"); },
            [](const E::SizeMismatch& v) {
                // Unlike the readable form this one is balanced, for example SizeMismatch((4, 2),
                // (8, 2)).
                return fmt::format("SizeMismatch({}, {})", pair_text(v.first), pair_text(v.second));
            },
            [](const E::InvalidStride& v) { return fmt::format("InvalidStride({}, {})", v.stride, v.width); },
            [](const E::InputBufferEmpty&) { return std::string("InputBufferEmpty"); },
            [](const E::OutputBufferEmpty&) { return std::string("OutputBufferEmpty"); },
            [&](const E::NoCachedGpuInstance& v) { return "NoCachedGpuInstance(" + q(v.key) + ")"; },
            [&](const E::UnsupportedFormat& v) { return "UnsupportedFormat(" + q(v.name) + ")"; },
            [](const E::InvalidData&) { return std::string("InvalidData"); },
            [](const E::JSONError& v) { return "JSONError(" + json_error_debug(v.error) + ")"; },
            [](const E::FilesystemError& v) { return "FilesystemError(" + v.error.debug() + ")"; },
            [](const E::IOError& v) { return "IOError(" + v.error.debug_text() + ")"; },
            [](const E::Unknown&) { return std::string("Unknown"); },
        },
        value_);
}

}  // namespace vantorix::core
