// Reading lens profiles from JSON text and from parsed values, and writing them.
//
// Both readers share one description of the fields (`read_profile` and friends below) and differ
// only in their source: `TextSource` reads straight from the text, so errors carry the position
// where reading stopped and a field given twice is caught; `ValueSource` reads a document that
// was parsed before.

#include <vantorix/core/lens/lens_profile.hpp>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace vantorix::core {

namespace {

using json::Number;
using json::Reader;
template <class T>
using Result = std::expected<T, JsonError>;
using Status = std::expected<void, JsonError>;

// The position in this list is the index that read_dimensions receives, and also the order of the
// array form: 0 is the width.
constexpr std::array<std::string_view, 2> kDimensionFields = {"w", "h"};
// The case numbers in read_camera_params follow this order, so a name moved here needs its case
// moved too.
constexpr std::array<std::string_view, 4> kCameraParamsFields = {"RMS_error", "camera_matrix", "distortion_coeffs",
                                                                  "radial_distortion_limit"};

// A record's fields are named by a list of names or by rows that carry their name.
std::string_view field_name(std::string_view name) { return name; }
template <class Row>
std::string_view field_name(const Row& row) {
    return row.name;
}

// Gives the position of the first field with that name, or -1 when there is none, which the record
// readers take as a member to pass over.
template <class Field, std::size_t N>
int field_index(const std::array<Field, N>& fields, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (field_name(fields[i]) == key) return static_cast<int>(i);
    return -1;
}

// Closes the error messages: "usize" gives ", expected usize".
std::string expected_tail(std::string_view wanted) { return ", expected " + std::string(wanted); }

// ---- Text source -------------------------------------------------------------------------------

class TextSource {
public:
    explicit TextSource(Reader& r) : r_(r) {}

    JsonError make_error(std::string message) const { return r_.error(std::move(message)); }

    // Takes the word only when the next value starts with 'n'; otherwise nothing of the value is
    // used up and the caller can go on to read it. A wrong word that starts with 'n' is an error,
    // not a "no".
    Result<bool> take_null() {
        if (r_.peek_ws() != 'n') return false;
        r_.eat();
        if (auto ok = r_.ident("ull"); !ok) return std::unexpected(ok.error());
        return true;
    }
    // The opening quote is taken here because string_body reads from the character after it.
    Result<std::string> text() {
        if (r_.peek_ws() != '"') return std::unexpected(r_.invalid_type("a string"));
        r_.eat();
        return r_.string_body();
    }
    // The first character decides whether this is a number at all, so a string or a boolean is
    // reported as a wrong type. An integer is accepted too: 5 reads as 5.0.
    Result<double> f64() {
        const int c = r_.peek_ws();
        if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(r_.invalid_type("f64"));
        auto n = r_.number();
        if (!n) return std::unexpected(n.error());
        return n->as_double();
    }
    // Only an unsigned number passes. A negative one such as -3 is an invalid value, and a number
    // of the remaining kind is an invalid type.
    Result<std::uint64_t> usize() {
        const int c = r_.peek_ws();
        if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(r_.invalid_type("usize"));
        auto n = r_.number();
        if (!n) return std::unexpected(n.error());
        if (n->kind == Number::Kind::Unsigned) return n->u;
        if (n->kind == Number::Kind::Negative)
            return std::unexpected(r_.error("invalid value: " + n->describe() + expected_tail("usize")));
        return std::unexpected(r_.error("invalid type: " + n->describe() + expected_tail("usize")));
    }
    // The first letter settles the result and the rest of the word must follow, so "tru" fails.
    Result<bool> flag() {
        const int c = r_.peek_ws();
        if (c == 't' || c == 'f') {
            r_.eat();
            if (auto ok = r_.ident(c == 't' ? "rue" : "alse"); !ok) return std::unexpected(ok.error());
            return c == 't';
        }
        return std::unexpected(r_.invalid_type("a boolean"));
    }
    Result<JsonValue> raw() { return r_.value(); }

    // A JSON array of any length; `elem(source, index)` reads each element.
    template <class F>
    Status seq(std::string_view wanted, F&& elem) {
        // A single reader moves through the text, so the elements are read by this same source,
        // each continuing where the last one stopped.
        if (r_.peek_ws() != '[') return std::unexpected(r_.invalid_type(wanted));
        if (auto ok = r_.enter(); !ok) return ok;
        r_.eat();
        bool first = true;
        for (std::size_t i = 0;; ++i) {
            auto more = r_.next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (auto ok = elem(*this, i); !ok) return ok;
        }
        // Takes the closing bracket that ended the loop; leave() then balances the enter() above.
        // Error returns skip both, since a failed read is given up as a whole.
        r_.eat();
        r_.leave();
        return {};
    }

