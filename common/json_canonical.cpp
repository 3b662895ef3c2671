// The canonical writer behind every hashed text (transactions, blocks, envelopes): sorted keys at every
// level, no indentation, the separators and escapes fixed per writer. It writes exactly what dumps()
// writes with sort_keys and the same options, but it runs for every hash, so it is built for short
// texts of many small parts: the cursor and the end of the room stay in registers from part to part
// (a store through a char pointer may alias anything, so a cursor kept in the writer object would go
// through memory after every byte), the separators are constants, an object's keys are sorted by
// their first bytes as one integer, and a short plain key is written with its quotes and separators
// at once.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_write_detail.h"
#include "common/text.h"

namespace common::json_detail {
namespace {

// One member of an object being written. `prefix` is the key's first eight bytes read big-endian, zero
// past a shorter key: bytes compare as unsigned numbers and a zero pad sorts before any byte, so
// different prefixes order exactly as the keys do, and only equal prefixes need the whole keys. Trivial,
// so the stack array for a small object costs nothing until it is filled.
struct Item {
    uint64_t prefix;
    const std::string* key;
    const Json* value;
};

inline Item make_item(const std::string& key, const Json& value) {
    const uint64_t word = key.empty() ? 0 : load_bytes(key.data(), std::min<std::size_t>(key.size(), 8));
    return {__builtin_bswap64(word), &key, &value};
}

inline bool item_less(const Item& a, const Item& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return key_less(*a.key, *b.key);
}

// Objects up to this size are sorted on the stack; larger ones in heap lists.
constexpr std::size_t SMALL_OBJECT = 16;

// The items' order by key, whole keys compared where the prefixes are equal; stable, so that keys that
// repair to the same text keep their insertion order. Up to SMALL_OBJECT items by insertion on indexes.
template <class Index>
void sort_order(const Item* items, Index* order, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<Index>(i);
    if (n > SMALL_OBJECT) {
        std::stable_sort(order, order + n,
                         [items](Index a, Index b) { return item_less(items[a], items[b]); });
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const Index cur = order[i];
        const Item& c = items[cur];
        std::size_t j = i;
        for (; j > 0 && item_less(c, items[order[j - 1]]); --j) order[j] = order[j - 1];
        order[j] = cur;
    }
}

// Small objects sort one number per item: the key's first seven bytes above its index, so a step
// compares and moves one integer. Keys that share their first seven bytes need their whole texts, and
// the object is sorted again that way.
inline void small_order(const Item* items, uint8_t* order, std::size_t n) {
    uint64_t packed[SMALL_OBJECT];
    for (std::size_t i = 0; i < n; ++i) packed[i] = (items[i].prefix & ~uint64_t{0xFF}) | i;
    for (std::size_t i = 1; i < n; ++i) {
        const uint64_t cur = packed[i];
        std::size_t j = i;
        for (; j > 0 && cur < packed[j - 1]; --j) packed[j] = packed[j - 1];
        packed[j] = cur;
    }
    bool shared = false;
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = static_cast<uint8_t>(packed[i]);
        shared |= i > 0 && (packed[i] >> 8) == (packed[i - 1] >> 8);
    }
    if (shared) sort_order(items, order, n);
}

template <bool Ascii, bool Compact>
class Canonical {
  public:
    explicit Canonical(Sink& out) : out_(out) {}

    void run(const Json& v) { out_.seek(value(take(), v).o); }

  private:
    // The cursor and the end of the room, handed from part to part in registers.
    struct Span {
        char* o;
        char* end;
    };

    static constexpr std::size_t ITEM_SEP = Compact ? 1 : 2;  // "," or ", "
    static constexpr std::size_t KEY_SEP = Compact ? 1 : 2;   // ":" or ": "

    Span take() { return {out_.room(0), out_.limit()}; }

    [[gnu::always_inline]] Span need(Span s, std::size_t n) {
        if (static_cast<std::size_t>(s.end - s.o) < n) return grow(s, n);
        return s;
    }

    [[gnu::noinline]] Span grow(Span s, std::size_t n) {
        out_.seek(s.o);
        char* const o = out_.room(n);
        return {o, out_.limit()};
    }

