#pragma once
// Search over the knowledge memory: keyword candidates scored by a hand-tuned additive score, scraped garbage
// filtered, boosted by subject, rule and concept signals, and re-ranked by intent, meaning, weight, language
// and overlap. Also the relevance check of a stored answer, the code-memory search, the vector-memory lookup
// and the web-research wrapper, each handed out as a callable. Thread-safe: searches read the memory under
// its shared lock.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/hub/knowledge_memory.h"
#include "tools/web_research.h"

namespace pipeline::brain::v2::hub {

// A concept of the concept network close to a query.
struct ConceptMatch {
    std::string name;
    double similarity = 0.0;
    std::string source_id;  // the memory id the concept came from, or empty
};

// The optional engines the search asks; an empty slot drops that signal, and a throwing one is skipped.
struct SearchSignals {
    // Synonyms of one query word (the probability matrix).
    std::function<std::vector<std::string>(const std::string&)> synonyms;
    // The `n` concepts most similar to the query, best first (the concept network, when built).
    std::function<std::vector<ConceptMatch>(const std::string&, int)> similar_concepts;
    // Up to 3 self-thinking rules for the query.
    std::function<std::vector<std::string>(const std::string&)> self_rules;
    // Similarity of two texts, or nothing without word vectors (semantic understanding).
    std::function<std::optional<double>(const std::string&, const std::string&)> semantic_similarity;
    // The language engine's intent type name for the query.
    std::function<std::string(const std::string&)> understood_intent;
};

struct KnowledgeSearchOptions {
    SearchSignals signals;
    std::string memory_url;  // empty: the setting CHROMADB_URL
    // A new web-research engine per call; null: one over the settings.
    std::function<std::unique_ptr<tools::WebResearchEngine>()> make_web_research;
};

class KnowledgeSearch {
  public:
    explicit KnowledgeSearch(KnowledgeMemory& memory, KnowledgeSearchOptions options = {});

    std::vector<common::Json> _search_learned(const std::string& query, int top_n = 3,
                                              const std::string& subject_filter = "");
    std::vector<common::Json> _search_learned_compressed(const std::string& query, int top_n,
                                                         const std::string& subject_filter);
    // {intent, concepts, query_lang}
    common::Json _detect_query_intent(const std::string& query) const;
    bool _verify_km_relevance(const std::string& question, const std::string& cached_title,
                              const std::string& cached_answer) const;
    std::vector<common::Json> _search_code_memory(const std::string& query, int top_n = 3) const;
    // [{text, distance, id}]
    std::vector<common::Json> _search_chromadb(const std::string& query, int top_k = 3) const;
    std::optional<tools::ResearchResult> _web_research_for_pipeline(const std::string& query) const;

    // The callables the hub hands to the pipeline and the other engines.
    std::function<std::vector<common::Json>(const std::string&, int)> search_fn();
    std::function<bool(const std::string&, const std::string&, const std::string&)> verify_fn() const;
    std::function<std::vector<common::Json>(const std::string&, int)> vector_search_fn() const;
    std::function<std::optional<tools::ResearchResult>(const std::string&)> web_research_fn() const;

    // Runs `fn` on the memory's compressed index under the lock its searches take, so a background
    // recompression never runs beside a search; nothing when the memory has no compressed index.
    std::optional<std::size_t> with_compressed_index(const std::function<std::size_t(store::CompressedKeyIndex&)>& fn);

  private:
    void record_access(const std::vector<common::Json>& results);

    KnowledgeMemory& memory_;
    KnowledgeSearchOptions options_;
    std::mutex compressed_mutex_;  // the compressed index is not safe for concurrent readers
    std::mutex access_mutex_;
    std::vector<std::pair<std::string, int64_t>> access_buffer_;
    int searches_with_results_ = 0;
};

}  // namespace pipeline::brain::v2::hub
