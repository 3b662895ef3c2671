/*
 * Assembles the hub, starts its background work and takes both down again. The constructor fills
 * the engine table row by row, loads the knowledge memory between the first rows and the later
 * ones, and queues slow jobs on threads that sleep first. Callbacks given to the memory and the
 * search capture the hub and look engines up when called, so they tolerate rows that are absent or
 * built later. The composition engine is built on demand, with its state under one mutex and its
 * changes to the reasoning graph under another. The destructor stops the loops and joins the
 * threads while the engines they use still exist.
 */
#include "pipeline/brain/v2/hub/brain.h"

#include <chrono>
#include <cstdlib>
#include <exception>

#include "common/cancel.h"
#include "common/clock.h"
#include "common/num.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/thread.h"
#include "pipeline/brain/v2/compose/composition_engine.h"
#include "pipeline/brain/v2/generate/explainer.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/language/probability_matrix.h"
#include "pipeline/brain/v2/language/semantic_understanding.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

// The knowledge memory reads at most this many entries into the composition engine: tokenising them takes
// minutes past it.
constexpr std::size_t COMPOSITION_MAX_ENTRIES = 5000;

// The steady clock keeps the logged durations right when the wall clock is adjusted during a
// build.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Lets the three-argument constructor delegate to the options one; every field not set here, such
// as the thread delays, keeps its BrainOptions default.
BrainOptions options_of(std::shared_ptr<reasoning::Teacher> teacher, bool enhanced, bool lite) {
    BrainOptions o;
    o.teacher = std::move(teacher);
    o.enhanced = enhanced;
    o.lite = lite;
    return o;
}

}  // namespace

// `intent` is written even when absent, as null, while `routing` and `axes` are left out
// altogether. The think result and the perception fields are not exported.
Json ChatResult::to_dict() const {
    Json d = Json::object();
    d["response"] = response;
    d["intent"] = intent ? intent->to_dict() : Json(nullptr);
    d["session_id"] = session_id;
    d["elapsed_ms"] = common::py_round(elapsed_ms, 2);
    d["used_teacher"] = used_teacher;
    d["learned"] = learned;
    if (routing) d["routing"] = routing->to_dict();
    if (axes) d["axes"] = axes->to_dict();
    // The confidence is tied to the decision: a decision without one gives null, and a confidence
    // without a decision is not written.
    if (decision_type) {
        d["decision_type"] = *decision_type;
        d["cognitive_confidence"] = cognitive_confidence ? Json(*cognitive_confidence) : Json(nullptr);
    }
    return d;
}

RerudI2::RerudI2(std::shared_ptr<reasoning::Teacher> teacher, bool enhanced, bool lite)
    : RerudI2(options_of(std::move(teacher), enhanced, lite)) {}

