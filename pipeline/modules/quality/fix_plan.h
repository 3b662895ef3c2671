#pragma once
// Turns each failure of a browser test report into a fix item: a fix remembered for a similar failure is
// reused, otherwise the AI is asked for a root cause and a fix in JSON. Items are ordered critical first and
// can be saved back to memory as feedback. One thread uses a generator at a time; every call may wait on the
// memory service (5 s a request) and the AI.

#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/modules/quality/browser_tester.h"

namespace pipeline::ai_client {
class LLMProvider;
}
namespace pipeline::brain::memory {
class SnapshotMatcher;
class FeedbackReceiver;
}  // namespace pipeline::brain::memory

namespace pipeline::modules::quality {

struct FixItem {
    std::string severity;  // "critical", "warning" or "info"
    std::string title;
    std::string root_cause;
    std::string suggested_fix;
    std::vector<std::string> files_to_edit;
    std::string code_suggestion;
    std::string past_fix_id;  // set when reused from memory
    std::string past_fix_content;
    double confidence = 0.0;
};

struct FixPlan {
    std::string url;
    std::vector<FixItem> items;
    int total_issues = 0;
    int critical_count = 0;
    int warning_count = 0;
    int info_count = 0;
    int reused_from_memory = 0;
    std::string generated_at;  // ISO-8601 local time
    double generation_time_ms = 0.0;

    bool has_critical() const { return critical_count > 0; }
    common::Json to_dict() const;
    std::string summary() const;
};

// "critical" for crashes, server errors and uncaught script errors; else "warning" for the three failure
// kinds of a browser test and "info" for anything else.
std::string failure_severity(const std::string& type, const std::string& error);

class FixPlanGenerator {
  public:
    // Missing collaborators are made on first use: a "sonnet" coding-assistant provider with a 60 s
    // time-out, and a matcher and a receiver on the default memory service.
    explicit FixPlanGenerator(std::shared_ptr<ai_client::LLMProvider> ai_provider = nullptr,
                              std::shared_ptr<brain::memory::SnapshotMatcher> snapshot_matcher = nullptr,
                              std::shared_ptr<brain::memory::FeedbackReceiver> feedback_receiver = nullptr);
    virtual ~FixPlanGenerator();

    // `project_context` is a map with `spec` and `architecture` (null or empty: none).
    virtual FixPlan generate(const TestReport& report, const common::Json& project_context = common::Json(),
                             const std::string& user_id = "");
    // Saves each item as feedback; answers how many were stored.
    int save_to_memory(const FixPlan& plan, const std::string& user_id = "");

  private:
    ai_client::LLMProvider& ai();
    brain::memory::SnapshotMatcher& matcher();
    brain::memory::FeedbackReceiver& receiver();
    FixItem item_for(const common::Json& failure, const common::Json& project_context, const std::string& user_id);
    void analyze_with_ai(const common::Json& failure, const common::Json& project_context, FixItem& item);

    std::shared_ptr<ai_client::LLMProvider> ai_;
    std::shared_ptr<brain::memory::SnapshotMatcher> matcher_;
    std::shared_ptr<brain::memory::FeedbackReceiver> receiver_;
};

}  // namespace pipeline::modules::quality
