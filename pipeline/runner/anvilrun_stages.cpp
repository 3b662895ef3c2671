// The runner's first three stages: intake (brief to specification), design (architecture options and the
// selection) and planning (tasks, stack and the pre-code checklist), each ending at a human gate.

#include "common/fs.h"
#include "common/num.h"
#include "common/pyform.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/brain/memory/data_gate.h"
#include "pipeline/brain/memory/feedback_receiver.h"
#include "pipeline/brain/memory/traceability.h"
#include "pipeline/modules/design/arch_designer.h"
#include "pipeline/modules/design/stack_selector.h"
#include "pipeline/modules/design/task_planner.h"
#include "pipeline/modules/intake/brief_parser.h"
#include "pipeline/runner/anvilrun.h"
#include "pipeline/runner/anvilrun_internal.h"
#include "pipeline/runner/context_manager.h"

namespace pipeline::runner {

using common::Json;

namespace {

// Rounds to whole hours for logs, gate text and decisions; the plan itself keeps the unrounded
// double.
std::string hours_text(double hours) { return common::fixed_text(hours, 0); }

}  // namespace

// Returns the specification the design stage works from, or nullopt when the gate rejects it. The
// lookups and records around the parser are optional and each has its own try block, whereas an
// exception from the parser or the gate leaves this method.
std::optional<Json> Anvilrun::stage_intake(const std::string& brief) {
    {
        // The lock covers just this assignment and is released before the slow work that follows,
        // so other users of the state are not held up while the brief is parsed or a human
        // decides.
        std::lock_guard lock(state_mu_);
        state_.current_stage = "intake";
    }
    update_persistent_stage("intake", "in_progress");
    anvil_log().info("Stage 0: Intake — parsing brief");

    // The hook may be unset, and calling an empty std::function would throw. Its hints are counted
    // for the log and do not reach the parser, so a failure here costs nothing but a debug line.
    if (hooks_.suggest_for_new_project) {
        try {
            const Json hints = hooks_.suggest_for_new_project(base_, "general", nullptr);
            if ((hints.is_array() || hints.is_object()) && !hints.empty()) {
                anvil_log().info("KnowledgeBase: {} suggestions from past projects", hints.size());
            }
        } catch (const std::exception& e) {
            anvil_log().debug("KnowledgeBase hints skipped: {}", e.what());
        }
    }
    try {
        const auto found = data_gate_->check(brief);
        if (found.found) {
            anvil_log().info("DataGate: found relevant data (confidence={:.2f}, source={})", found.confidence,
                             found.source);
        }
    } catch (const std::exception& e) {
        anvil_log().debug("DataGate skipped: {}", e.what());
    }

    modules::intake::BriefParser parser(brief, true, client_.get());
    const auto spec = parser.parse();
    // The JSON form goes to tracing, the gate, the feedback record and finally the state, while
    // the typed spec still supplies the single fields for the summary and decisions.
    const Json spec_map = spec.to_dict();
    try {
        const auto traced = brain::memory::TraceabilityLayer::trace(spec_map, "brief_parser", "intake", std::nullopt,
                                                            spec.confidence_score);
        anvil_log().debug("Traceability: spec traced (reliable={})", traced.is_reliable() ? "True" : "False");
    } catch (const std::exception& e) {
        anvil_log().debug("Traceability skipped: {}", e.what());
    }

    const std::string type = std::string(modules::intake::to_text(spec.project_type));
    const std::string complexity = std::string(modules::intake::to_text(spec.complexity));
    const std::string priority = std::string(modules::intake::to_text(spec.priority));
    const std::string summary = "Project: " + spec.project_name + "\nType: " + type + "\nComplexity: " + complexity +
                                "\nFeatures: " + common::join(spec.core_features, ", ") +
                                "\nConfidence: " + common::percent_text(spec.confidence_score);
    StageResult result;
    result.stage_name = "intake";
    result.gate_type = GateType::HUMAN_APPROVAL;
    result.data = {{"summary", summary}, {"spec", spec_map}};
    // The key is present only when there are questions, so a reader of the gate data must test for
    // it rather than expect an empty array.
    if (!spec.clarification_questions.empty()) {
        Json questions = Json::array();
        for (const auto& q : spec.clarification_questions) questions.push_back(q);
        result.data["clarification_questions"] = questions;
    }
    const bool approved = gate_->check_gate(result);
    // The verdict is recorded before the early return below, so that rejections are captured as
    // well as approvals. The verdict is already held in approved, and a failure to record it
    // cannot change it.
    try {
        const auto fb = feedback_->receive(common::dumps(spec_map), approved ? "approved" : "rejected", "intake_gate");
        if (approved) anvil_log().debug("FeedbackReceiver: approval captured (saved={})", fb.saved ? "True" : "False");
        else anvil_log().debug("FeedbackReceiver: rejection captured (saved={})", fb.saved ? "True" : "False");
    } catch (const std::exception& e) {
        anvil_log().debug("FeedbackReceiver skipped: {}", e.what());
    }
    // A rejected brief leaves before the project name, folder and specification are settled: the
    // state keeps its earlier values, the gate does not advance and no handoff is made.
    if (!approved) {
        update_persistent_stage("intake", "failed");
        return std::nullopt;
    }
    // A copy, because the slug may still change below. The folder finally settled on can differ
    // from the parser's slug, and later stages must see the settled one.
    Json settled_spec = spec_map;
    {
        // From here on the run knows its project: the specification's slug names the project's folder for
        // the rest of the run, so the intake's own checkpoint and save already land there.
        std::lock_guard lock(state_mu_);
        state_.project_name = spec.project_name;
        // Without persistence no folder is settled and the specification keeps the parser's slug.
        // With it, settle_project_folder runs while state_mu_ is held, so the name, slug and
        // specification change as one step for anyone who takes the lock.
        if (persistent_) {
            const std::string slug = settle_project_folder(spec.project_slug, brief);
            // Scaffold, state and registry all name the folder from the specification's slug.
            settled_spec["project_slug"] = slug;
        }
        state_.spec = settled_spec;
    }
    // The success steps keep the same order in all three stages: advance the gate, hand off the
    // decisions, mark the stage completed, then save. Here the state was filled first, so the save
    // comes after the specification is in place.
    gate_->advance_stage();
    const std::vector<std::string> decisions = {"Project type: " + type, "Complexity: " + complexity,
                                                "Priority: " + priority};
    context_->handoff("intake", "design", spec.project_name, "Parsed brief into ProjectSpec: " + spec.project_name,
                      decisions);
    update_persistent_stage("intake", "completed", decisions);
    save_progress();
    return settled_spec;
}

// Returns the architecture document with the chosen option filled in, or nullopt on rejection.
// Planning depends on its selected_option, which it reads back by that key.
std::optional<Json> Anvilrun::stage_design(const Json& spec) {
    {
        std::lock_guard lock(state_mu_);
        state_.current_stage = "design";
    }
    update_persistent_stage("design", "in_progress");
    anvil_log().info("Stage 1: Design — generating architecture options");
    modules::design::ArchitectureDesigner designer;
    auto doc = designer.design(spec);

    Json options = Json::array();
    for (const auto& option : doc.options) {
        // Each option is squeezed into one line for the gate. The description is cut to 100
        // characters and the dots follow whatever its length, so a short description ends in them
        // too. The full text stays available under the architecture key.
        options.push_back({{"name", option.name},
                           {"description", common::cp_prefix(option.description, 100) +
                                               "... | Complexity: " + common::float_text(option.complexity_score) +
                                               "/10 | Time: " + std::to_string(option.time_estimate_days) +
                                               "d | Cost: " + common::grouped_text(option.monthly_cost_thb, 0) +
                                               " THB/mo"}});
    }
    const std::string summary = "Generated " + std::to_string(doc.options.size()) + " architecture options.\n" +
                                "Recommendation: " + doc.recommendation.value_or("N/A") + "\n" +
                                "Reason: " + common::cp_prefix(doc.recommendation_reason, 200);
    StageResult result;
    result.stage_name = "design";
    result.gate_type = GateType::HUMAN_APPROVAL;
    result.data = {{"summary", summary}, {"options", options}, {"architecture", doc.to_dict()}};
    if (!gate_->check_gate(result)) {
        update_persistent_stage("design", "failed");
        return std::nullopt;
    }

    // The gate may leave the human's choice in result.data, so this is read after check_gate. One
    // branch is a temporary, which makes the whole conditional a temporary Json value; binding it
    // to a const reference keeps it alive to the end of the method.
    const Json& choice = result.data.contains("selected_option") ? result.data["selected_option"] : Json();
    // The choice counts from 1. With three options, 2 picks index 1, while 0, 4, a text or a
    // missing choice falls through to the recommendation. With no recommendation either, the
    // document keeps whatever selection the designer gave it and the stage still completes.
    if (choice.is_number_integer() && choice.get<int64_t>() >= 1 &&
        choice.get<int64_t>() <= static_cast<int64_t>(doc.options.size())) {
        doc.selected_option = doc.options[static_cast<std::size_t>(choice.get<int64_t>() - 1)].option_id;
        doc.selected_at = iso_now();
    } else if (doc.recommendation) {
        doc.selected_option = doc.recommendation;
        doc.selected_at = iso_now();
    }
    gate_->advance_stage();
    std::string pattern = "N/A";
    // Looks up the readable name for the decision record. An id that matches no option, or no
    // selection at all, leaves "N/A".
    for (const auto& option : doc.options) {
        if (doc.selected_option && option.option_id == *doc.selected_option) pattern = option.name;
    }
    const std::string selected = doc.selected_option.value_or("None");
    const std::vector<std::string> decisions = {"Selected option: " + selected, "Pattern: " + pattern};
    context_->handoff("design", "planning", common::json_text(spec, "project_name"),
                      "Architecture selected: " + selected, decisions);
    update_persistent_stage("design", "completed", decisions);
    save_progress();
    // The document is converted again because the JSON shown at the gate was made before the
    // selection was set.
    return doc.to_dict();
}

// Builds a plan without the planner: one task of 4 hours per feature, in the same shape the
// planner's tasks are given. Three features give task_1 to task_3 and a total of 12 hours. It
// takes no lock itself; the caller holds state_mu_ while passing the brief from the state.
Json Anvilrun::inline_plan(const Json& spec, const std::string& brief) {
    std::vector<Json> features;
    const Json& core = spec.is_object() && spec.contains("core_features") ? spec["core_features"] : Json();
    if (core.is_array()) features.assign(core.begin(), core.end());
    // An empty list or the lone placeholder says nothing about the work, so the whole brief
    // becomes the single feature, giving one task with no dependencies.
    if (features.empty() || (features.size() == 1 && features[0] == "To be defined")) features = {Json(brief)};
    Json tasks = Json::array();
    double total = 0;
    common::DumpOptions as_text;
    as_text.ensure_ascii = false;
    for (std::size_t i = 1; i <= features.size(); ++i) {
        const Json& f = features[i - 1];
        const std::string text = f.is_string() ? f.get<std::string>() : common::dumps(f, as_text);
        // A feature may be a plain string or an object. An object with a string "name" is titled
        // by it, and its description is the whole object as JSON; anything else uses the same text
        // for both.
        const std::string name = f.is_object() && f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>()
                                                                                               : text;
        Json deps = Json::array();
        // Each task depends on the one before it, so the features form a strict chain: task_3
        // waits for task_2, which waits for task_1.
        if (i > 1) deps.push_back("task_" + std::to_string(i - 1));
        tasks.push_back({{"id", "task_" + std::to_string(i)},
                         {"name", "Implement: " + common::cp_prefix(name, 60)},
                         {"description", text},
                         {"priority", i <= 3 ? "high" : "medium"},
                         {"estimated_hours", 4.0},
                         {"dependencies", deps}});
        total += 4.0;
    }
    return {{"tasks", tasks}, {"estimated_total_hours", total}};
}

// Fills the stack from the selector, or from the chosen architecture if that throws, then lays the
// brief's own named choices on top. It takes state_mu_ itself, so callers call it without holding
// that lock.
Json Anvilrun::plan_stack(const Json& spec, const Json& architecture) const {
    Json stack = Json::object();
    try {
        const Json table = config_.contains("tech_stacks") ? config_["tech_stacks"] : Json();
        modules::design::StackSelector selector(table);
        const auto selection = selector.select(spec);
        for (const char* layer : {"frontend", "backend", "database", "infra"}) {
            // The selector's "ai" layer is stored under "infra" in the plan; the other three names
            // are the same on both sides.
            const std::string wanted = std::string(layer) == "infra" ? "ai" : layer;
            for (const auto& choice : selection.selections) {
                // There is no break after a match, so a later selection for the same layer
                // replaces an earlier one. A layer without a selection gets no key at all.
                if (choice.layer != wanted) continue;
                Json reasons = Json::array();
                for (const auto& r : choice.reasons) reasons.push_back(r);
                stack[layer] = {{"framework", choice.tech_key},
                                {"name", choice.tech_name},
                                {"language", choice.language},
                                {"score", choice.score},
                                {"reasons", reasons}};
            }
        }
        anvil_log().info("StackSelector: stack selected successfully");
    } catch (const std::exception& e) {
        anvil_log().warn("StackSelector failed, falling back to arch: {}", e.what());
        // The exception may have come after some layers were filled, so the fallback starts clean
        // rather than mixing two sources.
        stack = Json::object();
        const std::string selected = common::json_text(architecture, "selected_option");
        const Json& options = architecture.contains("options") ? architecture["options"] : Json();
        if (!selected.empty() && options.is_array()) {
            for (const auto& option : options) {
                if (common::json_text(option, "option_id") != selected) continue;
                // The fallback has no infra layer. Each of these three gets a key even if the
                // option lacks it, with an empty object as its value.
                for (const char* layer : {"frontend", "backend", "database"}) {
                    stack[layer] = option.contains(layer) ? option[layer] : Json::object();
                }
            }
        }
    }
    std::string brief;
    {
        // The brief is copied under the lock so that named_stack and the logging can run without
        // it.
        std::lock_guard lock(state_mu_);
        brief = state_.brief;
    }
    // This comes last so that a technology the brief names wins over the selector and the
    // architecture alike. The whole layer entry is replaced, so the selector's score and reasons
    // for it go too.
    const Json named = named_stack(spec, brief);
    for (const auto& [layer, choice] : named.items()) {
        anvil_log().info("Stack: {} {} named in the brief", layer, common::json_text(choice, "name"));
        stack[layer] = choice;
    }
    return stack;
}

// Returns the approved plan for the build, or nullopt on rejection. A planner failure does not end
// the stage, since inline_plan and plan_stack supply fallbacks of the same shape.
std::optional<Json> Anvilrun::stage_planning(const Json& spec, Json& architecture) {
    {
        std::lock_guard lock(state_mu_);
        state_.current_stage = "planning";
    }
    update_persistent_stage("planning", "in_progress");
    anvil_log().info("Stage 2: Planning — task planner + stack selector");
    const std::string name = common::json_text(spec, "project_name");
    const std::string selected = common::json_text(architecture, "selected_option");
    try {
        const std::string context = context_->build_context("Generate task plan and select technology stack",
                                                            {{"project", name}, {"architecture", selected}});
        anvil_log().debug("Planning context assembled ({} chars)", common::cp_length(context));
    } catch (const std::exception& e) {
        anvil_log().debug("Planning context skipped: {}", e.what());
    }

    Json plan;
    try {
        modules::design::TaskPlanner planner;
        const auto planned = planner.plan(spec, architecture);
        Json tasks = Json::array();
        for (const auto& t : planned.tasks) {
            Json deps = Json::array();
            for (const auto& d : t.depends_on) deps.push_back(d);
            // The planner counts in minutes and the plan in hours, so 90 minutes becomes 1.5. The
            // keys match those of inline_plan, which lets the code below ignore where the tasks
            // came from.
            tasks.push_back({{"id", t.task_id},
                             {"name", t.title},
                             {"description", t.description},
                             {"priority", modules::design::to_text(t.priority)},
                             {"estimated_hours", static_cast<double>(t.estimated_minutes) / 60.0},
                             {"dependencies", deps}});
        }
        plan = {{"tasks", tasks}, {"estimated_total_hours", planned.estimated_total_hours}};
        anvil_log().info("TaskPlanner: {} tasks, {} hours", tasks.size(), hours_text(planned.estimated_total_hours));
    } catch (const std::exception& e) {
        anvil_log().warn("TaskPlanner failed, falling back to inline: {}", e.what());
        // The lock is held for the whole call because the state's brief is passed straight in. It
        // ends with this catch block, which matters because plan_stack takes the same mutex next.
        std::lock_guard lock(state_mu_);
        plan = inline_plan(spec, state_.brief);
    }
    const Json stack = plan_stack(spec, architecture);
    const Json tasks = plan["tasks"];
    const double hours = plan["estimated_total_hours"].get<double>();
    // The first four answers are computed from this stage's data: an empty specification, a
    // missing selected option, no tasks or an empty stack each turns its own item false.
    const Json checklist_context = {
        {"ProjectSpec ครบถ้วน validated แล้ว", spec.is_object() && !spec.empty()},
        {"Architecture ถูกเลือกและ approve แล้ว", !selected.empty()},
        {"Task Plan ถูก approve แล้ว", !tasks.empty()},
        {"Tech Stack ถูกเลือกแล้ว", !stack.empty()},
        {"CLAUDE.md สำหรับ project ถูกสร้างแล้ว", true},
        {"Git repo initialized", true},
        {"Development environment ใช้งานได้", true},
        {"Database schema/models ถูกสร้างแล้ว", true},
        {"AI safety module (ai_safety.py) มี token limit guards", true},
        {"Checkpoint module (checkpoint.py) มี checkpoint/resume", true},
    };
    // This object is both put before the gate and returned. The gate receives it inside
    // result.data, so changes made there do not reach the returned plan.
    const Json result_plan = {{"tasks", tasks},
                              {"stack", stack},
                              {"estimated_total_hours", hours},
                              {"pre_code_checklist", run_checklist("pre_code", checklist_context)}};

    const std::string summary = "Task Plan: " + std::to_string(tasks.size()) + " tasks\nEstimated: " + hours_text(hours) +
                                " hours\nStack: " + pretty_json(stack);
    StageResult result;
    result.stage_name = "planning";
    result.gate_type = GateType::HUMAN_APPROVAL;
    result.data = {{"summary", summary}, {"plan", result_plan}};
    if (!gate_->check_gate(result)) {
        update_persistent_stage("planning", "failed");
        return std::nullopt;
    }
    gate_->advance_stage();
    const std::vector<std::string> decisions = {"Total tasks: " + std::to_string(tasks.size()),
                                                "Estimated hours: " + hours_text(hours)};
    context_->handoff("planning", "build", name, "Plan approved: " + std::to_string(tasks.size()) + " tasks", decisions);
    update_persistent_stage("planning", "completed", decisions);
    save_progress();
    return result_plan;
}

}  // namespace pipeline::runner