// Members initialise in the order the class declares them, not in the order listed here.
// `enhanced` and `lite` are declared before `options_`, so they are read before `options` is moved
// from, and `data_dir_` is declared after `options_`, which it reads. Moving these declarations in
// the header would break that.
RerudI2::RerudI2(BrainOptions options)
    : enhanced(options.enhanced),
      lite(options.lite),
      options_(std::move(options)),
      data_dir_(options_.data_dir.empty() ? common::brain_data_dir() : options_.data_dir),
      principle_requests_(std::make_shared<PrincipleRequests>()) {
    // Chains the caller's token to the hub's own source, so background threads watch a single
    // token whichever side asks them to stop. If the caller's token has already fired, the
    // callback runs right here and the delayed threads started below see a stop request from the
    // beginning.
    if (options_.stop.stop_possible())
        stop_link_ = std::make_unique<StopLink>(options_.stop, [this] { own_stop_.request_stop(); });

    build_rows_language();

    // The knowledge memory and its search (row 11).
    try {
        KnowledgeMemoryOptions km;
        km.data_dir = data_dir_;
        km.lite = lite;
        km.resources = options_.resources;
        // The hooks hold a plain `this`, so they may run only while the hub is alive.
        km.hooks.study_handover = [this](const std::vector<Json>& entries) { hand_study_to_synthesis(entries); };
        // The study saver's rule from repeated tags; the engine is built later (row 67), so it is looked up
        // when a rule comes.
        km.hooks.add_self_rule = [this](const std::string& rule) {
            if (engines._self_thinking) engines._self_thinking->add_rule(rule, "curiosity_study");
        };
        // `memory` is set before the loads run. If a load throws, `memory` stays set while
        // `search` stays null, so users of the two must test each one separately, as
        // `_search_learned` and `_save_teacher_answer` do.
        memory = std::make_shared<KnowledgeMemory>(std::move(km));
        memory->_load_knowledge_memory();
        memory->_load_code_memory();
        search = std::make_shared<KnowledgeSearch>(*memory, search_options());
    } catch (const std::exception& e) {
        brain_log().warn("knowledge memory unavailable (continuing without): {}", e.what());
    }

    build_rows_understanding();
    build_rows_procedural();
    build_rows_services();
    build_rows_thinking();
    _total_chats = 0;
    _total_teacher_calls = 0;
    _total_self_answers = 0;
    _total_corrections = 0;
    // Uptime in stats() counts from this point, so the time spent loading the memory above is not
    // included.
    _start_time = common::now();
    build_row_collector();

    // Only the exact text "1" skips the builds; "true" does not. The same switch covers both the
    // core build and the concept network build further down.
    const bool no_heavy_builds = env("BRAIN_NO_CN_BUILD") == "1";
    if (no_heavy_builds) {
        brain_log().info("Core capabilities build SKIPPED (BRAIN_NO_CN_BUILD=1)");
    } else {
        // The task catches its own exceptions because start_delayed adds no handler around the
        // work it runs.
        start_delayed("core-cap-build", options_.core_cap_delay_s, [this] {
            try {
                if (options_.build_core_capabilities) options_.build_core_capabilities(*this);
                else _build_core_capabilities();
            } catch (const std::exception& e) {
                common::logger("cognara.v2").warn("background _build_core_capabilities failed: {}", e.what());
            }
        });
    }

    // This row has to come before the check below, which schedules the network build only when the
    // row produced a network.
    build_rows_concepts();
    if (no_heavy_builds) {
        brain_log().info("ConceptNetwork build SKIPPED (BRAIN_NO_CN_BUILD=1)");
    } else if (engines.concept_network) {
        start_delayed("concept-network", options_.concept_network_delay_s, [this] {
            const auto start = std::chrono::steady_clock::now();
            try {
                // The entries as the memory holds them when the build starts: copying them at construction
                // would keep a second copy of the whole memory alive for the delay.
                Json entries = Json::object();
                if (memory) {
                    // The reader lives only in this block, so it is gone before the long build
                    // starts and the build works on the copied entries alone.
                    auto reader = memory->read();
                    for (std::size_t i = 0; i < reader.maps.size(); ++i) entries[reader.maps.ids[i]] = reader.maps.entries[i];
                }
                engines.concept_network->build(entries);
                brain_log().info("ConceptNetwork built in background: {:.1f}s", seconds_since(start));
                // The thinking pipeline gets the network only after build() has returned; when the
                // build throws, this line is skipped and the pipeline is not given the network
                // here.
                if (engines._thinking) engines._thinking->set_concept_network(engines.concept_network);
            } catch (const std::exception& e) {
                brain_log().warn("ConceptNetwork background build failed: {}", e.what());
            }
        });
    }
    build_rows_growth();

    if (env_flag("COGNITIVE_ENABLED")) build_row_cognitive();

    // Not covered by BRAIN_NO_CN_BUILD: the synthesis start is scheduled even when the two heavy
    // builds are skipped.
    start_delayed("synthesis-init", options_.synthesis_delay_s, [this] {
        try {
            if (options_.start_synthesis_cycle) options_.start_synthesis_cycle(*this);
            else _run_synthesis_background();
        } catch (const std::exception& e) {
            brain_log().warn("synthesis init failed: {}", e.what());
        }
    });

    build_row_koopman();

    if (env_flag("BRAIN_SELF_THINKING")) {
        try {
            // The delayed start is queued only when the row really produced an engine. A throw
            // while building it is logged at debug level and the constructor carries on.
            if (build_row_self_thinking()) {
                start_delayed("self-think-dela", options_.self_think_delay_s,
                              [this] { start_self_thinking(); });
                brain_log().info("Self-thinking engine scheduled (starts in 5 min)");
            }
        } catch (const std::exception& e) {
            brain_log().debug("Self-thinking init failed (non-critical): {}", e.what());
        }
    }
    if (env_flag("BRAIN_STUDY_GROUP")) {
        try {
            if (build_row_study_group()) {
                start_delayed("study-group-del", options_.study_group_delay_s,
                              [this] { start_study_group(); });
                brain_log().info("Study group scheduled (starts in 3 min)");
            }
        } catch (const std::exception& e) {
            brain_log().debug("Study group init failed (non-critical): {}", e.what());
        }
    }
}

