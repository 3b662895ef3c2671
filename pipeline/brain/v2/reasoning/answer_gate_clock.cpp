// Whether a question asks for the local clock or calendar, judged by its parts: a time or date word joined
// to its asking form, and nothing besides but words of now, today, asking and politeness. Any other word
// (a place, a zone, another day, a number) makes it a question about something else.

#include <algorithm>
#include <cwctype>
#include <utility>

#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/answer_gate_internal.h"
#include "pipeline/brain/v2/reasoning/answer_gate_tables.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::reasoning {

namespace agt = answer_gate_tables;

namespace {

bool gate_clock_thai(char32_t c) { return common::is_thai_char(c); }

bool gate_clock_allowed(std::string_view w) {
    return std::find(agt::CLOCK_ALLOWED_WORDS.begin(), agt::CLOCK_ALLOWED_WORDS.end(), w) !=
           agt::CLOCK_ALLOWED_WORDS.end();
}

// The question lower-cased, with punctuation as blanks and no blank between two Thai letters, padded with
// a blank on each side so that an English form is found only as whole words.
std::string gate_clock_text(std::string_view question) {
    // "พ.ศ." and "ค.ศ." are words, not sentences ended.
    std::string lowered = common::lower(std::string(question));
    for (const auto& [dotted, plain] : {std::pair<std::string_view, std::string_view>{"พ.ศ.", "พศ"}, {"ค.ศ.", "คศ"},
                                        {"พ.ศ", "พศ"}, {"ค.ศ", "คศ"}})
        lowered = common::replace_all(lowered, dotted, plain);
    const std::u32string cps = common::to_u32(lowered);
    std::u32string out = U" ";
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c == U'’') c = U'\'';
        if (c == U'\'') {
            out.push_back(c);
            continue;
        }
        if (common::is_space(c) || (!gate_clock_thai(c) && !std::iswalnum(static_cast<wint_t>(c)))) {
            // A blank between two Thai letters only separates what the writer spaced out.
            const bool thai_both = !out.empty() && gate_clock_thai(out.back()) && i + 1 < cps.size() &&
                                   gate_clock_thai(cps[i + 1]);
            if (!thai_both && out.back() != U' ') out.push_back(U' ');
            continue;
        }
        out.push_back(c);
    }
    return common::from_u32(out) + " ";
}

}  // namespace

bool asks_for_local_clock(std::string_view question) {
    std::string text = gate_clock_text(asked_part(question));
    // The asking forms, longest first, each taken out where it stands.
    std::vector<std::string_view> forms(agt::CLOCK_ASKING_FORMS.begin(), agt::CLOCK_ASKING_FORMS.end());
    std::stable_sort(forms.begin(), forms.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    std::size_t found = 0;
    for (std::string_view form : forms) {
        const bool thai = gate_clock_thai(common::to_u32(form).front());
        const std::string needle = thai ? std::string(form) : " " + std::string(form) + " ";
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle)) {
            text.replace(at, needle.size(), " ");
            ++found;
        }
    }
    if (found == 0) {
        // A time or date word alone is asked too ("time?", "date please"): with nothing besides it but a
        // greeting, "please" or "now", it can ask nothing else.
        std::size_t bare = 0;
        for (const std::string& w : store::text_words(text)) {
            if (std::find(agt::CLOCK_BARE_WORDS.begin(), agt::CLOCK_BARE_WORDS.end(), w) != agt::CLOCK_BARE_WORDS.end()) {
                ++bare;
                continue;
            }
            if (std::find(agt::CLOCK_BARE_COMPANIONS.begin(), agt::CLOCK_BARE_COMPANIONS.end(), w) ==
                agt::CLOCK_BARE_COMPANIONS.end())
                return false;
        }
        return bare == 1;
    }
    // Everything else is now, today, asking or politeness: nothing that names a place, a zone, another day,
    // a number or another subject.
    static const std::vector<std::u32string> allowed = [] {
        std::vector<std::u32string> out;
        for (std::string_view w : agt::CLOCK_ALLOWED_WORDS)
            if (gate_clock_thai(common::to_u32(w).front())) out.push_back(common::to_u32(w));
        return out;
    }();
    const ThaiRuns split = thai_runs(text);
    for (const std::u32string& run : split.runs)
        if (!made_of_pieces(run, allowed)) return false;
    for (const std::string& w : store::text_words(split.others))
        if (!gate_clock_allowed(w)) return false;
    return true;
}

}  // namespace pipeline::brain::v2::reasoning
