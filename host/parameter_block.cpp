// Parameter blocks as a renderer fills them: the layout comes only from the
// installer's parameter records, its first offset and the alignment rule;
// values come from "name=value" text, parsed in full before a byte of the
// block is written.
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "host/host.h"

namespace qorhost {

// Yields "unknown" for an unlisted code instead of failing, so it can be used freely while
// building error text.
const char* parameter_type_name(std::uint32_t type) {
    switch (type) {
        case qor_type_colour:
            return "colour";
        case qor_type_scalar:
            return "scalar";
        case qor_type_vector:
            return "vector";
        case qor_type_integer:
            return "integer";
        case qor_type_boolean:
            return "boolean";
        case qor_type_pointer:
            return "pointer";
        case qor_type_transform:
            return "transform";
        case qor_type_string:
            return "string";
        default:
            return "unknown";
    }
}

namespace {

// A table longer than this has surely lost its end record.
constexpr std::size_t max_table_records = 4096;

// A fixed set of four characters, so parsing does not change with the process locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text, not a copy; text made only of blanks becomes an
// empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Out of range is kept apart from invalid so that assign can tell the user that a well-formed
// number is merely too large for the type.
enum class parse_result { ok, invalid, out_of_range };

// A leading '+' is accepted (from_chars takes only '-').
std::string_view strip_plus(std::string_view s) {
    // A sign after the plus blocks the stripping. Otherwise "+-5" would turn into "-5" and pass;
    // left whole, it is refused by from_chars at the plus. A lone "+" is also left in place and
    // refused.
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    return s;
}

// A whole token as a finite number: no trailing junk, no "nan" or "inf".
template <class T>
parse_result parse_real(std::string_view token, T& out) {
    token = strip_plus(token);
    if (token.empty()) return parse_result::invalid;
    T v{};
    const char* last = token.data() + token.size();
    const auto [end, ec] = std::from_chars(token.data(), last, v, std::chars_format::general);
    // The end check matters here as well: "1e999" is out of range, but "1e999x" is reported as
    // invalid because the token was not used up.
    if (ec == std::errc::result_out_of_range && end == last) return parse_result::out_of_range;
    // from_chars itself accepts "inf" and "nan", so the finiteness test is what turns them away.
    // On any failure out keeps its old value.
    if (ec != std::errc{} || end != last || !std::isfinite(v)) return parse_result::invalid;
    out = v;
    return parse_result::ok;
}

// Decimal only, and the whole token must be used: "12.5" stops at the point and "0x10" at the x,
// so both are invalid, while "2147483648" is out of range by one.
parse_result parse_int32(std::string_view token, std::int32_t& out) {
    token = strip_plus(token);
    if (token.empty()) return parse_result::invalid;
    std::int32_t v = 0;
    const char* last = token.data() + token.size();
    const auto [end, ec] = std::from_chars(token.data(), last, v, 10);
    if (ec == std::errc::result_out_of_range && end == last) return parse_result::out_of_range;
    if (ec != std::errc{} || end != last) return parse_result::invalid;
    out = v;
    return parse_result::ok;
}

// Matches without regard to ASCII case, so "ON" gives 1. Other numbers are not taken as true: "2"
// gives no value.
std::optional<std::int32_t> parse_boolean(std::string_view token) {
    std::string lower(token);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "true" || lower == "on" || lower == "yes" || lower == "1") return 1;
    if (lower == "false" || lower == "off" || lower == "no" || lower == "0") return 0;
    return std::nullopt;
}

// Components separated by a comma (with optional blanks around it) or by
// blanks alone. An empty component ("1,,2", ",1", "1,") is an error.
std::optional<std::vector<std::string_view>> split_components(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < s.size() && is_space(s[i])) ++i;
    };
    skip_blanks();
    // Blank text is not an error at this level: it yields an empty list, which parse_reals then
    // refuses because the count does not match.
    if (i == s.size()) return parts;
    // Each pass starts on the first character of a component. For "1, 2 3" the passes take "1",
    // then step over the comma and blank to "2", then over the blank alone to "3", and return
    // three parts. The parts are views into s, so they live no longer than the text behind it.
    while (true) {
        const std::size_t start = i;
        while (i < s.size() && !is_space(s[i]) && s[i] != ',') ++i;
        if (i == start) return std::nullopt;  // a comma where a number belongs
        parts.push_back(s.substr(start, i - start));
        skip_blanks();
        if (i == s.size()) return parts;
        if (s[i] == ',') {
            ++i;
            skip_blanks();
            if (i == s.size()) return std::nullopt;  // trailing comma
        }
    }
}

