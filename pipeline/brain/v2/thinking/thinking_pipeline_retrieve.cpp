// The retrieve stage: learned knowledge first, with query splitting, a concept-coherence filter, section
// extraction, fusion of neighbouring results and the vector-memory fallback.
#include <algorithm>
#include <map>
#include <shared_mutex>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/language/semantic_understanding.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_support.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_tables.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"

namespace pipeline::brain::v2::thinking {

using common::Json;
using namespace stage_detail;

namespace {

bool is_retrieve_stop_word(std::string_view w) {
    return std::find(stage_tables::RETRIEVE_STOP_WORDS.begin(), stage_tables::RETRIEVE_STOP_WORDS.end(), w) !=
           stage_tables::RETRIEVE_STOP_WORDS.end();
}

// Takes the list by value so the kept words can be moved out. Order and duplicates are preserved.
std::vector<std::string> without_stop_words(std::vector<std::string> words) {
    std::vector<std::string> out;
    for (std::string& w : words)
        if (!is_retrieve_stop_word(w)) out.push_back(std::move(w));
    return out;
}

// Removes the words one after another in table order, wherever they occur, even inside a longer
// word. Stripping after each removal means the next word is matched against trimmed text, and an
// earlier entry can break up a later one that contains it.
std::string remove_all(std::string s, const auto& words) {
    for (std::string_view w : words) s = common::strip(common::replace_all(s, w, ""));
    return s;
}

// Latin terms take precedence: the word cutter runs only when none is left after the stop words.
// Its words need at least three code points. The list can be empty, and retrieve_stage then skips
// the coherence filter. The question must already be lower case, since is_coherent compares
// against lowered text.
std::vector<std::string> key_concepts(const ThinkingPipeline& pipeline, const std::string& lower_question) {
    std::vector<std::string> concepts = without_stop_words(latin_terms(lower_question));
    if (!concepts.empty()) return concepts;
    for (std::string& w : pipeline.word_cutter().cut(lower_question))
        if (common::cp_length(w) > 2 && !is_retrieve_stop_word(w)) concepts.push_back(std::move(w));
    return concepts;
}

// The first `n` code points; a text of at most `n` bytes is whole without decoding it.
std::string head_of(const std::string& s, std::size_t n) { return s.size() <= n ? s : common::cp_prefix(s, n); }

// Decides whether an entry is about the question's concepts, looking for whole words in its title
// and in the first 1500 code points of its answer. A concept found in both places counts once in
// matched.
bool is_coherent(const Json& item, const std::vector<std::string>& concepts, double score) {
    const std::string t = common::lower(title_of(item));
    const std::string a = common::lower(head_of(answer_of(item), 1500));
    std::size_t matched = 0, title_hits = 0;
    for (const std::string& c : concepts) {
        const bool in_title = contains_whole_word(t, c);
        if (in_title) ++title_hits;
        if (in_title || contains_whole_word(a, c)) ++matched;
    }
    // Checks the entry against itself: if its title has Latin terms and the answer head is longer
    // than 100 code points but mentions none of them, title and text do not belong together. Short
    // answers are exempt because they may leave the subject unsaid.
    const auto title_concepts = without_stop_words(latin_terms(t));
    if (!title_concepts.empty() && common::cp_length(a) > 100 &&
        std::none_of(title_concepts.begin(), title_concepts.end(),
                     [&](const std::string& tc) { return contains_whole_word(a, tc); }))
        return false;
    // Half of the concepts, rounded up, must match: 1 needs 1, 3 need 2, 4 need 2. A single
    // concept in the title is also enough when the search score is 8 or more.
    const std::size_t required = std::max<std::size_t>(1, (concepts.size() + 1) / 2);
    return matched >= required || (title_hits >= 1 && score >= 8.0);
}

// Scores signs of scraped web text in the first 500 code points: one point per link, two in total
// for markup remains however many there are, and one for a listed site. retrieve_stage acts from 3
// points, so one link plus markup is enough, while two links alone are not.
int garbage_points(const std::string& answer) {
    const std::string head = common::lower(head_of(answer, 500));
    int points = static_cast<int>(common::count_of(head, "http://") + common::count_of(head, "https://"));
    if (head.find("</") != std::string::npos || head.find("&amp;") != std::string::npos ||
        head.find("&nbsp;") != std::string::npos)
        points += 2;
    if (contains_any(head, stage_tables::GARBAGE_SITES)) points += 1;
    return points;
}

}  // namespace

// Breaks a question into parts that can be searched separately, trying separators, then cause
// prefixes, then relation words. The first kind that matches decides the result, even if its parts
// turn out unusable. Returns two parts, one for a cause prefix, or none when the question is under
// 10 code points or nothing fits.
std::vector<std::string> split_query(const std::string& question) {
    const std::string q = common::strip(question);
    if (common::cp_length(q) < 10) return {};
    // Separators are tried in table order, not by their position in the question, so reordering
    // the table can change where a question is split.
    for (std::string_view sep : stage_tables::SPLIT_SEPARATORS) {
        const std::size_t at = q.find(sep);
        if (at == std::string::npos) continue;
        std::string first = q.substr(0, at), second = q.substr(at + sep.size());
        // Lengths are measured before stripping, so spaces count towards the three code points.
        // The later check for empty halves catches text that strips or filters down to nothing.
        if (common::cp_length(first) >= 3 && common::cp_length(second) >= 3) {
            first = common::strip(first);
            second = remove_all(common::strip(second), stage_tables::SPLIT_SECOND_HALF_REMOVALS);
            if (!first.empty() && !second.empty()) return {first, second};
        }
        return {};  // only the first separator found is tried
    }
    for (std::string_view prefix : stage_tables::SPLIT_CAUSE_PREFIXES) {
        // True unless the question starts with the prefix; a prefix further inside the text does
        // not count.
        if (q.rfind(prefix, 0) != 0) continue;
        std::string rest = common::strip(q.substr(prefix.size()));
        if (common::cp_length(rest) >= 5) return {rest};
        return {};
    }
    // Here the halves need only be non-empty, without the minimum length asked of separator
    // halves.
    for (std::string_view word : stage_tables::SPLIT_RELATION_WORDS) {
        const std::size_t at = q.find(word);
        if (at == std::string::npos) continue;
        std::string first = common::strip(q.substr(0, at));
        std::string second = remove_all(common::strip(q.substr(at + word.size())), stage_tables::SPLIT_RELATION_REMOVALS);
        if (!first.empty() && !second.empty()) return {first, second};
        return {};
    }
    return {};
}

// Cuts a long answer down to the passage that mentions the question's subject: the nearest header
// above it, the first matching line and up to two lines after it. Returns nothing when no useful
// passage is found, and the caller then keeps the full answer.
std::optional<std::string> extract_section(const std::string& question, const std::string& title,
                                           const std::string& answer) {
    std::string core = common::strip(common::lower(question));
    for (std::string_view ending : stage_tables::SECTION_ENDINGS) core = common::strip(common::replace_all(core, ending, ""));
    const std::string lt = common::lower(title), la = common::lower(answer);
    // If the title already contains the subject, the whole entry is about it and should not be
    // cut. A subject under 4 code points would match too easily, and one missing from the answer
    // has no section.
    if (common::cp_length(core) < 4 || lt.find(core) != std::string::npos || la.find(core) == std::string::npos)
        return std::nullopt;
    std::vector<std::string> collected;
    std::string header;
    const std::vector<std::string> lines = common::split(answer, "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = common::strip(lines[i]);
        if (line.empty()) continue;
        // Remembers only the latest header. Header lines are not tested for the subject, so a
        // subject found only in headers collects nothing and ends in no section.
        if (line.front() == '#') {
            header = line;
            continue;
        }
        if (common::lower(line).find(core) == std::string::npos) continue;
        if (!header.empty()) collected.push_back(header);
        collected.push_back(line);
        // Takes at most two following lines and stops at a blank line or a new header, so text
        // from the next section is not pulled in.
        for (std::size_t j = i + 1, taken = 0; j < lines.size() && taken < 2; ++j, ++taken) {
            const std::string next = common::strip(lines[j]);
            if (next.empty() || next.front() == '#') break;
            collected.push_back(next);
        }
        break;
    }
    std::string section = common::join(collected, "\n");
    // Under 30 code points the passage says too little to replace the full answer.
    if (common::cp_length(section) < 30) return std::nullopt;
    return section;
}

// Appends excerpts from neighbouring results to the main answer. It looks at the first three
// extras, adds at most two, and returns nothing when none qualifies, so the caller can tell that
// the answer is unchanged.
std::optional<std::string> fuse_results(const std::string& question, const std::string& answer,
                                        const std::string& title, const std::vector<Json>& extra) {
    std::vector<std::string> qwords;
    for (std::string& w : common::split(common::lower(question)))
        if (common::cp_length(w) >= 2) qwords.push_back(std::move(w));
    std::vector<std::string> added;
    const std::string primary_head = common::cp_prefix(answer, 100);
    for (std::size_t i = 0; i < extra.size() && i < 3 && added.size() < 2; ++i) {
        const Json& r = extra[i];
        const std::string a = answer_of(r), t = title_of(r);
        // Drops weak or very short entries, and any entry with the chosen title, which would
        // repeat the main answer.
        if (score_of(r) < 3.0 || common::cp_length(a) < 15 || t == title) continue;
        // Compares the first 100 code points in both directions, so a copy is caught whether the
        // main answer contains the neighbour or the neighbour contains the main answer.
        if (answer.find(common::cp_prefix(a, 100)) != std::string::npos || a.find(primary_head) != std::string::npos)
            continue;
        const std::vector<std::string> twords = common::split(common::lower(t));
        // The neighbour's title must share a word of at least two code points with the question; a
        // good score alone does not make it relevant.
        const bool shares = std::any_of(twords.begin(), twords.end(), [&](const std::string& w) {
            return common::cp_length(w) >= 2 && std::find(qwords.begin(), qwords.end(), w) != qwords.end();
        });
        if (!shares) continue;
        // Only the first 300 code points are added, and only if the main answer does not already
        // hold them.
        const std::string piece = common::rstrip(common::cp_prefix(a, 300));
        if (answer.find(piece) != std::string::npos) continue;
        added.push_back(piece);
    }
    if (added.empty()) return std::nullopt;
    std::string fused = common::rstrip(answer);
    for (const std::string& a : added) fused += "\n\n" + a;
    return fused;
}

// Blends search score and meaning, 60 to 40. Score 8 with alignment 0.5 gives 0.6 * 0.9 + 0.4 *
// 0.7 = 0.82. The two caps hold the result to at most 0.6 * 0.95 + 0.4 * 0.9 = 0.93.
double aligned_confidence(double score, double alignment) {
    return 0.6 * std::min(0.5 + 0.05 * score, 0.95) + 0.4 * std::min(0.4 + 0.6 * alignment, 0.9);
}

// Asks the vector memory for three items but uses only the first. A missing function, an
// exception, an odd shape, short text or a far match all give nothing, so callers need no error
// handling of their own.
std::optional<VectorHit> vector_memory_fallback(const ChromadbSearchFn& search, const std::string& question) {
    if (!search) return std::nullopt;
    std::vector<Json> items;
    try {
        items = search(question, 3);
    } catch (const std::exception& e) {
        stage_log().debug("vector memory search failed: {}", e.what());
        return std::nullopt;
    }
    if (items.empty() || !items.front().is_object()) return std::nullopt;
    const Json& first = items.front();
    std::string text = text_field(first, "text").value_or("");
    if (text.empty()) text = text_field(first, "document").value_or("");
    // A hit without a distance keeps this large value and fails the 0.8 limit below, so an
    // unmeasured match is never used.
    double distance = 999.0;
    if (auto it = first.find("distance"); it != first.end()) {
        if (!it->is_number()) return std::nullopt;  // the wrong shape counts as nothing
        distance = it->get<double>();
    }
    if (common::cp_length(text) < 20 || distance > 0.8) return std::nullopt;
    std::string answer = text;
    // Stored text may hold more than the answer. The part after the answer marker wins; without a
    // marker, the part after the last bar separator is taken; otherwise the text is used whole.
    if (auto at = text.find("คำตอบ:"); at != std::string::npos) {
        answer = common::strip(text.substr(at + std::string_view("คำตอบ:").size()));
    } else if (text.find(" | ") != std::string::npos) {
        answer = text.substr(text.rfind(" | ") + 3);
    }
    // Closer means surer, within bounds: distance 0.1 would give 0.9 and is lowered to 0.75, 0.5
    // stays 0.5, and 0.8 would give 0.2 and is raised to 0.4.
    const double confidence = std::clamp(1.0 - distance, 0.4, 0.75);
    stage_log().info("RETRIEVE: vector memory hit distance={:.3f} conf={:.2f} len={}", distance, confidence,
                     common::cp_length(answer));
    return VectorHit{answer, confidence};
}

// Searches, retries with parts of the question when the best score is weak, and turns to the
// knowledge base and vector memory if nothing is found. Surviving results pass the concept filter,
// the best one is picked, and its text is checked, trimmed or extended. Each gate either ends the
// stage with a named failure or passes the answer on, and the confidence is settled last.
StageResult retrieve_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx) {
    const StageTimer timer;
    const auto& c = pipeline.collaborators();
    const std::string& q = ctx.question;
    // Without a search function the whole stage is skipped, including the knowledge base and
    // vector fallbacks. skip_cache has the same effect, since stored answers are what the caller
    // wants to avoid.
    if (!c.search_fn || ctx.skip_cache) return failure("retrieve", timer, "skipped");
    std::vector<Json> results;
    try {
        results = checked_search(c.search_fn, q, 5);
    } catch (const std::exception& e) {
        // An exception in the main search ends the stage here; the fallbacks below are for empty
        // results, not for a failing search.
        return failure("retrieve", timer, std::string("error:") + e.what());
    }

    const double first_best = results.empty() ? 0.0 : score_of(results.front());
    // 5.0 is also the lowest score accepted further down, so a weaker first result could not pass
    // as it stands and the parts are worth trying.
    if (results.empty() || first_best < 5.0) {
        // Keyed by title, so an entry found by both parts appears once with its higher score. The
        // map's title order also makes the stable sort below give a repeatable order for equal
        // scores.
        std::map<std::string, Json> merged;
        const auto subs = split_query(q);
        for (std::size_t i = 0; i < subs.size() && i < 3; ++i) {
            std::vector<Json> part;
            try {
                part = checked_search(c.search_fn, subs[i], 3);
            } catch (const std::exception& e) {
                // A failing part is left empty and the next one is still searched.
                stage_log().debug("sub-query search failed: {}", e.what());
            }
            for (Json& r : part) {
                // A find of the part is an answer only if it is about the whole question: "how many apples"
                // finds John's apples, which say nothing of Mary's.
                if (c.entry_relevant_fn && !c.entry_relevant_fn(r, q)) continue;
                const std::string key = title_of(r);
                auto it = merged.find(key);
                if (it == merged.end() || score_of(r) > score_of(it->second)) merged[key] = std::move(r);
            }
        }
        std::vector<Json> sorted;
        for (auto& [key, r] : merged) sorted.push_back(std::move(r));
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Json& a, const Json& b) { return score_of(a) > score_of(b); });
        // The parts replace the original results only when strictly better; otherwise the first
        // search stands. The cut to five matches the size of the main search.
        if (!sorted.empty() && score_of(sorted.front()) > first_best) {
            if (sorted.size() > 5) sorted.resize(5);
            results = std::move(sorted);
        }
    }

    if (results.empty()) {
        if (const auto& engine = pipeline.reasoning(); engine && engine->knowledge()) {
            try {
                knowledge::KnowledgeResult kr;
                {
                    // The store is read under a shared lock held only for the query. The result is
                    // declared outside the block, so the text work below does not keep writers
                    // waiting.
                    std::shared_lock lock(engine->store_mutex());
                    kr = engine->knowledge()->query(ctx.topic);
                }
                if (!kr.facts.empty()) {
                    const auto& fact = kr.facts.front();
                    // A fact without answer text is shown as its JSON form. Under 10 code points
                    // it is not used, and control goes on to the vector memory.
                    std::string text = fact.answer.empty() ? common::dumps(fact.to_dict()) : fact.answer;
                    if (common::cp_length(text) >= 10)
                        return sourced(success("retrieve", timer, text, 0.6, "knowledge_base",
                                               {fact.topic.empty() ? "kb" : fact.topic}),
                                       reasoning::knowledge_fact_provenance("kb:" + fact.topic, fact.topic,
                                                                            fact.question, fact.keywords));
                }
            } catch (const std::exception& e) {
                stage_log().debug("knowledge base query failed: {}", e.what());
            }
        }
        if (auto hit = vector_memory_fallback(c.chromadb_search_fn, q))
            return sourced(success("retrieve", timer, hit->answer, hit->confidence, "chromadb_semantic", {"chromadb"}),
                           store::ReplyProvenance::knowledge("chromadb", ""));
        return failure("retrieve", timer, "no_results");
    }

    const std::string lq = common::lower(q);
    const std::vector<std::string> concepts = key_concepts(pipeline, lq);
    // With no concepts there is nothing to compare, so the results pass unfiltered.
    if (!concepts.empty()) {
        std::vector<std::size_t> kept_at;
        for (std::size_t i = 0; i < results.size(); ++i)
            if (is_coherent(results[i], concepts, score_of(results[i]))) kept_at.push_back(i);
        if (kept_at.empty()) {
            stage_log().info("RETRIEVE: all {} results incoherent with concepts {}", results.size(),
                             common::join(concepts, ","));
            // When every result is off the subject, a vector hit is still preferred to failing.
            // Its method name differs from the one used for empty results, so the two paths can be
            // told apart.
            if (auto hit = vector_memory_fallback(c.chromadb_search_fn, q))
                return sourced(success("retrieve", timer, hit->answer, hit->confidence, "chromadb_semantic_fallback",
                                       {"chromadb"}),
                               store::ReplyProvenance::knowledge("chromadb", ""));
            Json shown = Json::array();
            // Reports at most five concepts to keep the failure metadata small.
            for (std::size_t i = 0; i < concepts.size() && i < 5; ++i) shown.push_back(concepts[i]);
            return failure("retrieve", timer, "concept_mismatch",
                           Json{{"filtered_count", results.size()}, {"concepts", shown}});
        }
        // Must come before the results are moved, because the message reads the title of the
        // dropped first entry.
        if (kept_at.front() != 0)
            stage_log().info("RETRIEVE: concept coherence reordered — dropped '{}', using '{}' (concepts={})",
                             title_of(results.front()), title_of(results[kept_at.front()]), common::join(concepts, ","));
        std::vector<Json> kept;
        for (std::size_t i : kept_at) kept.push_back(std::move(results[i]));
        results = std::move(kept);
    }

    std::size_t best = 0;
    // Search order is not taken as score order. The strict comparison lets the earlier entry win a
    // tie.
    for (std::size_t i = 1; i < results.size(); ++i)
        if (score_of(results[i]) > score_of(results[best])) best = i;
    std::string answer = answer_of(results[best]);
    std::string title = title_of(results[best]);
    double score = score_of(results[best]);

    if (const int points = garbage_points(answer); points >= 3) {
        // Halving lets only a strong match survive: score 10 becomes 5.0 and is kept, while 9
        // becomes 4.5 and gives way to the runner-up, or fails the stage if there is none.
        score /= 2;
        stage_log().info("RETRIEVE: KB quality filter — {} garbage signals, score reduced to {:.1f}", points, score);
        if (score < 5.0) {
            if (results.size() < 2) return failure("retrieve", timer, "garbage_content");
            std::optional<std::size_t> second;
            for (std::size_t i = 0; i < results.size(); ++i)
                if (i != best && (!second || score_of(results[i]) > score_of(results[*second]))) second = i;
            answer = answer_of(results[*second]);
            title = title_of(results[*second]);
            score = score_of(results[*second]);
        }
    }

    // Trimming is only for long answers with a score of 6 or more. Fusion below needs a confidence
    // under 0.8, which means a score under 6, so an answer is never both trimmed and fused.
    if (common::cp_length(answer) > 500 && score >= 6.0)
        if (auto section = extract_section(q, title, answer)) answer = *section;

    // The last check on length and score, placed after the runner-up swap and the trimming so that
    // it judges the text that would be returned.
    if (common::cp_length(answer) < 10 || score < 5.0)
        return failure("retrieve", timer, "low_score", Json{{"score", score}});

    // Only a clear refusal rejects the answer; if the verifier throws, the answer goes on as if
    // there were no verifier.
    if (c.verify_fn) {
        try {
            if (!c.verify_fn(q, title, answer)) return failure("retrieve", timer, "topic_mismatch");
        } catch (const std::exception& e) {
            stage_log().debug("verify_fn failed: {}", e.what());
        }
    }

    // Score 5 gives 0.75, and the cap of 0.95 is reached at score 9.
    const double base = std::min(0.5 + 0.05 * score, 0.95);
    double confidence = base;
    const std::string& intent = ctx.intent_type;
    // Fusion is for questions that gain from breadth, and only when the match is not already
    // strong and there is a neighbour to draw on.
    if (confidence < 0.8 && results.size() >= 2 && (intent == "explain" || intent == "compare" || intent == "how_to")) {
        std::vector<Json> extra(results.begin() + 1, results.begin() + std::min<std::size_t>(4, results.size()));
        // The fused text must be more than 20 code points longer to count. It then adds 0.1 to the
        // confidence, for example 0.75 to 0.85, with a cap of 0.92.
        if (auto fused = fuse_results(q, answer, title, extra);
            fused && common::cp_length(*fused) > common::cp_length(answer) + 20) {
            answer = *fused;
            confidence = std::min(confidence + 0.1, 0.92);
        }
    }

    // -1 means that alignment was not measured, either because there is no semantic helper or
    // because it threw. The value is passed on in the result metadata.
    double alignment = -1.0;
    if (c.semantic) {
        try {
            const double by_title = title.empty() ? 0.0 : c.semantic->similarity(q, title);
            // Takes the better of title and answer opening, so a vague title does not sink a
            // fitting answer, nor the reverse. An empty title counts as 0.
            const double a = std::max(by_title, c.semantic->similarity(q, common::cp_prefix(answer, 200)));
            if (a < 0.05) {
                stage_log().info("RETRIEVE: alignment gate REJECT — sim={:.3f} query={} title={}", a,
                                 common::cp_prefix(q, 60), common::cp_prefix(title, 60));
                return failure("retrieve", timer, "alignment_reject", Json{{"score", score}, {"alignment", a}});
            }
            // Set only after the gate and both similarity calls, so an exception leaves the
            // score-based confidence and the -1 marker in place. The blended value replaces the
            // earlier confidence.
            alignment = a;
            confidence = aligned_confidence(score, a);
        } catch (const std::exception& e) {
            stage_log().debug("alignment failed: {}", e.what());
        }
    }

    // Applies only to Thai questions without Latin terms, because a question that names an English
    // term may well be answered by English text.
    if (thai_text_share(q) > 0.3 && latin_terms(q).empty()) {
        const double en = english_share(answer);
        if (en > 0.6) {
            // Confidence is at most 0.95 here, so the cut brings it to at most 0.285, under the
            // 0.35 limit, and the stage fails with the measured English share for later stages or
            // logs.
            confidence *= 0.3;
            stage_log().info("RETRIEVE: Language mismatch — Thai question, English answer ({:.0f}%) → conf={:.3f}",
                             en * 100, confidence);
            if (confidence < 0.35)
                return failure("retrieve", timer, "language_mismatch", Json{{"en_ratio", common::py_round(en, 2)}});
        }
    }

    // The entry's own provenance when it kept one (a learned answer), else an entry about its title.
    store::ReplyProvenance provenance = store::ReplyProvenance::knowledge(title, title);
    if (const auto kept = results[best].find("provenance"); kept != results[best].end())
        provenance = store::ReplyProvenance::from_dict(*kept);
    return sourced(success("retrieve", timer, answer, confidence, "knowledge_memory", {title},
                           Json{{"score", score}, {"title", title}, {"alignment", alignment}}),
                   std::move(provenance));
}

}  // namespace pipeline::brain::v2::thinking
