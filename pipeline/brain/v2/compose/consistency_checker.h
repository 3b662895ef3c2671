#pragma once
// ConsistencyChecker: whether a composed text covers its sub-questions, stays on the question's topic,
// holds no contradicting pieces and is long enough; numbers far apart across pieces are flagged but do
// not fail the check. Stateless; any thread may call it.

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/brain/v2/compose/composition_answer.h"
#include "pipeline/brain/v2/compose/sentence_algebra.h"

namespace pipeline::brain::v2::compose {

class ContradictionMatrix;

class ConsistencyChecker {
  public:
    static constexpr double COVERAGE_MIN = 0.5;
    static constexpr double RELEVANCE_MIN = 0.3;
    static constexpr std::size_t MIN_ANSWER_CHARS = 80;

    VerifyResult check(const std::string& answer, const std::vector<FactShard>& shards,
                       const std::string& original_question, const std::vector<SubQuestion>& sub_questions,
                       const ContradictionMatrix* contradiction_matrix = nullptr) const;

    // The parts of the check, for callers that need one of them.
    static double coverage(const std::string& answer, const std::vector<SubQuestion>& sub_questions);
    static double relevance(const std::string& question, const std::string& answer);
    // Every number of the texts (digits of any script, optionally a point and more digits), in order, as
    // doubles; a run too long for a double reads as infinity.
    static std::vector<double> numbers_in(const std::vector<FactShard>& shards);
    // Two positive values whose larger-to-smaller ratio lies strictly between 1.5 and 100.
    static bool has_numeric_conflict(const std::vector<double>& numbers);
};

}  // namespace pipeline::brain::v2::compose
