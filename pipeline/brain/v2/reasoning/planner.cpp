/*
 * Turns a goal text into a list of sub-goals and works through them in order, trying ranked
 * strategies until one succeeds or the options run out. `plan_and_execute` drives everything: it
 * calls `decompose_locked` once, then for each sub-goal `rank_locked`, `run_strategy` and, after a
 * failure, `backtrack`, which may append smaller sub-goals to the same list for the loop to reach
 * later. The `_locked` methods expect the caller to hold the store mutex, while the public
 * wrappers take it themselves. Matching between goals and stored procedures rests on shared
 * lower-case words.
 */
#include "pipeline/brain/v2/reasoning/planner.h"

#include <algorithm>
#include <chrono>
#include <shared_mutex>
#include <unordered_set>
#include <utility>

#include "common/log.h"
#include "common/num.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/planner_internal.h"
#include "pipeline/brain/v2/reasoning/planner_tables.h"
#include "pipeline/brain/v2/reasoning/procedural_support.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;
using store::Procedure;

namespace planner_detail {

// Underscores become spaces first, so "Sort_List" yields "sort" and "list" and can be compared
// with the words of a goal.
std::vector<std::string> name_words(const std::string& name) {
    return common::split(common::replace_all(common::lower(name), "_", " "));
}

// A tag is kept whole, not split into words, so a tag of several words does not match a single
// goal word.
std::unordered_set<std::string> lowered_tags(const Procedure& p) {
    std::unordered_set<std::string> out;
    for (const std::string& t : p.tags) out.insert(common::lower(t));
    return out;
}

bool shares_name_word(const Procedure& p, const std::unordered_set<std::string>& words) {
    for (const std::string& w : name_words(p.name))
        if (words.count(w)) return true;
    return false;
}

// Picks the procedure sharing the most distinct words with `words`, which must be lower case. The
// result points at the iterated element, not at a copy made here, and is null when nothing is
// shared.
const Procedure* best_matching(const store::ProcedureStore& procedures,
                               const std::unordered_set<std::string>& words) {
    const Procedure* best = nullptr;
    std::size_t best_shared = 0;
    for (const Procedure& p : procedures.procedures()) {
        std::unordered_set<std::string> pool = lowered_tags(p);
        // Tags and name words go into one set, so a word found in both counts once: name
        // "sort_list" with tag "sort" can share at most 2.
        for (std::string& w : name_words(p.name)) pool.insert(std::move(w));
        std::size_t shared = 0;
        for (const std::string& w : pool)
            if (words.count(w)) ++shared;
        // The strict comparison keeps the earliest procedure on a tie and leaves `best` null at
        // zero shared words.
        if (shared > best_shared) {
            best_shared = shared;
            best = &p;
        }
    }
    return best;
}

}  // namespace planner_detail

namespace {

spdlog::logger& planner_log() { return common::logger("cognara.v2.planner"); }

std::unordered_set<std::string> word_set(const std::string& lowered) {
    std::unordered_set<std::string> out;
    for (std::string& w : common::split(lowered)) out.insert(std::move(w));
    return out;
}

Json optional_int(const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); }

std::string action_text(const std::string& strategy) {
    for (const StrategyAction& a : STRATEGY_ACTIONS)
        if (a.strategy == strategy) return std::string(a.text);
    // A strategy without a row in the table still gets a readable text, so the step's action is
    // not left blank.
    return "Apply " + strategy;
}

// The text before and after the first occurrence of `conn` in `piece`, compared in lower case.
bool cut_once(const std::string& piece, std::string_view conn, std::string& before, std::string& after) {
    const std::string low = common::lower(piece);
    const std::size_t at = low.find(conn);
    // The outputs stay untouched when there is no match, and the caller then keeps the piece as it
    // was.
    if (at == std::string::npos) return false;
    // Lower-casing rarely changes a text's length; when it does, cut the lower-cased text instead.
    const std::string& base = low.size() == piece.size() ? piece : low;
    // Either side can come out empty, for instance when the piece starts with the connector; the
    // caller drops empty sides.
    before = common::strip(base.substr(0, at));
    after = common::strip(base.substr(at + conn.size()));
    return true;
}

}  // namespace

