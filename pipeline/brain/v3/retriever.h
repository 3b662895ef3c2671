#pragma once
// The retriever: gathers candidate answers for a question from core facts, keyword search over the
// knowledge store and an attractor search over compressed vectors, refuses garbage queries and answers
// that are only ids or hashes, re-weights the candidates by semantic similarity and by whether they speak
// about the question's topic, and returns the strongest few as signals.
//
// Threads: no lock; the answer adapter serialises every call into the engine.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/brain/v3/kb_store.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

class AdaptiveCompressionManager;
class CompositeEmbeddingEngine;
class CompositeVector;

// What the retriever reads of a knowledge store.
class RetrievalSource {
  public:
    virtual ~RetrievalSource() = default;
    virtual std::vector<KBResult> search_core_facts(const std::string& question, std::size_t top_k) = 0;
    virtual std::vector<KBResult> search_keyword(const std::string& question, std::size_t top_k) = 0;
    virtual std::optional<KBEntry> get(const std::string& entry_id) = 0;
};

std::shared_ptr<RetrievalSource> kb_source(std::shared_ptr<KBStore> store);

// At least 5 characters, and neither the trimmed text nor its first blank-separated word is a run of 8
// or more lower-case hex digits alone.
bool is_valid_answer(std::string_view text);
// True when a blank-separated word of the trimmed question is 6+ ASCII letters and digits with both.
bool is_garbage_query(std::string_view question);
// Strength of a core fact and of a keyword hit from their store scores.
double core_fact_strength(double score);
double keyword_strength(double score);

class V3Retriever {
  public:
    // Any part may be null: without a store nothing is retrieved; the attractor search and the
    // semantic re-weighting need the compression manager and the embedding engine.
    V3Retriever(std::shared_ptr<RetrievalSource> store,
                std::shared_ptr<AdaptiveCompressionManager> compression, CompositeEmbeddingEngine* engine);
    V3Retriever(std::shared_ptr<KBStore> store, std::shared_ptr<AdaptiveCompressionManager> compression,
                CompositeEmbeddingEngine* engine);

    // At most `top_k` signals, strongest first. Store and compression failures propagate.
    std::vector<Signal> retrieve(const std::string& question, const CompositeVector* question_vec = nullptr,
                                 std::size_t top_k = 5);

    // The question's words (deduplicated, stop words removed) and the topic test for an answer.
    static std::vector<std::string> question_words(std::string_view question);
    static bool passes_topic_test(std::string_view question, std::string_view answer);

  private:
    std::shared_ptr<RetrievalSource> store_;
    std::shared_ptr<AdaptiveCompressionManager> compression_;
    CompositeEmbeddingEngine* engine_;
};

}  // namespace pipeline::brain::v3
