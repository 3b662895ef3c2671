// What the answer gate reads from a message: whether it asks for the clock, which kind of talk it is,
// whether it asks for a creative work and about what, and the numbers it writes.

#include <algorithm>
#include <unordered_set>

#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/answer_gate_tables.h"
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

// Thai digits as Arabic ones, superscript digits (x²) as plain ones.
std::string gate_kinds_ascii_digits(std::string_view text) {
    std::string out;
    const std::u32string cps = common::to_u32(text);
    for (char32_t c : cps) {
        if (c >= U'๐' && c <= U'๙') {
            out.push_back(static_cast<char>('0' + (c - U'๐')));
        } else if (c == U'²' || c == U'³' || c == U'¹') {
            out.push_back(c == U'¹' ? '1' : c == U'²' ? '2' : '3');
        } else if (c == U'⁰') {
            out.push_back('0');
        } else if (c >= U'⁴' && c <= U'⁹') {
            out.push_back(static_cast<char>('4' + (c - U'⁴')));
        } else {
            out += common::from_u32(std::u32string(1, c));
        }
    }
    return out;
}

// "007" as "7", "2.50" as "2.5", "3." as "3".
std::string gate_kinds_normal_number(std::string digits) {
    std::size_t dot = digits.find('.');
    if (dot != std::string::npos) {
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        if (!digits.empty() && digits.back() == '.') digits.pop_back();
    }
    dot = digits.find('.');
    const std::size_t int_end = dot == std::string::npos ? digits.size() : dot;
    std::size_t lead = 0;
    while (lead + 1 < int_end && digits[lead] == '0') ++lead;
    digits.erase(0, lead);
    return digits.empty() ? "0" : digits;
}

}  // namespace

bool asks_for_clock(std::string_view question) {
    const std::string q = common::lower(std::string(question));
    return std::any_of(agt::CLOCK_PHRASES.begin(), agt::CLOCK_PHRASES.end(),
                       [&](std::string_view p) { return q.find(p) != std::string::npos; });
}

bool asks_for_local_clock(std::string_view question) {
    if (!asks_for_clock(question)) return false;
    static const std::vector<std::string_view> clock = gate_kinds_vec(agt::CLOCK_WORDS);
    static const std::vector<std::string_view> fillers = gate_kinds_vec(agt::CONVERSATION_FILLERS);
    return gate_kinds_rest(question, {&clock, &fillers}).empty();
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
    const std::string ascii = gate_kinds_ascii_digits(text);
    std::vector<std::string> out;
    std::size_t i = 0;
    const auto digit = [&](std::size_t k) { return k < ascii.size() && ascii[k] >= '0' && ascii[k] <= '9'; };
    while (i < ascii.size()) {
        if (!digit(i)) {
            ++i;
            continue;
        }
        std::string n;
        while (i < ascii.size()) {
            if (digit(i)) {
                n.push_back(ascii[i++]);
            } else if (ascii[i] == ',' && digit(i + 1) && digit(i + 2) && digit(i + 3) && !digit(i + 4)) {
                ++i;  // a thousands separator: "1,000"
            } else if (ascii[i] == '.' && digit(i + 1) && n.find('.') == std::string::npos) {
                n.push_back(ascii[i++]);
            } else {
                break;
            }
        }
        out.push_back(gate_kinds_normal_number(std::move(n)));
    }
    return out;
}

store::ReplyProvenance computed_from(std::string_view message, std::string_view reply) {
    std::vector<std::string> left = message_numbers(message);
    std::vector<std::string> operands;
    for (const std::string& n : message_numbers(reply)) {
        const auto it = std::find(left.begin(), left.end(), n);
        if (it == left.end()) continue;
        operands.push_back(n);
        left.erase(it);
    }
    // A bare result restates no operand: the value stands for the whole message.
    if (operands.empty()) operands = message_numbers(message);
    return store::ReplyProvenance::computed(std::move(operands));
}

}  // namespace pipeline::brain::v2::reasoning
