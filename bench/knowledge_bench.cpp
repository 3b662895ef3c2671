// Knowledge layer hot paths: hot learning per chat message, unified-knowledge search with cached text sets
// beside recomputing them per node, adding at capacity, and duplicate finding with its pre-filter beside
// the plain all-pairs scan.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "pipeline/brain/v2/knowledge/background_learner.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/knowledge/context_compressor.h"
#include "pipeline/brain/v2/knowledge/knowledge_expander.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"

namespace kn = pipeline::brain::v2::knowledge;

namespace {

// Built on the first call and kept for the whole run: 16 literal English and Thai words, then
// term0 to term199, so 216 in all. Later calls return the same vector, which lets callers index it
// in tight loops without rebuilding it.
const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w = {"python", "river", "bangkok", "energy", "solar", "wind",
                                      "market", "price", "น้ำ",      "ไฟฟ้า",   "ภาษา",  "โปรแกรม",
                                      "เมือง",   "ทะเล",  "ภูเขา",    "อาหาร"};
        for (int i = 0; i < 200; ++i) w.push_back("term" + std::to_string(i));
        return w;
    }();
    return words;
}

// Draws words with replacement, so one may repeat within a sentence. The generator is taken by
// reference and moves on with each word, so successive calls give different text while a fixed
// seed repeats the whole sequence from run to run.
std::string sentence(std::mt19937_64& rng, int words) {
    // Both bounds are inclusive, hence size() - 1; with 216 words the draw is 0 to 215.
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary().size() - 1);
    std::string s;
    for (int i = 0; i < words; ++i) {
        if (i) s += ' ';
        s += vocabulary()[pick(rng)];
    }
    return s;
}

// The seed is fixed, so two stores filled with the same n are given the same texts in the same
// order. The paired benchmarks below depend on that: the fast path and its plain counterpart must
// work on equal data for their times to compare.
std::unique_ptr<kn::UnifiedKnowledge> filled(std::size_t n, std::size_t capacity = 200000) {
    auto kb = std::make_unique<kn::UnifiedKnowledge>(capacity);
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i < n; ++i) kb->add(sentence(rng, 8));
    return kb;
}

// The 256 messages are made before the loop, so only learning is timed. One learner serves every
// iteration and the messages come round again: iteration 256 sends message 0 to a learner that has
// already seen it.
void BM_LearnHot(benchmark::State& state) {
    kn::BackgroundLearner learner;
    std::mt19937_64 rng(1);
    std::vector<std::string> messages;
    for (int i = 0; i < 256; ++i) messages.push_back(sentence(rng, 6) + " is " + sentence(rng, 4));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(learner.learn_hot(messages[i++ % messages.size()]));
}
BENCHMARK(BM_LearnHot);

