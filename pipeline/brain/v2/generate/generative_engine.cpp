#include "pipeline/brain/v2/generate/generative_engine.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::brain::v2::generate {
namespace {

spdlog::logger& log() { return common::logger("cognara.v2.generative_engine"); }

std::string local_timestamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

bool GeneratedResult::success() const { return common::cp_length(text) >= 20 && confidence > 0.2; }

common::Json GeneratedResult::to_dict() const {
    return {{"text", text},
            {"method", method},
            {"confidence", confidence},
            {"concepts_used", concepts_used},
            {"pattern_used", pattern_used},
            {"flow_used", flow_used},
            {"success", success()}};
}

GenerativeEngine::GenerativeEngine(std::filesystem::path data_dir, std::optional<uint64_t> seed)
    : data_dir_(std::move(data_dir)), rng_(seed ? *seed : std::random_device{}()) {}

std::filesystem::path GenerativeEngine::dir() const {
    return data_dir_.empty() ? common::brain_data_dir() : data_dir_;
}

void GenerativeEngine::seed(uint64_t value) {
    std::lock_guard lock(rng_mu_);
    rng_.seed(value);
}

// Each call draws its own generator from the engine's, so concurrent generations never share one and a
// seeded engine still repeats its output call for call.
std::mt19937_64 GenerativeEngine::call_rng() const {
    std::lock_guard lock(rng_mu_);
    return std::mt19937_64(rng_());
}

bool GenerativeEngine::is_ready() const {
    std::shared_lock lock(mu_);
    return ready_;
}

common::Json GenerativeEngine::load_or_build(const std::optional<std::vector<common::Json>>& entries) {
    std::unique_lock lock(mu_);
    auto d = dir();
    bool g = graph_.load(d / kConceptGraphFile);
    bool p = bank_.load(d / kPatternsFile);
    bool f = flows_.load(d / kFlowsFile);
    if (g && p && f) {
        assembler_ = std::make_unique<SentenceAssembler>(graph_, bank_, flows_);
        ready_ = true;
        return {{"status", "loaded"}};
    }
    if (entries) return build_locked(*entries);
    return {{"status", "not_ready"}, {"reason", "no data"}};
}

common::Json GenerativeEngine::build(const std::vector<common::Json>& entries) {
    std::unique_lock lock(mu_);
    return build_locked(entries);
}

common::Json GenerativeEngine::build_locked(const std::vector<common::Json>& entries) {
    auto t0 = std::chrono::steady_clock::now();
    common::Json g = graph_.build(entries);
    common::Json p = bank_.build(entries);
    common::Json f = flows_.build(entries);
    assembler_ = std::make_unique<SentenceAssembler>(graph_, bank_, flows_);
    ready_ = true;
    save_locked();
    common::Json out = {{"status", "built"}, {"graph", g}, {"patterns", p}, {"flows", f},
                        {"total_elapsed_s", common::py_round(seconds_since(t0), 2)}};
    log().info("GenerativeEngine built: {}", common::dumps(out, {.ensure_ascii = false}));
    return out;
}

void GenerativeEngine::save_locked() const {
    auto d = dir();
    graph_.save(d / kConceptGraphFile);
    bank_.save(d / kPatternsFile);
    flows_.save(d / kFlowsFile);
}

GeneratedResult GenerativeEngine::generate(const std::string& topic, const std::string& intent,
                                           const std::vector<std::string>& seed_facts, std::size_t n_sentences,
                                           std::size_t max_length) const {
    std::shared_lock lock(mu_);
    if (!ready_ || !assembler_) {
        GeneratedResult r;
        r.method = "not_ready";
        return r;
    }
    auto rng = call_rng();
    return assembler_->assemble_paragraph(topic, rng, intent, seed_facts, n_sentences, max_length);
}

GeneratedResult GenerativeEngine::generate_creative(const std::string& topic, const std::string& /*style*/,
                                                    std::size_t max_length) const {
    return generate(topic, "creative", {}, 5, max_length);
}

GeneratedResult GenerativeEngine::generate_verse(const std::string& topic, const std::string& /*verse_type*/,
                                                 int stanzas) const {
    std::shared_lock lock(mu_);
    VerseGenerator verse(graph_.is_built() ? &graph_ : nullptr);
    auto rng = call_rng();
    return verse.generate_klon_suphap(rng, topic, stanzas);
}

common::Json GenerativeEngine::self_study(const std::vector<common::Json>& entries) {
    std::unique_lock lock(mu_);
    auto t0 = std::chrono::steady_clock::now();
    ++study_count_;
    std::vector<common::Json> shuffled = entries;
    {
        std::lock_guard rl(rng_mu_);
        std::shuffle(shuffled.begin(), shuffled.end(), rng_);
    }
    if (shuffled.size() > kSampleSize) shuffled.resize(kSampleSize);
    graph_.build(shuffled);
    bank_.build(shuffled);
    flows_.build(shuffled);
    assembler_ = std::make_unique<SentenceAssembler>(graph_, bank_, flows_);
    ready_ = true;
    save_locked();
    common::Json record = {{"study_number", study_count_},
                           {"timestamp", local_timestamp()},
                           {"entries_studied", std::min(entries.size(), kSampleSize)},
                           {"graph_nodes", graph_.n_nodes()},
                           {"graph_edges", graph_.n_edges()},
                           {"pattern_types", bank_.types().size()},
                           {"flow_transitions", flows_.n_transitions()},
                           {"elapsed_s", common::py_round(seconds_since(t0), 1)}};
    try {
        auto path = dir() / kStudyLogFile;
        common::Json history = common::read_json_or(path, common::Json::array());
        if (!history.is_array()) {
            common::move_aside(path);  // a log of another shape is kept, not overwritten
            history = common::Json::array();
        }
        history.push_back(record);
        common::Json kept = common::Json::array();
        std::size_t skip = history.size() > 100 ? history.size() - 100 : 0;
        for (std::size_t k = skip; k < history.size(); ++k) kept.push_back(history[k]);
        common::write_atomic(path, common::dumps(kept, {.ensure_ascii = false, .indent = 1}));
    } catch (const std::exception& ex) {
        log().warn("Study log save failed: {}", ex.what());
    }
    log().info("Self-study #{} complete: {}", study_count_, common::dumps(record, {.ensure_ascii = false}));
    return record;
}

common::Json GenerativeEngine::stats() const {
    std::shared_lock lock(mu_);
    return {{"ready", ready_},
            {"graph_nodes", graph_.n_nodes()},
            {"graph_edges", graph_.n_edges()},
            {"pattern_types", bank_.types().size()},
            {"flow_transitions", flows_.n_transitions()},
            {"study_count", study_count_}};
}

GenerativeEngine& get_generative_engine() {
    // Never destroyed: the hub's threads may still generate while the process exits.
    static GenerativeEngine* engine = new GenerativeEngine();
    return *engine;
}

}  // namespace pipeline::brain::v2::generate
