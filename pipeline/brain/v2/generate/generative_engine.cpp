/*
 * Runs text and verse generation over a shared set of learned models and keeps that set up to date
 * on disk. Readers take a snapshot of the current set and work on it without a lock. Writers hold
 * the update lock, change a private copy, publish it by swapping one pointer and then save it.
 * Generation therefore goes on with the old set while a slow build runs. A published set must not
 * be changed, because other threads may be reading it.
 */
#include "pipeline/brain/v2/generate/generative_engine.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::brain::v2::generate {
namespace {

spdlog::logger& generative_engine_log() { return common::logger("cognara.v2.generative_engine"); }

// localtime_r fills a caller-owned struct, unlike localtime, whose shared buffer other threads
// could overwrite. The format needs 19 characters and a terminator, so 32 bytes suffice.
std::string local_timestamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

double engine_seconds_since(std::chrono::steady_clock::time_point t0) {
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

// Starts with an empty set that is not ready, so current() has a set to return before anything is
// loaded. Without a seed the generator starts from random_device.
GenerativeEngine::GenerativeEngine(std::filesystem::path data_dir, std::optional<uint64_t> seed)
    : data_dir_(std::move(data_dir)),
      models_(std::make_shared<const Models>()),
      rng_(seed ? *seed : std::random_device{}()) {}

std::unique_ptr<GenerativeEngine::Models> GenerativeEngine::Models::copy() const {
    auto m = std::make_unique<Models>();
    m->graph = graph;
    m->bank = bank;
    m->flows = flows;
    m->ready = ready;
    // The assembler is made anew over the copy's own models instead of being taken from the source
    // set. The set lives on the heap, so its members keep their addresses when publish() takes
    // over ownership.
    if (ready) m->assembler = std::make_unique<SentenceAssembler>(m->graph, m->bank, m->flows);
    return m;
}

// Call after the three models are filled. It sets the assembler and the flag together, and
// generate() requires both.
void GenerativeEngine::Models::make_ready() {
    assembler = std::make_unique<SentenceAssembler>(graph, bank, flows);
    ready = true;
}

// With no directory given, the default is looked up on each call rather than fixed at
// construction.
std::filesystem::path GenerativeEngine::dir() const {
    return data_dir_.empty() ? common::brain_data_dir() : data_dir_;
}

std::shared_ptr<const GenerativeEngine::Models> GenerativeEngine::current() const {
    std::lock_guard lock(mu_);
    return models_;
}

// Ownership passes from the writer to a pointer to const, which ends the phase in which the set
// may change. The return value lets the caller save exactly the set it published.
std::shared_ptr<const GenerativeEngine::Models> GenerativeEngine::publish(std::unique_ptr<Models> next) {
    std::shared_ptr<const Models> done(std::move(next));
    std::shared_ptr<const Models> old;
    {
        std::lock_guard lock(mu_);
        old = std::exchange(models_, done);
    }
    // The old set is freed here, outside the lock, or by the last generation still reading it.
    return done;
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

bool GenerativeEngine::is_ready() const { return current()->ready; }

common::Json GenerativeEngine::load_or_build(const std::optional<std::vector<common::Json>>& entries) {
    // Held for the whole update, so two writers cannot copy the same set and lose one another's
    // changes. Generation does not take this lock.
    std::lock_guard update(update_mu_);
    auto next = current()->copy();
    auto d = dir();
    // The three loads run separately instead of in one && chain, so a failure in the first does
    // not keep the others from loading.
    bool g = next->graph.load(d / kConceptGraphFile);
    bool p = next->bank.load(d / kPatternsFile);
    bool f = next->flows.load(d / kFlowsFile);
    if (g && p && f) {
        next->make_ready();
        publish(std::move(next));
        return {{"status", "loaded"}};
    }
    if (!entries) {
        // What loaded stays loaded, but the engine is no readier than it was.
        publish(std::move(next));
        return {{"status", "not_ready"}, {"reason", "no data"}};
    }
    // If just some files loaded, the build runs on top of them, and flow counts add up: a loaded
    // total of 10 plus 5 new answers gives 15.
    common::Json out = build_into(*next, *entries);
    save(*publish(std::move(next)));  // a save error reaches the caller; the built models stay in use
    return out;
}

common::Json GenerativeEngine::build(const std::vector<common::Json>& entries) {
    std::lock_guard update(update_mu_);
    auto next = current()->copy();
    common::Json out = build_into(*next, entries);
    save(*publish(std::move(next)));  // a save error reaches the caller; the built models stay in use
    return out;
}

// Works on a set no reader can see yet, so an exception part way through leaves the published
// models as they were.
common::Json GenerativeEngine::build_into(Models& m, const std::vector<common::Json>& entries) {
    auto t0 = std::chrono::steady_clock::now();
    common::Json g = m.graph.build(entries);
    common::Json p = m.bank.build(entries);
    common::Json f = m.flows.build(entries);
    m.make_ready();
    common::Json out = {{"status", "built"}, {"graph", g}, {"patterns", p}, {"flows", f},
                        {"total_elapsed_s", common::py_round(engine_seconds_since(t0), 2)}};
    generative_engine_log().info("GenerativeEngine built: {}", common::dumps(out, {.ensure_ascii = false}));
    return out;
}

// The files are written one after another, so an exception from one leaves those after it
// unwritten. load_or_build() reports "loaded" only when all three load.
void GenerativeEngine::save(const Models& m) const {
    auto d = dir();
    m.graph.save(d / kConceptGraphFile);
    m.bank.save(d / kPatternsFile);
    m.flows.save(d / kFlowsFile);
}

GeneratedResult GenerativeEngine::generate(const std::string& topic, const std::string& intent,
                                           const std::vector<std::string>& seed_facts, std::size_t n_sentences,
                                           std::size_t max_length) const {
    // The local pointer keeps this set, and the assembler inside it, alive until the call ends,
    // even if a new set is published meanwhile.
    const std::shared_ptr<const Models> m = current();
    if (!m->ready || !m->assembler) {
        GeneratedResult r;
        r.method = "not_ready";
        return r;
    }
    // Drawn after the readiness check, so a refused call does not advance the sequence of a seeded
    // engine.
    auto rng = call_rng();
    return m->assembler->assemble_paragraph(topic, rng, intent, seed_facts, n_sentences, max_length);
}

GeneratedResult GenerativeEngine::generate_creative(const std::string& topic, const std::string& /*style*/,
                                                    std::size_t max_length) const {
    return generate(topic, "creative", {}, 5, max_length);
}

GeneratedResult GenerativeEngine::generate_verse(const std::string& topic, const std::string& /*verse_type*/,
                                                 int stanzas) const {
    const std::shared_ptr<const Models> m = current();
    // Verse works before the engine is ready, because an unbuilt graph is passed as null. The
    // snapshot is declared first and so outlives the generator that points into its graph.
    VerseGenerator verse(m->graph.is_built() ? &m->graph : nullptr);
    auto rng = call_rng();
    return verse.generate_klon_suphap(rng, topic, stanzas);
}

common::Json GenerativeEngine::self_study(const std::vector<common::Json>& entries) {
    std::lock_guard update(update_mu_);
    auto t0 = std::chrono::steady_clock::now();
    int64_t study_number = 0;
    {
        std::lock_guard lock(mu_);
        // Counted before the work starts, so a study that later throws has still used up its
        // number.
        study_number = ++study_count_;
    }
    std::vector<common::Json> shuffled = entries;
    {
        std::lock_guard rl(rng_mu_);
        // Shuffles a copy, leaving the caller's order alone. The lock covers the whole shuffle
        // because it draws repeatedly from the engine's generator, which also shifts what a seeded
        // engine generates afterwards.
        std::shuffle(shuffled.begin(), shuffled.end(), rng_);
    }
    // Cutting after the shuffle makes this a random sample, where cutting first would study the
    // same leading entries each time.
    if (shuffled.size() > kSampleSize) shuffled.resize(kSampleSize);
    auto next = current()->copy();
    next->graph.build(shuffled);
    next->bank.build(shuffled);
    next->flows.build(shuffled);
    next->make_ready();
    const std::shared_ptr<const Models> done = publish(std::move(next));
    // Outside the try block on purpose of order: an error here reaches the caller and no log
    // record is written, whereas a failure of the log itself is merely warned about.
    save(*done);
    common::Json record = {{"study_number", study_number},
                           {"timestamp", local_timestamp()},
                           {"entries_studied", std::min(entries.size(), kSampleSize)},
                           {"graph_nodes", done->graph.n_nodes()},
                           {"graph_edges", done->graph.n_edges()},
                           {"pattern_types", done->bank.types().size()},
                           {"flow_transitions", done->flows.n_transitions()},
                           {"elapsed_s", common::py_round(engine_seconds_since(t0), 1)}};
    try {
        auto path = dir() / kStudyLogFile;
        common::Json history = common::read_json_or(path, common::Json::array());
        if (!history.is_array()) {
            common::move_aside(path);  // a log of another shape is kept, not overwritten
            history = common::Json::array();
        }
        history.push_back(record);
        common::Json kept = common::Json::array();
        // Keeps the newest 100 records: with 101 after the push, skip is 1 and the oldest drops
        // out.
        std::size_t skip = history.size() > 100 ? history.size() - 100 : 0;
        for (std::size_t k = skip; k < history.size(); ++k) kept.push_back(history[k]);
        common::write_atomic(path, common::dumps(kept, {.ensure_ascii = false, .indent = 1}), 0600);
    } catch (const std::exception& ex) {
        generative_engine_log().warn("Study log save failed: {}", ex.what());
    }
    generative_engine_log().info("Self-study #{} complete: {}", study_number,
                                 common::dumps(record, {.ensure_ascii = false}));
    return record;
}

common::Json GenerativeEngine::stats() const {
    const std::shared_ptr<const Models> m = current();
    int64_t studies = 0;
    {
        // The count is read separately from the snapshot, so during a running study it can already
        // include that study while the model figures are still the old ones.
        std::lock_guard lock(mu_);
        studies = study_count_;
    }
    return {{"ready", m->ready},
            {"graph_nodes", m->graph.n_nodes()},
            {"graph_edges", m->graph.n_edges()},
            {"pattern_types", m->bank.types().size()},
            {"flow_transitions", m->flows.n_transitions()},
            {"study_count", studies}};
}

// Initialisation of a function-local static is thread-safe in C++, so simultaneous first calls
// still create one engine.
GenerativeEngine& get_generative_engine() {
    // Never destroyed: the hub's threads may still generate while the process exits.
    static GenerativeEngine* engine = new GenerativeEngine();
    return *engine;
}

}  // namespace pipeline::brain::v2::generate
