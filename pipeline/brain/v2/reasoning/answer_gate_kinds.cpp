// What the answer gate reads from a message: whether it asks for the clock, which kind of talk it is,
// whether it asks for a creative work and about what, and the numbers it writes.

#include <algorithm>
#include <unordered_set>

#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/answer_gate_tables.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::reasoning {

namespace agt = answer_gate_tables;

namespace {

bool gate_kinds_listed(const auto& list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

bool gate_kinds_any(const std::vector<std::string>& words, const auto& list) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return gate_kinds_listed(list, w); });
}

// The message's subject words once every word of the given lists is taken away.
std::vector<std::string> gate_kinds_rest(std::string_view message,
                                         std::initializer_list<const std::vector<std::string_view>*> lists) {
    std::vector<std::string> rest;
    for (std::string& w : subject_words(message)) {
        const bool listed = std::any_of(lists.begin(), lists.end(), [&](const std::vector<std::string_view>* l) {
            return std::find(l->begin(), l->end(), w) != l->end();
        });
        if (!listed) rest.push_back(std::move(w));
    }
    return rest;
}

template <std::size_t N>
std::vector<std::string_view> gate_kinds_vec(const std::array<std::string_view, N>& a) {
    return {a.begin(), a.end()};
}

}  // namespace

bool asks_for_clock(std::string_view question) {
    const std::string q = common::lower(std::string(question));
    return std::any_of(agt::CLOCK_PHRASES.begin(), agt::CLOCK_PHRASES.end(),
                       [&](std::string_view p) { return q.find(p) != std::string::npos; });
}

bool asks_about_now(std::string_view question) {
    if (asks_for_clock(question)) return true;
    for (const std::string& w : store::text_words(question))
        if (gate_kinds_listed(agt::NOW_WORDS, w)) return true;
    return false;
}

std::optional<std::string> conversational_kind(std::string_view message) {
    const std::vector<std::string> words = store::text_words(message);
    if (words.empty()) return std::nullopt;
    static const std::vector<std::string_view> greeting = gate_kinds_vec(agt::GREETING_WORDS);
    static const std::vector<std::string_view> thanks = gate_kinds_vec(agt::THANKS_WORDS);
    static const std::vector<std::string_view> farewell = gate_kinds_vec(agt::FAREWELL_WORDS);
    static const std::vector<std::string_view> fillers = gate_kinds_vec(agt::CONVERSATION_FILLERS);
    static const std::vector<std::string_view> address = gate_kinds_vec(agt::SYSTEM_ADDRESS_WORDS);
    static const std::vector<std::string_view> self = gate_kinds_vec(agt::SELF_QUESTION_WORDS);

    // Talk and nothing else: once its own words are gone, no subject is left.
    const bool talk_only = gate_kinds_rest(message, {&greeting, &thanks, &farewell, &fillers, &address}).empty();
    if (talk_only) {
        if (gate_kinds_any(words, agt::THANKS_WORDS)) return "thanks";
        if (gate_kinds_any(words, agt::FAREWELL_WORDS)) return "farewell";
        if (gate_kinds_any(words, agt::GREETING_WORDS)) return "greeting";
    }
    // A feeling the user tells of ("I feel so sad", "ฉันเหงามาก"): the feeling may come with a time or a
    // reason, so only its presence in the first person is asked for.
    if (gate_kinds_any(words, agt::FEELING_WORDS) && gate_kinds_any(words, agt::FIRST_PERSON_WORDS)) return "feeling";
    // A question to the system about itself: the system is addressed and nothing else is asked about.
    if (gate_kinds_any(words, agt::SYSTEM_ADDRESS_WORDS) &&
        gate_kinds_rest(message, {&address, &self, &fillers, &greeting}).empty())
        return "self";
    return std::nullopt;
}

