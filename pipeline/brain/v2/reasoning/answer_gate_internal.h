#pragma once
// Shared between the answer gate's files; not for use elsewhere.

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v2::reasoning {

// A text as runs of Thai letters and the rest: Thai is judged as written, so that the word cutter's choices
// do not matter. Thai digits, "ๆ" and "ฯ" end a run like a blank; `others` holds everything outside the
// runs, with a blank where each run stood.
struct ThaiRuns {
    std::vector<std::u32string> runs;
    std::string others;
};
ThaiRuns thai_runs(std::string_view text);
// True when `run` is written as a sequence of `pieces` (each may repeat), nothing left over.
bool made_of_pieces(std::u32string_view run, const std::vector<std::u32string>& pieces);

// The question itself, without the context a teacher's question carries after it.
std::string_view asked_part(std::string_view question);

// Answers when the knowledge entries together answer the question by what their makers declared: each
// names a subject the question names and states an attribute it asks, and every word of the question that
// carries something is one they declared or an asking word; OffSubject otherwise (an entry that declares
// nothing included). `left_over`, when given, receives the question's words no entry declared.
AnswerVerdict judge_declared_knowledge(std::string_view question,
                                       const std::vector<const store::ReplyProvenance*>& entries,
                                       std::vector<std::string>* left_over = nullptr);

}  // namespace pipeline::brain::v2::reasoning
