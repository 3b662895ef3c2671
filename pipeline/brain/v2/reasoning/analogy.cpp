/*
 * Finds stored procedures that resemble a problem and turns one into a new stored procedure. A
 * search scores each candidate on tags, graph distance, step kinds and parameters, halves the
 * score for recorded failures and returns the best above a threshold; adapting copies a source
 * with values substituted, then stores and tests it. Public methods that use the stores take the
 * store mutex and call a `_locked` body, so `find_and_adapt` can run both halves under one lock.
 * `mu_` guards the counters and history and is taken briefly, after the store mutex where both are
 * needed.
 */
#include "pipeline/brain/v2/reasoning/analogy.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/procedural_support.h"
#include "pipeline/brain/v2/reasoning/procedural_tables.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;
using procedural::list_text;
using store::Procedure;
using store::StepType;

namespace {

spdlog::logger& analogy_log() { return common::logger("cognara.v2.analogy"); }

// Bounds both the search and the score: the lowest proximity above zero is 1 / (1 + 4) = 0.2.
constexpr std::size_t MAX_LINKS = 4;

std::string two_decimals(double x) { return fmt::format("{:.2f}", x); }

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Keeps the first of each duplicate in its original place, so the reasons built from the result
// follow the caller's order.
std::vector<std::string> distinct(const std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (const std::string& s : v)
        if (!contains(out, s)) out.push_back(s);
    return out;
}

// Shortest distances of at most MAX_LINKS links from `start`, along outgoing or incoming links.
std::unordered_map<std::int64_t, std::size_t> distances_from(const store::ConnectionGraph& g,
                                                             std::int64_t start, bool forward) {
    std::unordered_map<std::int64_t, std::size_t> dist{{start, 0}};
    std::deque<std::int64_t> queue{start};
    while (!queue.empty()) {
        const std::int64_t id = queue.front();
        queue.pop_front();
        const std::size_t d = dist[id];
        // A node at the limit keeps its distance but isn't expanded, so nothing farther away
        // enters the map.
        if (d == MAX_LINKS) continue;
        // `emplace` succeeds on the first visit alone. In a breadth-first search that visit is the
        // shortest one, and the check also ends cycles.
        for (const store::GraphLink& link : forward ? g.outgoing(id) : g.incoming(id))
            if (dist.emplace(link.first, d + 1).second) queue.push_back(link.first);
    }
    return dist;
}

// The problem's node: its own name, else the first "_" piece of the lower-cased problem that names a node.
const store::GraphNode* problem_node(const store::ConnectionGraph& g, const std::string& problem) {
    if (const store::GraphNode* n = g.get_by_name(problem)) return n;
    // For "Merge_Sort" the pieces tried are "merge" and then "sort"; the first that names a node
    // wins, even if a later one does too.
    for (const std::string& piece : common::split(common::lower(problem), "_"))
        if (const store::GraphNode* n = g.get_by_name(piece)) return n;
    return nullptr;
}

// Replaces a text when the whole of it equals a key: with {"$a": "$b"}, "$a" becomes "$b" while
// "$a + 1" stays. Object keys are kept, and a replacement isn't substituted again, so swapping two
// names works in one pass.
Json substitute_at(const Json& value, const Json& subs, std::size_t depth) {
    // Limits the recursion, which would otherwise grow the stack with the input's depth.
    // `adapt_locked` turns the exception into an error step.
    if (depth > store::MAX_NESTING)
        throw std::invalid_argument("substitution nested deeper than " + std::to_string(store::MAX_NESTING) +
                                    " levels");
    // `text` must be a string, or `get` throws. The replacement may be any JSON value, so a text
    // can become a number or a list.
    auto replaced = [&](const Json& text) -> Json {
        const auto it = subs.find(text.get<std::string>());
        return it == subs.end() ? text : *it;
    };
    if (value.is_string()) return replaced(value);
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = substitute_at(it.value(), subs, depth + 1);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        // Objects in a list are entered, but a list directly inside a list is copied as it stands.
        for (const Json& item : value) {
            if (item.is_object())
                out.push_back(substitute_at(item, subs, depth + 1));
            else if (item.is_string())
                out.push_back(replaced(item));
            else
                out.push_back(item);
        }
        return out;
    }
    return value;
}

}  // namespace

