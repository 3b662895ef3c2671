/*
 * Judges by shared words whether a found entry is about the question asked. An exact match of the
 * normalised texts settles it at once; otherwise the question is cut down to its content words and
 * these are looked up in the entry's question, title and tags. Where the entry came from then
 * decides how many of them must be found.
 */
#include "pipeline/brain/v2/hub/knowledge_relevance.h"

#include <algorithm>
#include <unordered_set>

#include "common/text.h"
#include "pipeline/brain/v2/hub/knowledge_memory.h"
#include "pipeline/brain/v2/hub/knowledge_memory_internal.h"
#include "pipeline/brain/v2/hub/knowledge_search_internal.h"
#include "pipeline/brain/v2/hub/knowledge_search_tables.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

bool ignored(const std::string& w) {
    // Counts characters, not bytes: one Thai letter takes three bytes but is still a single
    // character.
    if (common::cp_length(w) <= 1) return true;
    return std::find(RELEVANCE_IGNORED_WORDS.begin(), RELEVANCE_IGNORED_WORDS.end(), w) !=
               RELEVANCE_IGNORED_WORDS.end() ||
           is_search_stop_word(w) || is_signal_word(w);
}

bool learned_from_teacher(const Json& entry) {
    return knowledge_text_field(entry, "subject") == "teacher_learned" ||
           knowledge_text_field(entry, "source") == "gpt4o_teacher";
}

}  // namespace

std::vector<std::string> content_words(const std::string& question) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (auto& w : store::text_words(question))
        if (!ignored(w) && seen.insert(w).second) out.push_back(std::move(w));
    return out;
}

bool entry_relevant(const Json& entry, const std::string& question) {
    if (!entry.is_object()) return false;
    const std::string asked = common::strip(normalise_query(question));
    const std::string own_question = knowledge_text_field(entry, "question");
    const std::string title = knowledge_text_field(entry, "title");
    for (const std::string* text : {&own_question, &title})
        if (!text->empty() && common::strip(normalise_query(*text)) == asked) return true;

    const std::vector<std::string> wanted = content_words(question);
    if (wanted.empty()) return false;
    // The line breaks keep the last word of one field from running into the first word of the
    // next.
    std::string about = own_question + "\n" + title;
    for (const auto& tag : entry_tags(entry)) about += "\n" + tag;
    const std::vector<std::string> words = store::text_words(about);
    // An English plural also finds its singular: "leap years" is about the "leap year" entry.
    const auto holds = [&](const std::string& w) {
        if (store::has_word_run(words, w)) return true;
        // The length test leaves short words such as "gas" whole.
        return w.size() > 3 && w.back() == 's' && store::has_word_run(words, w.substr(0, w.size() - 1));
    };
    std::size_t found = 0;
    for (const auto& w : wanted)
        if (holds(w)) ++found;
    if (learned_from_teacher(entry)) return found == wanted.size();
    // Strictly more than half: of four words three must be found, since 2 * 2 > 4 is false.
    return found * 2 > wanted.size();
}

}  // namespace pipeline::brain::v2::hub
