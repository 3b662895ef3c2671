// ReasoningEngine::think and the learning that follows each attempt.

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>

#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/explainer.h"
#include "pipeline/brain/v2/generate/metaphor_engine.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/reasoning_internal.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_formula.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;

namespace {

// Values in trace lines and messages: a text as itself, anything else in its literal form.
std::string text_of(const Json& v) { return generate::value_text(v); }

// A list of texts in its literal form ("['a', 'b']"), without building a JSON value first.
std::string list_text(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += common::py_repr_text(items[i]);
    }
    return out + "]";
}

std::string two_decimals(double x) { return fmt::format("{:.2f}", x); }

std::string string_or(const Json& map, const char* key, const std::string& fallback) {
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The operands a procedure ran on (the input values as the message writes them), what ran, its result, and
// the working its steps make over those operands when they are plain arithmetic (a number without one is no
// answer the gate admits).
store::ReplyProvenance reasoning_think_inputs(const Json& inputs, const std::string& procedure,
                                              const Json& answer, const store::Procedure* proc) {
    std::vector<std::string> operands, slots;
    for (const auto& [name, value] : inputs.items()) {
        if (value.is_string()) operands.push_back(value.get<std::string>());
        else if (value.is_number()) operands.push_back(common::dumps(value));
        else
            continue;
        slots.push_back(name);
    }
    // The procedure ran on its inputs and stated its result.
    store::ReplyProvenance p = store::ReplyProvenance::computed(std::move(operands), {procedure},
                                                                answer.is_null() ? "" : text_of(answer),
                                                                answer.is_number() ? "number" : "word");
    if (proc && answer.is_number()) p.formula = store::procedure_formula(*proc, slots);
    return p;
}

}  // namespace

namespace detail {

std::optional<KnowledgeAnswer> knowledge_answer(const knowledge::KnowledgeResult& result) {
    if (result.confidence < 0.5 || result.best_answer.empty()) return std::nullopt;
    return KnowledgeAnswer{result.best_answer, result.confidence * 0.85, "knowledge:" + result.source};
}

}  // namespace detail

struct ReasoningEngine::Attempt {
    ThinkResult r;
    std::vector<std::string> keywords;
    Json inputs = Json::object();
    std::optional<Json> expected;
};

store::ReplyProvenance knowledge_fact_provenance(std::string entry_id, const std::string& topic,
                                                 const std::string& question,
                                                 const std::vector<std::string>& keywords) {
    store::ReplyProvenance kept = knowledge_entry(entry_id, question.empty() ? topic : question);
    if (kept.attribute.empty() || common::strip(topic).empty()) return kept;
    std::string names = topic;
    if (!keywords.empty() && !common::strip(keywords.front()).empty()) names += "|" + keywords.front();
    const auto english = [](const std::string& k) {
        return !k.empty() && std::all_of(k.begin(), k.end(), [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == ' ';
        });
    };
    if (const auto it = std::find_if(keywords.begin(), keywords.end(), english); it != keywords.end())
        names += "|" + *it;
    // What its own question names besides the topic, and its keywords, are words a question may add
    // ("ประเทศไทย" of the fact "พื้นที่ไทย", its unit "ตารางกิโลเมตร").
    std::vector<std::string> scope;
    if (!kept.scope.empty()) scope.push_back(kept.scope);
    for (const std::string& w : common::split(kept.subject)) scope.push_back(w);
    for (const std::string& k : keywords)
        if (!common::strip(k).empty()) scope.push_back(k);
    return store::ReplyProvenance::knowledge(std::move(entry_id), std::move(names), kept.attribute,
                                             common::join(scope, "|"));
}

ThinkResult ReasoningEngine::think(const std::string& problem, const Json& context) {
    Attempt a;
    a.r.problem = problem;
    if (const std::size_t n = common::cp_length(problem); n > MAX_PROBLEM_CHARS) {
        a.r.error = "Problem too long: " + std::to_string(n) + " characters (max " +
                    std::to_string(MAX_PROBLEM_CHARS) + ")";
        ++problems_failed_;
        return std::move(a.r);
    }
    if (context.is_object()) {
        if (const auto it = context.find("inputs"); it != context.end() && it->is_object()) a.inputs = *it;
        if (const auto it = context.find("expected"); it != context.end() && !it->is_null()) a.expected = *it;
    }
    try {
        solve(a);
    } catch (const std::exception& e) {
        a.r.error = e.what();
        a.r.steps_taken.push_back("error: " + a.r.error);
    } catch (...) {
        a.r.error = "unknown failure";
        a.r.steps_taken.push_back("error: " + a.r.error);
    }
    if (a.r.success())
        ++problems_solved_;
    else
        ++problems_failed_;
    return std::move(a.r);
}

