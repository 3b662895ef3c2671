#include "common/json.h"
#include "common/json_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/json_write_detail.h"
#include "common/text.h"

// The one instantiation of the JSON type, its writer, const iterator and parsers (json.h declares them
// extern for every other unit).
template class nlohmann::basic_json<nlohmann::ordered_map>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;
template class nlohmann::detail::iter_impl<const nlohmann::ordered_json>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;
template class nlohmann::detail::lexer<nlohmann::ordered_json,
                                       nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::parser<nlohmann::ordered_json,
                                        nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::lexer<nlohmann::ordered_json,
                                       nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::parser<
    nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

namespace common {

void json_detail::assign_text(Json& j, const char* text) { j = Json(std::string(text)); }

namespace {

using namespace json_detail;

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

void put(Sink& out, char c) {
    *out.room(1) = c;
    out.commit(1);
}
void put(Sink& out, std::string_view t) { out.raw(t); }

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

// The general writer behind dumps(): any options, indentation included. Hashed texts take the canonical
// writer in json_canonical.cpp, which must write what this one writes with sort_keys.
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

void CanonicalWriter::value(const Json& value) { write_canonical(*this, value); }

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
