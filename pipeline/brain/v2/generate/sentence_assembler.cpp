/*
 * Builds a paragraph about a topic from three models and the facts the caller passes in. Topic
 * words and a graph walk give the concept words, the flow model gives a sequence of sentence
 * types, and each type becomes one template whose slots take facts or words. The sentences are
 * then joined with connectors, shortened to the length limit and scored. The assembler's methods
 * are const: what changes during a run is the caller's random engine, the connector rotation and
 * the set of used words, which steers later sentences towards words not yet seen.
 */
#include "pipeline/brain/v2/generate/sentence_assembler.h"

#include <algorithm>
#include <set>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/generative_tables.h"
#include "pipeline/brain/v2/generate/generative_text.h"

namespace pipeline::brain::v2::generate {
namespace {

// Several sentence types can share a kind, and with it one place in the rotation; a type not
// listed here counts as an addition.
std::string_view connector_kind(std::string_view type) {
    if (type == "contrast" || type == "comparison") return "contrast";
    if (type == "cause") return "cause";
    if (type == "sequence") return "sequence";
    if (type == "summary") return "conclusion";
    if (type == "example") return "example";
    return "addition";
}

// A slot is exactly one ASCII capital in braces, such as {S}. The length test comes first so that
// the two look-ahead reads stay inside the string.
bool is_slot_at(const std::string& s, std::size_t i) {
    return i + 2 < s.size() && s[i] == '{' && s[i + 1] >= 'A' && s[i + 1] <= 'Z' && s[i + 2] == '}';
}

// The limit counts code points. A longer text loses its last, possibly broken, word: "one two
// three" with limit 10 is first "one two th", then "one two". Without a blank the hard cut stays.
std::string clip(const std::string& text, std::size_t limit) {
    if (common::cp_length(text) <= limit) return text;
    std::string cut = common::cp_prefix(text, limit);
    auto blank = cut.rfind(' ');
    if (blank != std::string::npos) cut.resize(blank);
    return cut;
}

// A lone space character is kept as it is, even a tab; only runs of two or more become one plain
// blank. Empty slots leave such runs behind.
std::string collapse_blanks(const std::string& s) {
    std::u32string u = common::to_u32(s), out;
    for (std::size_t i = 0; i < u.size();) {
        if (common::is_space(u[i])) {
            std::size_t j = i;
            while (j < u.size() && common::is_space(u[j])) ++j;
            if (j - i >= 2) out.push_back(U' ');
            else out.push_back(u[i]);
            i = j;
        } else {
            out.push_back(u[i++]);
        }
    }
    return common::strip(common::from_u32(out));
}

// Fills the slots of one template in the order they occur.
class SlotFiller {
  public:
    // Holds references to both word lists, so they must outlive the filler. There is at most one
    // fact, and the first D, C or R slot that asks for it uses it up.
    SlotFiller(const std::vector<std::string>& topic_words, const std::vector<std::string>& available,
               const std::optional<std::string>& seed_fact)
        : topic_(topic_words), available_(available) {
        if (seed_fact) facts_.push_back(*seed_fact);
    }

    // D, C and R prefer the fact, clipped to their own limit, and fall back to concept words;
    // other letters except S take a single word.
    std::string value(char letter) {
        switch (letter) {
        case 'S': return topic_.empty() ? std::string("สิ่งนี้") : topic_.front();
        case 'D': return fact_or(100) ? *fact_ : phrase(3);
        case 'C': return fact_or(80) ? *fact_ : next_word();
        case 'R': return fact_or(80) ? *fact_ : phrase(2);
        default: return next_word();
        }
    }

  private:
    bool fact_or(std::size_t limit) {
        if (next_fact_ >= facts_.size()) return false;
        fact_ = clip(facts_[next_fact_++], limit);
        return true;
    }
    // Once every word has been used, the first one is repeated, so the result is empty only when
    // there are no words at all.
    std::string next_word() {
        for (const auto& w : available_)
            if (!used_.count(w)) {
                used_.insert(w);
                return w;
            }
        return available_.empty() ? std::string() : available_.front();
    }
    // Takes up to n unused words, or the first n again when none is left. With words a b c d and
    // no fact, D gives "a b c", a following C gives "d", and a following R starts over with "a b".
    std::string phrase(std::size_t n) {
        std::vector<std::string> picked;
        for (const auto& w : available_) {
            if (picked.size() >= n) break;
            if (!used_.count(w)) picked.push_back(w);
        }
        if (picked.empty())
            for (std::size_t k = 0; k < n && k < available_.size(); ++k) picked.push_back(available_[k]);
        for (const auto& w : picked) used_.insert(w);
        return common::join(picked, " ");
    }