Json SubGoal::to_dict() const {
    return {{"goal_id", goal_id},
            {"description", description},
            {"parent_id", optional_int(parent_id)},
            {"status", status},
            {"strategies_tried", strategies_tried},
            {"current_strategy", current_strategy.empty() ? Json(nullptr) : Json(current_strategy)},
            {"result", result},
            {"confidence", common::py_round(confidence, 3)},
            {"depth", depth}};
}

// The sub-goal is reduced to its id and description here; its full state at that moment stays only
// in the `PlanStep` itself.
Json PlanStep::to_dict() const {
    return {{"step_num", step_num},
            {"subgoal_id", subgoal.goal_id},
            {"subgoal", subgoal.description},
            {"strategy", strategy},
            {"action", action},
            {"expected_result", expected_result},
            {"actual_result", actual_result ? Json(*actual_result) : Json(nullptr)},
            {"success", success},
            {"time_ms", common::py_round(time_ms, 2)}};
}

// Counts attempts, not sub-goals: one sub-goal solved on its third strategy gives 1 / 3. A plan
// without attempts gives 0.0 instead of dividing by zero.
double Plan::success_rate() const {
    return total_strategies_tried ? static_cast<double>(successful_strategies) / total_strategies_tried : 0.0;
}

Json Plan::to_dict() const {
    Json sgs = Json::array(), sts = Json::array();
    for (const SubGoal& s : subgoals) sgs.push_back(s.to_dict());
    for (const PlanStep& s : steps) sts.push_back(s.to_dict());
    return {{"goal", goal},
            {"status", status},
            {"subgoals", std::move(sgs)},
            {"steps", std::move(sts)},
            {"total_strategies_tried", total_strategies_tried},
            {"successful_strategies", successful_strategies},
            {"failed_strategies", failed_strategies},
            {"backtrack_count", backtrack_count},
            {"elapsed_ms", common::py_round(elapsed_ms, 2)},
            {"success_rate", common::py_round(success_rate(), 3)}};
}

// A caller that shares stores with other engines must also pass the mutex guarding them, because a
// mutex created here is unknown to those engines.
Planner::Planner(std::shared_ptr<store::ProcedureStore> procedures,
                 std::shared_ptr<store::ConnectionGraph> graph,
                 std::shared_ptr<store::ContrastMemory> contrasts,
                 std::shared_ptr<store::CompressionEngine> compression,
                 std::shared_ptr<store::WriterFirstMutex> store_mutex)
    : procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      contrasts_(contrasts ? std::move(contrasts) : std::make_shared<store::ContrastMemory>()),
      compression_(compression ? std::move(compression) : std::make_shared<store::CompressionEngine>()),
      store_mu_(procedural::mutex_or_new(std::move(store_mutex))) {}