// Distances from the problem's node, searched once for all candidates of one question.
struct AnalogyEngine::Proximity {
    // Stays false when the problem names no node; each candidate then gets proximity 0.
    bool found = false;
    std::unordered_map<std::int64_t, std::size_t> forward, backward;

    // Two bounded searches here replace a path search per candidate, leaving `to` with map
    // lookups.
    Proximity(const store::ConnectionGraph& g, const std::string& problem) {
        const store::GraphNode* p = problem_node(g, problem);
        if (!p) return;
        found = true;
        forward = distances_from(g, p->node_id, true);
        backward = distances_from(g, p->node_id, false);
    }
    // A forward distance wins even when the backward one is shorter, in keeping with
    // `proximity_locked`. The problem's own node scores 1, one link away 0.5, two links a third.
    double to(const store::ConnectionGraph& g, const std::string& name) const {
        if (!found) return 0.0;
        const store::GraphNode* c = g.get_by_name(name);
        if (!c) return 0.0;
        std::size_t links = 0;
        if (auto f = forward.find(c->node_id); f != forward.end())
            links = f->second;
        else if (auto b = backward.find(c->node_id); b != backward.end())
            links = b->second;
        else
            return 0.0;
        return 1.0 / (1.0 + static_cast<double>(links));
    }
};

// Cuts at "_", "-" and blanks: "sort_a-list" gives "sort" and "list", unless the stop-word table
// holds them. Duplicates remain, and `find_locked` removes them where it needs a set.
std::vector<std::string> analogy_problem_tags(const std::string& problem) {
    std::string text = common::replace_all(common::replace_all(common::lower(problem), "_", " "), "-", " ");
    std::vector<std::string> out;
    for (std::string& w : common::split(text)) {
        // Length is counted in code points, so a single accented letter is dropped too, though it
        // takes several bytes in UTF-8.
        if (common::cp_length(w) <= 1) continue;
        if (std::find(ANALOGY_STOP_WORDS.begin(), ANALOGY_STOP_WORDS.end(), w) != ANALOGY_STOP_WORDS.end())
            continue;
        out.push_back(std::move(w));
    }
    return out;
}

// Anything but a non-empty object means no substitution; the value then comes back unchanged and
// its nesting isn't checked.
Json substitute_values(const Json& value, const Json& substitutions) {
    if (!substitutions.is_object() || substitutions.empty()) return value;
    return substitute_at(value, substitutions, 0);
}

// Rounding happens in this map alone; the match keeps its full score, and that is what the history
// records.
Json AnalogyMatch::to_dict() const {
    return {{"source", source_procedure},
            {"similarity", common::py_round(similarity_score, 3)},
            {"reasons", match_reasons},
            {"adaptations", adaptations_needed}};
}

// The adapted procedure itself is left out of the map; callers read it from `procedure`.
Json AdaptResult::to_dict() const {
    return {{"original", original}, {"adapted_name", adapted_name},
            {"success", success},   {"test_passed", test_passed},
            {"steps", steps_taken}, {"elapsed_ms", common::py_round(elapsed_ms, 2)}};
}

// Engines that share stores must also be given the same mutex. With none passed, this engine locks
// one of its own, which doesn't hold back users of the stores elsewhere.
AnalogyEngine::AnalogyEngine(std::shared_ptr<store::ConnectionGraph> graph,
                             std::shared_ptr<store::ProcedureStore> procedures,
                             std::shared_ptr<store::ContrastMemory> contrasts,
                             std::shared_ptr<store::WriterFirstMutex> store_mutex)
    : graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      contrasts_(contrasts ? std::move(contrasts) : std::make_shared<store::ContrastMemory>()),
      store_mu_(procedural::mutex_or_new(std::move(store_mutex))) {}

