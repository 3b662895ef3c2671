/*
 * Builds a verse by joining stanzas of four lines. For each stanza it shuffles the topic's phrases
 * and two rhyme groups, then sets a phrase before a word from a group, so lines one and two rhyme
 * by the first group and lines three and four by the second. When the phrases run out, words
 * walked from the concept graph fill the line, and a fixed phrase does so when there are none.
 */
#include "pipeline/brain/v2/generate/verse_generator.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/text.h"
#include "pipeline/brain/v2/generate/generative_tables.h"
#include "pipeline/brain/v2/generate/generative_text.h"

namespace pipeline::brain::v2::generate {
namespace {

// Table rows have a fixed width, so a shorter row ends in empty entries, which are dropped here.
template <std::size_t N>
std::vector<std::string> filled(const std::array<std::string_view, N>& items) {
    std::vector<std::string> out;
    for (auto s : items)
        if (!s.empty()) out.emplace_back(s);
    return out;
}

// An exact topic match wins; otherwise the "default" row is used, and the list is empty only when
// neither gives a phrase.
std::vector<std::string> phrases_of(const std::string& topic) {
    for (const auto& row : kVersePhrases)
        if (row.topic == topic) return filled(row.phrases);
    for (const auto& row : kVersePhrases)
        if (row.topic == "default") return filled(row.phrases);
    return {};
}

}  // namespace

std::string VerseGenerator::stanza(const std::string& topic, std::mt19937_64& rng) const {
    // All random choices draw from `rng` in this order, so moving a shuffle changes the verse that
    // a given seed yields.
    auto phrases = phrases_of(topic);
    std::shuffle(phrases.begin(), phrases.end(), rng);
    std::vector<const RhymeGroup*> groups;
    for (const auto& g : kRhymeGroups) groups.push_back(&g);
    std::shuffle(groups.begin(), groups.end(), rng);
    auto words1 = filled(groups[0]->words), words2 = filled(groups[1]->words);
    std::shuffle(words1.begin(), words1.end(), rng);
    std::shuffle(words2.begin(), words2.end(), rng);
    // A group with a single word falls back to its key, so the second line does not repeat the
    // first one's end word.
    auto second = [](const std::vector<std::string>& w, std::string_view key) {
        return w.size() > 1 ? w[1] : std::string(key);
    };
    std::vector<std::string> extra;
    if (graph_ && graph_->is_built())
        for (const auto& [w, r] : graph_->walk(gen_content_words(topic), rng, 10))
            if (common::cp_length(w) >= 2) extra.push_back(w);

    std::size_t next_phrase = 0;
    auto line = [&](const std::string& end_word) {
        std::string body;
        if (next_phrase < phrases.size()) {
            body = phrases[next_phrase++];
        } else if (!extra.empty()) {
            std::vector<std::string> pick = extra;
            std::shuffle(pick.begin(), pick.end(), rng);
            pick.resize(std::min<std::size_t>(3, pick.size()));
            body = common::join(pick, "");
        } else {
            body = "ผืนแผ่นดินกว้าง";
        }
        // Only the body is cut, to 18 code points; the end word stays whole because it carries the
        // rhyme.
        return common::cp_prefix(body, 18) + end_word;
    };
    std::string l1 = line(words1.front());
    std::string l2 = line(second(words1, groups[0]->key));
    std::string l3 = line(words2.front());
    std::string l4 = line(second(words2, groups[1]->key));
    return "    " + l1 + "\n" + l2 + "\n" + "    " + l3 + "\n" + l4;
}

bool VerseGenerator::has_phrases_for(const std::string& topic) {
    return topic != "default" && std::any_of(kVersePhrases.begin(), kVersePhrases.end(),
                                             [&](const auto& row) { return row.topic == topic; });
}

GeneratedResult VerseGenerator::generate_klon_suphap(std::mt19937_64& rng, const std::string& topic,
                                                     int stanzas) const {
    if (stanzas > kMaxStanzas)
        throw std::invalid_argument("at most " + std::to_string(kMaxStanzas) + " stanzas can be written at once");
    std::vector<std::string> built;
    for (int k = 0; k < stanzas; ++k) built.push_back(stanza(topic, rng));
    GeneratedResult r;
    // Zero or a negative count skips the loop and gives a result without text.
    if (built.empty()) {
        r.method = "verse_fail";
        return r;
    }
    r.text = common::join(built, "\n\n");
    r.method = "verse_klon_suphap";
    r.confidence = 0.5;
    r.concepts_used = {topic};
    return r;
}

}  // namespace pipeline::brain::v2::generate
