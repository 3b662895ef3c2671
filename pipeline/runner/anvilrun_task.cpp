// One task of the build: up to the configured number of write-and-review attempts, then generated tests
// for approved code. A failing test fails the task, named by its id, place and first failure line; a test
// file its runner could not run measures nothing.

#include "common/fs.h"
#include "common/num.h"
#include "common/project_file.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/modules/build/project_path.h"
#include "pipeline/modules/build/requirements_merge.h"
#include "pipeline/modules/build/scaffold.h"
#include "pipeline/runner/anvilrun_internal.h"
#include "pipeline/runner/pipeline_stages.h"
#include "pipeline/runner/pipeline_stages_internal.h"
#include "pipeline/runner/safety_modules.h"

namespace pipeline::runner {

namespace fs = std::filesystem;
using common::Json;
using namespace stages_detail;

namespace {

// The skip words match anywhere in the path, not just at its end: "tests/conftest.py" is skipped,
// and so is "src/conftest_tools.py".
bool testable_file(const std::string& path, const std::string& code) {
    for (const char* skip : {"__init__", "conftest", ".html", ".css", ".json", ".txt", ".toml", ".env", ".gitignore",
                             "Dockerfile", "Makefile", "docker-compose"}) {
        if (path.find(skip) != std::string::npos) return false;
    }
    // Blank code is ruled out first because 60 spaces would pass the length test. Exactly 50
    // characters is still too short; 51 is enough.
    return !common::strip(code).empty() && common::cp_length(code) > 50;
}

// Builds the text that the next write attempt receives. It draws on the reviewer's suggestions,
// not the issues, and stops at ten to keep the prompt small; with no suggestions just the two
// heading lines remain.
std::string review_feedback(double score, const Json& suggestions) {
    std::string text = "Previous code review FAILED (score: " + common::fixed_text(score, 1) + "/10).\nFix these issues:\n";
    std::vector<std::string> lines;
    for (const auto& s : texts(suggestions)) {
        if (lines.size() == 10) break;
        lines.push_back("- " + s);
    }
    return text + common::join(lines, "\n");
}

// "Review FAILED (score: 4.0/10): " and the findings that failed it: the critical ones, else the first few of
// any severity, each with its file and line.
std::string review_failure(const Json& review) {
    constexpr std::size_t SHOWN = 5;
    const Json& issues = field(review, "issues");
    std::vector<std::string> critical, any;
    std::size_t critical_count = 0;
    // When issues is not an array the loop runs over an empty temporary, which the range-for keeps
    // alive, so a malformed review simply yields the score with no findings.
    for (const auto& i : issues.is_array() ? issues : Json::array()) {
        // A finding given as plain text has no severity or place, so it can appear in the general
        // list but does not count as critical.
        if (i.is_string()) {
            if (any.size() < SHOWN) any.push_back(i.get<std::string>());
            continue;
        }
        std::string place = common::json_text(i, "file");
        // The line is added only when it is an integer, giving "app.py:12"; otherwise the file
        // name stands alone.
        if (const Json& line = field(i, "line"); line.is_number_integer()) place += ":" + std::to_string(line.get<int64_t>());
        const std::string severity = common::json_text(i, "severity", "issue");
        const std::string text = (place.empty() ? "" : place + ": ") + severity + ": " + common::json_text(i, "message");
        // The count goes on after the list is full, because the closing remark needs the true
        // number. Seven critical findings list five and end with "(and 2 more critical)".
        if (severity == "critical" && ++critical_count <= SHOWN) critical.push_back(text);
        if (any.size() < SHOWN) any.push_back(text);
    }
    std::string out = "Review FAILED (score: " + common::fixed_text(number(review, "score", 0.0), 1) + "/10)";
    // One critical finding is enough to hide the lesser ones; the general list is used only when
    // there is none.
    const auto& shown = critical.empty() ? any : critical;
    if (!shown.empty()) out += ": " + common::join(shown, "; ");
    if (critical_count > SHOWN) out += " (and " + std::to_string(critical_count - SHOWN) + " more critical)";
    return out;
}

// The safety modules the pipeline itself put into the project, where they still hold its text: they are not
// the project's own code, so coverage does not count them.
Json pipeline_written_files(const std::string& project_path) {
    Json out = Json::array();
    if (project_path.empty()) return out;
    // Both the runner's and the scaffold's versions of the two modules count, and a file is
    // compared with all four texts whichever of the two names it has.
    const std::string texts_of_ours[] = {std::string(AI_SAFETY_PY), std::string(CHECKPOINT_PY),
                                         modules::build::ai_safety_module_source(),
                                         modules::build::checkpoint_module_source()};
    for (const char* dir : {"", "src/", "app/", "lib/", "app/core/", "backend/app/core/"}) {
        for (const char* name : {"ai_safety.py", "checkpoint.py"}) {
            const std::string rel = std::string(dir) + name;
            std::error_code ec;
            const fs::path file = fs::path(project_path) / rel;
            // The link test comes first because is_regular_file follows links and would accept a
            // link to a regular file. The error code overload makes a missing folder a skip
            // instead of an exception.
            if (fs::is_symlink(file, ec) || !fs::is_regular_file(file, ec)) continue;
            const auto text = common::read_text(file);
            if (!text) continue;
            for (const auto& ours : texts_of_ours) {
                // The match is on the whole text, so a single edit makes the file the project's
                // own code and brings it back into coverage.
                if (*text == ours) {
                    out.push_back(rel);
                    break;
                }
            }
        }
    }
    return out;
}

}  // namespace

// Returns one report for the task whatever happens in its attempts. Each attempt writes, places
// and reviews files, and leaves feedback for the next; the first approval ends the loop and leads
// on to the tests. Writer and test generation failures are caught here, but an exception from the
// reviewer leaves the method.
Json PipelineStages::_build_single_task(Anvilrun& runner, const Json& task, const std::string& project_path,
                                        const Json& spec) {
    const Json id = field(task, "id");
    // Ids may be numbers or strings. The text form serves logs and prompts, while the reports keep
    // the original value so that they still match the plan.
    const std::string id_text = id.is_string() ? id.get<std::string>() : common::dumps(id);
    Json stack = Json::object();
    {
        // The stack is copied out so that the lock is not held through the long model calls below.
        std::lock_guard lock(runner.state_mutex());
        const Json& plan = runner.pipeline_state().task_plan;
        if (field(plan, "stack").is_object()) stack = field(plan, "stack");
    }
    const std::string description = common::json_text(task, "description", common::json_text(task, "name"));
    const std::string project_name = common::json_text(spec, "project_name");
    const int attempts = runner.max_review_retries();

    Json errors = Json::array();
    Json write_result = {{"task_id", id}, {"files_written", Json::array()}, {"attempt", 0}};
    // These defaults are what the report holds if no attempt gets as far as writing or review.
    // Attempt 0 marks that case, since real attempts count from 1, and the review failure text is
    // added only for a number above 0.
    Json review_result = {{"task_id", id}, {"approved", false}, {"issues", Json::array()}, {"attempt", 0}};
    Json test_result = {{"task_id", id}, {"tests_generated", 0}, {"tests_passed", 0}, {"tests_failed", 0}};
    bool tests_failed = false;
    // A file of the last attempt that could not be put in place (a malformed or outside name, a package of its
    // name beside it): the task's code is not what its answer meant the project to hold.
    std::vector<std::string> refused;
    // Carried from one attempt to the next and empty for the first. An attempt that ends without
    // new feedback leaves the earlier text in force.
    std::string feedback;
    FileList last_files;
    bool approved = false;

    for (int attempt = 1; attempt <= attempts; ++attempt) {
        anvil_log().info("Task {}: write/review attempt {}/{}", id_text, attempt, attempts);
        CodeFiles files;
        std::vector<std::string> named_twice;
        try {
            const Json writer_task = {{"id", id_text},
                                      {"description", description},
                                      {"dependencies", field(task, "dependencies")},
                                      {"priority", common::json_text(task, "priority", "medium")}};
            const Json context = {{"project_path", project_path},
                                  {"stack", stack},
                                  {"project_name", project_name},
                                  {"review_feedback", feedback}};
            const Json written = modules_.write_code(runner.client(), writer_task, context);
            const Json& produced = field(written, "files");
            // An empty answer is thrown on purpose, so that it takes the same route to the direct
            // prompt as a failed call.
            if (!produced.is_object() || produced.empty()) throw std::runtime_error("CodeWriter returned no files");
            for (const auto& [path, code] : produced.items()) {
                if (code.is_string()) files[path] = common::sanitize_utf8(code.get<std::string>());
            }
            anvil_log().info("CodeWriter: {} files generated", files.size());
        } catch (const std::exception& e) {
            anvil_log().info("Task {}: CodeWriter failed ({}), falling back to AI prompt", id_text, e.what());
            const std::string prompt = cut_to_prompt_budget(
                codegen_prompt(project_name, description, stack, project_path, feedback), runner.max_prompt_chars());
            const std::string answer =
                _call_ai_with_overflow_guard(runner, prompt, id_text, description, CODEGEN_SYSTEM_PROMPT,
                                             CODEGEN_EXTRA_FLAGS);
            if (answer.empty()) {
                errors.push_back("AI returned empty response (attempt " + std::to_string(attempt) + ")");
                anvil_log().warn("Task {}: empty AI response", id_text);
                continue;
            }
            // The assignment replaces anything the first route had stored before it failed, so
            // files from the two answers do not mix.
            files = _parse_code_response(answer, task, &named_twice);
            if (files.empty()) {
                errors.push_back("Could not parse code files from AI response (attempt " + std::to_string(attempt) +
                                 ")");
                anvil_log().warn("Task {}: failed to parse code response ({} chars). First 300: {}", id_text,
                                 common::cp_length(answer), common::cp_prefix(answer, 300));
                continue;
            }
        }

        FileList written;
        Json written_paths = Json::array();
        // Refusals start afresh for each attempt that produced files, while errors keep growing. A
        // refusal in attempt 1 therefore does not fail a task that passes in attempt 2, though its
        // reason stays in the report.
        refused.clear();
        // Every name of the answer is judged before any file is written: an answer with a refused name
        // writes nothing, and each refusal says why.
        std::vector<std::string> names;
        for (const auto& [path, code] : files) names.push_back(path);
        // The file map has one entry per path and cannot show a repeated name, so the parser's
        // separate list is added for the refusal check. It stays empty when the code came from the
        // first route.
        names.insert(names.end(), named_twice.begin(), named_twice.end());
        if (!project_path.empty()) {
            const auto refusals = modules::build::answer_name_refusals(project_path, names);
            for (const auto& refusal : refusals) {
                errors.push_back(refusal);
                refused.push_back(refusal);
                anvil_log().warn("Task {}: {}", id_text, refusal);
            }
            if (!refusals.empty()) {
                // The reasons become the next attempt's feedback, replacing any review text, so
                // the writer can correct the names. The refused answer still uses up one attempt.
                feedback = "The previous answer was refused, and nothing of it was written:\n- " +
                           common::join(refusals, "\n- ");
                continue;
            }
        }
        for (auto& [path, code] : files) {
            // Without a project path there is no target, so each file is refused here. Unlike the
            // check above, this one drops a single file and lets the rest of the answer be
            // written.
            const auto target = project_path.empty() ? std::nullopt : safe_project_path(project_path, path);
            if (!target) {
                errors.push_back("Refused path outside the project: " + path);
                refused.push_back(errors.back());
                anvil_log().warn("Task {}: refused path outside the project: {}", id_text, path);
                continue;
            }
            // An empty return means the way is clear. Any other text is the reason the file could
            // not be placed, and it is recorded as a refusal.
            if (const std::string shadowed = modules::build::clear_shadowing_package(project_path, path);
                !shadowed.empty()) {
                errors.push_back(shadowed);
                refused.push_back(shadowed);
                anvil_log().warn("Task {}: {}", id_text, shadowed);
                continue;
            }
            // The one project-file writer: it walks the folders one by one, so a link planted between the
            // check above and this write cannot lead the file out of the project or into its .git.
            try {
                // The project's requirements gather every task's packages: an answer adds to them.
                std::error_code link_ec;
                // Overwriting would lose the packages of earlier tasks. The merged text is stored
                // back into the file map, so the review and the tests see what is really on disk.
                // A link is not read here, which keeps outside text from being merged in.
                if (target->filename() == "requirements.txt" && !fs::is_symlink(*target, link_ec)) {
                    if (const auto existing = common::read_text(*target); existing && !common::strip(*existing).empty())
                        code = modules::build::merge_requirements(*existing, code);
                }
                common::write_project_file(project_path, *target, code);
            } catch (const std::exception& e) {
                errors.push_back(std::string("Refused path: ") + e.what());
                refused.push_back(errors.back());
                anvil_log().warn("Task {}: {}", id_text, e.what());
                continue;
            }
            anvil_log().info("Wrote: {}", path);
            // Reached only after a successful write, so the reviewer judges the files that are in
            // place and not those that were refused.
            written.emplace_back(path, code);
            written_paths.push_back(path);
        }
        // With nothing written there is nothing to review. The reports of an earlier attempt stay
        // as they were, so they may describe attempt 1 even when attempt 2 came later.
        if (written.empty()) continue;
        write_result = {{"task_id", id}, {"files_written", written_paths}, {"attempt", attempt}};
        last_files = written;

        const Json review =
            modules_.review_code(runner.client(), written, description, {{"project_path", project_path}, {"stack", stack}});
        const double score = number(review, "score", 0.0);
        // The status alone decides; the score is just reported. A score of 9 with any status other
        // than "PASS" is still a failed review.
        approved = common::json_text(review, "status") == "PASS";
        review_result = {{"task_id", id},
                         {"approved", approved},
                         {"score", score},
                         {"issues", field(review, "issues").is_array() ? field(review, "issues") : Json::array()},
                         {"suggestions",
                          field(review, "suggestions").is_array() ? field(review, "suggestions") : Json::array()},
                         {"attempt", attempt}};
        if (approved) {
            anvil_log().info("Task {}: review PASSED (score: {:.2f})", id_text, score);
            // Stopping at once keeps write_result, review_result and last_files on the same
            // attempt, so the tests below run on exactly the approved code.
            break;
        }
        feedback = review_feedback(score, review_result["suggestions"]);
        anvil_log().warn("Task {}: review FAILED (score: {:.2f}, {} issues)", id_text, score,
                         review_result["issues"].size());
    }

    // A task its review failed says why, from the findings that failed it, not only in the log.
    if (!approved && field(review_result, "attempt").is_number() && field(review_result, "attempt").get<int>() > 0)
        errors.push_back(review_failure(review_result));

    if (approved && !last_files.empty()) {
        FileList chosen;
        for (const auto& [path, code] : last_files) {
            // Files are taken in order until the cap is reached; later testable files get no
            // generated tests.
            if (testable_file(path, code) && chosen.size() < MAX_TESTABLE_FILES) chosen.emplace_back(path, code);
        }
        anvil_log().info("Test gen: {} testable files (from {} total)", chosen.size(), last_files.size());
        try {
            // The task's test work ends by its own deadline and by the run's, whichever comes first.
            const double run_left = runner.test_seconds_left();
            const double deadline = std::min(common::setting_number("VELK_TEST_TASK_DEADLINE_S"), run_left);
            // A spent run budget is an error of its own, and it fails the task below even if no
            // test failed, because approved code would otherwise pass untested.
            if (run_left <= 0) {
                errors.push_back("Tests not run: the run's test deadline (" +
                                 common::fixed_text(common::setting_number("VELK_TEST_RUN_DEADLINE_S"), 0) +
                                 " s from its start) had passed");
            }
            const Json tests =
                modules_.generate_tests(runner.client(), chosen, description,
                                        {{"project_path", project_path},
                                         {"stack", stack},
                                         {"test_framework", "pytest"},
                                         {"task_id", id_text},
                                         {"test_deadline_s", deadline},
                                         {"pipeline_files", pipeline_written_files(project_path)}});
            const Json& runs = field(tests, "results");
            std::size_t passed = 0, total = 0;
            Json not_measured = Json::array();
            if (runs.is_array()) {
                for (const auto& r : runs) {
                    // A result without the "measured" field counts as measured. Unmeasured ones
                    // are listed with their message and left out of the total: five results with
                    // one unmeasured and three passed give a total of 4 and one failure.
                    if (!flag(r, "measured", true)) {
                        not_measured.push_back(common::json_text(r, "test_name") + ": " +
                                               common::json_text(r, "error_message"));
                        continue;
                    }
                    ++total;
                    passed += flag(r, "passed") ? 1 : 0;
                }
            }
            const Json failures = field(tests, "failures").is_array() ? field(tests, "failures") : Json::array();
            test_result = {{"task_id", id},
                           {"tests_generated", field(tests, "tests").is_array() ? field(tests, "tests").size() : 0},
                           {"tests_passed", passed},
                           {"tests_failed", total - passed},
                           {"failures", failures},
                           {"not_measured", not_measured},
                           {"coverage", field(tests, "coverage")}};
            tests_failed = total > passed || run_left <= 0;
            // Each named failure gets its own error line. The bare count below is a substitute for
            // when results failed but no failure was described, so a failing task does not go
            // unexplained.
            for (const auto& f : failures) errors.push_back("Test " + common::json_text(f, "text"));
            if (total > passed && failures.empty())
                errors.push_back(std::to_string(total - passed) + " tests failed");
            if (total > passed)
                anvil_log().warn("Task {}: {} of {} test files failed", id_text, total - passed, total);
        } catch (const std::exception& e) {
            // If generation itself throws before the results are counted, tests_failed is still
            // false: the error is reported, but the status then rests on the review and the
            // refusals.
            anvil_log().warn("Test generation failed: {}", e.what());
            errors.push_back(std::string("Test generation failed: ") + e.what());
        }
    }

    // The key exists only when something was refused, so readers must test for it.
    if (!refused.empty()) write_result["files_refused"] = refused;
    // A pass needs an approved review, no test failure and no refused file. The approval is also
    // reported separately: approved code with one refused file gives code_approved true and status
    // "fail".
    return {{"task_id", id},
            {"task_name", field(task, "name")},
            {"status", approved && !tests_failed && refused.empty() ? "pass" : "fail"},
            {"code_approved", approved},
            {"write_result", write_result},
            {"review_result", review_result},
            {"test_result", test_result},
            {"errors", errors}};
}

}  // namespace pipeline::runner
