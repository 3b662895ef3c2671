#pragma once
// The hub as the state persistence sees it: the reasoning engine's structures, the chat counters, and the
// learning of the engines the hub has built (self-analyzer records, calibration, what-if and emotion
// history, the reasoning engine's multi-brain and planner counters). A row the hub lacks keeps the
// persistence's "not there" default.

#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/persistence.h"

namespace pipeline::brain::v2::hub {

class HubState : public PersistableBrain {
  public:
    explicit HubState(RerudI2& hub) : hub_(hub) {}

    reasoning::ReasoningEngine& reasoning_engine() override;
    ChatCounters chat_counters() const override;
    void restore_chat_counters(const ChatCounters& c) override;

    common::Json analyzer_records() const override;
    void append_analyzer_record(const common::Json& record) override;
    common::Json calibration_buckets() const override;
    bool restore_calibration(const std::string& level, std::int64_t total, std::int64_t correct) override;
    common::Json whatif_history() const override;
    common::Json emotion_history() const override;
    common::Json dream_counters() const override;
    void restore_dream_counters(std::int64_t total_thinks, std::int64_t total_agents_invoked) override;
    common::Json planner_counters() const override;

  private:
    RerudI2& hub_;
};

}  // namespace pipeline::brain::v2::hub
