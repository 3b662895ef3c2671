#include "common/json.h"
#include "common/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/num.h"
#include "common/text.h"

// The one instantiation of the JSON type (json.h declares it extern for every other unit).
template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace common {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Every text is laid into a CanonicalWriter's buffer: this thread's scratch buffer (grown in large
// steps, kept between texts, so a text is written without allocating) or, while that one is taken, a
// buffer of the writer's own. Writing goes through a pointer, without a capacity check and a call per
// character.
struct Scratch {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    bool busy = false;
};
thread_local Scratch t_scratch;

// A scratch buffer that grew past this for one large text is given back afterwards.
constexpr std::size_t SCRATCH_KEPT = 64 * 1024;
constexpr std::size_t FIRST_ROOM = 1024;

using Sink = CanonicalWriter;

void put(Sink& out, char c) {
    *out.room(1) = c;
    out.commit(1);
}
void put(Sink& out, std::string_view t) { out.raw(t); }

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

constexpr uint64_t SPACES = 0x2020202020202020ull;

// The 1 to 8 bytes at `p` as a little-endian word, padded with spaces (a plain byte), without reading
// past them: two overlapping four-byte loads, or the first, middle and last byte.
[[gnu::always_inline]] inline uint64_t load_padded(const char* p, std::size_t n) {
    uint64_t w;
    if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, sizeof lo);
        std::memcpy(&hi, p + n - 4, sizeof hi);
        w = lo | (static_cast<uint64_t>(hi) << (8 * (n - 4)));
    } else {
        const auto byte = [p](std::size_t k) { return static_cast<uint64_t>(static_cast<unsigned char>(p[k])); };
        w = byte(0) | (byte(n >> 1) << (8 * (n >> 1))) | (byte(n - 1) << (8 * (n - 1)));
    }
    return n < 8 ? w | (SPACES << (8 * n)) : w;
}

inline uint64_t load_word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Most texts (keys, names, hashes, ids) are plain ASCII that stands as it is in both forms: those are
// vetted a word at a time and copied whole. False (nothing written) when the text needs the full pass.
[[gnu::always_inline]] inline bool write_plain(Sink& out, const char* p, std::size_t n) {
    if (n <= 8) {
        if (n == 0) {
            std::memcpy(out.room(2), "\"\"", 2);
            out.commit(2);
            return true;
        }
        const uint64_t w = load_padded(p, n);
        if (!plain_word(w)) return false;
        char* o = out.room(10);
        o[0] = '"';
        std::memcpy(o + 1, &w, sizeof w);
        o[n + 1] = '"';
        out.commit(n + 2);
        return true;
    }
    if (n <= 16) {
        const uint64_t w0 = load_word(p);
        const uint64_t w1 = load_word(p + n - 8);
        if (!plain_word(w0) || !plain_word(w1)) return false;
        char* o = out.room(18);
        o[0] = '"';
        std::memcpy(o + 1, &w0, sizeof w0);
        std::memcpy(o + 1 + n - 8, &w1, sizeof w1);
        o[n + 1] = '"';
        out.commit(n + 2);
        return true;
    }
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (!plain_word(load_word(p + i))) return false;
    }
    if (i < n && !plain_word(load_word(p + n - 8))) return false;
    char* o = out.room(n + 2);
    o[0] = '"';
    std::memcpy(o + 1, p, n);
    o[n + 1] = '"';
    out.commit(n + 2);
    return true;
}

