/*
 * Turns a question into ranked answer signals. Core facts are asked first, and when the first of
 * them is strong and on topic they are returned at once, in store order. Otherwise keyword hits
 * and attractor hits join the same list, strengths are blended with the encoder's similarity,
 * duplicates fall out, and off-topic or thinly matching answers are weakened before the final sort
 * and cut. The gathering order matters: the first copy of a duplicate is the one kept, so core
 * facts win over keyword hits and those over attractor hits.
 */
#include "pipeline/brain/v3/retriever.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <unordered_set>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v3/adaptive_compression.h"
#include "pipeline/brain/v3/composite_embedding.h"
#include "pipeline/brain/v3/retriever_tables.h"
#include "pipeline/brain/v3/triple_encoder.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& retriever_log() { return common::logger("pipeline.brain.v3.retriever"); }

constexpr std::size_t SIGNAL_TEXT_CHARS = 500;

class KBSource : public RetrievalSource {
  public:
    explicit KBSource(std::shared_ptr<KBStore> store) : store_(std::move(store)) {}
    std::vector<KBResult> search_core_facts(const std::string& q, std::size_t k) override {
        return store_->search_core_facts(q, k);
    }
    std::vector<KBResult> search_keyword(const std::string& q, std::size_t k) override {
        return store_->search_keyword(q, k);
    }
    std::optional<KBEntry> get(const std::string& id) override { return store_->get(id); }

  private:
    std::shared_ptr<KBStore> store_;
};

bool is_lower_hex_run(std::string_view s) {
    return s.size() >= 8 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool thai_range(char32_t c) { return c >= 0x0E01 && c <= 0x0E59; }
bool ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Runs of at least `min_len` code points whose characters all satisfy `keep`.
template <typename Keep>
std::vector<std::u32string> runs(const std::u32string& text, std::size_t min_len, Keep keep) {
    std::vector<std::u32string> out;
    std::u32string cur;
    for (char32_t c : text) {
        if (keep(c)) {
            cur.push_back(c);
            continue;
        }
        if (cur.size() >= min_len) out.push_back(cur);
        cur.clear();
    }
    if (cur.size() >= min_len) out.push_back(cur);
    return out;
}

const std::unordered_set<std::string_view>& stop_words() {
    // Built on the first call and never freed, so it stays usable while other statics are
    // destroyed; the views point at string literals, which live as long as the program.
    static const auto* set = new std::unordered_set<std::string_view>(tables::RETRIEVER_STOP_WORDS.begin(),
                                                                      tables::RETRIEVER_STOP_WORDS.end());
    return *set;
}

// A stored entry says what it is about by the text it was kept under (its own question or fact, as its
// maker wrote it), and which attribute of that it states when that text asks one: never by the question
// that found it.
ReplyProvenance entry_provenance(const std::string& id, const std::string& kept_under) {
    if (common::strip(kept_under).empty()) return ReplyProvenance();
    return v2::reasoning::knowledge_entry(id, kept_under);
}

Signal make_signal(const std::string& answer, double strength, const char* source, ReplyProvenance provenance) {
    Signal s;
    s.text = common::cp_prefix(answer, SIGNAL_TEXT_CHARS);
    s.strength = strength;
    s.source = source;
    s.stage = "retrieve";
    s.provenance = std::move(provenance);
    return s;
}

}  // namespace

std::shared_ptr<RetrievalSource> kb_source(std::shared_ptr<KBStore> store) {
    // A null store must become a null source: retrieve tests only the source pointer, and a
    // wrapper around null would pass that test and then dereference it.
    return store ? std::make_shared<KBSource>(std::move(store)) : nullptr;
}

bool is_valid_answer(std::string_view text) {
    if (common::cp_length(text) < 5) return false;
    const std::string trimmed = common::strip(text);
    if (is_lower_hex_run(trimmed)) return false;
    const auto words = common::split(trimmed);
    // Only the first word is tested, so "a1b2c3d4e5 is the id" is refused while a hash further
    // into a sentence is accepted.
    return words.empty() || !is_lower_hex_run(words.front());
}