    Span value(Span s, const Json& v) {
        switch (v.type()) {
            case Json::value_t::null:
                s = need(s, 4);
                std::memcpy(s.o, "null", 4);
                s.o += 4;
                return s;
            case Json::value_t::boolean:
                s = need(s, 5);
                if (*v.get_ptr<const Json::boolean_t*>()) {
                    std::memcpy(s.o, "true", 4);
                    s.o += 4;
                } else {
                    std::memcpy(s.o, "false", 5);
                    s.o += 5;
                }
                return s;
            case Json::value_t::number_integer:
                s = need(s, INT_ROOM);
                s.o = int_into(s.o, *v.get_ptr<const Json::number_integer_t*>());
                return s;
            case Json::value_t::number_unsigned:
                s = need(s, INT_ROOM);
                s.o = int_into(s.o, *v.get_ptr<const Json::number_unsigned_t*>());
                return s;
            case Json::value_t::number_float:
                s = need(s, FLOAT_ROOM);
                s.o = float_into(s.o, *v.get_ptr<const Json::number_float_t*>());
                return s;
            case Json::value_t::string: {
                bool ok = true;  // a value that was not UTF-8 stays written in its repaired form
                return string(s, *v.get_ptr<const Json::string_t*>(), false, ok);
            }
            case Json::value_t::array:
                return array(s, *v.get_ptr<const Json::array_t*>());
            case Json::value_t::object:
                return object(s, *v.get_ptr<const Json::object_t*>());
            case Json::value_t::binary:
                throw std::invalid_argument("binary values have no JSON text");
            case Json::value_t::discarded:
                throw std::invalid_argument("discarded value has no JSON text");
        }
        return s;
    }

    // A quoted string: plain ASCII inline, the rest through the full pass. `ok` turns false when the
    // text was not UTF-8 (its repaired form was written).
    [[gnu::always_inline]] Span string(Span s, const std::string& text, bool checked, bool& ok) {
        s = need(s, plain_room(text.size()));
        if (char* const end = plain_into(s.o, text.data(), text.size())) {
            s.o = end;
            return s;
        }
        return escaped(s, text, checked, ok);
    }

    [[gnu::noinline]] Span escaped(Span s, const std::string& text, bool checked, bool& ok) {
        out_.seek(s.o);
        if (!write_escaped(out_, text, Ascii, checked)) ok = false;
        return take();
    }

    // The separator before every item but the first, laid down as two bytes and kept as one or two.
    static char* item_sep(char* o) {
        o[0] = ',';
        o[1] = ' ';
        return o + ITEM_SEP;
    }

    Span array(Span s, const Json::array_t& a) {
        s = need(s, 2);
        if (a.empty()) {
            s.o[0] = '[';
            s.o[1] = ']';
            s.o += 2;
            return s;
        }
        *s.o++ = '[';
        bool first = true;
        for (const auto& item : a) {
            if (!first) {
                s = need(s, 2);
                s.o = item_sep(s.o);
            }
            first = false;
            s = value(s, item);
        }
        s = need(s, 1);
        *s.o++ = ']';
        return s;
    }

    // Keys are taken as UTF-8 and checked while they are written. A key that is not (rare) sorts by its
    // repaired text, so then the object is written again with repaired copies of its keys.
    Span object(Span s, const Json::object_t& obj) {
        const std::size_t n = obj.size();
        if (n == 0) {
            s = need(s, 2);
            s.o[0] = '{';
            s.o[1] = '}';
            s.o += 2;
            return s;
        }
        if (n > SMALL_OBJECT) return large_object(s, obj);
        Item items[SMALL_OBJECT];
        uint8_t order[SMALL_OBJECT];
        std::size_t k = 0;
        for (const auto& [key, val] : obj) items[k++] = make_item(key, val);
        small_order(items, order, n);
        out_.seek(s.o);
        const std::size_t mark = out_.size();
        bool ok = true;
        s = write_items(s, items, order, n, false, ok);
        return ok ? s : repaired(s, obj, mark);
    }

    [[gnu::noinline]] Span large_object(Span s, const Json::object_t& obj) {
        const std::size_t n = obj.size();
        std::vector<Item> items;
        items.reserve(n);
        for (const auto& [key, val] : obj) items.push_back(make_item(key, val));
        std::vector<uint32_t> order(n);
        sort_order(items.data(), order.data(), n);
        out_.seek(s.o);
        const std::size_t mark = out_.size();
        bool ok = true;
        s = write_items(s, items.data(), order.data(), n, false, ok);
        return ok ? s : repaired(s, obj, mark);
    }

