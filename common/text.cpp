/*
 * Reads UTF-8 one code point at a time and builds lengths, slices, case mapping, stripping,
 * splitting and counting on that. decode_next is the single reader and append_utf8 the single
 * writer, so sanitize_utf8, to_u32 and cp_length agree on how many U+FFFD an ill-formed text
 * yields. Slices and strips clean the text first and cut the cleaned copy, since the offsets
 * belong to that copy. Splitting on a separator, replacing a non-empty text and counting a
 * non-empty needle search the raw bytes instead and leave ill-formed ones as they are. No state is
 * kept between calls.
 */
#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace common {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_cont(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) { return b >= lo && b <= hi; }

// Decodes one code point at s[i] and advances i. An ill-formed sequence yields U+FFFD and consumes its
// maximal well-formed prefix (at least one byte), which is how Python's "replace" handler counts them.
char32_t decode_next(std::string_view s, std::size_t& i, bool& bad) {
    // The caller must ensure i < s.size(). The byte is made unsigned because a signed char would
    // put lead bytes below 0x80 and pass them as ASCII.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards only values above U+10FFFF,
    // so they fall to the last branch together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // The narrowed second byte keeps out forms that have the right shape but no legal value:
        // 0xE0 and 0xF0 would otherwise admit overlong encodings, 0xED surrogates, and 0xF4 values
        // above U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++i;
        bad = true;
        return REPLACEMENT;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        // Only the first continuation byte has a narrowed range.
        const bool ok = j < s.size() && (k == 0 ? is_cont(static_cast<unsigned char>(s[j]), lo, hi)
                                                : is_cont(static_cast<unsigned char>(s[j])));
        if (!ok) {
            // The byte that failed is not consumed and is decoded afresh as a possible start. For
            // E0 80 80, the first 80 is below 0xA0, so E0 alone gives one U+FFFD and each 80 then
            // gives another, three in all.
            i = j;
            bad = true;
            return REPLACEMENT;
        }
        // Each continuation byte adds six bits. E0 B8 81 goes from 0 to 0x38 to 0xE01, the Thai
        // letter ก.
        cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    i = j;
    return cp;
}

char32_t decode_next(std::string_view s, std::size_t& i) {
    bool bad = false;
    return decode_next(s, i, bad);
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them here keeps the output
    // valid whatever code points a caller passes to from_u32 or from_cp.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// Byte offsets of every code point of a valid UTF-8 text, plus its end.
std::vector<std::size_t> cp_offsets(std::string_view s) {
    std::vector<std::size_t> offs;
    offs.reserve(s.size() + 1);
    for (std::size_t i = 0; i < s.size();) {
        offs.push_back(i);
        decode_next(s, i);
    }
    // The closing offset lets code point k be cut as offs[k] to offs[k + 1] even when it is the
    // last. The list is therefore one longer than the text, and an empty text gives {0}.
    offs.push_back(s.size());
    return offs;
}

// Python's slice index normalisation for step 1.
std::size_t clamp_index(std::optional<long> idx, std::size_t n, std::size_t open_value) {
    if (!idx) return open_value;
    long v = *idx;
    // A negative index counts from the end: with n = 10, -4 becomes 6, while -100 becomes -90 and
    // is clamped to 0.
    if (v < 0) v += static_cast<long>(n);
    if (v < 0) return 0;
    return std::min(static_cast<std::size_t>(v), n);
}

// Cleans the bytes, then maps through ICU's UTF-16 string. The root locale keeps the result
// independent of the machine's language settings, and the length may change, as when ß becomes SS.
std::string icu_case(std::string_view s, bool to_upper) {
    const std::string clean = sanitize_utf8(s);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), clean.size()));
    if (to_upper)
        u.toUpper(icu::Locale::getRoot());
    else
        u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

