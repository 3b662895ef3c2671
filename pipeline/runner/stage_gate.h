#pragma once
// The gate at the end of every pipeline stage: a human gate shows the stage's summary and options and asks
// for approval or an option number; an automatic gate judges the output by registered criteria or by the
// default rules, and for the build also makes sure the generated project carries its two safety modules.
// The gate keeps the ordered stage list, the run's position in it and every result it judged.
//
// A gate is used by one run at a time; the human check blocks on its input stream until an answer or end
// of input arrives.

#include <functional>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::runner {

enum class GateType { HUMAN_APPROVAL, AUTO };
enum class StageStatus { PASS, FAIL, PENDING };

// "human_approval" / "auto"; "pass" / "fail" / "pending".
std::string to_text(GateType type);
std::string to_text(StageStatus status);

struct StageResult {
    std::string stage_name;
    StageStatus status = StageStatus::PENDING;
    GateType gate_type = GateType::AUTO;
    common::Json data = common::Json::object();  // the stage's output; `selected_option` after a human gate
    std::string message;                         // set by the gate
    int retries = 0;
    int max_retries = 3;

    bool passed() const { return status == StageStatus::PASS; }
    bool failed() const { return status == StageStatus::FAIL; }
    common::Json to_dict() const;
};

struct StageInfo {
    std::string name;
    GateType gate = GateType::AUTO;
    std::string description;
};

// intake, design, planning (human), build, deploy, monitor (automatic).
extern const std::vector<StageInfo> PIPELINE_STAGES;

using AutoCriterion = std::function<bool(const common::Json& data)>;

class OutputGuardrailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StageGate {
public:
    // Empty stages: PIPELINE_STAGES. Null streams: standard input and output.
    explicit StageGate(std::vector<StageInfo> stages = {}, std::map<std::string, AutoCriterion> auto_criteria = {},
                       bool auto_approve = false, std::istream* in = nullptr, std::ostream* out = nullptr);

    // The stage at the current index, or {"completed", auto, "Pipeline completed"} past the end.
    StageInfo current_stage() const;
    bool is_complete() const;
    double progress_pct() const;

    // Judges the result, sets its status and message, and appends a copy to `results`.
    bool check_gate(StageResult& result);
    // {previous, current, progress, is_complete}
    common::Json advance_stage();
    // {current_stage, stage_index, total_stages, progress_pct, is_complete, results}
    common::Json get_summary() const;
    void reset();

    bool auto_approve() const { return auto_approve_; }
    const std::vector<StageInfo>& stages() const { return stages_; }
    std::size_t current_stage_index() const { return index_; }
    const std::vector<StageResult>& results() const { return results_; }

private:
    bool human_check(StageResult& result);
    bool auto_check(StageResult& result);

    std::vector<StageInfo> stages_;
    std::map<std::string, AutoCriterion> criteria_;
    bool auto_approve_;
    std::istream* in_;
    std::ostream* out_;
    std::size_t index_ = 0;
    std::vector<StageResult> results_;
};

// Warnings for a build whose scaffold lacks the token-limit guard or the checkpoint module.
std::vector<std::string> check_safety_guards(const common::Json& data);
// Warnings for a stage output missing its required fields; with `strict` it throws OutputGuardrailError
// instead of returning them.
std::vector<std::string> validate_stage_output(const std::string& stage, const common::Json& data,
                                               bool strict = false);

}  // namespace pipeline::runner
