// The fixed texts of the build loop: the code-generation prompt, the overflow guard's minimal prompt and the
// notices put where a prompt was cut.

#include "common/json.h"
#include "common/text.h"
#include "pipeline/modules/build/scaffold.h"
#include "pipeline/runner/pipeline_stages.h"

namespace pipeline::runner {

namespace {

constexpr const char* BUDGET_NOTICE = "\n\n... [context truncated — exceeded token budget] ...\n\n";
constexpr const char* OVERFLOW_NOTICE = "\n\n... [context reduced — overflow protection] ...\n\n";

}  // namespace

// Keeps the start and the end of a long prompt and drops the middle; a prompt within the limit
// comes back unchanged. Length and cuts all go through the cp_ helpers, so they share one unit.
std::string cut_to_prompt_budget(const std::string& prompt, std::size_t limit) {
    const std::size_t length = common::cp_length(prompt);
    if (length <= limit) return prompt;
    const std::size_t half = limit / 2;
    // The 100 held back leaves room for the notice: a limit of 1000 keeps 500 at the head and 400
    // at the tail. The comparison comes first because the subtraction is unsigned and would wrap
    // for a small limit; with 150 the tail is simply 0.
    const std::size_t tail = limit > half + 100 ? limit - half - 100 : 0;
    return common::cp_prefix(prompt, half) + BUDGET_NOTICE + common::cp_suffix(prompt, tail);
}

// Cuts without checking the length, so it is meant for a prompt already known to be too long; a
// short one would get the notice too, with head and tail overlapping. A limit of 1000 keeps 600
// and 350.
std::string reduce_for_overflow(const std::string& prompt, std::size_t limit) {
    const std::size_t head = limit * 60 / 100;
    const std::size_t tail = limit * 35 / 100;
    return common::cp_prefix(prompt, head) + OVERFLOW_NOTICE + common::cp_suffix(prompt, tail);
}

std::string codegen_prompt(const std::string& project_name, const std::string& description, const common::Json& stack,
                           const std::string& project_path, const std::string& review_feedback) {
    common::DumpOptions one_line;
    one_line.ensure_ascii = true;
    std::string p;
    p += "Write production-ready Python code for ONE module.\n";
    p += "\n";
    p += "Project: " + project_name + "\n";
    p += "Task: " + description + "\n";
    p += "Tech Stack: " + common::dumps(stack, one_line) + "\n";
    p += "Project path: " + project_path + "\n";
    p += "\n";
    p += "Write ONLY the files needed for this specific task.\n";
    p += "For EACH file, use this EXACT format:\n";
    p += "\n";
    p += "### FILE: relative/path/to/file.ext\n";
    p += "```python\n";
    p += "<code here>\n";
    p += "```\n";
    p += "\n";
    p += "Rules:\n";
    p += "- Type hints on all function parameters and return values\n";
    p += "- Docstrings on all public functions and classes\n";
    p += "- Handle errors explicitly — no bare except\n";
    p += "- Write real, working code — not stubs or TODOs\n";
    // Both import rules are taken from the build module's scaffold code, so a change of wording
    // there changes this prompt as well.
    p += "- " + modules::build::import_root_rule() + "\n";
    p += "- " + modules::build::declare_imports_rule() + "\n";
    p += "- Output ONLY code files, no analysis or explanation\n";
    p += "- Keep output focused — 1-3 files max per task\n";
    // Feedback goes last, under its own heading; an empty text leaves the section out altogether.
    if (!review_feedback.empty()) p += "\n## Review Feedback\n" + review_feedback + "\n";
    return p;
}

std::string minimal_prompt(const std::string& task_id, const std::string& original_brief) {
    std::string p;
    p += "Write production-ready code.\n";
    p += "\n";
    p += "Task: " + task_id + "\n";
    // Only the first 500 of the brief are kept, and the stack, path and rules of the full prompt
    // are left out, which bounds the part that could grow with the brief.
    p += "Brief: " + common::cp_prefix(original_brief, 500) + "\n";
    p += "\n";
    p += "Output ONLY code files using:\n";
    p += "### FILE: path/to/file.ext\n";
    p += "```language\n";
    p += "code\n";
    p += "```\n";
    return p;
}

}  // namespace pipeline::runner
