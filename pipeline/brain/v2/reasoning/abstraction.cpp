/*
 * Compresses examples into patterns, rules and principles, builds new procedures from a principle,
 * and breaks a problem into parts that known procedures or abstractions cover. Building follows
 * names from principle to rules to patterns until one gives a method, then adapts that method's
 * stored procedure or falls back to a skeleton picked by keywords. The shared stores are guarded
 * by the store mutex, held exclusively by `abstract` and `instantiate` and shared by the readers.
 * Counters and history have a separate mutex, `mu_`, and the two are not held at the same time.
 */
#include "pipeline/brain/v2/reasoning/abstraction.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/procedural_support.h"
#include "pipeline/brain/v2/reasoning/procedural_tables.h"
#include "pipeline/brain/v2/store/graph.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;
using store::Procedure;

namespace {

spdlog::logger& abstraction_log() { return common::logger("cognara.v2.abstraction"); }

// Rebuilds the value recursively and applies the pairs, in order, to string values only. Numbers,
// booleans and null come back unchanged.
Json rename_at(const Json& value, const std::vector<std::pair<std::string, std::string>>& pairs,
               std::size_t depth) {
    // The outermost value has depth 0, so a value at exactly MAX_NESTING still passes. The limit
    // bounds the recursion, and `instantiate` turns the exception into a failed result.
    if (depth > store::MAX_NESTING)
        throw std::invalid_argument("parameter renaming nested deeper than " +
                                    std::to_string(store::MAX_NESTING) + " levels");
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        for (const auto& [from, to] : pairs) text = common::replace_all(text, from, to);
        return text;
    }
    if (value.is_object()) {
        Json out = Json::object();
        // Keys are copied as they stand, so the field names of a step survive the renaming.
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = rename_at(it.value(), pairs, depth + 1);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(rename_at(item, pairs, depth + 1));
        return out;
    }
    return value;
}

// Builds a step in the dictionary form that `Step::from_dict` reads. `var` takes the bare name,
// while later steps refer to it with a leading `$`, as in "parts" and "$parts".
Json assign(const std::string& var, Json expr) {
    return Json{{"type", "ASSIGN"}, {"args", {{"var", var}, {"expr", std::move(expr)}}}};
}
Json give_back(const std::string& value) { return Json{{"type", "RETURN"}, {"args", {{"value", value}}}}; }

// The skeleton the principle's wording asks for.
Json generic_skeleton(const store::Principle& principle, const std::string& param_ref) {
    const std::string text = common::lower(principle.description) + common::lower(principle.universal_when);
    SkeletonShape shape = SkeletonShape::PLAIN;
    // The first row with a keyword in the text wins, so the order of the table sets the priority
    // between shapes. With no hit the shape stays PLAIN.
    for (const SkeletonKeywords& row : SKELETON_KEYWORDS)
        if (std::any_of(row.keywords.begin(), row.keywords.end(),
                        [&](std::string_view k) { return text.find(k) != std::string::npos; })) {
            shape = row.shape;
            break;
        }
    switch (shape) {
        case SkeletonShape::DIVIDE:
            return Json::array(
                {assign("parts", param_ref), assign("result", "$parts"), give_back("$result")});
        case SkeletonShape::ITERATE:
            return Json::array(
                {assign("result", Json::array()), assign("data", param_ref), give_back("$result")});
        case SkeletonShape::TRANSFORM:
            return Json::array({assign("data", param_ref), assign("result", "$data"), give_back("$result")});
        case SkeletonShape::PLAIN:
            // Leaves the switch for the two-step skeleton below, which hands the parameter
            // straight back.
            break;
    }
    return Json::array({assign("result", param_ref), give_back("$result")});
}

}  // namespace

// Pairs names by position up to the shorter list: from {a, b} to {x} turns "$a" into "$x" and
// leaves "$b" alone. The `$` limits the change to references, so a plain "a" in a text is kept.
Json rename_params(const Json& value, const std::vector<std::string>& from,
                   const std::vector<std::string>& to) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i)
        pairs.emplace_back("$" + from[i], "$" + to[i]);
    return rename_at(value, pairs, 0);
}