// Returns a full record even when nothing is solved. `max_depth` limits the first decomposition,
// and `max_strategies` limits the attempts for each sub-goal, not for the whole plan.
Plan Planner::plan_and_execute(const std::string& goal, const Json& context, int max_depth,
                               int max_strategies) {
    const auto t0 = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mu_);
        // Counted at the start, so a plan still running already weighs in the rates that `stats`
        // reports.
        ++plans_executed_;
        // This resets the counter used by `decompose`; the plan itself numbers from the local
        // `next_id` below.
        next_id_ = 1;
    }
    // A context that is no object, or whose "inputs" is missing or no object, gives an empty map
    // instead of an error.
    const Json inputs = context.is_object() && context.contains("inputs") && context["inputs"].is_object()
                            ? context["inputs"]
                            : Json::object();
    Plan plan;
    plan.goal = goal;
    // Each plan numbers its own sub-goals, so plans on two threads never share ids.
    int next_id = 1;
    {
        std::shared_lock lock(*store_mu_);
        plan.subgoals = decompose_locked(goal, 0, max_depth, std::nullopt, next_id);
    }
    plan.status = "executing";
    planner_log().info("Plan: goal='{}' decomposed into {} subgoal(s)", common::cp_prefix(goal, 60),
                       plan.subgoals.size());

    int step_num = 0;
    // The size is read again on each pass because `backtrack` can append pieces. Those pushes may
    // also move the vector's storage, so sub-goals are looked up by index and no reference is kept
    // across that call.
    for (std::size_t i = 0; i < plan.subgoals.size(); ++i) {
        plan.subgoals[i].status = "in_progress";
        std::vector<std::string> ranked;
        {
            // The shared lock ends with this block. It must be released before `run_strategy`,
            // which takes the same mutex exclusively and would otherwise wait on its own thread.
            std::shared_lock lock(*store_mu_);
            ranked = rank_locked(plan.subgoals[i]);
        }
        int tried_here = 0;
        bool solved = false;
        for (const std::string& strategy : ranked) {
            // With `max_strategies` at 0 nothing is run and the sub-goal ends as failed.
            if (tried_here >= max_strategies) break;
            ++tried_here;
            SubGoal& sg = plan.subgoals[i];
            sg.current_strategy = strategy;
            // Recorded before the run so that `backtrack` counts the current attempt too.
            sg.strategies_tried.push_back(strategy);
            ++plan.total_strategies_tried;
            {
                std::lock_guard lock(mu_);
                ++total_strategies_;
            }
            PlanStep step;
            step.step_num = ++step_num;
            step.strategy = strategy;
            step.action = action_text(strategy) + " for '" + common::cp_prefix(sg.description, 40) + "'";
            step.expected_result = "solve '" + sg.description + "' via " + strategy;

            const auto s0 = std::chrono::steady_clock::now();
            const StrategyOutcome out = run_strategy(strategy, sg, inputs);
            step.time_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count();
            // A null result leaves `actual_result` unset. Strings are taken as they are, other
            // values in their `py_repr` form.
            if (!out.result.is_null())
                step.actual_result = common::cp_prefix(
                    out.result.is_string() ? out.result.get<std::string>() : common::py_repr(out.result),
                    200);
            step.success = out.success;
            if (out.success) {
                sg.status = "solved";
                sg.result = out.result;
                sg.confidence = out.confidence;
                ++plan.successful_strategies;
                // Copied after the status, result and confidence are set, so the step shows the
                // sub-goal as solved.
                step.subgoal = sg;
                plan.steps.push_back(std::move(step));
                solved = true;
                break;
            }
            ++plan.failed_strategies;
            // Copied before `backtrack` clears the current strategy, so the failed step still
            // shows which one was being tried.
            step.subgoal = sg;
            plan.steps.push_back(std::move(step));
            if (!backtrack(plan, i, max_depth, next_id)) break;
            // After a split the pieces take over, and the strategies left in `ranked` are dropped
            // for this sub-goal.
            if (plan.subgoals[i].status == "skipped") break;
        }
        // Also reached when the attempt limit or the ranked list runs out. A split sub-goal keeps
        // "skipped" and is not counted as a failure.
        if (!solved && plan.subgoals[i].status != "skipped") plan.subgoals[i].status = "failed";
    }

    const std::size_t solved_count = static_cast<std::size_t>(std::count_if(
        plan.subgoals.begin(), plan.subgoals.end(), [](const SubGoal& s) { return s.status == "solved"; }));
    // One solved sub-goal is enough: 1 of 4 gives "completed", and only 0 gives "failed".
    plan.status = solved_count > 0 ? "completed" : "failed";
    if (solved_count > 0) {
        std::lock_guard lock(mu_);
        ++plans_succeeded_;
    }
    plan.elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The total includes sub-goals that were split, so a goal split into two solved pieces is
    // logged as 2/3.
    planner_log().info("Plan {}: {}/{} subgoals solved in {:.1f}ms ({} strategies, {} backtracks)",
                       plan.status, solved_count, plan.subgoals.size(), plan.elapsed_ms,
                       plan.total_strategies_tried, plan.backtrack_count);
    return plan;
}

