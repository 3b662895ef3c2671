// Brain engine store: compressed keyword index build rate, memory per entry, and search + get_entries latency
// cold and warm beside an SQLite FTS5 table over the same entries; deduplication adds per second at 100,000
// chunks; the layered store's ratio beside plain zlib over the same texts.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/store/compressed_index.h"
#include "pipeline/brain/v2/store/dedup.h"
#include "pipeline/brain/v2/store/storage.h"

namespace {

using common::Json;
namespace st = pipeline::brain::v2::store;

// Compares the project's keyword index, deduplication and layered store with SQLite and zlib on
// generated data. Entries, queries and texts all draw their words from one small numbered
// vocabulary, so a random query is likely to match something. `corpus` writes a knowledge file
// once per size, and `loaded_index` builds on it; both cache by entry count, so repeated calls of
// a benchmark reuse the same files. Fixed seeds make each run work on the same data.
constexpr int VOCAB = 5000;

std::string word(std::mt19937_64& rng) { return "w" + std::to_string(rng() % VOCAB); }

// One synthetic knowledge-memory file per size, written once per process.
struct Corpus {
    // Owns the temporary folder that holds the knowledge file, the index data and the SQLite
    // database, so it has to live as long as any of them is in use.
    std::unique_ptr<common::testing::TempRoot> root = std::make_unique<common::testing::TempRoot>();
    std::filesystem::path file;
    std::filesystem::path data;
    std::size_t n = 0;
};

Corpus& corpus(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<Corpus>> made;
    // Looking up a new size inserts an empty pointer, which the next line takes as "not made yet".
    // Holding a reference lets the code below fill the map slot directly.
    auto& c = made[n];
    if (c) return *c;
    c = std::make_unique<Corpus>();
    c->n = n;
    c->data = c->root->path() / "data";
    c->file = c->root->path() / "memory.json";
    std::mt19937_64 rng(7);
    std::ofstream out(c->file);
    out << "{";
    for (std::size_t i = 0; i < n; ++i) {
        // Each entry has four random words, three in the title and one as tag. The subject cycles
        // through 20 values: entry 45 gets "s5".
        const Json e = {{"title", word(rng) + " " + word(rng) + " " + word(rng)},
                        {"answer", "answer " + std::to_string(i)},
                        {"tags", {word(rng)}},
                        {"subject", "s" + std::to_string(i % 20)}};
        // Entries are streamed one by one, so a million of them are never held in memory together.
        // The comma precedes every entry but the first.
        out << (i ? "," : "") << '"' << "e" << i << "\":" << e.dump();
    }
    out << "}";
    // The stream closes as the function returns, which flushes the last entries before a caller
    // can read the file.
    return *c;
}

// Returns one shared index per size, which stays open between benchmarks; a caller that closes it
// does so for later users too.
st::CompressedKeyIndex& loaded_index(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<st::CompressedKeyIndex>> made;
    auto& idx = made[n];
    if (!idx) {
        Corpus& c = corpus(n);
        idx = std::make_unique<st::CompressedKeyIndex>(c.data);
        idx->build_from_files({{"m", c.file}});
        idx->save();
        // The builder is replaced by a fresh index over the same directory, so searches run on
        // what `save` wrote and not on structures left over from the build.
        idx = std::make_unique<st::CompressedKeyIndex>(c.data);
        idx->load();
    }
    return *idx;
}

void BM_IndexBuild(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Corpus& c = corpus(n);
    for (auto _ : state) {
        // Each iteration builds from scratch and does not save, so it does not write over the
        // shared index through `save`.
        st::CompressedKeyIndex idx(c.data);
        idx.build_from_files({{"m", c.file}});
        const common::Json s = idx.stats();
        // Turns megabytes into bytes per entry: 50 MB for 1,000,000 entries is 50 * 1048576 /
        // 1000000, about 52.4 bytes.
        state.counters["est_ram_bytes_per_entry"] = s["estimated_ram_mb"].get<double>() * 1048576.0 / static_cast<double>(n);
    }
    state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IndexBuild)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

void search_and_read(benchmark::State& state, bool warm) {
    st::CompressedKeyIndex& idx = loaded_index(static_cast<std::size_t>(state.range(0)));
    std::mt19937_64 rng(11);
    std::vector<std::vector<std::string>> queries;
    // The queries are drawn before the loop, so making them costs no measured time; 64 of them are
    // used in turn.
    for (int i = 0; i < 64; ++i) queries.push_back({word(rng), word(rng)});
    std::size_t q = 0;
    for (auto _ : state) {
        // In the cold case the index is closed before every query, so each search starts from a
        // closed index. The close itself is inside the timed part.
        if (!warm) idx.close();
        const auto& query = queries[q++ % queries.size()];
        std::vector<std::int64_t> ids;
        // Only the entry id of each hit is kept, because `get_entries` takes ids; the second value
        // is not needed.
        for (const auto& [id, text_id] : idx.search(query)) ids.push_back(id);
        benchmark::DoNotOptimize(idx.get_entries(ids));
    }
}
void BM_IndexSearchCold(benchmark::State& state) { search_and_read(state, false); }
void BM_IndexSearchWarm(benchmark::State& state) { search_and_read(state, true); }
BENCHMARK(BM_IndexSearchCold)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexSearchWarm)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The same entries in an SQLite FTS5 table; a query fetches up to 120 matching rows.
void BM_Fts5Search(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Corpus& c = corpus(n);
    sqlite3* db = nullptr;
    sqlite3_open((c.root->path() / "fts.db").c_str(), &db);
    // The database file outlives one call of this function, so the table may already exist when
    // the library calls it again with the same size.
    sqlite3_exec(db, "CREATE VIRTUAL TABLE IF NOT EXISTS t USING fts5(id UNINDEXED, body)", nullptr, nullptr, nullptr);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
    sqlite3_step(count);
    // Rows are inserted only into an empty table; otherwise a repeated call would add every entry
    // a second time.
    const bool empty = sqlite3_column_int64(count, 0) == 0;
    sqlite3_finalize(count);
    if (empty) {
        const Json doc = Json::parse(*common::read_text(c.file));
        // One transaction around all inserts spares a commit per row, which would dominate the
        // set-up at a million rows.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(id, body) VALUES (?, ?)", -1, &ins, nullptr);
        for (const auto& [id, e] : doc.items()) {
            // Only the title and the first tag are indexed; the answer and the subject are left
            // out.
            const std::string body = e["title"].get<std::string>() + " " + e["tags"][0].get<std::string>();
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound text does not depend
            // on strings that end with this pass.
            sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, body.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, body FROM t WHERE t MATCH ? LIMIT 120", -1, &q, nullptr);
    // The same seed as in `search_and_read`, so both draw from the same sequence of words.
    std::mt19937_64 rng(11);
    for (auto _ : state) {
        // OR accepts rows that hold either word. The string is built inside the timed loop, unlike
        // the queries for the keyword index.
        const std::string match = word(rng) + " OR " + word(rng);
        sqlite3_bind_text(q, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        std::size_t rows = 0;
        while (sqlite3_step(q) == SQLITE_ROW) ++rows;
        // Ends the query even if the row limit stopped it, and makes the statement ready for the
        // next bind.
        sqlite3_reset(q);
        benchmark::DoNotOptimize(rows);
    }
    // The statement goes first: `sqlite3_close` refuses to close a connection that still has open
    // statements.
    sqlite3_finalize(q);
    sqlite3_close(db);
}
BENCHMARK(BM_Fts5Search)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The running number makes every text different, so none is an exact duplicate of another, while
// the eight words after it repeat often across texts.
std::vector<std::string> texts(std::size_t n) {
    std::mt19937_64 rng(3);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string t = "record " + std::to_string(i);
        for (int k = 0; k < 8; ++k) t += " " + word(rng);
        out.push_back(std::move(t));
    }
    return out;
}

void BM_DedupAdd(benchmark::State& state) {
    const auto all = texts(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A new engine per iteration, so no text is already known from an earlier one.
        st::DedupEngine e;
        for (const std::string& t : all) benchmark::DoNotOptimize(e.add(t));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(all.size()) * state.iterations());
}
BENCHMARK(BM_DedupAdd)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_StoreRatio(benchmark::State& state) {
    const auto all = texts(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        st::BrainStore s;
        for (const std::string& t : all) s.store(t);
        // Read after all texts are stored, so the ratio covers the complete set.
        state.counters["ratio"] = s.stats()["overall_compression_ratio"].get<double>();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(all.size()) * state.iterations());
}
BENCHMARK(BM_StoreRatio)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ZlibRatio(benchmark::State& state) {
    std::string joined;
    // zlib gets all texts as one stream and can use repeats across neighbouring records, which
    // compressing them singly would not allow.
    for (const std::string& t : texts(static_cast<std::size_t>(state.range(0)))) joined += t + "\n";
    for (auto _ : state) {
        uLongf cap = compressBound(static_cast<uLong>(joined.size()));
        std::vector<Bytef> out(cap);
        // `cap` goes in as the buffer size and comes back as the compressed size. `compressBound`
        // gives enough room for the worst case.
        compress2(out.data(), &cap, reinterpret_cast<const Bytef*>(joined.data()), static_cast<uLong>(joined.size()), 6);
        // Original size over compressed size, so higher is better: 1,000,000 bytes packed into
        // 400,000 give 2.5.
        state.counters["ratio"] = static_cast<double>(joined.size()) / static_cast<double>(cap);
    }
}
BENCHMARK(BM_ZlibRatio)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
