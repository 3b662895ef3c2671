// How the runner judges each stage after the build from what the stage reported. A checklist never
// decides: it only lists what a release would want.

#include <array>

#include "common/text.h"
#include "pipeline/runner/anvilrun.h"

namespace pipeline::runner {

using common::Json;

namespace {

const Json& entry(const Json& map, const char* key) {
    static const Json none;
    return map.is_object() && map.contains(key) ? map[key] : none;
}

bool is_true(const Json& map, const char* key) {
    const Json& v = entry(map, key);
    return v.is_boolean() && v.get<bool>();
}

// The reason a report gives for having done nothing, or empty when it did something.
std::string skip_reason(const Json& report, const char* fallback) {
    if (report.is_null()) return fallback;
    const Json& skipped = entry(report, "skipped");
    if (skipped.is_string()) return skipped.get<std::string>();
    if (skipped.is_boolean() && skipped.get<bool>()) {
        const std::string reason = common::json_text(report, "reason");
        return reason.empty() ? fallback : reason;
    }
    return "";
}

std::string error_text(const Json& value) {
    const Json& e = entry(value, "error");
    if (e.is_string()) return e.get<std::string>();
    return e.is_null() ? "" : common::dumps(e);
}

// The stage's verdict, already "skipped" when its report says it did nothing.
StageVerdict make(const char* stage, const Json& report, const char* fallback) {
    StageVerdict v;
    v.stage = stage;
    v.reason = skip_reason(report, fallback);
    if (!v.reason.empty()) v.outcome = StageVerdict::Outcome::skipped;
    return v;
}

void fail(StageVerdict& v, std::string error) {
    v.outcome = StageVerdict::Outcome::failed;
    if (!error.empty()) v.errors.push_back(std::move(error));
}

}  // namespace

StageVerdict quality_verdict(const Json& report) {
    StageVerdict v = make("quality", report, "no quality report");
    if (v.outcome == StageVerdict::Outcome::skipped) return v;
    for (const char* analyser : {"lint", "security", "dependencies", "performance", "audit"}) {
        const Json& e = entry(report, analyser);
        if (e.is_null()) continue;
        if (const std::string err = error_text(e); !err.empty()) {
            fail(v, std::string("Quality: ") + analyser + " failed: " + err);
        } else if (!is_true(e, "passed")) {
            fail(v, std::string("Quality: ") + analyser + " did not pass");
        }
    }
    return v;
}

StageVerdict deploy_verdict(const Json& result) {
    StageVerdict v = make("deploy", result, "no deployment");
    if (v.outcome == StageVerdict::Outcome::skipped) return v;
    const std::array<std::pair<const char*, const char*>, 3> steps = {
        {{"build", "success"}, {"deploy", "success"}, {"monitor", "passed"}}};
    bool ran = false;
    for (const auto& [step, key] : steps) {
        const Json& e = entry(result, step);
        if (!e.is_object()) continue;
        ran = true;
        if (!error_text(e).empty() || !is_true(e, key)) fail(v, "");
    }
    if (!ran) {
        v.outcome = StageVerdict::Outcome::skipped;
        v.reason = "nothing was deployed";
    }
    return v;
}

StageVerdict browser_verdict(const Json& result) {
    StageVerdict v = make("browser_test", result, "disabled in config");
    if (v.outcome == StageVerdict::Outcome::skipped) return v;
    // The stage itself records "Browser test failed: {reason} (n issues)" for a loop that did not pass.
    if (const std::string err = error_text(result); !err.empty()) fail(v, "Browser test failed: " + err);
    else if (!is_true(result, "final_passed")) fail(v, "");
    return v;
}

StageVerdict docs_verdict(const Json& report) {
    StageVerdict v = make("monitor", report, "no documentation report");
    if (v.outcome == StageVerdict::Outcome::skipped) return v;
    const Json& failures = entry(report, "failures");
    if (!failures.is_array()) return v;
    for (const auto& f : failures) {
        fail(v, "Docs: " + common::json_text(f, "generator", "generator") + " failed: " +
                    common::json_text(f, "error", "it reported a failure"));
    }
    return v;
}

}  // namespace pipeline::runner
