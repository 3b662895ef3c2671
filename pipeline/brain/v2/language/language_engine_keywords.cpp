// Which intent keywords a message holds: Latin keywords as whole words, Thai keywords anywhere (Thai has
// no spaces) unless the place they occur belongs to a longer keyword.

#include <algorithm>

#include "common/text.h"
#include "pipeline/brain/v2/language/language_engine_internal.h"

namespace pipeline::brain::v2::language::detail {

namespace {

bool ascii_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool has_ascii_letter(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// U+0E00 to U+0E7F are E0 B8 80 to E0 B9 BF in UTF-8.
bool has_thai(std::string_view s) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) == 0xE0 &&
            (static_cast<unsigned char>(s[i + 1]) == 0xB8 || static_cast<unsigned char>(s[i + 1]) == 0xB9))
            return true;
    return false;
}

// "hi" is not in "this": a keyword that begins or ends with a Latin letter or digit needs a non-word
// character (or the text's edge) beside that end.
bool stands_whole(std::string_view text, std::size_t begin, std::size_t end, std::string_view keyword) {
    if (ascii_word_char(keyword.front()) && begin > 0 && ascii_word_char(text[begin - 1])) return false;
    if (ascii_word_char(keyword.back()) && end < text.size() && ascii_word_char(text[end])) return false;
    return true;
}

std::vector<std::size_t> occurrences(std::string_view text, std::string_view keyword) {
    std::vector<std::size_t> at;
    if (keyword.empty()) return at;
    for (std::size_t p = text.find(keyword); p != std::string_view::npos; p = text.find(keyword, p + 1))
        at.push_back(p);
    return at;
}

}  // namespace

KeywordMatcher::KeywordMatcher(std::string_view lowered, const std::vector<std::string>& keywords)
    : text_(lowered) {
    for (const auto& k : keywords) {
        if (!has_thai(k)) continue;
        const std::size_t length = common::cp_length(k);
        for (std::size_t p : occurrences(text_, k)) thai_hits_.push_back({p, p + k.size(), length});
        longest_bytes_ = std::max(longest_bytes_, k.size());
    }
    std::sort(thai_hits_.begin(), thai_hits_.end(),
              [](const Hit& a, const Hit& b) { return a.begin < b.begin; });
}

bool KeywordMatcher::inside_longer(std::size_t begin, std::size_t end, std::size_t length) const {
    const std::size_t from = begin > longest_bytes_ ? begin - longest_bytes_ : 0;
    auto it = std::lower_bound(thai_hits_.begin(), thai_hits_.end(), from,
                               [](const Hit& h, std::size_t b) { return h.begin < b; });
    for (; it != thai_hits_.end() && it->begin < end; ++it)
        if (it->end > begin && it->length > length) return true;
    return false;
}

bool KeywordMatcher::holds(std::string_view keyword) const {
    const std::vector<std::size_t> at = occurrences(text_, keyword);
    if (at.empty()) return false;
    const bool latin = has_ascii_letter(keyword);
    const bool thai = has_thai(keyword);
    const std::size_t length = thai ? common::cp_length(keyword) : 0;
    for (std::size_t p : at) {
        const std::size_t end = p + keyword.size();
        if (latin && !stands_whole(text_, p, end, keyword)) continue;
        if (thai && inside_longer(p, end, length)) continue;
        return true;
    }
    return false;
}

}  // namespace pipeline::brain::v2::language::detail
