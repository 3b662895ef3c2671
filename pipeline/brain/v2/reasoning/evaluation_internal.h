#pragma once
// What the evaluation framework precomputes about a statement, so that checking an answer against
// thousands of known facts compares ready pair sets instead of re-reading every fact. Shared by the
// framework's own files only.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/brain/v2/reasoning/evaluation_framework.h"
#include "pipeline/brain/v2/reasoning/text_overlap.h"

namespace pipeline::brain::v2::reasoning {

struct StatementProfile {
    std::string text;  // as given
    bool negated = false;
    PairSet without_negation;  // lower-cased, negation words removed, trimmed
    bool has_numbers = false;
    std::vector<std::string> numbers;  // sorted, distinct
    PairSet without_numbers;
    // Per antonym pair: bit 0 when the statement holds its first word, bit 1 its second.
    std::array<unsigned char, 12> antonym_words{};
    // Per antonym pair the statement holds a word of: the statement without both words.
    std::array<std::optional<PairSet>, 12> without_antonym;
};

StatementProfile profile_statement(std::string_view statement);
// The first contradiction rule that fires between two statements, if any.
std::optional<Contradiction> contradiction_between(const StatementProfile& a, const StatementProfile& b);

struct EvaluationFramework::Facts {
    std::vector<StatementProfile> facts;
    bool built = false;
};

}  // namespace pipeline::brain::v2::reasoning
