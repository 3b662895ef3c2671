// Tasks per second for each compute task type on a fixed medium text (about 3 KB of mixed English and
// Thai prose), since a bootstrap node recomputes every result it pays for. brain_answer is left out: it
// measures the answer engine, which has its own benchmark.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "velk/compute/tasks.h"

namespace {

using common::Json;

// Registers one benchmark per payload while static objects are being initialised; the benchmark
// library runs them later. register_all takes the shared text from corpus, which joins its
// paragraphs on the first call and keeps the result, and builds the JSON payloads from it. Each
// callback carries its own copy of type and payload into run_task, so building the input is not
// timed and every iteration of a benchmark sees the same one.
const std::string& corpus() {
    static const std::string text = [] {
        const std::vector<std::string> paragraphs = {
            "Distributed ledgers let many independent nodes agree on one history of transactions. "
            "Each node checks every block it receives, recomputes the hashes, and refuses anything that "
            "does not link to the chain it already holds. This makes the network slow to change but very "
            "hard to cheat, which is exactly what a shared coin needs.",
            "Machine learning teams often run the same training job on several machines. When the results "
            "differ, the cause is usually a small thing: a different random seed, a library version, or the "
            "order in which floating point numbers were added! Reproducible results need all of these fixed.",
            "เครือข่ายนี้รวมพลังการประมวลผลของเครื่องจำนวนมากเข้าด้วยกัน แต่ละเครื่องคำนวณงานเล็กๆ "
            "แล้วส่งผลลัพธ์กลับพร้อมค่าแฮชสำหรับตรวจสอบ เครื่องหลักจะคำนวณซ้ำและจ่ายรางวัลเมื่อค่าตรงกัน",
            "Is it obviously the best design? Research shows that simple rules, written down clearly and "
            "tested often, tend to outlast clever ones. However, in my opinion, the real test is whether a "
            "new engineer can read the code in one sitting and change it without fear.",
            "Contact the team at https://example.org/team or read the guide at https://example.org/guide "
            "before deploying a node. The software runs on Linux, macOS and Windows; Docker images are "
            "published for every release. Python and JavaScript clients talk to the same HTTP API.",
        };
        std::string out;
        for (int round = 0; round < 2; ++round)
            for (const auto& p : paragraphs) out += p + "\n\n";
        return out;
    }();
    return text;
}

void run_task(benchmark::State& state, const std::string& type, const Json& payload) {
    // The result is otherwise unused, so DoNotOptimize keeps the compiler from dropping the work
    // behind it.
    for (auto _ : state) benchmark::DoNotOptimize(velk::compute::process_task(type, payload));
    state.SetItemsProcessed(state.iterations());
}

void register_all() {
    const std::string& text = corpus();
    // The text is one round of paragraphs written twice, so its byte midpoint falls exactly
    // between the rounds: half is one whole round and no multi-byte Thai character is split.
    const std::string half = text.substr(0, text.size() / 2);
    std::vector<double> shard(24), wide(256);
    // Values repeat every 17 places, from 0 to 16/17: wide[16] is about 0.94 and wide[17] is 0
    // again.
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<double>(i % 17) / 17.0;
    for (std::size_t i = 0; i < shard.size(); ++i) shard[i] = wide[i];

    const std::vector<std::pair<std::string, Json>> tasks = {
        {"content_analysis", {{"text", text}, {"title", "How do nodes agree?"}, {"context", half}}},
        {"text_stats", {{"text", text}}},
        {"keyword_extract", {{"text", text}}},
        {"similarity_score", {{"text_a", text}, {"text_b", half}}},
        {"sentiment_analysis", {{"text", text}}},
        {"summarize", {{"text", text}}},
        {"text_classify", {{"text", text}, {"categories", {"distributed systems", "security"}}}},
        {"language_detect", {{"text", text}}},
        {"data_validate",
         {{"data", text}, {"rules", {"not_empty", "json", "max_length:5000", "no_html", "ascii_only"}}}},
        {"compute/24", {{"input_vector", shard}, {"noise_seed", 12345}}},
        {"compute/256", {{"input_vector", wide}, {"noise_seed", 12345}}},
    };
    for (const auto& [name, payload] : tasks) {
        // The part after a slash only tells benchmarks of one type apart: compute/24 runs type
        // compute. Without a slash, find gives npos and substr keeps the whole name.
        const std::string type = name.substr(0, name.find('/'));
        // Captured by value, as tasks is destroyed when register_all returns, before the callback
        // runs.
        benchmark::RegisterBenchmark(("process_task/" + name).c_str(),
                                     [type, payload](benchmark::State& s) { run_task(s, type, payload); });
    }
}

// register_all returns void, so the comma supplies the 0 that initialises the constant.
const int registered = (register_all(), 0);

}  // namespace