// Wants exactly count components, no more and no fewer. A failure part-way leaves the earlier
// elements of out already written, so callers pass a local array and drop it on false.
template <class T>
bool parse_reals(std::string_view text, std::size_t count, T* out) {
    const auto parts = split_components(text);
    if (!parts || parts->size() != count) return false;
    for (std::size_t k = 0; k < count; ++k)
        if (parse_real((*parts)[k], out[k]) != parse_result::ok) return false;
    return true;
}

// Builds the one-line message that assign returns. For a scalar named size given "abc" it reads:
// parameter "size" expects a number (scalar), got "abc".
std::string refusal(const parameter_layout& p, std::string_view expected, std::string_view value) {
    return "parameter \"" + p.name + "\" expects " + std::string(expected) + " (" +
           parameter_type_name(p.type) + "), got \"" + std::string(value) + "\"";
}

template <class T>
void append_number(std::string& out, T v) {
    // Ample room: the shortest form of a double needs at most 24 characters, as in
    // -2.2250738585072014e-308.
    char buffer[64];
    // Shortest text that reads back to the same value.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    if (ec == std::errc{}) out.append(buffer, end);
}

template <class T>
void append_numbers(std::string& out, const unsigned char* at, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        T v;
        // Copied out byte by byte because at is a raw byte pointer into the block. The values are
        // joined by commas alone, a form that split_components can read back.
        std::memcpy(&v, at + k * sizeof v, sizeof v);
        if (k > 0) out += ',';
        append_number(out, v);
    }
}

}  // namespace

// The number of bytes a value takes in the block; a boolean takes a full 32-bit integer. Zero
// marks an unknown type, which layout_of turns into an exception.
std::size_t parameter_size(std::uint32_t type) {
    switch (type) {
        case qor_type_colour:
            return 3 * sizeof(float);
        case qor_type_scalar:
            return sizeof(float);
        case qor_type_vector:
            return 3 * sizeof(double);
        case qor_type_integer:
            return sizeof(std::int32_t);
        case qor_type_boolean:
            return sizeof(std::int32_t);
        case qor_type_pointer:
            return sizeof(void*);
        case qor_type_transform:
            return 16 * sizeof(double);
        case qor_type_string:
            return sizeof(const char*);
        default:
            return 0;
    }
}

// Must list the same types as parameter_size. layout_of rejects a zero size before it divides by
// the alignment, so a type known there but missing here would cause a division by zero.
std::size_t parameter_alignment(std::uint32_t type) {
    switch (type) {
        case qor_type_colour:
        case qor_type_scalar:
        case qor_type_integer:
        case qor_type_boolean:
            return 4;
        case qor_type_vector:
        case qor_type_pointer:
        case qor_type_transform:
        case qor_type_string:
            return 8;
        default:
            return 0;
    }
}

// The literal 4 and 8 in parameter_alignment depend on these sizes, so a platform with others
// fails to compile instead of writing to wrong offsets.
static_assert(sizeof(float) == 4 && sizeof(double) == 8 && sizeof(void*) == 8,
              "parameter storage sizes assume 32-bit floats and 64-bit pointers");