// Leaves out the built procedure and `test_passed`; callers that need them must read the fields.
Json InstantiationResult::to_dict() const {
    return {{"principle", principle_name},
            {"new_procedure", new_procedure_name},
            {"success", success},
            {"steps", steps_taken},
            {"elapsed_ms", common::py_round(elapsed_ms, 2)}};
}

Json DecompResult::to_dict() const {
    Json principles = Json::object(), procs = Json::object();
    for (const auto& [k, v] : matched_principles) principles[k] = v;
    for (const auto& [k, v] : matched_procedures) procs[k] = v;
    // Coverage is a fraction from 0 to 1 in the struct but percent text here, so 0.5 is scaled to
    // 50 and gets no decimals.
    return {{"problem", problem},
            {"sub_problems", sub_problems},
            {"principles_matched", std::move(principles)},
            {"procedures_matched", std::move(procs)},
            {"coverage", common::fixed_text(coverage * 100.0, 0) + "%"}};
}

// A null store is replaced by a new empty one that belongs to this engine alone. When stores are
// passed in to be shared, the other users must lock the same mutex, or the locks taken here do not
// protect them.
AbstractionEngine::AbstractionEngine(std::shared_ptr<store::CompressionEngine> compression,
                                     std::shared_ptr<store::ProcedureStore> procedures,
                                     std::shared_ptr<store::ConnectionGraph> graph,
                                     std::shared_ptr<store::WriterFirstMutex> store_mutex)
    : compression_(compression ? std::move(compression) : std::make_shared<store::CompressionEngine>()),
      procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      store_mu_(procedural::mutex_or_new(std::move(store_mutex))) {}

Json AbstractionEngine::abstract(std::vector<store::Example> examples) {
    // One exclusive lock covers both calls, so no reader sees examples that were added but not yet
    // compressed.
    std::unique_lock lock(*store_mu_);
    compression_->add_examples(std::move(examples));
    return compression_->compress_all();
}