void ReasoningEngine::solve(Attempt& a) {
    a.keywords = extract_keywords(a.r.problem);
    a.r.steps_taken.push_back("understand: " + list_text(a.keywords));
    if (run_plan(a)) return;
    const auto solved = [&a] { return a.r.success(); };
    try_analogy(a);
    if (!solved()) try_abstraction(a);
    if (!solved()) try_metaphor(a);
    if (!solved()) try_constraint_relax(a);
    if (!solved()) try_knowledge(a);
    if (!solved()) ask_teacher(a);
}

bool ReasoningEngine::run_plan(Attempt& a) {
    std::string procedure, method;
    std::size_t recalled = 0;
    std::vector<std::string> avoid;
    {
        std::shared_lock lock(*store_mutex_);
        // Pointers into the graph stay valid while the shared lock is held; each node counts once, in the
        // order found: the keyword's node, then its outgoing and its incoming neighbours.
        std::vector<const store::GraphNode*> related;
        std::unordered_set<std::int64_t> seen;
        const auto note = [&](std::int64_t id) {
            if (!seen.insert(id).second) return;
            if (const store::GraphNode* n = graph_->get_node(id)) related.push_back(n);
        };
        for (const std::string& k : a.keywords) {
            const store::GraphNode* node = graph_->get_by_name(k);
            if (!node) continue;
            note(node->node_id);
            for (const store::GraphLink& l : graph_->outgoing(node->node_id)) note(l.first);
            for (const store::GraphLink& l : graph_->incoming(node->node_id)) note(l.first);
        }
        recalled = related.size();

        for (const std::string& k : a.keywords)
            for (const auto& [name, reason] : contrasts_->should_avoid(k))
                if (std::find(avoid.begin(), avoid.end(), name) == avoid.end()) avoid.push_back(name);
        const auto usable = [&](const std::string& name) {
            return procedures_->get(name) && std::find(avoid.begin(), avoid.end(), name) == avoid.end();
        };
        const auto choose = [&](const std::string& p, const std::string& m) {
            procedure = p;
            method = m;
            return true;
        };

        [&] {
            for (const std::string& k : a.keywords)
                if (usable(k)) return choose(k, k);
            for (const store::GraphNode* n : related)
                if (n->node_type == store::NodeType::PROCEDURE && usable(n->name)) return choose(n->name, n->name);
            for (const std::string& k : a.keywords)
                if (const auto best = contrasts_->best_for(k); best && usable(best->procedure_name))
                    return choose(best->procedure_name, best->name);
            // The compression pattern is trusted as it stands: the avoid set is not consulted here.
            if (const auto pattern = compression_->find_pattern_for(a.keywords);
                pattern && procedures_->get(pattern->method))
                return choose(pattern->method, pattern->method);
            return false;
        }();
    }
    a.r.steps_taken.push_back("recall: found " + std::to_string(recalled) + " related concepts");
    if (!avoid.empty()) a.r.steps_taken.push_back("check: avoid " + list_text(avoid));
    if (procedure.empty()) return false;

    // With a plan nothing else is tried, whatever the outcome.
    ThinkResult& r = a.r;
    r.steps_taken.push_back("plan: use " + procedure);
    r.procedure_used = procedure;
    r.method_used = method;
    Json answer;
    try {
        answer = execute(procedure, a.inputs);
    } catch (const std::exception& e) {
        r.error = e.what();
        r.steps_taken.push_back("execute: ERROR " + r.error);
        learn_failure(a, method, r.error);
        r.learned = true;
        return true;
    }
    r.answer = answer;
    r.confidence = 0.9;
    {
        std::shared_lock lock(*store_mutex_);
        r.provenance = reasoning_think_inputs(a.inputs, procedure, answer, procedures_->get(procedure));
    }
    r.steps_taken.push_back("execute: got " + text_of(answer));
    if (!a.expected) {
        learn_success(a, procedure, method);
    } else if (store::values_equal(*a.expected, answer)) {
        r.confidence = 1.0;
        r.steps_taken.push_back("verify: CORRECT");
        learn_success(a, procedure, method);
    } else {
        const std::string expected = text_of(*a.expected), got = text_of(answer);
        r.steps_taken.push_back("verify: WRONG (expected " + expected + ")");
        r.error = "Expected " + expected + ", got " + got;
        learn_failure(a, method, "got " + got + " instead of " + expected);
    }
    r.learned = true;
    return true;
}

