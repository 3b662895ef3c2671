/*
 * Lets the engines pick procedures by comparing lower-cased words of a question with those of a
 * procedure's name and, on request, its tags.
 */
#include "pipeline/brain/v2/thinking/deliberation_words.h"

#include <algorithm>

#include "common/text.h"

namespace pipeline::brain::v2::thinking {

std::unordered_set<std::string> lower_word_set(const std::string& text) {
    std::unordered_set<std::string> out;
    for (std::string& w : common::split(common::lower(text))) out.insert(std::move(w));
    return out;
}

// `words` must already be lower-cased, as lower_word_set returns them. A tag is compared whole, so
// one containing a space cannot match.
bool names_a_word(const store::Procedure& proc, const std::unordered_set<std::string>& words, bool tags) {
    std::string name = common::lower(proc.name);
    std::replace(name.begin(), name.end(), '_', ' ');
    for (const std::string& w : common::split(name))
        if (words.count(w)) return true;
    if (tags)
        for (const std::string& t : proc.tags)
            if (words.count(common::lower(t))) return true;
    return false;
}

}  // namespace pipeline::brain::v2::thinking