    const std::vector<std::string>& topic_;
    const std::vector<std::string>& available_;
    std::vector<std::string> facts_;
    std::size_t next_fact_ = 0;
    std::optional<std::string> fact_;
    std::set<std::string> used_;
};

}  // namespace

std::string next_connector(const std::string& sent_type, ConnectorRotation& rotation) {
    auto kind = connector_kind(sent_type);
    for (const auto& row : kConnectors) {
        if (row.kind != kind) continue;
        // The connectors of a row end at the first empty entry. At least one must come before it,
        // because the position is taken modulo this count.
        std::size_t count = 0;
        while (count < row.connectors.size() && !row.connectors[count].empty()) ++count;
        // A kind seen for the first time starts at 0. The stored position only grows and wraps on
        // use: with three connectors, positions 0 to 3 give entries 0, 1, 2 and 0.
        std::size_t& pos = rotation[std::string(kind)];
        std::string c(row.connectors[pos % count]);
        ++pos;
        return c;
    }
    return "";
}

std::string join_sentences(const std::vector<std::string>& sentences, const std::vector<std::string>& flow,
                           ConnectorRotation& rotation) {
    std::string out;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        if (i == 0) {
            out = sentences[0];
            continue;
        }
        // A flow shorter than the list of sentences is allowed; the rest are joined as additions.
        std::string c = next_connector(i < flow.size() ? flow[i] : std::string("addition"), rotation);
        out += c.empty() ? " " + sentences[i] : " " + c + " " + sentences[i];
    }
    return out;
}

// The parts add up to at most 0.3 for length, 0.3 for concepts, 0.2 for topic words and 0.2 for
// variety. A text of 100 code points with 4 of 10 concepts, 1 of 2 topic words and 15 distinct
// words out of 20 scores 0.3 + 0.12 + 0.1 + 0.15 = 0.67.
double score_text(const std::string& text, const std::vector<std::string>& concepts, const std::string& topic) {
    std::size_t len = common::cp_length(text);
    if (text.empty() || len < 20) return 0.0;
    double score = len > 500 ? 0.2 : (len >= 30 ? 0.3 : 0.1);
    std::size_t nc = std::min<std::size_t>(concepts.size(), 10);
    if (nc > 0) {
        std::size_t hit = 0;
        for (std::size_t k = 0; k < nc; ++k)
            if (text.find(concepts[k]) != std::string::npos) ++hit;
        score += 0.3 * static_cast<double>(hit) / static_cast<double>(nc);
    }
    auto topic_words = gen_words(topic);
    if (!topic_words.empty()) {
        std::size_t hit = 0;
        for (const auto& w : topic_words)
            if (text.find(w) != std::string::npos) ++hit;
        score += 0.2 * static_cast<double>(hit) / static_cast<double>(topic_words.size());
    }
    auto words = gen_words(text);
    if (!words.empty()) {
        std::set<std::string> distinct(words.begin(), words.end());
        score += 0.2 * static_cast<double>(distinct.size()) / static_cast<double>(words.size());
    }
    return std::min(score, 1.0);
}

