#pragma once
// Meaning without a language model: distributional word vectors learned from the brain's own knowledge
// texts (weighted co-occurrence, positive pointwise mutual information, truncated SVD), a text similarity
// with a character-bigram fallback, and semantic frames (who does what to whom, what causes what) parsed
// from Thai sentences by verb and causal cue words.
//
// Thread safety: every function and member here may be called from any thread. A build runs on the
// caller's thread while others keep querying the previous space, which the new one replaces in one step.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::store {
class ThaiWordCutter;
}

namespace pipeline::brain::v2::language {

// Who does what to whom, and what causes what. Filled by the frame parser here and by the probability
// matrix's subject-verb-object parser.
struct SemanticFrame {
    std::string agent;
    std::string action;
    std::string patient;
    std::string instrument;
    std::string cause;
    std::string effect;
    std::vector<std::string> modifiers;

    bool is_empty() const { return agent.empty() && action.empty() && patient.empty(); }
    // "A:แมว|V:กิน|O:ปลา", present parts only.
    std::string signature() const;
    common::Json to_dict() const;
};

struct MeaningVector {
    std::string text;
    std::optional<std::vector<float>> vector;
    double confidence = 0.0;
};

// Tokens of at least 2 characters: ASCII letter-digit runs whole, Thai runs cut by the simple segmenter,
// which uses the process-wide set of words learned by every word-vector build.
std::vector<std::string> tokenize_thai(std::string_view text);
SemanticFrame parse_frame(std::string_view text);
std::vector<SemanticFrame> extract_frames(std::string_view text);

// The process-wide known-word set only grows; tests start from an empty one with this.
void reset_known_words_for_testing();

// How the PPMI matrix is decomposed. The matrix is symmetric, so its eigenvectors ordered by |eigenvalue|
// are its singular vectors up to sign; the divide-and-conquer SVD measured faster on full-size spaces
// (bench/semantic_similarity_bench.cpp), so it is the default.
enum class SvdRoute { SelfAdjointEigen, Bdcsvd };

class WordVectorSpace {
  public:
    static constexpr std::size_t DIM = 64;
    static constexpr std::size_t WINDOW = 3;
    static constexpr std::size_t MAX_VOCAB = 3000;
    static constexpr std::size_t MIN_COUNT = 3;

    // `cutter` is not owned and must outlive the space; null means the simple segmenter.
    explicit WordVectorSpace(const store::ThaiWordCutter* cutter = nullptr,
                             SvdRoute route = SvdRoute::Bdcsvd);
    ~WordVectorSpace();
    WordVectorSpace(const WordVectorSpace&) = delete;
    WordVectorSpace& operator=(const WordVectorSpace&) = delete;

    // Returns whether this build succeeded; a failed or skipped build keeps the previous space.
    bool build(const std::vector<std::string>& texts);
    bool is_built() const;
    std::size_t vocab_size() const;
    std::size_t dims() const;

    std::optional<std::vector<float>> get_vector(std::string_view word) const;
    double word_similarity(std::string_view w1, std::string_view w2) const;
    std::optional<std::vector<float>> text_vector(std::string_view text) const;
    double text_similarity(std::string_view t1, std::string_view t2) const;
    std::vector<std::pair<std::string, double>> most_similar(std::string_view word, std::size_t top_n = 10) const;
    std::optional<std::vector<float>> compose(const std::vector<std::string>& words) const;

    // The tokens a text contributes (cutter or simple segmenter).
    std::vector<std::string> tokens(std::string_view text) const;

    // PPMI of the co-occurrence counts of `token_lists` over `vocab` (row-major, vocab.size() squared);
    // tokens outside the vocabulary are dropped before the window is applied.
    static std::vector<float> ppmi(const std::vector<std::vector<std::string>>& token_lists,
                                   const std::vector<std::string>& vocab);

  private:
    struct Space;
    std::shared_ptr<const Space> snapshot() const;

    const store::ThaiWordCutter* cutter_;
    SvdRoute route_;
    mutable std::mutex mu_;  // guards the pointer only; a Space never changes once published
    std::shared_ptr<const Space> space_;
};

class SemanticUnderstanding {
  public:
    explicit SemanticUnderstanding(const store::ThaiWordCutter* cutter = nullptr,
                                   SvdRoute route = SvdRoute::Bdcsvd);

    // `kb_entries`: a list of maps with "title" (or "question") and "answer".
    void build(const common::Json& kb_entries);
    bool is_built() const { return vectors_.is_built(); }

    // In [0, 1]; the bigram fallback until the vectors are built.
    double similarity(std::string_view text1, std::string_view text2) const;
    std::vector<SemanticFrame> understand(std::string_view text) const;
    MeaningVector compose_meaning(const std::vector<std::string>& words) const;
    std::string disambiguate(std::string_view word, std::string_view context) const;
    std::vector<std::pair<std::string, double>> find_related_concepts(std::string_view topic,
                                                                      std::size_t top_n = 10) const;
    std::vector<SemanticFrame> get_frames_for_topic(std::string_view topic) const;
    const WordVectorSpace& word_vectors() const { return vectors_; }
    // {"built", "vocab_size", "frame_cache_size"}
    common::Json stats() const;

    // Shared character bigrams over the larger bigram set; 0.0 for texts under 2 characters.
    static double fallback_similarity(std::string_view a, std::string_view b);

  private:
    WordVectorSpace vectors_;
    mutable std::shared_mutex mu_;  // guards frame_cache_
    std::vector<std::pair<std::string, std::vector<SemanticFrame>>> frame_cache_;  // title order
};

}  // namespace pipeline::brain::v2::language
