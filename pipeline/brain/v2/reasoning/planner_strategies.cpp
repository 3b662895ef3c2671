// The planner's fifteen strategies: each reads the procedural memory for a sub-goal's words and returns
// success, a result and a confidence. A strategy that finds nothing fails.

#include <algorithm>
#include <exception>
#include <mutex>
#include <unordered_set>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/planner.h"
#include "pipeline/brain/v2/reasoning/planner_internal.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;
using planner_detail::best_matching;
using planner_detail::lowered_tags;
using planner_detail::name_words;
using planner_detail::shares_name_word;
using store::Procedure;

namespace {

spdlog::logger& planner_strategies_log() { return common::logger("cognara.v2.planner"); }

// The fields are success, result and confidence, in that order. NOTHING is the shared failure
// value that the branches return instead of throwing.
StrategyOutcome ok(Json result, double confidence) { return {true, std::move(result), confidence}; }
const StrategyOutcome NOTHING{};

// Copies the names in the order given, so the result holds no pointers into the store. An empty
// list gives an empty array rather than null.
Json names_of(const std::vector<const Procedure*>& procs) {
    Json out = Json::array();
    for (const Procedure* p : procs) out.push_back(p->name);
    return out;
}

}  // namespace

// What a strategy reads of a sub-goal.
struct Planner::Words {
    std::string description;
    std::vector<std::string> list;
    std::unordered_set<std::string> set;
};

// Takes the store lock, then hands over to run_locked, so the lock covers the whole strategy,
// reads as well as executions. A std::exception thrown by a store ends here as a failed outcome,
// which lets the planner go on to another strategy.
StrategyOutcome Planner::run_strategy(const std::string& strategy, const SubGoal& sg, const Json& inputs) {
    // Strategies execute procedures; the executor runs one execution at a time.
    std::unique_lock lock(*store_mu_);
    try {
        return run_locked(strategy, sg, inputs);
    } catch (const std::exception& e) {
        planner_strategies_log().debug("Strategy {} error: {}", strategy, e.what());
        return NOTHING;
    }
}

