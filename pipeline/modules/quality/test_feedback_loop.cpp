#include "pipeline/modules/quality/test_feedback_loop.h"

#include <chrono>
#include <limits>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/memory/feedback_receiver.h"
#include "pipeline/modules/quality/browser_test_util.h"

namespace pipeline::modules::quality {

using common::Json;

namespace {

spdlog::logger& test_feedback_loop_log() { return common::logger("pipeline.modules.quality.test_loop"); }

}  // namespace

Json LoopResult::to_dict() const {
    Json list = Json::array();
    for (const auto& i : iterations)
        list.push_back({{"iteration", i.iteration},
                        {"test_passed", i.test_passed},
                        {"fixes_applied", i.fixes_applied},
                        {"duration_ms", i.duration_ms}});
    return {{"url", url},
            {"final_passed", final_passed},
            {"total_iterations", total_iterations},
            {"total_fixes_applied", total_fixes_applied},
            {"total_issues_found", total_issues_found},
            {"total_issues_from_memory", total_issues_from_memory},
            {"stopped_reason", stopped_reason},
            {"duration_ms", duration_ms},
            {"iterations", list}};
}

std::string LoopResult::summary() const {
    std::vector<std::string> lines = {
        std::string("=== Test Loop Result: ") + (final_passed ? "PASSED" : "FAILED") + " ===",
        "URL: " + url,
        "Iterations: " + std::to_string(total_iterations),
        "Total issues found: " + std::to_string(total_issues_found),
        "Fixes applied: " + std::to_string(total_fixes_applied),
        "Fixes from memory: " + std::to_string(total_issues_from_memory),
        "Stopped: " + stopped_reason,
        "Duration: " + fmt::format("{:.0f}", duration_ms) + "ms"};
    for (const auto& i : iterations)
        lines.push_back("  Round " + std::to_string(i.iteration) + ": " + (i.test_passed ? "\u2705" : "\u274C") +
                        " (fixes=" + std::to_string(i.fixes_applied) + ", " + fmt::format("{:.0f}", i.duration_ms) +
                        "ms)");
    return common::join(lines, "\n");
}

TestFeedbackLoop::TestFeedbackLoop(int max_iterations, bool auto_fix, FixCallback on_fix_plan,
                                   std::shared_ptr<AIBrowserTester> browser_tester,
                                   std::shared_ptr<FixPlanGenerator> fix_plan_generator,
                                   std::shared_ptr<brain::memory::FeedbackReceiver> feedback_receiver)
    : max_iterations_(max_iterations),
      auto_fix_(auto_fix),
      on_fix_plan_(std::move(on_fix_plan)),
      tester_(std::move(browser_tester)),
      generator_(std::move(fix_plan_generator)),
      receiver_(std::move(feedback_receiver)) {}

TestFeedbackLoop::~TestFeedbackLoop() = default;

AIBrowserTester& TestFeedbackLoop::tester() {
    if (!tester_) tester_ = std::make_shared<AIBrowserTester>();
    return *tester_;
}

FixPlanGenerator& TestFeedbackLoop::generator() {
    if (!generator_) generator_ = std::make_shared<FixPlanGenerator>();
    return *generator_;
}

brain::memory::FeedbackReceiver& TestFeedbackLoop::receiver() {
    if (!receiver_) receiver_ = std::make_shared<brain::memory::FeedbackReceiver>();
    return *receiver_;
}

void TestFeedbackLoop::save_feedback(const TestReport& report, const std::string& message, const std::string& user_id) {
    try {
        receiver().receive("Browser test at " + report.url + ": " + std::to_string(report.passed_steps) + "/" +
                               std::to_string(report.total_steps) + " passed, " +
                               std::to_string(report.console_errors.size()) + " console errors",
                           common::cp_prefix(message, 500), "browser_test_loop", user_id);
    } catch (const std::exception& e) {
        test_feedback_loop_log().debug("TestLoop: feedback not saved: {}", e.what());
    }
}

LoopResult TestFeedbackLoop::run(const std::string& url, const std::vector<std::string>& features,
                                 const Json& project_context, const std::string& user_id) {
    const auto t0 = std::chrono::steady_clock::now();
    LoopResult result;
    result.url = url;
    const Json spec = project_context.is_object() ? project_context.value("spec", Json()) : Json();
    std::size_t previous = std::numeric_limits<std::size_t>::max();
    try {
        for (int i = 1; i <= max_iterations_; ++i) {
            test_feedback_loop_log().info("TestLoop: iteration {}/{} for {}", i, max_iterations_, url);
            const auto round_start = std::chrono::steady_clock::now();
            LoopIteration it;
            it.iteration = i;
            it.test_report = tester().test_url(url, std::nullopt, features, spec);
            it.test_passed = it.test_report.passed;
            if (it.test_passed) {
                it.duration_ms = browser_util::elapsed_ms(round_start);
                result.iterations.push_back(it);
                save_feedback(it.test_report, "All tests passed on iteration " + std::to_string(i), user_id);
                result.stopped_reason = "all_passed";
                break;
            }
            FixPlan plan = generator().generate(it.test_report, project_context, user_id);
            result.total_issues_found += plan.total_issues;
            result.total_issues_from_memory += plan.reused_from_memory;

            // Network errors are left out: they often come from outside the project and would hide progress.
            const std::size_t failures =
                static_cast<std::size_t>(it.test_report.failed_steps) + it.test_report.console_errors.size();
            if (i > 1 && failures >= previous) {
                test_feedback_loop_log().info(
                    "TestLoop: no improvement (prev={}, current={}) \u2014 stopping", previous, failures);
                it.fix_plan = plan;
                it.duration_ms = browser_util::elapsed_ms(round_start);
                result.iterations.push_back(it);
                save_feedback(it.test_report, plan.summary(), user_id);
                result.stopped_reason = "no_improvement";
                break;
            }
            previous = failures;

            int applied = 0;
            if (!plan.items.empty()) {
                if (on_fix_plan_) {
                    try {
                        const std::optional<int> n = on_fix_plan_(plan);
                        applied = n ? *n : static_cast<int>(plan.items.size());
                    } catch (const std::exception& e) {
                        test_feedback_loop_log().warn("Fix callback failed: {}", e.what());
                        applied = 0;
                    }
                } else if (auto_fix_) {
                    // Nothing here can change the project, so no fix counts as applied; the next round still
                    // tests again, which shows whether anything else (a redeploy) mended it.
                    test_feedback_loop_log().info("TestLoop: auto_fix mode \u2014 {} fixes to apply",
                                                  plan.items.size());
                }
                generator().save_to_memory(plan, user_id);
            }
            it.fix_plan = plan;
            it.fixes_applied = applied;
            it.duration_ms = browser_util::elapsed_ms(round_start);
            result.iterations.push_back(it);
            result.total_fixes_applied += applied;
            save_feedback(it.test_report, plan.summary(), user_id);
            if (applied == 0 && !auto_fix_) {
                test_feedback_loop_log().info("TestLoop: no fixes applied (auto_fix=False) \u2014 stopping");
                result.stopped_reason = "no_fixes_applied";
                break;
            }
        }
        if (result.stopped_reason.empty()) result.stopped_reason = "max_iterations";
    } catch (const std::exception& e) {
        test_feedback_loop_log().error("TestLoop failed: {}", e.what());
        result.stopped_reason = std::string("error: ") + e.what();
    }
    try {
        tester().close();
    } catch (const std::exception&) {
        // closing is best effort
    }
    result.total_iterations = static_cast<int>(result.iterations.size());
    result.final_passed = !result.iterations.empty() && result.iterations.back().test_passed;
    result.duration_ms = browser_util::elapsed_ms(t0);
    test_feedback_loop_log().info("TestLoop completed: {} ({} iterations, {} fixes, reason={})",
                                  result.final_passed ? "PASSED" : "FAILED", result.total_iterations,
                                  result.total_fixes_applied, result.stopped_reason);
    return result;
}

}  // namespace pipeline::modules::quality