std::vector<AnalogyMatch> AnalogyEngine::find_similar(const std::string& problem,
                                                      const std::vector<std::string>& tags,
                                                      const std::optional<std::vector<std::string>>& params,
                                                      std::size_t top_n) {
    // A shared lock is enough because a search only reads the stores; the counters it changes are
    // under `mu_`.
    std::shared_lock lock(*store_mu_);
    return find_locked(problem, tags, params, top_n);
}

namespace {

// What a candidate is scored against, read once per question.
struct ProblemView {
    std::vector<std::string> tag_set;  // distinct, in the given order
    std::vector<std::string> tags;     // as given, for the contrast entries
    std::vector<std::string> params;   // distinct
    // Points into the caller's argument, so it is valid for the duration of the search. Null when
    // no parameters were given; otherwise it keeps the duplicates that `params` drops, for use in
    // messages.
    const std::vector<std::string>* given_params = nullptr;
    struct Avoid {
        std::string tag, method, reason;
    };
    // One entry for each tag and method to avoid. A tag given twice brings its entries twice.
    std::vector<Avoid> avoid;
};

// Besides the space and the range from tab to carriage return, the separators 0x1c to 0x1f count
// as blanks, as in Python's `str.split()`.
bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

// The candidate's tag set: its tags, the lower-cased words of its description and its name, as views into the
// candidate and `buffer` (or `owned` for a text that is not plain ASCII).
void candidate_tags(const Procedure& cand, std::string& buffer, std::vector<std::string>& owned,
                    std::vector<std::string_view>& out) {
    // Views left from the previous candidate go first, since the text under them is about to be
    // overwritten.
    out.clear();
    // Skipping duplicates makes `out.size()` a true set size, which the tag score depends on.
    auto add = [&](std::string_view w) {
        if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    };
    for (const std::string& t : cand.tags) add(t);
    const std::string& d = cand.description;
    if (std::all_of(d.begin(), d.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // The buffer is filled and lower-cased before any view is taken. Changing it later could
        // leave the views dangling.
        buffer.assign(d);
        for (char& c : buffer)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::size_t i = 0;
        // Each round skips blanks up to `i` and reads a word up to `j`. Trailing blanks leave `j
        // == i`, and no empty word is added.
        while (i < buffer.size()) {
            while (i < buffer.size() && is_ascii_blank(buffer[i])) ++i;
            std::size_t j = i;
            while (j < buffer.size() && !is_ascii_blank(buffer[j])) ++j;
            if (j > i) add(std::string_view(buffer).substr(i, j - i));
            i = j;
        }
    } else {
        // The list is complete before views are taken, because growing it could move the strings.
        owned = common::split(common::lower(d));
        for (const std::string& w : owned) add(w);
    }
    // The name goes in whole with its case kept, so "merge_sort" matches the tag "merge_sort" and
    // not "merge".
    add(cand.name);
}

}  // namespace

// The caller must hold the store mutex, shared or exclusive, until the call returns: the
// candidates are used through pointers into the store.
std::vector<AnalogyMatch> AnalogyEngine::find_locked(const std::string& problem,
                                                     const std::vector<std::string>& tags,
                                                     const std::optional<std::vector<std::string>>& params,
                                                     std::size_t top_n) {
    {
        std::lock_guard lock(mu_);
        ++searches_;
    }
    ProblemView pv;
    // The problem's wording supplies tags only when the caller gave none; the two are never mixed.
    pv.tags = tags.empty() ? analogy_problem_tags(problem) : tags;
    pv.tag_set = distinct(pv.tags);
    if (params) {
        pv.params = distinct(*params);
        pv.given_params = &*params;
    }
    // Read once here, so scoring a candidate needs no further lookups in the contrast memory.
    for (const std::string& t : pv.tags)
        for (auto& [m, reason] : contrasts_->should_avoid(t)) pv.avoid.push_back({t, m, reason});
    const Proximity proximity(*graph_, problem);

    // Scratch space declared outside the lambda, so its memory is reused from one candidate to the
    // next.
    std::string buffer;
    std::vector<std::string> owned;
    std::vector<std::string_view> ctags;
    // Scores one candidate; with `m` it also writes the reasons and adaptations.
    auto score = [&](const Procedure& cand, AnalogyMatch* m) {
        candidate_tags(cand, buffer, owned, ctags);
        double tag_score = 0.0;
        std::size_t shared = 0;
        for (const std::string& t : pv.tag_set)
            if (std::find(ctags.begin(), ctags.end(), t) != ctags.end()) ++shared;
        // Shared tags over the size of the union. Two problem tags and three candidate tags with
        // one in common give 1 / (2 + 3 - 1) = 0.25. The check for empty sets keeps the divisor
        // above zero.
        if (!pv.tag_set.empty() && !ctags.empty()) {
            tag_score =
                static_cast<double>(shared) / static_cast<double>(pv.tag_set.size() + ctags.size() - shared);
            if (m && tag_score > 0) {
                std::vector<std::string> common_tags;
                for (const std::string& t : pv.tag_set)
                    if (std::find(ctags.begin(), ctags.end(), t) != ctags.end()) common_tags.push_back(t);
                m->match_reasons.push_back("tags overlap: " + procedural::set_text(common_tags));
            }
        }
        const double graph_score = proximity.to(*graph_, cand.name);
        if (m && graph_score > 0) m->match_reasons.push_back("graph proximity: " + two_decimals(graph_score));

        // Records which of four step kinds occur, not how often. Other kinds, such as ASSIGN and
        // RETURN, add nothing.
        bool kinds[4] = {false, false, false, false};
        for (const store::Step& s : cand.steps) {
            if (s.step_type == StepType::TRANSFORM) kinds[0] = true;
            if (s.step_type == StepType::LOOP) kinds[1] = true;
            if (s.step_type == StepType::CONDITION) kinds[2] = true;
            if (s.step_type == StepType::CALL) kinds[3] = true;
        }
        const int kind_count = kinds[0] + kinds[1] + kinds[2] + kinds[3];
        // Three kinds already give the full score: a loop and a call make 2 / 3, and all four are
        // capped at 1. The problem plays no part in this score.
        const double structure_score = std::min(1.0, kind_count / 3.0);
        if (m && structure_score > 0)
            m->match_reasons.push_back("structure match: " + two_decimals(structure_score));

        double param_score = 0.0;
        if (!pv.params.empty() && !cand.params.empty()) {
            std::size_t distinct_c = 0, common_p = 0;
            // Counts a candidate's parameter at its first occurrence, so repeats don't enlarge the
            // union. {a, b} against {b, c} gives 1 / (2 + 2 - 1), about 0.33.
            for (std::size_t i = 0; i < cand.params.size(); ++i)
                if (std::find(cand.params.begin(), cand.params.begin() + i, cand.params[i]) ==
                    cand.params.begin() + i) {
                    ++distinct_c;
                    if (contains(pv.params, cand.params[i])) ++common_p;
                }
            param_score =
                static_cast<double>(common_p) / static_cast<double>(pv.params.size() + distinct_c - common_p);
            // The note depends on the list lengths, so parameters that differ in name alone get
            // none. `given_params` can't be null here, because `pv.params` is filled only together
            // with it.
            if (m && param_score < 1.0 && pv.given_params->size() != cand.params.size())
                m->adaptations_needed.push_back("params: " + list_text(cand.params) + " → needs " +
                                                list_text(*pv.given_params));
        } else if (pv.params.empty() && !cand.params.empty()) {
            // Half credit when the question names no parameters, which includes an empty list. A
            // candidate without parameters stays at 0.
            param_score = 0.5;
        }
        if (m && param_score > 0) m->match_reasons.push_back("param compat: " + two_decimals(param_score));

        double total = W_TAGS * tag_score + W_GRAPH * graph_score + W_STRUCTURE * structure_score +
                       W_PARAMS * param_score;
        // The loop doesn't stop at the first hit, so each matching entry halves the score again:
        // 0.8 with two entries ends at 0.2.
        for (const ProblemView::Avoid& a : pv.avoid)
            if (a.method == cand.name) {
                total *= 0.5;
                if (m)
                    m->adaptations_needed.push_back("warning: " + cand.name + " failed for " + a.tag + ": " +
                                                    a.reason);
            }
        return total;
    };

    // Every candidate is scored cheaply; the texts are written only for those returned.
    std::vector<std::pair<double, const Procedure*>> kept;
    for (const Procedure& cand : procedures_->procedures()) {
        // A procedure named exactly like the problem would be its own analogy, so it is passed
        // over.
        if (cand.name == problem) continue;
        const double total = score(cand, nullptr);
        if (total >= SIMILARITY_THRESHOLD) kept.emplace_back(total, &cand);
    }
    // The stable sort keeps equal scores in store order, which makes the cut to `top_n`
    // repeatable.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (kept.size() > top_n) kept.resize(top_n);
    std::vector<AnalogyMatch> matches;
    for (const auto& [total, cand] : kept) {
        AnalogyMatch m;
        m.source_procedure = cand->name;
        // Runs the same arithmetic again, so the score equals the one used for sorting; this time
        // the reasons are written too.
        m.similarity_score = score(*cand, &m);
        matches.push_back(std::move(m));
    }
    {
        std::lock_guard lock(mu_);
        // Counts the matches returned, after the cut to `top_n`, not all those that reached the
        // threshold.
        matches_ += matches.size();
    }
    return matches;
}

double AnalogyEngine::graph_proximity(const std::string& problem, const std::string& procedure_name) const {
    std::shared_lock lock(*store_mu_);
    return proximity_locked(problem, procedure_name);
}

double AnalogyEngine::proximity_locked(const std::string& problem, const std::string& procedure_name) const {
    const store::GraphNode* c = graph_->get_by_name(procedure_name);
    const store::GraphNode* p = problem_node(*graph_, problem);
    if (!p || !c) return 0.0;
    // Tries the direction from problem to procedure first and the reverse only if that finds
    // nothing, the same preference as `Proximity::to`.
    auto path = graph_->path(p->node_id, c->node_id, MAX_LINKS);
    if (!path) path = graph_->path(c->node_id, p->node_id, MAX_LINKS);
    if (!path) return 0.0;
    // The path counts its end nodes, so three nodes are two links and give 1 / 3.
    return 1.0 / (1.0 + static_cast<double>(path->size() - 1));
}

AdaptResult AnalogyEngine::adapt(const AnalogyMatch& match, const std::string& new_name,
                                 const std::optional<std::vector<std::string>>& new_params,
                                 const std::string& new_description, const Json& substitutions,
                                 const Json& tests) {
    // Exclusive, because adapting writes to the procedure store.
    std::unique_lock lock(*store_mu_);
    return adapt_locked(match, new_name, new_params, new_description, substitutions, tests);
}

// The caller must hold the store mutex exclusively. Failures are reported through `success` and
// the last entries of `steps_taken`; a missing source, or an exception while the steps and tests
// are built, returns before anything is stored.
AdaptResult AnalogyEngine::adapt_locked(const AnalogyMatch& match, const std::string& new_name,
                                        const std::optional<std::vector<std::string>>& new_params,
                                        const std::string& new_description, const Json& substitutions,
                                        const Json& tests) {
    const auto t0 = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mu_);
        // Counted before the source is looked up, so an attempt that ends early still lowers the
        // success rate.
        ++adaptations_;
    }
    AdaptResult r;
    r.original = match.source_procedure;
    r.adapted_name = new_name;
    auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    const Procedure* found = procedures_->get(match.source_procedure);
    if (!found) {
        r.steps_taken.push_back("error: source " + match.source_procedure + " not found");
        r.elapsed_ms = elapsed();
        return r;
    }
    const Procedure source = *found;  // storing the new one may move the stored records
    r.steps_taken.push_back("loaded source: " + source.name + " (" + std::to_string(source.steps.size()) +
                            " steps)");
    Procedure proc;
    proc.name = new_name;
    // Changes the declared list alone. References such as "$n" inside the steps follow only if
    // `substitutions` names them.
    proc.params = new_params ? *new_params : source.params;
    r.steps_taken.push_back("params: " + list_text(source.params) + " → " + list_text(proc.params));
    // Covers both the nesting cap and the parsing of the tests. `proc` is still local at this
    // point, so an exception leaves the stores as they were.
    try {
        for (const store::Step& s : source.steps)
            proc.steps.push_back(store::Step{s.step_type, substitute_values(s.args, substitutions)});
        if (tests.is_array())
            for (const Json& t : tests) proc.tests.push_back(store::TestCase::from_dict(t));
    } catch (const std::exception& e) {
        r.steps_taken.push_back(std::string("error: ") + e.what());
        r.elapsed_ms = elapsed();
        return r;
    }
    r.steps_taken.push_back("adapted " + std::to_string(proc.steps.size()) + " steps");
    proc.description =
        new_description.empty() ? "Adapted from " + source.name + ": " + source.description : new_description;
    proc.requires_ = {source.name};
    // The source's tags carry over, so adapting an adapted procedure adds a second "adapted" and
    // another "from:" tag, and the chain of origins stays readable.
    proc.tags = source.tags;
    proc.tags.push_back("adapted");
    proc.tags.push_back("from:" + source.name);
    // Set before the tests run, so a result whose tests failed still carries the procedure that
    // was tried.
    r.procedure = proc;
    r.success = true;
    r.steps_taken.push_back("created procedure: " + new_name);

    const procedural::StoreOutcome outcome = procedural::store_and_test(*procedures_, proc);
    // Without tests, `success` stays true and `test_passed` stays false; callers that need proof
    // must look at the latter.
    if (!outcome.tested) {
        r.steps_taken.push_back("added without tests (no tests provided)");
    } else if (outcome.passed) {
        r.test_passed = true;
        r.steps_taken.push_back("tests passed: " + std::to_string(proc.tests.size()) + " tests");
    } else {
        r.success = false;
        r.steps_taken.push_back("tests failed: " + list_text(outcome.errors));
    }
    {
        std::lock_guard lock(mu_);
        // Only tested passes count here, so an untested adaptation reports success yet lowers the
        // success rate.
        if (r.test_passed) ++successful_;
        procedural::push_capped(history_, Json{{"original", source.name},
                                               {"adapted", new_name},
                                               {"similarity", match.similarity_score},
                                               {"success", r.success},
                                               {"test_passed", r.test_passed}});
        // Grows with each entry pushed, while the history itself is capped, so the total may
        // exceed what is kept.
        ++history_total_;
    }
    analogy_log().info("Adapted {} -> {}: {}", source.name, new_name, r.success ? "success" : "failed");
    r.elapsed_ms = elapsed();
    return r;
}

