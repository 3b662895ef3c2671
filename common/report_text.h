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
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/num.h"

namespace common {

namespace report_detail {

inline void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

template <std::integral T>
void put_int(std::string& out, T v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

inline void put_double(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
    } else if (std::isinf(v)) {
        out += v > 0 ? "Infinity" : "-Infinity";
    } else {
        char buf[FLOAT_TEXT_MAX];
        out += float_text_into(buf, v);
    }
}

// Keys and most figures are plain printable ASCII, which the writer copies as it stands between quotes;
// anything else (escapes, control characters, multi-byte text) goes through the writer itself.
inline void put_text(std::string& out, std::string_view v) {
    for (const char c : v) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            append_json_string(out, v, false);
            return;
        }
    }
    out += '"';
    out += v;
    out += '"';
}

}  // namespace report_detail

class ArrayText;

// The fields of one object; the braces are written by whoever opened it.
class ObjectText {
  public:
    explicit ObjectText(std::string& out) : out_(out) {}
    ObjectText(const ObjectText&) = delete;
    ObjectText& operator=(const ObjectText&) = delete;

    ObjectText& field(std::string_view k, bool v) {
        key(k);
        report_detail::put_bool(out_, v);
        return *this;
    }
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    ObjectText& field(std::string_view k, T v) {
        key(k);
        report_detail::put_int(out_, v);
        return *this;
    }
    ObjectText& field(std::string_view k, double v) {
        key(k);
        report_detail::put_double(out_, v);
        return *this;
    }
    ObjectText& field(std::string_view k, std::string_view v) {
        key(k);
        report_detail::put_text(out_, v);
        return *this;
    }
    ObjectText& field(std::string_view k, const char* v) { return field(k, std::string_view(v)); }
    ObjectText& field(std::string_view k, const std::string& v) { return field(k, std::string_view(v)); }
    // A value that is already JSON text (a nested report kept as text).
    ObjectText& raw(std::string_view k, std::string_view json_text) {
        key(k);
        out_ += json_text;
        return *this;
    }
    template <class Fn>
    ObjectText& object(std::string_view k, Fn&& fill);
    template <class Fn>
    ObjectText& array(std::string_view k, Fn&& fill);

  private:
    void key(std::string_view k) {
        if (!first_) out_ += ',';
        first_ = false;
        report_detail::put_text(out_, k);
        out_ += ':';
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
        next();
        report_detail::put_text(out_, v);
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
ObjectText& ObjectText::object(std::string_view k, Fn&& fill) {
    key(k);
    out_ += '{';
    ObjectText o(out_);
    fill(o);
    out_ += '}';
    return *this;
}

template <class Fn>
ObjectText& ObjectText::array(std::string_view k, Fn&& fill) {
    key(k);
    out_ += '[';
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