bool is_garbage_query(std::string_view question) {
    for (const auto& w : common::split(common::strip(question))) {
        if (w.size() < 6) continue;
        bool letter = false, digit = false, other = false;
        for (unsigned char c : w) {
            if (std::isalpha(c)) {
                letter = true;
            } else if (std::isdigit(c)) {
                digit = true;
            } else {
                other = true;
            }
        }
        if (!other && letter && digit) return true;
    }
    return false;
}

// Scores from 0.8 up pass through with a cap of 0.98, lower ones lose a fifth: 0.5 becomes 0.4. No
// score under 0.8 can therefore reach the 0.8 that retrieve demands for its early return.
double core_fact_strength(double score) { return score >= 0.8 ? std::min(0.98, score) : score * 0.8; }

double keyword_strength(double score) {
    // The ratio is held between 0.3 and 0.85: 5 gives 5/10 = 0.5, 100 gives 100/105 and is capped.
    // The inner maximum keeps the divisor at 1 or more, even for a negative score.
    return std::min(0.85, std::max(0.3, score / std::max(1.0, score + 5)));
}

std::vector<std::string> V3Retriever::question_words(std::string_view question) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const auto& stops = stop_words();
    // Thai is written without blanks between words, so a whole phrase can be one run, and stop
    // words are removed only where they equal a full run. Thai and Latin letters that touch also
    // form a single word.
    for (const auto& r : runs(common::to_u32(common::lower(question)), 2,
                              [](char32_t c) { return thai_range(c) || ascii_letter(c); })) {
        std::string w = common::from_u32(r);
        if (stops.count(w) || !seen.insert(w).second) continue;
        out.push_back(std::move(w));
    }
    return out;
}

bool V3Retriever::passes_topic_test(std::string_view question, std::string_view answer) {
    std::vector<std::string> topic;
    for (auto& w : question_words(question)) {
        if (common::cp_length(w) >= 3) topic.push_back(std::move(w));
    }
    // A question of nothing but stop words and two-letter words gives no ground to reject an
    // answer.
    if (topic.empty()) return true;
    const std::string lower_answer = common::lower(answer);
    for (const auto& w : topic) {
        if (lower_answer.find(w) != std::string::npos) return true;
    }
    // Second chance for unspaced Thai, where a whole phrase rarely recurs in an answer: each
    // three-character window is looked up, so a run of five yields three windows. They come from
    // the raw question, stop words included.
    for (const auto& r : runs(common::to_u32(common::lower(question)), 3, thai_range)) {
        for (std::size_t i = 0; i + 3 <= r.size(); ++i) {
            if (lower_answer.find(common::from_u32(r.substr(i, 3))) != std::string::npos) return true;
        }
    }
    return false;
}

V3Retriever::V3Retriever(std::shared_ptr<RetrievalSource> store,
                         std::shared_ptr<AdaptiveCompressionManager> compression,
                         CompositeEmbeddingEngine* engine)
    : store_(std::move(store)), compression_(std::move(compression)), engine_(engine) {}

V3Retriever::V3Retriever(std::shared_ptr<KBStore> store,
                         std::shared_ptr<AdaptiveCompressionManager> compression,
                         CompositeEmbeddingEngine* engine)
    : V3Retriever(kb_source(std::move(store)), std::move(compression), engine) {}

