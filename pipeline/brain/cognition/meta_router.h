#pragma once
// Decides, from the problem text alone (plus an optional confidence of a memory match), how hard a problem is,
// how confident the system may be, which thinking strategies fit, in which order to try them and whether the
// problem deserves the search at inference. Keywords match as substrings of the lower-cased text, so short
// ones also match inside longer words ("dp" in "endpoint"). Holds only its two parameters; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/cognition/thinking_type.h"

namespace pipeline::brain::cognition {

enum class Difficulty { trivial, easy, medium, hard, extreme };

std::string_view difficulty_value(Difficulty level);
double difficulty_score(Difficulty level);  // 0.1, 0.3, 0.5, 0.7, 0.9

class MetaCognitionRouter {
  public:
    explicit MetaCognitionRouter(double default_confidence = 0.5, double deep_threshold = 0.4);

    // {difficulty, confidence, strategies, use_deep_search, is_coding, is_creative, is_analysis, pipeline}.
    common::Json assess(const std::string& problem, double memory_confidence = 0.0) const;
    common::Json route(const std::string& problem, double memory_confidence = 0.0) const {
        return assess(problem, memory_confidence);
    }

    Difficulty assess_difficulty(const std::string& problem) const;
    double difficulty_raw_score(const std::string& problem) const;  // the sum the level is read from
    double assess_confidence(const std::string& problem, double memory_confidence = 0.0) const;
    std::vector<ThinkingType> select_strategies(Difficulty difficulty, double confidence,
                                                const std::string& problem = "") const;
    std::vector<ThinkingType> build_pipeline(Difficulty difficulty, double confidence,
                                             const std::string& problem = "") const;
    bool should_use_search(Difficulty difficulty, double confidence, const std::string& problem) const;

    static bool is_coding(const std::string& problem);
    static bool is_creative(const std::string& problem);
    static bool is_analysis(const std::string& problem);
    // Numbers directly followed (after blanks) by <, >, ≤, ≥ or =.
    static int count_constraints(std::string_view problem);

  private:
    double default_confidence_;
    double deep_threshold_;
};

}  // namespace pipeline::brain::cognition