// Called after each failed attempt. From the third failure on it tries to split the sub-goal;
// otherwise it reports whether some strategy is still untried.
bool Planner::backtrack(Plan& plan, std::size_t index, int max_depth, int& next_id) {
    ++plan.backtrack_count;
    {
        std::lock_guard lock(mu_);
        ++total_backtracks_;
    }
    SubGoal& sg = plan.subgoals[index];
    sg.current_strategy.clear();
    // Pieces lie at least one level deeper than the sub-goal they come from, so the depth test
    // ends repeated splitting. It is needed because a split through the graph puts the goal's own
    // text among its pieces.
    if (sg.depth < 3 && sg.strategies_tried.size() >= 3) {
        std::vector<SubGoal> pieces;
        {
            std::shared_lock lock(*store_mu_);
            // The limit is raised by 2 so that text left whole at the first limit can be cut
            // further. Ids are used up even when the pieces are discarded, so a plan's ids can
            // have gaps.
            pieces = decompose_locked(sg.description, sg.depth + 1, max_depth + 2, sg.goal_id, next_id);
        }
        // A single piece means the text could not be divided, so the sub-goal carries on with its
        // next strategy.
        if (pieces.size() > 1) {
            // A split sub-goal is worked on through its pieces; trying it further would only split it again.
            sg.status = "skipped";
            // Pieces go to the end of the list and are worked on after the sub-goals already
            // waiting. `sg` may dangle after a push and must not be used from here on.
            for (SubGoal& p : pieces) plan.subgoals.push_back(std::move(p));
            return true;
        }
    }
    const SubGoal& now = plan.subgoals[index];
    // True means only that some strategy in `ALL` is untried; the caller's loop still ends when
    // its own ranked list does.
    return std::any_of(StrategyType::ALL.begin(), StrategyType::ALL.end(), [&](std::string_view s) {
        return std::find(now.strategies_tried.begin(), now.strategies_tried.end(), s) ==
               now.strategies_tried.end();
    });
}

// Works on a copy of the id counter, so `mu_` is not held while the store mutex is taken or while
// the text is being split.
std::vector<SubGoal> Planner::decompose(const std::string& goal, int depth, int max_depth,
                                        std::optional<int> parent_id) {
    int next_id = 0;
    {
        std::lock_guard lock(mu_);
        next_id = next_id_;
    }
    std::vector<SubGoal> out;
    {
        std::shared_lock lock(*store_mu_);
        out = decompose_locked(goal, depth, max_depth, parent_id, next_id);
    }
    std::lock_guard lock(mu_);
    // Taking the larger value keeps the counter from moving back when another thread has advanced
    // it further meanwhile.
    next_id_ = std::max(next_id_, next_id);
    return out;
}

// Tries Thai connectors, then English ones, then a procedure match, then graph neighbours, and the
// first that applies decides. The caller must hold the store mutex. At least one sub-goal comes
// back, even for an empty goal.
std::vector<SubGoal> Planner::decompose_locked(const std::string& goal, int depth, int max_depth,
                                               std::optional<int> parent_id, int& next_id) const {
    // Ids are handed out in creation order. Every piece gets the `parent_id` passed in, not the id
    // of some intermediate text, since intermediate texts never become sub-goals.
    auto atomic = [&](const std::string& text, int at_depth) {
        SubGoal sg;
        sg.goal_id = next_id++;
        sg.description = common::strip(text);
        sg.parent_id = parent_id;
        sg.depth = at_depth;
        return sg;
    };
    // Ends the recursion. With a `max_depth` of 0 the goal stays whole.
    if (depth >= max_depth) return {atomic(goal, depth)};

    auto split_further = [&](const std::vector<std::string>& pieces) {
        std::vector<SubGoal> out;
        for (const std::string& piece : pieces) {
            // Recursion finds connectors that one pass leaves behind: if "a C b C c" is cut once
            // into "a" and "b C c", the next level cuts "b C c" again, as long as the depth
            // allows.
            std::vector<SubGoal> sub = decompose_locked(piece, depth + 1, max_depth, parent_id, next_id);
            for (SubGoal& s : sub) out.push_back(std::move(s));
        }
        return out;
    };

    // Thai connectors split at every occurrence, also inside words.
    std::vector<std::string> pieces = {goal};
    // Each connector is applied to the pieces left by the ones before it, so a goal mixing several
    // is cut at all of them.
    for (std::string_view conn : THAI_CONNECTORS) {
        std::vector<std::string> next;
        for (const std::string& p : pieces)
            for (const std::string& part : common::split(p, conn)) {
                std::string t = common::strip(part);
                if (!t.empty()) next.push_back(std::move(t));
            }
        pieces = std::move(next);
    }
    // One remaining piece is no split, even if a leading connector was stripped from it; the
    // English pass then starts again from the untouched goal.
    if (pieces.size() > 1) {
        std::vector<SubGoal> out = split_further(pieces);
        if (!out.empty()) return out;
    }

    // English connectors cut each piece once, at the first occurrence.
    pieces = {goal};
    for (std::string_view conn : ENGLISH_CONNECTORS) {
        std::vector<std::string> next;
        for (const std::string& p : pieces) {
            std::string before, after;
            if (!cut_once(p, conn, before, after)) {
                next.push_back(p);
                continue;
            }
            if (!before.empty()) next.push_back(std::move(before));
            if (!after.empty()) next.push_back(std::move(after));
        }
        pieces = std::move(next);
    }
    if (pieces.size() > 1) {
        std::vector<SubGoal> out = split_further(pieces);
        if (!out.empty()) return out;
    }

    const std::string lowered = common::strip(common::lower(goal));
    // A goal that matches a stored procedure stays whole instead of being spread over graph
    // neighbours. Connectors were checked earlier, so a compound goal is split before this test.
    if (procedures_->get(lowered) || matches_procedure(lowered)) return {atomic(goal, depth)};

    std::vector<SubGoal> out;
    std::unordered_set<std::string> seen;
    for (const std::string& w : common::split(lowered)) {
        const store::GraphNode* node = graph_->get_by_name(w);
        if (!node) continue;
        // Links count in both directions. `seen` spans all words of the goal, so a neighbour
        // reached from two words yields one sub-goal.
        for (const auto& [neighbour, link] : graph_->neighbors(node->node_id, std::nullopt, "both"))
            if (seen.insert(neighbour.name).second) out.push_back(atomic(neighbour.name, depth + 1));
    }
    if (!out.empty()) {
        // The whole goal follows its neighbours, in lower case and one level above them, so it is
        // attempted after the related concepts.
        out.push_back(atomic(lowered, depth));
        return out;
    }
    return {atomic(goal, depth)};
}

