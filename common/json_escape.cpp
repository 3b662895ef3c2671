// String escaping (Python's json.dumps escape set, with the UTF-8 check riding on the same pass) and
// number texts, shared by the general writer and the canonical one.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "common/json_write_detail.h"
#include "common/num.h"
#include "common/text.h"

namespace common::json_detail {
namespace {

constexpr char HEX[] = "0123456789abcdef";

char* u_escape(char* o, unsigned v) {
    o[0] = '\\';
    o[1] = 'u';
    o[2] = HEX[(v >> 12) & 0xF];
    o[3] = HEX[(v >> 8) & 0xF];
    o[4] = HEX[(v >> 4) & 0xF];
    o[5] = HEX[v & 0xF];
    return o + 6;
}

// ASCII bytes written as they stand in both forms: everything from the space up, but the quote and the
// backslash. DEL (0x7F) stands as itself only in the raw form.
constexpr std::array<bool, 128> PLAIN_ASCII = [] {
    std::array<bool, 128> t{};
    for (unsigned b = 0x20; b < 0x7F; ++b) t[b] = b != '"' && b != '\\';
    return t;
}();

char* ascii_escape(char* o, unsigned char b) {
    char short_form = 0;
    switch (b) {
        case '"':
            short_form = '"';
            break;
        case '\\':
            short_form = '\\';
            break;
        case '\b':
            short_form = 'b';
            break;
        case '\f':
            short_form = 'f';
            break;
        case '\n':
            short_form = 'n';
            break;
        case '\r':
            short_form = 'r';
            break;
        case '\t':
            short_form = 't';
            break;
        default:
            return u_escape(o, b);
    }
    o[0] = '\\';
    o[1] = short_form;
    return o + 2;
}

// Input bytes handled per reservation: an escape is at most six output bytes per input byte, so a chunk
// never outgrows the room reserved for it.
constexpr std::size_t STRING_CHUNK = 4096;

// The length of the well-formed UTF-8 sequence that starts at p[i] (a byte above 0x7F) with its code
// point in `cp`, or 0 when none starts there: no overlong forms, surrogates or code points above U+10FFFF,
// the same rules as the repair in common/text.
inline std::size_t utf8_sequence(const char* p, std::size_t i, std::size_t n, char32_t& cp) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(p[i + k]); };
    const unsigned char b0 = at(0);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > n) return 0;
    if (at(1) < lo || at(1) > hi) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if (k > 1 && (at(k) < 0x80 || at(k) > 0xBF)) return 0;
        cp = (cp << 6) | (at(k) & 0x3F);
    }
    return len;
}

// True when p[0..2] is a well-formed three-byte sequence (Thai and most other scripts) other than the
// edges utf8_sequence handles: a lead byte E1-EC or EE-EF, or E0 with a second byte of A0 and up (Thai
// is E0 B8/B9 xx); the surrogates (ED) are left to it.
inline bool three_byte_sequence(const char* p) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    const auto b1 = static_cast<unsigned char>(p[1]);
    const auto b2 = static_cast<unsigned char>(p[2]);
    const bool lead = (b0 & 0xF0) == 0xE0 && b0 != 0xED && (b0 != 0xE0 || b1 >= 0xA0);
    return lead && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80;
}

// True when the six bytes at p[j] are two Thai characters (U+0E00 to U+0E7F: E0, B8 or B9, 80 to BF),
// the multi-byte text most payloads carry, tested with one load; only within the chunk.
inline bool two_thai(const char* p, std::size_t j, std::size_t n, std::size_t chunk_end) {
    if constexpr (std::endian::native != std::endian::little) return false;
    if (j + 8 > n || j + 6 > chunk_end) return false;
    uint64_t w;
    std::memcpy(&w, p + j, sizeof w);
    return (w & 0x0000C0FEFFC0FEFFull) == 0x000080B8E080B8E0ull;
}

}  // namespace

