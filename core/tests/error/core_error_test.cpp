// Display and debug texts of the engine's errors.

#include <vantorix/core/error/core_error.hpp>

#include <gtest/gtest.h>

namespace vantorix::core {
namespace {

// Pins the exact wording of the engine's errors, both the display text for users and the debug
// text that names the kind and its payload. Two tests run tables of errors with their expected
// texts; the one between them converts errors of other types into CoreError and looks at what is
// kept. The texts are compared literally, so any change in wording, quoting or numbering has to be
// made here too.
struct TextCase {
    CoreError error;
    std::size_t index;
    const char* display;
    const char* debug;
};

TEST(CoreError, DisplayAndDebugTexts) {
    // A wrapped error shows up in its debug form even in the display text. That is why the quotes
    // inside the NotAFile path appear escaped in both columns, while the plain name clip.xyz is
    // quoted only in the debug text.
    const TextCase cases[] = {
        {CoreError::NoStabilizationData{42}, 0,
         "No stabilization data at 42. Make sure you called `ensure_ready_for_processing`", "NoStabilizationData(42)"},
        {CoreError::NoStabilizationData{-7}, 0,
         "No stabilization data at -7. Make sure you called `ensure_ready_for_processing`", "NoStabilizationData(-7)"},
        {CoreError::BufferTooSmall{}, 1, "Buffer too small", "BufferTooSmall"},
        {CoreError::SizeTooSmall{}, 2, "Size too small", "SizeTooSmall"},
        {CoreError::SizeMismatch{{4, 3}, {8, 6}}, 3, "Size mismatch ((4, 3) != ((8, 6))", "SizeMismatch((4, 3), (8, 6))"},
        {CoreError::InvalidStride{12, 16}, 4, "Invalid stride: 12 must be greater than width (16)",
         "InvalidStride(12, 16)"},
        {CoreError::InvalidStride{-4, 16}, 4, "Invalid stride: -4 must be greater than width (16)",
         "InvalidStride(-4, 16)"},
        {CoreError::InputBufferEmpty{}, 5, "Input buffer is empty", "InputBufferEmpty"},
        {CoreError::OutputBufferEmpty{}, 6, "Output buffer is empty", "OutputBufferEmpty"},
        {CoreError::UnsupportedFormat{"clip.xyz"}, 8, "Unsupported file format clip.xyz",
         "UnsupportedFormat(\"clip.xyz\")"},
        {CoreError::InvalidData{}, 9, "Invalid data", "InvalidData"},
        {json::JsonError{"expected value", 3, 7}, 10, "JSON error Error(\"expected value\", line: 3, column: 7)",
         "JSONError(Error(\"expected value\", line: 3, column: 7))"},
        {FilesystemError(FilesystemError::NotAFile{"file:///a \"b\""}), 11,
         "Filesystem error NotAFile(\"file:///a \\\"b\\\"\")", "FilesystemError(NotAFile(\"file:///a \\\"b\\\"\"))"},
        {CoreError::Unknown{}, 13, "Unknown error", "Unknown"},
    };
    for (const auto& c : cases) {
        // Ties each kind to its number, so reordering the kinds fails here even if the texts stay
        // the same.
        EXPECT_EQ(c.error.index(), c.index);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
        // Formatting through fmt must give the same text as display().
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
    }
}

TEST(CoreError, WrapsForeignErrorsWhole) {
    const korvel::IoError io = korvel::IoError::invalid_data("bad box");
    const CoreError e = io;
    // Must stop the test on null, because the next line dereferences the pointer.
    ASSERT_NE(e.get_if<CoreError::IOError>(), nullptr);
    EXPECT_EQ(e.get_if<CoreError::IOError>()->error, io);
    // Composed from the wrapped error's own debug text, so only the prefix is fixed here and not
    // the library's wording.
    EXPECT_EQ(e.display(), "IO error " + io.debug_text());

    // Wrapped twice: the I/O error inside a FilesystemError, and that inside a CoreError.
    const CoreError f = FilesystemError(FilesystemError::IOError{io});
    EXPECT_EQ(f.display(), "Filesystem error IOError(" + io.debug_text() + ")");
    const CoreError noc = CoreError::NoCachedGpuInstance{"k1"};
    // Only the ending is checked, which is where the key must appear.
    EXPECT_TRUE(noc.display().ends_with("Key: k1"));
}

TEST(FilesystemError, DisplayAndDebugOfEveryVariant) {
    struct Case {
        FilesystemError e;
        const char* display;
        const char* debug;
    };
    // InvalidPath shows the difference between the two texts: the line break is raw in the display
    // text and escaped as \n in the debug text. A missing error length prints as None, a present
    // one as Some(1). NotAFile and IOError are not in this table; the tests above cover them.
    const Case cases[] = {
        {FilesystemError::InvalidUrl{"x:", UrlParseError::RelativeUrlWithoutBase},
         "Invalid url (\"x:\", RelativeUrlWithoutBase)", "InvalidUrl((\"x:\", RelativeUrlWithoutBase))"},
        {FilesystemError::NotAFolder{"f"}, "Not a folder url f", "NotAFolder(\"f\")"},
        {FilesystemError::NoParent{"/"}, "Path doesn't have a parent /", "NoParent(\"/\")"},
        {FilesystemError::InvalidPath{"a\nb"}, "Invalid path a\nb", "InvalidPath(\"a\\nb\")"},
        {FilesystemError::InvalidFD{-1}, "Invalid file descriptor -1", "InvalidFD(-1)"},
        {FilesystemError::Unknown{}, "Unknown error", "Unknown"},
        {FilesystemError::Utf8Error{{3, 1}}, "String error: Utf8Error { valid_up_to: 3, error_len: Some(1) }",
         "Utf8Error(Utf8Error { valid_up_to: 3, error_len: Some(1) })"},
        {FilesystemError::Utf8Error{{5, std::nullopt}}, "String error: Utf8Error { valid_up_to: 5, error_len: None }",
         "Utf8Error(Utf8Error { valid_up_to: 5, error_len: None })"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.display(), c.display);
        EXPECT_EQ(c.e.debug(), c.debug);
    }
}

}  // namespace
}  // namespace vantorix::core