// Python's escape set: quotes, backslash and the control characters; with `ascii` also DEL and everything
// above it, as \uXXXX (surrogate pairs above U+FFFF). Eight plain ASCII bytes are vetted and copied at a
// time. The UTF-8 check rides on the same pass: only sequences above 0x7F are checked, and text known to
// be valid (`checked`) is not checked at all in the raw form. Invalid text is written as its repaired
// form; the answer is false then.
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
                } else if (n - chunk_begin >= 8 && o - text_begin == static_cast<std::ptrdiff_t>(i - chunk_begin)) {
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

// The plain case inline (most keys), the rest through the full pass.
inline bool write_string(Sink& out, std::string_view text, bool ascii, bool checked = false) {
    return write_plain(out, text.data(), text.size()) || write_escaped(out, text, ascii, checked);
}

template <class Int>
void write_int(Sink& out, Int v) {
    char* at = out.room(24);
    out.commit(static_cast<std::size_t>(std::to_chars(at, at + 24, v).ptr - at));
}

void write_float(Sink& out, double d) {
    if (std::isnan(d)) {
        put(out, "NaN");
    } else if (std::isinf(d)) {
        put(out, d > 0 ? "Infinity" : "-Infinity");
    } else {
        char text[FLOAT_TEXT_MAX];
        put(out, float_text_into(text, d));
    }
}

// Byte order (which is code-point order for UTF-8), compared inline: keys are short, a call to memcmp
// per comparison would cost more than the comparison.
inline bool key_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// Objects up to this size are sorted in place on the stack; larger ones use a heap list.
constexpr std::size_t SMALL_OBJECT = 16;

// A separator of one or two bytes, laid down as two bytes without a call; only its length is kept.
struct Separator {
    char text[2];
    std::size_t size;
};

inline void put(Sink& out, const Separator& sep) {
    char* at = out.room(2);
    at[0] = sep.text[0];
    at[1] = sep.text[1];
    out.commit(sep.size);
}

class Writer {
  public:
    Writer(Sink& out, const DumpOptions& o)
        : out_(out),
          o_(o),
          item_sep_(o.compact || o.indent >= 0 ? Separator{{',', ' '}, 1} : Separator{{',', ' '}, 2}),
          key_sep_(o.compact ? Separator{{':', ' '}, 1} : Separator{{':', ' '}, 2}) {}

    void value(const Json& v, int level) {
        switch (v.type()) {
            case Json::value_t::null:
                put(out_, "null");
                break;
            case Json::value_t::boolean:
                put(out_, *v.get_ptr<const Json::boolean_t*>() ? "true" : "false");
                break;
            case Json::value_t::number_integer:
                write_int(out_, *v.get_ptr<const Json::number_integer_t*>());
                break;
            case Json::value_t::number_unsigned:
                write_int(out_, *v.get_ptr<const Json::number_unsigned_t*>());
                break;
            case Json::value_t::number_float:
                write_float(out_, *v.get_ptr<const Json::number_float_t*>());
                break;
            case Json::value_t::string:
                write_string(out_, *v.get_ptr<const Json::string_t*>(), o_.ensure_ascii);
                break;
            case Json::value_t::array:
                array(*v.get_ptr<const Json::array_t*>(), level);
                break;
            case Json::value_t::object:
                object(*v.get_ptr<const Json::object_t*>(), level);
                break;
            case Json::value_t::binary:
                throw std::invalid_argument("binary values have no JSON text");
            case Json::value_t::discarded:
                throw std::invalid_argument("discarded value has no JSON text");
        }
    }

  private:
    struct Item {
        std::string_view key;
        const Json* value;
    };

    void newline(int level) {
        if (o_.indent < 0) return;
        const std::size_t n = static_cast<std::size_t>(o_.indent) * static_cast<std::size_t>(level);
        char* at = out_.room(n + 1);
        at[0] = '\n';
        std::memset(at + 1, ' ', n);
        out_.commit(n + 1);
    }

    void array(const Json::array_t& v, int level) {
        if (v.empty()) {
            put(out_, "[]");
            return;
        }
        put(out_, '[');
        bool first = true;
        for (const auto& item : v) {
            if (!first) put(out_, item_sep_);
            first = false;
            newline(level + 1);
            value(item, level + 1);
        }
        newline(level);
        put(out_, ']');
    }

    void object(const Json::object_t& v, int level) {
        if (v.empty()) {
            put(out_, "{}");
            return;
        }
        const std::size_t n = v.size();
        Item small[SMALL_OBJECT];
        std::vector<Item> large;
        Item* items = small;
        if (n > SMALL_OBJECT) {
            large.resize(n);
            items = large.data();
        }
        std::size_t k = 0;
        for (const auto& [key, val] : v) items[k++] = {key, &val};
        // Keys are taken as UTF-8 and checked while they are written. A key that is not (rare) sorts by
        // its repaired text, so then the object is written again with repaired copies of its keys.
        const std::size_t mark = out_.size();
        if (write_items(items, n, level, false)) return;
        out_.truncate(mark);
        auto fixed = std::make_unique<std::string[]>(n);
        k = 0;
        for (const auto& [key, val] : v) {
            fixed[k] = sanitize_utf8(key);
            items[k] = {fixed[k], &val};
            ++k;
        }
        write_items(items, n, level, true);
    }

    // False when a key turned out not to be UTF-8 (the text written is then to be discarded).
    bool write_items(Item* items, std::size_t n, int level, bool checked) {
        if (o_.sort_keys) {
            // Stable, so keys that repair to the same text keep their insertion order.
            if (n <= SMALL_OBJECT) {
                for (std::size_t i = 1; i < n; ++i) {
                    const Item cur = items[i];
                    std::size_t j = i;
                    for (; j > 0 && key_less(cur.key, items[j - 1].key); --j) items[j] = items[j - 1];
                    items[j] = cur;
                }
            } else {
                std::stable_sort(items, items + n, [](const Item& a, const Item& b) { return key_less(a.key, b.key); });
            }
        }
        put(out_, '{');
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) put(out_, item_sep_);
            newline(level + 1);
            if (!write_string(out_, items[i].key, o_.ensure_ascii, checked)) return false;
            put(out_, key_sep_);
            value(*items[i].value, level + 1);
        }
        newline(level);
        put(out_, '}');
        return true;
    }

    Sink& out_;
    const DumpOptions& o_;
    const Separator item_sep_;
    const Separator key_sep_;
};

}  // namespace