std::string SentenceAssembler::sentence(const std::string& sent_type, const std::vector<std::string>& topic_words,
                                        const std::vector<std::string>& concept_words,
                                        const std::set<std::string>& used,
                                        const std::optional<std::string>& seed_fact, std::mt19937_64& rng) const {
    try {
        std::string templ;
        auto learned = bank_.get_random_pattern(sent_type, rng);
        // A learned skeleton must have been seen at least three times and pass the check;
        // otherwise a built-in template is drawn.
        if (learned && learned->frequency >= 3 && skeleton_is_clean(learned->templ)) {
            templ = learned->templ;
        } else {
            const FallbackTemplates* row = nullptr;
            for (const auto& r : kFallbackTemplates)
                if (r.type == sent_type) row = &r;
            if (!row)
                for (const auto& r : kFallbackTemplates)
                    if (r.type == "general") row = &r;
            std::size_t count = 0;
            while (count < row->templates.size() && !row->templates[count].empty()) ++count;
            // Both ends of the distribution are inclusive, hence count - 1; a row needs at least
            // one template.
            templ = std::string(row->templates[std::uniform_int_distribution<std::size_t>(0, count - 1)(rng)]);
        }
        std::vector<std::string> available;
        for (const auto& w : concept_words)
            if (!used.count(w)) available.push_back(w);
        // With every concept already used, repeating words is preferred to leaving slots empty.
        if (available.empty()) available = concept_words;

        // Each letter is listed once, at its first occurrence, so a slot that appears twice gets
        // the same value in both places and takes only one fact or word.
        std::vector<char> letters;
        for (std::size_t i = 0; i < templ.size(); ++i)
            if (is_slot_at(templ, i) && std::find(letters.begin(), letters.end(), templ[i + 1]) == letters.end())
                letters.push_back(templ[i + 1]);
        SlotFiller filler(topic_words, available, seed_fact);
        std::string text = templ;
        for (char letter : letters)
            text = common::replace_all(text, std::string("{") + letter + "}", filler.value(letter));
        // Slots still present now came in with the inserted facts or words; they are dropped.
        std::string cleaned;
        for (std::size_t i = 0; i < text.size();) {
            if (is_slot_at(text, i)) i += 3;
            else cleaned.push_back(text[i++]);
        }
        return collapse_blanks(cleaned);
    } catch (const std::exception& ex) {
        // The empty string makes assemble_paragraph skip this sentence, so a failure costs one
        // sentence and not the paragraph.
        common::logger("cognara.v2.generative_engine").debug("Sentence assembly failed: {}", ex.what());
        return "";
    }
}

std::string SentenceAssembler::assemble_sentence(const std::string& sent_type,
                                                 const std::vector<std::string>& topic_words,
                                                 const std::vector<std::string>& concept_words,
                                                 std::mt19937_64& rng) const {
    return sentence(sent_type, topic_words, concept_words, {}, std::nullopt, rng);
}

GeneratedResult SentenceAssembler::assemble_paragraph(const std::string& topic, std::mt19937_64& rng,
                                                      const std::string& intent,
                                                      const std::vector<std::string>& seed_facts,
                                                      std::size_t n_sentences, std::size_t max_length) const {
    auto topic_words = gen_content_words(topic);
    std::set<std::string> topic_set(topic_words.begin(), topic_words.end());
    std::vector<std::string> concepts;
    // Topic words are left out because they fill the S slot and are scored separately.
    for (const auto& [w, r] : graph_.walk(topic_words, rng, 25))
        if (!topic_set.count(w) && w != topic) concepts.push_back(w);
    // The first three facts add up to eight new words each, so the concepts also cover what the
    // facts speak about.
    for (std::size_t f = 0; f < seed_facts.size() && f < 3; ++f) {
        std::size_t added = 0;
        for (const auto& w : gen_content_words(seed_facts[f])) {
            if (added >= 8) break;
            if (topic_set.count(w) || common::cp_length(w) < 2) continue;
            if (std::find(concepts.begin(), concepts.end(), w) != concepts.end()) continue;
            concepts.push_back(w);
            ++added;
        }
    }
    if (concepts.empty()) concepts = topic_words;
    auto flow = flow_.generate_flow(intent, rng, n_sentences);

    ConnectorRotation rotation;
    std::vector<std::string> sentences;
    std::set<std::string> used;
    for (std::size_t i = 0; i < flow.size(); ++i) {
        std::optional<std::string> fact;
        // Facts are paired with sentences by position; those beyond the end of the flow are not
        // placed.
        if (i < seed_facts.size()) fact = seed_facts[i];
        std::string s = sentence(flow[i], topic_words, concepts, used, fact, rng);
        if (s.empty()) continue;
        // Must run before the sentence is moved into the list below.
        for (auto& w : gen_words(s)) used.insert(std::move(w));
        sentences.push_back(std::move(s));
    }
    GeneratedResult result;
    if (sentences.empty()) return result;
    std::string text = join_sentences(sentences, flow, rotation);
    // Whole sentences are dropped from the end, and the rest is joined anew because the connectors
    // are part of the text.
    while (common::cp_length(text) > max_length && !sentences.empty()) {
        sentences.pop_back();
        std::vector<std::string> cut(flow.begin(), flow.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(sentences.size(), flow.size())));
        text = join_sentences(sentences, cut, rotation);
    }
    result.text = text;
    result.method = "generative";
    result.confidence = score_text(text, concepts, topic);
    result.concepts_used.assign(concepts.begin(), concepts.begin() + static_cast<std::ptrdiff_t>(
                                                                     std::min<std::size_t>(concepts.size(), 10)));
    result.pattern_used = common::join(flow, "|");
    result.flow_used = intent;
    return result;
}

}  // namespace pipeline::brain::v2::generate
