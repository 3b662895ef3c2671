// Python's literal notation of values, for texts that must read the way a Python program printed them.

#include "common/py_repr.h"

#include <unicode/uchar.h>

#include <stdexcept>
#include <string>

#include "common/num.h"
#include "common/text.h"

namespace common {

namespace {

// Python's str.isprintable() for one code point: everything but the "Other" and separator categories,
// except the ASCII space.
bool py_printable(char32_t c) {
    if (c == ' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

void hex_escape(std::string& out, char prefix, char32_t c, int digits) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('\\');
    out.push_back(prefix);
    for (int i = digits - 1; i >= 0; --i) out.push_back(HEX[(c >> (4 * i)) & 0xF]);
}

// Appends to one shared string while it recurses. The outermost value has depth 0 and a scalar
// counts as a level of its own: with a cap of 0, [] passes but [1] throws, because the 1 sits at
// depth 1.
void repr_value(std::string& out, const Json& v, std::size_t depth, std::size_t max_depth) {
    if (depth > max_depth)
        throw std::invalid_argument("data is nested too deeply (max " + std::to_string(max_depth) + " levels)");
    switch (v.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, item] : v.items()) {
                if (!first) out.append(", ");
                first = false;
                // Keys take the same quoting path as string values, so a key holding a quote or a
                // control character is escaped too.
                out.append(py_repr_text(k)).append(": ");
                repr_value(out, item, depth + 1, max_depth);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            out.push_back('[');
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out.append(", ");
                repr_value(out, v[i], depth + 1, max_depth);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::string:
            out.append(py_repr_text(v.get_ref<const std::string&>()));
            return;
        case Json::value_t::boolean:
            out.append(v.get<bool>() ? "True" : "False");
            return;
        case Json::value_t::null:
            out.append("None");
            return;
        case Json::value_t::number_integer:
            out.append(std::to_string(v.get<int64_t>()));
            return;
        // Kept apart from the signed case because values above the int64_t maximum would not
        // survive being read as int64_t.
        case Json::value_t::number_unsigned:
            out.append(std::to_string(v.get<uint64_t>()));
            return;
        case Json::value_t::number_float:
            out.append(float_text(v.get<double>()));
            return;
        default:
            throw std::invalid_argument("data holds a value that has no text form");
    }
}

}  // namespace

std::string py_repr_text(std::string_view text) {
    // The scan runs over code points, not bytes, because both the printable test and the escape
    // width belong to a whole character.
    const std::u32string cps = to_u32(text);
    const bool has_single = cps.find(U'\'') != std::u32string::npos;
    const bool has_double = cps.find(U'"') != std::u32string::npos;
    // Double quotes are chosen only when they avoid an escape: it's becomes "it's", while a text
    // holding both kinds stays in single quotes and has its single quotes escaped.
    const char32_t quote = has_single && !has_double ? U'"' : U'\'';
    std::string out(1, static_cast<char>(quote));
    for (char32_t c : cps) {
        if (c == quote || c == U'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == U'\t') {
            out.append("\\t");
        } else if (c == U'\n') {
            out.append("\\n");
        } else if (c == U'\r') {
            out.append("\\r");
        } else if (c < 0x20 || c == 0x7F) {
            hex_escape(out, 'x', c, 2);
        } else if (c < 0x7F || py_printable(c)) {
            // ASCII is settled by the first comparison, so only characters from 0x80 up cost an
            // ICU property lookup.
            out.append(from_cp(c));
        } else if (c <= 0xFF) {
            hex_escape(out, 'x', c, 2);
        } else if (c <= 0xFFFF) {
            hex_escape(out, 'u', c, 4);
        } else {
            hex_escape(out, 'U', c, 8);
        }
    }
    out.push_back(static_cast<char>(quote));
    return out;
}

std::string py_repr(const Json& value, std::size_t max_depth) {
    std::string out;
    repr_value(out, value, 0, max_depth);
    return out;
}

}  // namespace common