// Expects lower-case text. "sort a list" matches "sort_list" through two words and "sort" through
// its only word, but one word of "sort_numbers" is not enough.
bool Planner::matches_procedure(const std::string& lowered) const {
    const std::unordered_set<std::string> goal_words = word_set(lowered);
    for (const Procedure& p : procedures_->procedures()) {
        const std::vector<std::string> names = planner_detail::name_words(p.name);
        std::unordered_set<std::string> name_set(names.begin(), names.end());
        std::size_t shared = 0;
        for (const std::string& w : name_set)
            if (goal_words.count(w)) ++shared;
        if (shared >= 2 || (shared == 1 && name_set.size() == 1)) return true;
        // Tags are counted apart from name words, so one shared name word plus one shared tag does
        // not make a match for a longer name.
        std::size_t tag_shared = 0;
        for (const std::string& t : planner_detail::lowered_tags(p))
            if (goal_words.count(t)) ++tag_shared;
        if (tag_shared >= 2) return true;
    }
    return false;
}

std::vector<std::string> Planner::rank_strategies(const SubGoal& sg) const {
    // `plan_and_execute` calls `rank_locked` directly because it already holds this lock, which
    // avoids taking it twice on one thread.
    std::shared_lock lock(*store_mu_);
    return rank_locked(sg);
}

