// Python's re dialect in PCRE2 terms. Differences handled here:
//   \uXXXX, \UXXXXXXXX, \N{NAME}  -> \x{...}
//   \Z                            -> \z (PCRE2's \Z also allows a final newline)
//   \s, \S (also inside classes)  -> Python's white-space set: U+001C..U+001F in, U+180E out
//   {,n} and {,}                  -> {0,n} and {0,}, which PCRE2 10.42 would take literally
//   leading (?a) / (?u)           -> ASCII classes (UCP off) / the default; other leading flags become options
//   '[' inside a class            -> a literal, so "[[:alpha:]]" is a set holding '[' as Python reads it
//   ignore-case                   -> i, I, U+0130 and U+0131 match one another, as Python's re pairs them

#include "common/regex_translate.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <stdexcept>

#include "common/regex.h"
#include "common/text.h"

namespace common::detail {

namespace {

// Python's str.isspace() set, as class members.
constexpr std::string_view WS = R"(\t\n\x0b\f\r\x1c-\x20\x85\xa0\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";
constexpr std::string_view DOTTED_I = "\xC4\xB0";  // U+0130
constexpr std::string_view DOTLESS_I = "\xC4\xB1";  // U+0131
constexpr std::string_view I_SET = R"([iI\x{130}\x{131}])";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hex_run(std::string_view p, std::size_t from, std::size_t n) {
    if (from + n > p.size()) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (!is_hex(p[from + k])) return false;
    return true;
}

std::string hex_escape(uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%x}", cp);
    return buf;
}

// Bytes of the UTF-8 character starting at p[i] (1 for ASCII or a stray byte).
std::size_t char_len(std::string_view p, std::size_t i) {
    const auto c = static_cast<unsigned char>(p[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    return std::min(n, p.size() - i);
}

uint32_t decode(std::string_view p, std::size_t i, std::size_t n) {
    const auto b = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i + k])); };
    if (n == 1) return b(0);
    if (n == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (n == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// One atom of a pattern: its PCRE2 text and, when it stands for one literal character, that character.
struct Atom {
    std::string text;
    int64_t cp = -1;
    std::size_t next = 0;
    enum Kind { Plain, Space, NotSpace } kind = Plain;
};

// Reads the escape at p[i] == '\\' (inside a class when `in_class`).
Atom read_escape(std::string_view p, std::size_t i, bool ascii) {
    Atom a;
    if (i + 1 >= p.size()) {
        a.text = "\\";
        a.next = i + 1;
        return a;
    }
    const char n = p[i + 1];
    const std::size_t digits = n == 'u' ? 4 : n == 'U' ? 8 : 0;
    if (digits && hex_run(p, i + 2, digits)) {
        a.cp = static_cast<int64_t>(std::stoul(std::string(p.substr(i + 2, digits)), nullptr, 16));
        a.text = hex_escape(static_cast<uint32_t>(a.cp));
        a.next = i + 2 + digits;
        return a;
    }
    if (n == 'N' && i + 2 < p.size() && p[i + 2] == '{') {
        const std::size_t close = p.find('}', i + 3);
        if (close == std::string_view::npos) throw std::invalid_argument("missing } in \\N{...}");
        const std::string name(p.substr(i + 3, close - i - 3));
        UErrorCode err = U_ZERO_ERROR;
        UChar32 c = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &err);
        if (U_FAILURE(err) || c < 0) {
            err = U_ZERO_ERROR;
            c = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &err);
        }
        if (U_FAILURE(err) || c < 0) throw std::invalid_argument("undefined character name '" + name + "'");
        a.cp = c;
        a.text = hex_escape(static_cast<uint32_t>(c));
        a.next = close + 1;
        return a;
    }
    // PCRE2's own property escapes, when a pattern uses them: copied whole, so their names are never
    // rewritten.
    if ((n == 'p' || n == 'P') && i + 2 < p.size() && p[i + 2] == '{') {
        const std::size_t close = p.find('}', i + 3);
        const std::size_t stop = close == std::string_view::npos ? p.size() : close + 1;
        a.text = std::string(p.substr(i, stop - i));
        a.next = stop;
        return a;
    }
    if (!ascii && (n == 's' || n == 'S')) {
        a.kind = n == 's' ? Atom::Space : Atom::NotSpace;
        a.next = i + 2;
        return a;
    }
    const std::size_t len = char_len(p, i + 1);
    a.text = "\\" + std::string(p.substr(i + 1, len));
    // Escaped punctuation stands for itself.
    if (len == 1 && !std::isalnum(static_cast<unsigned char>(n))) a.cp = static_cast<unsigned char>(n);
    a.next = i + 1 + len;
    return a;
}

