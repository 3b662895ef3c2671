// How the runner judges each stage after the build from what the stage reported. A checklist never
// decides: it only lists what a release would want.

#include <array>

#include "common/text.h"
#include "pipeline/runner/anvilrun.h"

namespace pipeline::runner {

using common::Json;

namespace {

// Returns a null value when the key is absent or the map is not an object, so lookups can be
// chained without checks: a missing "test_result" simply makes "tests_failed" null as well. The
// null is static because a reference to it is handed out; a found value lives only as long as the
// map passed in.
const Json& entry(const Json& map, const char* key) {
    static const Json none;
    return map.is_object() && map.contains(key) ? map[key] : none;
}

// Strict on purpose of type: a number 1 or the string "true" does not count as true.
bool is_true(const Json& map, const char* key) {
    const Json& v = entry(map, key);
    return v.is_boolean() && v.get<bool>();
}

// The reason a report gives for having done nothing, or empty when it did something.
std::string skip_reason(const Json& report, const char* fallback) {
    // "skipped" may be a string, which is itself the reason, or true, with the reason in a
    // separate field. {"skipped": true} without a reason yields the fallback, so the result is not
    // empty and the caller still sees a skip.
    if (report.is_null()) return fallback;
    const Json& skipped = entry(report, "skipped");
    if (skipped.is_string()) return skipped.get<std::string>();
    if (skipped.is_boolean() && skipped.get<bool>()) {
        const std::string reason = common::json_text(report, "reason");
        return reason.empty() ? fallback : reason;
    }
    return "";
}

// An error that is not a string is dumped as JSON, so a structured one still counts as an error;
// only an absent, null or empty-string error gives empty text.
std::string error_text(const Json& value) {
    const Json& e = entry(value, "error");
    if (e.is_string()) return e.get<std::string>();
    return e.is_null() ? "" : common::dumps(e);
}

// The stage's verdict, already "skipped" when its report says it did nothing.
StageVerdict make(const char* stage, const Json& report, const char* fallback) {
    // Without a skip the outcome keeps its default, and the callers change it only when they find
    // a failure or that nothing ran.
    StageVerdict v;
    v.stage = stage;
    v.reason = skip_reason(report, fallback);
    if (!v.reason.empty()) v.outcome = StageVerdict::Outcome::skipped;
    return v;
}

// What a failed analyser's report says about why: its counts and the complaints of the tools that did not
// pass ("issues=42, fixed=0; flake8: app/main.py:1:1: F401 ..."); empty when it says nothing.
std::string analyser_detail(const Json& e) {
    std::vector<std::string> counts;
    for (const char* key : {"total_issues", "total_fixed", "critical", "high", "vulnerabilities", "outdated",
                            "unused", "checks_failed", "score", "grade"}) {
        const Json& v = entry(e, key);
        // Only single values are printed; nested ones would not fit a short "name=value" list.
        if (v.is_null() || v.is_object() || v.is_array()) continue;
        std::string name = key;
        if (name == "total_issues") name = "issues";
        else if (name == "total_fixed") name = "fixed";
        counts.push_back(name + "=" + (v.is_string() ? v.get<std::string>() : common::dumps(v)));
    }
    std::vector<std::string> parts;
    if (!counts.empty()) parts.push_back(common::join(counts, ", "));
    // Every failing tool with the complaints its entry keeps (the stage keeps the first few of each), so a
    // faulty project's causes are all named.
    const Json& failing = entry(e, "failing");
    if (failing.is_array()) {
        for (const auto& tool : failing) {
            const std::string name = common::json_text(tool, "tool", "tool");
            const Json& issues = entry(tool, "issues");
            std::vector<std::string> said;
            // A missing list is replaced by an empty one, so the loop needs no separate check.
            // Entries that are not strings are passed over.
            for (const auto& i : issues.is_array() ? issues : Json::array()) {
                if (i.is_string()) said.push_back(common::cp_prefix(i.get<std::string>(), 200));
            }
            // Actual complaints win over the missing-tool flag. A tool "flake8" with no complaints
            // and "tool_missing" true reads "flake8: not installed"; without the flag it reads
            // "flake8: did not pass".
            if (!said.empty()) {
                parts.push_back(name + ": " + common::join(said, "; "));
            } else if (entry(tool, "tool_missing").is_boolean() && entry(tool, "tool_missing").get<bool>()) {
                parts.push_back(name + ": not installed");
            } else {
                parts.push_back(name + ": did not pass");
            }
        }
    }
    return common::join(parts, "; ");
}

// The outcome turns to failed even when the message is empty, which callers use when they have no
// text to add. Repeated calls append messages, and none of them turns the outcome back.
void fail(StageVerdict& v, std::string error) {
    v.outcome = StageVerdict::Outcome::failed;
    if (!error.empty()) v.errors.push_back(std::move(error));
}

}  // namespace

// Adds up the test counts of all tasks: one failed test anywhere fails the stage, and a stage in
// which no test ran is skipped rather than passed.
StageVerdict test_verdict(const Json& build_result) {
    StageVerdict v;
    v.stage = "test";
    std::size_t ran = 0;
    const Json& tasks = entry(build_result, "task_results");
    for (const auto& task : tasks.is_array() ? tasks : Json::array()) {
        const Json& tests = entry(task, "test_result");
        const Json& passed = entry(tests, "tests_passed");
        const Json& failed = entry(tests, "tests_failed");
        // Only counts stored as unsigned integers are read; a missing, negative or signed value
        // adds nothing. A C++ int put into the JSON is stored as signed, so whoever fills these
        // fields has to use an unsigned type.
        ran += (passed.is_number_unsigned() ? passed.get<std::size_t>() : 0) +
               (failed.is_number_unsigned() ? failed.get<std::size_t>() : 0);
        // Collected before the check for failures below, so gaps in a task that passed are
        // reported too.
        const Json& unmeasured = entry(tests, "not_measured");
        for (const auto& u : unmeasured.is_array() ? unmeasured : Json::array()) {
            if (u.is_string()) v.not_measured.push_back("test: " + u.get<std::string>());
        }
        if (!failed.is_number_unsigned() || failed.get<std::size_t>() == 0) continue;
        v.outcome = StageVerdict::Outcome::failed;
        const Json& failures = entry(tests, "failures");
        bool named = false;
        for (const auto& f : failures.is_array() ? failures : Json::array()) {
            const std::string text = common::json_text(f, "text");
            if (text.empty()) continue;
            v.errors.push_back("Test: " + text);
            named = true;
        }
        // A failure always leaves at least one message. With 2 failed and no usable text, "task_1"
        // gives "Test: task task_1: 2 test files failed".
        if (!named) {
            v.errors.push_back("Test: task " + common::json_text(task, "task_id", common::dumps(entry(task, "task_id"))) +
                               ": " + std::to_string(failed.get<std::size_t>()) + " test files failed");
        }
    }
    if (ran == 0 && v.outcome != StageVerdict::Outcome::failed) {
        v.outcome = StageVerdict::Outcome::skipped;
        v.reason = "no generated test ran";
    }
    return v;
}

// Each analyser is judged on its own and failures add up, so one bad analyser does not hide the
// next. An analyser absent from the report is passed over.
StageVerdict quality_verdict(const Json& report) {
    StageVerdict v = make("quality", report, "no quality report");
    if (v.outcome == StageVerdict::Outcome::skipped) return v;
    for (const char* analyser : {"lint", "security", "dependencies", "performance", "audit"}) {
        const Json& e = entry(report, analyser);
        if (e.is_null()) continue;
        const Json& findings = entry(e, "findings");
        // Keyed by name; the loop visits the values. Findings are copied before the analyser is
        // judged, so they survive even when it passed.
        if (findings.is_object()) {
            for (const auto& found : findings) {
                const Json& issues = entry(found, "issues");
                if (!issues.is_array()) continue;
                for (const auto& i : issues)
                    if (i.is_string())
                        v.findings.push_back(std::string(analyser) + ": " + i.get<std::string>());
            }
        }
        const Json& unmeasured = entry(e, "not_measured");
        for (const auto& u : unmeasured.is_array() ? unmeasured : Json::array()) {
            if (u.is_string()) v.not_measured.push_back(std::string(analyser) + ": " + u.get<std::string>());
        }
        // Not measured is neither pass nor fail, so the analyser leaves the loop before "passed"
        // is looked at. The general note is added only if no list of reasons came with it. A
        // report without "measured" is judged normally.
        if (const Json& measured = entry(e, "measured"); measured.is_boolean() && !measured.get<bool>()) {
            if (!unmeasured.is_array() || unmeasured.empty())
                v.not_measured.push_back(std::string(analyser) + ": not measured");
            continue;
        }
        // An explicit error takes precedence over "passed". Otherwise a missing "passed" counts as
        // a failure: {"passed": false, "total_issues": 42} under "lint" gives "Quality: lint did
        // not pass (issues=42)".
        if (const std::string err = error_text(e); !err.empty()) {
            fail(v, std::string("Quality: ") + analyser + " failed: " + err);
        } else if (!is_true(e, "passed")) {
            const std::string detail = analyser_detail(e);
            fail(v, std::string("Quality: ") + analyser + " did not pass" + (detail.empty() ? "" : " (" + detail + ")"));
        }
    }
    return v;
}

StageVerdict deploy_verdict(const Json& result) {
    StageVerdict v = make("deploy", result, "no deployment");
    if (v.outcome == StageVerdict::Outcome::skipped) return v;
    // Each step is paired with the field that reports its success, as monitoring uses "passed"
    // where the others use "success".
    const std::array<std::pair<const char*, const char*>, 3> steps = {
        {{"build", "success"}, {"deploy", "success"}, {"monitor", "passed"}}};
    bool ran = false;
    for (const auto& [step, key] : steps) {
        const Json& e = entry(result, step);
        // A step that had nothing to act on (no health cycle without a deployment) neither passes nor fails.
        if (!e.is_object() || e.contains("skipped")) continue;
        ran = true;
        // The message is left empty, so a failed deployment adds no error text to this verdict.
        if (!error_text(e).empty() || !is_true(e, key)) fail(v, "");
    }
    // Reached when every step was absent or skipped. A successful build alone is enough to avoid
    // this, even with the other two skipped.
    if (!ran) {
        v.outcome = StageVerdict::Outcome::skipped;
        v.reason = "nothing was deployed";
    }
    return v;
}

StageVerdict browser_verdict(const Json& result) {
    // A null result means the stage was disabled. Otherwise an error fails it with that text, and
    // a "final_passed" that is missing or not true fails it without any.
    StageVerdict v = make("browser_test", result, "disabled in config");
    if (v.outcome == StageVerdict::Outcome::skipped) return v;
    // The stage itself records "Browser test failed: {reason} (n issues)" for a loop that did not pass.
    if (const std::string err = error_text(result); !err.empty()) fail(v, "Browser test failed: " + err);
    else if (!is_true(result, "final_passed")) fail(v, "");
    return v;
}

StageVerdict docs_verdict(const Json& report) {
    StageVerdict v = make("docs", report, "no documentation report");
    if (v.outcome == StageVerdict::Outcome::skipped) return v;
    const Json& failures = entry(report, "failures");
    // Only entries in "failures" can fail this stage; a report without the list, or with an empty
    // one, keeps the default outcome.
    if (!failures.is_array()) return v;
    for (const auto& f : failures) {
        fail(v, "Docs: " + common::json_text(f, "generator", "generator") + " failed: " +
                    common::json_text(f, "error", "it reported a failure"));
    }
    return v;
}

}  // namespace pipeline::runner
