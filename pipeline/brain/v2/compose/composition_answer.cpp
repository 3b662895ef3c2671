/*
 * Converts the composition records to JSON objects whose keys repeat the field names. The composed
 * answer calls the other two conversions for its nested records, so a key added to either also
 * appears inside it.
 */
#include "pipeline/brain/v2/compose/composition_answer.h"

namespace pipeline::brain::v2::compose {

common::Json SubQuestion::to_dict() const {
    return common::Json{{"text", text},
                        {"question_type", question_type},
                        {"parent_question", parent_question},
                        {"priority", priority}};
}

common::Json VerifyResult::to_dict() const {
    return common::Json{{"passed", passed},
                        {"coverage", coverage},
                        {"topic_relevance", topic_relevance},
                        {"has_contradiction", has_contradiction},
                        {"has_numeric_conflict", has_numeric_conflict},
                        {"source_diversity", source_diversity},
                        {"issues", issues}};
}

common::Json ComposedAnswer::to_dict() const {
    // Starts as an explicit array so that an answer without sub-questions, such as a cache hit,
    // gives [] and not null.
    common::Json subs = common::Json::array();
    for (const auto& s : sub_questions) subs.push_back(s.to_dict());
    // The "verify_result" key is present even without a check; its value is then null.
    return common::Json{{"answer", answer},
                        {"shards_used", shards_used},
                        {"sources", sources},
                        {"confidence", confidence},
                        {"verified", verified},
                        {"method_used", method_used},
                        {"sub_questions", std::move(subs)},
                        {"verify_result", verify_result ? verify_result->to_dict() : common::Json()}};
}

}  // namespace pipeline::brain::v2::compose
