#pragma once
// Routing matrices: four keyword tables that score one message beside its intent - which specialist agent
// should answer, how urgent it is, how hard it is (and whether it needs step-by-step reasoning), and the
// user's emotion with a Thai reply-tone hint. Additive scores normalised into distributions; nothing learned.
//
// One RoutingMatrices serves every conversation; all members may be called from any thread (the tables
// never change; the route counter and the agent history are guarded).

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::language {

using ProbabilityList = std::vector<std::pair<std::string, double>>;  // in table order

struct AgentScore {
    std::string agent_id;
    double probability = 0.0;
    std::string domain;
    std::string reason;
};

struct UrgencyResult {
    std::string level;  // "critical", "high", "medium" or "low"
    double probability = 0.0;
    std::vector<std::string> signals;
    ProbabilityList all_probs;
};

struct ComplexityResult {
    std::string level;  // "trivial", "simple", "moderate", "complex" or "expert"
    double probability = 0.0;
    bool needs_system2 = false;
    int estimated_tokens = 0;
    ProbabilityList all_probs;
};

struct EmotionScore {
    std::string emotion;
    double probability = 0.0;
    double intensity = 0.0;
    std::string tone;
    std::vector<std::string> evidence;
    ProbabilityList all_probs;
};

struct RoutingResult {
    AgentScore agent;
    UrgencyResult urgency;
    ComplexityResult complexity;
    EmotionScore emotion;
    double latency_ms = 0.0;

    common::Json to_dict() const;
    // "Agent=architect(42%) Urgency=high Complexity=complex Emotion=neutral"
    std::string summary() const;
};

class AgentMatrix {
  public:
    // Agent -> probability, in the order agents first received a share.
    ProbabilityList route(std::string_view text, std::string_view intent_domain = "") const;
    AgentScore best_agent(std::string_view text, std::string_view intent_domain = "") const;
    void record(std::string_view text, std::string_view agent_id);
    common::Json stats() const;

  private:
    mutable std::mutex mu_;  // guards history_
    std::vector<std::pair<std::string, std::string>> history_;
};

class UrgencyMatrix {
  public:
    UrgencyResult assess(std::string_view text) const;
};

class ComplexityMatrix {
  public:
    ComplexityResult assess(std::string_view text, std::string_view domain = "general") const;
};

class EmotionMatrix {
  public:
    EmotionScore assess(std::string_view text) const;
};

class RoutingMatrices {
  public:
    // Never throws on any text; a pattern that gives up on a very long message counts as no match.
    RoutingResult route(std::string_view text, std::string_view intent_domain = "");
    common::Json stats() const;

    AgentMatrix& agent() { return agent_; }

  private:
    AgentMatrix agent_;
    UrgencyMatrix urgency_;
    ComplexityMatrix complexity_;
    EmotionMatrix emotion_;
    mutable std::mutex mu_;  // guards total_routes_
    std::size_t total_routes_ = 0;
};

}  // namespace pipeline::brain::v2::language