// Expects the store lock to be held already, which run_strategy sees to. The branches are tried in
// turn and a matching one always returns, so exactly one strategy runs per call. The names
// compared here must stay the same as those in STRATEGY_PRIORITY and STRATEGY_ACTIONS; a name that
// matches no branch ends at the warning below.
StrategyOutcome Planner::run_locked(const std::string& strategy, const SubGoal& sg, const Json& inputs) {
    Words w;
    // The description keeps its original case for use in result texts, while the list and set are
    // lower-cased for matching. The list keeps word order and repeats; the set drops repeats so
    // that a word counts once in overlap scores.
    w.description = sg.description;
    w.list = common::split(common::lower(sg.description));
    w.set = std::unordered_set<std::string>(w.list.begin(), w.list.end());
    const std::string desc = common::lower(sg.description);
    // Collects procedures in store order by name words alone. Tags do not count here, unlike in
    // best_matching, so a procedure that matches only by tag is not found by compose, constraint,
    // blend or goal_backtrack.
    auto sharing = [&] {
        std::vector<const Procedure*> out;
        for (const Procedure& p : procedures_->procedures())
            if (shares_name_word(p, w.set)) out.push_back(&p);
        return out;
    };
    // Words of length two or less give null without a graph lookup, so small words such as "a" or
    // "to" do not pull in links.
    auto node_of = [&](const std::string& word) -> const store::GraphNode* {
        return common::cp_length(word) > 2 ? graph_->get_by_name(word) : nullptr;
    };

    if (strategy == "direct") {
        // The whole lower-cased description is tried as a name first, then the best overlap of
        // words. The goal "sum list" shares both its words with a procedure called sum_list, so it
        // can be found without an exact name.
        const Procedure* p = procedures_->get(desc);
        if (!p) p = best_matching(*procedures_, w.set);
        if (!p) return NOTHING;
        // A copy of the name, so that the call to execute does not depend on p staying valid.
        const std::string name = p->name;
        // A procedure that throws makes the strategy fail here, so the debug message in
        // run_strategy is not written for it.
        try {
            return ok(procedures_->execute(name, inputs), 0.9);
        } catch (const std::exception&) {
            return NOTHING;
        }
    }
    if (strategy == "analogy") {
        const Procedure* best = nullptr;
        double best_score = 0.0;
        // The score is the number of shared words divided by the size of the larger set, so extra
        // words on either side lower it. For the goal "sort big list" and an untagged sort_list, 2
        // shared words over 3 give about 0.67 and a confidence of about 0.53. The strict
        // comparison keeps the first procedure on a tie and never picks one with no shared word.
        for (const Procedure& p : procedures_->procedures()) {
            std::unordered_set<std::string> pool = lowered_tags(p);
            for (std::string& n : name_words(p.name)) pool.insert(std::move(n));
            std::size_t shared = 0;
            for (const std::string& x : pool)
                if (w.set.count(x)) ++shared;
            const std::size_t larger = std::max(w.set.size(), pool.size());
            const double score = larger ? static_cast<double>(shared) / static_cast<double>(larger) : 0.0;
            if (score > best_score) {
                best_score = score;
                best = &p;
            }
        }
        if (!best) return NOTHING;
        const std::string name = best->name;
        try {
            // A full match scores 1.0 and so gives 0.8, which keeps an analogy below the 0.9 of a
            // direct run.
            return ok(procedures_->execute(name, inputs), best_score * 0.8);
        } catch (const std::exception&) {
            return NOTHING;
        }
    }
    if (strategy == "compose") {
        const std::vector<const Procedure*> found = sharing();
        if (found.size() < 2) return NOTHING;
        std::vector<std::string> names;
        // At least two matches are needed to start, and at most the first three in store order are
        // run. Their names are copied before anything executes.
        for (std::size_t i = 0; i < found.size() && i < 3; ++i) names.push_back(found[i]->name);
        Json composed = Json::array(), results = Json::array();
        for (const std::string& name : names) {
            try {
                // Both pushes come after execute returns, so a throw adds to neither array and
                // composed_from[i] stays the source of results[i]. One surviving procedure is
                // enough for success.
                Json value = procedures_->execute(name, inputs);
                composed.push_back(name);
                results.push_back(std::move(value));
            } catch (const std::exception&) {
                // a procedure that fails is left out of the composition
            }
        }
        if (composed.empty()) return NOTHING;
        return ok(Json{{"composed_from", std::move(composed)}, {"results", std::move(results)}}, 0.7);
    }
    if (strategy == "analyze") {
        Json entries = Json::array();
        // A word can add one best_method entry and several avoid entries, which have different
        // keys. A word repeated in the goal repeats its entries, because the list is walked and
        // not the set.
        for (const std::string& word : w.list) {
            if (auto best = contrasts_->best_for(word))
                entries.push_back({{"concept", word}, {"best_method", best->name}, {"reason", best->reason}});
            for (const auto& [method, reason] : contrasts_->should_avoid(word))
                entries.push_back({{"concept", word}, {"avoid", method}, {"reason", reason}});
        }
        if (entries.empty()) return NOTHING;
        return ok(Json{{"analysis", std::move(entries)}}, 0.6);
    }
    if (strategy == "simulate") {
        // Nothing is executed: the result only describes a stored pattern that fits the words.
        const auto pattern = compression_->find_pattern_for(w.list);
        if (!pattern) return NOTHING;
        return ok(Json{{"simulated_method", pattern->method},
                       {"pattern", pattern->name},
                       {"description", pattern->description}},
                  0.5);
    }
    if (strategy == "abstract") {
        Json entries = Json::array();
        // The match is on substrings, so the word "art" finds a principle named "Start small". A
        // principle is listed once for each word that matches it, and may therefore appear more
        // than once.
        for (const std::string& word : w.list)
            for (const auto& [name, p] : compression_->principles)
                if (common::lower(name).find(word) != std::string::npos)
                    entries.push_back({{"name", p.name}, {"description", p.description}});
        if (entries.empty()) return NOTHING;
        return ok(Json{{"principles", std::move(entries)}}, 0.5);
    }
    if (strategy == "curiosity") {
        Json known = Json::array();
        std::vector<std::string> gaps;
        for (const std::string& word : w.list) {
            // One-character words are neither known nor gaps. With a graph node for "bake", the
            // goal "bake a cake" leaves only "cake" as a gap. A goal without gaps makes the
            // strategy fail, since there is nothing to learn.
            if (common::cp_length(word) <= 1) continue;
            if (graph_->get_by_name(word) || procedures_->get(word))
                known.push_back(word);
            else
                gaps.push_back(word);
        }
        if (gaps.empty()) return NOTHING;
        const std::string suggestion = "Need to learn: " + common::join(gaps, ", ");
        return ok(Json{{"known", std::move(known)}, {"unknown_gaps", gaps}, {"suggestion", suggestion}}, 0.3);
    }
    if (strategy == "metaphor") {
        const Procedure* source = best_matching(*procedures_, w.set);
        if (!source || source->steps.empty()) return NOTHING;
        const std::string fingerprint = source->structure_fingerprint();
        std::vector<const Procedure*> matches;
        // Keeps procedures whose steps have the same fingerprint as the source but whose domain
        // differs. The cheap name, steps and domain checks come first, so fingerprints are
        // computed only for the remaining candidates.
        for (const Procedure& p : procedures_->procedures())
            if (p.name != source->name && !p.steps.empty() && p.domain != source->domain &&
                p.structure_fingerprint() == fingerprint)
                matches.push_back(&p);
        if (matches.empty()) return NOTHING;
        return ok(Json{{"metaphor_source", source->name}, {"cross_domain_matches", names_of(matches)}}, 0.5);
    }
    if (strategy == "constraint") {
        Json options = Json::array();
        // Gives one option per constraint of each matching procedure. The options are only text;
        // the stored constraints stay in place and nothing is run without them.
        for (const Procedure* p : sharing())
            for (const std::string& c : p->constraints)
                options.push_back({{"procedure", p->name},
                                   {"constraint_removed", c},
                                   {"new_possibility", p->name + " without '" + c + "'"}});
        if (options.empty()) return NOTHING;
        return ok(Json{{"relaxed_options", std::move(options)}}, 0.4);
    }
    if (strategy == "blend") {
        const std::vector<const Procedure*> found = sharing();
        std::vector<std::string> domains;
        // Domains are gathered without repeats in first-seen order. Several procedures from a
        // single domain do not count as a blend, so at least two domains are required.
        for (const Procedure* p : found)
            if (std::find(domains.begin(), domains.end(), p->domain) == domains.end())
                domains.push_back(p->domain);
        if (found.size() < 2 || domains.size() < 2) return NOTHING;
        return ok(Json{{"blend_candidates", names_of(found)}, {"domains", domains}}, 0.5);
    }
    if (strategy == "whatif") {
        Json consequences = Json::array();
        // Follows links one step from the goal's words. The prefix makes the link text read like
        // "LinkType.REQUIRES", the form the tests compare against.
        for (const std::string& word : w.list)
            if (const store::GraphNode* node = node_of(word))
                for (const auto& [neighbour, link] : graph_->neighbors(node->node_id))
                    consequences.push_back({{"if_change", word},
                                            {"affects", neighbour.name},
                                            {"link_type", "LinkType." + std::string(store::name_of(link))}});
        if (consequences.empty()) return NOTHING;
        return ok(Json{{"hypothesis", w.description}, {"consequences", std::move(consequences)}}, 0.4);
    }
    if (strategy == "goal_backtrack") {
        Json prerequisites = Json::array();
        // Prerequisites come from two places: nodes with a link pointing at a goal word, then the
        // declared requirements of procedures sharing a name word. Either source alone is enough
        // for success.
        for (const std::string& word : w.list)
            if (const store::GraphNode* node = node_of(word))
                for (const auto& [neighbour, link] :
                     graph_->neighbors(node->node_id, std::nullopt, "incoming"))
                    prerequisites.push_back({{"to_achieve", word}, {"need_first", neighbour.name}});
        for (const Procedure* p : sharing())
            for (const std::string& req : p->requires_)
                prerequisites.push_back({{"to_achieve", p->name}, {"need_first", req}});
        if (prerequisites.empty()) return NOTHING;
        return ok(Json{{"goal", w.description}, {"prerequisites", std::move(prerequisites)}}, 0.4);
    }
    if (strategy == "debate") {
        std::vector<std::string> pros, cons;
        for (const std::string& word : w.list) {
            if (auto best = contrasts_->best_for(word)) pros.push_back(best->name + ": " + best->reason);
            for (const auto& [method, reason] : contrasts_->should_avoid(word))
                cons.push_back("avoid " + method + ": " + reason);
        }
        for (const std::string& word : w.list)
            if (const Procedure* p = procedures_->get(word)) {
                pros.push_back("procedure '" + p->name + "' available (" + std::to_string(p->steps.size()) +
                               " steps)");
                for (const std::string& c : p->constraints) cons.push_back("constraint: " + c);
            }
        if (pros.empty() && cons.empty()) return NOTHING;
        // A tie counts as cautious: one method to use and one to avoid give 1 against 1, so pros
        // must strictly outnumber cons for "supported".
        const std::string conclusion = pros.size() > cons.size() ? "supported" : "cautious";
        return ok(Json{{"pros", pros}, {"cons", cons}, {"conclusion", conclusion}}, 0.5);
    }
    if (strategy == "beginner") {
        std::vector<std::string> questions;
        for (const std::string& word : w.list) {
            if (common::cp_length(word) <= 2) continue;
            if (const Procedure* p = procedures_->get(word)) {
                questions.push_back("ทำไมต้องใช้ " + p->name + "?");
                if (!p->constraints.empty())
                    questions.push_back("ถ้าไม่มี constraint '" + p->constraints.front() + "' จะได้ไหม?");
            } else {
                questions.push_back("'" + word + "' คืออะไร? ต้องทำจริงๆ ไหม?");
            }
        }
        if (questions.empty()) return NOTHING;
        // A word naming a procedure with constraints adds two questions, other words one. The cut
        // keeps the first five, so earlier words win.
        if (questions.size() > 5) questions.resize(5);
        return ok(Json{{"fresh_questions", questions},
                       {"simplified", "ปัญหาจริงๆ คือ: " + w.description + " — ลองคิดใหม่จากศูนย์"}},
                  0.3);
    }
    // Has no failing path, so a ranking that reaches it ends in success. The low confidence and
    // needs_teacher tell this outcome from a real solution.
    if (strategy == "teacher") {
        return ok(Json{{"escalated", true},
                       {"reason", "Cannot solve '" + w.description + "' with available strategies"},
                       {"tried_strategies", Json::array()},
                       {"needs_teacher", true}},
                  0.3);
    }
    // Logged as a warning, above the debug level used for a strategy that throws, because the name
    // itself is not recognised.
    planner_strategies_log().warn("Unknown strategy: {}", strategy);
    return NOTHING;
}

}  // namespace pipeline::brain::v2::reasoning
