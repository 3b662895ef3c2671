#include "common/json.h"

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

namespace common {

namespace {

// Deeper texts are refused: every later walk over a parsed value (copy, dump, compare) recurses.
constexpr int MAX_DEPTH = 1000;

constexpr char HEX[] = "0123456789abcdef";

// The writer's output: the caller's string, grown in large steps and written through a pointer, so a
// text is laid down without a capacity check and a call per character. The string holds spare bytes
// while a Sink is alive; its destructor cuts it to what was written.
class Sink {
  public:
    explicit Sink(std::string& s) : s_(s) {
        const std::size_t used = s_.size();
        s_.resize(used + 256);
        cur_ = s_.data() + used;
        end_ = s_.data() + s_.size();
    }
    ~Sink() { s_.resize(size()); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Room for `n` more bytes; write them at the returned pointer, then commit() what was written.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
        return cur_;
    }
    void commit(std::size_t n) { cur_ += n; }
    void put(char c) { *room(1) = c, ++cur_; }
    void put(const char* p, std::size_t n) {
        std::memcpy(room(n), p, n);
        cur_ += n;
    }
    void put(std::string_view t) { put(t.data(), t.size()); }
    std::size_t size() const { return static_cast<std::size_t>(cur_ - s_.data()); }
    void truncate(std::size_t n) { cur_ = s_.data() + n; }

  private:
    void grow(std::size_t n) {
        const std::size_t used = size();
        s_.resize(std::max(2 * s_.size(), used + n));
        cur_ = s_.data() + used;
        end_ = s_.data() + s_.size();
    }