std::optional<AdaptResult> AnalogyEngine::find_and_adapt(
    const std::string& problem, const std::string& new_name, const std::vector<std::string>& tags,
    const std::optional<std::vector<std::string>>& params, const Json& substitutions, const Json& tests) {
    // One exclusive lock spans the search and the adaptations, so no other writer can change the
    // stores in between.
    std::unique_lock lock(*store_mu_);
    // Takes up to three matches, best first. They hold names rather than pointers into the store,
    // so storing one attempt doesn't upset the next.
    for (const AnalogyMatch& m : find_locked(problem, tags, params, 3)) {
        AdaptResult r = adapt_locked(m, new_name, params, "", substitutions, tests);
        // Stops at the first success. Without tests that is the first match that can be built, and
        // each failed try before it counts as an adaptation.
        if (r.success) return r;
    }
    return std::nullopt;
}

// Needs `mu_` alone, so it doesn't wait for a running search or adaptation to release the store
// mutex. The history figure can be lower than the adaptations, because attempts that end early
// leave no entry.
Json AnalogyEngine::stats() const {
    std::lock_guard lock(mu_);
    return {{"total_searches", searches_},
            {"total_matches", matches_},
            {"total_adaptations", adaptations_},
            {"successful_adaptations", successful_},
            {"success_rate", procedural::rate_text(successful_, adaptations_)},
            {"adaptation_history", history_total_}};
}

}  // namespace pipeline::brain::v2::reasoning
