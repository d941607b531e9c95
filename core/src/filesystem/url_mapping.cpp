/*
 * Converts between file URLs and native paths in POSIX or Windows style, working on text alone
 * without touching the file system. Towards a path, location_to_path calls parse_absolute_url,
 * which splits the text into scheme, host and still-encoded segments, and one of two builders then
 * decodes the segments into names. Towards a URL, path_to_file_url splits the path with split_path
 * and windows_prefix and encodes the names again. The encoding sets and the decoder must agree, so
 * that a name survives the trip both ways. The style is a parameter throughout, so either kind of
 * path can be handled on any system.
 */
#include <vantorix/core/filesystem/url_mapping.hpp>

#include <vantorix/platform/file.hpp>
#include <vantorix/platform/utf8.hpp>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace vantorix::core::filesystem {
namespace {

using FE = FilesystemError;

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
// Returns -1 for a character that is not a hex digit; callers also use this as a test for hex
// digits.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::unexpected<FE> invalid(std::string_view text, UrlParseError kind) {
    return std::unexpected(FE(FE::InvalidUrl{std::string(text), kind}));
}
std::unexpected<FE> not_a_file(std::string_view text) { return std::unexpected(FE(FE::NotAFile{std::string(text)})); }

// "%" and two upper-case hex digits for every byte that `keep` refuses.
template <typename Keep>
std::string percent_encode(std::string_view bytes, Keep keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Made unsigned so that the shift below yields an index from 0 to 15 even where char is
        // signed.
        const auto b = std::uint8_t(ch);
        if (keep(b)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return out;
}

// "%" with two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs two characters after the '%', so "%4" at the end stays literal. Decoding is a
        // single pass: "%2541" gives "%41" and not "A".
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// The URL Standard's path percent-encode set: C0 controls, space, '"', '#', '<', '>', '?', '`',
// '{', '}' and everything above '~'.
bool path_keeps(std::uint8_t b) {
    // Compares unsigned values, so the bytes of a non-ASCII character are above 0x7E and get
    // encoded one by one.
    if (b <= 0x20 || b > 0x7E) return false;
    switch (b) {
        case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}': return false;
        default: return true;
    }
}

// The set used when a path component becomes a URL segment: the path set with '%' and '/' added,
// so that the segment decodes back to exactly the component.
bool component_keeps(std::uint8_t b) { return path_keeps(b) && b != '%' && b != '/'; }
// A POSIX name may hold a backslash, which a file URL would read as a separator.
bool posix_component_keeps(std::uint8_t b) { return component_keeps(b) && b != '\\'; }

bool is_url_slash(char c) { return c == '/' || c == '\\'; }

// Two characters: an ASCII letter and ':' or '|'.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The encoded spellings count as dots too, so "%2e" cannot hide a path step from parse_path.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Two dots, each plain or encoded, have length 2, 4 or 6. The length is checked before cutting, so
// each substr stays inside the text; length 4 is one plain and one encoded dot in either order,
// such as ".%2e".
bool is_double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    auto dot = [](std::string_view p) { return p == "." || p == "%2e" || p == "%2E"; };
    if (s.size() == 4) return (dot(s.substr(0, 1)) && dot(s.substr(1, 3))) || (dot(s.substr(0, 3)) && dot(s.substr(3)));
    if (s.size() == 6) return dot(s.substr(0, 3)) && dot(s.substr(3));
    return false;
}

// For these schemes a backslash counts as a slash after the scheme, and all but file must have a
// host.
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// One IPv4 number: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    // "0x" with nothing after it counts as zero.
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        const int d = hex_value(c);
        if (d < 0 || d >= base) return std::nullopt;
        v = v * std::uint64_t(base) + std::uint64_t(d);
        // Capping after each digit keeps the next multiplication by at most 16 far below the
        // 64-bit limit. The cap itself exceeds the largest bound in parse_ipv4, 2 to the power 32,
        // so a capped number is still refused.
        if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // saturate; anything this large fails
    }
    return v;
}

