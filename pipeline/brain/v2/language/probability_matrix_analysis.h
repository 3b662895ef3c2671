#pragma once
// The analysis that precedes the probability matrix's scoring: stop-word-free tokens with long Thai
// compounds split by dictionary look-up, words tagged with parts of speech, tokens widened with synonyms,
// named places, organisations and persons, a subject-verb-object frame and the question type.
//
// Built once by the matrix, which owns it. It holds the word cutter (not owned; may be null, in which case
// tokens come from regular expressions and there are no tags, splits, frames, synonyms or entities) and the
// synonym and entity maps loaded from the cutter at construction. Const members may be called from any
// thread; the maps never change after construction.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/language/semantic_understanding.h"

namespace pipeline::brain::v2::store {
class ThaiWordCutter;
}

namespace pipeline::brain::v2::language {

using TaggedToken = std::pair<std::string, std::string>;  // (word, "NOUN" | "VERB" | ... | "UNK")

class ProbabilityMatrixAnalysis {
  public:
    explicit ProbabilityMatrixAnalysis(store::ThaiWordCutter* cutter);

    bool has_cutter() const { return cutter_ != nullptr; }

    std::vector<std::string> tokenize(std::string_view text) const;
    // Sub-words of a long token, or empty when the split covers under 70 % of it (or there is no dictionary).
    std::vector<std::string> decompose_compound(std::string_view compound) const;
    std::vector<TaggedToken> tokenize_with_pos(std::string_view text) const;
    std::vector<std::string> expand_with_synonyms(const std::vector<std::string>& tokens) const;
    // Any of "places", "organizations", "persons" -> names in order of appearance; empty lists left out.
    common::Json recognize_entities(const std::vector<std::string>& tokens) const;
    std::optional<SemanticFrame> parse_svo(const std::vector<TaggedToken>& tagged) const;
    // "greeting", "farewell", "thanks", "math", "explain", "list", "define", "how_to", "compare" or nullopt.
    std::optional<std::string> classify_question_type(std::string_view lowered, const std::vector<TaggedToken>& tagged,
                                                      const std::optional<SemanticFrame>& frame) const;

    // Word -> synonyms, as loaded from the cutter; the knowledge search reads it.
    const std::map<std::string, std::set<std::string>>& synonyms() const { return synonyms_; }
    // Name -> "PLACE", "ORG" or "PERSON", ordered by name (the cutter's order).
    const std::map<std::string, std::string>& entities() const { return entities_; }

  private:
    store::ThaiWordCutter* cutter_;
    std::map<std::string, std::set<std::string>> synonyms_;
    std::map<std::string, std::string> entities_;
};

}  // namespace pipeline::brain::v2::language