    // The object written again from `mark`, its keys repaired before they are sorted.
    [[gnu::noinline]] Span repaired(Span s, const Json::object_t& obj, std::size_t mark) {
        out_.seek(s.o);
        out_.truncate(mark);
        const std::size_t n = obj.size();
        std::vector<std::string> fixed;
        fixed.reserve(n);
        std::vector<Item> items;
        items.reserve(n);
        for (const auto& [key, val] : obj) {
            fixed.push_back(sanitize_utf8(key));
            items.push_back(make_item(fixed.back(), val));
        }
        std::vector<uint32_t> order(n);
        sort_order(items.data(), order.data(), n);
        bool ok = true;
        return write_items(take(), items.data(), order.data(), n, true, ok);
    }

    // `ok` turns false when a key turned out not to be UTF-8 (the text written is then to be discarded).
    template <class Index>
    [[gnu::always_inline]] Span write_items(Span s, const Item* items, const Index* order, std::size_t n,
                                            bool checked, bool& ok) {
        s = need(s, 1);
        *s.o++ = '{';
        for (std::size_t i = 0; i < n; ++i) {
            const Item& item = items[order[i]];
            s = key(s, item, i == 0, checked, ok);
            if (!ok) return s;
            s = member_value(s, *item.value);
        }
        s = need(s, 1);
        *s.o++ = '}';
        return s;
    }

    // Most members are integers and texts: those are written here, the rest through value().
    [[gnu::always_inline]] Span member_value(Span s, const Json& v) {
        switch (v.type()) {
            case Json::value_t::number_integer:
                s = need(s, INT_ROOM);
                s.o = int_into(s.o, *v.get_ptr<const Json::number_integer_t*>());
                return s;
            case Json::value_t::string: {
                bool ok = true;  // a value that was not UTF-8 stays written in its repaired form
                return string(s, *v.get_ptr<const Json::string_t*>(), false, ok);
            }
            default:
                return value(s, v);
        }
    }

    // The item separator, the quoted key and the key separator. Plain keys of up to sixteen bytes (nearly
    // all) are vetted and stored a word at a time; the rest go through the string writer.
    [[gnu::always_inline]] Span key(Span s, const Item& item, bool first, bool checked, bool& ok) {
        const std::string& key = *item.key;
        const std::size_t n = key.size();
        s = need(s, 24);
        char* o = first ? s.o : item_sep(s.o);
        if (n - 1 < 8) {  // 1 to 8 bytes: the prefix holds them all
            const uint64_t w = __builtin_bswap64(item.prefix);
            if (plain_pair(n < 8 ? w | (SPACES << (8 * n)) : w, SPACES)) {
                o[0] = '"';
                std::memcpy(o + 1, &w, sizeof w);
                o[n + 1] = '"';
                o[n + 2] = ':';
                o[n + 3] = ' ';
                s.o = o + n + 2 + KEY_SEP;
                return s;
            }
        } else if (n - 9 < 8) {  // 9 to 16 bytes
            const uint64_t w0 = load_word(key.data());
            const uint64_t w1 = load_word(key.data() + n - 8);
            if (plain_pair(w0, w1)) {
                o[0] = '"';
                std::memcpy(o + 1, &w0, sizeof w0);
                std::memcpy(o + 1 + n - 8, &w1, sizeof w1);
                o[n + 1] = '"';
                o[n + 2] = ':';
                o[n + 3] = ' ';
                s.o = o + n + 2 + KEY_SEP;
                return s;
            }
        }
        s.o = o;
        s = string(s, key, checked, ok);
        if (!ok) return s;
        s = need(s, 2);
        s.o[0] = ':';
        s.o[1] = ' ';
        s.o += KEY_SEP;
        return s;
    }

    Sink& out_;
};

}  // namespace

void write_canonical(Sink& out, const Json& value) {
    if (out.ascii()) {
        if (out.compact()) {
            Canonical<true, true>(out).run(value);
        } else {
            Canonical<true, false>(out).run(value);
        }
    } else if (out.compact()) {
        Canonical<false, true>(out).run(value);
    } else {
        Canonical<false, false>(out).run(value);
    }
}

}  // namespace common::json_detail