template <typename Pred>
std::string strip_if(std::string_view s, bool left, bool right, Pred is_stripped) {
    // Works on code points, so a multi-byte character is dropped whole or kept whole.
    const std::string clean = sanitize_utf8(s);
    const std::u32string cps = to_u32(clean);
    std::size_t b = 0, e = cps.size();
    if (left)
        while (b < e && is_stripped(cps[b])) ++b;
    // The left scan has already moved b, so a text made up only of stripped characters ends with b
    // == e and gives an empty result.
    if (right)
        while (e > b && is_stripped(cps[e - 1])) --e;
    return from_u32(std::u32string_view(cps).substr(b, e - b));
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    // Most text is ASCII: skip it eight bytes at a time and decode only from the first byte above 0x7F.
    std::size_t i = 0;
    // The mask tests the top bit of all eight bytes at once, and memcpy avoids an unaligned read.
    // On a hit, i stays at the start of that block, so the loop below steps over any ASCII bytes
    // in front of the first high one.
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, sizeof word);
        if (word & 0x8080808080808080ull) break;
    }
    bool bad = false;
    while (i < s.size() && !bad) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        decode_next(s, i, bad);
    }
    return !bad;
}

std::string sanitize_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    // Only a first guess at the size: one bad byte grows into the three bytes of U+FFFD, so the
    // string may still reallocate.
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) append_utf8(out, decode_next(s, i));
    return out;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(decode_next(s, i));
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

std::string from_cp(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

std::size_t cp_length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) decode_next(s, i);
    return n;
}

std::string cp_substr(std::string_view s, std::size_t start, std::size_t count) {
    const std::string clean = sanitize_utf8(s);
    const auto offs = cp_offsets(clean);
    const std::size_t n = offs.size() - 1;
    const std::size_t b = std::min(start, n);
    // Comparing with n - b rather than adding first keeps b + count from overflowing when count is
    // npos, the default that means "to the end".
    const std::size_t e = (count >= n - b) ? n : b + count;
    return clean.substr(offs[b], offs[e] - offs[b]);
}

std::string cp_slice(std::string_view s, std::optional<long> start, std::optional<long> stop) {
    const std::string clean = sanitize_utf8(s);
    const auto offs = cp_offsets(clean);
    const std::size_t n = offs.size() - 1;
    const std::size_t b = clamp_index(start, n, 0);
    const std::size_t e = clamp_index(stop, n, n);
    // Crossed bounds give an empty text, as 5:2 does; without this test e - b would wrap around.
    if (e <= b) return {};
    return clean.substr(offs[b], offs[e] - offs[b]);
}

std::string cp_prefix(std::string_view s, std::size_t n) { return cp_substr(s, 0, n); }

std::string cp_suffix(std::string_view s, std::size_t n) {
    // Python's s[-0:] is the whole text; the shorthand means "the last n", so 0 gives "".
    if (n == 0) return {};
    const std::size_t len = cp_length(s);
    // Asking for more than there is gives the whole text, where len - n would wrap. The length
    // taken from the raw text fits the cleaned copy because each ill-formed part counts as one
    // code point in both.
    return cp_substr(s, n >= len ? 0 : len - n);
}

std::string lower(std::string_view s) {
    // Plain ASCII skips ICU: its letters map one to one, so the copy can be changed in place.
    if (all_ascii(s)) {
        std::string out(s);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return out;
    }
    return icu_case(s, false);
}

std::string upper(std::string_view s) {
    if (all_ascii(s)) {
        std::string out(s);
        for (char& ch : out)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        return out;
    }
    return icu_case(s, true);
}

bool is_space(char32_t c) {
    // str.isspace(): general category Zs, or bidirectional class WS, B or S.
    if (c > 0x10FFFF) return false;
    const auto cp = static_cast<UChar32>(c);
    // The category alone would miss tab and line feed, which are control characters; the
    // bidirectional classes below catch them.
    if (u_charType(cp) == U_SPACE_SEPARATOR) return true;
    const UCharDirection d = u_charDirection(cp);
    return d == U_WHITE_SPACE_NEUTRAL || d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR;
}

