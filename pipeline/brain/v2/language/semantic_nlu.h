#pragma once
// Semantic analyser: meaning that single keywords miss, Thai first and English second, from fixed tables.
// Negation scopes (double negation cancels out), fixed phrases that change meaning, the sentiment of each
// clause and how it moves across contrast connectors, what a pronoun refers to in the recent conversation,
// and the key concepts and topic of a message.
//
// One SemanticNLU is shared by the hub's threads; every public member may be called from any thread (one
// mutex guards the learnable tables, the windows of recent messages and the counters). Each conversation
// key has its own window (a bounded number of keys, least recently used dropped); calls without a key share
// one window. Positions are code-point offsets.

#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::language {

struct NegationResult {
    bool has_negation = false;
    std::vector<std::string> negated_terms;
    std::vector<std::pair<std::size_t, std::size_t>> negation_scope;  // [start, end) in code points
    bool is_double_negation = false;
    double confidence = 0.0;
    common::Json to_dict() const;
};

struct PhraseMatch {
    std::string phrase;
    std::string meaning;
    std::string phrase_type;
    std::size_t start = 0;
    std::size_t end = 0;  // exclusive
    double confidence = 0.0;
    common::Json to_dict() const;  // "phrase_type" appears under "type"
};

struct PhraseValue {
    std::string meaning;
    std::string type;
};

struct SentimentSegment {
    std::string text;
    double polarity = 0.0;   // [-1, 1]
    double intensity = 0.0;  // [0, 1]
    std::size_t position = 0;
    common::Json to_dict() const;
};

struct SentimentFlow {
    double overall_polarity = 0.0;
    double overall_intensity = 0.0;
    std::string flow_direction = "stable";  // "improving", "declining", "mixed" or "stable"
    std::vector<SentimentSegment> segments;
    common::Json to_dict() const;
};

struct Reference {
    std::string pronoun;
    std::string resolved_to;
    double confidence = 0.0;
    common::Json to_dict() const;
};

struct SemanticResult {
    NegationResult negation;
    std::vector<PhraseMatch> phrases;
    SentimentFlow sentiment;
    std::vector<Reference> references;
    std::vector<std::string> key_concepts;
    std::string topic;
    double confidence = 0.0;
    double elapsed_ms = 0.0;
    common::Json to_dict() const;
};

// Character trie of phrases. Not synchronised: its owner guards it.
class PhraseTrie {
  public:
    struct Hit {
        std::size_t start;
        std::size_t end;
        std::string text;
        PhraseValue value;
    };

    void insert(std::string_view phrase, PhraseValue value);
    // Non-overlapping matches: by start, the longest first at one start, each after the last one kept.
    std::vector<Hit> search_all(std::string_view text) const;
    std::size_t size() const { return size_; }

  private:
    struct Node {
        std::vector<std::pair<char32_t, std::size_t>> children;
        bool terminal = false;
        PhraseValue value;
    };
    std::vector<Node> nodes_{1};
    std::size_t size_ = 0;
};

class SemanticNLU {
  public:
    SemanticNLU();

    NegationResult detect_negation(std::string_view text);
    // Confidence 0.95 for each match; counts the matches.
    std::vector<PhraseMatch> match_phrases(std::string_view text);
    bool is_negated(std::string_view text) { return detect_negation(text).has_negation; }

    // Adds to the trie only; negation detection keeps consulting the built-in phrase table.
    void learn_phrase(std::string_view phrase, std::string_view meaning, std::string_view phrase_type);
    void learn_negation_word(std::string_view word);

    // Runs every ability; `context` (earlier messages, oldest first) defaults to a copy of the window of
    // `conversation_key`. A non-blank text then joins that window.
    SemanticResult analyze(std::string_view text, const std::optional<std::vector<std::string>>& context = std::nullopt,
                           const std::optional<std::string>& conversation_key = std::nullopt);
    SentimentFlow analyze_sentiment_flow(std::string_view text,
                                         const std::optional<NegationResult>& negation = std::nullopt);
    std::vector<Reference> resolve_references(std::string_view text, const std::vector<std::string>& context);
    void clear_context(const std::optional<std::string>& conversation_key = std::nullopt);
    // The window becomes the last 10 of `messages`.
    void set_context(const std::vector<std::string>& messages,
                     const std::optional<std::string>& conversation_key = std::nullopt);
    std::vector<std::string> context(const std::optional<std::string>& conversation_key = std::nullopt) const;

    void learn_sentiment_word(std::string_view word, double polarity);      // polarity clamped to [-1, 1]
    void learn_intensifier(std::string_view word, double multiplier);       // multiplier clamped to [1, 2]
    bool is_negative(std::string_view text);
    bool is_positive(std::string_view text);
    double get_sentiment_score(std::string_view text);
    common::Json stats() const;

    static constexpr std::size_t WINDOW_SIZE = 10;
    static constexpr std::size_t MAX_CONVERSATIONS = 10000;

  private:
    void rebuild_negation_words();
    void init_sentiment_tables();
    NegationResult detect_negation_locked(const std::u32string& text);
    std::vector<PhraseMatch> match_phrases_locked(std::string_view text);
    SentimentFlow sentiment_flow_locked(const std::u32string& text, const NegationResult& negation) const;
    SentimentSegment score_segment(const std::u32string& text, std::size_t offset, std::size_t length,
                                   const NegationResult& negation) const;
    double intensifier_for(const std::u32string& segment, std::size_t start, std::size_t end) const;
    std::vector<Reference> resolve_references_locked(std::string_view text, const std::vector<std::string>& context) const;
    std::optional<std::string> find_referent(std::string_view type, const std::string& message) const;
    std::vector<std::string> extract_concepts_locked(std::string_view text) const;
    std::deque<std::string>& window_for(const std::optional<std::string>& key);

    using Window = std::deque<std::string>;
    mutable std::mutex mu_;  // guards every member below
    std::vector<std::pair<std::u32string, double>> sentiment_words_;  // table order, learned appended
    std::vector<std::pair<std::u32string, double>> sentiment_by_length_;
    std::vector<std::pair<std::u32string, double>> intensifiers_;
    Window default_window_;
    std::list<std::pair<std::string, Window>> windows_;  // most recently used first
    std::unordered_map<std::string, std::list<std::pair<std::string, Window>>::iterator> window_index_;
    std::size_t total_analyses_ = 0;
    std::vector<std::u32string> direct_negations_;  // table order, learned words appended
    std::vector<std::u32string> contractions_;
    std::vector<std::u32string> negation_words_;    // both lists, longest first
    std::vector<std::u32string> direct_by_length_;  // direct words, longest first
    std::vector<std::u32string> negation_phrases_;  // longest first
    std::vector<std::u32string> double_patterns_;   // longest first
    PhraseTrie trie_;
    std::size_t total_negations_found_ = 0;
    std::size_t total_phrases_found_ = 0;
};

}  // namespace pipeline::brain::v2::language
