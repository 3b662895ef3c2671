#pragma once
// The writer's shared parts, private to common/json*.cpp: the plain-ASCII fast path for strings (inline,
// as it runs for nearly every key and text), the full escaping pass, numbers, and the canonical writer
// that every hashed text goes through. Nothing outside common/ includes this.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/json.h"
#include "common/json_writer.h"

namespace common::json_detail {

using Sink = CanonicalWriter;

// True when none of the eight bytes needs a second look: no control character, quote, backslash, DEL or
// byte above 0x7F (the usual has-less-than and has-zero-byte bit tricks, exact for this use).
inline bool plain_word(uint64_t x) {
    constexpr uint64_t ONES = 0x0101010101010101ull;
    constexpr uint64_t HIGH = 0x8080808080808080ull;
    const uint64_t q = x ^ (ONES * '"');
    const uint64_t bs = x ^ (ONES * '\\');
    const uint64_t del = x ^ (ONES * 0x7F);
    const uint64_t special =
        ((x - ONES * 0x20) & ~x) | ((q - ONES) & ~q) | ((bs - ONES) & ~bs) | ((del - ONES) & ~del) | x;
    return (special & HIGH) == 0;
}

constexpr uint64_t SPACES = 0x2020202020202020ull;

// The same test on sixteen bytes at once, as vector compares (a signed byte below the space is a control
// character or a byte above 0x7F).
using Bytes16 = signed char __attribute__((vector_size(16)));

[[gnu::always_inline]] inline bool plain_bytes(Bytes16 v) {
    const Bytes16 bad = (v < ' ') | (v == '"') | (v == '\\') | (v == 0x7F);
#ifdef __SSE2__
    return _mm_movemask_epi8(reinterpret_cast<__m128i>(bad)) == 0;
#else
    uint64_t half[2];
    std::memcpy(half, &bad, sizeof half);
    return (half[0] | half[1]) == 0;
#endif
}

using Words2 = uint64_t __attribute__((vector_size(16)));

// Built in registers: two eight-byte stores read back as one sixteen-byte load would stall.
[[gnu::always_inline]] inline bool plain_pair(uint64_t lo, uint64_t hi) {
    const Words2 words = {lo, hi};
    return plain_bytes(reinterpret_cast<Bytes16>(words));
}

[[gnu::always_inline]] inline bool plain16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return plain_bytes(v);
}

// The 1 to 8 bytes at `p` as a little-endian word, zero above them, without reading past them: two
// overlapping four-byte loads, or the first, middle and last byte.
[[gnu::always_inline]] inline uint64_t load_bytes(const char* p, std::size_t n) {
    if (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, sizeof lo);
        std::memcpy(&hi, p + n - 4, sizeof hi);
        return lo | (static_cast<uint64_t>(hi) << (8 * (n - 4)));
    }
    const auto byte = [p](std::size_t k) { return static_cast<uint64_t>(static_cast<unsigned char>(p[k])); };
    return byte(0) | (byte(n >> 1) << (8 * (n >> 1))) | (byte(n - 1) << (8 * (n - 1)));
}

// The same, padded with spaces (a plain byte) for the plain-word test.
[[gnu::always_inline]] inline uint64_t load_padded(const char* p, std::size_t n) {
    const uint64_t w = load_bytes(p, n);
    return n < 8 ? w | (SPACES << (8 * n)) : w;
}

inline uint64_t load_word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Most texts (keys, names, hashes, ids) are plain ASCII that stands as it is in both forms: those are
// vetted a word at a time and copied whole, quoted, at `o` (plain_room(n) bytes of room); the end of what
// was written, or nullptr when the text needs the full pass (the bytes at `o` are then to be ignored).
[[gnu::always_inline]] inline char* plain_into(char* o, const char* p, std::size_t n) {
    if (n <= 8) {
        if (n == 0) {
            o[0] = '"';
            o[1] = '"';
            return o + 2;
        }
        const uint64_t w = load_padded(p, n);
        if (!plain_pair(w, SPACES)) return nullptr;
        o[0] = '"';
        std::memcpy(o + 1, &w, sizeof w);
        o[n + 1] = '"';
        return o + n + 2;
    }
    if (n <= 16) {
        const uint64_t w0 = load_word(p);
        const uint64_t w1 = load_word(p + n - 8);
        if (!plain_pair(w0, w1)) return nullptr;
        o[0] = '"';
        std::memcpy(o + 1, &w0, sizeof w0);
        std::memcpy(o + 1 + n - 8, &w1, sizeof w1);
        o[n + 1] = '"';
        return o + n + 2;
    }
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        if (!plain16(p + i)) return nullptr;
    }
    if (i < n && !plain16(p + n - 16)) return nullptr;
    o[0] = '"';
    std::memcpy(o + 1, p, n);
    o[n + 1] = '"';
    return o + n + 2;
}

