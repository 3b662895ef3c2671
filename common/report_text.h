#pragma once
// Report text: one JSON object written straight into a string, field by field, for reports that are asked
// for often (the node's health) and would otherwise build a tree of small maps on every request only to
// write it out. The text is what common::dumps gives for the same object with compact separators and
// non-ASCII written raw: keys in the order they are written, integers as integers, doubles in Python's
// repr (NaN and Infinity as the writer spells them), strings with the writer's escapes.
//
//   common::write_object(out, [&](common::ObjectText& o) {
//       o.field("total", total).field("rate", 0.5);
//       o.object("config", [&](common::ObjectText& c) { c.field("limit", limit); });
//       o.array("names", [&](common::ArrayText& a) { for (const auto& n : names) a.item(n); });
//   });
//
// Which JSON kind a figure takes is the caller's choice, as it is when building the tree: pass a double
// where the tree holds a double (0.0 is written "0.0"), an integer where it holds an integer.

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/num.h"

namespace common {

namespace report_detail {

// Keys and most figures are plain printable ASCII, which the writer would copy as it stands between quotes.
inline bool plain(std::string_view v) {
    for (const char c : v) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
}

// `lead`, then `v` as a JSON string, then `trail`, laid out in one append when `v` is short and plain (a
// report is mostly short keys and separators, and appending them a character at a time was its main
// cost); anything else goes through the JSON writer itself.
inline void put_quoted(std::string& out, std::string_view lead, std::string_view v, std::string_view trail,
                       bool known_plain = false) {
    constexpr std::size_t kRoom = 96;
    if (lead.size() + v.size() + trail.size() + 2 <= kRoom && (known_plain || plain(v))) {
        // An empty view may hold no pointer at all, and memcpy must never be handed one.
        auto put = [](char* at, std::string_view part) {
            if (!part.empty()) std::memcpy(at, part.data(), part.size());
            return at + part.size();
        };
        char buf[kRoom];
        char* p = put(buf, lead);
        *p++ = '"';
        p = put(p, v);
        *p++ = '"';
        p = put(p, trail);
        out.append(buf, static_cast<std::size_t>(p - buf));
        return;
    }
    out.append(lead);
    append_json_string(out, v, false);
    out.append(trail);
}

inline void put_bool(std::string& out, bool v) { out.append(v ? std::string_view("true") : "false"); }

template <std::integral T>
void put_int(std::string& out, T v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

inline void put_double(std::string& out, double v) {
    if (std::isnan(v)) {
        out.append("NaN");
    } else if (std::isinf(v)) {
        out.append(v > 0 ? std::string_view("Infinity") : "-Infinity");
    } else {
        char buf[FLOAT_TEXT_MAX];
        out.append(float_text_into(buf, v));
    }
}

inline void put_text(std::string& out, std::string_view v) { put_quoted(out, {}, v, {}); }

}  // namespace report_detail

// A field's name. A string literal is checked while compiling (plain printable ASCII: no quote, backslash
// or control character) and copied as it stands; any other text is looked at once, when it is named.
class Key {
  public:
    template <std::size_t N>
    consteval Key(const char (&text)[N]) : text_(text, N - 1), plain_(true) {
        for (std::size_t i = 0; i + 1 < N; ++i) {
            const char c = text[i];
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') throw "a literal key must be plain ASCII";
        }
    }
    Key(std::string_view text) : text_(text), plain_(report_detail::plain(text)) {}
    Key(const std::string& text) : Key(std::string_view(text)) {}

    std::string_view text() const { return text_; }
    bool plain() const { return plain_; }

  private:
    std::string_view text_;
    bool plain_;
};

class ArrayText;

// The fields of one object; the braces are written by whoever opened it.
class ObjectText {
  public:
    explicit ObjectText(std::string& out) : out_(out) {}
    ObjectText(const ObjectText&) = delete;
    ObjectText& operator=(const ObjectText&) = delete;

    ObjectText& field(Key k, bool v) {
        key(k);
        report_detail::put_bool(out_, v);
        return *this;
    }
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    ObjectText& field(Key k, T v) {
        key(k);
        report_detail::put_int(out_, v);
        return *this;
    }
    ObjectText& field(Key k, double v) {
        key(k);
        report_detail::put_double(out_, v);
        return *this;
    }
    ObjectText& field(Key k, std::string_view v) {
        key(k);
        report_detail::put_text(out_, v);
        return *this;
    }
    ObjectText& field(Key k, const char* v) { return field(k, std::string_view(v)); }
    ObjectText& field(Key k, const std::string& v) { return field(k, std::string_view(v)); }
    // A value that is already JSON text (a nested report kept as text).
    ObjectText& raw(Key k, std::string_view json_text) {
        key(k);
        out_ += json_text;
        return *this;
    }
    template <class Fn>
    ObjectText& object(Key k, Fn&& fill);
    template <class Fn>
    ObjectText& array(Key k, Fn&& fill);

  private:
    // `"k":` after a comma unless it is the first field, and `open` (a brace or bracket) when given.
    void key(Key k, std::string_view open = {}) {
        const char tail[] = {':', open.empty() ? '\0' : open[0]};
        report_detail::put_quoted(out_, first_ ? std::string_view() : std::string_view(",", 1), k.text(),
                                  std::string_view(tail, open.empty() ? 1 : 2), k.plain());
        first_ = false;
    }

    std::string& out_;
    bool first_ = true;
};

// The items of one array; the brackets are written by whoever opened it.
class ArrayText {
  public:
    explicit ArrayText(std::string& out) : out_(out) {}
    ArrayText(const ArrayText&) = delete;
    ArrayText& operator=(const ArrayText&) = delete;

    ArrayText& item(std::string_view v) {
        report_detail::put_quoted(out_, first_ ? std::string_view() : std::string_view(",", 1), v, {});
        first_ = false;
        return *this;
    }
    ArrayText& item(const char* v) { return item(std::string_view(v)); }
    ArrayText& item(const std::string& v) { return item(std::string_view(v)); }
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    ArrayText& item(T v) {
        next();
        report_detail::put_int(out_, v);
        return *this;
    }
    ArrayText& item(double v) {
        next();
        report_detail::put_double(out_, v);
        return *this;
    }
    template <class Fn>
    ArrayText& object(Fn&& fill) {
        next();
        out_ += '{';
        ObjectText o(out_);
        fill(o);
        out_ += '}';
        return *this;
    }

  private:
    void next() {
        if (!first_) out_ += ',';
        first_ = false;
    }

    std::string& out_;
    bool first_ = true;
};

template <class Fn>
ObjectText& ObjectText::object(Key k, Fn&& fill) {
    key(k, "{");
    ObjectText o(out_);
    fill(o);
    out_ += '}';
    return *this;
}

template <class Fn>
ObjectText& ObjectText::array(Key k, Fn&& fill) {
    key(k, "[");
    ArrayText a(out_);
    fill(a);
    out_ += ']';
    return *this;
}

// Appends one whole object to `out`: "{", what `fill` writes into it, "}".
template <class Fn>
void write_object(std::string& out, Fn&& fill) {
    out += '{';
    ObjectText o(out);
    fill(o);
    out += '}';
}

}  // namespace common
