/*
 * Rates how new and how useful a procedure is against those already stored. Surprise is one minus
 * the highest similarity to another procedure, blended from tags and step order; usefulness is the
 * share of the procedure's own tests that pass. Ranking and the yes/no check both go through
 * score, so they also advance the counters that stats reports. The store is read under the shared
 * store mutex, the counters under a separate one.
 */
#include "pipeline/brain/v2/reasoning/novelty.h"

#include <algorithm>
#include <exception>
#include <shared_mutex>
#include <utility>

#include "common/log.h"
#include "common/num.h"
#include "pipeline/brain/v2/reasoning/engine_measures.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;
using store::Procedure;

namespace {

spdlog::logger& novelty_log() { return common::logger("cognara.v2.novelty"); }

// Tests of `proc` that return what they expect, run through an executor over the store without adding
// `proc` to it, so neither a stored namesake nor a reader of the store sees a stand-in.
std::size_t passed_tests(const store::ProcedureStore& store, const Procedure& proc) {
    // The executor is given the store so that the procedure can run against it without being
    // added.
    store::ProcedureExecutor executor(store);
    std::size_t passed = 0;
    for (const store::TestCase& t : proc.tests) {
        // The try sits inside the loop, so a test that throws counts as not passed and the
        // remaining tests still run.
        try {
            if (store::values_equal(executor.execute(proc, t.inputs), t.expected)) ++passed;
        } catch (const std::exception& e) {
            novelty_log().debug("test of {} cannot run: {}", proc.name, e.what());
        }
    }
    return passed;
}

}  // namespace

// Rounding happens only in this output; ranking and threshold checks use the full values.
Json NoveltyScore::to_dict() const {
    return {{"procedure", procedure_name},
            {"surprise", common::py_round(surprise, 3)},
            {"usefulness", common::py_round(usefulness, 3)},
            {"novelty", common::py_round(novelty, 3)},
            {"reasoning", reasoning}};
}

// Length of the longest common subsequence of step types, divided by the longer step count. Types
// A, B, C against A, C share two in order, giving 2/3. Gaps are allowed but order counts. If
// either side has no steps the result is 0, even when both are empty.
double structure_similarity(const Procedure& a, const Procedure& b) {
    const std::size_t n = a.steps.size();
    const std::size_t m = b.steps.size();
    if (n == 0 || m == 0) return 0.0;
    // Two rows are enough, as a cell needs just the row above and its left neighbour. Column 0
    // stays zero in both.
    std::vector<std::size_t> prev(m + 1, 0);
    std::vector<std::size_t> cur(m + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j)
            cur[j] = a.steps[i - 1].step_type == b.steps[j - 1].step_type ? prev[j - 1] + 1
                                                                          : std::max(prev[j], cur[j - 1]);
        // After the swap the finished row is in prev, which is why the result is read from prev[m]
        // and not from cur.
        std::swap(prev, cur);
    }
    return static_cast<double>(prev[m]) / static_cast<double>(std::max(n, m));
}

// A null store is replaced by a new empty one, so the members can be used without null checks.
// When the procedures are shared, the mutex passed in must be the one their other users lock,
// since score relies on it.
NoveltyScorer::NoveltyScorer(std::shared_ptr<store::ConnectionGraph> graph,
                             std::shared_ptr<store::ProcedureStore> procedures,
                             std::shared_ptr<store::ContrastMemory> contrasts,
                             std::shared_ptr<store::CompressionEngine> compression,
                             std::shared_ptr<store::WriterFirstMutex> store_mutex)
    : graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      procedures_(procedures ? std::move(procedures) : std::make_shared<store::ProcedureStore>()),
      contrasts_(contrasts ? std::move(contrasts) : std::make_shared<store::ContrastMemory>()),
      compression_(compression ? std::move(compression) : std::make_shared<store::CompressionEngine>()),
      store_mu_(store_mutex_or_new(std::move(store_mutex))) {}

NoveltyScore NoveltyScorer::score(const Procedure& procedure) {
    double best = 0.0;
    std::string best_name;
    std::size_t passed = 0;
    {
        // Held for both the comparison and the test run, so they see the same store. Long-running
        // tests therefore keep other users of the store waiting.
        std::unique_lock lock(*store_mu_);
        for (const Procedure& other : procedures_->procedures()) {
            // Leaves out the stored procedure of the same name, which would otherwise be compared
            // with itself and hide any novelty.
            if (other.name == procedure.name) continue;
            const double sim = W_TAG * jaccard(procedure.tags, other.tags) +
                               W_STRUCTURE * structure_similarity(procedure, other);
            // Strict, so the first of equally similar procedures is named, and a similarity of 0
            // names none.
            if (sim > best) {
                best = sim;
                best_name = other.name;
            }
        }
        if (!procedure.tests.empty()) passed = passed_tests(*procedures_, procedure);
    }
    NoveltyScore s;
    s.procedure_name = procedure.name;
    s.surprise = 1.0 - best;
    const std::size_t total = procedure.tests.size();
    // No tests means neither proof nor disproof, so the middle value 0.5 is used, which also
    // avoids dividing by zero. Three passes out of four give 0.75.
    s.usefulness = total == 0 ? 0.5 : static_cast<double>(passed) / static_cast<double>(total);
    s.novelty = W_SURPRISE * s.surprise + W_USEFULNESS * s.usefulness;
    s.reasoning = best_name.empty()
                      ? std::string("no similar procedures found")
                      : "most similar to '" + best_name + "' (sim=" + common::fixed_text(best, 2) + ")";
    s.reasoning += total == 0
                       ? std::string("; no tests defined (usefulness=0.5 default)")
                       : "; tests: " + std::to_string(passed) + "/" + std::to_string(total) + " passed";
    // The store mutex is already released here, so the two locks are never held together.
    std::lock_guard guard(mu_);
    ++scored_;
    // Counts against the default threshold, whatever threshold is_novel was called with.
    if (s.novelty >= DEFAULT_THRESHOLD) ++novel_;
    return s;
}

// Scores the whole input before cutting it to top_n, so dropped procedures count in the statistics
// too. The stable sort keeps the input order for equal novelty.
std::vector<NoveltyScore> NoveltyScorer::rank_novel(const std::vector<Procedure>& procedures,
                                                    std::size_t top_n) {
    std::vector<NoveltyScore> out;
    out.reserve(procedures.size());
    for (const Procedure& p : procedures) out.push_back(score(p));
    std::stable_sort(out.begin(), out.end(),
                     [](const NoveltyScore& a, const NoveltyScore& b) { return a.novelty > b.novelty; });
    if (out.size() > top_n) out.resize(top_n);
    return out;
}

bool NoveltyScorer::is_novel(const Procedure& procedure, double threshold) {
    return score(procedure).novelty >= threshold;
}

Json NoveltyScorer::stats() const {
    std::lock_guard guard(mu_);
    return {{"total_scored", scored_}, {"novel_count", novel_}, {"novel_rate", rate_text(novel_, scored_)}};
}

}  // namespace pipeline::brain::v2::reasoning
