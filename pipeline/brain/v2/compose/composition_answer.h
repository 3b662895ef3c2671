#pragma once
// The records of the composition engine: a sub-question of a decomposed question, the consistency check of
// a composed text, and the composed answer itself. Plain values; copy them freely between threads.

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::compose {

struct SubQuestion {
    std::string text;
    std::string question_type;
    std::string parent_question;  // the whole question
    double priority = 1.0;

    common::Json to_dict() const;
};

struct VerifyResult {
    bool passed = false;
    double coverage = 0.0;
    double topic_relevance = 0.0;
    bool has_contradiction = false;
    bool has_numeric_conflict = false;
    double source_diversity = 0.0;
    std::vector<std::string> issues;  // "numeric_conflict", "contradictions:<n>", "too_short", in that order

    common::Json to_dict() const;
};

struct ComposedAnswer {
    std::string answer;
    int shards_used = 0;
    std::vector<std::string> sources;  // entry ids ("kb_" + topic for knowledge-base facts)
    double confidence = 0.0;           // 0..1
    bool verified = false;
    std::string method_used;
    std::vector<SubQuestion> sub_questions;
    std::optional<VerifyResult> verify_result;

    common::Json to_dict() const;
};

}  // namespace pipeline::brain::v2::compose