// Throws std::runtime_error for a record of unknown type or a table that
// does not fit in the installer's instances (when it states their size).
std::vector<parameter_layout> layout_of(const qorInstaller& installer) {
    std::vector<parameter_layout> layout;
    std::size_t offset = installer.parameter_offset();
    const qor_parameter_record* records = installer.parameter_info();
    // A null table counts as an installer without parameters and gives an empty layout.
    for (std::size_t i = 0; records != nullptr && records[i].type != qor_type_end; ++i) {
        const qor_parameter_record& r = records[i];
        const std::string name = r.name != nullptr ? r.name : "";
        // Tested only once a record at this index proves not to be the end, so 4096 parameters
        // followed by an end record are still accepted and a further one throws.
        if (i == max_table_records) {
            throw std::runtime_error("parameter table has no end record after " +
                                     std::to_string(max_table_records) + " entries");
        }
        const std::size_t size = parameter_size(r.type);
        if (size == 0) {
            throw std::runtime_error("parameter \"" + name + "\" has unknown type code " +
                                     std::to_string(r.type));
        }
        const std::size_t align = parameter_alignment(r.type);
        // Rounds up to the next multiple of align: offset 12 with alignment 8 gives 19 / 8 * 8 =
        // 16, and an offset already at 16 stays there. A scalar at 8 followed by a vector
        // therefore leaves bytes 12 to 15 unused.
        offset = (offset + align - 1) / align * align;
        layout.push_back(parameter_layout{name, r.type, offset, size,
                                          r.description != nullptr ? r.description : ""});
        offset += size;
    }
    // A size of zero means the installer states none, and the check is skipped. Otherwise the end
    // of the last parameter must lie within the instance, since assign later writes at these
    // offsets without a further check.
    const std::size_t instance = installer.instance_size();
    if (instance != 0 && offset > instance) {
        throw std::runtime_error("parameters need " + std::to_string(offset) +
                                 " bytes, but instances have only " + std::to_string(instance));
    }
    return layout;
}

// The layout is worked out once, here, so a bad table throws from the constructor and no assigner
// exists for it.
parameter_assigner::parameter_assigner(const qorInstaller& installer)
    : layout_(layout_of(installer)) {}

// Exact, case-sensitive match; if a table repeats a name, the first record wins. The pointer
// refers into layout_ and must not outlive the assigner.
const parameter_layout* parameter_assigner::find(std::string_view name) const {
    for (const parameter_layout& p : layout_)
        if (p.name == name) return &p;
    return nullptr;
}

std::string parameter_assigner::assign(void* block, std::string_view assignment) {
    // Splits at the first equals sign, so "label=a=b" sets label to "a=b". The name is trimmed
    // here but the value is passed on untouched, because blanks count in a string parameter.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) {
        return "expected name=value, got \"" + std::string(assignment) + "\"";
    }
    return assign(block, trim(assignment.substr(0, equals)), assignment.substr(equals + 1));
}

