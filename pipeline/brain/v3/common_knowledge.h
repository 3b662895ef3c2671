#pragma once
// The common-knowledge table: well-known questions (trick questions and myths, Thai proverbs, Thai
// culture, comparisons, explanations, plain facts), each a regular expression with a ready Thai answer
// and a confidence, so the answer engine answers them at once instead of searching its knowledge store.
//
// The table is compiled once; a compiled table is immutable, so any thread may search it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/regex.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

// Questions shorter than this (after trimming, in characters) are never looked up.
inline constexpr std::size_t MIN_KNOWLEDGE_QUESTION = 3;

struct KnowledgeHit {
    std::string answer;
    double confidence = 0.0;
    std::string_view group;  // "edge_cases", "thai_proverbs", "thai_culture", "comparisons", ...
    std::size_t row = 0;     // 1-based within the group
    std::string matched;     // the words of the question the row's pattern found
    std::string subject;     // what the row declares it is about
    std::string attribute;   // which attribute of it the answer states
    std::string scope;       // the place, set or kind it holds within ("" for none)
};

class CommonKnowledgeTable {
  public:
    // Compiles every row; throws std::invalid_argument naming the group and row of a pattern that does
    // not compile.
    CommonKnowledgeTable();

    // The first row, in group then table order, whose pattern is found in the trimmed question; nothing
    // for a question shorter than MIN_KNOWLEDGE_QUESTION or when no row matches. A row whose search
    // exceeds the match limit counts as not matching.
    std::optional<KnowledgeHit> find(std::string_view question) const;

    std::size_t size() const { return rows_.size(); }

  private:
    struct CompiledRow {
        common::Regex pattern;
        std::string_view answer;
        double confidence;
        std::string_view group;
        std::size_t row;
        std::string_view subject;
        std::string_view attribute;
        std::string_view scope;
    };
    std::vector<CompiledRow> rows_;
};

// The process-wide table, compiled on first use and never destroyed.
const CommonKnowledgeTable& get_common_knowledge_table();

// (answer, confidence) of the first matching row, or nothing. `intent` and `topic` are not used.
std::optional<std::pair<std::string, double>> lookup_common_knowledge(const std::string& question,
                                                                      const std::string& intent = "",
                                                                      const std::string& topic = "");

// The same with the entry it came from: knowledge "common_knowledge/<group>/<row>", declared by its row
// (subject, attribute, scope).
std::optional<std::pair<StageReply, double>> sourced_common_knowledge(const std::string& question);

}  // namespace pipeline::brain::v3
