// The browser-test entry: the test-and-fix loop over a real headless browser, with the runner's memory for
// known bugs and feedback.

#include <iostream>
#include <memory>

#include "pipeline/brain/memory/feedback_receiver.h"
#include "pipeline/brain/memory/snapshot_matcher.h"
#include "pipeline/modules/quality/browser_tester.h"
#include "pipeline/modules/quality/fix_plan.h"
#include "pipeline/modules/quality/test_feedback_loop.h"
#include "pipeline/runner/pipeline_stages.h"

namespace pipeline::runner {

using common::Json;

std::function<Json(Anvilrun&, const std::string&, const std::vector<std::string>&, const Json&,
                   const BrowserTestSettings&)>
StageModules::standard_browser_test() {
    return [](Anvilrun& runner, const std::string& url, const std::vector<std::string>& features, const Json& context,
              const BrowserTestSettings& settings) {
        // The runner owns its matcher and receiver and outlives the loop: hand them over without ownership.
        std::shared_ptr<brain::memory::SnapshotMatcher> matcher(
            std::shared_ptr<void>(), const_cast<brain::memory::SnapshotMatcher*>(&runner.snapshot_matcher()));
        std::shared_ptr<brain::memory::FeedbackReceiver> receiver(
            std::shared_ptr<void>(), const_cast<brain::memory::FeedbackReceiver*>(&runner.feedback_receiver()));
        auto tester = std::make_shared<modules::quality::AIBrowserTester>(settings.headless, std::filesystem::path(),
                                                                          settings.timeout_per_test);
        auto generator = std::make_shared<modules::quality::FixPlanGenerator>(nullptr, matcher, receiver);
        // The browser layer reports its progress on standard output, which belongs to the program's result
        // (the command prints its JSON there): send those lines to standard error while the loop runs.
        struct StdoutToStderr {
            std::streambuf* saved = std::cout.rdbuf(std::cerr.rdbuf());
            ~StdoutToStderr() { std::cout.rdbuf(saved); }
        } redirect;
        modules::quality::TestFeedbackLoop loop(settings.max_iterations, settings.auto_fix, nullptr, tester, generator,
                                                receiver);
        return loop.run(url, features, context, "").to_dict();
    };
}

}  // namespace pipeline::runner
