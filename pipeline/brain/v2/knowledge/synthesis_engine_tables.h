#pragma once
// Literal texts of the synthesis engine. Templates take positional arguments ({0}, {1}, ...).

#include <array>
#include <string_view>

namespace pipeline::brain::v2::knowledge {

struct QuestionKind {
    std::string_view pattern;
    std::string_view kind;
};
extern const std::array<QuestionKind, 6> SYNTHESIS_QUESTION_KINDS;

// {0} A's answer, {1} B's answer
extern const std::string_view SYNTH_TRANSITIVE_ANSWER;
// {0} question of a, {1} question of b
extern const std::string_view SYNTH_ANALOGY_QUESTION;
// {0} subject a, {1} answer of a, {2} subject b, {3} answer of b, {4} kind
extern const std::string_view SYNTH_ANALOGY_ANSWER;
// {0} subject a, {1} subject b, {2} keyword
extern const std::string_view SYNTH_CROSS_QUESTION;
// {0} subject a, {1} answer from a, {2} subject b, {3} answer from b, {4} keyword
extern const std::string_view SYNTH_CROSS_ANSWER;
// {0} question of the first
extern const std::string_view SYNTH_CONTRADICTION_QUESTION;
// {0} source 1, {1} answer 1, {2} source 2, {3} answer 2, {4} whole percentage
extern const std::string_view SYNTH_CONTRADICTION_ANSWER;
// {0} keyword a, {1} keyword b, {2} subject
extern const std::string_view SYNTH_GAP_QUESTION;
// {0} keyword a, {1} answer a, {2} keyword b, {3} answer b, {4} subject
extern const std::string_view SYNTH_GAP_ANSWER;

}  // namespace pipeline::brain::v2::knowledge
