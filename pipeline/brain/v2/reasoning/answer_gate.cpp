#include "pipeline/brain/v2/reasoning/answer_gate.h"

#include <algorithm>
#include <unordered_set>

#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate_tables.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/store/reply_marks.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::reasoning {

namespace agt = answer_gate_tables;

namespace {

bool answer_gate_listed(const auto& list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

bool answer_gate_number(std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// A digit (Arabic or Thai), or the words a sum gives when it has no value.
bool answer_gate_has_value(std::string_view reply) {
    if (std::any_of(reply.begin(), reply.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    for (std::string_view d : {"๐", "๑", "๒", "๓", "๔", "๕", "๖", "๗", "๘", "๙"})
        if (reply.find(d) != std::string_view::npos) return true;
    const std::string lowered = common::lower(std::string(reply));
    return std::any_of(agt::VALUELESS_MATH_WORDS.begin(), agt::VALUELESS_MATH_WORDS.end(),
                       [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

}  // namespace

std::vector<std::string> subject_words(std::string_view question) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::string& w : store::text_words(question)) {
        if (common::cp_length(w) <= 1 || answer_gate_number(w) || answer_gate_listed(agt::NON_SUBJECT_WORDS, w))
            continue;
        if (seen.insert(w).second) out.push_back(std::move(w));
    }
    return out;
}

bool holds_subject(std::string_view question, std::string_view text) {
    const std::vector<std::string> wanted = subject_words(question);
    if (wanted.empty()) return false;
    const std::vector<std::string> words = store::text_words(text);
    std::size_t found = 0;
    for (const std::string& w : wanted)
        if (store::has_word_run(words, w) ||
            (w.size() > 3 && w.back() == 's' && store::has_word_run(words, w.substr(0, w.size() - 1))))
            ++found;
    return found * 2 > wanted.size();
}

bool asks_for_clock(std::string_view question) {
    const std::string q = common::lower(std::string(question));
    return std::any_of(agt::CLOCK_PHRASES.begin(), agt::CLOCK_PHRASES.end(),
                       [&](std::string_view p) { return q.find(p) != std::string::npos; });
}

bool asks_about_now(std::string_view question) {
    if (asks_for_clock(question)) return true;
    for (const std::string& w : store::text_words(question))
        if (answer_gate_listed(agt::NOW_WORDS, w)) return true;
    return false;
}

AnswerVerdict judge_reply(std::string_view question, std::string_view reply, const ReplyOrigin& origin) {
    const std::string trimmed = common::strip(std::string(reply));
    if (trimmed.empty()) return AnswerVerdict::Empty;
    if (is_no_data_reply(trimmed)) return AnswerVerdict::NoData;
    const store::ReplyMark mark = store::reply_mark(trimmed);
    if (mark == store::ReplyMark::Generic) return AnswerVerdict::Generic;
    if (mark == store::ReplyMark::AboutNow) return asks_for_clock(question) ? AnswerVerdict::Answers : AnswerVerdict::NotAsked;
    if (origin.math && !answer_gate_has_value(trimmed)) return AnswerVerdict::NoValue;
    if (origin.learned && !holds_subject(question, trimmed)) return AnswerVerdict::OffSubject;
    return AnswerVerdict::Answers;
}

std::string_view verdict_name(AnswerVerdict v) {
    switch (v) {
        case AnswerVerdict::Answers: return "answers";
        case AnswerVerdict::Empty: return "empty";
        case AnswerVerdict::NoData: return "no_data";
        case AnswerVerdict::Generic: return "generic";
        case AnswerVerdict::NoValue: return "no_value";
        case AnswerVerdict::NotAsked: return "not_asked";
        case AnswerVerdict::OffSubject: return "off_subject";
    }
    return "answers";
}

bool storable_answer(std::string_view question, std::string_view reply, const ReplyOrigin& origin) {
    return reply_answers(question, reply, origin) && !asks_about_now(question) && !store::is_about_now_text(reply);
}

}  // namespace pipeline::brain::v2::reasoning