// Teardown order matters: the self-thinking loop stops first, then sleeping threads are woken and
// joined, and the study group stops last. Members are destroyed only after this body, so the
// joined threads still find the engines in place.
RerudI2::~RerudI2() {
    // Before the search and the memory it reads go: the loop may be in the middle of a search.
    if (engines._self_thinking) engines._self_thinking->stop();
    // Wakes the delayed threads that are still sleeping, so joining them does not last for the
    // rest of an hour-long delay. Work that is already running is waited for.
    own_stop_.request_stop();
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Worker>> workers;
    {
        // The lists are swapped out under the lock and joined outside it. Holding `threads_mu_`
        // during a join would deadlock with a thread that is itself waiting for that mutex.
        std::lock_guard lock(threads_mu_);
        threads.swap(threads_);
        workers.swap(workers_);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
    for (auto& w : workers)
        if (w->thread.joinable()) w->thread.join();
    // The study loop's sessions search through the hub's engines, so it ends before they go (after the
    // delayed thread that starts it).
    if (engines._study_group) engines._study_group->stop();
}

// The search's signals from the hub's own engines, looked up at each search (the rows are built after the
// search, and the concept network only counts once its background build ran). Signals given in the
// options stay.
KnowledgeSearchOptions RerudI2::search_options() {
    // Works on a copy, so `options_.search` stays as the caller gave it. Each signal has a neutral
    // result for a missing engine: an empty list, no value, or "unknown".
    KnowledgeSearchOptions o = options_.search;
    auto& s = o.signals;
    if (!s.synonyms)
        s.synonyms = [this](const std::string& word) {
            std::vector<std::string> out;
            if (!engines.prob_matrix) return out;
            const auto& table = engines.prob_matrix->synonyms();
            if (const auto it = table.find(word); it != table.end()) out.assign(it->second.begin(), it->second.end());
            return out;
        };
    if (!s.similar_concepts)
        s.similar_concepts = [this](const std::string& query, int n) {
            std::vector<ConceptMatch> out;
            const auto& network = engines.concept_network;
            if (!network || !network->built()) return out;
            // A negative `n` is raised to 0 first; cast directly to std::size_t, -1 would become
            // the largest possible count.
            for (const auto& [name, similarity] : network->find_similar(query, static_cast<std::size_t>(std::max(n, 0)))) {
                const auto concept_set = network->get_concept(name);
                out.push_back({name, similarity, concept_set ? concept_set->source_id : ""});
            }
            return out;
        };
    if (!s.semantic_similarity)
        s.semantic_similarity = [this](const std::string& a, const std::string& b) -> std::optional<double> {
            // No value means "cannot judge", which the search can tell apart from a real
            // similarity of 0.
            if (!engines.semantic || !engines.semantic->is_built()) return std::nullopt;
            return engines.semantic->similarity(a, b);
        };
    if (!s.self_rules)
        s.self_rules = [this](const std::string& query) {
            std::vector<std::string> out;
            if (!engines._self_thinking) return out;
            // Asks for 3 rules at most and passes on their text alone.
            for (const auto& r : engines._self_thinking->get_rules_for_query(query, 3)) out.push_back(r.rule);
            return out;
        };
    if (!s.understood_intent)
        s.understood_intent = [this](const std::string& query) {
            return engines.language ? engines.language->understand(query).type_name() : std::string("unknown");
        };
    return o;
}

// The injected reader stands in for the environment only: the declaration's default holds for it as for
// the registry (unset or empty text).
std::string RerudI2::env(common::TextSettingName name) const {
    if (!options_.env) return common::setting(name);
    const std::optional<std::string> v = options_.env(name.declaration().name);
    // An injected reader that returns empty text is treated like one that returns nothing: both
    // give the declared default.
    return v && !v->empty() ? *v : common::setting_default(name.declaration());
}

// Picks the text by the same rule as env(), then lets the flag's own declaration decide whether
// that text counts as true.
bool RerudI2::env_flag(common::FlagSettingName name) const {
    if (!options_.env) return common::setting_flag(name);
    const std::optional<std::string> v = options_.env(name.declaration().name);
    return common::flag_text_true(name.declaration(), v && !v->empty() ? *v : common::setting_default(name.declaration()));
}

// Runs `work` once on a new named thread after `delay_s` seconds. A stop during the wait ends the
// thread without running it; after the wait the token is not checked here again. The token is
// copied into the thread, while `work` may hold a bare `this` because the destructor joins
// everything in `threads_`.
void RerudI2::start_delayed(common::ThreadName name, double delay_s, std::function<void()> work) {
    std::stop_token stop = own_stop_.get_token();
    std::lock_guard lock(threads_mu_);
    threads_.push_back(common::start_thread(name, [stop, delay_s, work = std::move(work)] {
        if (!common::sleep_unless_stopped(delay_s, stop)) return;
        work();
    }));
}

// Gives the reasoning engine five two-argument arithmetic procedures, each with a Thai
// description. Does nothing when the reasoning row is absent.
void RerudI2::register_builtin_procedures() {
    if (!engines.reasoning) return;
    struct Builtin {
        const char* name;
        const char* thai;
        const char* op;
    };
    static const Builtin kBuiltins[] = {{"addition", "บวก", "add"},
                                        {"subtraction", "ลบ", "sub"},
                                        {"multiplication", "คูณ", "mul"},
                                        {"division", "หาร", "div"},
                                        {"power", "ยกกำลัง", "pow"}};
    for (const auto& b : kBuiltins) {
        // Two steps per procedure: for "addition", TRANSFORM applies `add` to `$a` and `$b` and
        // names the result `r`, then RETURN hands back `$r`. The `$` names must match the
        // parameter list {"a", "b"} and the `result_var` given here.
        const Json steps = Json::array(
            {Json{{"type", "TRANSFORM"}, {"args", {{"op", b.op}, {"args", Json::array({"$a", "$b"})}, {"result_var", "r"}}}},
             Json{{"type", "RETURN"}, {"args", {{"value", "$r"}}}}});
        engines.reasoning->register_procedure(store::make_procedure(b.name, b.thai, {"a", "b"}, steps));
    }
    // "math" is registered first because "arithmetic" refers to it.
    engines.reasoning->register_concept("math");
    engines.reasoning->register_concept("arithmetic", {"math"});
}

// Copies entries in the reader's order up to the cap: with 7200 in memory the first 5000 are
// taken, with 300 all of them. Without a memory the result is an empty object rather than null, so
// a build can still go ahead.
std::shared_ptr<Json> RerudI2::composition_entries() {
    auto entries = std::make_shared<Json>(Json::object());
    if (memory) {
        auto reader = memory->read();
        const std::size_t total = reader.maps.size();
        const std::size_t take = std::min(total, COMPOSITION_MAX_ENTRIES);
        if (total > COMPOSITION_MAX_ENTRIES)
            brain_log().info("CompositionEngine: capping {} → {} entries", total, COMPOSITION_MAX_ENTRIES);
        for (std::size_t i = 0; i < take; ++i) (*entries)[reader.maps.ids[i]] = reader.maps.entries[i];
    }
    return entries;
}

// Shared by composition() and build_composition(). Throws on failure, including when the factory
// returns null, and leaves recording that failure to the caller. `seconds` is written only on
// success and includes any wait for the graph lock. `ok_format` must take the entry count and then
// the seconds, since it is checked only at run time.
std::shared_ptr<compose::CompositionEngine> RerudI2::build_composition_engine(const char* ok_format, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    auto entries = composition_entries();
    const std::size_t count = entries->size();
    // The engine adds its thought network to the reasoning graph while it builds.
    std::lock_guard graph_writers(graph_writers_mu_);
    auto engine = options_.composition_factory
                      ? options_.composition_factory(entries)
                      : compose::CompositionEngine::create(entries, engines.knowledge, /*abstraction=*/nullptr,
                                                           engines.reasoning ? engines.reasoning->graph() : nullptr,
                                                           engines.explainer, engines.word_cutter);
    if (!engine) throw std::runtime_error("no composition engine was built");
    seconds = seconds_since(start);
    brain_log().info(fmt::runtime(ok_format), count, seconds);
    return engine;
}

// The mutex covers only the state checks, not the build, so other callers return at once instead
// of waiting minutes. The states are: built, building, failed, or untouched; only the last one
// starts a build.
std::shared_ptr<compose::CompositionEngine> RerudI2::composition() {
    {
        std::lock_guard lock(composition_mu_);
        if (_composition) return _composition;
        if (_composition_init_failed || _composition_building) return nullptr;
        // Marked as building so that a second reader gets nothing at once instead of a second build.
        _composition_building = true;
    }
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0.0;
    std::shared_ptr<compose::CompositionEngine> engine;
    try {
        engine = build_composition_engine("CompositionEngine lazy-init OK ({} procs) in {:.1f}s", seconds);
        // Done inside the try and before the engine is published: if the hand-over throws, the
        // whole build counts as failed and the engine is dropped.
        if (engines._thinking) engines._thinking->update_composition(engine);
    } catch (const std::exception& e) {
        brain_log().warn("CompositionEngine init failed: {} ({:.1f}s)", e.what(), seconds_since(start));
        engine = nullptr;
    }
    // The building flag is cleared in the same locked section that records the outcome, so no
    // other caller can see "not building" with neither an engine nor a failure and start a second
    // build.
    std::lock_guard lock(composition_mu_);
    _composition_building = false;
    if (!engine) {
        _composition_init_failed = true;
        return nullptr;
    }
    _composition = engine;
    return engine;
}

// Shares its flags with composition(), so the two never build at the same time and a failure in
// either one blocks both. True means an engine is in place, even if it was built earlier; false
// covers both a failed build and one still running elsewhere.
bool RerudI2::build_composition() {
    {
        std::lock_guard lock(composition_mu_);
        if (_composition) return true;
        if (_composition_building || _composition_init_failed) return false;
        _composition_building = true;
    }
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0.0;
    std::shared_ptr<compose::CompositionEngine> engine;
    try {
        engine = build_composition_engine("build_composition OK ({} procs) in {:.1f}s", seconds);
        if (engines._thinking) engines._thinking->update_composition(engine);
    } catch (const std::exception& e) {
        brain_log().warn("build_composition failed: {} ({:.1f}s)", e.what(), seconds_since(start));
        engine = nullptr;
    }
    std::lock_guard lock(composition_mu_);
    _composition_building = false;
    if (!engine) {
        _composition_init_failed = true;
        return false;
    }
    _composition = engine;
    return true;
}

// The counters are read one after another without a common lock, so during a chat the figures may
// be a turn apart. Chats and self answers are read once each, which keeps the rate in line with
// the two numbers reported beside it.
Json RerudI2::stats() const {
    Json out = Json::object();
    const int64_t chats = _total_chats.load(), self = _total_self_answers.load();
    out["total_chats"] = chats;
    out["self_answers"] = self;
    out["teacher_calls"] = _total_teacher_calls.load();
    out["corrections"] = _total_corrections.load();
    // The divisor is at least 1, so a hub with no chats does not divide by zero. With 3 self
    // answers in 8 chats the rate is 37.5 and the text "37.5%".
    const double rate = static_cast<double>(self) / static_cast<double>(std::max<int64_t>(chats, 1)) * 100.0;
    out["self_sufficient_rate"] = common::fixed_text(rate, 1) + "%";
    out["enhanced_mode"] = enhanced;
    out["uptime_seconds"] = static_cast<int64_t>(common::now() - _start_time);
    // Called last on the same object, so a row that writes one of the keys above would replace its
    // value.
    row_stats(out);
    return out;
}

// A search given in the options replaces the real one entirely. With neither available the result
// is an empty list, which callers cannot tell from a search without hits.
std::vector<Json> RerudI2::_search_learned(const std::string& query, int top_n, const std::string& subject_filter) {
    if (options_.learned_search) return options_.learned_search(query, top_n, subject_filter);
    if (!search) return {};
    return search->_search_learned(query, top_n, subject_filter);
}

void RerudI2::_save_teacher_answer(const std::string& question, const Json& answer, const std::string& entry_type,
                                   const store::ReplyProvenance& provenance) {
    // Without a knowledge memory the answer is dropped silently; the caller gets no sign that
    // nothing was saved.
    if (memory) memory->_save_teacher_answer(question, answer, entry_type, provenance);
}

}  // namespace pipeline::brain::v2::hub
