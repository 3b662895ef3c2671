/*
 * Turns text into lower-cased words and looks for a phrase among them by joining neighbouring
 * words. Both sides pass through the same character test, so punctuation and blanks drop out of
 * text and phrase alike.
 */
#include "pipeline/brain/v2/store/word_match.h"

#include <unicode/uchar.h>

#include "common/text.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::store {

namespace {

// Combining marks count because Thai upper and lower vowels and tone marks are not alphanumeric;
// without them a Thai word would break at each mark.
bool word_char(char32_t c) {
    const int8_t type = u_charType(static_cast<UChar32>(c));
    return u_isalnum(static_cast<UChar32>(c)) || type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
           type == U_ENCLOSING_MARK;
}

}  // namespace

std::string word_run_key(std::string_view phrase) {
    std::u32string kept;
    for (char32_t c : common::to_u32(common::lower(phrase)))
        if (word_char(c)) kept.push_back(c);
    return common::from_u32(kept);
}

std::vector<std::string> text_words(std::string_view text, const ThaiWordCutter* cutter) {
    std::vector<std::string> out;
    const std::u32string cps = common::to_u32(common::lower(text));
    std::size_t i = 0;
    while (i < cps.size()) {
        if (!word_char(cps[i])) {
            ++i;
            continue;
        }
        // A run also ends where Thai meets another script, so a Latin word written against a Thai
        // one is split off before the cutter sees the Thai part.
        const bool thai = common::is_thai_char(cps[i]);
        std::size_t j = i;
        while (j < cps.size() && word_char(cps[j]) && common::is_thai_char(cps[j]) == thai) ++j;
        const std::string run = common::from_u32(cps.substr(i, j - i));
        if (!thai) {
            out.push_back(run);
        } else {
            // The cutter splits a word it does not know into letters; such a stretch stays one word.
            const ThaiWordCutter& cut = cutter ? *cutter : ThaiWordCutter::get_instance();
            std::string unknown;
            for (auto& w : cut.cut(run)) {
                if (common::strip(w).empty()) continue;
                if (!cut.contains(w)) {
                    unknown += w;
                    continue;
                }
                if (!unknown.empty()) out.push_back(std::move(unknown));
                // A moved-from string has no specified content, so it is cleared before the next
                // unknown stretch is collected.
                unknown.clear();
                out.push_back(std::move(w));
            }
            if (!unknown.empty()) out.push_back(std::move(unknown));
        }
        i = j;
    }
    return out;
}

bool has_word_run(const std::vector<std::string>& words, std::string_view phrase) {
    const std::string key = word_run_key(phrase);
    if (key.empty()) return false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string joined;
        // Joining stops once the text is as long as the key, since adding words can no longer make
        // it equal.
        for (std::size_t j = i; j < words.size() && joined.size() < key.size(); ++j) {
            joined += words[j];
            if (joined == key) return true;
        }
    }
    return false;
}

}  // namespace pipeline::brain::v2::store
