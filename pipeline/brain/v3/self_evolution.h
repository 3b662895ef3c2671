#pragma once
// Self evolution: the answer engine learns from its own history without model training. Route learning
// distils, per intent and topic, which sequence of answering stages worked best; preference learning
// remembers accepted and followed-up answers and scores new ones against them; a stage cache can hold
// per-stage results for a short time. Everything is held in memory.
//
// Threads: no lock; the answer adapter serialises every call into the engine.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

struct RouteRecord {
    std::string intent;
    std::string domain;
    std::vector<std::string> stages;
    bool success = false;
    double confidence = 0.0;
    double elapsed_ms = 0.0;
    double timestamp = 0.0;
};

struct LearnedRoute {
    std::vector<std::string> stages;
    double success_rate = 0.0;
    double avg_time = 0.0;
    double avg_confidence = 0.0;
    std::size_t samples = 0;
};

class RouteLearning {
  public:
    explicit RouteLearning(common::Clock clock, std::size_t max_history = 5000);
    void record(const std::string& intent, const std::string& domain, const std::vector<std::string>& stages,
                bool success, double confidence, double elapsed_ms);
    void distill(std::size_t min_samples = 10);
    // The learned stages for intent + ":" + domain, else for the intent alone, else nothing.
    std::optional<std::vector<std::string>> get_route(const std::string& intent,
                                                      const std::string& domain = "") const;
    const std::map<std::string, LearnedRoute>& learned() const { return learned_; }
    std::size_t history_size() const { return history_.size(); }

  private:
    common::Clock clock_;
    std::size_t max_;
    std::deque<RouteRecord> history_;
    std::map<std::string, LearnedRoute> learned_;
};

struct PreferencePair {
    std::string question, intent, preferred, rejected, signal;
    double timestamp = 0.0;
};

class PreferenceLearning {
  public:
    explicit PreferenceLearning(common::Clock clock);
    void record_good(const std::string& intent, const std::string& answer);
    void record_bad(const std::string& intent, const std::string& answer);
    // Adds a pair with the signal "explicit_rating".
    void record_explicit(const std::string& question, const std::string& intent, const std::string& preferred,
                         const std::string& rejected);
    // 0..1; 0.5 when nothing is known.
    double should_prefer(const std::string& intent, const std::string& candidate) const;
    std::size_t pairs() const { return pairs_.size(); }
    std::size_t intents_tracked() const { return lists_.size(); }
    const std::deque<std::string>* bad(const std::string& intent) const;
    const std::deque<std::string>* good(const std::string& intent) const;

  private:
    struct Lists {
        std::deque<std::string> good, bad;
    };
    common::Clock clock_;
    std::deque<PreferencePair> pairs_;
    std::unordered_map<std::string, Lists> lists_;
};

class StageCache {
  public:
    explicit StageCache(common::Clock clock, double ttl_s = 300.0, std::size_t max_per_stage = 1000);
    std::optional<common::Json> get(const std::string& stage, const std::string& question_hash);
    void put(const std::string& stage, const std::string& question_hash, common::Json result,
             double confidence = 0.5);
    // Empty `stage`: every stage.
    void invalidate(const std::string& stage = "");
    common::Json stats() const;

  private:
    struct Entry {
        std::string question_hash, stage;
        common::Json result;
        double confidence = 0.5;
        int hits = 0;
        double created = 0.0, last_hit = 0.0;
    };
    common::Clock clock_;
    double ttl_;
    std::size_t max_;
    std::map<std::string, std::vector<Entry>> entries_;
};

class SelfEvolution : public EvolutionSlot {
  public:
    explicit SelfEvolution(common::Clock clock = common::system_clock());

    std::optional<std::vector<std::string>> get_route(const std::string& intent,
                                                      const std::string& domain) override {
        return routes.get_route(intent, domain);
    }
    double should_prefer(const std::string& intent, const std::string& answer) override {
        return preferences.should_prefer(intent, answer);
    }
    void on_followup(const std::string& intent, const std::string& answer) override;
    void on_complete(const CompletedExchange& exchange) override;
    void periodic_distill() override { routes.distill(10); }
    // {routes {history_size, learned_routes, routes}, preferences {pairs, intents_tracked}, cache {...}}
    common::Json stats() override;

    RouteLearning routes;
    PreferenceLearning preferences;
    StageCache stage_cache;
};

}  // namespace pipeline::brain::v3