    std::string& s_;
    char* cur_;
    char* end_;
};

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

// Python's escape set: quotes, backslash and the control characters; with `ascii` also DEL and everything
// above it, as \uXXXX (surrogate pairs above U+FFFF). Eight plain bytes are vetted and copied at a time.
// The UTF-8 check rides on the same pass: only bytes above 0x7F are decoded, and text known to be valid
// (`checked`) is not decoded at all in the raw form. Invalid text is written as its repaired form; the
// answer is false then.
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

// Python's escape set: quotes, backslash and the control characters; with `ascii` also DEL and everything
// above it, as \uXXXX (surrogate pairs above U+FFFF). Eight plain ASCII bytes are vetted and copied at a
// time. The UTF-8 check rides on the same pass: only sequences above 0x7F are checked, and text known to
// be valid (`checked`) is not checked at all in the raw form. Invalid text is written as its repaired
// form; the answer is false then.
bool write_string(Sink& out, std::string_view text, bool ascii, bool checked = false) {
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
            if (checked && !ascii) {
                *o++ = static_cast<char>(b);
                ++i;
                continue;
            }
            char32_t c = 0;
            const std::size_t len = utf8_sequence(p, i, n, c);
            if (len == 0) {
                out.truncate(mark);
                write_string(out, sanitize_utf8(text), ascii, true);
                return false;
            }
            if (!ascii) {
                std::memcpy(o, p + i, len);
                o += len;
            } else if (c >= 0x10000) {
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

template <class Int>
void write_int(Sink& out, Int v) {
    char* at = out.room(24);
    out.commit(static_cast<std::size_t>(std::to_chars(at, at + 24, v).ptr - at));
}

void write_float(Sink& out, double d) {
    if (std::isnan(d)) {
        out.put("NaN");
    } else if (std::isinf(d)) {
        out.put(d > 0 ? "Infinity" : "-Infinity");
    } else {
        char text[FLOAT_TEXT_MAX];
        out.put(float_text_into(text, d));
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

class Writer {
  public:
    Writer(std::string& out, const DumpOptions& o)
        : out_(out),
          o_(o),
          item_sep_(o.compact || o.indent >= 0 ? "," : ", "),
          key_sep_(o.compact ? ":" : ": ") {}

    void value(const Json& v, int level) {
        switch (v.type()) {
            case Json::value_t::null:
                out_.put("null");
                break;
            case Json::value_t::boolean:
                out_.put(*v.get_ptr<const Json::boolean_t*>() ? "true" : "false");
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
            out_.put("[]");
            return;
        }
        out_.put('[');
        bool first = true;
        for (const auto& item : v) {
            if (!first) out_.put(item_sep_);
            first = false;
            newline(level + 1);
            value(item, level + 1);
        }
        newline(level);
        out_.put(']');
    }

    void object(const Json::object_t& v, int level) {
        if (v.empty()) {
            out_.put("{}");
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
        out_.put('{');
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) out_.put(item_sep_);
            newline(level + 1);
            if (!write_string(out_, items[i].key, o_.ensure_ascii, checked)) return false;
            out_.put(key_sep_);
            value(*items[i].value, level + 1);
        }
        newline(level);
        out_.put('}');
        return true;
    }

    Sink out_;
    const DumpOptions& o_;
    const std::string_view item_sep_;
    const std::string_view key_sep_;
};

// Builds the value like nlohmann's own DOM parser, but turns the numbers that stood for NaN, Infinity and
// -Infinity (rewritten to 0 before parsing) back into those doubles, as Python's json module reads them.
class SpecialAwareParser : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    SpecialAwareParser(Json& root, const std::map<std::size_t, double>& specials)
        : json_sax_dom_parser<Json>(root, true), specials_(specials) {}

    bool number_integer(number_integer_t v) {
        return next_number() || json_sax_dom_parser<Json>::number_integer(v);
    }
    bool number_unsigned(number_unsigned_t v) {
        return next_number() || json_sax_dom_parser<Json>::number_unsigned(v);
    }
    bool number_float(number_float_t v, const string_t& s) {
        // An integer token arrives here only when it is outside the 64-bit range; read as a double it would
        // be written and hashed as another text, so it is refused instead.
        if (s.find_first_of(".eE") == string_t::npos && !s.empty()) {
            throw std::invalid_argument("integer out of range: " + s.substr(0, 40));
        }
        return next_number() || json_sax_dom_parser<Json>::number_float(v, s);
    }

  private:
    // True when this number was a special value (already stored).
    bool next_number() {
        const std::size_t ordinal = count_++;
        if (specials_.empty()) return false;
        const auto it = specials_.find(ordinal);
        if (it == specials_.end()) return false;
        return json_sax_dom_parser<Json>::number_float(it->second, "");
    }

    const std::map<std::size_t, double>& specials_;
    std::size_t count_ = 0;
};

bool is_structural(char c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"' || c == ' ' ||
           c == '\t' || c == '\n' || c == '\r';
}

// One pass over the text outside strings: refuses over-deep nesting, and rewrites the bare NaN, Infinity and
// -Infinity tokens to 0, remembering which number (in document order) each one was. Returns "" when the
// text needs no rewriting.
std::string prescan(std::string_view text, std::map<std::size_t, double>& specials) {
    std::string rewritten;
    std::size_t copied = 0;  // text[0, copied) is already in `rewritten`
    int depth = 0;
    std::size_t numbers = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            i = std::min(j + 1, text.size());
            continue;
        }
        if (is_structural(c)) {
            if (c == '[' || c == '{') {
                if (++depth > MAX_DEPTH)
                    throw std::invalid_argument("nesting deeper than " + std::to_string(MAX_DEPTH) +
                                                " levels");
            } else if (c == ']' || c == '}') {
                --depth;
            }
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && !is_structural(text[j])) ++j;
        const std::string_view token = text.substr(i, j - i);
        const bool special = token == "NaN" || token == "Infinity" || token == "-Infinity";
        if (special) {
            specials[numbers] = token == "NaN"    ? std::numeric_limits<double>::quiet_NaN()
                                : token[0] == '-' ? -std::numeric_limits<double>::infinity()
                                                  : std::numeric_limits<double>::infinity();
            rewritten.append(text.substr(copied, i - copied));
            rewritten += '0';
            copied = j;
        }
        if (special || token[0] == '-' || (token[0] >= '0' && token[0] <= '9')) ++numbers;
        i = j;
    }
    if (specials.empty()) return {};
    rewritten.append(text.substr(copied));
    return rewritten;
}

}  // namespace

std::string dumps(const Json& value, const DumpOptions& options) {
    std::string out;
    Writer(out, options).value(value, 0);
    return out;
}

std::string canonical_dumps(const Json& value, bool ascii, bool compact) {
    std::string out;
    canonical_append(out, value, ascii, compact);
    return out;
}

void canonical_append(std::string& out, const Json& value, bool ascii, bool compact) {
    DumpOptions o;
    o.sort_keys = true;
    o.ensure_ascii = ascii;
    o.compact = compact;
    Writer(out, o).value(value, 0);
}

void append_json_string(std::string& out, std::string_view text, bool ascii) {
    Sink sink(out);
    write_string(sink, text, ascii);
}

Json parse_json(std::string_view text) {
    // As Python's json.loads: a text starting with a byte-order mark is refused, not silently skipped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") throw std::invalid_argument("Unexpected UTF-8 BOM");
    std::map<std::size_t, double> specials;
    const std::string rewritten = prescan(text, specials);
    const std::string_view input = specials.empty() ? text : std::string_view(rewritten);
    Json result;
    SpecialAwareParser sax(result, specials);
    try {
        Json::sax_parse(input, &sax);
    } catch (const nlohmann::json::exception& e) {
        std::string what = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; keep the position and reason.
        if (!what.empty() && what[0] == '[') {
            const std::size_t close = what.find("] ");
            if (close != std::string::npos) what.erase(0, close + 2);
        }
        throw std::invalid_argument(what);
    }
    return result;
}

std::string json_text(const Json& object, std::string_view key, std::string_view fallback) {
    if (!object.is_object()) return std::string(fallback);
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

int64_t json_int(const Json& object, std::string_view key, int64_t fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return fallback;
    if (it->is_number_integer()) return it->get<int64_t>();
    const double d = it->get<double>();
    if (!(d > -9.2e18 && d < 9.2e18)) return fallback;
    return static_cast<int64_t>(d);
}

}  // namespace common