bool is_i(int64_t cp) { return cp == 'i' || cp == 'I' || cp == 0x130 || cp == 0x131; }

// Translates the class starting at p[i] == '['; appends to `out`, returns the index after it.
std::size_t translate_class(std::string_view p, std::size_t i, bool ignorecase, bool ascii, std::string& out) {
    std::size_t k = i + 1;
    bool negated = false;
    if (k < p.size() && p[k] == '^') {
        negated = true;
        ++k;
    }
    std::string body;
    bool not_space = false, covers_i = false, covers_dotless = false;
    bool first = true;
    auto note = [&](int64_t lo, int64_t hi) {
        if ((lo <= 'i' && 'i' <= hi) || (lo <= 'I' && 'I' <= hi)) covers_i = true;
        if ((lo <= 0x130 && 0x130 <= hi) || (lo <= 0x131 && 0x131 <= hi)) covers_dotless = true;
    };
    auto atom_at = [&](std::size_t at) {
        Atom a;
        if (p[at] == '\\') return read_escape(p, at, ascii);
        const std::size_t len = char_len(p, at);
        a.cp = decode(p, at, len);
        // '[' is an ordinary member in Python; PCRE2 would read "[:" as a POSIX class.
        a.text = p[at] == '[' ? "\\[" : std::string(p.substr(at, len));
        a.next = at + len;
        return a;
    };
    while (k < p.size()) {
        if (p[k] == ']' && !first) break;
        first = false;
        Atom a = atom_at(k);
        k = a.next;
        if (a.kind == Atom::Space) {
            body += WS;
            continue;
        }
        if (a.kind == Atom::NotSpace) {
            not_space = true;
            continue;
        }
        // A range: lo '-' hi, where hi is not the closing bracket.
        if (a.cp >= 0 && k + 1 < p.size() && p[k] == '-' && p[k + 1] != ']') {
            Atom hi = atom_at(k + 1);
            if (hi.cp >= 0 && hi.kind == Atom::Plain) {
                body += a.text + "-" + hi.text;
                note(a.cp, hi.cp);
                k = hi.next;
                continue;
            }
        }
        body += a.text;
        if (a.cp >= 0) note(a.cp, a.cp);
    }
    if (k >= p.size()) throw std::invalid_argument("unterminated character set");
    ++k;  // the closing ']'
    if (ignorecase && covers_i) body += R"(\x{130}\x{131})";
    if (ignorecase && covers_dotless) body += "iI";
    const std::string ws(WS);
    if (!not_space) {
        out += std::string(negated ? "[^" : "[") + body + "]";
    } else if (!negated) {
        out += body.empty() ? "[^" + ws + "]" : "(?:[" + body + "]|[^" + ws + "])";
    } else {
        out += body.empty() ? "[" + ws + "]" : "(?:(?![" + body + "])[" + ws + "])";
    }
    return k;
}