CanonicalWriter::CanonicalWriter(bool ascii, bool compact) : ascii_(ascii), compact_(compact) {
    Scratch& s = t_scratch;
    scratch_ = !s.busy;
    if (scratch_) {
        s.busy = true;
        if (s.capacity < FIRST_ROOM) {
            s.data = std::make_unique_for_overwrite<char[]>(FIRST_ROOM);
            s.capacity = FIRST_ROOM;
        }
        begin_ = s.data.get();
        end_ = begin_ + s.capacity;
    } else {
        begin_ = new char[FIRST_ROOM];
        end_ = begin_ + FIRST_ROOM;
    }
    cur_ = begin_;
}

CanonicalWriter::~CanonicalWriter() {
    if (!scratch_) {
        delete[] begin_;
        return;
    }
    Scratch& s = t_scratch;
    if (s.capacity > SCRATCH_KEPT) {
        s.data.reset();
        s.capacity = 0;
    }
    s.busy = false;
}

void CanonicalWriter::grow(std::size_t n) {
    const std::size_t used = size();
    const std::size_t capacity = std::max(2 * static_cast<std::size_t>(end_ - begin_), used + n);
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(bigger.get(), begin_, used);
    if (scratch_) {
        t_scratch.data = std::move(bigger);
        t_scratch.capacity = capacity;
        begin_ = t_scratch.data.get();
    } else {
        delete[] begin_;
        begin_ = bigger.release();
    }
    cur_ = begin_ + used;
    end_ = begin_ + capacity;
}

void CanonicalWriter::string(std::string_view text) { write_string(*this, text, ascii_); }

void CanonicalWriter::integer(int64_t value) { write_int(*this, value); }

void CanonicalWriter::value(const Json& value) {
    DumpOptions o;
    o.sort_keys = true;
    o.ensure_ascii = ascii_;
    o.compact = compact_;
    Writer(*this, o).value(value, 0);
}

std::string dumps(const Json& value, const DumpOptions& options) {
    Sink sink(options.ensure_ascii);
    Writer(sink, options).value(value, 0);
    return std::string(sink.text());
}

std::string canonical_dumps(const Json& value, bool ascii, bool compact) {
    CanonicalWriter w(ascii, compact);
    w.value(value);
    return std::string(w.text());
}

void canonical_append(std::string& out, const Json& value, bool ascii, bool compact) {
    CanonicalWriter w(ascii, compact);
    w.value(value);
    out.append(w.text());
}

void append_json_string(std::string& out, std::string_view text, bool ascii) {
    CanonicalWriter w(ascii);
    w.string(text);
    out.append(w.text());
}

}  // namespace common
