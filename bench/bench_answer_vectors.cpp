// The answer engine's vector paths: triple encodings per second of Thai and English questions with and
// without loaded files (the retriever encodes about 14 texts per question), the network third in Eigen
// beside plain loops, the load of a full-size mini_neural.json, retrieve plus compose on a 100,000-entry
// store, concept expansion over a 50,000-word vector file (pre-normalised at load) beside a plain loop
// that normalises per comparison, and characters per second of the 2 x 512 LSTM generator.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v3/adaptive_compression.h"
#include "pipeline/brain/v3/composer.h"
#include "pipeline/brain/v3/composite_embedding.h"
#include "pipeline/brain/v3/kb_store.h"
#include "pipeline/brain/v3/retriever.h"
#include "pipeline/brain/v3/text_generator.h"
#include "pipeline/brain/v3/triple_encoder.h"

namespace {

namespace fs = std::filesystem;
using namespace pipeline::brain::v3;

// Builds synthetic vector, network and knowledge files from fixed seeds, then times the encoders,
// the retriever, the composer, the concept expander and the text generator on them. Costly
// fixtures sit behind function-local statics, because the library may call a benchmark function
// several times while it settles on an iteration count. Their first use comes before the timed
// loop, which keeps file writing and most loading out of the figures. The word list that fills the
// vector files also supplies the words used in the network text and the expansion query.
const std::vector<std::string>& questions() {
    static const std::vector<std::string> q = {
        "แมวกับหมาต่างกันอย่างไรครับ",
        "ทำไมท้องฟ้าเป็นสีฟ้า",
        "วิตามินซีมีประโยชน์อย่างไรต่อสุขภาพ",
        "What is photosynthesis in plants?",
        "how does a blockchain reach consensus",
        "compare python and java",
    };
    return q;
}

// Yields n made-up words, w0 to w(n-1), followed by eight real ones, so the result has n + 8
// entries and real words sit at the end.
std::vector<std::string> words(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("w" + std::to_string(i));
    for (const char* w : {"แมว", "หมา", "ท้องฟ้า", "วิตามิน", "photosynthesis", "blockchain", "python", "java"})
        out.push_back(w);
    return out;
}

// Draws from the caller's generator, so the numbers depend on how much was drawn before. The
// result is a JSON array as text; n = 0 gives "[]".
std::string float_list(std::mt19937& rng, int n) {
    std::normal_distribution<float> d(0.0f, 1.0f);
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(d(rng));
    return s + "]";
}

// A folder holding a word-vector file of `vocab` words and, when asked, a full-size network file.
struct EncoderFiles {
    common::testing::TempRoot root;
    // Initialised from `root`, so it must stay declared after it.
    fs::path dir = root.path() / "data" / "roreze3";
    EncoderFiles(std::size_t vocab, bool network) {
        std::mt19937 rng(7);
        std::string v = "{\"vectors\": {";
        const auto ws = words(vocab);
        // The JSON is joined by hand, which works because none of the words contains a character
        // that needs escaping. The comma comes before every entry but the first.
        for (std::size_t i = 0; i < ws.size(); ++i)
            v += (i ? ", \"" : "\"") + ws[i] + "\": " + float_list(rng, PPMI_DIM);
        v += "}, \"idf\": {}}";
        common::write_atomic(dir / PPMI_FILE, v);
        if (!network) return;
        MiniNeuralEncoder net;
        // A word's index is its position in the list; words past NEURAL_VOCAB are left out.
        for (std::size_t i = 0; i < ws.size() && i < static_cast<std::size_t>(NEURAL_VOCAB); ++i) {
            net.word_to_idx[ws[i]] = static_cast<int>(i);
        }
        // The weights are freshly initialised, not trained: the saved file matters for its size
        // and shape, not for its answers.
        net.init_weights();
        save_network(net, dir);
    }
};

// Built on the first call and shared by the benchmarks that load files. The object is not deleted,
// so its folder stays valid for later callers. 9,990 made-up words plus the eight real ones give
// 9,998.
EncoderFiles& full_files() {
    static auto* f = new EncoderFiles(9990, true);
    return *f;
}

void BM_EncodeWithoutFiles(benchmark::State& state) {
    // Nothing is loaded into this encoder, so it shows the cost when no vector or network file is
    // present.
    TripleEncoder enc;
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(enc.encode(questions()[i++ % questions().size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeWithoutFiles);

void BM_EncodeWithFiles(benchmark::State& state) {
    TripleEncoder enc;
    // Both loads happen before the loop; only `encode` is timed.
    enc.ppmi.load(full_files().dir);
    enc.neural.load(full_files().dir);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(enc.encode(questions()[i++ % questions().size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeWithFiles);

void BM_NetworkThird(benchmark::State& state) {
    // One loaded encoder serves both arguments, so the two variants run on the same weights and
    // the file is read once.
    static TripleEncoder* enc = [] {
        auto* e = new TripleEncoder();
        e->neural.load(full_files().dir);
        return e;
    }();
    const std::string text = "แมว หมา ท้องฟ้า วิตามิน photosynthesis blockchain python java w1 w2 w3 w4";
    for (auto _ : state) {
        // Argument 1 takes the Eigen path and argument 0 the plain loops, on the same text.
        benchmark::DoNotOptimize(state.range(0) ? enc->neural.encode(text) : enc->neural.encode_plain(text));
    }
    state.SetLabel(state.range(0) ? "eigen" : "plain loops");
}
BENCHMARK(BM_NetworkThird)->Arg(1)->Arg(0);

void BM_LoadFullSizeNetwork(benchmark::State& state) {
    const fs::path dir = full_files().dir;
    for (auto _ : state) {
        // A new encoder per iteration makes each load start from nothing; its construction is part
        // of the measured time.
        MiniNeuralEncoder net;
        benchmark::DoNotOptimize(net.load(dir));
    }
    // Total bytes over all iterations, from which the library derives bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(dir / NEURAL_FILE)));
}
BENCHMARK(BM_LoadFullSizeNetwork)->Unit(benchmark::kMillisecond)->Iterations(3);

// A knowledge file of 100,000 entries over a small vocabulary, loaded once.
struct KnowledgeFixture {
    common::testing::TempRoot root;
    std::shared_ptr<KBStore> store;
    KnowledgeFixture() {
        const std::vector<std::string> vocab = {"ภูเขา",  "ทะเล",   "แมว",  "หมา",   "อาหาร", "สุขภาพ",
                                                "วิตามิน", "ดวงดาว", "ฝน",   "ลม",    "ต้นไม้",  "น้ำ",
                                                "ไฟ",    "ดิน",     "เมือง", "ประเทศ"};
        std::mt19937 rng(42);
        std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1);
        // Joins n random words without spaces, as Thai is written, so the text has no blanks to
        // split words at.
        auto phrase = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += vocab[pick(rng)];
            return s;
        };
        std::string km = "{";
        for (int i = 0; i < 100000; ++i) {
            // Three words out of 16 allow at most 4,096 different questions, so 100,000 entries
            // repeat each about 24 times on average. A query therefore meets many entries with the
            // same question but different answers.
            const common::Json e = {{"question", phrase(3) + "คืออะไร"},
                                    {"answer", phrase(12) + " เพราะ" + phrase(6)}};
            // `ensure_ascii = false` writes the Thai text as UTF-8 instead of escape sequences,
            // which keeps the file smaller.
            km += (i ? ",\n\"e" : "\"e") + std::to_string(i) +
                  "\": " + common::dumps(e, {.ensure_ascii = false});
        }
        km += "}";
        common::write_atomic(root.path() / "data" / KNOWLEDGE_MEMORY_FILE, km);
        store = std::make_shared<KBStore>(root.path() / "data", false);
        // Must follow the write above, since it reads the finished file.
        store->load();
    }
};

void BM_RetrieveAndCompose(benchmark::State& state) {
    static auto* kb = new KnowledgeFixture();
    TripleEncoder enc;
    // The fixture writes only the knowledge file, so it puts nothing in this `roreze3` folder, and
    // `enc` has loaded nothing either.
    CompositeEmbeddingEngine engine(kb->root.path() / "data" / "roreze3", &enc);
    auto compression = std::make_shared<AdaptiveCompressionManager>();
    PLOVEXComposer composer(kb->root.path() / "data" / "roreze3", [] { return nullptr; });
    V3Retriever retriever(kb->store, compression, &engine);
    const std::vector<std::string> qs = {"ภูเขาไฟคืออะไร", "แมว กับ หมา ต่างกันอย่างไร", "วิตามินช่วยสุขภาพอย่างไร"};
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& q = qs[i++ % qs.size()];
        // The whole path of one question is timed: its vector feeds the retriever, whose signals
        // feed the composer.
        const CompositeVector vec = engine.embed(q);
        const auto signals = retriever.retrieve(q, &vec, 5);
        benchmark::DoNotOptimize(composer.compose(q, "explain", "", signals, "th"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RetrieveAndCompose)->Unit(benchmark::kMillisecond);

void BM_ConceptExpansion(benchmark::State& state) {
    static EncoderFiles* files = new EncoderFiles(50000, false);
    // Uses `files`, so it must be initialised after it. Loading, with its normalising, happens
    // here and stays outside the timing.
    static ConceptExpander* expander = [] {
        auto* e = new ConceptExpander();
        e->load(files->dir);
        return e;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(expander->expand("แมว", 2, 8));
    state.SetLabel(std::to_string(expander->size()) + " words, normalised at load");
}
BENCHMARK(BM_ConceptExpansion)->Unit(benchmark::kMillisecond);

// The same first-level comparison with raw vectors, normalising both sides on every comparison.
void BM_ConceptExpansionPlainLoop(benchmark::State& state) {
    static std::vector<std::vector<float>>* raw = [] {
        auto* v = new std::vector<std::vector<float>>();
        std::mt19937 rng(7);
        std::normal_distribution<float> d(0.0f, 1.0f);
        // 50,008 matches the expander's file: 50,000 made-up words plus eight real ones.
        for (int i = 0; i < 50008; ++i) {
            std::vector<float> x(PPMI_DIM);
            for (auto& f : x) f = d(rng);
            v->push_back(std::move(x));
        }
        return v;
    }();
    for (auto _ : state) {
        // Row 0 is the query and is also compared with itself, so there is at least one hit.
        const auto& q = (*raw)[0];
        std::size_t hits = 0;
        for (const auto& w : *raw) {
            double dot = 0, nq = 0, nw = 0;
            for (int k = 0; k < PPMI_DIM; ++k) {
                dot += q[k] * w[k];
                nq += q[k] * q[k];
                nw += w[k] * w[k];
            }
            // Adds 1 when the cosine exceeds 0.4. A dot product of 3 with squared norms 9 and 4
            // gives 3 / (3 * 2) = 0.5, a hit.
            hits += dot / (std::sqrt(nq) * std::sqrt(nw)) > 0.4;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel("one level, per-comparison norms");
}
BENCHMARK(BM_ConceptExpansionPlainLoop)->Unit(benchmark::kMillisecond);

void BM_LstmCharacters(benchmark::State& state) {
    PLOVEXVocab vocab;
    std::string text;
    // Covers 90 consecutive code points from the Thai block. Each is written twice, as are the
    // Latin letters below, in step with the 2 passed to `build_from_texts`.
    for (char32_t c = 0x0E01; c < 0x0E5B; ++c) text += common::from_cp(c) + common::from_cp(c);
    for (char c = 'a'; c <= 'z'; ++c) text += std::string(2, c);
    vocab.build_from_texts({text}, 2);
    // The model is sized from the vocabulary, so the vocabulary must be built first.
    PLOVEXGenerativeModel model(vocab.size(), EMBED_DIM, HIDDEN_DIM, NUM_LAYERS);
    model.init_fresh(5);
    PLOVEXTextGenerator gen(vocab, std::move(model), 9);
    int64_t chars = 0;
    for (auto _ : state) {
        const std::string out = gen.generate("คำถาม: ", 50, 0.7, 40, 0.9, U"");
        // Counts code points instead of bytes, since a Thai character takes three bytes in UTF-8.
        // The real length is added up because a run need not return the same number of characters
        // each time.
        chars += static_cast<int64_t>(common::cp_length(out));
    }
    state.counters["chars_per_s"] =
        benchmark::Counter(static_cast<double>(chars), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LstmCharacters)->Unit(benchmark::kMillisecond);

}  // namespace
