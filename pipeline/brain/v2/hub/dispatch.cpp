// The message dispatch: fixed replies, calendar conversion, core facts, the fast paths, templates, causal
// answers and summaries, in their order of precedence, then the intent handlers.

#include <algorithm>
#include <exception>
#include <string>

#include "common/fs.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/hub/dispatch_tables.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/causal_engine.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"
#include "pipeline/brain/v3/exact_number.h"

namespace pipeline::brain::v2::hub {

using common::Json;
using language::IntentType;

// A std::runtime_error raised by the search counts as no match, so a message the regex engine
// gives up on moves to the next step instead of ending the dispatch. Other exception types still
// reach the caller.
std::optional<common::Match> safe_search(const common::Regex& re, std::string_view text) {
    try {
        return re.search(text);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Plain substring test with no word boundaries, so a short word also hits inside a longer one.
// Both sides are compared as they stand; callers pass the lowercased message.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

// Builds the record that travels beside a reply. The confidence and method name given here are
// what tells the answering step apart, for example 1.0 with "core_fact_direct" against 0.8 with
// "explain_from_core_fact".
reasoning::ThinkResult make_result(const std::string& problem, const Json& answer, double confidence,
                                   const std::string& method, bool asked_teacher, bool learned) {
    reasoning::ThinkResult r;
    r.problem = problem;
    r.answer = answer;
    r.confidence = confidence;
    r.method_used = method;
    r.asked_teacher = asked_teacher;
    r.learned = learned;
    return r;
}

// Null becomes the empty string, which _match_core_fact_sourced treats as having no answer.
// Strings are taken out directly, without the quotes a JSON dump would add.
std::string answer_text(const Json& answer) {
    if (answer.is_null()) return "";
    if (answer.is_string()) return answer.get<std::string>();
    return language::value_text(answer);
}

namespace {

bool contains_list(std::string_view text, const std::vector<std::string_view>& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

// Whether the message names the one it is talking to: Thai pronouns as words of the word cutter (so that
// "นายกรัฐมนตรี" and "แกง" do not count), English ones as whole words.
bool addresses_system(std::string_view lowered, const store::ThaiWordCutter* cutter) {
    // With a cutter, a pronoun inside unspaced Thai becomes a word of its own. Without one the
    // message is only split, so a Thai pronoun counts only when it stands alone as a piece.
    std::vector<std::string> words;
    if (cutter) {
        words = cutter->cut(lowered);
    } else {
        words = common::split(lowered);
    }
    for (const auto& w : words) {
        const std::string word = common::strip(w);
        for (std::string_view thai : dispatch::SYSTEM_ADDRESS_THAI)
            if (word == thai) return true;
    }
    // These patterns list lowercase letters only, so they must run on the lowercased text.
    for (const auto& re : dispatch::system_address_english())
        if (safe_search(*re, lowered)) return true;
    return false;
}

// Brings the message into the form the facts are compared in. Working on code points lets a
// full-width mark such as "？" be dropped as one character instead of several bytes; a run of
// closing marks goes too, so "rain?!" becomes "rain".
std::string core_fact_query(const std::string& lowered) {
    std::u32string q = common::to_u32(common::strip(lowered));
    while (!q.empty() && std::u32string_view(U"?？。.！!").find(q.back()) != std::u32string_view::npos) q.pop_back();
    return common::from_u32(q);
}

// A handler's reply as a dispatch step's: an empty reply passes to the next step.
std::optional<ProcessResult> handler_reply(ProcessResult r) {
    // Used for the long form and creative handlers, which report that they have nothing by an
    // empty reply, while a hook in the same place reports it by nullopt.
    if (r.reply.empty()) return std::nullopt;
    return r;
}

}  // namespace

// Loads the facts once per hub and tells whether there are any. A file written or changed after
// the first call is not seen by this hub. As the list is not touched again by the code here,
// _match_core_fact_sourced can hold a pointer into it while it scans.
bool RerudI2::core_facts_cached() {
    std::call_once(core_facts_once_, [this] {
        const Json doc = common::read_json_or(data_dir_ / "core_facts.json", Json::object());
        // The file must hold an object of entries keyed by id. Another top level, such as an
        // array, leaves the list empty and still counts as the one load. The ids themselves are
        // not kept.
        if (!doc.is_object()) return;
        for (const auto& [id, entry] : doc.items())
            if (entry.is_object()) core_facts_.push_back(entry);
    });
    return !core_facts_.empty();
}

// The same match without its provenance, for a caller that needs only the text.
std::optional<std::string> RerudI2::_match_core_fact(const std::string& q) {
    auto found = _match_core_fact_sourced(q);
    if (!found) return std::nullopt;
    return std::move(found->text);
}

// Finds the best entry for q, which must already be lowercased as the stored questions and tags
// are lowercased here. An entry scores either by how much its question and q overlap in length
// when one contains the other, or by the share of its tags found in q. The highest score wins, and
// on a tie the earlier entry stays because the comparisons are strict.
std::optional<store::SourcedReply> RerudI2::_match_core_fact_sourced(const std::string& q) {
    if (!core_facts_cached()) return std::nullopt;
    const std::size_t q_len = common::cp_length(q);
    double best_score = 0.0;
    const Json* best = nullptr;
    for (const Json& entry : core_facts_) {
        const Json& question = entry.contains("question") ? entry["question"] : Json(nullptr);
        const std::string eq = question.is_string() ? common::strip(common::lower(question.get<std::string>())) : "";
        if (eq == q || q.find(eq) != std::string::npos || eq.find(q) != std::string::npos) {
            const std::size_t e_len = common::cp_length(eq);
            // Shorter length over longer, in code points. A 10-character q inside a 16-character
            // question scores 0.625 and counts; 8 of 16 scores 0.5 and does not. An empty q scores
            // 0. The inner 1 keeps the division defined when both are empty.
            const double overlap = static_cast<double>(std::min(q_len, e_len)) /
                                   static_cast<double>(std::max<std::size_t>(std::max(q_len, e_len), 1));
            if (overlap > 0.5 && overlap > best_score) {
                best_score = overlap;
                best = &entry;
            }
            continue;
        }
        const auto tags = entry.find("tags");
        // Two tag hits are required below, so an entry with fewer than two tags could not qualify
        // this way.
        if (tags == entry.end() || !tags->is_array() || tags->size() < 2) continue;
        std::size_t hits = 0;
        for (const Json& tag : *tags)
            if (tag.is_string() && q.find(common::lower(tag.get<std::string>())) != std::string::npos) ++hits;
        if (hits < 2) continue;
        // More tags make each hit worth less: 2 of 3 gives 0.67, 2 of 5 gives 0.4, 2 of 6 gives
        // 0.33.
        const double share = static_cast<double>(hits) / static_cast<double>(tags->size());
        if (share > best_score) {
            best_score = share;
            best = &entry;
        }
    }
    // This floor matters for tag scores only, since a containment score is already above 0.5. Two
    // hits among five tags just pass, among six they do not.
    if (!best || best_score < 0.4) return std::nullopt;
    // An entry whose answer is missing, null or empty gives no match at all; the second best entry
    // is not tried.
    const std::string answer = answer_text(best->value("answer", Json(nullptr)));
    if (answer.empty()) return std::nullopt;
    const std::string question = answer_text(best->value("question", Json("")));
    std::vector<std::string> tags;
    if (const auto found = best->find("tags"); found != best->end() && found->is_array())
        for (const Json& tag : *found)
            if (tag.is_string() && !common::strip(tag.get<std::string>()).empty())
                tags.push_back(tag.get<std::string>());
    // The fact is about what its own question names and states what that question asks, so it answers that
    // question in other words too; its tags are names a question may add. A fact without a question is
    // about its tags.
    store::ReplyProvenance provenance = reasoning::knowledge_entry(
        "core_fact", common::strip(question).empty() ? common::join(tags, " ") : question);
    if (!common::strip(question).empty()) provenance.scope = common::join(tags, "|");
    return store::SourcedReply{answer, std::move(provenance)};
}

// Runs the steps in order, and the first that returns a reply ends the dispatch, so moving a step
// changes which answer a message matching two steps gets. Steps may also leave marks without
// answering: skip_cache and the causal hint go into context, and the fast paths may change
// intent.type, which the later switches read. Both arguments are therefore in and out, and a
// context that is not an object is replaced by an empty one so that keys can be set.
ProcessResult RerudI2::_process(language::Intent& intent, Json& context) {
    if (!context.is_object()) context = Json::object();
    // R keeps the message as written, for results and provenance. L is the lowercased copy that
    // the word lists and most patterns are tested on.
    const std::string R = intent.text;
    const std::string L = common::lower(R);

    // 1. A fresh answer is asked for.
    if (contains_list(L, dispatch::NOVELTY_WORDS)) context["skip_cache"] = true;

    // 2. Perception.
    if (perception_step && context.contains("perception"))
        if (auto r = perception_step(*this, intent, context)) return std::move(*r);

    // 3. The asker's identity.
    if (contains_list(L, dispatch::ASKER_IDENTITY))
        return {std::string(dispatch::ASKER_REPLY), std::nullopt, false, store::ReplyProvenance::conversational("self")};

    // 4. The system's identity.
    if (contains_list(L, dispatch::IDENTITY_PHRASES)) {
        // An identity phrase can still be about the asker. "ผู้ถามคือใคร" is not in the list of
        // step 3 but holds both "คือใคร" and "ผู้ถาม", so it is answered here with the asker's
        // reply.
        if (contains_any(L, {"คนที่ถาม", "ผู้ถาม", "ผมหรือ", "ฉันหรือ"}))
            return {std::string(dispatch::ASKER_REPLY), std::nullopt, false,
                    store::ReplyProvenance::conversational("self")};
        const std::string trimmed = common::strip(L);
        // An identity phrase alone is not enough, because "คือใคร" also ends questions about other
        // people. The message must also be at most 12 code points long, begin with the phrase, or
        // address the system. "นายกรัฐมนตรีคือใคร" has 18 code points, does not begin with the
        // phrase and holds no pronoun as a word, so it goes on to the later steps.
        const bool leads =
            std::any_of(dispatch::IDENTITY_PHRASES.begin(), dispatch::IDENTITY_PHRASES.end(),
                        [&](std::string_view p) { return trimmed.starts_with(p); });
        if (common::cp_length(trimmed) <= 12 || leads || addresses_system(L, engines.word_cutter.get()))
            return {std::string(dispatch::SYSTEM_REPLY), std::nullopt, false,
                    store::ReplyProvenance::conversational("self")};
    }

    // 5. Greetings, farewells and thanks.
    if ((intent.type == IntentType::GREETING || intent.type == IntentType::FAREWELL ||
         intent.type == IntentType::THANKS) &&
        engines.language)
        return {engines.language->generate(intent, std::nullopt, context), std::nullopt, false,
                store::ReplyProvenance::conversational(intent.type_name())};

    // 6. Long form.
    if (contains_list(L, dispatch::LONG_FORM_WORDS))
        if (auto r = long_form_step ? long_form_step(*this, intent, context)
                                    : handler_reply(_handle_longform(intent, context)))
            return std::move(*r);

    // 7. Creative.
    {
        // The axes as a flat map of axis names, or in the axis vector's grouped map form.
        double creativity = 0.0;
        // The flat name is looked up first, and the "cognitive" group only if the flat name is
        // absent. A missing or non-numeric value leaves creativity at 0, so that only the word
        // lists can open this step.
        if (const auto axes = context.find("axes"); axes != context.end() && axes->is_object()) {
            const Json* need = nullptr;
            if (const auto c = axes->find("creativity_need"); c != axes->end()) {
                need = &*c;
            } else if (const auto g = axes->find("cognitive"); g != axes->end() && g->is_object()) {
                if (const auto cg = g->find("creativity_need"); cg != g->end()) need = &*cg;
            }
            if (need && need->is_number()) creativity = need->get<double>();
        }
        // The bound is strict: 0.61 enters, 0.6 does not. The other way in needs both a verb and a
        // noun, as in "แต่งกลอน". An empty creative reply lets the message go on.
        if (creativity > 0.6 ||
            (contains_list(L, dispatch::CREATIVE_VERBS) && contains_list(L, dispatch::CREATIVE_NOUNS)))
            if (auto r = creative_step ? creative_step(*this, intent, context)
                                       : handler_reply(_handle_creative(intent, context)))
                return std::move(*r);
    }

    // 8. Common era to Buddhist era.
    {
        auto m = safe_search(dispatch::ce_to_be(), L);
        if (!m) m = safe_search(dispatch::ce_to_be_typed(), R);
        if (m) {
            const long y = static_cast<long>(v3::read_small(m->str(1)));
            // The provenance holds the year as it was read from the message and the result as a
            // value apart from the reply text, so the gate can work the sum out again: 2024 + 543
            // = 2567.
            store::ReplyProvenance p = store::ReplyProvenance::computed({m->str(1)}, {"+543"}, std::to_string(y + 543));
            p.formula = "#0 + 543";  // the era's offset, worked out again by the gate
            return {"ปี ค.ศ. " + std::to_string(y) + " ตรงกับ พ.ศ. " + std::to_string(y + 543), std::nullopt, false,
                    std::move(p)};
        }
    }
    // 9. Buddhist era to common era.
    if (auto m = safe_search(dispatch::be_to_ce(), L)) {
        // The reverse sum, for example 2500 - 543 = 1957. It comes after the other direction, so a
        // message that fits both patterns is answered as a common era year.
        const long y = static_cast<long>(v3::read_small(m->str(1)));
        store::ReplyProvenance p = store::ReplyProvenance::computed({m->str(1)}, {"-543"}, std::to_string(y - 543));
        p.formula = "#0 - 543";
        return {"พ.ศ. " + std::to_string(y) + " ตรงกับ ค.ศ. " + std::to_string(y - 543), std::nullopt, false,
                std::move(p)};
    }

    // 10. Verified core facts.
    const std::string q = core_fact_query(L);
    // Asked once here and used again by the comparison and explanation steps. The first message to
    // get this far is the one that reads the file.
    const bool facts = core_facts_cached();
    // Questions about the next item of a sequence and comparisons skip the direct answer, since a
    // tag match could otherwise take them from the fast paths and the comparison step. Those later
    // steps can still answer from a fact, with a lower confidence.
    if (facts && !contains_any(L, {"ลำดับถัดไป", "เลขถัดไป", "เปรียบเทียบ"}))
        if (auto answer = _match_core_fact_sourced(q))
            return {answer->text, make_result(R, answer->text, 1.0, "core_fact_direct"), false, answer->provenance};

    // 11. Arithmetic and word problems (they may re-type the intent as MATH).
    // A fast path's value is vouched for by what the path read of the message (its number readers note
    // every operand), never by the numbers its reply restates.
    if (fast_paths) {
        // Must exist before the hook runs: the note functions, such as store::note_operand, take
        // no record as an argument, and what they noted is read back from this one. It ends with
        // this block, so operands noted by a fast path that declined do not mix into the record of
        // the math handler.
        store::ComputationRecord record;
        if (auto reply = fast_paths(*this, intent, context))
            return {*reply, std::nullopt, false, record.provenance(R, *reply)};
    }
    const std::string& text = intent.text;  // the fast paths keep the text

    // 12. Comparison.
    {
        // Tried from the more explicit wording to the looser one. with_context is taken before
        // differ_form is tried, because that pattern has only two groups and no context to read.
        std::optional<common::Match> m = safe_search(dispatch::compare_form(), L);
        if (!m) m = safe_search(dispatch::pros_cons_form(), L);
        const bool with_context = m.has_value();
        if (!m) m = safe_search(dispatch::differ_form(), L);
        if (m) {
            // A fact about the compared things is preferred to the template. The match uses the
            // query of the whole message, not the two names, so its tags are what usually connects
            // them.
            if (facts)
                if (auto answer = _match_core_fact_sourced(q))
                    return {answer->text, make_result(text, answer->text, 0.85, "compare_from_core_fact"), false,
                            answer->provenance};
            const std::string a = common::strip(m->str(1)), b = common::strip(m->str(2));
            // Group 3 is the optional context. "compare python with rust for web servers" gives a
            // = "python", b = "rust" and c = "web servers"; without a context c stays empty and
            // its part of the heading is left out.
            const std::string c = with_context && m->size() > 3 ? common::strip(m->str(3)) : "";
            std::string reply = "เปรียบเทียบ " + a + " กับ " + b;
            if (!c.empty()) reply += " สำหรับ" + c;
            reply += ":\n\n**" + a + "**: เทคโนโลยี/แนวคิดที่มีจุดเด่นเฉพาะตัว\n\n**" + b +
                     "**: เทคโนโลยี/แนวคิดที่มีจุดเด่นเฉพาะตัว\n\nทั้ง " + a + " และ " + b +
                     " มีข้อดีข้อเสียต่างกัน การเลือกใช้ขึ้นอยู่กับบริบทและความต้องการเฉพาะ";
            return {reply, make_result(text, reply, 0.7, "compare_template"), false};
        }
    }

    // 13. Explanation from core facts.
    if (facts && safe_search(dispatch::explain_form(), L))
        if (auto answer = _match_core_fact_sourced(q))
            return {answer->text, make_result(text, answer->text, 0.8, "explain_from_core_fact"), false,
                    answer->provenance};

    // 14. Intent handlers.
    switch (intent.type) {
        // Reached by messages typed MATH from the start and by those the fast paths re-typed in
        // step 11.
        case IntentType::MATH: {
            store::ComputationRecord record;
            ProcessResult r = _handle_math(intent, context);
            // The math handler's own sums are vouched for by what it read of the message; an answer of the
            // knowledge memory by its entry.
            if (!r.provenance.known() && !(r.result && r.result->provenance.known())) {
                // Filled in only when neither the reply nor its result already has a provenance. A
                // bare reply takes the noted operands, a result from the knowledge memory names
                // that memory, and a result of another method is left unmarked.
                if (!r.result && !r.reply.empty()) r.provenance = record.provenance(R, r.reply);
                else if (r.result && r.result->method_used == "knowledge_memory")
                    r.provenance = store::ReplyProvenance::knowledge("knowledge_memory", "");
            }
            return r;
        }
        // These two, like MATH, end the dispatch whatever they return. An empty reply does not
        // pass on here, unlike in the long form and creative steps.
        case IntentType::CODE: return _handle_code(intent, context);
        case IntentType::ADVICE: return _handle_advice(intent, context);
        default: break;
    }

    // 15. Causal questions.
    if (engines._causal) {
        // A failure in the causal engine costs only this step: it is logged at debug level and the
        // message goes on to the summaries.
        try {
            if (engines._causal->ready()) {
                const std::string lowered = common::lower(text);
                if (auto causal = engines._causal->detect_intent(lowered)) {
                    auto [answer, confidence] = engines._causal->answer(text.empty() ? lowered : text, causal);
                    // Three bands: below 0.3 the answer is dropped, from 0.3 up to 0.5 it becomes
                    // a hint, and from 0.5 on it is the reply. An answer at 0.4 is thus not shown
                    // directly but stays in context, which is passed to the handlers of step 17.
                    if (!answer.empty() && confidence >= 0.3) {
                        if (confidence >= 0.5)
                            return {answer,
                                    make_result(text, answer, confidence, "causal_" + common::lower(*causal)), false,
                                    store::ReplyProvenance::knowledge("causal_graph", "")};
                        context["_causal_hint"] = answer;
                        context["_causal_confidence"] = confidence;
                    }
                }
            }
        } catch (const std::exception& e) {
            brain_log().debug("CausalEngine error: {}", e.what());
        }
    }

    // 16. Summaries.
    {
        const std::string lowered = common::lower(text);
        for (std::string_view prefix : dispatch::SUMMARY_PREFIXES) {
            if (!lowered.starts_with(prefix) && !text.starts_with(prefix)) continue;
            // The prefix is measured and removed in code points, so no multi-byte Thai character
            // is cut apart. The content comes from text and not from the lowercased copy, to keep
            // its capitals.
            const std::string content = common::strip(common::cp_substr(text, common::cp_length(prefix)));
            if (common::cp_length(content) >= 20) {
                std::vector<std::string> sentences;
                for (const auto& part : dispatch::sentence_breaks().split(content)) {
                    std::string s = common::strip(part);
                    // Pieces under 10 characters, such as the empty one after a final full stop,
                    // are not taken as sentences. If none remains, the message goes on to step 17.
                    if (common::cp_length(s) >= 10) sentences.push_back(std::move(s));
                }
                if (!sentences.empty()) {
                    // Only the prefix that asks for two sentences takes two. The min below covers
                    // content with fewer sentences than asked for, where reading past the end
                    // would be undefined.
                    const std::size_t take = prefix == "สรุป 2 ประโยค:" ? 2 : 1;
                    std::vector<std::string> first(sentences.begin(),
                                                   sentences.begin() + std::min(take, sentences.size()));
                    std::string summary = common::join(first, " ");
                    // The limit counts code points and leaves out the dots, so a cut summary is
                    // 203 characters long.
                    if (common::cp_length(summary) > 200) summary = common::cp_prefix(summary, 200) + "...";
                    return {summary, make_result(text, summary, 0.85, "summary_fast_path"), false};
                }
            }
            break;  // later prefixes are not tried
        }
    }

    // 17. Knowledge and everything else.
    switch (intent.type) {
        // Types not listed fall to the unknown handler, including a greeting when there is no
        // language engine for step 5. Both handlers get the context with whatever the earlier
        // steps left in it.
        case IntentType::EXPLAIN:
        case IntentType::DEFINE:
        case IntentType::HOW_TO:
        case IntentType::COMPARE: return _handle_knowledge(intent, context);
        default: return _handle_unknown(intent, context);
    }
}

}  // namespace pipeline::brain::v2::hub