namespace {

// A verb or form of a creative request in the message: English ones as whole words, Thai ones as written
// (the word cutter does not always keep "แต่งกลอน" apart).
bool gate_kinds_creative_word(const std::string& lowered, const std::vector<std::string>& words, std::string_view w) {
    const bool thai = !w.empty() && common::is_thai_char(common::to_u32(w).front());
    return thai ? lowered.find(w) != std::string::npos : store::has_word_run(words, w);
}

}  // namespace

bool creative_request(std::string_view message) {
    const std::string lowered = common::lower(std::string(message));
    const std::vector<std::string> words = store::text_words(message);
    const auto has = [&](const auto& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](std::string_view w) { return gate_kinds_creative_word(lowered, words, w); });
    };
    return has(agt::CREATIVE_VERBS) && has(agt::CREATIVE_FORMS);
}

std::vector<std::string> creative_subject_words(std::string_view message) {
    static const std::vector<std::string_view> verbs = gate_kinds_vec(agt::CREATIVE_VERBS);
    static const std::vector<std::string_view> forms = gate_kinds_vec(agt::CREATIVE_FORMS);
    static const std::vector<std::string_view> request = gate_kinds_vec(agt::CREATIVE_REQUEST_WORDS);
    static const std::vector<std::string_view> fillers = gate_kinds_vec(agt::CONVERSATION_FILLERS);
    // The Thai verbs and forms are taken out as written before the rest is cut into words.
    std::string rest = common::lower(std::string(message));
    for (const auto* list : {&verbs, &forms, &request})
        for (std::string_view w : *list)
            if (!w.empty() && common::is_thai_char(common::to_u32(w).front())) rest = common::replace_all(rest, w, " ");
    return gate_kinds_rest(rest, {&verbs, &forms, &request, &fillers});
}

std::vector<std::string> message_numbers(std::string_view text) {
    std::vector<std::string> out;
    for (store::MessageNumber& n : store::message_number_places(text)) out.push_back(std::move(n.text));
    return out;
}

std::vector<std::string> asked_attributes(std::string_view question) {
    std::string lowered = common::lower(std::string(question));
    const std::vector<std::string> words = store::text_words(question);
    // Thai words are found as written, longest first, each taken out once found: "ใหญ่ที่สุด" asks the
    // largest, and its "ใหญ่" does not ask a size besides.
    std::vector<const agt::AttributeWord*> thai;
    for (const agt::AttributeWord& a : agt::ATTRIBUTE_WORDS)
        if (common::is_thai_char(common::to_u32(a.word).front())) thai.push_back(&a);
    std::stable_sort(thai.begin(), thai.end(), [](const agt::AttributeWord* a, const agt::AttributeWord* b) {
        return a->word.size() > b->word.size();
    });
    std::vector<std::string> asked;
    const auto add = [&](std::string_view attribute) {
        if (std::find(asked.begin(), asked.end(), attribute) == asked.end()) asked.emplace_back(attribute);
    };
    for (const agt::AttributeWord* a : thai) {
        if (lowered.find(a->word) == std::string::npos) continue;
        lowered = common::replace_all(lowered, a->word, " ");
        add(a->attribute);
    }
    for (const agt::AttributeWord& a : agt::ATTRIBUTE_WORDS)
        if (!common::is_thai_char(common::to_u32(a.word).front()) && store::has_word_run(words, a.word)) add(a.attribute);
    // "How many people live in ..." asks the population: a count is asked for only when nothing more
    // particular is, and what a thing is or how it works only when nothing particular is asked of it.
    const auto about = [](const std::string& a) {
        return std::find(agt::ABOUT_ATTRIBUTES.begin(), agt::ABOUT_ATTRIBUTES.end(), a) != agt::ABOUT_ATTRIBUTES.end();
    };
    if (std::any_of(asked.begin(), asked.end(), [&](const std::string& a) { return !about(a); })) std::erase_if(asked, about);
    if (asked.size() > 1) std::erase(asked, std::string("count"));
    if (std::count_if(asked.begin(), asked.end(), about) > 1) asked = {"about"};
    if (asked.empty()) asked.emplace_back("about");
    return asked;
}

}  // namespace pipeline::brain::v2::reasoning
