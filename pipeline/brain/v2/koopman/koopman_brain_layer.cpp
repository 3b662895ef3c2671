/*
 * Wraps a chat turn: beforehand it asks the predictive cache for an answer, and afterwards it
 * feeds the exchange to the shared objects. After a turn the order matters, since the cache's
 * average error and the landscape's attractor count are the inputs of the free-energy update.
 * Steps are guarded separately, so one that throws a standard exception does not stop the later
 * ones. The constructor can also hand the process-wide world engine a processor that calls the
 * thinking pipeline.
 */
#include "pipeline/brain/v2/koopman/koopman_brain_layer.h"

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/koopman/attractor_landscape.h"
#include "pipeline/brain/v2/koopman/free_energy.h"
#include "pipeline/brain/v2/koopman/neuromodulator.h"
#include "pipeline/brain/v2/koopman/parallel_worlds.h"
#include "pipeline/brain/v2/koopman/predictive_coding.h"

namespace pipeline::brain::v2::koopman {

using common::Json;

namespace {

spdlog::logger& koopman_brain_layer_log() { return common::logger("cognara.v2.koopman_brain_layer"); }

std::string hint_text(std::optional<int> hint) { return hint ? std::to_string(*hint) : "None"; }

// Runs the thinking pipeline for one world.
WorldProcessor thinking_processor(std::shared_ptr<ThinkingPipelineSlot> pipeline) {
    // Captures the shared pointer by value, so the pipeline stays alive as long as the engine
    // holds this processor, even after the layer is gone.
    return [pipeline](const std::string& question, const Theta& theta) -> std::pair<std::string, double> {
        try {
            language::Intent intent;
            intent.type = language::IntentType::UNKNOWN;
            intent.text = question;
            auto words = common::split(question);
            // Only the first ten words become keywords, however long the question is.
            if (words.size() > 10) words.resize(10);
            intent.keywords = words;
            intent.confidence = 0.5;
            const Json context{{"koopman_theta", theta.to_dict()},
                               {"temperature", theta.temperature()},
                               {"skip_cache", theta.dopamine > 0.7},
                               {"_from_parallel_worlds", true}};
            const ThinkOutcome out = pipeline->think(question, intent, context);
            // Confidence leaves on a scale ten times larger, so 0.8 becomes 8.0. A missing answer
            // turns into an empty string and a missing confidence into 0.
            return {out.answer.value_or(""), out.confidence ? *out.confidence * 10.0 : 0.0};
        } catch (const std::exception& e) {
            // A failing world yields an empty answer with zero confidence instead of throwing into
            // the engine that runs it.
            common::logger("cognara.v2.koopman_brain_layer").debug("World processor error: {}", e.what());
            return {"", 0.0};
        }
    };
}

}  // namespace

KoopmanObjects KoopmanObjects::process_wide() {
    return KoopmanObjects{&get_predictive_engine(), &get_landscape(), &get_free_energy(),
                          &get_neuromodulator()};
}

KoopmanBrainLayer::KoopmanBrainLayer(std::shared_ptr<ThinkingPipelineSlot> pipeline, double cache_threshold,
                                     KoopmanObjects objects)
    : pipeline_(std::move(pipeline)), cache_threshold_(cache_threshold), objects_(objects) {
    // Tests the member because the parameter has been moved from. Without a pipeline the
    // process-wide engine is left as it is.
    if (!pipeline_) return;
    try {
        get_world_engine(thinking_processor(pipeline_));
        koopman_brain_layer_log().info("Koopman: parallel worlds wired to ThinkingPipeline");
    } catch (const std::exception& e) {
        // A wiring failure is only logged; the layer is still built and its chat hooks work
        // without the worlds.
        koopman_brain_layer_log().debug("Koopman wire_worlds failed (non-critical): {}", e.what());
    }
}

void KoopmanBrainLayer::set_topic_notifier(std::function<void(const std::string&)> notify_topic) {
    std::lock_guard lock(mu_);
    notify_topic_ = std::move(notify_topic);
}

std::optional<PreChatHit> KoopmanBrainLayer::pre_chat(const std::string& message, std::optional<int> hint) {
    if (!enabled_) return std::nullopt;
    try {
        const PredictionResult p = objects_.predictive->predict(message);
        double threshold = cache_threshold_;
        // The hint scales how much error a cached answer may have. From 0.15, a hint of 1 or less
        // gives 0.225, 2 or no hint keeps 0.15, and 3 or more gives 0.105.
        if (hint && *hint <= 1) threshold *= 1.5;
        if (hint && *hint >= 3) threshold *= 0.7;
        // Guarded on its own so that a neuromodulator failure cannot cost the caller a cached
        // answer.
        try {
            NeuroUpdate u;
            u.is_novel = p.is_novel;
            objects_.neuromodulator->update(u);
        } catch (const std::exception&) {
        }
        // The comparison is strict: an error equal to the threshold is a miss.
        if (p.cached_answer && p.error < threshold) {
            ++pre_hits_;
            koopman_brain_layer_log().debug(
                "Koopman pre_chat: cache hit error={:.3f} threshold={:.3f} worlds_hint={}", p.error,
                threshold, hint_text(hint));
            return PreChatHit{*p.cached_answer, p.confidence, true, p.cached_provenance};
        }
        ++pre_misses_;
        koopman_brain_layer_log().debug("Koopman pre_chat: miss error={:.3f} worlds_needed={} worlds_hint={}",
                                        p.error, p.worlds_needed, hint_text(hint));
        return std::nullopt;
    } catch (const std::exception& e) {
        // The message then takes the normal path, as on a miss, but when predict throws neither
        // counter moves.
        koopman_brain_layer_log().debug("Koopman pre_chat error (non-critical): {}", e.what());
        return std::nullopt;
    }
}

void KoopmanBrainLayer::post_chat(const std::string& message, const std::string& answer, double confidence,
                                  double elapsed_ms, bool success, const store::ReplyProvenance& provenance) {
    if (!enabled_ || answer.empty()) return;
    try {
        // 0.5 is the neutral error passed on when the cache cannot supply its average.
        double error = 0.5;
        try {
            // Failed or low-confidence answers are not offered to the cache, but the average is
            // still read, so the meter is updated for them too.
            if (success && confidence >= 0.3) objects_.predictive->update(message, answer, confidence, provenance);
            error = objects_.predictive->avg_free_energy();
        } catch (const std::exception&) {
            error = 0.5;
        }
        int attractors = 0;
        try {
            // Activates the user's message, not the answer, with half the default strength step.
            objects_.landscape->activate(message, 0.05);
            attractors = static_cast<int>(objects_.landscape->n_attractors());
        } catch (const std::exception&) {
            // The meter receives this 0 as a real count, which replaces the one it remembered.
            attractors = 0;
        }
        try {
            objects_.free_energy->update(error, attractors);
        } catch (const std::exception&) {
        }
        try {
            NeuroUpdate u;
            u.success = success;
            u.response_time_ms = elapsed_ms;
            objects_.neuromodulator->update(u);
        } catch (const std::exception&) {
        }
        std::function<void(const std::string&)> notify;
        {
            // Copies the notifier under the lock and calls it outside, so a slow callback does not
            // hold up other chats and one that calls set_topic_notifier does not deadlock.
            std::lock_guard lock(mu_);
            notify = notify_topic_;
        }
        if (notify) {
            try {
                notify(message);
            } catch (const std::exception&) {
            }
        }
        // Counts exchanges processed, not steps that succeeded, since the steps above swallow
        // their own exceptions.
        ++post_updates_;
    } catch (const std::exception& e) {
        koopman_brain_layer_log().debug("Koopman post_chat error (non-critical): {}", e.what());
    }
}

Json KoopmanBrainLayer::stats() const {
    // The counters are read one after another, so during concurrent chats they may not belong to
    // the same instant.
    Json s{{"pre_hits", pre_hits_.load()},
           {"pre_misses", pre_misses_.load()},
           {"post_updates", post_updates_.load()}};
    // A section whose source throws is left out, so readers must check that the key exists.
    try {
        s["predictive"] = objects_.predictive->stats();
    } catch (const std::exception&) {
    }
    try {
        s["attractor"] = objects_.landscape->summary();
    } catch (const std::exception&) {
    }
    try {
        const FreeEnergyReport r = objects_.free_energy->report();
        s["free_energy"] = Json{{"current_F", r.current_F},
                                {"avg_F_recent", r.avg_F_recent},
                                {"trend", r.trend},
                                {"status", r.status},
                                {"n_active_eigenfunctions", r.n_active_eigenfunctions},
                                {"recommendations", r.recommendations}};
    } catch (const std::exception&) {
    }
    return s;
}

}  // namespace pipeline::brain::v2::koopman