// Room plain_into needs for a text of `n` bytes.
constexpr std::size_t plain_room(std::size_t n) { return n + 18; }

[[gnu::always_inline]] inline bool write_plain(Sink& out, const char* p, std::size_t n) {
    char* const end = plain_into(out.room(plain_room(n)), p, n);
    if (end == nullptr) return false;
    out.seek(end);
    return true;
}

// Python's escape set: quotes, backslash and the control characters; with `ascii` also DEL and everything
// above it, as \uXXXX (surrogate pairs above U+FFFF). Eight plain ASCII bytes are vetted and copied at a
// time. The UTF-8 check rides on the same pass: only sequences above 0x7F are checked, and text known to
// be valid (`checked`) is not checked at all in the raw form. Invalid text is written as its repaired
// form; the answer is false then.
bool write_escaped(Sink& out, std::string_view text, bool ascii, bool checked);

// The plain case inline (most keys), the rest through the full pass.
inline bool write_string(Sink& out, std::string_view text, bool ascii, bool checked = false) {
    return write_plain(out, text.data(), text.size()) || write_escaped(out, text, ascii, checked);
}

// Two decimal digits per entry: a number is written from its end two digits a step.
inline constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Powers of ten from 10^0 to 10^19.
inline constexpr auto POW10 = [] {
    std::array<uint64_t, 20> t{};
    uint64_t p = 1;
    for (auto& x : t) {
        x = p;
        p *= 10;  // wraps past the last entry, unused
    }
    return t;
}();

// The number of decimal digits of `v` (1 for 0): an estimate from its bit length, corrected by one
// comparison.
inline unsigned decimal_length(uint64_t v) {
    const unsigned guess = ((64 - static_cast<unsigned>(__builtin_clzll(v | 1))) * 1233) >> 12;
    return guess + (v >= POW10[guess] ? 1 : 0) + (v == 0 ? 1 : 0);
}

// Hashed texts hold many small integers (amounts, nonces, shares): written inline, without the
// library's out-of-line conversion.
[[gnu::always_inline]] inline char* decimal_into(char* o, uint64_t v) {
    char* const end = o + decimal_length(v);
    char* p = end;
    while (v >= 100) {
        const auto pair = static_cast<std::size_t>(v % 100);
        v /= 100;
        p -= 2;
        std::memcpy(p, DIGIT_PAIRS + 2 * pair, 2);
    }
    if (v >= 10) {
        std::memcpy(p - 2, DIGIT_PAIRS + 2 * v, 2);
    } else {
        p[-1] = static_cast<char>('0' + v);
    }
    return end;
}

// Room an integer needs: 20 digits and a sign.
inline constexpr std::size_t INT_ROOM = 24;

[[gnu::always_inline]] inline char* int_into(char* o, uint64_t v) { return decimal_into(o, v); }

[[gnu::always_inline]] inline char* int_into(char* o, int64_t v) {
    uint64_t magnitude = static_cast<uint64_t>(v);
    if (v < 0) {
        *o++ = '-';
        magnitude = 0 - magnitude;
    }
    return decimal_into(o, magnitude);
}

template <class Int>
void write_int(Sink& out, Int v) {
    out.seek(int_into(out.room(INT_ROOM), v));
}

// Python's float repr, and NaN, Infinity and -Infinity as json.dumps writes them, at `o` (at least
// FLOAT_ROOM bytes of room); the end of the text.
inline constexpr std::size_t FLOAT_ROOM = 32;
char* float_into(char* o, double d);
void write_float(Sink& out, double d);

// Byte order (which is code-point order for UTF-8), compared inline: keys are short, a call to memcmp
// per comparison would cost more than the comparison.
inline bool key_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// The canonical text of `value` (keys sorted at every level, the writer's ascii and compact forms).
void write_canonical(Sink& out, const Json& value);

}  // namespace common::json_detail
