/*
 * Builds number, title, time and shell-word texts with a few file-local helpers. The number
 * functions take a finished decimal text and only edit its characters, so no rounding happens once
 * commas go in. The time functions split the seconds into a whole part and microseconds, let the C
 * library break down the whole part, and share one formatter. Title casing and shell splitting are
 * single passes from left to right that carry a small state from character to character.
 */
#include "common/pyform.h"

#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <cmath>
#include <ctime>
#include <stdexcept>

#include "common/num.h"
#include "common/text.h"

namespace common {
namespace {

// Inserts commas into the integer digits of a fixed-notation number ("-1234567.5" -> "-1,234,567.5").
std::string group_digits(const std::string& fixed) {
    // The sign is left out of the digit count; counted in, it would turn -123 into -,123.
    std::size_t begin = fixed.starts_with('-') ? 1 : 0;
    std::size_t end = fixed.find('.');
    if (end == std::string::npos) end = fixed.size();
    for (std::size_t i = begin; i < end; ++i) {
        if (fixed[i] < '0' || fixed[i] > '9') return fixed;  // nan, inf
    }
    std::string out = fixed.substr(0, begin);
    const std::size_t digits = end - begin;
    for (std::size_t i = 0; i < digits; ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three: 1234567 gets them at i = 1 (6 left) and i = 4 (3 left). The i > 0 test keeps 999
        // from starting with one.
        if (i > 0 && (digits - i) % 3 == 0) out += ',';
        out += fixed[begin + i];
    }
    out += fixed.substr(end);
    return out;
}

// Returns a string because a title mapping can be longer than its character: sharp s becomes "Ss".
// If ICU reports an error the character comes back unchanged.
std::string title_char(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    const std::string one = from_cp(c);
    // The whole one-character text is the segment, so no word-break iterator is needed.
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToTitle("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, nullptr,
                              icu::StringPiece(one.data(), static_cast<int32_t>(one.size())), sink, nullptr,
                              status);
    return U_SUCCESS(status) ? out : one;
}

std::string lower_char(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return lower(from_cp(c));
}

struct Split {
    std::time_t secs;
    long micros;
};

Split split_time(double t) {
    // Rounding down rather than toward zero keeps the fraction non-negative: -0.5 becomes second
    // -1 plus 500000 microseconds.
    double whole = std::floor(t);
    double us = std::nearbyint((t - whole) * 1e6);  // the default rounding mode: half to even
    // A fraction such as .9999996 rounds to 1000000 microseconds, which would not fit six digits,
    // so it is carried into the next second.
    if (us >= 1e6) {
        whole += 1;
        us -= 1e6;
    }
    return {static_cast<std::time_t>(whole), static_cast<long>(us)};
}

std::string iso_text(const std::tm& tm, long micros) {
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (micros) n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06ld", micros);
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string grouped_text(double x, int decimals) { return group_digits(fixed_text(x, decimals)); }

std::string grouped_int(int64_t n) { return group_digits(std::to_string(n)); }

// The product is formed in binary before rounding: 0.125 gives exactly 12.5, a tie that goes to
// the even 12.
std::string percent_text(double x, int decimals) { return fixed_text(x * 100.0, decimals) + "%"; }

std::string py_title(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool previous_cased = false;
    const std::u32string u = to_u32(s);
    for (std::size_t i = 0; i < u.size(); ++i) {
        const char32_t c = u[i];
        if (c == U'\u03A3' && previous_cased) {
            // A capital sigma lowers to the final form when no cased letter follows it in the word.
            std::size_t j = i + 1;
            while (j < u.size() && u_hasBinaryProperty(static_cast<UChar32>(u[j]), UCHAR_CASE_IGNORABLE)) ++j;
            const bool final = j >= u.size() || !u_hasBinaryProperty(static_cast<UChar32>(u[j]), UCHAR_CASED);
            out += final ? "\u03C2" : "\u03C3";
            // previous_cased is left true, as sigma is itself a cased letter.
            continue;
        }
        out += previous_cased ? lower_char(c) : title_char(c);
        // The property is read from the original character, not from its mapped text, which may be
        // several characters long.
        previous_cased = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
    }
    return out;
}

std::string iso_local(double epoch_seconds) {
    const Split t = split_time(epoch_seconds);
    std::tm tm{};
    ::localtime_r(&t.secs, &tm);
    return iso_text(tm, t.micros);
}

std::string iso_utc(double epoch_seconds) {
    const Split t = split_time(epoch_seconds);
    std::tm tm{};
    ::gmtime_r(&t.secs, &tm);
    return iso_text(tm, t.micros) + "+00:00";
}

// The open quote decides how each character is read, and in_word tells an empty word from no word
// at all.
std::vector<std::string> shell_split(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;  // a word has begun (an empty pair of quotes begins one too)
    enum class Quote { none, single, dbl } quote = Quote::none;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == Quote::single) {
            if (c == '\'') quote = Quote::none;
            else word += c;
        } else if (quote == Quote::dbl) {
            if (c == '"') {
                quote = Quote::none;
            } else if (c == '\\') {
                if (i + 1 >= text.size()) throw std::invalid_argument("No escaped character");
                const char next = text[++i];
                // Before any other character the backslash stays in the word, so \n inside double
                // quotes remains two characters.
                if (next != '"' && next != '\\') word += '\\';
                word += next;
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) words.push_back(std::move(word));
            // A moved-from string has an unspecified content, so it is cleared before the next
            // word uses it.
            word.clear();
            in_word = false;
        } else {
            // Set before the character is examined, so a bare pair of quotes still yields an empty
            // word.
            in_word = true;
            if (c == '\'') {
                quote = Quote::single;
            } else if (c == '"') {
                quote = Quote::dbl;
            } else if (c == '\\') {
                if (i + 1 >= text.size()) throw std::invalid_argument("No escaped character");
                word += text[++i];
            } else {
                word += c;
            }
        }
    }
    if (quote != Quote::none) throw std::invalid_argument("No closing quotation");
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace common