bool write_escaped(Sink& out, std::string_view text, bool ascii, bool checked) {
    const std::size_t mark = out.size();
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    bool first_chunk = true;
    do {
        const std::size_t chunk_begin = i;
        const std::size_t chunk_end = std::min(n, i + STRING_CHUNK);
        // A sequence that starts in this chunk may end up to three bytes past it (12 bytes written at
        // most), and the quotes.
        char* const begin = out.room(6 * (chunk_end - i) + 18);
        char* o = begin;
        if (first_chunk) *o++ = '"';
        char* const text_begin = o;
        while (i < chunk_end) {
            const auto b = static_cast<unsigned char>(p[i]);
            if (b < 0x80) {
                if (i + 8 <= n) {
                    uint64_t word;
                    std::memcpy(&word, p + i, sizeof word);
                    if (plain_word(word)) {
                        std::memcpy(o, &word, sizeof word);
                        o += 8;
                        i += 8;
                        continue;
                    }
                } else if (n - chunk_begin >= 8 &&
                           o - text_begin == static_cast<std::ptrdiff_t>(i - chunk_begin)) {
                    // The last few bytes of a text written as it stands so far: vet the final eight bytes,
                    // overlapping bytes already copied, and copy them over their own copies.
                    uint64_t word;
                    std::memcpy(&word, p + n - 8, sizeof word);
                    if (plain_word(word)) {
                        std::memcpy(o - (8 - (n - i)), &word, sizeof word);
                        o += n - i;
                        i = n;
                        break;
                    }
                }
                if (PLAIN_ASCII[b] || (b == 0x7F && !ascii)) {
                    *o++ = static_cast<char>(b);
                } else {
                    o = ascii_escape(o, b);
                }
                ++i;
                continue;
            }
            if (!ascii) {
                // A run of multi-byte characters (a Thai phrase) is checked sequence by sequence and copied
                // at once. It stops at the chunk's end, so the last sequence ends at most three bytes past.
                std::size_t j = i;
                char32_t c = 0;
                while (j < chunk_end && static_cast<unsigned char>(p[j]) >= 0x80) {
                    if (!checked && two_thai(p, j, n, chunk_end)) {
                        j += 6;
                        continue;
                    }
                    if (!checked && j + 3 <= n && three_byte_sequence(p + j)) {
                        j += 3;
                        continue;
                    }
                    const std::size_t len = checked ? 1 : utf8_sequence(p, j, n, c);
                    if (len == 0) {
                        out.truncate(mark);
                        write_escaped(out, sanitize_utf8(text), ascii, true);
                        return false;
                    }
                    j += len;
                }
                std::memcpy(o, p + i, j - i);
                o += j - i;
                i = j;
                continue;
            }
            char32_t c = 0;
            const std::size_t len = utf8_sequence(p, i, n, c);
            if (len == 0) {
                out.truncate(mark);
                write_escaped(out, sanitize_utf8(text), ascii, true);
                return false;
            }
            if (c >= 0x10000) {
                const char32_t v = c - 0x10000;
                o = u_escape(o, 0xD800 + (v >> 10));
                o = u_escape(o, 0xDC00 + (v & 0x3FF));
            } else {
                o = u_escape(o, c);
            }
            i += len;
        }
        if (i >= n) *o++ = '"';
        out.commit(static_cast<std::size_t>(o - begin));
        first_chunk = false;
    } while (i < n);
    return true;
}

char* float_into(char* o, double d) {
    static_assert(FLOAT_ROOM >= FLOAT_TEXT_MAX);
    std::string_view text;
    if (std::isnan(d)) {
        text = "NaN";
    } else if (std::isinf(d)) {
        text = d > 0 ? "Infinity" : "-Infinity";
    } else {
        text = float_text_into(o, d);
        if (text.data() == o) return o + text.size();
    }
    std::memcpy(o, text.data(), text.size());
    return o + text.size();
}

void write_float(Sink& out, double d) { out.seek(float_into(out.room(FLOAT_ROOM), d)); }

}  // namespace common::json_detail