// An unknown principle or an error while building steps is reported through `steps_taken` with an
// early return, not thrown. Those returns leave `successful_` and `history_` untouched.
InstantiationResult AbstractionEngine::instantiate(const std::string& principle_name,
                                                   const std::string& new_name,
                                                   const std::vector<std::string>& params,
                                                   const std::string& description, const Json& tests) {
    // Started before the locks are taken, so the reported time includes waiting for them.
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    {
        // Counted before the lookup, so attempts that end early still lower the success rate.
        std::lock_guard lock(mu_);
        ++attempted_;
    }
    InstantiationResult r;
    r.principle_name = principle_name;
    r.new_procedure_name = new_name;

    // Held from the lookup until the procedure is stored and tested. The pointers collected below
    // refer to entries inside the shared stores, which a concurrent `abstract` could change.
    std::unique_lock lock(*store_mu_);
    const store::Principle* principle = nullptr;
    if (auto it = compression_->principles.find(principle_name); it != compression_->principles.end()) {
        principle = &it->second;
    } else {
        // Without an exact match, containment in either direction is enough: a stored "sort_list"
        // answers to both "sort" and "sort_list_fast". The first hit in the container's order
        // wins, and an empty name matches any entry.
        for (const auto& [name, p] : compression_->principles)
            if (name.find(principle_name) != std::string::npos ||
                principle_name.find(name) != std::string::npos) {
                principle = &p;
                break;
            }
    }
    if (!principle) {
        r.steps_taken.push_back("principle not found: " + principle_name);
        r.elapsed_ms = elapsed();
        return r;
    }
    // A copy, because the name is still needed for the log line after the lock has been released.
    const store::Principle found = *principle;
    r.steps_taken.push_back("found principle: " + found.name + " (" + std::to_string(found.rules.size()) +
                            " rules)");
    std::vector<const store::Rule*> rules;
    // Names without an entry are skipped, so the "loaded" count can be lower than the rule count
    // reported just above.
    for (const std::string& name : found.rules)
        if (auto it = compression_->rules.find(name); it != compression_->rules.end())
            rules.push_back(&it->second);
    r.steps_taken.push_back("loaded " + std::to_string(rules.size()) + " rules");
    std::vector<const store::Pattern*> patterns;
    // A pattern named by two rules is listed twice and counted twice; the search for a method
    // below stops at the first one that has it.
    for (const store::Rule* rule : rules)
        for (const std::string& name : rule->patterns)
            if (auto it = compression_->patterns.find(name); it != compression_->patterns.end())
                patterns.push_back(&it->second);
    r.steps_taken.push_back("loaded " + std::to_string(patterns.size()) + " patterns");

    std::string method;
    for (const store::Pattern* p : patterns)
        if (!p->method.empty()) {
            method = p->method;
            break;
        }
    Procedure proc;
    proc.name = new_name;
    proc.description = description.empty() ? "Instantiated from principle: " + found.name : description;
    // The fallback keeps the list non-empty, which `front()` relies on when the skeleton is built.
    proc.params = params.empty() ? std::vector<std::string>{"input"} : params;
    // Nothing has been stored yet, so an exception here leaves the procedure store as it was.
    try {
        Json steps = Json::array();
        // An empty method, or one with no stored procedure under that name, leads to the skeleton.
        if (const Procedure* example = method.empty() ? nullptr : procedures_->get(method)) {
            for (const store::Step& s : example->steps) {
                Json d = s.to_dict();
                steps.push_back(params.empty() || example->params.empty()
                                    ? d
                                    : rename_params(d, example->params, params));
            }
            r.steps_taken.push_back("adapted from example: " + example->name);
        } else {
            steps = generic_skeleton(found, "$" + proc.params.front());
            r.steps_taken.push_back("created generic skeleton from principle");
        }
        for (const Json& s : steps) proc.steps.push_back(store::Step::from_dict(s));
        // Tests that are not an array are ignored, and the procedure then has none of its own.
        if (tests.is_array())
            for (const Json& t : tests) proc.tests.push_back(store::TestCase::from_dict(t));
    } catch (const std::exception& e) {
        r.steps_taken.push_back(std::string("error: ") + e.what());
        r.elapsed_ms = elapsed();
        return r;
    }
    // Tagged with the principle actually found, which after a partial match differs from the
    // requested name kept in the result and the history.
    proc.tags = {"instantiated", "from_principle:" + found.name};
    r.procedure = proc;
    // Provisional: only tests that ran and failed take it back. The procedure is already in the
    // result, so the caller can inspect it even then.
    r.success = true;

    const procedural::StoreOutcome outcome = procedural::store_and_test(*procedures_, proc);
    if (outcome.tested && outcome.passed) {
        r.test_passed = true;
        r.steps_taken.push_back("tests passed: " + std::to_string(proc.tests.size()));
    } else if (outcome.tested) {
        r.success = false;
        r.steps_taken.push_back("tests failed: " + procedural::list_text(outcome.errors));
    }
    // Released before `mu_` is taken, which keeps the two locks from nesting and lets others use
    // the stores during the bookkeeping and logging.
    lock.unlock();
    {
        std::lock_guard guard(mu_);
        // Untested instantiations count as successful, tested ones only when they pass.
        if (r.success) ++successful_;
        procedural::push_capped(
            history_,
            Json{{"principle", principle_name}, {"new_procedure", new_name}, {"success", r.success}});
    }
    abstraction_log().info("Instantiated {} from principle {}: {}", new_name, found.name,
                           r.success ? "success" : "failed");
    r.elapsed_ms = elapsed();
    return r;
}