    // A JSON array of exactly `count` elements.
    template <class F>
    Status tuple(std::string_view wanted, std::size_t count, F&& elem) {
        // A matrix row of two numbers fails with "invalid length 2, expected an array of length
        // 3". An array that goes on too long is caught by end_array in bounded_array.
        if (r_.peek_ws() != '[') return std::unexpected(r_.invalid_type(wanted));
        return bounded_array(count, elem, [&](std::size_t n) -> Status {
            return std::unexpected(r_.error("invalid length " + std::to_string(n) + expected_tail(wanted)));
        });
    }

    // A record as an object (by field name) or an array (by field order). `field(i, source)`
    // reads field i; `on_short(n)` judges an array of n < N elements; `on_end(seen)` judges an
    // object once it is closed.
    template <class Name, std::size_t N, class Field, class Short, class End>
    Status record(std::string_view struct_name, const std::array<Name, N>& names, Field&& field,
                  Short&& on_short, End&& on_end) {
        const int c = r_.peek_ws();
        if (c == '{') {
            if (auto ok = r_.enter(); !ok) return ok;
            r_.eat();
            // Serves twice: it exposes a field given a second time, and it tells on_end which
            // fields were missing.
            std::array<bool, N> seen{};
            bool first = true;
            while (true) {
                auto more = r_.next_key_start(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto key = r_.string_body();
                if (!key) return std::unexpected(key.error());
                const int i = field_index(names, *key);
                // Judged before the value is read, so the error points at the second name. Unknown
                // names have no index and may repeat.
                if (i >= 0 && seen[i]) return std::unexpected(r_.error("duplicate field `" + *key + "`"));
                if (auto ok = r_.object_colon(); !ok) return ok;
                if (i < 0) {
                    // The value of an unknown member still has to be read past, or the reader
                    // would not stand at the next member.
                    if (auto ok = r_.skip(); !ok) return ok;
                    continue;
                }
                seen[i] = true;
                if (auto ok = field(static_cast<std::size_t>(i), *this); !ok) return ok;
            }
            r_.eat();
            r_.leave();
            // Runs after the closing brace is taken, so an error about a missing field carries the
            // position just behind the object.
            return on_end(seen);
        }
        // In the array form the position stands for the name: element i is field i, and there can
        // be at most N of them.
        if (c == '[') return bounded_array(N, [&](TextSource& s, std::size_t i) { return field(i, s); }, on_short);
        return std::unexpected(r_.invalid_type(struct_name));
    }

    // An object whose member names are signed integers in quotes; the names are judged by their
    // raw characters.
    template <class F>
    Status int_map(F&& entry) {
        if (r_.peek_ws() != '{') return std::unexpected(r_.invalid_type("a map"));
        if (auto ok = r_.enter(); !ok) return ok;
        r_.eat();
        bool first = true;
        while (true) {
            auto more = r_.next_key_start(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            // Looks at the character right after the opening quote without skipping spaces, so a
            // name like " 5" is refused.
            const int c = r_.peek();
            if (c != '-' && !(c >= '0' && c <= '9'))
                return std::unexpected(r_.error("invalid value: expected key to be a number in quotes"));
            auto n = r_.number();
            if (!n) return std::unexpected(n.error());
            std::int64_t key = 0;
            if (n->kind == Number::Kind::Negative) {
                key = n->i;
            } else if (n->kind == Number::Kind::Unsigned) {
                // A larger number would turn negative in the cast below: 9223372036854775807 is
                // the last one accepted.
                if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return std::unexpected(r_.error("invalid value: " + n->describe() + expected_tail("i64")));
                key = static_cast<std::int64_t>(n->u);
            } else {
                return std::unexpected(r_.error("invalid type: " + n->describe() + expected_tail("i64")));
            }
            // The number must fill the whole name; "12x" stops here at the x.
            if (r_.peek() != '"') return std::unexpected(r_.peek_error("expected `\"`"));
            r_.eat();
            if (auto ok = r_.object_colon(); !ok) return ok;
            // Repeated keys are handed on each time; what a repeat means is left to the callback.
            if (auto ok = entry(key, *this); !ok) return ok;
        }
        r_.eat();
        r_.leave();
        return {};
    }

private:
    // The elements of the array whose '[' is next, at most `count`: `elem(source, i)` reads
    // element i; `on_short(n)` judges an array that closes after n < count elements.
    template <class F, class Short>
    Status bounded_array(std::size_t count, F&& elem, Short&& on_short) {
        // The callers have already seen the opening bracket, so it is taken without another check.
        if (auto ok = r_.enter(); !ok) return ok;
        r_.eat();
        bool first = true;
        for (std::size_t i = 0; i < count; ++i) {
            auto more = r_.next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                // The closing bracket is taken before on_short decides, because a short array may
                // be acceptable and reading then goes on behind it.
                r_.eat();
                if (auto ok = on_short(i); !ok) return ok;
                r_.leave();
                return {};
            }
            if (auto ok = elem(*this, i); !ok) return ok;
        }
        // After the last allowed element the array has to close; a further element is an error.
        if (auto ok = r_.end_array(); !ok) return ok;
        r_.leave();
        return {};
    }

    // Borrowed from from_json, which keeps the reader alive and uses it again after the profile to
    // check for leftover text.
    Reader& r_;
};

// ---- Value source ------------------------------------------------------------------------------

class ValueSource {
public:
    // Stands for one value at one depth. Unlike the text source it has no position to advance, so
    // nested values each get a child source one level deeper. The value is borrowed and must
    // outlive the source.
    ValueSource(const JsonValue& v, std::size_t depth) : v_(v), depth_(depth) {}