// Returns an empty string on success and otherwise the reason for the refusal, in which case the
// block is unchanged.
std::string parameter_assigner::assign(void* block, std::string_view name, std::string_view value) {
    const parameter_layout* p = find(name);
    if (p == nullptr) return "unknown parameter \"" + std::string(name) + "\"";
    if (block == nullptr) return "no parameter block for \"" + std::string(name) + "\"";

    // The new bytes, complete before anything is written.
    unsigned char bytes[16 * sizeof(double)];
    // A transform, at 16 * 8 = 128 bytes, is the largest kind; a larger new kind would need this
    // buffer to grow with it.
    static_assert(sizeof bytes >= 16 * sizeof(double));
    // The trimmed text is for parsing only. Refusals quote the value as the user gave it.
    const std::string_view text = trim(value);
    switch (p->type) {
        case qor_type_scalar: {
            float v = 0.0f;
            // Parsed directly as a float, so "1e50", fine for a double, is reported as out of
            // range instead of becoming infinity.
            switch (parse_real(text, v)) {
                case parse_result::ok:
                    break;
                case parse_result::out_of_range:
                    return refusal(*p, "a number within the range of a float", value);
                case parse_result::invalid:
                    return refusal(*p, "a number", value);
            }
            std::memcpy(bytes, &v, sizeof v);
            break;
        }
        case qor_type_integer: {
            std::int32_t v = 0;
            switch (parse_int32(text, v)) {
                case parse_result::ok:
                    break;
                case parse_result::out_of_range:
                    return refusal(*p, "an integer from -2147483648 to 2147483647", value);
                case parse_result::invalid:
                    return refusal(*p, "an integer", value);
            }
            std::memcpy(bytes, &v, sizeof v);
            break;
        }
        case qor_type_boolean: {
            const std::optional<std::int32_t> v = parse_boolean(text);
            if (!v) return refusal(*p, "true/false, on/off, yes/no or 1/0", value);
            std::memcpy(bytes, &*v, sizeof *v);
            break;
        }
        case qor_type_colour: {
            float v[3];
            // For the kinds with several components, a wrong count, a malformed number and one out
            // of range all lead to the same refusal.
            if (!parse_reals(text, 3, v)) return refusal(*p, "three numbers r,g,b", value);
            std::memcpy(bytes, v, sizeof v);
            break;
        }
        case qor_type_vector: {
            double v[3];
            if (!parse_reals(text, 3, v)) return refusal(*p, "three numbers x,y,z", value);
            std::memcpy(bytes, v, sizeof v);
            break;
        }
        case qor_type_transform: {
            double v[16];
            if (!parse_reals(text, 16, v)) return refusal(*p, "16 numbers, row by row", value);
            std::memcpy(bytes, v, sizeof v);
            break;
        }
        case qor_type_string: {
            // Taken as given, blanks included; kept alive by the assigner.
            strings_.push_back(std::make_unique<std::string>(value));
            // The block receives only this address, so the assigner must outlive every use of the
            // block. Each string has its own heap object, so the address holds while strings_
            // grows; a replaced value is kept too, as another block may still point to it.
            const char* v = strings_.back()->c_str();
            std::memcpy(bytes, &v, sizeof v);
            break;
        }
        case qor_type_pointer:
            return "parameter \"" + p->name +
                   "\" is a pointer (pointer) and cannot be set from text";
        default:
            return "parameter \"" + p->name + "\" has unknown type code " + std::to_string(p->type);
    }
    // The only write to the block, reached after parsing has succeeded. Offsets count from the
    // start of the instance, so block must be the instance itself and not its first parameter.
    std::memcpy(static_cast<unsigned char*>(block) + p->offset, bytes, p->size);
    return {};
}

// The reverse of assign, reading at the same offsets; block must not be null. An unknown type
// gives empty text.
std::string format_parameter(const void* block, const parameter_layout& p) {
    const unsigned char* at = static_cast<const unsigned char*>(block) + p.offset;
    std::string out;
    switch (p.type) {
        case qor_type_colour:
            append_numbers<float>(out, at, 3);
            break;
        case qor_type_scalar:
            append_numbers<float>(out, at, 1);
            break;
        case qor_type_vector:
            append_numbers<double>(out, at, 3);
            break;
        case qor_type_transform:
            append_numbers<double>(out, at, 16);
            break;
        case qor_type_integer:
            append_numbers<std::int32_t>(out, at, 1);
            break;
        case qor_type_boolean: {
            std::int32_t v;
            std::memcpy(&v, at, sizeof v);
            // Any nonzero integer reads as true, not just the 1 that assign stores.
            out = v != 0 ? "true" : "false";
            break;
        }
        case qor_type_pointer: {
            std::uintptr_t v;
            std::memcpy(&v, at, sizeof v);
            if (v == 0) {
                out = "null";
            } else {
                char buffer[32];
                // Base 16 without a prefix, so 0x is added by hand: an address of 255 becomes
                // "0xff".
                const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, 16);
                if (ec == std::errc{}) out = "0x" + std::string(buffer, end);
            }
            break;
        }
        case qor_type_string: {
            const char* v;
            std::memcpy(&v, at, sizeof v);
            // Follows the stored pointer, which must still lead to terminated text. A null pointer
            // and an empty string both come out as empty text.
            if (v != nullptr) out = v;
            break;
        }
        default:
            break;
    }
    return out;
}

}  // namespace qorhost
