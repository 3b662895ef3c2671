/*
 * Lets a test run the thinking pipeline with fixed outcomes and no real waiting. StageScript
 * registers a closure for each stage name, and a stage run by think looks up its script, moves the
 * HandClock forward by the scripted seconds and returns a StageResult built from the script.
 * Copies of a HandClock share one time value, so scripted spending shows up in every clock made
 * from it. The fake ports return settable verdicts to the acceptance gates, or throw on request to
 * exercise the paths that carry on without them.
 */
#pragma once
// Test-only: scripted stages, a hand-moved clock and fake ports for the thinking pipeline's tests.

#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/thinking/stage_ports.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_tables.h"

namespace pipeline::brain::v2::thinking::testing {

// Seconds since the epoch, moved by hand (stages move it to spend time).
struct HandClock {
    // Held by pointer so that the copy inside StageScript and the one kept by the test move the
    // same time.
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1'700'000'000.0);
    common::Clock clock() const {
        // The closure owns a share of the counter, so it stays valid after this HandClock is gone
        // and sees later advances.
        auto n = now;
        return [n] { return n->load(); };
    }
    void advance(double s) const { now->store(now->load() + s); }
};

// What one scripted stage returns; a stage without a script fails with "no_results".
struct Scripted {
    bool success = false;
    // Left empty, the StageResult gets no answer at all rather than an empty one.
    std::string answer;
    double confidence = 0.0;
    std::vector<std::string> sources;
    common::Json metadata = common::Json::object();
    std::string method = "scripted";
    double spend_s = 0.0;  // seconds the stage takes on the hand clock
    std::optional<store::ReplyProvenance> provenance;  // none: an entry about the question
};

// Installs the seven stages and records which ran, in order.
class StageScript {
  public:
    StageScript(ThinkingPipeline& pipeline, HandClock clock) : clock_(std::move(clock)) {
        for (std::string_view name : tables::STAGE_NAMES) {
            const std::string stage(name);
            // The closure keeps a raw pointer to this object, so the StageScript must stay in
            // place and outlive any think call on the pipeline.
            pipeline.set_stage(stage, [this, stage](ThinkingContext& ctx) { return run(stage, ctx); });
        }
    }
    void set(const std::string& stage, Scripted s) {
        std::lock_guard lock(mu_);
        scripts_[stage] = std::move(s);
    }
    std::vector<std::string> ran() const {
        std::lock_guard lock(mu_);
        return ran_;
    }
    // Runs parallel to ran(): entry i is the flag seen by the i-th stage that ran.
    std::vector<bool> skip_cache_seen() const {
        std::lock_guard lock(mu_);
        return skip_cache_seen_;
    }

  private:
    StageResult run(const std::string& stage, ThinkingContext& ctx) {
        Scripted s;
        bool scripted = false;
        {
            // The script is copied out under the lock, so a later set() cannot change a run in
            // progress.
            std::lock_guard lock(mu_);
            ran_.push_back(stage);
            skip_cache_seen_.push_back(ctx.skip_cache);
            if (auto it = scripts_.find(stage); it != scripts_.end()) {
                s = it->second;
                scripted = true;
            }
        }
        // Time passes before the result is returned, so the pipeline's next clock reading includes
        // it; an unscripted stage spends 0 seconds.
        clock_.advance(s.spend_s);
        StageResult r;
        r.stage = stage;
        if (!scripted) {
            r.method = "no_results";
            return r;
        }
        r.success = s.success;
        if (!s.answer.empty()) r.answer = s.answer;
        r.confidence = s.confidence;
        r.method = s.method;
        r.sources = s.sources;
        r.metadata = s.metadata;
        // Not zero, because run_stage replaces a zero with the time it measured itself.
        r.elapsed_ms = 1.0;
        // A scripted answer is an entry about the question asked, unless the script says otherwise.
        r.provenance = s.provenance ? *s.provenance : store::ReplyProvenance::knowledge(stage, ctx.question);
        return r;
    }

    HandClock clock_;
    mutable std::mutex mu_;
    std::map<std::string, Scripted> scripts_;
    std::vector<std::string> ran_;
    std::vector<bool> skip_cache_seen_;
};

struct FakeEvaluator : EvaluatorPort {
    bool built = true;
    // 0.5 lies between the 0.4 and 0.7 limits in think, so by default the stage threshold does not
    // move.
    double domain = 0.5;
    EvaluationVerdict verdict{0.5, true};
    // Affects domain_confidence and evaluate; record_feedback still records.
    bool throws = false;
    mutable std::mutex mu;
    std::vector<std::tuple<std::string, double, bool>> feedback;

    bool is_built() const override { return built; }
    double domain_confidence(const std::string&) const override {
        if (throws) throw std::runtime_error("domain confidence broke");
        return domain;
    }
    EvaluationVerdict evaluate(const std::string&, const std::string&, const std::string&) override {
        if (throws) throw std::runtime_error("evaluate broke");
        return verdict;
    }
    void record_feedback(const std::string& d, double c, bool ok) override {
        std::lock_guard lock(mu);
        feedback.emplace_back(d, c, ok);
    }
};

struct FakeSimulation : SimulationPort {
    SimulationVerdict verdict;
    bool throws = false;
    SimulationVerdict predict(const std::string&, const common::Json&) override {
        if (throws) throw std::runtime_error("predict broke");
        return verdict;
    }
};

struct FakeCorrector : CorrectorPort {
    // The pipeline refuses an answer below 0.3, so the default lets answers through.
    double quality = 1.0;
    bool throws = false;
    double check(const std::string&, const std::string&, double) override {
        if (throws) throw std::runtime_error("check broke");
        return quality;
    }
};

inline language::Intent make_intent(language::IntentType type, std::vector<std::string> keywords = {}) {
    language::Intent intent;
    intent.type = type;
    intent.keywords = std::move(keywords);
    return intent;
}

// Repeats the unit, so text_of(3, "ab") is "ababab"; with a multi-byte unit the byte length and
// the character count differ.
inline std::string text_of(std::size_t chars, const std::string& unit = "a") {
    std::string s;
    for (std::size_t i = 0; i < chars; ++i) s += unit;
    return s;
}

}  // namespace pipeline::brain::v2::thinking::testing
