/*
 * Builds a fix plan in one pass. generate() flattens a test report into small JSON failures,
 * item_for() turns each into a FixItem, and the list is then sorted and counted. item_for() tries
 * memory first and falls through to analyze_with_ai() when there is no strong match or the lookup
 * throws. Errors from either source end as text and a lower confidence inside the item, so one bad
 * lookup or reply does not cost the rest of the plan. save_to_memory() is a separate step that the
 * caller runs on a finished plan.
 */
#include "pipeline/modules/quality/fix_plan.h"

#include <algorithm>
#include <chrono>

#include "common/clock.h"
#include "common/log.h"
#include "common/num.h"
#include "common/pyform.h"
#include "common/text.h"
#include "pipeline/ai_client/llm_provider.h"
#include "pipeline/brain/memory/feedback_receiver.h"
#include "pipeline/brain/memory/snapshot_matcher.h"
#include "pipeline/modules/quality/browser_test_util.h"

namespace pipeline::modules::quality {

using common::Json;

namespace {

spdlog::logger& fix_plan_log() { return common::logger("pipeline.modules.quality.fix_plan"); }

// Matched as plain substrings against lower-cased text, so a new entry must be written in lower
// case or it can never match.
constexpr std::array<std::string_view, 10> CRITICAL_MARKERS = {
    "500", "502", "503", "crash", "uncaught", "typeerror", "referenceerror", "syntaxerror", "unhandled", "fatal"};

// Lower ranks sort first. A severity outside the three known ones gets 3 and lands at the end.
int severity_rank(const std::string& s) {
    if (s == "critical") return 0;
    if (s == "warning") return 1;
    if (s == "info") return 2;
    return 3;
}

std::string fmt2(double x) { return fmt::format("{:.2f}", x); }

}  // namespace

// Markers are checked before the type, so the wording of the error outweighs its kind: a type of
// "other" with "FATAL error" is critical, while "xhr 404: GET /api/x" holds no marker and stays a
// warning as a network_error.
std::string failure_severity(const std::string& type, const std::string& error) {
    const std::string e = common::lower(error);
    for (auto m : CRITICAL_MARKERS)
        if (e.find(m) != std::string::npos) return "critical";
    if (type == "test_failure" || type == "console_error" || type == "network_error") return "warning";
    return "info";
}

// Leaves out generated_at and, for each item, code_suggestion and past_fix_content; a reader who
// needs those must take them from the structs.
Json FixPlan::to_dict() const {
    Json list = Json::array();
    for (const auto& i : items)
        list.push_back({{"severity", i.severity},
                        {"title", i.title},
                        {"root_cause", i.root_cause},
                        {"suggested_fix", i.suggested_fix},
                        {"files_to_edit", i.files_to_edit},
                        {"past_fix_id", i.past_fix_id},
                        {"confidence", i.confidence}});
    return {{"url", url},
            {"total_issues", total_issues},
            {"critical_count", critical_count},
            {"warning_count", warning_count},
            {"info_count", info_count},
            {"reused_from_memory", reused_from_memory},
            {"generation_time_ms", generation_time_ms},
            {"items", list}};
}

std::string FixPlan::summary() const {
    std::vector<std::string> lines = {
        "=== Fix Plan for " + url + " ===",
        "Total issues: " + std::to_string(total_issues) + " (critical=" + std::to_string(critical_count) +
            ", warning=" + std::to_string(warning_count) + ", info=" + std::to_string(info_count) + ")",
        "Reused from memory: " + std::to_string(reused_from_memory)};
    for (const auto& i : items) {
        const char* mark = i.severity == "critical"  ? "\U0001F534"
                           : i.severity == "warning" ? "\U0001F7E1"
                           : i.severity == "info"    ? "\U0001F535"
                                                     : "\u26AA";
        // A non-empty past_fix_id is the sole sign of reuse, both for this tag and for the count
        // made in generate().
        lines.push_back(std::string("  ") + mark + " [" + common::upper(i.severity) + "] " + i.title +
                        (i.past_fix_id.empty() ? "" : " [FROM MEMORY]"));
        lines.push_back("     Root cause: " + i.root_cause);
        lines.push_back("     Fix: " + i.suggested_fix);
        if (!i.files_to_edit.empty()) lines.push_back("     Files: " + common::join(i.files_to_edit, ", "));
    }
    return common::join(lines, "\n");
}

FixPlanGenerator::FixPlanGenerator(std::shared_ptr<ai_client::LLMProvider> ai_provider,
                                   std::shared_ptr<brain::memory::SnapshotMatcher> snapshot_matcher,
                                   std::shared_ptr<brain::memory::FeedbackReceiver> feedback_receiver)
    : ai_(std::move(ai_provider)), matcher_(std::move(snapshot_matcher)), receiver_(std::move(feedback_receiver)) {}

FixPlanGenerator::~FixPlanGenerator() = default;

// Creates the provider once and keeps it for later calls. The check and the assignment are not
// locked, which is why a generator belongs to one thread at a time; matcher() and receiver() work
// the same way.
ai_client::LLMProvider& FixPlanGenerator::ai() {
    if (!ai_) ai_ = std::make_shared<ai_client::ClaudeAPIProvider>("sonnet", 60);
    return *ai_;
}

brain::memory::SnapshotMatcher& FixPlanGenerator::matcher() {
    if (!matcher_) matcher_ = std::make_shared<brain::memory::SnapshotMatcher>();
    return *matcher_;
}

brain::memory::FeedbackReceiver& FixPlanGenerator::receiver() {
    if (!receiver_) receiver_ = std::make_shared<brain::memory::FeedbackReceiver>();
    return *receiver_;
}

// Failures are handled one after another, each with a memory lookup and perhaps an AI call, so the
// run time grows with their number. A report without failures gives an empty plan with zero
// counts.
FixPlan FixPlanGenerator::generate(const TestReport& report, const Json& project_context, const std::string& user_id) {
    const auto t0 = std::chrono::steady_clock::now();
    FixPlan plan;
    plan.url = report.url;
    plan.generated_at = common::iso_local(common::now());

    std::vector<Json> failures;
    // Passed steps are skipped, and a test case with several failed steps gives one failure for
    // each. The type strings set here must match those tested in failure_severity() and
    // item_for().
    for (const auto& tc : report.test_cases)
        for (const auto& s : tc.steps)
            if (!s.passed)
                failures.push_back({{"type", "test_failure"},
                                    {"error", s.error},
                                    {"test_case", tc.name},
                                    {"step", s.step_number},
                                    {"action", s.action},
                                    {"target", s.target},
                                    {"expected", s.expected},
                                    {"actual", s.actual}});
    for (const auto& e : report.console_errors) failures.push_back({{"type", "console_error"}, {"error", e}});
    for (const auto& e : report.network_errors) failures.push_back({{"type", "network_error"}, {"error", e}});

    for (const auto& f : failures) plan.items.push_back(item_for(f, project_context, user_id));
    // The sort must be stable: within one severity, items keep the order of collection, which is
    // steps, then console errors, then network errors.
    std::stable_sort(plan.items.begin(), plan.items.end(), [](const FixItem& a, const FixItem& b) {
        return severity_rank(a.severity) < severity_rank(b.severity);
    });
    plan.total_issues = static_cast<int>(plan.items.size());
    // The counts come from the finished items. failure_severity() returns only these three values,
    // so the three counts add up to total_issues.
    for (const auto& i : plan.items) {
        if (i.severity == "critical") ++plan.critical_count;
        else if (i.severity == "warning") ++plan.warning_count;
        else if (i.severity == "info") ++plan.info_count;
        if (!i.past_fix_id.empty()) ++plan.reused_from_memory;
    }
    plan.generation_time_ms = browser_util::elapsed_ms(t0);
    return plan;
}

// Severity and title always come from the current failure; only cause, fix, files and confidence
// depend on whether memory or the AI answers.
FixItem FixPlanGenerator::item_for(const Json& failure, const Json& project_context, const std::string& user_id) {
    const std::string type = common::json_text(failure, "type");
    const std::string error = common::json_text(failure, "error");
    FixItem item;
    item.severity = failure_severity(type, error);
    if (type == "test_failure") item.title = common::json_text(failure, "test_case") + ": " +
                                             common::json_text(failure, "action") + " failed";
    else if (type == "console_error") item.title = "Console error: " + common::cp_prefix(error, 80);
    else if (type == "network_error") item.title = "Network error: " + common::cp_prefix(error, 80);
    else item.title = "Unknown issue: " + common::cp_prefix(browser_util::prompt_json(failure), 80);

    // Builds the search text from the parts that are present. A failed click gives "test_failure
    // Element not found: #submit Login click #submit"; a console error has no test case, action or
    // target and gives just its type and error.
    std::vector<std::string> parts;
    for (const std::string& p : {type, error, common::json_text(failure, "test_case")})
        if (!p.empty()) parts.push_back(p);
    const std::string action = common::json_text(failure, "action"), target = common::json_text(failure, "target");
    if (!action.empty() || !target.empty()) parts.push_back(action + " " + target);
    const std::string search = common::join(parts, " ");

    try {
        const brain::memory::MatchResult m = matcher().match(search, "browser_test_failure", user_id, 3, 0.5);
        // A match that is neither exact nor marked "reuse" is ignored, and the failure goes to the
        // AI instead. The first match is taken as the best, so this relies on the matcher's order.
        if (!m.matches.empty() && (m.has_exact_match || m.suggested_action == "reuse")) {
            const auto& best = m.matches.front();
            fix_plan_log().info("FixPlan: found past fix in memory (score={:.2f}, action={})",
                                best.similarity, m.suggested_action);
            item.root_cause = "Similar issue found in memory (score=" + fmt2(best.similarity) + ")";
            item.suggested_fix = best.content;
            item.past_fix_id = best.snapshot_id;
            item.past_fix_content = best.content;
            item.confidence = best.similarity;
            return item;
        }
    } catch (const std::exception& e) {
        // A failed lookup is only logged at debug level, and control goes on to the AI call below.
        fix_plan_log().debug("FixPlan: memory match failed: {}", e.what());
    }
    analyze_with_ai(failure, project_context, item);
    return item;
}

// Fills the item in place and reports trouble through its text and confidence: 0.7 for a reply
// that was read, 0.4 for one that could not be parsed, 0.3 when the call itself failed.
void FixPlanGenerator::analyze_with_ai(const Json& failure, const Json& project_context, FixItem& item) {
    std::vector<std::string> lines = {"Analyze this browser test failure and suggest a fix.", "",
                                      "Failure: " + browser_util::prompt_json(failure)};
    // Without a context both project lines are left out. With one they are both written, and an
    // unnamed project appears as "unknown".
    if (project_context.is_object() && !project_context.empty()) {
        const Json spec = project_context.value("spec", Json::object());
        const Json arch = project_context.value("architecture", Json::object());
        lines.push_back("Project: " + common::json_text(spec, "project_name", "unknown"));
        // The pipeline's architecture map carries no tech_stack, so this line is usually empty.
        const bool has_stack = arch.is_object() && arch.contains("tech_stack");
        lines.push_back("Tech stack: " + (has_stack ? common::cp_prefix(browser_util::prompt_json(arch["tech_stack"]), 300) : ""));
    }
    lines.insert(lines.end(), {"Return JSON:", "{", "  \"root_cause\": \"why this happened\",",
                               "  \"suggested_fix\": \"how to fix it\",",
                               "  \"files_to_edit\": [\"file1.py\", \"file2.tsx\"],",
                               "  \"code_suggestion\": \"code snippet if applicable\"", "}", "",
                               "Return ONLY valid JSON, no explanation."});
    std::string reply;
    try {
        reply = ai().generate(common::join(lines, "\n"));
    } catch (const std::exception& e) {
        item.root_cause = std::string("Auto-analysis unavailable: ") + e.what();
        item.suggested_fix = "Manual investigation required";
        item.confidence = 0.3;
        return;
    }
    // Cuts from the first opening brace to the last closing one, which drops prose around the
    // object. In 'Here: {"a": 1} ok' these are at 6 and 13, so 8 characters are parsed.
    const auto first = reply.find('{');
    const auto last = reply.rfind('}');
    try {
        // Also catches a closing brace that comes before the opening one, where the length below
        // would wrap around. Throwing here sends these replies to the same fallback as a parse
        // error.
        if (first == std::string::npos || last == std::string::npos || last < first)
            throw std::invalid_argument("no JSON object");
        const Json v = common::parse_json(std::string_view(reply).substr(first, last - first + 1));
        if (!v.is_object()) throw std::invalid_argument("not a JSON object");
        // The defaults also cover values of the wrong type: a root_cause of 5 becomes "Unknown",
        // and the item still gets 0.7.
        item.root_cause = common::json_text(v, "root_cause", "Unknown");
        item.suggested_fix = common::json_text(v, "suggested_fix", "Manual fix needed");
        if (v.contains("files_to_edit") && v["files_to_edit"].is_array())
            for (const auto& f : v["files_to_edit"])
                if (f.is_string()) item.files_to_edit.push_back(f.get<std::string>());
        item.code_suggestion = common::json_text(v, "code_suggestion");
        item.confidence = 0.7;
    } catch (const std::exception&) {
        item.root_cause = "AI response could not be parsed";
        // The start of the raw reply becomes the suggested fix, so an answer given in prose still
        // reaches the reader.
        const std::string head = common::cp_prefix(reply, 500);
        item.suggested_fix = head.empty() ? "Manual fix needed" : head;
        // Drops names already copied if the failure came later, so raw text is not paired with a
        // partly read file list.
        item.files_to_edit.clear();
        item.confidence = 0.4;
    }
}

// Saves every item in the plan, including those that came from memory.
int FixPlanGenerator::save_to_memory(const FixPlan& plan, const std::string& user_id) {
    int saved = 0;
    // The try block surrounds the whole loop. An item that is refused is just not counted and the
    // next one follows, but an exception ends the saving, and the count reached so far is
    // returned.
    try {
        for (const auto& i : plan.items) {
            const std::string message = "[BROWSER_TEST_FIX] " + i.title + "\nRoot cause: " + i.root_cause +
                                        "\nFix: " + i.suggested_fix + "\nFiles: " + common::join(i.files_to_edit, ", ") +
                                        "\nSeverity: " + i.severity;
            if (receiver().receive("Browser test failure at " + plan.url, message, "browser_test_fix_plan", user_id).saved)
                ++saved;
        }
        fix_plan_log().info("FixPlan: saved {}/{} items to memory", saved, plan.items.size());
    } catch (const std::exception& e) {
        fix_plan_log().debug("FixPlan: saving stopped: {}", e.what());
    }
    return saved;
}

}  // namespace pipeline::modules::quality
