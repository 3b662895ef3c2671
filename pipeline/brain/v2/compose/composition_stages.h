#pragma once
// The stages of composing an answer, as plain functions over what they read: decomposing the question,
// retrieving cited pieces from the indexes and the knowledge base, ordering them into a causal or logical
// chain, and the confidence of the result. The engine runs them in order on each call; each is pure over
// its inputs (which must not change during the call), so any thread may call them.

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/brain/v2/compose/composition_answer.h"
#include "pipeline/brain/v2/compose/hardware_profile.h"
#include "pipeline/brain/v2/compose/index_text.h"
#include "pipeline/brain/v2/compose/sentence_algebra.h"

namespace pipeline::brain::v2::store {
class ThaiWordCutter;
}
namespace pipeline::brain::v2::knowledge {
class KnowledgeBase;
class SourceReliability;
}  // namespace pipeline::brain::v2::knowledge

namespace pipeline::brain::v2::compose {

class MultiLevelIndex;
class QueryExpansionEngine;
class TopicHierarchy;
class EntityGraph;
class SimilarityMatrix;

// Entry id -> the entry inside an EntryMap that outlives the lookup.
using EntryLookup = std::unordered_map<std::string, const common::Json*>;
EntryLookup make_entry_lookup(const EntryMap& entries);

// The row of the first question-pattern marker found in the lower-cased text: "WHY", "HOW", "WHAT",
// "COMPARE", "IF" or "LIST"; "WHAT" when none is found.
std::string detect_pattern(std::string_view text);
// The same row in lower case, "definition" when none is found.
std::string classify_question_type(std::string_view text);

// Splits on the conjunctions; a question that does not split is asked as a whole plus one follow-up
// (its mechanism or its properties), and matched subjects add "เรื่อง <tag>" sub-questions. `topics` and
// `cutter` may be null.
std::vector<SubQuestion> decompose_question(const std::string& question, const TopicHierarchy* topics,
                                            const store::ThaiWordCutter* cutter);

// What retrieval reads. The heavy indexes, the knowledge base and the lookup's entries may be absent
// (null) and then supply nothing.
struct RetrievalSources {
    const EntryLookup* entries = nullptr;
    const MultiLevelIndex* bm25 = nullptr;
    const QueryExpansionEngine* expander = nullptr;
    const EntityGraph* entity_graph = nullptr;
    const SimilarityMatrix* sim_matrix = nullptr;
    const knowledge::KnowledgeBase* knowledge_base = nullptr;
    // Held around each knowledge-base query when given: the base reads the connection graph that a
    // rebuild writes.
    std::mutex* knowledge_mu = nullptr;
    const knowledge::SourceReliability* reliability = nullptr;
    MatrixConfig hw;
};

// Pieces for each sub-question from the index search, the knowledge base, the entities it names and the
// best hit's neighbours; each text at most once per call; best first, at most `hw.retrieve_max_shards`.
// Knowledge-base errors leave that source out; no other error is contained.
std::vector<FactShard> retrieve_shards(const std::vector<SubQuestion>& sub_questions,
                                       const RetrievalSources& src);

// Retypes each piece by its causal markers and orders the pieces by their type's rank for the pattern,
// keeping the given order within a rank. One piece or none comes back unchanged.
std::vector<FactShard> chain_shards(std::vector<FactShard> shards, std::string_view pattern);

// 0.5 x mean piece confidence + 0.2 x coverage + 0.2 x relevance + 0.1 x source diversity, halved on a
// contradiction, x 0.8 on a numeric conflict, within 0..1; 0 without pieces.
double compute_confidence(const std::vector<FactShard>& shards, const VerifyResult& verify);

}  // namespace pipeline::brain::v2::compose