Json ReasoningEngine::execute(const std::string& procedure, const Json& inputs) {
    std::unique_lock lock(*store_mutex_);
    return procedures_->execute(procedure, inputs);
}

void ReasoningEngine::try_analogy(Attempt& a) {
    if (!engines_.analogy) return;
    const std::vector<AnalogyHit> hits = engines_.analogy->find_similar(a.r.problem, a.keywords, 3);
    if (hits.empty()) return;
    const AnalogyHit& best = hits.front();
    a.r.steps_taken.push_back("analogy: found similar → " + best.source_procedure + " (" +
                              two_decimals(best.similarity_score) + ")");
    bool stored = false;
    {
        std::shared_lock lock(*store_mutex_);
        stored = procedures_->get(best.source_procedure) != nullptr;
    }
    if (!stored) return;
    // A problem that names its operation ("7 หาร 0" is a division) is not answered by a procedure that is
    // merely like it: run on the same numbers, that would be another operation's result under its name.
    if (a.inputs.contains("operation")) return;
    Json answer;
    try {
        answer = execute(best.source_procedure, a.inputs);
    } catch (const std::exception&) {
        a.r.steps_taken.push_back("analogy execute: failed, trying next");
        return;
    }
    a.r.answer = answer;
    a.r.confidence = best.similarity_score * 0.8;
    a.r.method_used = "analogy:" + best.source_procedure;
    a.r.provenance = {};  // a procedure merely like the problem: no value of this message
    a.r.procedure_used = best.source_procedure;
    a.r.steps_taken.push_back("analogy execute: got " + text_of(answer));
    learn_success(a, best.source_procedure, a.r.method_used);
}

void ReasoningEngine::try_abstraction(Attempt& a) {
    if (!engines_.abstraction) return;
    if (const auto principle = engines_.abstraction->find_principle_for(a.keywords))
        a.r.steps_taken.push_back("abstraction: found principle → " + *principle);
}

void ReasoningEngine::try_metaphor(Attempt& a) {
    const std::vector<std::string> first(a.keywords.begin(),
                                         a.keywords.begin() + std::min<std::size_t>(a.keywords.size(), 5));
    std::vector<generate::MetaphorMatch> matches;
    bool stored = false;
    {
        std::unique_lock lock(*store_mutex_);  // the search counts itself
        matches = metaphor_->find_metaphor(first, std::nullopt, 3);
        stored = !matches.empty() && procedures_->get(matches.front().source_procedure) != nullptr;
    }
    if (matches.empty()) return;
    const generate::MetaphorMatch& best = matches.front();
    a.r.steps_taken.push_back("metaphor: " + best.source_procedure + " (similarity=" + two_decimals(best.similarity) +
                              ")");
    if (!stored) return;
    // As with an analogy: a procedure that is merely like a problem naming its operation would give another
    // operation's result under that name ("081-234" answered by an addition).
    if (a.inputs.contains("operation")) return;
    Json answer;
    try {
        answer = execute(best.source_procedure, a.inputs);
    } catch (const std::exception&) {
        a.r.steps_taken.push_back("metaphor execute: failed");
        return;
    }
    a.r.answer = answer;
    a.r.confidence = best.similarity * 0.7;
    a.r.method_used = "metaphor:" + best.source_procedure;
    learn_success(a, best.source_procedure, a.r.method_used);
}

void ReasoningEngine::try_constraint_relax(Attempt& a) {
    if (!engines_.constraint_relax) return;
    for (std::size_t i = 0; i < a.keywords.size() && i < 3; ++i) {
        if (const std::size_t n = engines_.constraint_relax->relax(a.keywords[i]); n > 0) {
            a.r.steps_taken.push_back("constraint_relax: " + std::to_string(n) + " candidates for " + a.keywords[i]);
            return;
        }
    }
}

void ReasoningEngine::try_knowledge(Attempt& a) {
    knowledge::KnowledgeResult kr;
    {
        std::shared_lock lock(*store_mutex_);
        kr = knowledge_->query(a.r.problem);
    }
    const auto taken = detail::knowledge_answer(kr);
    if (!taken) return;
    a.r.answer = taken->answer;
    a.r.confidence = taken->confidence;
    a.r.method_used = taken->method;
    // The fact declares itself by its own question (else its topic), never by the question that found it;
    // an answer with no fact behind it declares nothing, and the gate hands it out as no data.
    if (!kr.facts.empty()) {
        const auto& fact = kr.facts.front();
        a.r.provenance = knowledge_fact_provenance(taken->method, fact.topic, fact.question, fact.keywords);
    } else {
        a.r.provenance = store::ReplyProvenance::knowledge(taken->method, "");
    }
    a.r.steps_taken.push_back("knowledge: found answer (conf=" + two_decimals(kr.confidence) + ")");
    learn_success(a, "knowledge_base", a.r.method_used);
}