void BM_SearchCached(benchmark::State& state) {
    auto kb = filled(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kb->search("solar wind energy price"));
}
BENCHMARK(BM_SearchCached)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Counterpart of BM_SearchCached over the same texts and query. It passes plain strings, so the
// query is worked through again for each node as well, and it keeps only the best score rather
// than building a result list.
void BM_SearchRecomputed(benchmark::State& state) {
    auto kb = filled(static_cast<std::size_t>(state.range(0)));
    const auto nodes = kb->get_all();
    for (auto _ : state) {
        double best = 0.0;
        for (const auto& n : nodes)
            best = std::max(best, kn::combined_similarity("solar wind energy price", n.content));
        // Without this the compiler could see that best is never read and drop the scan being
        // measured.
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_SearchRecomputed)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The fill makes as many adds as the store has capacity for, so the timed adds start at the limit.
// Seed 3 gives a different word stream from the fill's seed 7. Building each sentence happens
// inside the loop and is part of the measured time.
void BM_AddAtCapacity(benchmark::State& state) {
    auto kb = filled(10000, 10000);
    std::mt19937_64 rng(3);
    for (auto _ : state) benchmark::DoNotOptimize(kb->add(sentence(rng, 8)));
}
BENCHMARK(BM_AddAtCapacity);

void BM_FindDuplicates(benchmark::State& state) {
    auto kb = filled(10000);
    for (auto _ : state) benchmark::DoNotOptimize(kb->find_duplicates());
}
BENCHMARK(BM_FindDuplicates)->Unit(benchmark::kMillisecond);

// The text sets are computed once before the loop, so the time covers comparing pairs and not
// preparing the texts.
void BM_FindDuplicatesAllPairs(benchmark::State& state) {
    auto kb = filled(10000);
    const auto nodes = kb->get_all();
    std::vector<kn::TextSets> sets;
    for (const auto& n : nodes) sets.push_back(kn::text_sets(n.content));
    for (auto _ : state) {
        std::size_t pairs = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // Starting at i + 1 visits each unordered pair once and never compares a node with
            // itself; 10,000 nodes would make 49,995,000 pairs.
            for (std::size_t j = i + 1; j < nodes.size(); ++j) {
                // The domain test comes first because it is cheap and skips the similarity for
                // pairs that could not count anyway. A score of exactly 0.85 counts as a
                // duplicate.
                if (nodes[i].domain == nodes[j].domain && kn::combined_similarity(sets[i], sets[j]) >= 0.85)
                    ++pairs;
            }
        }
        benchmark::DoNotOptimize(pairs);
    }
}
BENCHMARK(BM_FindDuplicatesAllPairs)->Unit(benchmark::kMillisecond);

// The number makes the three statements differ from call to call, and it wraps at 5,000: call
// 5,000 sends the text of call 0 again to the same expander. Joining the strings is timed too.
void BM_ExtractAndAddEnglish(benchmark::State& state) {
    kn::KnowledgeExpander e;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string n = std::to_string(i++ % 5000);
        benchmark::DoNotOptimize(e.extract_and_add("Bangkok " + n + " is the capital of Thailand. Rust " + n +
                                                   " has a borrow checker. Heat causes expansion " + n +
                                                   "."));
    }
}
BENCHMARK(BM_ExtractAndAddEnglish);

// Same scheme as the English case, with two statements split by a newline instead of full stops,
// and the number set inside the Thai text with no spaces around it.
void BM_ExtractAndAddThai(benchmark::State& state) {
    kn::KnowledgeExpander e;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string n = std::to_string(i++ % 5000);
        benchmark::DoNotOptimize(
            e.extract_and_add("กรุงเทพ" + n + "คือเมืองหลวงของประเทศไทย\nฝนตกหนัก" + n + "ทำให้น้ำท่วมถนน"));
    }
}
BENCHMARK(BM_ExtractAndAddThai);

// The index goes into both the key and the question, so no entry overwrites another and no two
// questions are equal. Subjects rotate every 8 entries and tags every 216: entry 217 gets subject
// 1 (physics) and tag 1 (river). As 216 is a multiple of 8, a given tag always comes with the same
// subject.
common::Json concept_entries(std::size_t n) {
    std::mt19937_64 rng(5);
    common::Json entries = common::Json::object();
    const std::vector<std::string> subjects = {"math", "physics", "biology", "history",
                                               "art",  "code",    "food",    "sport"};
    for (std::size_t i = 0; i < n; ++i) {
        entries["e" + std::to_string(i)] =
            common::Json{{"question", sentence(rng, 5) + " " + std::to_string(i)},
                         {"answer", sentence(rng, 20)},
                         {"subject", subjects[i % subjects.size()]},
                         {"tags", {vocabulary()[i % vocabulary().size()]}}};
    }
    return entries;
}

// Built on first use and never deleted. The similarity, topic and discovery benchmarks share this
// one network, so whatever one of them changes in it stays for those that run after it. They fetch
// it before their loops, which keeps the build out of their times.
kn::ConceptNetwork& concept_network_20k() {
    static auto* net = [] {
        auto* n = new kn::ConceptNetwork(20000, [](double) {});
        n->build(concept_entries(20000));
        return n;
    }();
    return *net;
}

