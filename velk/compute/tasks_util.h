#pragma once
// Helpers shared by the task processors: payload reading with type checks and caps, the word cleaning
// and splitting rules every processor uses, and Python-compatible slicing and patterns. Internal to
// velk/compute; pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json.h"

namespace velk::compute::util {

// payload[key] as text (default when absent). A non-text value or a text past MAX_TEXT_CHARS throws
// TaskError. Invalid UTF-8 is replaced.
std::string get_text(const common::Json& payload, std::string_view key, std::string_view fallback = "");
// payload[key] as an integer (booleans count as 0 and 1, as the task format always allowed).
int64_t get_int(const common::Json& payload, std::string_view key, int64_t fallback);
// Throws TaskError unless the payload is a map.
void require_map(const common::Json& payload);

// True when the text is empty or all white space.
bool blank(std::string_view text);

// The word-cleaning rule: keep only ASCII lower-case letters, ASCII digits and Thai-block characters.
std::string clean_word(std::string_view word);
// Keeps only the code points for which keep(c) is true.
template <class Pred>
std::string keep_chars(std::string_view text, Pred keep);

// Pieces of the text between runs of '.', '!' and '?' (Python re.split("[.!?]+")): empty pieces kept.
std::vector<std::string> split_at_sentence_marks(std::string_view text);

// "th" when Thai characters are more than 0.3 of the text's [a-zA-Z + Thai block] letters, else "en".
std::string language_hint(std::string_view text);

// The number of leading items Python's seq[:n] keeps from a sequence of `size` items (n may be negative).
std::size_t py_head(int64_t n, std::size_t size);

// Turns a pattern written in Python's syntax into PCRE2's: \s and \S become Python's white-space set
// (str.isspace), which is wider than PCRE2's (U+001C..U+001F) and narrower (U+180E).
std::string py_pattern(std::string_view pattern);

// Set lookup over a table word list.
class WordSet {
  public:
    explicit WordSet(std::span<const std::string_view> words);
    bool contains(std::string_view w) const { return set_.count(w) > 0; }

  private:
    std::unordered_set<std::string_view> set_;
};

// Joins the first `n` items of `items` with `sep`.
std::string join_first(const std::vector<std::string>& items, std::size_t n, std::string_view sep);

// Sorted copy helpers for result ordering: indices of `values` by value descending, stable.
std::vector<std::size_t> order_desc(const std::vector<double>& values);

}  // namespace velk::compute::util

#include "common/text.h"

namespace velk::compute::util {

template <class Pred>
std::string keep_chars(std::string_view text, Pred keep) {
    std::u32string out;
    for (char32_t c : common::to_u32(text))
        if (keep(c)) out.push_back(c);
    return common::from_u32(out);
}

}  // namespace velk::compute::util
