// The hub's self-study rows: the self-thinking engine (row 67) and the study group (row 68), built when
// their settings switch them on and started by the hub's delayed threads.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/hub/knowledge_memory.h"
#include "pipeline/brain/v2/hub/knowledge_search.h"
#include "pipeline/brain/v2/knowledge/knowledge_compressor.h"
#include "pipeline/brain/v2/koopman/koopman_brain_layer.h"
#include "pipeline/brain/v2/reasoning/causal_engine.h"
#include "pipeline/brain/v2/reasoning/curiosity.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/reasoning/simulation.h"
#include "pipeline/brain/v2/store/compressed_index.h"
#include "pipeline/brain/v2/study/self_thinking.h"
#include "pipeline/brain/v2/study/study_group.h"

namespace pipeline::brain::v2::hub {

using common::Json;

bool RerudI2::build_row_self_thinking() {
    auto& t = engines;
    study::SelfThinkingCollaborators c;
    // The search and the memory it reads, shared, so that a worker never outlives what it searches.
    c.search_fn = [learned = options_.learned_search, s = search, m = memory](const std::string& q, int n) {
        if (learned) return learned(q, n, "");
        return s ? s->_search_learned(q, n) : std::vector<Json>{};
    };
    if (t._koopman_layer) {
        // The Koopman layer's objects are process-wide and never destroyed: shared without ownership.
        const koopman::KoopmanObjects& k = t._koopman_layer->objects();
        auto unowned = [](auto* p) {
            return std::shared_ptr<std::remove_pointer_t<decltype(p)>>(std::shared_ptr<void>(), p);
        };
        c.free_energy = unowned(k.free_energy);
        c.predictive = unowned(k.predictive);
        c.landscape = unowned(k.landscape);
        c.neuro = unowned(k.neuromodulator);
    }
    c.curiosity = t.curiosity;
    c.simulator = t.simulator;
    c.analyzer = t.self_analyzer;
    c.causal = t._causal;
    if (enhanced) c.compressor = t.kb_compressor;
    c.data_dir = data_dir_;
    auto engine = std::make_shared<study::SelfThinkingEngine>(std::move(c), options_.self_thinking);
    if (search)
        engine->set_compressed_index([s = search]() -> std::size_t {
            return s
                ->with_compressed_index([](store::CompressedKeyIndex& index) {
                    const std::size_t merged = index.recompress();
                    if (merged > 0) index.save();
                    return merged;
                })
                .value_or(0);
        });
    if (t._koopman_layer)
        t._koopman_layer->set_topic_notifier([engine](const std::string& m) { engine->notify_topic(m); });
    // Paused for each chat turn; whatever the other loops set up is kept.
    pause_background_loops = [prev = std::move(pause_background_loops), engine] {
        if (prev) prev();
        engine->pause();
    };
    resume_background_loops = [prev = std::move(resume_background_loops), engine] {
        if (prev) prev();
        engine->resume();
    };
    t._self_thinking = std::move(engine);
    return true;
}

bool RerudI2::build_row_study_group() {
    // Row 68: the study group over the knowledge-memory search and the study saver, reading the
    // self-thinking engine's insights when row 67 exists. A failure reaches the constructor's guard.
    auto& t = engines;
    if (options_.before_row) options_.before_row("_study_group");
    // The worker may outlive a stop that gave up waiting: it holds the search itself, not the hub.
    study::SearchFn search = [seam = options_.learned_search, s = this->search](const std::string& text,
                                                                                int top_n) {
        if (seam) return seam(text, top_n, "");
        return s ? s->_search_learned(text, top_n, "") : std::vector<Json>{};
    };
    study::SaveFn save;
    if (memory)
        save = [m = memory](const std::vector<Json>& entries) { m->_save_study_knowledge_brain(entries); };
    study::StudyGroupOptions options = options_.study_group;
    t._study_group = std::make_shared<study::StudyGroupOrchestrator>(
        std::move(search), std::move(save), data_dir_, study::insights_of(t._self_thinking),
        std::move(options));
    // The chat path pauses the loop for each turn; whatever else it already pauses keeps being paused.
    auto group = t._study_group;
    pause_background_loops = [before = pause_background_loops, group] {
        if (before) before();
        group->pause();
    };
    resume_background_loops = [before = resume_background_loops, group] {
        if (before) before();
        group->resume();
    };
    return true;
}

void RerudI2::start_self_thinking() {
    if (engines._self_thinking) engines._self_thinking->start();
}

void RerudI2::start_study_group() {
    if (engines._study_group) engines._study_group->start();
}

}  // namespace pipeline::brain::v2::hub