    // A parsed document no longer knows positions, so both numbers are 0.
    JsonError make_error(std::string message) const { return JsonError{std::move(message), 0, 0}; }

    // Nothing is used up here: asking leaves the value as it was for the read that follows.
    Result<bool> take_null() { return v_.is_null(); }
    Result<std::string> text() {
        if (!v_.is_string()) return std::unexpected(invalid_type("a string"));
        return v_.get<std::string>();
    }
    Result<double> f64() {
        if (!v_.is_number()) return std::unexpected(invalid_type("f64"));
        return v_.get<double>();
    }
    Result<std::uint64_t> usize() {
        // Unsigned values come first and keep their full range; the signed read below could not
        // hold the largest of them.
        if (v_.is_number_unsigned()) return v_.get<std::uint64_t>();
        if (v_.is_number_integer()) {
            const auto i = v_.get<std::int64_t>();
            // A document built in code stores small positive integers as signed.
            if (i >= 0) return static_cast<std::uint64_t>(i);
            return std::unexpected(make_error("invalid value: " + json::describe_unexpected(v_) + expected_tail("usize")));
        }
        return std::unexpected(invalid_type("usize"));
    }
    Result<bool> flag() {
        if (!v_.is_boolean()) return std::unexpected(invalid_type("a boolean"));
        return v_.get<bool>();
    }
    // Hands out a copy, so the profile does not depend on the document after the read.
    Result<JsonValue> raw() { return v_; }

    template <class F>
    Status seq(std::string_view wanted, F&& elem) {
        if (!v_.is_array()) return std::unexpected(invalid_type(wanted));
        // Checked before any child is visited, so a document that nests too deeply ends in an
        // error instead of unbounded recursion.
        if (auto ok = deeper(); !ok) return ok;
        std::size_t i = 0;
        for (const auto& e : v_) {
            ValueSource child(e, depth_ + 1);
            if (auto ok = elem(child, i++); !ok) return ok;
        }
        return {};
    }

    template <class F>
    Status tuple(std::string_view wanted, std::size_t count, F&& elem) {
        if (!v_.is_array()) return std::unexpected(invalid_type(wanted));
        return bounded_array(count, elem, [&](std::size_t n) -> Status {
            return std::unexpected(make_error("invalid length " + std::to_string(n) + expected_tail(wanted)));
        });
    }

    template <class Name, std::size_t N, class Field, class Short, class End>
    Status record(std::string_view struct_name, const std::array<Name, N>& names, Field&& field,
                  Short&& on_short, End&& on_end) {
        if (v_.is_object()) {
            if (auto ok = deeper(); !ok) return ok;
            std::array<bool, N> seen{};
            // Fields are set in the order the document holds them, not in the order of the rows,
            // so no field's reader may rely on another field having been read.
            for (const auto& [k, e] : v_.get_ref<const JsonValue::object_t&>()) {
                const int i = field_index(names, k);
                // Unknown members are ignored here as in the text source, though without a look at
                // their values.
                if (i < 0) continue;
                seen[i] = true;
                ValueSource child(e, depth_ + 1);
                if (auto ok = field(static_cast<std::size_t>(i), child); !ok) return ok;
            }
            return on_end(seen);
        }
        if (v_.is_array())
            return bounded_array(N, [&](ValueSource& s, std::size_t i) { return field(i, s); }, on_short);
        return std::unexpected(invalid_type(struct_name));
    }