// Tries the most exact source first for each sub-problem, and the stored text shows which one
// matched: a bare name for a procedure, "pattern:" or "rule:" for an abstraction, "~" for a
// procedure merely linked in the graph.
DecompResult AbstractionEngine::decompose(const std::string& problem,
                                          const std::optional<std::vector<std::string>>& sub_problems) const {
    DecompResult r;
    r.problem = problem;
    // A list from the caller is taken as it is, without lowercasing or stop words. An empty list
    // stays empty and gives a coverage of 0.
    if (sub_problems) {
        r.sub_problems = *sub_problems;
    } else {
        // Hyphens and spaces both become underscores so that one split suffices: "Sort-by key"
        // turns into "sort_by_key" and yields "sort", "by" and "key" before filtering.
        const std::string text =
            common::replace_all(common::replace_all(common::lower(problem), "-", "_"), " ", "_");
        for (std::string& part : common::split(text, "_")) {
            if (common::cp_length(part) <= 1) continue;
            if (std::find(ABSTRACTION_STOP_WORDS.begin(), ABSTRACTION_STOP_WORDS.end(), part) !=
                ABSTRACTION_STOP_WORDS.end())
                continue;
            r.sub_problems.push_back(std::move(part));
        }
    }
    std::shared_lock lock(*store_mu_);
    // Counts sub-problems, not map entries: the same word given twice and matched counts as two
    // but fills one entry.
    std::size_t matched = 0;
    for (const std::string& sp : r.sub_problems) {
        if (procedures_->get(sp)) {
            r.matched_procedures[sp] = sp;
        } else if (const store::GraphNode* n = graph_->get_by_name(sp);
                   n && n->node_type == store::NodeType::PROCEDURE) {
            r.matched_procedures[sp] = n->name;
        } else if (auto pattern = compression_->find_pattern_for({sp})) {
            r.matched_principles[sp] = "pattern:" + pattern->name;
        } else if (auto rule = compression_->find_rule_for({sp})) {
            r.matched_principles[sp] = "rule:" + rule->name;
        } else {
            // Last resort: "sort_list" is looked up as "sort", then "list", and the first piece
            // with a procedure as a neighbour in either direction settles it. Words cut from the
            // problem text hold no underscore, so they have just one piece.
            bool hit = false;
            for (const std::string& piece : common::split(common::lower(sp), "_")) {
                const store::GraphNode* node = graph_->get_by_name(piece);
                if (!node) continue;
                for (const auto& [neighbour, link] : graph_->neighbors(node->node_id, std::nullopt, "both"))
                    if (neighbour.node_type == store::NodeType::PROCEDURE) {
                        r.matched_procedures[sp] = "~" + neighbour.name;
                        hit = true;
                        break;
                    }
                if (hit) break;
            }
            // Skips the increment below, so an unmatched sub-problem lowers the coverage.
            if (!hit) continue;
        }
        ++matched;
    }
    // Three matches out of four give 0.75. The minimum of 1 avoids dividing by zero when nothing
    // was left to match.
    r.coverage =
        static_cast<double>(matched) / static_cast<double>(std::max<std::size_t>(r.sub_problems.size(), 1));
    return r;
}

// Goes from the tags to a rule, then to the first principle that lists this rule. The result is
// empty if either step finds nothing, and is otherwise a copy that stays valid after the lock is
// gone.
std::optional<store::Principle> AbstractionEngine::find_principle_for(
    const std::vector<std::string>& tags) const {
    std::shared_lock lock(*store_mu_);
    const auto rule = compression_->find_rule_for(tags);
    if (!rule) return std::nullopt;
    for (const auto& [name, p] : compression_->principles)
        if (std::find(p.rules.begin(), p.rules.end(), rule->name) != p.rules.end()) return p;
    return std::nullopt;
}

// Copies the names under the lock, so the caller can keep the list while the principles change.
std::vector<std::string> AbstractionEngine::list_principles() const {
    std::shared_lock lock(*store_mu_);
    std::vector<std::string> out;
    for (const auto& [name, p] : compression_->principles) out.push_back(name);
    return out;
}

// The locks are taken one after the other, so the store sizes and the instantiation counters may
// come from slightly different moments.
Json AbstractionEngine::stats() const {
    std::size_t principles = 0, rules = 0, patterns = 0;
    {
        std::shared_lock lock(*store_mu_);
        principles = compression_->principles.size();
        rules = compression_->rules.size();
        patterns = compression_->patterns.size();
    }
    std::lock_guard lock(mu_);
    return {{"principles", principles},
            {"rules", rules},
            {"patterns", patterns},
            {"total_instantiations", attempted_},
            {"successful_instantiations", successful_},
            {"success_rate", procedural::rate_text(successful_, attempted_)}};
}

}  // namespace pipeline::brain::v2::reasoning
