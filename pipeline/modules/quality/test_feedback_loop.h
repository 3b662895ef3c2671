#pragma once
// Repeats test -> fix plan -> apply -> test on one URL for at most a fixed number of rounds, and stops early
// when everything passes, when the failures stop shrinking, or when nothing was applied. Every round's outcome
// is also told to memory as feedback. One thread runs a loop at a time; a run takes as long as its browser
// tests, AI calls and the caller's fix callback.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/modules/quality/browser_tester.h"
#include "pipeline/modules/quality/fix_plan.h"

namespace pipeline::brain::memory {
class FeedbackReceiver;
}  // namespace pipeline::brain::memory

namespace pipeline::modules::quality {

struct LoopIteration {
    int iteration = 1;
    bool test_passed = false;
    TestReport test_report;
    std::optional<FixPlan> fix_plan;
    int fixes_applied = 0;
    double duration_ms = 0.0;
};

struct LoopResult {
    std::string url;
    bool final_passed = false;
    std::vector<LoopIteration> iterations;
    int total_iterations = 0;
    int total_fixes_applied = 0;
    int total_issues_found = 0;
    int total_issues_from_memory = 0;
    std::string stopped_reason;  // "all_passed", "no_improvement", "no_fixes_applied", "max_iterations", "error: ..."
    double duration_ms = 0.0;

    common::Json to_dict() const;
    std::string summary() const;
};

class TestFeedbackLoop {
  public:
    // Applies a fix plan; answers how many fixes it applied, or nothing when it cannot tell (then every item
    // counts). It may block as long as it needs.
    using FixCallback = std::function<std::optional<int>(const FixPlan&)>;

    // Missing tester, generator and receiver are made on first use with their defaults.
    explicit TestFeedbackLoop(int max_iterations = 3, bool auto_fix = false, FixCallback on_fix_plan = nullptr,
                              std::shared_ptr<AIBrowserTester> browser_tester = nullptr,
                              std::shared_ptr<FixPlanGenerator> fix_plan_generator = nullptr,
                              std::shared_ptr<brain::memory::FeedbackReceiver> feedback_receiver = nullptr);
    ~TestFeedbackLoop();

    // `project_context` is a map with `spec` (handed to the tester) and `architecture`. Never throws: an error
    // ends the run with the reason "error: ...". The tester is closed afterwards.
    LoopResult run(const std::string& url, const std::vector<std::string>& features = {},
                   const common::Json& project_context = common::Json(), const std::string& user_id = "");

  private:
    AIBrowserTester& tester();
    FixPlanGenerator& generator();
    brain::memory::FeedbackReceiver& receiver();
    void save_feedback(const TestReport& report, const std::string& message, const std::string& user_id);

    const int max_iterations_;
    const bool auto_fix_;
    FixCallback on_fix_plan_;
    std::shared_ptr<AIBrowserTester> tester_;
    std::shared_ptr<FixPlanGenerator> generator_;
    std::shared_ptr<brain::memory::FeedbackReceiver> receiver_;
};

}  // namespace pipeline::modules::quality