    template <class F>
    Status int_map(F&& entry) {
        if (!v_.is_object()) return std::unexpected(invalid_type("a map"));
        if (auto ok = deeper(); !ok) return ok;
        // The names are plain strings in a parsed document, so parse_key applies the number rules
        // that the text source applies while reading.
        for (const auto& [k, e] : v_.get_ref<const JsonValue::object_t&>()) {
            auto key = parse_key(k);
            if (!key) return std::unexpected(key.error());
            ValueSource child(e, depth_ + 1);
            if (auto ok = entry(*key, child); !ok) return ok;
        }
        return {};
    }

private:
    // The elements of the array, at most `count`: `elem(source, i)` reads element i;
    // `on_short(n)` judges an array of n < count elements.
    template <class F, class Short>
    Status bounded_array(std::size_t count, F&& elem, Short&& on_short) {
        // Elements are read before the length is judged, as in the text source, so a bad element
        // is reported ahead of a wrong length. For a row of four numbers, three are read and then
        // the length 4 is refused.
        if (auto ok = deeper(); !ok) return ok;
        const std::size_t n = v_.size();
        for (std::size_t i = 0; i < count && i < n; ++i) {
            ValueSource child(v_[i], depth_ + 1);
            if (auto ok = elem(child, i); !ok) return ok;
        }
        if (n < count) return on_short(n);
        if (n > count) return std::unexpected(too_long(n));
        return {};
    }
    JsonError invalid_type(std::string_view wanted) const {
        return make_error("invalid type: " + json::describe_unexpected(v_) + expected_tail(wanted));
    }
    JsonError too_long(std::size_t n) const {
        return make_error("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    }
    // Documents built in code have no depth limit of their own; profiles nest through
    // `parsed_interpolations`, so the walk is bounded like the text reader.
    Status deeper() const {
        // Compares the depth that the children would have. A nested profile costs two levels, one
        // for the parsed_interpolations map and one for the profile in it, so the outer profile at
        // depth 0 holds profiles at depth 2.
        if (depth_ + 1 >= json::kMaxDepth) return std::unexpected(make_error("recursion limit exceeded"));
        return {};
    }
    // Runs the text reader over the name so that both sources accept the same keys: "-3" gives -3,
    // while "1.5" is an invalid type.
    static Result<std::int64_t> parse_key(const std::string& name) {
        const JsonError not_number{"invalid value: expected key to be a number in quotes", 0, 0};
        // The test for an empty name must come first, since the others read its first character.
        if (name.empty() || !(name[0] == '-' || (name[0] >= '0' && name[0] <= '9'))) return std::unexpected(not_number);
        Reader r(name);
        auto n = r.number();
        if (!n) return std::unexpected(n.error());
        // Text left over after the number, as in "12x", makes the name invalid.
        if (r.offset() != name.size()) return std::unexpected(not_number);
        if (n->kind == Number::Kind::Negative) return n->i;
        if (n->kind == Number::Kind::Unsigned) {
            // Refuses what does not fit the signed key type, where the cast below would give a
            // negative key.
            if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(r.error("invalid value: " + n->describe() + expected_tail("i64")));
            return static_cast<std::int64_t>(n->u);
        }
        return std::unexpected(r.error("invalid type: " + n->describe() + expected_tail("i64")));
    }

    const JsonValue& v_;
    std::size_t depth_;
};

// ---- The fields --------------------------------------------------------------------------------

// A float that the writer may have written as null (NaN or infinity) reads back as its default,
// so that every saved profile loads again.
template <class S>
Result<double> float_or_default(S& s, double fallback) {
    // Null has to be asked for first, because f64() refuses it. Other types still fail there, so a
    // string does not become the default.
    auto null = s.take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return fallback;
    return s.f64();
}

// Null becomes an empty optional, which is a successful read; assign() then clears the field with
// it.
template <class S>
Result<std::optional<double>> optional_float(S& s) {
    auto null = s.take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return std::optional<double>{};
    auto v = s.f64();
    if (!v) return std::unexpected(v.error());
    return std::optional<double>{*v};
}

template <class S>
Result<std::optional<std::string>> optional_text(S& s) {
    auto null = s.take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return std::optional<std::string>{};
    auto v = s.text();
    if (!v) return std::unexpected(v.error());
    return std::optional<std::string>{std::move(*v)};
}

// Turns a null into an absent value. Without this step the optional would hold a JSON null and
// count as present in tests such as the one in referenced_ids.
template <class S>
Result<std::optional<JsonValue>> optional_raw(S& s) {
    auto null = s.take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return std::optional<JsonValue>{};
    auto v = s.raw();
    if (!v) return std::unexpected(v.error());
    return std::optional<JsonValue>{std::move(*v)};
}

// A null entry becomes 0.0 instead of being dropped, so later coefficients keep their places:
// [0.1, null, 0.3] gives 0.1, 0, 0.3. Values are appended to the list, which has to be empty
// beforehand.
template <class S>
Status float_list(S& s, std::vector<double>& out) {
    return s.seq("a sequence", [&](auto& e, std::size_t) -> Status {
        auto v = float_or_default(e, 0.0);
        if (!v) return std::unexpected(v.error());
        out.push_back(*v);
        return {};
    });
}

// Accepts an array that ends early; the fields it does not reach keep their defaults.
Status no_check(std::size_t) { return {}; }

// Both numbers are required in either form, unlike the fields of a profile. [1920, 1080] reads the
// same as an object with w 1920 and h 1080, while an object with w alone fails with a missing h.
template <class S>
Status read_dimensions(S& s, Dimensions& d) {
    return s.record(
        "struct Dimensions", kDimensionFields,
        [&](std::size_t i, auto& f) -> Status {
            auto v = f.usize();
            if (!v) return std::unexpected(v.error());
            (i == 0 ? d.w : d.h) = *v;
            return {};
        },
        [&](std::size_t n) -> Status {
            return std::unexpected(
                s.make_error("invalid length " + std::to_string(n) + ", expected struct Dimensions with 2 elements"));
        },
        [&](const std::array<bool, 2>& seen) -> Status {
            if (!seen[0]) return std::unexpected(s.make_error("missing field `w`"));
            if (!seen[1]) return std::unexpected(s.make_error("missing field `h`"));
            return {};
        });
}

// Fields that are left out keep their defaults, in both forms. The record itself must not be null,
// since nothing here asks for that.
template <class S>
Status read_camera_params(S& s, CameraParams& c) {
    return s.record(
        "struct CameraParams", kCameraParamsFields,
        [&](std::size_t i, auto& f) -> Status {
            switch (i) {
                case 0: {
                    auto v = float_or_default(f, 0.0);
                    if (!v) return std::unexpected(v.error());
                    c.RMS_error = *v;
                    return {};
                }
                case 1:
                    return f.seq("a sequence", [&](auto& row_src, std::size_t) -> Status {
                        // The row is filled completely before it joins the matrix, so the matrix
                        // never holds half a row. The number of rows is not checked here, so code
                        // that indexes a row has to look at the size first.
                        std::array<double, 3> row{};
                        auto ok = row_src.tuple("an array of length 3", 3, [&](auto& e, std::size_t j) -> Status {
                            auto v = float_or_default(e, 0.0);
                            if (!v) return std::unexpected(v.error());
                            row[j] = *v;
                            return {};
                        });
                        if (!ok) return ok;
                        c.camera_matrix.push_back(row);
                        return {};
                    });
                case 2: return float_list(f, c.distortion_coeffs);
                // Index 3, the radial limit: record() passes only indexes of the four names.
                default: {
                    auto v = optional_float(f);
                    if (!v) return std::unexpected(v.error());
                    c.radial_distortion_limit = *v;
                    return {};
                }
            }
        },
        no_check, [](const std::array<bool, 4>&) -> Status { return {}; });
}

// Declared ahead because the two depend on each other: the table below has a row for nested
// profiles that calls this, and this reads through the table.
template <class S>
Status read_profile(S& s, LensProfile& p);

// One row per field of a profile, in the order an array gives them: its name and how it is read.
template <class S>
struct ProfileField {
    std::string_view name;
    // A plain function pointer, so a row's lambda cannot capture anything and gets the source and
    // the profile as arguments. That lets the whole table be a compile-time constant.
    Status (*set)(S& f, LensProfile& p);
};

// `out` becomes what was read, or the read's error is returned.
template <class T, class U>
Status assign(Result<T> v, U& out) {
    // On an error the target keeps its old value; it changes only after a complete read.
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

// A field that is null or the record `read` reads into a fresh value.
template <class S, class T, class Read>
Status nullable(S& f, std::optional<T>& out, Read&& read) {
    // Null clears the field. Otherwise the record is read into a separate value first, so a
    // failure halfway leaves the old one in place.
    auto null = f.take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) {
        out.reset();
        return {};
    }
    T value{};
    if (auto ok = read(f, value); !ok) return ok;
    out = std::move(value);
    return {};
}

// The single description of a profile for both sources, with one table for each source type. The
// row's position is the index that record() passes and the place in the array form, where the
// eighth element is calib_dimension. The size 38 appears again in read_profile and must change
// with the rows: a row too few would leave an entry without a function to call.
template <class S>
const std::array<ProfileField<S>, 38>& profile_fields() {
    using P = LensProfile;
    static constexpr std::array<ProfileField<S>, 38> kRows{{
        {"name", [](S& f, P& p) { return assign(f.text(), p.name); }},
        {"note", [](S& f, P& p) { return assign(f.text(), p.note); }},
        {"calibrated_by", [](S& f, P& p) { return assign(f.text(), p.calibrated_by); }},
        {"camera_brand", [](S& f, P& p) { return assign(f.text(), p.camera_brand); }},
        {"camera_model", [](S& f, P& p) { return assign(f.text(), p.camera_model); }},
        {"lens_model", [](S& f, P& p) { return assign(f.text(), p.lens_model); }},
        {"camera_setting", [](S& f, P& p) { return assign(f.text(), p.camera_setting); }},
        {"calib_dimension", [](S& f, P& p) { return read_dimensions(f, p.calib_dimension); }},
        {"orig_dimension", [](S& f, P& p) { return read_dimensions(f, p.orig_dimension); }},
        {"output_dimension", [](S& f, P& p) { return nullable(f, p.output_dimension, read_dimensions<S>); }},
        {"frame_readout_time", [](S& f, P& p) { return assign(optional_float(f), p.frame_readout_time); }},
        {"gyro_lpf", [](S& f, P& p) { return assign(optional_float(f), p.gyro_lpf); }},
        {"input_horizontal_stretch",
         [](S& f, P& p) { return assign(float_or_default(f, 0.0), p.input_horizontal_stretch); }},
        {"input_vertical_stretch",
         [](S& f, P& p) { return assign(float_or_default(f, 0.0), p.input_vertical_stretch); }},
        {"num_images", [](S& f, P& p) { return assign(f.usize(), p.num_images); }},
        {"fps", [](S& f, P& p) { return assign(float_or_default(f, 0.0), p.fps); }},
        {"crop", [](S& f, P& p) { return assign(optional_float(f), p.crop); }},
        {"official", [](S& f, P& p) { return assign(f.flag(), p.official); }},
        {"asymmetrical", [](S& f, P& p) { return assign(f.flag(), p.asymmetrical); }},
        {"fisheye_params", [](S& f, P& p) { return read_camera_params(f, p.fisheye_params); }},
        {"identifier", [](S& f, P& p) { return assign(f.text(), p.identifier); }},
        {"calibrator_version", [](S& f, P& p) { return assign(f.text(), p.calibrator_version); }},
        {"date", [](S& f, P& p) { return assign(f.text(), p.date); }},
        {"compatible_settings",
         [](S& f, P& p) {
             return f.seq("a sequence", [&](auto& e, std::size_t) -> Status {
                 // Tested before the next entry is read, so a list of exactly the limit passes and
                 // reading stops at the first entry beyond it. The entries stay raw JSON here;
                 // expand_compatible_settings works on them later.
                 if (p.compatible_settings.size() == kMaxCompatibleSettings)
                     return std::unexpected(
                         f.make_error(fmt::format("more than {} compatible_settings entries", kMaxCompatibleSettings)));
                 auto v = e.raw();
                 if (!v) return std::unexpected(v.error());
                 p.compatible_settings.push_back(std::move(*v));
                 return {};
             });
         }},
        {"sync_settings", [](S& f, P& p) { return assign(optional_raw(f), p.sync_settings); }},
        {"distortion_model", [](S& f, P& p) { return assign(optional_text(f), p.distortion_model); }},
        {"digital_lens", [](S& f, P& p) { return assign(optional_text(f), p.digital_lens); }},
        {"digital_lens_params", [](S& f, P& p) { return nullable(f, p.digital_lens_params, float_list<S>); }},
        {"interpolations",
         [](S& f, P& p) -> Status {
             // The value is stored raw and then counted. Only an object's members count towards
             // the limit; a value of another type is kept as it is.
             if (auto ok = assign(optional_raw(f), p.interpolations); !ok) return ok;
             if (p.interpolations && p.interpolations->is_object() && p.interpolations->size() > kMaxInterpolations)
                 return std::unexpected(f.make_error(fmt::format("{} interpolations exceed the limit of {}",
                                                                 p.interpolations->size(), kMaxInterpolations)));
             return {};
         }},
        {"focal_length", [](S& f, P& p) { return assign(optional_float(f), p.focal_length); }},
        {"crop_factor", [](S& f, P& p) { return assign(optional_float(f), p.crop_factor); }},
        {"global_shutter", [](S& f, P& p) { return assign(f.flag(), p.global_shutter); }},
        {"path_to_file", [](S& f, P& p) { return assign(f.text(), p.path_to_file); }},
        {"optimal_fov", [](S& f, P& p) { return assign(optional_float(f), p.optimal_fov); }},
        {"is_copy", [](S& f, P& p) { return assign(f.flag(), p.is_copy); }},
        {"rating", [](S& f, P& p) { return assign(optional_float(f), p.rating); }},
        {"checksum", [](S& f, P& p) { return assign(optional_text(f), p.checksum); }},
        {"parsed_interpolations",
         [](S& f, P& p) {
             // Each member is a complete profile, read by the same function, so profiles can nest
             // to the depth the source allows.
             return f.int_map([&](std::int64_t key, auto& e) -> Status {
                 LensProfile sub;
                 if (auto ok = read_profile(e, sub); !ok) return ok;
                 // When a key is given twice the later profile replaces the earlier one, unlike a
                 // repeated field name in the text, which is an error.
                 p.parsed_interpolations.insert_or_assign(key, std::move(sub));
                 return {};
             });
         }},
    }};
    return kRows;
}

template <class S>
Status read_profile(S& s, LensProfile& p) {
    // No field is required: an empty object or an empty array gives a profile with its defaults.
    // Callers that need a field must check it themselves, as the loader does with an empty
    // identifier.
    const auto& fields = profile_fields<S>();
    return s.record(
        "struct LensProfile", fields, [&](std::size_t i, S& f) -> Status { return fields[i].set(f, p); }, no_check,
        [](const std::array<bool, 38>&) -> Status { return {}; });
}

// ---- Writing -----------------------------------------------------------------------------------

JsonValue float_value(double v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(nullptr); }
// An absent value and one that is not finite are both written as null, so an infinite crop reads
// back as no crop.
JsonValue opt_float_value(const std::optional<double>& v) { return v ? float_value(*v) : JsonValue(nullptr); }
JsonValue opt_text_value(const std::optional<std::string>& v) { return v ? JsonValue(*v) : JsonValue(nullptr); }
// An entry that is not finite is written as null and keeps its place, so the list has the same
// length when read back, with 0.0 there.
JsonValue float_list_value(const std::vector<double>& list) {
    JsonValue a = JsonValue::array();
    for (double d : list) a.push_back(float_value(d));
    return a;
}
JsonValue dimensions_value(const Dimensions& d) {
    JsonValue o = JsonValue::object();
    o["w"] = d.w;
    o["h"] = d.h;
    return o;
}

// The object must already hold an object, which is why callers start from JsonValue::object() and
// not from a default value.
void append(JsonValue& obj, std::string_view key, JsonValue v) {
    obj.get_ref<JsonValue::object_t&>().emplace(std::string(key), std::move(v));
}

// False when the profiles nest `json::kMaxDepth` deep: profiles read by either reader nest far
// less deep, and one built in code must not recurse without end.
bool profile_value(const LensProfile& p, std::size_t depth, JsonValue& out) {
    // Depth counts profiles here, not JSON levels: a profile inside another adds one, where the
    // value reader counts two.
    if (depth >= json::kMaxDepth) return false;
    JsonValue o = JsonValue::object();
    // The names from here on must match the rows of profile_fields. The readers pass over names
    // they do not know, so a misspelt one would be written and then lost on loading without an
    // error.
    append(o, "name", p.name);
    append(o, "note", p.note);
    append(o, "calibrated_by", p.calibrated_by);
    append(o, "camera_brand", p.camera_brand);
    append(o, "camera_model", p.camera_model);
    append(o, "lens_model", p.lens_model);
    append(o, "camera_setting", p.camera_setting);
    append(o, "calib_dimension", dimensions_value(p.calib_dimension));
    append(o, "orig_dimension", dimensions_value(p.orig_dimension));
    // The name is written even when there is no value; null is what nullable() reads back as
    // absent.
    append(o, "output_dimension", p.output_dimension ? dimensions_value(*p.output_dimension) : JsonValue(nullptr));
    append(o, "frame_readout_time", opt_float_value(p.frame_readout_time));
    append(o, "gyro_lpf", opt_float_value(p.gyro_lpf));
    append(o, "input_horizontal_stretch", float_value(p.input_horizontal_stretch));
    append(o, "input_vertical_stretch", float_value(p.input_vertical_stretch));
    append(o, "num_images", p.num_images);
    append(o, "fps", float_value(p.fps));
    append(o, "crop", opt_float_value(p.crop));
    append(o, "official", p.official);
    append(o, "asymmetrical", p.asymmetrical);
    JsonValue fp = JsonValue::object();
    append(fp, "RMS_error", float_value(p.fisheye_params.RMS_error));
    // Each row is written with its three numbers, the length that the reader demands.
    JsonValue matrix = JsonValue::array();
    for (const auto& row : p.fisheye_params.camera_matrix)
        matrix.push_back(JsonValue::array({float_value(row[0]), float_value(row[1]), float_value(row[2])}));
    append(fp, "camera_matrix", std::move(matrix));
    append(fp, "distortion_coeffs", float_list_value(p.fisheye_params.distortion_coeffs));
    append(fp, "radial_distortion_limit", opt_float_value(p.fisheye_params.radial_distortion_limit));
    append(o, "fisheye_params", std::move(fp));
    append(o, "identifier", p.identifier);
    append(o, "calibrator_version", p.calibrator_version);
    append(o, "date", p.date);
    JsonValue cs = JsonValue::array();
    for (const auto& e : p.compatible_settings) cs.push_back(e);
    append(o, "compatible_settings", std::move(cs));
    // Raw settings go out as they were read; an absent one becomes null, which optional_raw turns
    // back into absent.
    append(o, "sync_settings", p.sync_settings ? *p.sync_settings : JsonValue(nullptr));
    append(o, "distortion_model", opt_text_value(p.distortion_model));
    append(o, "digital_lens", opt_text_value(p.digital_lens));
    append(o, "digital_lens_params", p.digital_lens_params ? float_list_value(*p.digital_lens_params) : JsonValue(nullptr));
    append(o, "interpolations", p.interpolations ? *p.interpolations : JsonValue(nullptr));
    append(o, "focal_length", opt_float_value(p.focal_length));
    append(o, "crop_factor", opt_float_value(p.crop_factor));
    append(o, "global_shutter", p.global_shutter);
    append(o, "path_to_file", p.path_to_file);
    append(o, "optimal_fov", opt_float_value(p.optimal_fov));
    append(o, "is_copy", p.is_copy);
    append(o, "rating", opt_float_value(p.rating));
    append(o, "checksum", opt_text_value(p.checksum));
    JsonValue pi = JsonValue::object();
    // The number keys become names, -3 turning into "-3", which int_map reads back as numbers.
    for (const auto& [k, sub] : p.parsed_interpolations) {
        JsonValue v;
        // A nested profile that is too deep fails the whole write, so no document with a missing
        // part is produced.
        if (!profile_value(sub, depth + 1, v)) return false;
        append(pi, std::to_string(k), std::move(v));
    }
    append(o, "parsed_interpolations", std::move(pi));
    // Assigned only once everything is built, so a failed call leaves the output untouched.
    out = std::move(o);
    return true;
}

}  // namespace

// Fills a local profile and returns it only if all went well, so a caller never sees one that was
// partly read.
std::expected<LensProfile, JsonError> LensProfile::from_json(std::string_view text) {
    Reader r(text);
    TextSource s(r);
    LensProfile p;
    if (auto ok = read_profile(s, p); !ok) return std::unexpected(ok.error());
    // Refuses text that follows the profile, such as a second object.
    if (auto ok = r.end(); !ok) return std::unexpected(ok.error());
    return p;
}

// Accepts the same fields as from_json through the same table. Its errors carry no position, and
// the depth count starts at 0 for the outer profile.
std::expected<LensProfile, JsonError> LensProfile::from_value(const JsonValue& value) {
    ValueSource s(value, 0);
    LensProfile p;
    if (auto ok = read_profile(s, p); !ok) return std::unexpected(ok.error());
    return p;
}

// Fails only when profiles nest too deeply, which can happen with one built in code.
std::expected<JsonValue, JsonError> LensProfile::to_value() const {
    JsonValue out;
    if (!profile_value(*this, 0, out)) return std::unexpected(JsonError{"recursion limit exceeded"});
    return out;
}

std::expected<std::string, JsonError> LensProfile::to_json() const {
    auto v = to_value();
    if (!v) return std::unexpected(v.error());
    return json::to_string(*v);
}

// Compares member by member. A number that is NaN is unequal even to itself, so a profile holding
// one does not equal its own copy.
bool operator==(const LensProfile&, const LensProfile&) = default;

}  // namespace vantorix::core
