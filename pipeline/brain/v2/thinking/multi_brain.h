#pragma once
// Multi-brain orchestrator: answers complex or strategic questions with 96 virtual agents over the same
// knowledge (3 thinking biases x 4 role groups x 8 perspectives). Each agent frames what the stores hold for
// the question through its perspective, bias and role as a short opinion, with a confidence from its
// perspective's relevance; the opinions are summarised per group, per bias set and into one synthesis. It
// calls no language model.
//
// Threads: every method may be called from any thread. The stores are read under the store mutex held
// shared, once per question and perspective; the counters are atomics.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ConnectionGraph;
class ProcedureStore;
class ContrastMemory;
class CompressionEngine;
}  // namespace pipeline::brain::v2::store
namespace pipeline::brain::v2::reasoning {
class ReasoningEngine;
}

namespace pipeline::brain::v2::thinking {

enum class Perspective { FINANCE = 1, TECHNOLOGY, MARKET, COMPETITOR, LEGAL, CUSTOMER, OPERATIONS, TREND };
enum class ThinkingBias { NEGATIVE = 1, NEUTRAL, POSITIVE };
enum class GroupType { ANALYZE = 1, CRITIQUE, SYNTHESIZE, CREATE };

inline constexpr std::array<Perspective, 8> ALL_PERSPECTIVES = {
    Perspective::FINANCE, Perspective::TECHNOLOGY, Perspective::MARKET,     Perspective::COMPETITOR,
    Perspective::LEGAL,   Perspective::CUSTOMER,   Perspective::OPERATIONS, Perspective::TREND};
inline constexpr std::array<ThinkingBias, 3> ALL_BIASES = {ThinkingBias::NEGATIVE, ThinkingBias::NEUTRAL,
                                                           ThinkingBias::POSITIVE};
inline constexpr std::array<GroupType, 4> ALL_GROUPS = {GroupType::ANALYZE, GroupType::CRITIQUE,
                                                        GroupType::SYNTHESIZE, GroupType::CREATE};

// Upper-case member names ("FINANCE", "NEGATIVE", "ANALYZE").
std::string_view perspective_name(Perspective p);
std::string_view bias_name(ThinkingBias b);
std::string_view group_name(GroupType g);

// The keywords of a perspective, as the table lists them.
const std::vector<std::string_view>& perspective_keywords(Perspective p);
// "ข้อกังวล: {point} -- ความเสี่ยง: {risk}" and the others, with the fields already filled.
std::string bias_template(ThinkingBias b, const std::string& point, const std::string& filler);
std::string_view group_role(GroupType g);
// Risk and advantage labels by lower-case perspective name ("unknown risk" / "potential opportunity" else).
std::string_view risk_label(std::string_view perspective);
std::string_view advantage_label(std::string_view perspective);
extern const std::array<std::string_view, 32> COMPLEX_KEYWORDS;
// Questions that are never complex, compared lower-cased and trimmed.
extern const std::array<std::string_view, 9> SIMPLE_QUESTIONS;
extern const std::array<std::string_view, 26> MULTI_BRAIN_STOP_WORDS;

struct AgentView {
    Perspective perspective = Perspective::FINANCE;
    ThinkingBias bias = ThinkingBias::NEUTRAL;
    GroupType group = GroupType::ANALYZE;
    std::string opinion;
    double confidence = 0.0;
    std::string reasoning;

    common::Json to_dict() const;
};

struct GroupResult {
    GroupType group_type = GroupType::ANALYZE;
    std::vector<AgentView> views;
    std::string summary;
    double consensus_score = 0.0;

    // {"group_type", "views_count", "summary", "consensus_score"}
    common::Json to_dict() const;
};

struct SetResult {
    ThinkingBias bias = ThinkingBias::NEUTRAL;
    std::vector<GroupResult> groups;
    std::string conclusion;
    std::vector<std::string> key_points;

    common::Json to_dict() const;
};

struct MultiBrainResult {
    std::string question;
    SetResult negative;
    SetResult neutral;
    SetResult positive;
    std::string synthesis;
    double confidence = 0.0;
    double consensus_score = 0.0;
    double processing_time_ms = 0.0;

    common::Json to_dict() const;
};

// Keywords of a question: lower-cased, ",", "." and "?" as blanks, without one-character and stop words.
std::vector<std::string> multi_brain_keywords(const std::string& question);
// 1.0 for fewer than two views, else max(0, 1 - 2 x the population deviation of their confidences).
double views_consensus(const std::vector<AgentView>& views);

class MultiBrainOrchestrator : public reasoning::EnginePort {
  public:
    // Over the four stores and the mutex that guards them; empty stores of its own stand in for missing ones.
    MultiBrainOrchestrator(std::shared_ptr<store::ProcedureStore> procedures,
                           std::shared_ptr<store::ContrastMemory> contrasts,
                           std::shared_ptr<store::ConnectionGraph> graph,
                           std::shared_ptr<store::CompressionEngine> compression,
                           std::shared_ptr<store::WriterFirstMutex> store_mutex,
                           common::Clock clock = common::system_clock());
    // Over a reasoning engine's stores.
    static std::shared_ptr<MultiBrainOrchestrator> over(const reasoning::ReasoningEngine& engine,
                                                        common::Clock clock = common::system_clock());

    bool should_use_multi_brain(const std::string& question) const;
    // Always all 96 views. `context` is accepted and not used.
    MultiBrainResult think(const std::string& question, const common::Json& context = common::Json::object());
    // {"total_thinks", "total_agents_invoked", "perspectives", "biases", "groups", "virtual_agents",
    //  "uptime_seconds"}
    common::Json stats() const override;
    // Sets the counters back to saved values.
    void restore_counters(std::size_t total_thinks, std::size_t total_agents_invoked);

  private:
    struct Knowledge;
    Knowledge look_up(Perspective p, const std::vector<std::string>& keywords) const;

    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ContrastMemory> contrasts_;
    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::CompressionEngine> compression_;
    std::shared_ptr<store::WriterFirstMutex> store_mutex_;
    common::Clock clock_;
    double start_time_;
    std::atomic<std::size_t> total_thinks_{0};
    std::atomic<std::size_t> total_agents_{0};
};

}  // namespace pipeline::brain::v2::thinking
