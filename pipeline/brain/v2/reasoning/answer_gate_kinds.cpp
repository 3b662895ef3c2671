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

bool asks_for_local_clock(std::string_view question) {
    // Only a whole form that asks for the local clock and nothing else: a question that also names a place,
    // a zone, another day or anything more is not one, however it is worded.
    // A teacher's question carries its context after the question itself; the question is what is judged.
    std::string_view asked = question;
    if (const std::size_t context = asked.find("\n\nContext: "); context != std::string_view::npos)
        asked = asked.substr(0, context);
    std::string form;
    for (char32_t c : common::to_u32(common::lower(std::string(asked)))) {
        if (common::is_space(c)) continue;
        if (c == U'?' || c == U'!' || c == U'.' || c == U',' || c == U';' || c == U':' || c == U'"' || c == U'~')
            continue;
        form += c == U'’' ? std::string("'") : common::from_u32(std::u32string(1, c));
    }
    for (bool again = true; again;) {
        again = false;
        for (std::string_view closing : agt::CLOCK_FORM_CLOSINGS) {
            if (form.size() > closing.size() && form.compare(form.size() - closing.size(), closing.size(), closing) == 0 &&
                !gate_kinds_listed(agt::LOCAL_CLOCK_FORMS, form)) {
                form.resize(form.size() - closing.size());
                again = true;
            }
        }
    }
    return gate_kinds_listed(agt::LOCAL_CLOCK_FORMS, form);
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

namespace {

bool gate_kinds_about(std::string_view attribute) { return gate_kinds_listed(agt::ABOUT_ATTRIBUTES, attribute); }

bool gate_kinds_same_attribute(std::string_view a, std::string_view b) {
    return a == b || (gate_kinds_about(a) && gate_kinds_about(b));
}

// True when `w` (a word of the question) is a word that asks for an attribute.
bool gate_kinds_attribute_word(const std::string& w) {
    return std::any_of(agt::ATTRIBUTE_WORDS.begin(), agt::ATTRIBUTE_WORDS.end(), [&](const agt::AttributeWord& a) {
        return a.word == w || (common::is_thai_char(common::to_u32(a.word).front()) && w.find(a.word) != std::string::npos &&
                               w.size() <= a.word.size() + 6);
    });
}

}  // namespace

std::vector<std::string> asked_attributes(std::string_view question) {
    const std::string lowered = common::lower(std::string(question));
    const std::vector<std::string> words = store::text_words(question);
    std::vector<std::string> asked;
    for (const agt::AttributeWord& a : agt::ATTRIBUTE_WORDS) {
        const bool thai = common::is_thai_char(common::to_u32(a.word).front());
        const bool found = thai ? lowered.find(a.word) != std::string::npos : store::has_word_run(words, a.word);
        if (found && std::find(asked.begin(), asked.end(), a.attribute) == asked.end())
            asked.emplace_back(a.attribute);
    }
    // "How many people live in ..." asks the population: a count is asked for only when nothing more
    // particular is.
    if (asked.size() > 1) std::erase(asked, std::string("count"));
    if (asked.empty()) asked.emplace_back("about");
    return asked;
}

bool asks_attribute_of(std::string_view question, std::string_view subject, std::string_view attribute, bool alone) {
    if (subject.empty() || attribute.empty()) return false;
    const std::vector<std::string> asked = asked_attributes(question);
    const auto matches = [&](const std::string& a) { return gate_kinds_same_attribute(a, attribute); };
    if (alone ? !(asked.size() == 1 && matches(asked.front())) : std::none_of(asked.begin(), asked.end(), matches))
        return false;
    // Which subject: every word that names something, once the attribute's words and the words of a
    // subject's kind are gone, must be one of the entry's names ("ญี่ปุ่น|Japan"); a part of the subject
    // ("a district of Bangkok") names more than the entry is about.
    const std::string names = common::replace_all(std::string(subject), "|", "\n");
    // Thai attribute words are taken out as written before the rest is cut into words (the word cutter
    // does not always keep "เมืองหลวง" whole).
    std::string rest_text = common::lower(std::string(question));
    for (const agt::AttributeWord& a : agt::ATTRIBUTE_WORDS)
        if (common::is_thai_char(common::to_u32(a.word).front())) rest_text = common::replace_all(rest_text, a.word, " ");
    std::vector<std::string> rest;
    for (std::string& w : subject_words(rest_text)) {
        if (gate_kinds_attribute_word(w) || gate_kinds_listed(agt::SUBJECT_KIND_WORDS, w)) continue;
        // The word cutter keeps some kinds with their name ("ประเทศญี่ปุ่น"): the name is what is asked about.
        for (std::string_view kind : agt::SUBJECT_KIND_WORDS) {
            if (!common::is_thai_char(common::to_u32(kind).front()) || w.size() <= kind.size() ||
                w.compare(0, kind.size(), kind) != 0)
                continue;
            w.erase(0, kind.size());
            break;
        }
        rest.push_back(std::move(w));
    }
    if (rest.empty()) return false;
    return std::all_of(rest.begin(), rest.end(), [&](const std::string& w) { return holds_words({w}, names); });
}

store::ReplyProvenance knowledge_entry(std::string entry_id, std::string kept_under) {
    std::string about = common::strip(kept_under);
    const std::vector<std::string> attributes = asked_attributes(about);
    const bool particular = attributes.size() == 1 && !gate_kinds_about(attributes.front()) &&
                            attributes.front() != "count";
    return store::ReplyProvenance::knowledge(std::move(entry_id), std::move(about),
                                             particular ? attributes.front() : std::string());
}

}  // namespace pipeline::brain::v2::reasoning
