#include "pipeline/brain/v2/reasoning/answer_gate.h"

#include <algorithm>
#include <unordered_set>

#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate_internal.h"
#include "pipeline/brain/v2/reasoning/answer_gate_tables.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/store/reply_marks.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::reasoning {

namespace agt = answer_gate_tables;
using store::ProvenanceKind;
using store::ReplyProvenance;

namespace {

bool answer_gate_listed(const auto& list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

bool answer_gate_number(std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The words of a text that carry something: its subject words and its numbers.
std::vector<std::string> answer_gate_content(std::string_view text) {
    std::vector<std::string> out = subject_words(text);
    for (std::string& n : message_numbers(text)) out.push_back(std::move(n));
    return out;
}

// How many numbers the value writes when it is made of numbers alone ("42", "-3.5", "๑๒", "1,024", "5/6",
// "1, 3, 5"); 0 when it holds anything else (a word, a name, a weekday).
std::size_t answer_gate_numbers_only(std::string_view value) {
    for (char32_t c : common::to_u32(common::strip(std::string(value))))
        if (!common::is_digit(c) && c != U',' && c != U'.' && c != U'-' && c != U'−' && c != U'/' &&
            !common::is_space(c))
            return 0;
    return store::message_number_places(value).size();
}

// True when the value is one number, or a fraction of two: a list of numbers ("1, 3, 5") is a list.
bool answer_gate_number_value(std::string_view value) {
    const std::size_t count = answer_gate_numbers_only(value);
    return count == 1 || (count == 2 && value.find('/') != std::string_view::npos);
}

// True when the list's items are the operands, each once: an order of what was read ("sort 9, 3, 7" gives
// "3, 7, 9"), nothing added, dropped or changed.
bool answer_gate_list_of_operands(const ReplyProvenance& p) {
    std::vector<std::string> items, read;
    for (const store::MessageNumber& n : store::message_number_places(p.value)) items.push_back(n.text);
    for (const std::string& o : p.operands) read.push_back(store::normal_number(o));
    std::sort(items.begin(), items.end());
    std::sort(read.begin(), read.end());
    return items == read;
}

// True when every word of the reply that carries something is one of the question's: the reply hands the
// question back and adds nothing to it.
bool answer_gate_echo(std::string_view question, std::string_view reply) {
    const std::vector<std::string> said = answer_gate_content(reply);
    if (said.empty()) return false;
    const std::vector<std::string> asked_words = answer_gate_content(question);
    const std::unordered_set<std::string> asked(asked_words.begin(), asked_words.end());
    return std::all_of(said.begin(), said.end(), [&](const std::string& w) { return asked.count(w) > 0; });
}

// True when the Thai word is made of question words, stop words and asking words only ("คืออะไร", "อย่างไรบ้าง"): the
// word cutter keeps some such runs whole.
bool answer_gate_filler_run(const std::string& word) {
    const std::u32string cps = common::to_u32(word);
    if (cps.empty() || !common::is_thai_char(cps.front())) return false;
    std::vector<bool> reach(cps.size() + 1, false);
    reach[0] = true;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (!reach[i]) continue;
        const auto step = [&](std::string_view w) {
            const std::u32string piece = common::to_u32(w);
            if (!piece.empty() && cps.compare(i, piece.size(), piece) == 0) reach[i + piece.size()] = true;
        };
        for (std::string_view w : agt::NON_SUBJECT_WORDS) step(w);
        for (std::string_view w : agt::ASKING_WORDS) step(w);
    }
    return reach[cps.size()];
}

// Every operand the solver read is a number the message writes, at the place it says (or a word it holds),
// and every number the message writes is an operand or was set aside with a reason: a value that used less
// of the message, or more, is no answer to it. Nothing here reads the reply.
bool answer_gate_consumed(std::string_view question, const ReplyProvenance& p) {
    const std::vector<store::MessageNumber> numbers = store::message_number_places(question);
    std::vector<bool> used(numbers.size(), false);
    const std::string lowered = common::lower(std::string(question));
    const bool placed = p.operand_places.size() == p.operands.size() && !p.operands.empty();
    for (std::size_t i = 0; i < p.operands.size(); ++i) {
        std::string n = store::normal_number(p.operands[i]);
        // An operand the solver read as a number word ("สอง", "three") is the number it names.
        if (n.empty())
            if (const auto named = store::message_number_places(p.operands[i]); named.size() == 1) n = named.front().text;
        if (n.empty()) {
            // A word a deduction ran on ("A", "พ่อ"): the message holds it, whatever numbers it writes.
            if (lowered.find(common::lower(p.operands[i])) == std::string::npos) return false;
            continue;
        }
        std::size_t k = numbers.size();
        for (std::size_t j = 0; j < numbers.size(); ++j) {
            if (used[j] || numbers[j].text != n) continue;
            if (placed && numbers[j].place != p.operand_places[i]) continue;
            k = j;
            break;
        }
        if (k < numbers.size()) {
            used[k] = true;
            continue;
        }
        // The same number read twice consumes it once; a number the message does not write, in digits or in
        // words, is no operand of it.
        const bool read_again = std::any_of(numbers.begin(), numbers.end(), [&](const store::MessageNumber& m) {
            return m.text == n;
        });
        if (!read_again) return false;
    }
    // A number set aside is accounted for only where the message itself shows the role it was set aside
    // for (a year word before it, a worked example that holds): "the rest" is no role.
    for (const store::SetAside& a : p.set_aside) {
        if (a.reason.empty()) continue;
        std::string n = store::normal_number(a.text);
        if (n.empty()) n = a.text;
        for (std::size_t j = 0; j < numbers.size(); ++j) {
            if (!used[j] && numbers[j].text == n && store::set_aside_role_shown(question, numbers[j].place, a.reason)) {
                used[j] = true;
                break;
            }
        }
    }
    return std::all_of(used.begin(), used.end(), [](bool u) { return u; });
}

AnswerVerdict answer_gate_kind(std::string_view question, std::string_view reply, const ReplyProvenance& p,
                               bool whole) {
    // A template is marked where it is made: whatever subject was filled into it, it answers nothing.
    if (p.generic) return AnswerVerdict::Generic;
    switch (p.kind) {
        case ProvenanceKind::Unknown: return AnswerVerdict::Unknown;
        case ProvenanceKind::Computed: {
            // The solver states its value; one that states none computed nothing, and a reply that does not
            // say the word its solver worked out ("A is B's father" for "grandfather") says something else.
            if (common::strip(p.value).empty()) return AnswerVerdict::NoValue;
            // A working the record carries is worked out again: a value it does not make, or a reply that
            // does not say it, is no answer ("7 × 8 = 54").
            const store::Recomputation recomputed = store::check_recomputed(p, question, reply);
            switch (recomputed) {
                case store::Recomputation::Agrees:
                case store::Recomputation::NoFormula: break;
                case store::Recomputation::Unreadable:
                case store::Recomputation::Disagrees: return AnswerVerdict::WrongValue;
            }
            if (whole && p.value_kind == "word" &&
                common::lower(std::string(reply)).find(common::lower(common::strip(p.value))) == std::string::npos)
                return AnswerVerdict::NoValue;
            if (!answer_gate_consumed(question, p)) return AnswerVerdict::NotFromMessage;
            // No working, no computed number: a number is handed out only with the working that makes it,
            // whatever kind its solver gave it. Only a word answer (a weekday, a name, an order) stands
            // without one.
            if (recomputed == store::Recomputation::NoFormula &&
                (p.value_kind != "word" || answer_gate_number_value(p.value)))
                return AnswerVerdict::NoWorking;
            // A list of numbers without a working is an order of the operands and nothing else.
            if (recomputed == store::Recomputation::NoFormula && answer_gate_numbers_only(p.value) > 1 &&
                !answer_gate_list_of_operands(p))
                return AnswerVerdict::NoWorking;
            return AnswerVerdict::Answers;
        }
        case ProvenanceKind::Knowledge:
            // A reply that hands the question back states nothing, also when the question is all asking and
            // polite words ("สวัสดีครับ" for "สวัสดีครับ").
            if (whole && (answer_gate_echo(question, reply) ||
                          (answer_gate_content(reply).empty() && store::word_run_key(reply) == store::word_run_key(question))))
                return AnswerVerdict::Echo;
            return judge_declared_knowledge(question, {&p});
        case ProvenanceKind::Conversational: {
            const std::optional<std::string> kind = conversational_kind(question);
            if (!kind) return AnswerVerdict::NotConversational;
            // A reply says which kind of talk it answers; one that names another kind, or none (an opinion,
            // "please say more"), answers nothing that was said.
            return p.subject == *kind ? AnswerVerdict::Answers : AnswerVerdict::NotConversational;
        }
        case ProvenanceKind::Creative: {
            if (!creative_request(question)) return AnswerVerdict::NotRequested;
            if (whole && answer_gate_echo(question, reply)) return AnswerVerdict::Echo;
            // The work is about what its maker says it made it about: every word of the requested subject
            // is one of that, none missing.
            const std::vector<std::string> asked = creative_subject_words(question);
            const std::string made_about = common::lower(p.subject);
            const std::vector<std::string> made_words = store::text_words(made_about);
            const bool about_it = std::all_of(asked.begin(), asked.end(), [&](const std::string& w) {
                return common::is_thai_char(common::to_u32(w).front()) ? made_about.find(w) != std::string::npos
                                                                      : store::has_word_run(made_words, w);
            });
            return about_it ? AnswerVerdict::Answers : AnswerVerdict::NotRequested;
        }
        case ProvenanceKind::Clock:
            return asks_for_local_clock(question) ? AnswerVerdict::Answers : AnswerVerdict::NotAsked;
        case ProvenanceKind::Composed: {
            if (p.sources.empty()) return AnswerVerdict::Unknown;
            // Knowledge sources answer together, by what each declared; every other source in its own right.
            std::vector<const ReplyProvenance*> entries;
            for (const ReplyProvenance& s : p.sources) {
                if (s.generic) return AnswerVerdict::Generic;
                if (s.kind == ProvenanceKind::Knowledge) {
                    entries.push_back(&s);
                    continue;
                }
                const AnswerVerdict v = answer_gate_kind(question, reply, s, false);
                if (v != AnswerVerdict::Answers) return v;
            }
            if (whole && answer_gate_echo(question, reply)) return AnswerVerdict::Echo;
            return entries.empty() ? AnswerVerdict::Answers : judge_declared_knowledge(question, entries);
        }
    }
    return AnswerVerdict::Unknown;
}

}  // namespace

std::vector<std::string> subject_words(std::string_view question) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::string& w : store::text_words(question)) {
        if (common::cp_length(w) <= 1 || answer_gate_number(w) || answer_gate_listed(agt::NON_SUBJECT_WORDS, w) ||
            answer_gate_listed(agt::ASKING_WORDS, w) || answer_gate_filler_run(w))
            continue;
        if (seen.insert(w).second) out.push_back(std::move(w));
    }
    return out;
}

