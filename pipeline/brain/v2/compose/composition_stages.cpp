/*
 * Turns a question into ranked, cited pieces and a confidence figure. Decomposition gives
 * sub-questions a type, retrieval copies that type onto the index and knowledge-base pieces it
 * finds, and chaining may overwrite it from causal markers before ranking by it. The confidence
 * set during retrieval decides which pieces survive the cut and is later averaged into the final
 * figure. Marker tables drive the pattern choices, so their row order is part of the behaviour. No
 * state outlives a call: duplicate detection lives in an object local to one retrieval.
 */
#include "pipeline/brain/v2/compose/composition_stages.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "common/hash.h"
#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/compose/composition_engine_tables.h"
#include "pipeline/brain/v2/compose/entity_graph.h"
#include "pipeline/brain/v2/compose/multi_level_index.h"
#include "pipeline/brain/v2/compose/query_expansion.h"
#include "pipeline/brain/v2/compose/similarity_matrix.h"
#include "pipeline/brain/v2/compose/topic_hierarchy.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/knowledge/source_reliability.h"

namespace pipeline::brain::v2::compose {

namespace ct = composition_tables;

namespace {

constexpr std::size_t MIN_ANSWER_CHARS = 20;
// Applied to content that has already been cut, so a smaller content limit decides instead: with a
// limit of 10, two answers that share their first 10 characters count as the same.
constexpr std::size_t DEDUP_CHARS = 200;
constexpr std::size_t MIN_SPLIT_PART_CHARS = 5;
// Counted in characters, not bytes: "ทำไมฝน" without its marker leaves "ฝน", two characters and
// too little for a follow-up, though it takes six bytes in UTF-8.
constexpr std::size_t MIN_TOPIC_TEXT_CHARS = 4;
constexpr double MIN_NEIGHBOUR_SIMILARITY = 0.2;

// The row index of the first marker found, or -1.
int pattern_row(std::string_view text) {
    // Only the text is lowered, so a table marker has to be in lower case to match.
    const std::string lowered = common::lower(text);
    // Row order decides, not the position in the text: "ถ้าฝนตกจะเป็นอย่างไร" opens with an IF
    // marker but yields HOW, whose row is tested earlier.
    for (std::size_t r = 0; r < ct::QUESTION_PATTERNS.size(); ++r) {
        for (const auto marker : ct::QUESTION_PATTERNS[r].markers) {
            // An empty marker ends a row that has fewer markers than slots. Searching for it would
            // succeed at position 0 of any text and make this row match everything.
            if (marker.empty()) break;
            if (lowered.find(marker) != std::string::npos) return static_cast<int>(r);
        }
    }
    return -1;
}

const ct::MarkerRow<6>& pattern_named(std::string_view name) {
    for (const auto& row : ct::QUESTION_PATTERNS) {
        if (row.name == name) return row;
    }
    // An unknown name falls back by position, so reordering the table changes the fallback. The
    // callers here pass "WHY" and "WHAT".
    return ct::QUESTION_PATTERNS[2];
}

// The question with each marker of the row removed in turn, trimmed after each removal.
std::string without_markers(const std::string& question, std::string_view row) {
    std::string text = question;
    for (const auto marker : pattern_named(row).markers) {
        if (marker.empty()) break;
        // Each removal works on what the earlier ones left, so "ไฟฟ้าคืออะไร" shrinks to "ไฟฟ้า".
        // Spaces inside the text are not closed up by the trim.
        text = common::strip(common::replace_all(text, marker, ""));
    }
    return text;
}

SubQuestion sub_question(std::string text, std::string type, const std::string& parent, double priority) {
    return SubQuestion{std::move(text), std::move(type), parent, priority};
}

// Remembers the digest of a text's start; false when the same start was seen before in this call.
class Dedup {
  public:
    bool first_time(const std::string& content) {
        // Asking also records the text, so this has to be the last test a piece goes through. If a
        // piece were rejected afterwards, its text would still block a later source that offers
        // it.
        return seen_.insert(common::md5_hex(common::cp_prefix(content, DEDUP_CHARS))).second;
    }

