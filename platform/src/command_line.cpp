// The command line of a Windows program, quoted so that its C runtime splits it back into the
// argument vector we were given. Plain text work, built and tested on every system.

#include "vantorix/platform/process.hpp"

namespace vantorix::platform {

namespace {

void append_argument(std::string& out, std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        out += arg;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each one is doubled and the
        // quote itself escaped.
        if (c == '"') out.append(2 * backslashes + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote they are doubled too, or the last one would escape it.
    out.append(2 * backslashes, '\\');
    out += '"';
}

}  // namespace

std::string windows_command_line(std::string_view program, std::span<const std::string> arguments) {
    std::string out;
    out.reserve(program.size() + 2 + arguments.size() * 8);
    out += '"';
    out += program;
    out += '"';
    for (const auto& arg : arguments) {
        out += ' ';
        append_argument(out, arg);
    }
    return out;
}

}  // namespace vantorix::platform
