/*
 * Reads typed values out of task payloads and holds the text, slicing and pattern rules the
 * processors share. The payload readers report a bad value by throwing TaskError, and a processor
 * checks the payload with require_map before it reads keys. Some text functions walk raw UTF-8
 * bytes and others decode to code points first, which decides how each one treats non-ASCII input.
 * Nothing here keeps state between calls.
 */
#include "velk/compute/tasks_util.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "common/text.h"
#include "velk/compute/tasks.h"

namespace velk::compute::util {

namespace {

// Python's str.isspace() set, written as the inside of a PCRE2 character class.
constexpr std::string_view PY_SPACE_SET =
    R"(\t-\r\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";

}  // namespace

void require_map(const common::Json& payload) {
    if (!payload.is_object()) throw TaskError("payload must be a map");
}

std::string get_text(const common::Json& payload, std::string_view key, std::string_view fallback) {
    const auto it = payload.find(std::string(key));
    if (it == payload.end()) return std::string(fallback);
    if (!it->is_string()) throw TaskError(std::string(key) + " must be a text");
    const auto& raw = it->get_ref<const std::string&>();
    // Repair comes before the length check, so the cap applies to the text that is really
    // returned.
    std::string text = common::is_valid_utf8(raw) ? raw : common::sanitize_utf8(raw);
    // Bytes bound code points from above, so most texts skip the count.
    if (text.size() > MAX_TEXT_CHARS && common::cp_length(text) > MAX_TEXT_CHARS)
        throw TaskError(std::string(key) + " is too long (max " + std::to_string(MAX_TEXT_CHARS) +
                        " characters)");
    return text;
}

int64_t get_int(const common::Json& payload, std::string_view key, int64_t fallback) {
    const auto it = payload.find(std::string(key));
    if (it == payload.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    // Unsigned values also pass is_number_integer, so they are handled first: 2^63 is clamped to
    // INT64_MAX here instead of turning negative in the signed read below.
    if (it->is_number_unsigned()) {
        const auto u = it->get<uint64_t>();
        return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    // Floats, numeric texts and null end here too; 3.0 is refused, not rounded.
    throw TaskError(std::string(key) + " must be an integer");
}

bool blank(std::string_view text) {
    for (char32_t c : common::to_u32(text))
        if (!common::is_space(c)) return false;
    return true;
}

// Upper-case letters are dropped, not folded: "Cat1" gives "at1". A caller that wants them kept
// must lower-case the word first.
std::string clean_word(std::string_view word) {
    // Works on the UTF-8 bytes: the Thai block U+0E00..U+0E7F is E0 B8 xx and E0 B9 xx.
    std::string out;
    out.reserve(word.size());
    for (std::size_t i = 0; i < word.size();) {
        const auto b = static_cast<unsigned char>(word[i]);
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // The bound guarantees that all three bytes exist; a Thai character cut off at the end is
        // skipped below instead of copied in part.
        if (b == 0xE0 && i + 2 < word.size()) {
            const auto b1 = static_cast<unsigned char>(word[i + 1]);
            if (b1 == 0xB8 || b1 == 0xB9) {
                out.append(word.substr(i, 3));
                i += 3;
                continue;
            }
        }
        // Skip one whole code point.
        std::size_t len = 1;
        if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        // A truncated sequence can push i past the end, which the loop condition absorbs.
        i += len;
    }
    return out;
}

// "Hi!? Yes." gives "Hi", " Yes" and "": the run "!?" splits once, and the final mark leaves an
// empty last piece. Empty input gives one empty piece, so the result is never empty.
std::vector<std::string> split_at_sentence_marks(std::string_view text) {
    std::vector<std::string> pieces;
    std::string cur;
    bool in_run = false;
    // Walking bytes is enough, because an ASCII mark never occurs inside a multi-byte UTF-8
    // sequence.
    for (char c : text) {
        const bool mark = c == '.' || c == '!' || c == '?';
        if (mark) {
            if (!in_run) {
                pieces.push_back(std::move(cur));
                // A moved-from string has unspecified content, so it must be cleared before reuse.
                cur.clear();
            }
            in_run = true;
        } else {
            in_run = false;
            cur.push_back(c);
        }
    }
    pieces.push_back(std::move(cur));
    return pieces;
}

std::string language_hint(std::string_view text) {
    std::size_t thai = 0, alpha = 0;
    for (char32_t c : common::to_u32(text)) {
        if (c >= 0x0E00 && c <= 0x0E7F) {
            ++thai;
            ++alpha;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            ++alpha;
        }
    }
    // The alpha test avoids dividing by zero; text without letters is "en". The limit is strict: 3
    // Thai letters of 10 give "en", 4 of 10 give "th".
    return alpha > 0 && static_cast<double>(thai) / static_cast<double>(alpha) > 0.3 ? "th" : "en";
}

std::size_t py_head(int64_t n, std::size_t size) {
    if (n >= 0) return static_cast<uint64_t>(n) < size ? static_cast<std::size_t>(n) : size;
    // Adding 1 before negating avoids overflow for INT64_MIN. For n = -2 and size 5, drop is 2 and
    // 3 items are kept.
    const uint64_t drop = static_cast<uint64_t>(-(n + 1)) + 1;
    return drop >= size ? 0 : size - static_cast<std::size_t>(drop);
}

std::string py_pattern(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 64);
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // An escape is consumed as a pair, so "\[" or "\]" cannot change in_class. A lone trailing
        // backslash is copied as it is.
        if (c == '\\' && i + 1 < pattern.size()) {
            const char e = pattern[i + 1];
            ++i;
            if (e == 's') {
                // Inside a class only the bare members are spliced in, since the brackets are
                // already open.
                if (in_class)
                    out.append(PY_SPACE_SET);
                else
                    out.append("[").append(PY_SPACE_SET).append("]");
            } else if (e == 'S') {
                // A negated set cannot be written as a list of members inside another class.
                if (in_class) throw std::logic_error("\\S inside a character class is not supported");
                out.append("[^").append(PY_SPACE_SET).append("]");
            } else {
                out.push_back('\\');
                out.push_back(e);
            }
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out.push_back(c);
            // A ']' right after '[' or '[^' is a literal member.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') out.push_back(pattern[++i]);
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') out.push_back(pattern[++i]);
            continue;
        }
        if (in_class && c == ']') in_class = false;
        out.push_back(c);
    }
    return out;
}

// The set stores views, not copies, so the characters behind the words must outlive it.
WordSet::WordSet(std::span<const std::string_view> words) : set_(words.begin(), words.end()) {}

std::string join_first(const std::vector<std::string>& items, std::size_t n, std::string_view sep) {
    std::string out;
    // An n beyond the list joins everything, and n = 0 gives an empty text.
    for (std::size_t i = 0; i < items.size() && i < n; ++i) {
        if (i) out.append(sep);
        out.append(items[i]);
    }
    return out;
}

std::vector<std::size_t> order_desc(const std::vector<double>& values) {
    std::vector<std::size_t> idx(values.size());
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    // Ties keep their input order: {0.2, 0.9, 0.2} gives 1, 0, 2. The values must not include NaN,
    // which has no place in the ordering the sort requires.
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
    return idx;
}

}  // namespace velk::compute::util