void BM_ConceptFindSimilar(benchmark::State& state) {
    auto& net = concept_network_20k();
    for (auto _ : state) benchmark::DoNotOptimize(net.find_similar("solar wind energy market"));
}
BENCHMARK(BM_ConceptFindSimilar)->Unit(benchmark::kMicrosecond);

// All four query words, two Thai and two English, are in the vocabulary the entries were drawn
// from.
void BM_ConceptInferTopic(benchmark::State& state) {
    auto& net = concept_network_20k();
    for (auto _ : state) benchmark::DoNotOptimize(net.infer_topic("ภาษา โปรแกรม python river"));
}
BENCHMARK(BM_ConceptInferTopic)->Unit(benchmark::kMicrosecond);

// The entries are generated once outside the loop, but the network is local to the iteration, so
// its construction and destruction are timed along with the build.
void BM_ConceptBuild100k(benchmark::State& state) {
    const common::Json entries = concept_entries(100000);
    for (auto _ : state) {
        kn::ConceptNetwork net(100000, [](double) {});
        benchmark::DoNotOptimize(net.build(entries));
    }
}
BENCHMARK(BM_ConceptBuild100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ConceptAutoDiscover(benchmark::State& state) {
    auto& net = concept_network_20k();
    for (auto _ : state) benchmark::DoNotOptimize(net.auto_discover());
}
BENCHMARK(BM_ConceptAutoDiscover)->Unit(benchmark::kMillisecond);

// One compressor takes every message, so its contents carry over between iterations. The 512 texts
// are made beforehand and reused in turn.
void BM_ContextAdd(benchmark::State& state) {
    kn::ContextCompressor cc;
    std::mt19937_64 rng(9);
    std::vector<std::string> messages;
    for (int i = 0; i < 512; ++i)
        messages.push_back("So, " + sentence(rng, 30) + ". The server is " + sentence(rng, 10) + ".");
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(cc.add(messages[i++ % messages.size()], "user", 0.5, {{"intent", "chat"}}));
}
BENCHMARK(BM_ContextAdd);

// SESSION and RECENT filled close to their capacities.
kn::ContextCompressor& full_context() {
    static auto* cc = [] {
        auto* c = new kn::ContextCompressor();
        std::mt19937_64 rng(11);
        for (int i = 0; i < 12000; ++i)
            c->add(sentence(rng, 25) + ". The database has " + std::to_string(i) + " rows.");
        return c;
    }();
    return *cc;
}

void BM_ContextRetrieveCached(benchmark::State& state) {
    auto& cc = full_context();
    const std::vector<kn::ContextLayer> layers = {kn::ContextLayer::SESSION, kn::ContextLayer::RECENT};
    for (auto _ : state) benchmark::DoNotOptimize(cc.retrieve("solar wind energy price", 2000, layers));
}
BENCHMARK(BM_ContextRetrieveCached)->Unit(benchmark::kMillisecond);

// Reads the same two layers of the same shared context as the cached benchmark. The texts are
// copied out of the JSON entries first, so the loop times only the scoring of each text against
// the query.
void BM_ContextRetrieveRecomputed(benchmark::State& state) {
    auto& cc = full_context();
    std::vector<std::string> texts;
    for (auto layer : {kn::ContextLayer::SESSION, kn::ContextLayer::RECENT}) {
        for (const auto& e : cc.get_layer_entries(layer, 1000000))
            texts.push_back(e["text"].get<std::string>());
    }
    for (auto _ : state) {
        double best = 0.0;
        for (const auto& t : texts)
            best = std::max(best, kn::context_relevance("solar wind energy price", t));
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_ContextRetrieveRecomputed)->Unit(benchmark::kMillisecond);

}  // namespace
