#pragma once
// UTF-8 text helpers. Every length, index and slice here counts Unicode code points, never bytes.
// All functions are pure and safe to call from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Replaces every invalid UTF-8 sequence with U+FFFD, so the result is always valid UTF-8.
std::string sanitize_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Conversions between UTF-8 and code points (invalid input is sanitised first).
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
std::string from_cp(char32_t c);

std::size_t cp_length(std::string_view s);
// First `count` code points from code point `start` (clamped, like a Python slice s[start:start+count]).
std::string cp_substr(std::string_view s, std::size_t start, std::size_t count = std::string::npos);
// Python slice s[start:stop] with negative indexes counted from the end; nullopt means "open".
std::string cp_slice(std::string_view s, std::optional<long> start, std::optional<long> stop = std::nullopt);
// Python s[:n] / s[-n:] shorthands.
std::string cp_prefix(std::string_view s, std::size_t n);
std::string cp_suffix(std::string_view s, std::size_t n);

// Full Unicode case mapping (ICU), as Python's str.lower()/str.upper().
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// Character classes with Python's str.isspace()/isalpha()/isdigit()/isalnum() meaning.
bool is_space(char32_t c);
bool is_alpha(char32_t c);
bool is_digit(char32_t c);  // Numeric_Type Decimal or Digit (Thai digits, ², ①, ₃, Ethiopic ፩ included)
bool is_alnum(char32_t c);

// Python str.strip()/lstrip()/rstrip(): with no `chars`, the Unicode white-space set.
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
std::string strip(std::string_view s, std::string_view chars);

// Python str.split(): on runs of Unicode white space, no empty items.
std::vector<std::string> split(std::string_view s);
// Python str.split(sep, maxsplit): on an exact separator, empty items kept. `sep` must not be empty.
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// Number of non-overlapping occurrences, as Python's str.count.
std::size_t count_of(std::string_view s, std::string_view needle);

// Thai-block (U+0E00..U+0E7F) code points, and their share of all code points (0.0 for empty text).
std::size_t thai_count(std::string_view s);
double thai_share(std::string_view s);
bool is_thai_char(char32_t c);
// ASCII letters A-Z, a-z.
std::size_t ascii_letter_count(std::string_view s);

}  // namespace common