std::vector<Signal> V3Retriever::retrieve(const std::string& question, const CompositeVector* question_vec,
                                          std::size_t top_k) {
    const auto start = std::chrono::steady_clock::now();
    if (!store_) return {};
    if (is_garbage_query(question)) {
        retriever_log().debug("V3 Retrieve: garbage query refused");
        return {};
    }
    std::vector<Signal> signals;
    for (const auto& r : store_->search_core_facts(question, 3)) {
        if (is_valid_answer(r.answer))
            signals.push_back(make_signal(r.answer, core_fact_strength(r.score), "core_facts",
                                          entry_provenance("core_facts/" + r.id, r.text)));
    }
    for (auto& s : signals) {
        // Must come before the early return: an off-topic fact at 0.98 falls to 0.147 and so
        // cannot end the search.
        if (!passes_topic_test(question, s.text)) s.strength *= 0.15;
    }
    // Looks at the first fact in store order, not the strongest one. This exit skips re-weighting,
    // duplicate removal and sorting.
    if (!signals.empty() && signals.front().strength >= 0.8) {
        if (signals.size() > top_k) signals.resize(top_k);
        return signals;
    }
    for (const auto& r : store_->search_keyword(question, top_k)) {
        if (is_valid_answer(r.answer))
            signals.push_back(make_signal(r.answer, keyword_strength(r.score), "kb_keyword",
                                          entry_provenance("kb/" + r.id, r.text)));
    }
    if (compression_ && question_vec && engine_) {
        for (const auto& [id, sim] : compression_->search(*question_vec, cosine_sim_fn(), top_k)) {
            const auto entry = store_->get(id);
            if (!entry || !is_valid_answer(entry->answer)) continue;
            // Clamped to 0.2 to 0.7, so a perfect match starts below the best keyword strength of
            // 0.85.
            signals.push_back(make_signal(entry->answer, std::max(0.2, std::min(0.7, sim)), "attractor",
                                          entry_provenance("kb/" + id, entry->text)));
        }
    }
    // The question vector only switches this step on; the question is encoded afresh so that both
    // sides of the cosine come from the same encoder.
    if (question_vec && engine_) {
        // Re-weighting is an improvement, not a requirement: any failure keeps the strengths as they are.
        try {
            TripleEncoder* enc = engine_->encoder();
            if (!enc) throw std::runtime_error("no encoder");
            const FloatVec q = enc->encode(question);
            // New strengths are gathered apart and copied over only once each encode has
            // succeeded; writing in place would leave a mixture of old and new values after a
            // throw halfway.
            std::vector<double> strengths;
            for (const auto& s : signals) {
                const double cos = TripleEncoder::cosine(q, enc->encode(common::cp_prefix(s.text, 200)));
                // Strength 0.5 with cosine 0.8 gives 0.3 + 0.32 = 0.62; a negative cosine counts
                // as 0.
                strengths.push_back(s.strength * 0.6 + std::max(0.0, cos) * 0.4);
            }
            for (std::size_t i = 0; i < signals.size(); ++i) signals[i].strength = strengths[i];
        } catch (...) {
        }
    }
    std::vector<Signal> kept;
    std::unordered_set<std::string> keys;
    for (auto& s : signals) {
        // The first signal with a given 80-character opening is kept, even when a later copy is
        // stronger.
        if (!is_valid_answer(s.text) || !keys.insert(common::strip(common::cp_prefix(s.text, 80))).second)
            continue;
        kept.push_back(std::move(s));
    }
    const std::vector<std::string> words = question_words(question);
    for (auto& s : kept) {
        const bool core = s.source == "core_facts";
        if (!passes_topic_test(question, s.text)) {
            // For a core fact this is the second factor of 0.15: 0.98 ends at about 0.022 when no
            // re-weighting took place in between.
            s.strength *= core ? 0.15 : 0.3;
            continue;
        }
        if (core || words.empty()) continue;
        const std::string lower = common::lower(s.text);
        std::size_t hits = 0;
        for (const auto& w : words) hits += lower.find(w) != std::string::npos;
        // With four question words the bar is 1.2, so an answer with one hit is weakened and one
        // with two is not. Hits are substring matches, not whole words.
        if (static_cast<double>(hits) < 0.3 * static_cast<double>(words.size())) s.strength *= 0.7;
    }
    // Stable, so equal strengths stay in gathering order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Signal& a, const Signal& b) { return a.strength > b.strength; });
    retriever_log().debug(
        "V3 Retrieve: {} signals in {:.1f}ms", kept.size(),
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (kept.size() > top_k) kept.resize(top_k);
    return kept;
}

}  // namespace pipeline::brain::v3
