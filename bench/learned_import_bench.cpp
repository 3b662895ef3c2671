// One import of the brain engine's learned files at their full sizes: 11 sentence types of 200 templates,
// all 121 flow transitions, 5,000 researched pairs and 500 rejected-reply patterns. The import runs
// inside the answer engine's serialised call, so its time is time every question waits. Each round
// starts from a fresh import state, composer and knowledge store, as the first import of a process does.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "bench/thai_phrases.h"
#include "pipeline/brain/v2/store/thai_word_cutter_tables.h"
#include "pipeline/brain/v3/composer.h"
#include "pipeline/brain/v3/kb_store.h"
#include "pipeline/brain/v3/learned_import.h"
#include "pipeline/brain/v3/text_generator.h"

namespace {

namespace v3 = pipeline::brain::v3;
namespace tables = pipeline::brain::v2::store::tables;
namespace fs = std::filesystem;

// Used twice: as the keys of the pattern file and, paired with itself, for the flow transitions.
// Its length sets both sizes, 11 x 200 = 2,200 templates and 11 x 11 = 121 transitions; a twelfth
// type would make them 2,400 and 144.
constexpr std::string_view TYPES[] = {"definition", "cause",       "contrast", "sequence",
                                      "example",    "condition",   "summary",  "comparison",
                                      "listing",    "elaboration", "general"};

// Writes the four learned files into a fresh temporary folder when constructed and removes the
// folder when destroyed. One seeded generator feeds all the documents in turn, so an extra draw in
// an early one changes the text of all that follow.
struct Fixture {
    fs::path dir;
    std::uintmax_t bytes = 0;
    Fixture() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/velk-bench-import-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (made == nullptr) std::abort();
        dir = made;
        const auto words = bench::words_of(tables::COMMON_VERBS, tables::SCIENCE_TERMS, tables::SOCIAL_TERMS,
                                            tables::NATURE_WEATHER, tables::MISC_COMMON);
        std::mt19937 rng(7);
        common::Json patterns = common::Json::object();
        for (auto type : TYPES) {
            common::Json list = common::Json::array();
            for (int i = 0; i < 200; ++i) {
                list.push_back({{"template", "{S} " + bench::phrase(rng, words, 1, 2) + " {V} " +
                                                 bench::phrase(rng, words, 1, 3) + " {O}"},
                                {"freq", 200 - i},
                                {"quality", 0.5}});
            }
            patterns[std::string(type)] = std::move(list);
        }
        common::Json transitions = common::Json::object();
        // The inner loop covers the whole list again, so a type also pairs with itself, as in
        // cause→cause. Counts range from 0 to 399.
        for (auto a : TYPES) {
            for (auto b : TYPES)
                transitions[std::string(a) + "→" + std::string(b)] = static_cast<int>(rng() % 400);
        }
        common::Json flows = {{"transitions", transitions},
                              {"starters", common::Json::object()},
                              {"enders", common::Json::object()},
                              {"total", 20000}};
        common::Json pairs = common::Json::array();
        // Timestamps rise by one per pair, from 1,700,000,000 to 1,700,004,999, so file order is
        // also time order.
        for (int i = 0; i < 5000; ++i) {
            pairs.push_back({{"question", bench::phrase(rng, words, 3, 8) + "คืออะไร"},
                             {"answer", bench::phrase(rng, words, 30, 120)},
                             {"source", "self_thinking_web"},
                             {"timestamp", 1.7e9 + i}});
        }
        common::Json garbage = common::Json::array();
        for (int i = 0; i < 500; ++i) {
            garbage.push_back({{"pattern", bench::phrase(rng, words, 3, 10)},
                               {"source", "output_gate"},
                               {"query", bench::phrase(rng, words, 2, 6)},
                               {"timestamp", 1.7e9 + i}});
        }
        // Pointers avoid copying the large documents; they stay valid because the documents live
        // until the constructor ends.
        const std::pair<std::string_view, const common::Json*> files[] = {
            {v3::LEARNED_PATTERNS_FILE, &patterns},
            {v3::LEARNED_FLOWS_FILE, &flows},
            {v3::SELF_THINKING_FILE, &pairs},
            {v3::GARBAGE_PATTERNS_FILE, &garbage}};
        for (const auto& [name, doc] : files) {
            // Thai is written as UTF-8, three bytes a character, where an ASCII escape would take
            // six; the file size, and so the reported file_MB, depends on this.
            common::write_atomic(dir / name, common::dumps(*doc, {.ensure_ascii = false, .indent = 1}));
            bytes += fs::file_size(dir / name);
        }
    }
    ~Fixture() {
        // The error_code form reports failure without throwing, since an exception leaving a
        // destructor would end the process.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The files are written once, on the first call, and removed at normal process exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Gives fixed answers and ignores its arguments, so the learning slot adds next to no work to the
// timed import.
class IdleMesh : public v3::LearningSlot {
  public:
    std::string detect_feedback(const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&) override {
        return "neutral";
    }
    common::Json stats() override { return common::Json::object(); }
};

// Each round makes its import state, composer and store with the clock paused, then times sync.
// The three objects are destroyed at the end of the round, after the clock has resumed, so their
// teardown is counted as well.
void BM_LearnedImportFullFiles(benchmark::State& state) {
    auto& f = fixture();
    IdleMesh mesh;
    for (auto _ : state) {
        state.PauseTiming();
        v3::LearnedImport import(f.dir);
        v3::PLOVEXComposer composer(f.dir / "roreze3", [] { return nullptr; });
        v3::KBStore kb(f.dir / "kb");
        kb.load();
        kb.tokenize("เตรียม");  // the word cutter is made before the clock runs
        state.ResumeTiming();
        const common::Json counts = import.sync(&composer, &kb, &mesh, v3::DEFAULT_SYNC_ITEMS);
        benchmark::DoNotOptimize(counts);
    }
    state.counters["file_MB"] = static_cast<double>(f.bytes) / 1e6;
}
// The round count is fixed because the paused set-up is repeated every round; left to choose, the
// library could run many more rounds to gather enough timed work.
BENCHMARK(BM_LearnedImportFullFiles)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
