// How the answer gate judges knowledge: by what an entry's maker declared of it (its subject, the attribute
// it states and the scope it holds within), never by counting the words a reply shares with a question.
// A question is answered by an entry only when it names the entry's subject, asks the attribute the entry
// states, and every other word that carries something is one of the entry's declared names or an asking
// word: "the highest mountain in Japan" names a place the world's highest mountain was never declared for.

#include <algorithm>
#include <unordered_set>

#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/answer_gate_internal.h"
#include "pipeline/brain/v2/reasoning/answer_gate_tables.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::reasoning {

namespace agt = answer_gate_tables;
using store::ProvenanceKind;
using store::ReplyProvenance;

namespace {

bool gate_knowledge_about(std::string_view attribute) {
    return std::find(agt::ABOUT_ATTRIBUTES.begin(), agt::ABOUT_ATTRIBUTES.end(), attribute) !=
           agt::ABOUT_ATTRIBUTES.end();
}

bool gate_knowledge_thai(std::string_view w) {
    return !w.empty() && common::is_thai_char(common::to_u32(w).front());
}

// An English word by its singular, so that "mountains" is the declared "mountain".
std::string gate_knowledge_key(std::string w) {
    if (w.size() > 3 && w.back() == 's' && w[w.size() - 2] != 's') w.pop_back();
    return w;
}

// The words that ask for `attribute`; what a thing is, means or how it works is one attribute.
std::vector<std::string> gate_knowledge_attribute_words(std::string_view attribute) {
    std::vector<std::string> out;
    for (const agt::AttributeWord& a : agt::ATTRIBUTE_WORDS)
        if (a.attribute == attribute || (gate_knowledge_about(attribute) && gate_knowledge_about(a.attribute)))
            out.emplace_back(a.word);
    return out;
}

// A declared name as the pieces a question writes it with: a Thai name as written (the word cutter does not
// always keep a name whole), other names by their words.
std::vector<std::string> gate_knowledge_pieces(std::string_view name) {
    const std::string lowered = common::lower(common::strip(std::string(name)));
    if (lowered.empty()) return {};
    if (gate_knowledge_thai(lowered) && lowered.find(' ') == std::string::npos) return {lowered};
    std::vector<std::string> out;
    for (std::string& w : common::split(lowered)) {
        if (gate_knowledge_thai(w)) {
            out.push_back(std::move(w));
            continue;
        }
        for (std::string& part : store::text_words(w)) out.push_back(std::move(part));
    }
    return out;
}

std::vector<std::vector<std::string>> gate_knowledge_names(std::string_view names) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& name : common::split(std::string(names), "|")) {
        std::vector<std::string> pieces = gate_knowledge_pieces(name);
        if (!pieces.empty()) out.push_back(std::move(pieces));
    }
    return out;
}

// A text an entry was kept under, read as its declaration: the attributes it asks and the words of them,
// and every word that names what it is about once those are gone.
struct GateKeptUnder {
    std::vector<std::string> attributes;
    std::vector<std::string> attribute_words;  // the words of all of them, longest first
    std::vector<std::string> names;            // each required
};

