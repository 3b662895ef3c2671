// Composition retrieval: multi-level index search beside SQLite FTS5's bm25() over the same texts, and
// the light and heavy build times with the process's peak resident memory, at the entry counts of the
// small and large hardware tiers.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/compose/contradiction_matrix.h"
#include "pipeline/brain/v2/compose/entity_graph.h"
#include "pipeline/brain/v2/compose/multi_level_index.h"
#include "pipeline/brain/v2/compose/query_expansion.h"
#include "pipeline/brain/v2/compose/reasoning_path_cache.h"
#include "pipeline/brain/v2/compose/semantic_embedding_cache.h"
#include "pipeline/brain/v2/compose/similarity_matrix.h"
#include "pipeline/brain/v2/compose/thought_network.h"
#include "pipeline/brain/v2/compose/topic_hierarchy.h"

namespace {

using common::Json;
using namespace pipeline::brain::v2::compose;

// Entries of a few hundred words drawn from a Zipf-like vocabulary of 3,000, with tags and subjects.
const Json& entries(std::size_t n) {
    // Each size is generated once and kept for the life of the process, so benchmarks with the
    // same n read identical texts. Inserting another size into a std::map moves no existing
    // element, which keeps the references already handed out valid.
    static std::map<std::size_t, Json> cache;
    auto& doc = cache[n];
    if (!doc.is_null()) return doc;
    // The generator restarts from the same seed for each size, so the 5,000 entries are the first
    // 5,000 of the 20,000.
    std::mt19937 rng(42);
    std::vector<std::string> vocab;
    for (int i = 0; i < 3000; ++i) vocab.push_back("w" + std::to_string(i));
    std::vector<double> weights;
    // Word w0 gets weight 1, w1 1/2 and w9 1/10, so w0 is drawn ten times as often as w9; the
    // distribution does the normalising.
    for (int i = 1; i <= 3000; ++i) weights.push_back(1.0 / i);
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    const auto words = [&](int k) {
        std::string s;
        for (int i = 0; i < k; ++i) s += (i ? " " : "") + vocab[zipf(rng)];
        return s;
    };
    doc = Json::object();
    for (std::size_t i = 0; i < n; ++i) {
        // Title, question and answer give 4 + 8 + 60 = 72 vocabulary words. Tags are drawn evenly
        // from the 200 commonest words, so one entry can hold the same tag twice.
        doc["km_" + std::to_string(i)] = {{"title", words(4)},
                                          {"question", words(8)},
                                          {"answer", words(60) + " " + std::to_string(rng() % 500)},
                                          {"tags", {vocab[rng() % 200], vocab[rng() % 200], vocab[rng() % 200]}},
                                          {"subject", "s" + std::to_string(rng() % 12)},
                                          {"grade", std::to_string(rng() % 6)}};
    }
    return doc;
}

std::vector<std::string> queries() {
    return {"w1 w17 w230", "w5 w40", "w900 w2", "w12 w13 w14 w15", "w300"};
}

// Building is done ahead of the loop, so only the search is timed.
void BM_MultiLevelSearch(benchmark::State& state) {
    MultiLevelIndex index;
    index.build(entries(static_cast<std::size_t>(state.range(0))));
    const auto qs = queries();
    std::size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(index.search(qs[k++ % qs.size()]));
}
BENCHMARK(BM_MultiLevelSearch)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// Tags and subjects stay out of the FTS5 table, and the id column is UNINDEXED, so only title,
// question and answer words can match.
void BM_Fts5Bm25Search(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(id UNINDEXED, body)", nullptr, nullptr, nullptr);
    // One transaction spans the inserts; otherwise each would commit by itself and FTS5 would
    // flush its pending index data every time.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(id, body) VALUES (?, ?)", -1, &ins, nullptr);
    for (const auto& [id, e] : entries(static_cast<std::size_t>(state.range(0))).items()) {
        const std::string body = e["title"].get<std::string>() + " " + e["question"].get<std::string>() + " " +
                                 e["answer"].get<std::string>();
        // SQLITE_TRANSIENT has SQLite copy the text, since a binding outlives sqlite3_reset while
        // body ends with this pass.
        sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, body.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* q = nullptr;
    // FTS5's bm25() gives better matches lower values, so the ascending order puts the best first.
    sqlite3_prepare_v2(db, "SELECT id, bm25(t) FROM t WHERE t MATCH ? ORDER BY bm25(t) LIMIT 15", -1, &q, nullptr);
    std::vector<std::string> qs;
    for (const auto& s : queries()) {  // any word may match, as in the index's search
        std::string m;
        // FTS5 reads words separated by blanks as AND, so "w5 w40" has to become "w5 OR w40".
        for (const auto& w : split_blanks(s)) m += (m.empty() ? "" : " OR ") + w;
        qs.push_back(m);
    }
    std::size_t k = 0;
    for (auto _ : state) {
        sqlite3_bind_text(q, 1, qs[k++ % qs.size()].c_str(), -1, SQLITE_TRANSIENT);
        int rows = 0;
        while (sqlite3_step(q) == SQLITE_ROW) ++rows;
        sqlite3_reset(q);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
}
BENCHMARK(BM_Fts5Bm25Search)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// On Linux ru_maxrss is in kilobytes, so 2,097,152 becomes 2048. It is the high-water mark of the
// whole process and does not fall when memory is freed, so a benchmark reports at least the peak
// of those run before it.
double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The indexes built with the engine: multi-level index, expansion, topics and the thought network.
void BM_LightBuild(benchmark::State& state) {
    const Json& e = entries(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The structures are locals of the pass, so their destruction counts in the time as well
        // as their building.
        MultiLevelIndex index;
        index.build(e);
        QueryExpansionEngine expansion;
        expansion.build(e);
        TopicHierarchy topics;
        topics.build(e);
        pipeline::brain::v2::store::ConnectionGraph graph;
        ThoughtNetworkState net;
        benchmark::DoNotOptimize(build_thought_network(graph, e, net));
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_LightBuild)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The heavy structures the first question waits for on small tiers; range(1) is the path depth.
void BM_HeavyBuild(benchmark::State& state) {
    const Json& e = entries(static_cast<std::size_t>(state.range(0)));
    // The path cache is built from this graph, so the network is filled once here, outside the
    // timed loop.
    pipeline::brain::v2::store::ConnectionGraph graph;
    ThoughtNetworkState net;
    build_thought_network(graph, e, net);
    for (auto _ : state) {
        SimilarityMatrix matrix(30);
        matrix.build(e);
        SemanticEmbeddingCache cache;
        cache.build(e);
        EntityGraph entity_graph;
        entity_graph.build(e);
        ReasoningPathCache paths;
        benchmark::DoNotOptimize(paths.build(graph, static_cast<std::size_t>(state.range(1))));
        ContradictionMatrix contradictions;
        // The entity graph is passed by pointer, so it has to be built before this call.
        contradictions.build(e, &entity_graph);
        benchmark::DoNotOptimize(contradictions.conflict_count());
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_HeavyBuild)
    ->Args({1000, 3})
    ->Args({1000, 5})
    ->Args({5000, 3})
    ->Args({5000, 5})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