// Copies the head of a "(?" construct unchanged (group names, comments, flags), so its letters are never
// rewritten; scoped flags lose 'a' and 'u', which PCRE2 does not know. Returns the index after the head.
std::size_t copy_group_head(std::string_view p, std::size_t i, std::string& out) {
    std::size_t k = i + 2;  // after "(?"
    auto copy_to = [&](char end) {
        const std::size_t e = p.find(end, k);
        const std::size_t stop = e == std::string_view::npos ? p.size() : e + 1;
        out.append(p.substr(i, stop - i));
        return stop;
    };
    if (k < p.size() && p[k] == 'P' && k + 1 < p.size() && (p[k + 1] == '<' || p[k + 1] == '=')) {
        return copy_to(p[k + 1] == '<' ? '>' : ')');
    }
    if (k < p.size() && p[k] == '<' && k + 1 < p.size() && p[k + 1] != '=' && p[k + 1] != '!') return copy_to('>');
    if (k < p.size() && p[k] == '#') return copy_to(')');
    std::size_t j = k;
    std::string flags;
    while (j < p.size() && std::string_view("aiLmsux-").find(p[j]) != std::string_view::npos) {
        if (p[j] != 'a' && p[j] != 'u') flags += p[j];
        ++j;
    }
    if (j > k && j < p.size() && (p[j] == ':' || p[j] == ')')) {
        if (flags.find('L') != std::string::npos) throw std::invalid_argument("bad inline flag: cannot use 'L' flag with a str pattern");
        if (flags.empty() || flags == "-") {
            out += p[j] == ':' ? "(?:" : "";
            if (p[j] == ')') return j + 1;
            return j + 1;
        }
        out += "(?" + flags + p[j];
        return j + 1;
    }
    out += "(?";
    return k;
}

}  // namespace

TranslatedPattern translate_python_pattern(std::string_view p, unsigned flags) {
    TranslatedPattern t;
    std::size_t i = 0;
    // Leading global flags, as many groups as are written.
    while (p.substr(i, 2) == "(?") {
        std::size_t j = i + 2;
        while (j < p.size() && std::string_view("aiLmsux").find(p[j]) != std::string_view::npos) ++j;
        if (j == i + 2 || j >= p.size() || p[j] != ')') break;
        for (std::size_t k = i + 2; k < j; ++k) {
            switch (p[k]) {
                case 'a': t.ascii = true; break;
                case 'i': flags |= RE_IGNORECASE; break;
                case 'm': flags |= RE_MULTILINE; break;
                case 's': flags |= RE_DOTALL; break;
                case 'x': flags |= RE_VERBOSE; break;
                case 'L': throw std::invalid_argument("bad inline flag: cannot use 'L' flag with a str pattern");
                default: break;  // 'u': the default for text
            }
        }
        i = j + 1;
    }
    t.flags = flags;
    const bool ignorecase = (flags & RE_IGNORECASE) != 0;
    std::string& out = t.text;
    out.reserve(p.size() + 16);
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            Atom a = read_escape(p, i, t.ascii);
            i = a.next;
            if (a.kind == Atom::Space) {
                out += "[" + std::string(WS) + "]";
            } else if (a.kind == Atom::NotSpace) {
                out += "[^" + std::string(WS) + "]";
            } else if (p[i - 1] == 'Z' && a.text == "\\Z") {
                out += "\\z";
            } else if (ignorecase && is_i(a.cp)) {
                out += I_SET;
            } else {
                out += a.text;
            }
            continue;
        }
        if (c == '[') {
            i = translate_class(p, i, ignorecase, t.ascii, out);
            continue;
        }
        if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
            i = copy_group_head(p, i, out);
            continue;
        }
        if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
            std::size_t j = i + 2;
            while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
            if (j < p.size() && p[j] == '}') {
                out += "{0";
                ++i;  // the ',' and the digits follow unchanged
                continue;
            }
        }
        if (ignorecase && (c == 'i' || c == 'I')) {
            out += I_SET;
            ++i;
            continue;
        }
        if (ignorecase && (p.substr(i, 2) == DOTTED_I || p.substr(i, 2) == DOTLESS_I)) {
            out += I_SET;
            i += 2;
            continue;
        }
        const std::size_t len = char_len(p, i);
        out.append(p.substr(i, len));
        i += len;
    }
    return t;
}

}  // namespace common::detail