bool is_alpha(char32_t c) { return c <= 0x10FFFF && u_isalpha(static_cast<UChar32>(c)); }

bool is_digit(char32_t c) {
    // str.isdigit(): Numeric_Type Decimal or Digit, so superscripts, circled and subscript digits count.
    if (c > 0x10FFFF) return false;
    const auto t = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

bool is_alnum(char32_t c) {
    // str.isalnum(): a letter, or any character with a numeric value (decimal, digit or numeric type).
    if (c > 0x10FFFF) return false;
    // Wider than is_digit: ½ has a numeric value and passes here but not there.
    return is_alpha(c) || u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string strip(std::string_view s) { return strip_if(s, true, true, is_space); }
std::string lstrip(std::string_view s) { return strip_if(s, true, false, is_space); }
std::string rstrip(std::string_view s) { return strip_if(s, false, true, is_space); }

std::string strip(std::string_view s, std::string_view chars) {
    // The characters form a set, not a prefix or suffix: stripping "xy" from "xxกxyx" leaves "ก".
    const std::u32string set = to_u32(chars);
    return strip_if(s, true, true, [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}

std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> out;
    std::u32string cur;
    for (char32_t c : to_u32(s)) {
        if (is_space(c)) {
            // A run of white space finds cur empty after its first character, so neither runs nor
            // blank ends produce items.
            if (!cur.empty()) out.push_back(from_u32(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(from_u32(cur));
    return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
    // An empty separator would match at pos without moving it, and the loop would not end when
    // maxsplit is negative.
    if (sep.empty()) throw std::invalid_argument("empty separator");
    std::vector<std::string> out;
    std::size_t pos = 0;
    int done = 0;
    // A negative maxsplit means no limit. With 1, "a,b,c" gives "a" and "b,c". The byte search
    // cannot match inside a character when both texts are valid UTF-8.
    while (maxsplit < 0 || done < maxsplit) {
        const std::size_t hit = s.find(sep, pos);
        if (hit == std::string_view::npos) break;
        out.emplace_back(s.substr(pos, hit - pos));
        pos = hit + sep.size();
        ++done;
    }
    // The remainder is added even when empty, so "" gives one empty item and ",a," ends with one.
    out.emplace_back(s.substr(pos));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    if (from.empty()) {
        // Python inserts the replacement before every code point and at the end.
        const std::string clean = sanitize_utf8(s);
        const auto offs = cp_offsets(clean);
        for (std::size_t k = 0; k + 1 < offs.size(); ++k) {
            out += to;
            out.append(clean, offs[k], offs[k + 1] - offs[k]);
        }
        out += to;
        return out;
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out += to;
        // The search resumes behind the match in the source, so inserted text is not searched
        // again: "aaa" with "a" to "bb" gives six b's.
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

std::size_t count_of(std::string_view s, std::string_view needle) {
    // An empty needle fits before each code point and at the end, so "กข" gives 3.
    if (needle.empty()) return cp_length(s) + 1;
    std::size_t n = 0;
    for (std::size_t pos = s.find(needle); pos != std::string_view::npos;
         pos = s.find(needle, pos + needle.size()))
        ++n;
    return n;
}

bool is_thai_char(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }

std::size_t thai_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();)
        if (is_thai_char(decode_next(s, i))) ++n;
    return n;
}

double thai_share(std::string_view s) {
    const std::size_t total = cp_length(s);
    // Avoids dividing zero by zero on empty text.
    if (total == 0) return 0.0;
    return static_cast<double>(thai_count(s)) / static_cast<double>(total);
}

std::size_t ascii_letter_count(std::string_view s) {
    // Bytes can be tested without decoding, because the bytes of a multi-byte UTF-8 character are
    // 0x80 or higher.
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }));
}

}  // namespace common