AnswerVerdict judge_reply(std::string_view question, std::string_view reply, const ReplyProvenance& provenance) {
    const std::string trimmed = common::strip(std::string(reply));
    if (trimmed.empty()) return AnswerVerdict::Empty;
    if (is_no_data_reply(trimmed)) return AnswerVerdict::NoData;
    const store::ReplyMark mark = store::reply_mark(trimmed);
    if (mark == store::ReplyMark::Generic) return AnswerVerdict::Generic;
    if (mark == store::ReplyMark::AboutNow)
        return asks_for_local_clock(question) ? AnswerVerdict::Answers : AnswerVerdict::NotAsked;
    return answer_gate_kind(question, trimmed, provenance, true);
}

std::string_view verdict_name(AnswerVerdict v) {
    switch (v) {
        case AnswerVerdict::Answers: return "answers";
        case AnswerVerdict::Empty: return "empty";
        case AnswerVerdict::NoData: return "no_data";
        case AnswerVerdict::Generic: return "generic";
        case AnswerVerdict::Unknown: return "unknown";
        case AnswerVerdict::NoValue: return "no_value";
        case AnswerVerdict::NotFromMessage: return "not_from_message";
        case AnswerVerdict::OffSubject: return "off_subject";
        case AnswerVerdict::Echo: return "echo";
        case AnswerVerdict::NotConversational: return "not_conversational";
        case AnswerVerdict::NotRequested: return "not_requested";
        case AnswerVerdict::NotAsked: return "not_asked";
        case AnswerVerdict::WrongValue: return "wrong_value";
        case AnswerVerdict::NoWorking: return "no_working";
    }
    return "unknown";
}

namespace {

bool answer_gate_holds_clock(const ReplyProvenance& p) {
    if (p.kind == ProvenanceKind::Clock) return true;
    return std::any_of(p.sources.begin(), p.sources.end(), answer_gate_holds_clock);
}

}  // namespace

bool storable_answer(std::string_view question, std::string_view reply, const ReplyProvenance& provenance) {
    return reply_answers(question, reply, provenance) && !answer_gate_holds_clock(provenance) &&
           !asks_about_now(question) && !store::is_about_now_text(reply);
}

}  // namespace pipeline::brain::v2::reasoning
