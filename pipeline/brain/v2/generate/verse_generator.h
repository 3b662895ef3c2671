#pragma once
// Stanzas of klon suphap from built-in phrase lists and rhyme groups, optionally with words from a
// concept graph. Keeps nothing between calls.

#include <random>
#include <string>

#include "pipeline/brain/v2/generate/concept_graph.h"
#include "pipeline/brain/v2/generate/generated_result.h"

namespace pipeline::brain::v2::generate {

// Requests come from users ("N บท"); more stanzas than this are refused.
inline constexpr int kMaxStanzas = 50;

class VerseGenerator {
  public:
    explicit VerseGenerator(const ConceptGraph* graph = nullptr) : graph_(graph) {}
    // Throws std::invalid_argument for more than kMaxStanzas stanzas.
    GeneratedResult generate_klon_suphap(std::mt19937_64& rng, const std::string& topic = "ธรรมชาติ",
                                         int stanzas = 1) const;
    // True when the phrase lists hold phrases of `topic` itself; any other topic gets the default phrases,
    // which are about no topic in particular.
    static bool has_phrases_for(const std::string& topic);

  private:
    std::string stanza(const std::string& topic, std::mt19937_64& rng) const;
    const ConceptGraph* graph_;
};

}  // namespace pipeline::brain::v2::generate