  private:
    std::unordered_set<std::string> seen_;
};

// Null covers both a lookup that was not given and an id that an index knows but the lookup does
// not; callers skip the piece in either case.
const common::Json* entry_of(const RetrievalSources& src, const std::string& id) {
    if (src.entries == nullptr) return nullptr;
    auto it = src.entries->find(id);
    return it == src.entries->end() ? nullptr : it->second;
}

// An entry's piece, or nothing when its answer is too short or already taken.
bool entry_shard(const RetrievalSources& src, const std::string& id, std::size_t max_chars, Dedup& dedup,
                 FactShard& out) {
    const common::Json* entry = entry_of(src, id);
    if (entry == nullptr) return false;
    const std::string answer = entry_field(*entry, "answer");
    // The length test is on the full answer, before the cut. A limit of 10 therefore still yields
    // a 10-character piece from a long answer.
    if (common::cp_length(answer) < MIN_ANSWER_CHARS) return false;
    std::string content = common::cp_prefix(answer, max_chars);
    if (!dedup.first_time(content)) return false;
    // Written only once every test has passed, so `out` is untouched on false. Confidence and type
    // are left for the caller, because they depend on how the entry was found.
    out = FactShard{};
    out.content = std::move(content);
    out.source_id = id;
    out.source_title = entry_field(*entry, "title");
    out.topic = entry_field(*entry, "subject");
    return true;
}

double reliability_weight(const RetrievalSources& src, const std::string& id) {
    return src.reliability != nullptr ? src.reliability->get_weight(id)
                                      : knowledge::SourceReliability::DEFAULT_WEIGHT;
}

// A negative limit becomes 0, "take nothing". Cast directly, -1 would turn into the largest size_t
// and lift the limit.
std::size_t as_count(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace

EntryLookup make_entry_lookup(const EntryMap& entries) {
    EntryLookup out;
    if (!entries.is_object()) return out;
    out.reserve(entries.size());
    // Stores pointers to the values inside `entries`, so the lookup has to be rebuilt after the
    // map is replaced or changed.
    for (auto it = entries.begin(); it != entries.end(); ++it) out.emplace(it.key(), &it.value());
    return out;
}

std::string detect_pattern(std::string_view text) {
    const int row = pattern_row(text);
    return std::string(row < 0 ? std::string_view("WHAT") : ct::QUESTION_PATTERNS[row].name);
}

std::string classify_question_type(std::string_view text) {
    const int row = pattern_row(text);
    // Differs from the pattern when no marker is found: "hello there" has pattern "WHAT" but type
    // "definition", while a text with a WHAT marker has type "what".
    return row < 0 ? std::string("definition") : common::lower(ct::QUESTION_PATTERNS[row].name);
}

std::vector<SubQuestion> decompose_question(const std::string& question, const TopicHierarchy* topics,
                                            const store::ThaiWordCutter* cutter) {
    std::vector<std::string> parts{question};
    // Each conjunction splits the pieces left by the ones before it, so table order matters: a
    // short conjunction listed first also cuts inside a longer one that contains it.
    for (const auto conj : ct::THAI_CONJUNCTIONS) {
        std::vector<std::string> next;
        for (const auto& part : parts) {
            for (const auto& piece : common::split(part, conj)) {
                std::string trimmed = common::strip(piece);
                // Dropping empty pieces means that a conjunction at the very start or end does not
                // count as a split; one part remains and the question is handled as a whole.
                if (!trimmed.empty()) next.push_back(std::move(trimmed));
            }
        }
        parts = std::move(next);
    }

    std::vector<SubQuestion> subs;
    if (parts.size() > 1) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (common::cp_length(parts[i]) < MIN_SPLIT_PART_CHARS) continue;
            // The priority follows the position before short parts are dropped: the second part
            // gets 0.9 even when the first was too short to keep.
            subs.push_back(sub_question(parts[i], classify_question_type(parts[i]), question,
                                        1.0 - 0.1 * static_cast<double>(i)));
        }
    }

    // Also reached when the question did split but every part was too short, as with "แมว และ
    // หมา", whose parts have three characters each.
    if (subs.empty()) {
        const std::string pattern = detect_pattern(question);
        if (pattern == "WHY") {
            subs.push_back(sub_question(question, "cause", question, 1.0));
            const std::string topic_text = without_markers(question, "WHY");
            if (common::cp_length(topic_text) >= MIN_TOPIC_TEXT_CHARS) {
                subs.push_back(sub_question(topic_text + std::string(ct::WHY_MECHANISM_SUFFIX), "mechanism",
                                            question, 0.8));
            }
        } else if (pattern == "COMPARE") {
            subs.push_back(sub_question(question, "compare", question, 1.0));
        } else if (pattern == "HOW") {
            subs.push_back(sub_question(question, "step", question, 1.0));
        } else {
            // Takes WHAT, IF, LIST and questions without a marker. Only WHAT's markers are
            // stripped for the follow-up, so a question without any goes into it whole.
            subs.push_back(sub_question(question, "definition", question, 1.0));
            const std::string topic_text = without_markers(question, "WHAT");
            if (common::cp_length(topic_text) >= MIN_TOPIC_TEXT_CHARS) {
                subs.push_back(sub_question(topic_text + std::string(ct::WHAT_PROPERTY_SUFFIX), "property",
                                            question, 0.7));
            }
        }
    }