// True when the last label of a domain looks like a number (the URL Standard's "ends in a number").
bool ends_in_number(std::string_view host) {
    // One trailing dot is ignored, so "1.2.3.4." is still seen as an address.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const auto dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    // Digits alone are enough, even if they are no valid number. A host such as "clips.09"
    // therefore goes to parse_ipv4 and is refused instead of passing as a domain.
    if (digits) return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

// Accepts one to four numbers, the last of which fills all the remaining bytes, and returns the
// usual dotted form. "192.168.257" has three parts, so 257 covers two bytes and the result is
// 192.168.1.1.
std::expected<std::string, UrlParseError> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            parts.push_back(host.substr(start, i - start));
            start = i + 1;
        }
    }
    // Drops the empty part left by a trailing dot. An empty part elsewhere stays and makes
    // ipv4_number fail.
    if (!parts.empty() && parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(UrlParseError::InvalidIpv4Address);
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::unexpected(UrlParseError::InvalidIpv4Address);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected(UrlParseError::InvalidIpv4Address);
    // The bound shrinks as parts are added: one number may reach 2^32 - 1, three leave 65535 for
    // the last, and four leave 255. The list is not empty here, because the split yields at least
    // one part and a bad part has already returned.
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected(UrlParseError::InvalidIpv4Address);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

// The host parser for special URLs, without international domain names: a host that is not ASCII
// after percent-decoding is refused rather than guessed at.
std::expected<std::string, UrlParseError> parse_host(std::string_view input) {
    if (input.empty()) return std::unexpected(UrlParseError::EmptyHost);
    if (input.front() == '[') {
        // The shortest accepted form is "[::]", which is four characters.
        if (input.back() != ']' || input.size() < 4) return std::unexpected(UrlParseError::InvalidIpv6Address);
        const std::string_view inner = input.substr(1, input.size() - 2);
        for (char c : inner)
            if (hex_value(c) < 0 && c != ':' && c != '.') return std::unexpected(UrlParseError::InvalidIpv6Address);
        if (inner.find(':') == std::string_view::npos) return std::unexpected(UrlParseError::InvalidIpv6Address);
        // The brackets stay in the result, and apart from lower case the address keeps the
        // spelling it came with.
        std::string out(input);
        for (char& c : out) c = lower(c);
        return out;
    }
    // Decoding comes before the character checks, so an encoded separator such as "%2F" is refused
    // just like a plain one.
    const std::string decoded = percent_decode(input);
    std::string domain;
    for (char c : decoded) {
        const auto b = std::uint8_t(c);
        if (b >= 0x80) return std::unexpected(UrlParseError::IdnaError);
        domain.push_back(lower(c));
    }
    if (domain.empty()) return std::unexpected(UrlParseError::EmptyHost);
    for (char c : domain) {
        const auto b = std::uint8_t(c);
        if (b <= 0x20 || b == 0x7F) return std::unexpected(UrlParseError::InvalidDomainCharacter);
        switch (c) {
            case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
            case '^': case '|': case '%':
                return std::unexpected(UrlParseError::InvalidDomainCharacter);
            default: break;
        }
    }
    // Comes last, once the text is decoded and in lower case, so a hexadecimal part such as "0X7F"
    // is recognised as well.
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

// The URL Standard's path state over `path` (which stops at '?' or '#'), appending to `url`.
void parse_path(std::string_view path, bool file, ParsedUrl& url) {
    // Expects the leading slash to be gone already. Segments are stored still encoded: "a/../b"
    // leaves just b, and "a/b/.." leaves a and an empty segment, which stands for the trailing
    // slash. An empty path adds one empty segment.
    std::size_t i = 0;
    for (;;) {
        std::size_t j = i;
        while (j < path.size() && !is_url_slash(path[j])) ++j;
        const bool at_end = j == path.size();
        std::string buffer = percent_encode(path.substr(i, j - i), [](std::uint8_t b) {
            return path_keeps(b) || b == '%';  // '%' is kept: the text is already encoded
        });
        if (is_double_dot(buffer)) {
            const bool keep_drive = file && url.segments.size() == 1 && url.segments[0].size() == 2 &&
                                    is_alpha(url.segments[0][0]) && url.segments[0][1] == ':';
            if (!url.segments.empty() && !keep_drive) url.segments.pop_back();
            // A dot segment at the end names a folder, and the empty segment keeps the closing
            // slash.
            if (at_end) url.segments.emplace_back();
        } else if (is_single_dot(buffer)) {
            if (at_end) url.segments.emplace_back();
        } else {
            // The old spelling "C|" becomes "C:", so later code need not look for the bar. This
            // applies just to the first segment of a file URL.
            if (file && url.segments.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.segments.push_back(std::move(buffer));
        }
        if (at_end) break;
        i = j + 1;
    }
}

bool has_url_marker(std::string_view text) { return text.find("://") != std::string_view::npos; }

// Removes the forward-slash form, so "//?/C:/clips" becomes "C:/clips". The form with backslashes
// is left for windows_prefix.
std::string_view strip_verbatim_marker(std::string_view text) {
    if (text.starts_with("//?/")) text.remove_prefix(4);
    return text;
}

// A decoded segment becomes one path name: it must be UTF-8 and must not hold NUL or a separator,
// which would name another file than the segment says.
std::optional<std::string> segment_to_name(std::string_view segment, PathStyle style) {
    std::string name = percent_decode(segment);
    // Checked after decoding, because an encoded segment is plain ASCII and shows nothing about
    // the bytes it stands for.
    if (!platform::is_valid_utf8(name)) return std::nullopt;
    for (char c : name)
        if (c == '\0' || c == '/' || (style == PathStyle::Windows && c == '\\')) return std::nullopt;
    return name;
}

std::expected<std::string, FE> url_to_windows_path(std::string_view text, const ParsedUrl& url) {
    std::string out;
    std::size_t first = 0;
    if (url.host.empty()) {
        if (url.segments.empty()) return not_a_file(text);
        const std::string& d = url.segments[0];
        const bool two = d.size() == 2 && is_alpha(d[0]) && d[1] == ':';
        // Segments are not yet decoded at this point, so the drive may also appear as "C%3A".
        const bool four = d.size() == 4 && is_alpha(d[0]) && d[1] == '%' && d[2] == '3' && (d[3] == 'A' || d[3] == 'a');
        if (!two && !four) return not_a_file(text);
        out.push_back(d[0]);
        out.push_back(':');
        first = 1;
    } else {
        out = "\\\\" + url.host;
    }
    if (url.segments.empty()) return not_a_file(text);
    for (std::size_t i = first; i < url.segments.size(); ++i) {
        auto name = segment_to_name(url.segments[i], PathStyle::Windows);
        if (!name) return not_a_file(text);
        out.push_back('\\');
        out += *name;
    }
    return out;
}

std::expected<std::string, FE> url_to_posix_path(std::string_view text, const ParsedUrl& url) {
    // A POSIX system has no file shares in its paths: a URL naming another machine is not a file here.
    if (!url.host.empty() || url.segments.empty()) return not_a_file(text);
    std::string out;
    for (const auto& segment : url.segments) {
        auto name = segment_to_name(segment, PathStyle::Posix);
        if (!name) return not_a_file(text);
        out.push_back('/');
        out += *name;
    }
    return out;
}

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

// The prefix of a Windows path.
struct WindowsPrefix {
    enum Kind : std::uint8_t { None, Drive, Unc, VerbatimDrive, VerbatimUnc, VerbatimOther, Device } kind = None;
    char drive = 0;
    std::string_view server, share;
    std::size_t length = 0;  // characters taken by the prefix (before the root separator)
};

// Tests the longer markers first: after "\\?\" and "\\.\" are handled, two leading separators can
// only mean a share. In the other order '?' or '.' would be read as a server name.
WindowsPrefix windows_prefix(std::string_view p) {
    WindowsPrefix w;
    // Returns the index of the next separator or the end of the text. After a verbatim marker '/'
    // is an ordinary character and does not end a name.
    auto take_name = [&](std::size_t from, bool verbatim) {
        std::size_t e = from;
        while (e < p.size() && !(p[e] == '\\' || (!verbatim && p[e] == '/'))) ++e;
        return e;
    };
    if (p.starts_with("\\\\?\\")) {
        const std::string_view rest = p.substr(4);
        if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && rest[3] == '\\') {
            // The server starts at 8, after four characters of "\\?\" and four of "UNC\". If no
            // share follows, the share is empty and h1 equals the length of the text.
            const std::size_t s0 = 8, s1 = take_name(s0, true);
            const std::size_t h0 = s1 < p.size() ? s1 + 1 : s1, h1 = take_name(h0, true);
            w.kind = WindowsPrefix::VerbatimUnc;
            w.server = p.substr(s0, s1 - s0);
            w.share = p.substr(h0, h1 - h0);
            w.length = h1;
        } else if (rest.size() >= 2 && is_alpha(rest[0]) && rest[1] == ':') {
            w.kind = WindowsPrefix::VerbatimDrive;
            w.drive = rest[0];
            // Four characters for the marker and two for the drive.
            w.length = 6;
        } else {
            w.kind = WindowsPrefix::VerbatimOther;
            w.length = take_name(4, true);
        }
        return w;
    }
    if (p.size() >= 4 && is_sep(p[0], PathStyle::Windows) && is_sep(p[1], PathStyle::Windows) && p[2] == '.' &&
        is_sep(p[3], PathStyle::Windows)) {
        w.kind = WindowsPrefix::Device;
        w.length = take_name(4, false);
        return w;
    }
    if (p.size() >= 2 && is_sep(p[0], PathStyle::Windows) && is_sep(p[1], PathStyle::Windows)) {
        const std::size_t s0 = 2, s1 = take_name(s0, false);
        // Leaves the kind at None and the length at 0, so an incomplete share is split like a path
        // with no prefix.
        if (s1 == s0 || s1 >= p.size()) return w;  // no server, or no share
        const std::size_t h0 = s1 + 1, h1 = take_name(h0, false);
        if (h1 == h0) return w;
        w.kind = WindowsPrefix::Unc;
        w.server = p.substr(s0, s1 - s0);
        w.share = p.substr(h0, h1 - h0);
        // For \\nas\clips\a.mov the server ends at 5 and the share at 11, so the length is 11 and
        // the separator after it belongs to the root.
        w.length = h1;
        return w;
    }
    if (p.size() >= 2 && is_alpha(p[0]) && p[1] == ':') {
        w.kind = WindowsPrefix::Drive;
        w.drive = p[0];
        w.length = 2;
    }
    return w;
}

}  // namespace

PathStyle native_path_style() { return platform::posix_paths() ? PathStyle::Posix : PathStyle::Windows; }

std::expected<ParsedUrl, FE> parse_absolute_url(std::string_view original) {
    // Leading and trailing C0 controls and spaces are dropped, tabs and newlines anywhere.
    std::string_view trimmed = original;
    while (!trimmed.empty() && std::uint8_t(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::uint8_t(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
    // Local storage that the view named rest points into; whatever goes into the returned
    // ParsedUrl must therefore be copied.
    std::string text;
    for (char c : trimmed)
        if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);

    ParsedUrl url;
    std::size_t i = 0;
    // Errors quote the original text, not the trimmed one, so the caller recognises the input.
    if (text.empty() || !is_alpha(text[0])) return invalid(original, UrlParseError::RelativeUrlWithoutBase);
    while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    if (i == text.size() || text[i] != ':') return invalid(original, UrlParseError::RelativeUrlWithoutBase);
    // Lower case here lets the comparisons below, and the one in location_to_path, match "FILE"
    // too.
    for (std::size_t k = 0; k < i; ++k) url.scheme.push_back(lower(text[k]));
    std::string_view rest = std::string_view(text).substr(i + 1);

    const bool file = url.scheme == "file";
    const bool special = is_special_scheme(url.scheme);
    // Query and fragment do not name a file location.
    if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);

    // Bounds are checked inside, so short text such as "file:" can be tested without a length
    // check first.
    auto slash = [&](std::size_t k) { return k < rest.size() && (rest[k] == '/' || (special && rest[k] == '\\')); };
    if (slash(0) && slash(1)) {
        std::size_t h = 2;
        while (h < rest.size() && !(rest[h] == '/' || (special && rest[h] == '\\'))) ++h;
        std::string_view authority = rest.substr(2, h - 2);
        std::string_view path = rest.substr(h);
        if (file && is_windows_drive_letter(authority)) {
            // file://C:/x reads the drive as the first path segment.
            path = rest.substr(2);
            authority = {};
        } else if (!path.empty()) {
            path.remove_prefix(1);
        }
        // User information and port are checked for other schemes and then dropped, since just the
        // host is kept. In a file URL they stay in the authority, where parse_host refuses ':' and
        // '@'.
        if (!file) {
            if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
            // The last colon starts a port unless a ']' follows it: in "[::1]" the colon belongs
            // to the address, in "[::1]:80" it does not.
            if (const auto colon = authority.rfind(':');
                colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
                for (char c : authority.substr(colon + 1))
                    if (!is_digit(c)) return invalid(original, UrlParseError::InvalidPort);
                authority = authority.substr(0, colon);
            }
        }
        if (!authority.empty()) {
            auto host = parse_host(authority);
            if (!host) return invalid(original, host.error());
            url.host = *host;
            if (file && url.host == "localhost") url.host.clear();
        } else if (special && !file) {
            return invalid(original, UrlParseError::EmptyHost);
        }
        if (!path.empty() || h < rest.size() || file) parse_path(path, file, url);
    } else {
        // Covers forms without a host, such as file:/clips/a.mov.
        if (slash(0)) rest.remove_prefix(1);
        parse_path(rest, file, url);
    }
    return url;
}

// Text without "://" is taken as a native path and is not percent-decoded, so a path holding "%20"
// keeps those characters. A well-formed URL with another scheme gives NotAFile, a malformed one
// InvalidUrl.
std::expected<std::string, FE> location_to_path(std::string_view text, PathStyle style) {
    if (!has_url_marker(text)) return std::string(strip_verbatim_marker(text));
    auto url = parse_absolute_url(text);
    if (!url) return std::unexpected(url.error());
    if (url->scheme != "file") return not_a_file(text);
    return style == PathStyle::Windows ? url_to_windows_path(text, *url) : url_to_posix_path(text, *url);
}

// Splits by text alone: repeated separators and "." vanish, while ".." stays as a name. The names
// are views into the given path and must not outlive it; the root is a copy. "C:\clips\.\a.mov"
// gives the root "C:\" and the names clips and a.mov.
PathParts split_path(std::string_view path, PathStyle style) {
    PathParts parts;
    std::size_t i = 0;
    if (style == PathStyle::Windows) {
        const WindowsPrefix w = windows_prefix(path);
        i = w.length;
        const bool verbatim = w.kind == WindowsPrefix::VerbatimDrive || w.kind == WindowsPrefix::VerbatimUnc ||
                              w.kind == WindowsPrefix::VerbatimOther;
        // The separator joins the root, which is how path_to_file_url later tells "C:\" from the
        // drive-relative "C:".
        if (i < path.size() && (path[i] == '\\' || (!verbatim && path[i] == '/'))) ++i;
        parts.root = std::string(path.substr(0, i));
    } else if (!path.empty() && path[0] == '/') {
        parts.root.assign(1, '/');
        i = 1;
    }
    std::size_t start = i;
    // Runs one step past the last character so that the final name is added as well.
    for (; i <= path.size(); ++i) {
        if (i == path.size() || is_sep(path[i], style)) {
            const std::string_view name = path.substr(start, i - start);
            if (!name.empty() && name != ".") parts.names.push_back(name);
            start = i + 1;
        }
    }
    parts.trailing_separator = !path.empty() && is_sep(path.back(), style) && !parts.names.empty();
    return parts;
}

// The returned view points into the given path, not into the local parts. It is empty for a root
// alone and for a path ending in "..", whose real name the text does not tell.
std::string_view last_name(std::string_view path, PathStyle style) {
    const PathParts parts = split_path(path, style);
    if (parts.names.empty() || parts.names.back() == "..") return {};
    return parts.names.back();
}

// Has no value for a root or an empty path, and an empty string for a single relative name, so
// callers must tell the two apart. "/clips/a.mov" gives "/clips", and "/clips" gives "/".
std::optional<std::string> parent_path(std::string_view path, PathStyle style) {
    const PathParts parts = split_path(path, style);
    if (parts.names.empty()) return std::nullopt;
    std::string out = parts.root;
    const char sep = style == PathStyle::Windows ? '\\' : '/';
    for (std::size_t k = 0; k + 1 < parts.names.size(); ++k) {
        // No separator goes before the first name, because a root such as "/" brings its own.
        if (k > 0) out.push_back(sep);
        out += parts.names[k];
    }
    return out;
}

// Adds a separator unless the folder is empty or already ends in one, so "C:\" and "a.mov" give
// "C:\a.mov" and an empty folder gives just the name.
std::string join_path(std::string_view folder, std::string_view name, PathStyle style) {
    std::string out(folder);
    if (!out.empty() && !is_sep(out.back(), style)) out.push_back(style == PathStyle::Windows ? '\\' : '/');
    out += name;
    return out;
}

std::expected<std::string, FE> path_to_file_url(std::string_view input, PathStyle style) {
    if (has_url_marker(input)) return std::string(input);
    const std::string_view path = strip_verbatim_marker(input);
    std::string url = "file://";
    const PathParts parts = split_path(path, style);
    if (style == PathStyle::Windows) {
        const WindowsPrefix w = windows_prefix(path);
        const bool rooted = parts.root.size() > w.length;
        switch (w.kind) {
            case WindowsPrefix::Drive:
            case WindowsPrefix::VerbatimDrive:
                // "C:clips" depends on the drive's current folder, which a URL cannot express.
                if (!rooted) return not_a_file(path);
                url += '/';
                url.push_back(upper(w.drive));
                url += ':';
                break;
            case WindowsPrefix::Unc:
            case WindowsPrefix::VerbatimUnc: {
                // The server passes through the same parser that reads it back, so it gets the
                // same lower case and the same checks.
                auto host = parse_host(w.server);
                if (!host || w.share.empty()) return not_a_file(path);
                url += *host;
                url += '/';
                url += percent_encode(w.share, component_keeps);
                break;
            }
            default:
                return not_a_file(path);
        }
    } else {
        if (parts.root.empty()) return not_a_file(path);
    }
    for (std::string_view name : parts.names) {
        // segment_to_name refuses names that are not UTF-8, so a URL built from one could not be
        // turned back into a path.
        if (!platform::is_valid_utf8(name)) return not_a_file(path);
        url += '/';
        url += style == PathStyle::Windows ? percent_encode(name, component_keeps)
                                           : percent_encode(name, posix_component_keeps);
    }
    // A root alone (C:\ or /) ends in the root's own slash.
    if (parts.names.empty() && (style == PathStyle::Posix || url.ends_with(':'))) url += '/';
    // A trailing separator in the path is kept, and the second check stops a root from ending in
    // two slashes.
    if (!path.empty() && is_sep(path.back(), style) && !url.ends_with('/')) url += '/';
    return url;
}

}  // namespace vantorix::core::filesystem