void ReasoningEngine::ask_teacher(Attempt& a) {
    a.r.steps_taken.push_back("plan: no procedure/analogy/metaphor found → ask teacher");
    const std::optional<Json> reply = teacher_->ask(a.r.problem, "keywords: " + list_text(a.keywords));
    // A teacher that only says it has no data has taught nothing: nothing is learned from it.
    bool no_data = false;
    if (reply && reply->is_object()) {
        const auto said = reply->find("answer");
        no_data = said != reply->end() && said->is_string() && is_no_data_reply(said->get_ref<const std::string&>());
    }
    if (!reply || !reply->is_object() || no_data) {
        a.r.error = "No procedure, analogy, or teacher available";
        a.r.steps_taken.push_back("stuck: no solution found");
        return;
    }
    a.r.asked_teacher = true;
    ++teacher_calls_;
    a.r.method_used = string_or(*reply, "method", "teacher");
    const auto it = reply->find("answer");
    a.r.answer = it != reply->end() ? *it : Json();
    a.r.confidence = 0.7;
    a.r.provenance = store::ReplyProvenance::from_dict(reply->contains("provenance") ? (*reply)["provenance"] : Json());
    a.r.steps_taken.push_back("teacher: " + a.r.method_used);
    learn_from_teacher(a, *reply);
    a.r.learned = true;
}

void ReasoningEngine::learn_success(const Attempt& a, const std::string& procedure, const std::string& method) {
    // The contrasts and compression examples keep what the gate would keep, nothing else.
    if (storable_answer(a.r.problem, text_of(a.r.answer), a.r.provenance)) {
        std::unique_lock lock(*store_mutex_);
        for (const std::string& k : a.keywords)
            contrasts_->learn_correct(k, method, "solved " + a.r.problem + " correctly", "", procedure);
        store::Example ex;
        ex.name = common::cp_prefix(a.r.problem, 50);
        ex.tags = a.keywords;
        ex.method = method;
        ex.description = "Solved with " + procedure;
        compression_->add_example(std::move(ex));
    }
    if (engines_.analyzer) engines_.analyzer->record_success(a.r.problem, method, procedure, Json::object(), Json());
}

void ReasoningEngine::learn_failure(const Attempt& a, const std::string& method, const std::string& reason) {
    {
        std::unique_lock lock(*store_mutex_);
        for (const std::string& k : a.keywords) contrasts_->learn_mistake(k, method, reason);
    }
    if (engines_.analyzer) engines_.analyzer->record_failure(a.r.problem, method, method, Json::object(), reason);
}

void ReasoningEngine::learn_from_teacher(const Attempt& a, const Json& answer) {
    const std::string method = string_or(answer, "method", "unknown");
    const std::string explanation = string_or(answer, "explanation", "");
    const std::string procedure_name = string_or(answer, "procedure", "");
    // The procedure is made before anything is learned, so a malformed one leaves every store as it was.
    std::optional<store::Procedure> taught;
    const auto steps = answer.find("steps");
    if (!procedure_name.empty() && steps != answer.end() && store::truthy(*steps)) {
        std::vector<std::string> params;
        if (const auto it = answer.find("params"); it != answer.end() && !it->is_null()) {
            if (!it->is_array()) throw store::FormatError("Procedure params must be a list");
            for (const Json& p : *it) {
                if (!p.is_string()) throw store::FormatError("Procedure params must be texts");
                params.push_back(p.get<std::string>());
            }
        }
        const auto tests = answer.find("tests");
        taught = store::make_procedure(procedure_name, explanation, std::move(params), *steps,
                                       tests != answer.end() ? *tests : Json::array());
    }
    // The contrasts keep the teacher's words only when the answer gate would keep its answer: no fixed text,
    // no reading of the clock. A taught procedure is code, checked by its own tests.
    const bool keep = storable_answer(a.r.problem, text_of(a.r.answer), a.r.provenance);
    std::unique_lock lock(*store_mutex_);
    if (keep)
        for (const std::string& k : a.keywords) contrasts_->learn_correct(k, method, explanation, "", procedure_name);
    for (const std::string& k : a.keywords)
        if (!graph_->get_by_name(k)) graph_->add_node(next_node_id(), k, store::NodeType::CONCEPT);
    if (taught && !procedures_->get(taught->name)) procedures_->add(std::move(*taught));
}

}  // namespace pipeline::brain::v2::reasoning
