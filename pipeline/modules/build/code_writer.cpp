/*
 * Turns a task into files on disk through one main call, write. It builds a shared JSON context,
 * then takes each output name through a name check, generation, a coding check with at most one
 * repeat, and formatting, holding the results in memory. Only after that loop are the kept texts
 * written to the project and a record offered to the memory program. Trimming changes the shared
 * context in place, so a cut made for one file also holds for the files after it. The lists of
 * files and notes belong to the object and keep growing when write is called again.
 */
#include "pipeline/modules/build/code_writer.h"
#include "pipeline/modules/build/scaffold.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "common/process.h"
#include "common/project_file.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/modules/build/project_path.h"
#include "pipeline/modules/build/python_source.h"

namespace pipeline::modules::build {

namespace fs = std::filesystem;

namespace {

spdlog::logger& wlog() { return common::logger("pipeline.code_writer"); }

// The text starts with a line break of its own, so after build_prompt joins its parts with a blank
// line the heading stands below two blank lines. The prompt test splits at exactly that spot.
constexpr const char* kCheckpointPart =
    "\n## Required: Checkpoint/Resume Pattern\nInclude a checkpoint pattern that saves state after each task/stage:\n"
    "- Import CheckpointManager from app.core.checkpoint\n- Call cp.save(task_id, 'completed') after each task\n"
    "- On startup, call cp.get_resume_point() to skip completed tasks\n- Add comment: # SAFETY: Auto-included by Anvilrun";
constexpr const char* kOverflowPart =
    "\n## Required: Context Overflow Protection\nInclude truncation guards for all AI prompts:\n"
    "- MAX_PROMPT_CHARS = 300_000 (constant)\n- MAX_CONTEXT_FILE_CHARS = 30_000 (per-file limit)\n"
    "- _truncate_content(text, max_chars) helper function\n- guard_prompt(prompt) wrapper before sending to AI\n"
    "- Import from app.core.ai_safety or define inline\n- Add comment: # SAFETY: Auto-included by Anvilrun";
constexpr const char* kSafetyMarker = "# SAFETY: Auto-included by Anvilrun — context overflow + checkpoint protection";

// A plain, case-sensitive substring search, true as soon as one word occurs, even inside a longer
// one. Callers that lower-case their text must keep their word lists in lower case too.
bool has_any(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
}
// Stems match inside longer words, so "orchestrat" covers orchestrator and orchestration. The
// description counts as much as the name: app/run.py with "Build the LLM pipeline" matches here
// and in is_ai_file, and its prompt gets both extra sections.
bool is_pipeline_file(const std::string& file, const std::string& description) {
    return has_any(common::lower(file + " " + description), {"pipeline", "orchestrat", "stage", "workflow", "scheduler"});
}
// A match on the description alone is enough: "Generate a report" contains "generat", whatever the
// file is called.
bool is_ai_file(const std::string& file, const std::string& description) {
    return has_any(common::lower(file + " " + description),
                   {"ai_client", "llm", "claude", "openai", "prompt", "generat", "ai_", "chat_complet"});
}
bool ends_with_any(const std::string& file, std::initializer_list<const char*> exts) {
    return std::any_of(exts.begin(), exts.end(), [&](const char* e) { return file.ends_with(e); });
}
bool is_script(const std::string& file) { return ends_with_any(file, {".ts", ".tsx", ".js", ".jsx"}); }

// A text cut to the per-file limit, with a line saying how long it was.
std::string cut_context_text(const std::string& text, const char* what, const std::string& name) {
    // Length is counted in code points, not bytes, so the cut can't split a multi-byte character.
    // The notice comes on top of the limit: a text of 30001 characters loses one and gains the
    // notice line.
    const std::size_t n = common::cp_length(text);
    if (n <= MAX_CONTEXT_FILE_CHARS) return text;
    wlog().warn("Truncating {} {} from {} to {} chars", what, name, n, MAX_CONTEXT_FILE_CHARS);
    return common::cp_prefix(text, MAX_CONTEXT_FILE_CHARS) + "\n\n... [TRUNCATED — original " + std::to_string(n) +
           " chars] ...";
}

}  // namespace

CodeWriter::CodeWriter(const ai_client::ClaudeCLI* ai_client) : ai_client_(ai_client) {}

std::vector<std::string> CodeWriter::check_code(const std::string& file, const std::string& code) {
    std::vector<std::string> issues;
    if (file.ends_with(".py")) {
        const auto info = analyze_python_sources({{file, code}}).front();
        // A source the analyzer could not check counts as having no issues, so it causes no second
        // generation.
        if (!info.checked) return issues;
        if (info.syntax_error) {
            issues.push_back("Syntax error at line " + std::to_string(info.syntax_error->line) + ": " +
                             info.syntax_error->message);
            // Without a parse there are no definitions to judge, so the syntax error is the only
            // issue reported.
            return issues;
        }
        // Hints for all functions are reported before the first docstring issue; the order ends up
        // in the repeat prompt and the tests compare it exactly. __init__ needs no return hint and
        // self needs no annotation.
        for (const auto& d : info.defs) {
            if (!d.is_function()) continue;
            if (!d.returns && d.name != "__init__") issues.push_back("Function '" + d.name + "' missing return type hint");
            for (const auto& p : d.params) {
                if (!p.annotation && p.name != "self") {
                    issues.push_back("Parameter '" + p.name + "' in '" + d.name + "' missing type hint");
                }
            }
        }
        // Covers classes as well as functions. A leading underscore excuses a name from the
        // docstring rule only; a private function still needs its hints.
        for (const auto& d : info.defs) {
            if (!d.name.starts_with("_") && !d.opens_with_string) issues.push_back("'" + d.name + "' missing docstring");
        }
    } else if (is_script(file)) {
        if (code.find("function") != std::string::npos && code.find("export") == std::string::npos) {
            issues.push_back("Consider using exports for module functions");
        }
    }
    return issues;
}

// Everything after the docstring is a comment, the imports included, so a Python stub needs none
// of the named modules and holds no function or class for check_code to flag. The same text is
// used for other file types.
std::string CodeWriter::stub(const std::string& file, const std::string& description) {
    const std::string module = fs::path(file).stem().string();
    std::vector<std::string> lines = {"\"\"\"Stub for " + module, "", "Task: " + description,
                                      "TODO: Implement this module.", "\"\"\"", ""};
    // The two blocks are independent, so a file that matches both tests carries the marker twice.
    // The second block starts with an empty line to set it apart from the first.
    if (is_ai_file(file, description)) {
        lines.insert(lines.end(), {kSafetyMarker, "# from app.core.ai_safety import (", "#     MAX_PROMPT_CHARS,",
                                   "#     MAX_CONTEXT_FILE_CHARS,", "#     _truncate_content,", "#     guard_prompt,",
                                   "#     estimate_tokens,", "# )"});
    }
    if (is_pipeline_file(file, description)) {
        lines.insert(lines.end(), {"", kSafetyMarker, "# Checkpoint pattern: save state after each task/stage",
                                   "# from app.core.checkpoint import CheckpointManager", "# cp = CheckpointManager(\".\")",
                                   "# cp.save(task_id, \"completed\")"});
    }
    lines.insert(lines.end(), {"", "# TODO: Implement " + module});
    return common::join(lines, "\n") + "\n";
}

std::string CodeWriter::build_prompt(const Task& task, const std::string& file, const common::Json& conventions,
                                     const std::vector<std::string>& issues) {
    // These three parts are present for every file; with no criteria the third ends in "[]". The
    // sections below are added only when they apply, in a fixed order.
    std::vector<std::string> parts = {"Task: " + task.description, "File to write: " + file,
                                      "Acceptance criteria: " + common::dumps(common::Json(task.acceptance_criteria))};
    if (!issues.empty()) parts.push_back("Fix these issues from previous attempt: " + common::py_repr(common::Json(issues)));
    // Null, {}, [] and "" all count as no conventions. This matters because build_context fills in
    // {} when the project gives none, and that must not produce an empty section.
    const bool has_conventions = !conventions.is_null() && !(conventions.is_object() && conventions.empty()) &&
                                 !(conventions.is_array() && conventions.empty()) &&
                                 !(conventions.is_string() && conventions.get<std::string>().empty());
    if (has_conventions) parts.push_back("Follow conventions: " + common::dumps(conventions));
    if (is_pipeline_file(file, task.description)) parts.push_back(kCheckpointPart);
    if (is_ai_file(file, task.description)) parts.push_back(kOverflowPart);
    if (file.ends_with(".py")) parts.push_back(import_root_rule());
    return common::join(parts, "\n\n");
}

void CodeWriter::trim_to_budget(const std::string& prompt, common::Json& context) {
    // The context is measured as dumped JSON, so keys, punctuation and escapes count towards the
    // total, while each text below is measured by its own characters.
    const std::size_t total = common::cp_length(prompt) + common::cp_length(common::dumps(context));
    if (total > MAX_TOTAL_CONTEXT_CHARS) {
        wlog().warn("Total context size {} exceeds MAX_TOTAL_CONTEXT_CHARS ({}), trimming context data", total,
                    MAX_TOTAL_CONTEXT_CHARS);
        const std::size_t count = context["readonly_contents"].size() + context["related_code"].size();
        // The share is an integer division over the entries of both sections: 9 entries give
        // 200000 / 9 = 22222 characters each. With 50 entries the result is 4000 and the floor of
        // 5000 applies. Taking at least 1 as the count avoids a division by zero when the prompt
        // alone passes the limit.
        const std::size_t budget = std::max(MIN_BUDGET_FILE_CHARS, MAX_TOTAL_CONTEXT_CHARS / std::max<std::size_t>(count, 1));
        for (const char* key : {"readonly_contents", "related_code"}) {
            // Only these two sections shrink; the prompt, stack and conventions keep their size.
            // Texts within the share stay whole, and what they leave unused is not handed to the
            // longer ones.
            for (auto& [name, text] : context[key].items()) {
                if (!text.is_string()) continue;
                const std::string t = text.get<std::string>();
                if (common::cp_length(t) > budget) text = common::cp_prefix(t, budget) + "\n\n... [BUDGET TRUNCATED] ...";
            }
        }
    }
}

std::string CodeWriter::generate_file(const Task& task, const std::string& file, common::Json& context,
                                      const std::vector<std::string>& issues) {
    // The prompt has to exist before trimming, since its length counts towards the limit. It
    // differs per file and grows when issues are passed in, so the check is repeated on each call.
    const std::string prompt = build_prompt(task, file, context["conventions"], issues);
    trim_to_budget(prompt, context);
    if (!ai_client_) {
        wlog().info("No AI client available, generating stub for {}", file);
        return stub(file, task.description);
    }
    try {
        return ai_client::ClaudeCLI::extract_code(ai_client_->generate(prompt, context));
    } catch (const std::exception& e) {
        // A failure of the client or of extract_code ends here: the caller gets a stub in place of
        // an exception, the note tells the reader why, and the remaining files still get their
        // turn.
        wlog().warn("AI code generation failed: {}", e.what());
        notes_.push_back("AI generation failed for " + file + ": " + e.what());
        return stub(file, task.description);
    }
}

std::string CodeWriter::format_code(const std::string& file, const std::string& code) {
    std::vector<std::string> argv;
    const char* name = nullptr;
    if (file.ends_with(".py")) {
        // The dash makes black read standard input and print the result, so formatting happens
        // before the file exists on disk.
        argv = {"black", "--quiet", "-"};
        name = "Black";
    } else if (is_script(file)) {
        // With --no-install, npx does not fetch a prettier that is absent. The file name is passed
        // only so that prettier can choose a parser and configuration by path; the code itself
        // arrives on standard input.
        argv = {"npx", "--no-install", "prettier", "--stdin-filepath", file};
        name = "Prettier";
    } else {
        return code;
    }
    common::ProcessOptions options;
    options.stdin_data = code;
    options.timeout_s = FORMATTER_TIMEOUT;
    // Formatters load configuration (and plugins) they find.
    const auto r = common::run(common::Sandbox::project, argv, options);
    // A tool that is absent, did not start or ran past 30 seconds is logged at debug level only,
    // as formatting is optional.
    if (r.missing || r.timed_out || !r.started) {
        wlog().debug("{} not available, skipping formatting", name);
        return code;
    }
    // Code the formatter rejects, such as Python that does not parse, gives a non-zero exit; the
    // input is returned, not whatever was printed.
    if (r.exit_code != 0) {
        wlog().warn("{} formatting failed: {}", name, common::strip(r.err));
        return code;
    }
    return r.out;
}

common::Json CodeWriter::build_context(const Task& task, const common::Json& project_context) {
    const common::Json ctx = project_context.is_object() ? project_context : common::Json::object();
    const fs::path project = common::json_text(ctx, "project_path", ".");
    // A missing key and an explicit null both become {}, so the context has these keys in either
    // case.
    auto value_or_object = [&](const char* key) {
        auto it = ctx.find(key);
        return it == ctx.end() || it->is_null() ? common::Json::object() : *it;
    };
    common::Json context = {{"task_description", task.description},
                            {"acceptance_criteria", task.acceptance_criteria},
                            {"stack", value_or_object("stack")},
                            {"conventions", value_or_object("conventions")},
                            {"readonly_contents", common::Json::object()},
                            {"related_code", common::Json::object()}};
    for (const auto& file : task.readonly_files) {
        // Only a path outside the project leaves a note for the caller. The missing, unreadable
        // and non-UTF-8 cases below are logged and skipped.
        const auto path = inside_project(project, file);
        if (!path) {
            wlog().warn("{}", outside_project_note(file));
            notes_.push_back(outside_project_note(file));
            continue;
        }
        if (!fs::is_regular_file(*path)) {
            wlog().warn("Readonly file not found: {}", path->string());
            continue;
        }
        std::ifstream f(*path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        // A failed open sets the fail bit without end-of-file and is caught here. An empty file
        // passes, and its text is "".
        if (!f.good() && !f.eof()) {
            wlog().warn("Could not read {}: read error", path->string());
            continue;
        }
        const std::string text = s.str();
        // The text is later counted and cut by code points and dumped as JSON, so other encodings
        // are dropped before they enter the context.
        if (!common::is_valid_utf8(text)) {
            wlog().warn("Could not read {}: not valid UTF-8", path->string());
            continue;
        }
        context["readonly_contents"][file] = cut_context_text(text, "readonly file", file);
    }
    // Anything but an object is ignored, as are entries that are not strings.
    if (auto it = ctx.find("existing_code"); it != ctx.end() && it->is_object()) {
        for (const auto& [name, text] : it->items()) {
            if (text.is_string()) context["related_code"][name] = cut_context_text(text.get<std::string>(), "related code", name);
        }
    }

    return context;
}

common::Json CodeWriter::write(const Task& task, const common::Json& project_context) {
    wlog().info("Starting code writing for task '{}': {}", task.id, task.description);
    const common::Json ctx = project_context.is_object() ? project_context : common::Json::object();
    const fs::path project = common::json_text(ctx, "project_path", ".");
    common::Json context = build_context(task, ctx);

    // Texts wait here until the loop is done, so an exception that escapes during generation or
    // formatting leaves this call's files unwritten.
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& file : task.output_files) {
        // One rule for every name, each refusal with its reason; a name that leads outside (absolute, a
        // climb, a link) keeps its documented note.
        const bool outside = !inside_project(project, file) && model_path_fault(file).empty();
        // An empty string means the name is accepted. A refused name costs no client call and does
        // not stop the names after it.
        if (std::string why = outside ? outside_project_note(file) : model_name_refusal(project, file);
            !why.empty()) {
            wlog().warn("{}", why);
            notes_.push_back(why);
            continue;
        }
        std::string code = generate_file(task, file, context, {});
        if (code.empty()) continue;
        const auto issues = check_code(file, code);
        if (!issues.empty()) {
            wlog().info("Validation issues in {}: {} — attempting fix", file, common::join(issues, "; "));
            // The second answer replaces the first and is not checked again, so it is kept even if
            // issues remain. An empty answer drops the file, here as well as above.
            code = generate_file(task, file, context, issues);
            if (code.empty()) continue;
        }
        // Every file ends in one newline, formatted or not (a missing formatter leaves the answer as it is).
        std::string text = common::rstrip(format_code(file, code));
        if (!text.empty()) text += '\n';
        kept.emplace_back(file, std::move(text));
    }

    std::vector<std::string> written_now;
    for (const auto& [file, code] : kept) {
        const fs::path full = project / file;
        // std::filesystem::filesystem_error derives from std::runtime_error, so it is caught too:
        // the file becomes a note and the loop goes on to the next one.
        try {
            // Never through a link a run of the project's code may have left at the path.
            common::write_project_file(project, file, code);
        } catch (const std::runtime_error& e) {
            wlog().warn("Not written: {}", e.what());
            notes_.push_back(std::string("Not written: ") + e.what());
            continue;
        }
        files_written_.push_back(full.string());
        written_now.push_back(file);
        wlog().info("Wrote file: {}", full.string());
    }

    // files_written covers this call only and uses the names from the task, while notes holds
    // everything gathered since the writer was made. The returned object differs: it lists full
    // paths from all calls.
    const common::Json record = {{"task_id", task.id},
                                 {"task_description", task.description},
                                 {"files_written", written_now},
                                 {"dependencies_added", dependencies_added_},
                                 {"notes", notes_}};
    // A record that could not be stored is only logged; the files are already on disk and the
    // result stays the same.
    if (brain::memory::MemoryTool(brain::memory::CODE_WRITER_ZUMO_TIMEOUT).addsrc("code_writer:" + task.id, common::dumps(record))) {
        wlog().info("Saved code writing results to memory for task {}", task.id);
    } else {
        wlog().debug("Memory save skipped: zumo did not store the record");
    }
    return {{"files", files_written_}, {"dependencies_added", dependencies_added_}, {"notes", notes_}};
}

}  // namespace pipeline::modules::build