GateKeptUnder gate_knowledge_kept_under(std::string_view kept_under) {
    GateKeptUnder k;
    const std::string text = common::lower(common::strip(std::string(kept_under)));
    k.attributes = asked_attributes(text);
    for (const agt::AttributeWord& a : agt::ATTRIBUTE_WORDS)
        if (std::find(k.attributes.begin(), k.attributes.end(), a.attribute) != k.attributes.end())
            k.attribute_words.emplace_back(a.word);
    std::sort(k.attribute_words.begin(), k.attribute_words.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // Thai is taken apart as written, not as the word cutter cuts it: the attribute words, then the asking
    // and stop words, come out of it, and what stays between them are its names.
    std::vector<std::string> asking;
    for (const std::string& w : k.attribute_words)
        if (gate_knowledge_thai(w)) asking.push_back(w);
    const auto add = [&](const auto& list) {
        for (std::string_view w : list)
            if (gate_knowledge_thai(w)) asking.emplace_back(w);
    };
    add(agt::NON_SUBJECT_WORDS);
    add(agt::ASKING_WORDS);
    std::stable_sort(asking.begin(), asking.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string thai_rest;
    std::string other_rest;
    for (char32_t ch : common::to_u32(text)) {
        const std::string one = common::from_u32(std::u32string(1, ch));
        const bool thai_letter = common::is_thai_char(ch) && !(ch >= U'\u0E50' && ch <= U'\u0E59');
        thai_rest += thai_letter ? one : std::string(" ");
        other_rest += thai_letter ? std::string(" ") : one;
    }
    for (const std::string& w : asking) thai_rest = common::replace_all(thai_rest, w, " ");
    for (std::string& w : common::split(thai_rest)) k.names.push_back(std::move(w));
    for (std::string& w : subject_words(other_rest)) {
        const bool attribute_word = std::any_of(k.attribute_words.begin(), k.attribute_words.end(), [&](const std::string& a) {
            return !gate_knowledge_thai(a) && gate_knowledge_key(a) == gate_knowledge_key(w);
        });
        if (!attribute_word) k.names.push_back(std::move(w));
    }
    return k;
}

struct GateQuestion {
    std::string lowered;                   // the question itself, lower-cased
    std::vector<std::string> words;        // its words, in order
    std::unordered_set<std::string> keys;  // its non-Thai words by gate_knowledge_key
};

bool gate_knowledge_has(const GateQuestion& q, const std::string& piece) {
    if (gate_knowledge_thai(piece)) return q.lowered.find(piece) != std::string::npos;
    // A phrase ("how long", "most people") is asked when its words stand together in the question.
    if (piece.find(' ') != std::string::npos) return store::has_word_run(q.words, piece);
    return q.keys.count(gate_knowledge_key(piece)) > 0;
}

// What one entry declares, read into the pieces the question is compared with.
struct GateDeclaration {
    std::vector<std::vector<std::string>> subjects;  // one of these must be named, every piece of it
    std::vector<std::string> attribute_words;        // one of these must be asked; empty: what it is
    std::vector<std::string> allowed;                // every piece the question may write of the entry
    std::string kept_under;                          // an entry kept under a text with no subject words
    std::vector<std::string> modifiers;  // the asked modifiers it answers ("กี่", "where", "not")
    std::vector<std::string> numbers;    // the numbers its names write, as normal numbers
};

// An asked modifier in a text: English ones as whole words, Thai ones as written, except inside a form that
// holds one without asking it ("หรือไม่").
bool gate_knowledge_holds_modifier(const std::string& lowered, const std::vector<std::string>& words,
                                   std::string_view modifier) {
    if (!gate_knowledge_thai(modifier)) return std::find(words.begin(), words.end(), modifier) != words.end();
    std::string rest = lowered;
    for (std::string_view form : agt::NEUTRAL_FORMS) rest = common::replace_all(rest, std::string(form), " ");
    return rest.find(modifier) != std::string::npos;
}

// What a declaration answers beyond its names: every asked modifier its own texts (names, scope, the text
// it was kept under) write, those its attribute answers, and the numbers those texts write. A number or a
// modifier nobody declared makes another question: "which is not the highest", "the capital in 1900".
void gate_knowledge_answers(GateDeclaration& d, const std::vector<std::string>& attributes,
                            const std::vector<std::string>& texts) {
    std::string declared;
    for (const std::string& t : texts) declared += " " + common::lower(t) + " ";
    for (const std::string& w : d.allowed) declared += " " + w + " ";
    const std::vector<std::string> words = store::text_words(declared);
    for (std::string_view m : agt::ASKED_MODIFIERS)
        if (gate_knowledge_holds_modifier(declared, words, m)) d.modifiers.emplace_back(m);
    for (const agt::AttributeWord& a : agt::ANSWERED_MODIFIERS)
        if (std::find(attributes.begin(), attributes.end(), a.attribute) != attributes.end())
            d.modifiers.emplace_back(a.word);
    for (store::MessageNumber& n : store::message_number_places(declared))
        d.numbers.push_back(std::move(n.text));
}

void gate_knowledge_allow(GateDeclaration& d, const std::vector<std::vector<std::string>>& names) {
    for (const auto& name : names) d.allowed.insert(d.allowed.end(), name.begin(), name.end());
}

std::optional<GateDeclaration> gate_knowledge_declaration(const ReplyProvenance& p) {
    if (p.kind != ProvenanceKind::Knowledge || common::strip(p.subject).empty()) return std::nullopt;
    if (p.attribute.empty()) {
        // Declared by the text it was kept under (its own question or title as its maker wrote it): about
        // every word that text names, stating what that text asks, and nothing more.
        const GateKeptUnder kept = gate_knowledge_kept_under(p.subject);
        GateDeclaration d;
        d.allowed = kept.attribute_words;
        gate_knowledge_answers(d, kept.attributes, {p.subject, p.scope});
        if (kept.names.empty()) {
            // A text of asking words only answers that very text.
            d.kept_under = store::word_run_key(p.subject);
            return d;
        }
        gate_knowledge_allow(d, {kept.names});
        gate_knowledge_allow(d, gate_knowledge_names(p.scope));
        d.subjects.push_back(kept.names);
        const std::string text = common::lower(p.subject);
        const std::vector<std::string> text_words = store::text_words(text);
        for (const std::string& w : kept.attribute_words) {
            const bool asked = gate_knowledge_thai(w) ? text.find(w) != std::string::npos : store::has_word_run(text_words, w);
            if (!asked) continue;
            const bool about = std::any_of(agt::ATTRIBUTE_WORDS.begin(), agt::ATTRIBUTE_WORDS.end(), [&](const agt::AttributeWord& a) {
                return a.word == w && gate_knowledge_about(a.attribute);
            });
            if (!about) d.attribute_words.push_back(w);
        }
        return d;
    }
    // Declared by its maker: its names, the attribute it states, the scope it holds within.
    GateDeclaration d;
    d.subjects = gate_knowledge_names(p.subject);
    if (d.subjects.empty()) return std::nullopt;
    gate_knowledge_allow(d, d.subjects);
    gate_knowledge_allow(d, gate_knowledge_names(p.scope));
    const std::vector<std::string> words = gate_knowledge_attribute_words(p.attribute);
    d.allowed.insert(d.allowed.end(), words.begin(), words.end());
    if (!gate_knowledge_about(p.attribute)) {
        // An attribute the gate has no words for can never be asked: the entry answers nothing.
        if (words.empty()) return std::nullopt;
        d.attribute_words = words;
    }
    // What a thing is, means or how it works answers no where, who, when or how many: only the about
    // words themselves ("why", "how", "หมายถึง") and what its names write.
    gate_knowledge_answers(d, {p.attribute}, {p.subject, p.scope});
    return d;
}

bool gate_knowledge_names_one(const GateQuestion& q, const GateDeclaration& d) {
    return std::any_of(d.subjects.begin(), d.subjects.end(), [&](const std::vector<std::string>& name) {
        return std::all_of(name.begin(), name.end(), [&](const std::string& piece) { return gate_knowledge_has(q, piece); });
    });
}

}  // namespace

namespace {

// A Thai attribute word written right before a name in Latin letters ("ภาษา Python คืออะไร") is the kind of
// the thing named, when the rest of the text asks what that thing is: it names, it asks nothing. The word,
// or "" when the text has none.
std::string gate_knowledge_kind(const std::string& text, const GateKeptUnder& kept) {
    if (kept.attributes.size() != 1 || gate_knowledge_about(kept.attributes.front())) return "";
    for (const std::string& w : kept.attribute_words) {
        const std::size_t at = text.find(w);
        if (!gate_knowledge_thai(w) || at == std::string::npos) continue;
        std::size_t next = at + w.size();
        while (next < text.size() && text[next] == ' ') ++next;
        if (next >= text.size() || !(text[next] >= 'a' && text[next] <= 'z')) continue;
        const std::vector<std::string> rest = asked_attributes(text.substr(0, at) + " " + text.substr(at + w.size()));
        if (rest.size() == 1 && gate_knowledge_about(rest.front())) return w;
    }
    return "";
}

}  // namespace

store::ReplyProvenance knowledge_entry(std::string entry_id, std::string kept_under) {
    const std::string about = common::strip(kept_under);
    const GateKeptUnder kept = gate_knowledge_kept_under(about);
    if (const std::string kind = gate_knowledge_kind(common::lower(about), kept); !kind.empty()) {
        // Declared as what the named thing is, its kind a word a question may add.
        const std::string lowered = common::lower(about);
        const std::size_t at = lowered.find(kind);
        const GateKeptUnder named = gate_knowledge_kept_under(lowered.substr(0, at) + " " + lowered.substr(at + kind.size()));
        if (!named.names.empty())
            return ReplyProvenance::knowledge(std::move(entry_id), common::join(named.names, " "), "about", kind);
    }
    // A text that asks several attributes, or names nothing, is judged by the text itself.
    if (kept.attributes.size() != 1 || kept.names.empty()) return ReplyProvenance::knowledge(std::move(entry_id), about);
    const std::string& attribute = kept.attributes.front();
    return ReplyProvenance::knowledge(std::move(entry_id), common::join(kept.names, " "),
                                      gate_knowledge_about(attribute) ? "about" : attribute);
}

ThaiRuns thai_runs(std::string_view text) {
    const auto letter = [](char32_t ch) {
        return common::is_thai_char(ch) && !(ch >= U'\u0E50' && ch <= U'\u0E59') && ch != U'\u0E46' && ch != U'\u0E2F';
    };
    ThaiRuns out;
    const std::u32string cps = common::to_u32(text);
    for (std::size_t i = 0; i < cps.size();) {
        if (!letter(cps[i])) {
            out.others += common::from_u32(cps.substr(i, 1));
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < cps.size() && letter(cps[j])) ++j;
        out.runs.push_back(cps.substr(i, j - i));
        out.others += ' ';
        i = j;
    }
    return out;
}

bool made_of_pieces(std::u32string_view run, const std::vector<std::u32string>& pieces) {
    std::vector<bool> reach(run.size() + 1, false);
    reach[0] = true;
    for (std::size_t k = 0; k < run.size(); ++k) {
        if (!reach[k]) continue;
        for (const std::u32string& piece : pieces)
            if (!piece.empty() && run.substr(k, piece.size()) == piece) reach[k + piece.size()] = true;
    }
    return reach[run.size()];
}

std::string_view asked_part(std::string_view question) {
    // A teacher's question carries its context after the question itself; the question is what is judged.
    if (const std::size_t context = question.find("\n\nContext: "); context != std::string_view::npos)
        return question.substr(0, context);
    return question;
}

AnswerVerdict judge_declared_knowledge(std::string_view question, const std::vector<const ReplyProvenance*>& entries,
                                       std::vector<std::string>* left_over) {
    if (entries.empty()) return AnswerVerdict::OffSubject;
    GateQuestion q;
    q.lowered = common::lower(std::string(asked_part(question)));
    q.words = store::text_words(q.lowered);
    for (const std::string& w : q.words)
        if (!gate_knowledge_thai(w)) q.keys.insert(gate_knowledge_key(w));
    std::vector<std::string> thai_pieces;
    std::unordered_set<std::string> other_keys;
    std::unordered_set<std::string> modifiers;
    std::unordered_set<std::string> numbers;
    for (const ReplyProvenance* p : entries) {
        const std::optional<GateDeclaration> d = gate_knowledge_declaration(*p);
        if (!d) return AnswerVerdict::OffSubject;
        if (!d->kept_under.empty()) {
            // Kept under a text of asking words only: it answers that very text.
            if (d->kept_under != store::word_run_key(q.lowered)) return AnswerVerdict::OffSubject;
        } else if (!gate_knowledge_names_one(q, *d)) {
            return AnswerVerdict::OffSubject;
        }
        if (!d->attribute_words.empty() &&
            std::none_of(d->attribute_words.begin(), d->attribute_words.end(),
                         [&](const std::string& w) { return gate_knowledge_has(q, w); }))
            return AnswerVerdict::OffSubject;
        for (const std::string& piece : d->allowed) {
            if (gate_knowledge_thai(piece)) thai_pieces.push_back(piece);
            else
                for (const std::string& w : common::split(piece)) other_keys.insert(gate_knowledge_key(w));
        }
        for (const std::string& m : d->modifiers)
            if (gate_knowledge_thai(m)) thai_pieces.push_back(m);
        modifiers.insert(d->modifiers.begin(), d->modifiers.end());
        numbers.insert(d->numbers.begin(), d->numbers.end());
    }
    // Entries about two subjects, put side by side, answer how those subjects compare.
    if (entries.size() > 1)
        for (const agt::AttributeWord& a : agt::ANSWERED_MODIFIERS)
            if (a.attribute == "comparison") modifiers.emplace(a.word);
    // Every word of the question that carries something is one the entries declared, or an asking word:
    // each run of Thai letters is made of declared names and asking words only (as written, so that the
    // word cutter's choices do not matter), and every other word is declared.
    std::vector<std::u32string> thai;
    for (const std::string& piece : thai_pieces) thai.push_back(common::to_u32(piece));
    const auto add_asking = [&](const auto& list) {
        for (std::string_view w : list)
            if (gate_knowledge_thai(w)) thai.push_back(common::to_u32(w));
    };
    add_asking(agt::NON_SUBJECT_WORDS);
    add_asking(agt::ASKING_WORDS);
    std::vector<std::string> undeclared;
    const ThaiRuns split = thai_runs(q.lowered);
    for (const std::u32string& run : split.runs) {
        // A lone letter is no word, as in English ("พ.ศ." writes two).
        if (run.size() <= 1 || made_of_pieces(run, thai)) continue;
        // Say which of its words were not declared, as the word cutter cuts them.
        const std::size_t before = undeclared.size();
        for (std::string& w : subject_words(common::from_u32(run))) {
            const bool declared =
                std::any_of(thai.begin(), thai.end(), [&](const std::u32string& p) { return common::from_u32(p) == w; });
            if (!declared) undeclared.push_back(std::move(w));
        }
        if (undeclared.size() == before) undeclared.push_back(common::from_u32(run));
    }
    for (std::string& w : subject_words(split.others))
        if (other_keys.count(gate_knowledge_key(w)) == 0) undeclared.push_back(std::move(w));
    // The question is read whole: a negation, a count, who, where, when or a comparison it holds, and every
    // number it writes in digits, is one the entries declared, or it asks something they do not state.
    for (std::string_view m : agt::ASKED_MODIFIERS)
        if (modifiers.count(std::string(m)) == 0 && gate_knowledge_holds_modifier(q.lowered, q.words, m))
            undeclared.emplace_back(m);
    const std::u32string cps = common::to_u32(q.lowered);
    for (const store::MessageNumber& n : store::message_number_places(q.lowered)) {
        // Number words are words of the question, accounted for above.
        const bool digits = n.place < cps.size() && common::is_digit(cps[n.place]);
        if (digits && numbers.count(n.text) == 0) undeclared.push_back(n.text);
    }
    if (left_over) *left_over = undeclared;
    return undeclared.empty() ? AnswerVerdict::Answers : AnswerVerdict::OffSubject;
}

}  // namespace pipeline::brain::v2::reasoning
