#pragma once
// Semantic encoder: similarity of Thai and English texts without any outside model. A text is cut into
// tokens (a small Thai compound list, a syllable heuristic, stop words), turned into character 2-, 3- and
// 4-grams and word 1- and 2-grams, weighted by TF-IDF into a sparse vector and compared by cosine. It can
// rank the procedures of a procedure store against a query.
//
// Threads: the encoder guards its corpus counts and cache with its own mutex; the procedure store it
// reads must not change while it ranks.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::store {
class ProcedureStore;
class ConnectionGraph;
class ContrastMemory;
class CompressionEngine;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::knowledge {

struct SemanticVector {
    std::string text;
    std::map<std::string, double> vector;  // n-gram key -> weight
    double norm = 0.0;
    int64_t token_count = 0;
    common::Json to_dict() const;
    // "text" is required; throws std::invalid_argument without it.
    static SemanticVector from_dict(const common::Json& d);
};

struct SimilarityResult {
    std::string text_a;
    std::string text_b;
    double similarity = 0.0;
    std::string method = "cosine_ngram";
    std::vector<std::string> matching_features;
    common::Json to_dict() const;
};

// Tokens of a text as the encoder cuts them.
std::vector<std::string> semantic_tokens(std::string_view text);
// Syllable pieces of one Thai run: the run itself, then its segments when there are two or more.
std::vector<std::string> thai_syllable_tokens(std::u32string_view run);
double cosine(const SemanticVector& a, const SemanticVector& b);

class SemanticEncoder {
  public:
    // Only the procedure store is used; the other stores are accepted as the reasoning engine hands them.
    explicit SemanticEncoder(const store::ProcedureStore* procedure_store = nullptr,
                             const store::ConnectionGraph* connection_graph = nullptr,
                             const store::ContrastMemory* contrast_memory = nullptr,
                             const store::CompressionEngine* compression_engine = nullptr,
                             std::vector<int> char_ns = {2, 3, 4}, std::vector<int> word_ns = {1, 2});

    SemanticVector encode(const std::string& text);
    double similarity(const std::string& a, const std::string& b);
    std::vector<SimilarityResult> batch_similarity(const std::string& query,
                                                   const std::vector<std::string>& candidates,
                                                   std::size_t top_n = 5);
    std::vector<std::pair<std::string, double>> find_similar_procedures(const std::string& query,
                                                                        std::size_t top_n = 5);
    void build_index(const std::vector<std::string>& texts);
    void update_corpus_stats(const std::vector<std::string>& texts);
    void clear_cache();
    common::Json stats() const;

    // N-gram keys of a text with their counts.
    std::map<std::string, int64_t> ngrams(const std::string& text) const;
    bool is_cached(const std::string& text) const;

  private:
    SemanticVector encode_locked(const std::string& text);
    void count_documents_locked(const std::vector<std::string>& texts, std::vector<std::string>* keys_seen);

    const store::ProcedureStore* procedures_;
    std::vector<int> char_ns_;
    std::vector<int> word_ns_;
    mutable std::mutex mu_;  // guards df_, corpus_size_ and cache_
    std::unordered_map<std::string, int64_t> df_;
    int64_t corpus_size_ = 0;
    std::unordered_map<std::string, SemanticVector> cache_;
};

}  // namespace pipeline::brain::v2::knowledge
