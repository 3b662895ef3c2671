// Reading JSON texts as Python's json.loads reads them: NaN and the infinities accepted, a byte-order
// mark and over-deep nesting refused with a clear error.
#include "common/json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace common {

namespace {

// Deeper texts are refused: every later walk over a parsed value (copy, dump, compare) recurses.
constexpr int MAX_DEPTH = 1000;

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
