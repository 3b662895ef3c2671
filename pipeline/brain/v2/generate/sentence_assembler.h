#pragma once
// Turns the learned models into a paragraph: a concept walk from the topic, a flow of sentence types,
// one filled skeleton or built-in template per type, rotating connectors and a quality score.

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pipeline/brain/v2/generate/concept_graph.h"
#include "pipeline/brain/v2/generate/flow_model.h"
#include "pipeline/brain/v2/generate/generated_result.h"
#include "pipeline/brain/v2/generate/pattern_bank.h"

namespace pipeline::brain::v2::generate {

// Position in each connector kind's rotation; one per paragraph, so concurrent paragraphs never share it.
using ConnectorRotation = std::map<std::string, std::size_t>;

// Score of a text: length, concept and topic coverage and word variety, capped at 1.0.
double score_text(const std::string& text, const std::vector<std::string>& concepts, const std::string& topic);
// The next connector of the kind that goes with a sentence type (advances the rotation).
std::string next_connector(const std::string& sent_type, ConnectorRotation& rotation);
// Sentences joined with a blank and their connectors; the first sentence stands alone.
std::string join_sentences(const std::vector<std::string>& sentences, const std::vector<std::string>& flow,
                           ConnectorRotation& rotation);

class SentenceAssembler {
  public:
    SentenceAssembler(const ConceptGraph& graph, const PatternBank& bank, const FlowModel& flow)
        : graph_(graph), bank_(bank), flow_(flow) {}

    GeneratedResult assemble_paragraph(const std::string& topic, std::mt19937_64& rng,
                                       const std::string& intent = "explain",
                                       const std::vector<std::string>& seed_facts = {}, std::size_t n_sentences = 4,
                                       std::size_t max_length = 500) const;
    std::string assemble_sentence(const std::string& sent_type, const std::vector<std::string>& topic_words,
                                  const std::vector<std::string>& concept_words, std::mt19937_64& rng) const;

  private:
    std::string sentence(const std::string& sent_type, const std::vector<std::string>& topic_words,
                         const std::vector<std::string>& concept_words, const std::set<std::string>& used,
                         const std::optional<std::string>& seed_fact, std::mt19937_64& rng) const;

    const ConceptGraph& graph_;
    const PatternBank& bank_;
    const FlowModel& flow_;
};

}  // namespace pipeline::brain::v2::generate
