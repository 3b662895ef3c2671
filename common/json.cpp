#include "common/json.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "common/num.h"
#include "common/text.h"

namespace common {

namespace {

// Deeper texts are refused: every later walk over a parsed value (copy, dump, compare) recurses.
constexpr int MAX_DEPTH = 1000;

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned v) {
    out += "\\u";
    out += HEX[(v >> 12) & 0xF];
    out += HEX[(v >> 8) & 0xF];
    out += HEX[(v >> 4) & 0xF];
    out += HEX[v & 0xF];
}

// Python's escape set: quotes, backslash and the control characters; with `ascii` also DEL and everything
// above it, as \uXXXX (surrogate pairs above U+FFFF). Runs of plain bytes are copied at once.
void write_string(std::string& out, std::string_view raw, bool ascii) {
    std::string fixed;
    std::string_view text = raw;
    if (!is_valid_utf8(raw)) {
        fixed = sanitize_utf8(raw);
        text = fixed;
    }
    out += '"';
    std::size_t run = 0;  // start of the pending plain run
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const bool plain = b >= 0x20 && b != '"' && b != '\\' && (!ascii || b < 0x7F);
        if (plain) {
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
        std::size_t len = 1;
        switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (b < 0x80) {
                    append_u_escape(out, b);
                } else {
                    // A lead byte of a valid sequence: decode the code point it starts.
                    len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                    char32_t c = b & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
                    for (std::size_t k = 1; k < len; ++k)
                        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
                    if (c >= 0x10000) {
                        const char32_t v = c - 0x10000;
                        append_u_escape(out, 0xD800 + (v >> 10));
                        append_u_escape(out, 0xDC00 + (v & 0x3FF));
                    } else {
                        append_u_escape(out, c);
                    }
                }
        }
        i += len;
        run = i;
    }
    out.append(text.substr(run));
    out += '"';
}

void write_float(std::string& out, double d) {
    if (std::isnan(d))
        out += "NaN";
    else if (std::isinf(d))
        out += d > 0 ? "Infinity" : "-Infinity";
    else
        out += float_text(d);
}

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
                out_ += "null";
                break;
            case Json::value_t::boolean:
                out_ += v.get<bool>() ? "true" : "false";
                break;
            case Json::value_t::number_integer:
                out_ += std::to_string(v.get<int64_t>());
                break;
            case Json::value_t::number_unsigned:
                out_ += std::to_string(v.get<uint64_t>());
                break;
            case Json::value_t::number_float:
                write_float(out_, v.get<double>());
                break;
            case Json::value_t::string:
                write_string(out_, v.get_ref<const std::string&>(), o_.ensure_ascii);
                break;
            case Json::value_t::array:
                array(v, level);
                break;
            case Json::value_t::object:
                object(v, level);
                break;
            case Json::value_t::binary:
                throw std::invalid_argument("binary values have no JSON text");
            case Json::value_t::discarded:
                throw std::invalid_argument("discarded value has no JSON text");
        }
    }

  private:
    void newline(int level) {
        if (o_.indent < 0) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(o_.indent) * static_cast<std::size_t>(level), ' ');
    }

    void array(const Json& v, int level) {
        if (v.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) out_ += item_sep_;
            first = false;
            newline(level + 1);
            value(item, level + 1);
        }
        newline(level);
        out_ += ']';
    }

    void object(const Json& v, int level) {
        if (v.empty()) {
            out_ += "{}";
            return;
        }
        // Keys are compared as their sanitised UTF-8 bytes, which is code-point order.
        std::deque<std::string> fixed;  // sanitised copies of bad keys; a deque never moves them
        std::vector<std::pair<std::string_view, const Json*>> items;
        items.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it)
            if (is_valid_utf8(it.key()))
                items.emplace_back(it.key(), &it.value());
            else
                items.emplace_back(fixed.emplace_back(sanitize_utf8(it.key())), &it.value());
        if (o_.sort_keys)
            std::stable_sort(items.begin(), items.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        out_ += '{';
        bool first = true;
        for (const auto& [key, val] : items) {
            if (!first) out_ += item_sep_;
            first = false;
            newline(level + 1);
            write_string(out_, key, o_.ensure_ascii);
            out_ += key_sep_;
            value(*val, level + 1);
        }
        newline(level);
        out_ += '}';
    }

    std::string& out_;
    const DumpOptions& o_;
    const std::string item_sep_;
    const std::string key_sep_;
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
    DumpOptions o;
    o.sort_keys = true;
    o.ensure_ascii = ascii;
    o.compact = compact;
    return dumps(value, o);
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