// Reduces the sub-goal to three flags and a complexity level, which together select a row of the
// priority table.
std::vector<std::string> Planner::rank_locked(const SubGoal& sg) const {
    const std::string desc = common::lower(sg.description);
    const std::vector<std::string> words = common::split(desc);
    const std::unordered_set<std::string> wset(words.begin(), words.end());

    const bool has_procedure = procedures_->get(desc) || matches_procedure(desc);
    bool has_similar = false;
    for (const Procedure& p : procedures_->procedures())
        if (planner_detail::shares_name_word(p, wset) && common::lower(p.name) != desc) {
            has_similar = true;
            break;
        }
    // One word with something to avoid is enough to set the flag.
    const bool has_contrasts = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
        return !contrasts_->should_avoid(w).empty();
    });
    // Keywords are searched as substrings, so they also count inside longer words.
    const bool keyword = std::any_of(COMPLEXITY_KEYWORDS.begin(), COMPLEXITY_KEYWORDS.end(),
                                     [&](std::string_view k) { return desc.find(k) != std::string::npos; });
    const std::size_t n = words.size();
    // Three words are "low", or "medium" with a keyword. Ten words are "medium", or "high" with a
    // keyword, and thirteen are "high" either way.
    const std::string_view complexity = (n <= 3 && !keyword)                ? "low"
                                        : (n <= 8 || (n <= 12 && !keyword)) ? "medium"
                                                                            : "high";

    std::vector<std::string> ranked;
    bool listed = false;
    for (const StrategyPriorityRow& row : STRATEGY_PRIORITY)
        if (row.has_procedure == has_procedure && row.has_similar == has_similar &&
            row.has_contrasts == has_contrasts && row.complexity == complexity) {
            for (std::string_view s : row.strategies)
                if (!s.empty()) ranked.emplace_back(s);
            // Tracked apart from `ranked` so that a matching row with no entries does not fall
            // back to the defaults.
            listed = true;
            break;
        }
    if (!listed)
        for (std::string_view s : DEFAULT_STRATEGIES) ranked.emplace_back(s);
    // Teacher goes last when the row does not place it, so an untried sub-goal has at least one
    // strategy.
    if (std::find(ranked.begin(), ranked.end(), StrategyType::TEACHER) == ranked.end())
        ranked.emplace_back(StrategyType::TEACHER);
    // Filtering comes after teacher is added; otherwise a teacher already tried would return to
    // the list.
    std::erase_if(ranked, [&](const std::string& s) {
        return std::find(sg.strategies_tried.begin(), sg.strategies_tried.end(), s) !=
               sg.strategies_tried.end();
    });
    return ranked;
}

std::vector<std::string> Planner::suggest_approach(const std::string& goal) const {
    SubGoal sg;
    sg.goal_id = 0;
    sg.description = goal;
    std::vector<std::string> ranked = rank_strategies(sg);
    // Teacher is removed before the cut to three, so it cannot take up one of the places.
    std::erase(ranked, std::string(StrategyType::TEACHER));
    if (ranked.size() > 3) ranked.resize(3);
    return ranked;
}

Json Planner::combine_results(const std::vector<SubGoal>& subgoals) {
    Json results = Json::array(), gaps = Json::array();
    std::size_t solved = 0, failed = 0;
    // Sub-goals that are pending, in progress or skipped appear in neither list, so the two counts
    // may add up to less than the input size.
    for (const SubGoal& s : subgoals) {
        if (s.status == "solved") {
            ++solved;
            results.push_back(
                {{"subgoal", s.description},
                 {"result", s.result},
                 {"confidence", s.confidence},
                 {"strategy", s.current_strategy.empty() ? Json(nullptr) : Json(s.current_strategy)}});
        } else if (s.status == "failed") {
            ++failed;
            gaps.push_back({{"subgoal", s.description}, {"strategies_tried", s.strategies_tried}});
        }
    }
    return {{"solved_count", solved},
            {"failed_count", failed},
            {"results", std::move(results)},
            {"gaps", std::move(gaps)}};
}

// These getters lock separately, so values read one after another may come from different moments;
// `stats` reads all counters under one lock.
std::size_t Planner::plans_executed() const {
    std::lock_guard lock(mu_);
    return plans_executed_;
}
std::size_t Planner::plans_succeeded() const {
    std::lock_guard lock(mu_);
    return plans_succeeded_;
}
std::size_t Planner::total_backtracks() const {
    std::lock_guard lock(mu_);
    return total_backtracks_;
}

Json Planner::stats() const {
    std::lock_guard lock(mu_);
    // Treating zero plans as one avoids a division by zero and gives an average of 0.0 before the
    // first plan. Seven attempts over two plans give 3.5.
    const double executed = static_cast<double>(std::max<std::size_t>(plans_executed_, 1));
    return {
        {"plans_executed", plans_executed_},
        {"plans_succeeded", plans_succeeded_},
        {"success_rate", procedural::rate_text(plans_succeeded_, plans_executed_)},
        {"total_strategies_tried", total_strategies_},
        {"avg_strategies_per_plan", common::py_round(static_cast<double>(total_strategies_) / executed, 1)},
        {"total_backtracks", total_backtracks_},
        {"backtrack_rate", procedural::rate_text(total_backtracks_, plans_executed_)}};
}

}  // namespace pipeline::brain::v2::reasoning