    if (topics != nullptr && topics->topic_count() > 0 && !subs.empty()) {
        const auto matched = topics->topic_for_question(question, cutter);
        // Two matched topics with two descendants each add at most four sub-questions. The limits
        // count before the empty-node test, so a skipped descendant is not replaced by the next
        // one.
        for (std::size_t t = 0; t < matched.size() && t < 2; ++t) {
            const auto below = topics->descendants(matched[t]);
            for (std::size_t d = 0; d < below.size() && d < 2; ++d) {
                const TopicNode* node = topics->node(below[d]);
                if (node == nullptr || node->proc_ids.empty()) continue;
                subs.push_back(sub_question(std::string(ct::RELATED_TOPIC_PREFIX) + node->name, "related",
                                            question, 0.5));
            }
        }
    }
    return subs;
}

std::vector<FactShard> retrieve_shards(const std::vector<SubQuestion>& sub_questions,
                                       const RetrievalSources& src) {
    const MatrixConfig& hw = src.hw;
    const std::size_t max_chars = as_count(hw.content_max_chars);
    std::vector<FactShard> shards;
    // Shared by all sub-questions and sources, so the first to offer a text fixes its type and
    // confidence. An entry found by the index at 0.28 is not taken again as an entity piece at
    // 0.5.
    Dedup dedup;

    for (const auto& sq : sub_questions) {
        // 1-2: the expanded question against the multi-level index.
        std::vector<LevelHit> hits;
        // Without an index `hits` stays empty, which also switches off the neighbour step below,
        // even when a similarity matrix is given.
        if (src.bm25 != nullptr) {
            const std::string expanded =
                src.expander != nullptr ? src.expander->expand(sq.text, as_count(hw.expansion_cooccur_select))
                                        : sq.text;
            hits = src.bm25->search(expanded, as_count(hw.retrieve_bm25_top));
        }
        for (const auto& [id, score, level] : hits) {
            FactShard s;
            if (!entry_shard(src, id, max_chars, dedup, s)) continue;
            // With a source weight of 0.7, a score of 4 gives 0.4 x 0.7 = 0.28; scores of 10 and
            // above all give 0.7.
            s.confidence = std::min(score * 0.1, 1.0) * reliability_weight(src, id);
            s.shard_type = sq.question_type;
            shards.push_back(std::move(s));
        }

        // 3: built-in and live facts.
        if (src.knowledge_base != nullptr) {
            try {
                // Starts without a mutex, so the same path serves callers that give none. The lock
                // covers just the query, not the cutting and hashing after it, and its destructor
                // releases it if the query throws.
                std::unique_lock<std::mutex> lock;
                if (src.knowledge_mu != nullptr) lock = std::unique_lock(*src.knowledge_mu);
                const auto result = src.knowledge_base->query(sq.text);
                if (lock.owns_lock()) lock.unlock();
                // The limit counts facts before the length and duplicate tests, so a rejected fact
                // is not replaced by a later one.
                const std::size_t take = std::min(result.facts.size(), as_count(hw.retrieve_kb_facts));
                for (std::size_t i = 0; i < take; ++i) {
                    const auto& fact = result.facts[i];
                    if (common::cp_length(fact.answer) < MIN_ANSWER_CHARS) continue;
                    std::string content = common::cp_prefix(fact.answer, max_chars);
                    if (!dedup.first_time(content)) continue;
                    FactShard s;
                    s.content = std::move(content);
                    s.source_id = "kb_" + fact.topic;
                    s.source_title = fact.topic;
                    s.confidence = 0.7;
                    s.shard_type = sq.question_type;
                    s.topic = fact.category;
                    shards.push_back(std::move(s));
                }
            } catch (const std::exception& e) {
                // Pieces pushed before the error stay in the list, and the entity and neighbour
                // steps still run.
                common::logger("cognara.v2.composition").debug("knowledge base query failed: {}", e.what());
            }
        }

        // 4: entries that mention the entities the sub-question names.
        if (src.entity_graph != nullptr) {
            const auto entities = src.entity_graph->entities_in_text(sq.text);
            const std::size_t take = std::min(entities.size(), as_count(hw.entity_max_entities));
            for (std::size_t e = 0; e < take; ++e) {
                const auto related = src.entity_graph->related_entries(entities[e]);
                const std::size_t per = std::min(related.size(), as_count(hw.entity_max_related));
                for (std::size_t r = 0; r < per; ++r) {
                    FactShard s;
                    if (!entry_shard(src, related[r], max_chars, dedup, s)) continue;
                    s.confidence = 0.5;
                    s.shard_type = "related";
                    shards.push_back(std::move(s));
                }
            }
        }

        // 5: the best hit's nearest neighbours, even when its own answer was skipped.
        if (!hits.empty() && src.sim_matrix != nullptr) {
            // Treats the first hit as the best one, so it relies on the search returning hits in
            // descending order.
            const auto neighbours =
                src.sim_matrix->top_similar(std::get<0>(hits.front()), as_count(hw.retrieve_sim_top));
            for (const auto& [id, sim] : neighbours) {
                if (sim < MIN_NEIGHBOUR_SIMILARITY) continue;
                FactShard s;
                if (!entry_shard(src, id, as_count(hw.content_sim_chars), dedup, s)) continue;
                s.confidence = sim * 0.8;
                s.shard_type = "related";
                shards.push_back(std::move(s));
            }
        }
    }

    // Sorting before the cut lets a strong piece of a late sub-question displace a weak early one.
    // Stability keeps equal confidences in the order they were found.
    std::stable_sort(shards.begin(), shards.end(),
                     [](const FactShard& a, const FactShard& b) { return a.confidence > b.confidence; });
    if (shards.size() > as_count(hw.retrieve_max_shards)) shards.resize(as_count(hw.retrieve_max_shards));
    return shards;
}

std::vector<FactShard> chain_shards(std::vector<FactShard> shards, std::string_view pattern) {
    if (shards.size() <= 1) return shards;
    for (auto& s : shards) {
        const std::string lowered = common::lower(s.content);
        // The inner break leaves only the marker loop, so later rows are still tried and the last
        // matching one wins. A piece without markers keeps its type from retrieval.
        for (const auto& row : ct::CAUSAL_MARKERS) {
            for (const auto marker : row.markers) {
                if (marker.empty()) break;
                if (lowered.find(marker) != std::string::npos) {
                    s.shard_type = std::string(row.name);
                    break;
                }
            }
        }
    }

    const ct::PatternRanks* ranks = &ct::PATTERN_RANKS[2];  // WHAT's, for a pattern outside the table
    for (const auto& row : ct::PATTERN_RANKS) {
        if (row.pattern == pattern) ranks = &row;
    }
    for (std::size_t i = 0; i < shards.size(); ++i) {
        std::int64_t rank = ct::OTHER_TYPE_RANK;
        for (std::size_t r = 0; r < ranks->types.size(); ++r) {
            if (ranks->types[r] == shards[i].shard_type) {
                rank = static_cast<std::int64_t>(r);
                break;
            }
        }
        // Rank 1 at position 2 gives 102, after everything of rank 0. This holds for up to 100
        // pieces; at position 100, rank 0 would tie with the start of rank 1.
        shards[i].order = rank * 100 + static_cast<std::int64_t>(i);
    }
    std::stable_sort(shards.begin(), shards.end(),
                     [](const FactShard& a, const FactShard& b) { return a.order < b.order; });
    return shards;
}

double compute_confidence(const std::vector<FactShard>& shards, const VerifyResult& verify) {
    if (shards.empty()) return 0.0;
    double sum = 0.0;
    for (const auto& s : shards) sum += s.confidence;
    const double mean = sum / static_cast<double>(shards.size());
    // The weights add up to 1, so inputs within 0..1 give a result within 0..1. The penalties
    // multiply: 0.7 with both flags set becomes 0.7 x 0.5 x 0.8 = 0.28.
    double c =
        0.5 * mean + 0.2 * verify.coverage + 0.2 * verify.topic_relevance + 0.1 * verify.source_diversity;
    if (verify.has_contradiction) c *= 0.5;
    if (verify.has_numeric_conflict) c *= 0.8;
    return std::clamp(c, 0.0, 1.0);
}

}  // namespace pipeline::brain::v2::compose
