/*
 * Takes one bug report from diagnosis to a recorded outcome. `fix` marks the bug as in progress,
 * then passes the result of `analyze` to the later steps: the fix plan, the patch request, the
 * notes and the regression test. Patches go from the assistant's reply through `parse_patches` and
 * `validate_patch` to `apply_patches`, and each file name taken from a trace or a patch is
 * resolved by `project_file` before the file is read or written. Without a client no patches are
 * requested and the regression test is a generated skeleton. The tracker is the state that `fix`
 * changes from step to step.
 */
#include "pipeline/modules/maintain/bug_fixer.h"

#include <algorithm>
#include <set>

#include "common/fs.h"
#include "common/project_file.h"
#include "common/log.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/modules/build/project_path.h"

namespace pipeline::modules::maintain {

namespace fs = std::filesystem;
using common::Json;

namespace {

// These two bounds limit how much source text goes to the assistant with one request: three files
// of 500 lines each.
constexpr std::size_t MAX_CONTEXT_FILES = 3;
constexpr std::size_t MAX_CONTEXT_LINES = 500;

spdlog::logger& fixer_log() { return common::logger("pipeline.modules.maintain.bug_fixer"); }

// Keeps the order of first appearance, which matters because `analyze` names the front entry in
// its description. The search is linear, which suits the short lists taken from one trace.
void add_once(std::vector<std::string>& list, std::string item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The analysis carries only the category's name, so `fix` uses this to get back to the strategy
// text. A name that is not in the table gives the unknown category, so the returned reference is
// valid for any input.
const ErrorCategory& category_of(const std::string& name) {
    for (const auto& c : ERROR_PATTERNS) {
        if (c.category == name) return c;
    }
    return UNKNOWN_ERROR;
}

std::string first_lines(const std::string& text, std::size_t count) {
    auto lines = common::split(text, "\n");
    if (lines.size() > count) lines.resize(count);
    return common::join(lines, "\n");
}

// Text placed inside a generated Python string or comment: backslashes and quotes escaped, so any error text
// keeps the file valid Python.
std::string py_string_text(const std::string& text) {
    // Backslashes must be doubled first. In the other order a quote would become \" and then \\",
    // which leaves the quote itself unescaped and ends the Python string early.
    return common::replace_all(common::replace_all(text, "\\", "\\\\"), "\"", "\\\"");
}

// A line break inside a Python comment would turn the rest of the text into code, so both kinds
// become spaces.
std::string comment_text(const std::string& text) {
    return common::replace_all(common::replace_all(text, "\r", " "), "\n", " ");
}

std::string identifier_text(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // The cast is required because `isalnum` is undefined for negative values, which a plain
        // char can hold for non-ASCII bytes.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') out.push_back(c);
    }
    return out;
}

// A set, so a word repeated within one message counts once when two messages are compared.
std::set<std::string> lower_words(const std::string& text) {
    const auto words = common::split(common::lower(text));
    return {words.begin(), words.end()};
}

}  // namespace

// Builds the report line by line and leaves out parts that are empty, so a failed lookup shows
// only the heading, the status and its error. The review notes are not part of it.
std::string FixResult::summary() const {
    std::vector<std::string> lines{"=== Fix Report: " + bug_id + " ===",
                                   success ? "  Status: FIXED" : "  Status: FAILED"};
    if (!root_cause.empty()) lines.push_back("  Root cause: " + root_cause);
    if (!fix_description.empty()) lines.push_back("  Fix: " + fix_description);
    if (!files_modified.empty()) lines.push_back("  Files modified: " + common::join(files_modified, ", "));
    if (!similar_bugs.empty()) lines.push_back("  Similar bugs: " + common::join(similar_bugs, ", "));
    if (!regression_test.empty()) lines.push_back("  Regression test: " + regression_test);
    for (const auto& e : errors) lines.push_back("  ERROR: " + e);
    return common::join(lines, "\n");
}

// `tracker_` is built from the member `project_`, because the parameter has already been moved
// from. This relies on `project_` being declared before `tracker_` in the class.
BugFixer::BugFixer(fs::path project_path, const ai_client::ClaudeCLI* ai_client, common::Clock clock)
    : project_(std::move(project_path)), ai_client_(ai_client), tracker_(project_, std::move(clock)) {}

// Relative names are left to `build::inside_project`. Absolute names, which traces often contain,
// are resolved together with the project directory and then compared, so that links and ".." parts
// cannot disguise where a file lies.
std::optional<fs::path> BugFixer::project_file(const std::string& file) const {
    const fs::path p(file);
    if (!p.is_absolute()) return build::inside_project(project_, file);
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::absolute(project_, ec), ec);
    const fs::path target = fs::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    const fs::path rel = target.lexically_relative(base);
    // With the project at /p/app, /p/app/src/a.py gives src/a.py and is accepted, while
    // /p/other.py gives ../other.py and is refused. "." is the project directory itself. Comparing
    // the whole first component lets a file whose name merely starts with two dots through.
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return p;
}

// Classifies the bug from its lower-cased message and trace, then collects files, functions and
// evidence from the trace lines, and lastly adjusts the confidence by looking into the project's
// files. It changes nothing on disk or in the tracker.
RootCauseAnalysis BugFixer::analyze(const BugReport& bug) const {
    // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
    // string, hence the "re" delimiter.
    static const common::Regex quoted(R"re("([^"]*)")re");
    RootCauseAnalysis rca;
    const std::string haystack = common::lower(bug.error_message + " " + bug.stack_trace);
    const ErrorCategory* found = &UNKNOWN_ERROR;
    for (const auto& c : ERROR_PATTERNS) {
        // Empty slots must be skipped: an empty pattern is found in every text, so the first
        // category with an unused slot would match any error.
        if (std::any_of(c.patterns.begin(), c.patterns.end(),
                        [&](std::string_view p) { return !p.empty() && has(haystack, common::lower(p)); })) {
            found = &c;
            break;
        }
    }
    rca.category = std::string(found->category);
    // Compares addresses, not names: `found` still points at the unknown category only when no
    // table entry matched.
    rca.confidence = found == &UNKNOWN_ERROR ? 0.3 : 0.7;

    for (const auto& raw : common::split(bug.stack_trace, "\n")) {
        const std::string line = common::strip(raw);
        if (has(line, "File \"")) {
            if (auto m = quoted.search(line)) {
                const std::string path = m->str(1);
                // Installed packages and the standard library are kept out of the affected files,
                // since the fix has to be made in the project's own code.
                if (!has(path, "site-packages") && !has(path, "lib/python"))
                    add_once(rca.affected_files, path);
            }
            // The last " in " is taken because the file path earlier in the line may contain one
            // too.
            if (const std::size_t at = line.rfind(" in "); at != std::string::npos) {
                std::string fn = common::strip(line.substr(at + 4));
                if (!fn.empty()) add_once(rca.affected_functions, std::move(fn));
            }
            rca.evidence.push_back(line);
        } else if (line.starts_with("at ")) {
            rca.evidence.push_back(line);
            if (const std::size_t paren = line.find('('); paren != std::string::npos) {
                std::string fn = common::strip(common::replace_all(line.substr(0, paren), "at ", ""));
                if (!fn.empty()) add_once(rca.affected_functions, std::move(fn));
            }
        }
    }

    for (const auto& file : rca.affected_files) {
        const auto path = project_file(file);
        std::error_code ec;
        if (!path || !fs::is_regular_file(*path, ec)) continue;  // files outside the project are never read
        if (rca.category != "null_reference") continue;
        const auto text = common::read_text(*path);
        if (text && !has(*text, "Optional")) {
            rca.evidence.push_back("Missing Optional type hints in " + file);
            // Each file without the word adds 0.1 to the 0.7 of a matched category, so two such
            // files give 0.9 and the cap holds from the third on.
            rca.confidence = std::min(1.0, rca.confidence + 0.1);
        }
    }

    rca.description = std::string(found->root_cause);
    // The first function seen in the trace is preferred, then the first file's bare name. With
    // neither, the cause is followed directly by the message.
    if (!rca.affected_functions.empty()) {
        rca.description += " in " + rca.affected_functions.front() + "()";
    } else if (!rca.affected_files.empty()) {
        rca.description += " in " + fs::path(rca.affected_files.front()).filename().string();
    }
    rca.description += ": " + common::cp_prefix(bug.error_message, 100);
    return rca;
}

// Gathers memory entries first and the project's own reports second. That order decides which
// entries survive the cut to ten at the end.
std::vector<Json> BugFixer::similar_bugs(const BugReport& bug) const {
    std::vector<Json> out;
    for (const auto& line : brain::memory::MemoryTool().get(common::cp_prefix(bug.error_message, 100))) {
        // Only lines that mention a bug id are kept, and the whole stripped line serves as the id.
        // These entries have no error_message, which `patch_prompt` relies on to pass over them.
        if (has(line, "BUG-")) out.push_back({{"id", common::strip(line)}, {"source", "memory"}});
    }
    const auto words = lower_words(bug.error_message);
    for (const auto& other : tracker_.list_bugs()) {
        // The bug being fixed would otherwise match itself on every word.
        if (other.id == bug.id) continue;
        const auto theirs = lower_words(other.error_message);
        std::size_t shared = 0;
        // `count` on a set is 0 or 1, so this adds up the distinct words both messages contain.
        // Sharing "connection", "timed" and "out" gives 3 and is enough for a match.
        for (const auto& w : words) shared += theirs.count(w);
        // Two bugs with no component set must not count as related, hence the check for empty.
        const bool same_component = !bug.component.empty() && bug.component == other.component;
        if (shared >= 3 || same_component) {
            out.push_back({{"id", other.id},
                           {"error_message", other.error_message},
                           {"status", other.status},
                           {"source", "local"}});
        }
    }
    if (out.size() > 10) out.resize(10);
    return out;
}

// The rules run from cheap to costly, and the later ones depend on the earlier: the file is looked
// up only once all three texts are present, and searched only once it has been read. Nothing is
// written.
std::optional<std::string> BugFixer::validate_patch(const Json& patch) const {
    for (const char* key : {"file", "old_code", "new_code"}) {
        // An empty text is treated like a missing key, so `old_code` can never be empty here; an
        // empty search text would be found at the start of any file.
        if (common::json_text(patch, key).empty()) return std::string("Missing required key: ") + key;
    }
    const std::string file = common::json_text(patch, "file");
    const std::string old_code = common::json_text(patch, "old_code");
    const std::string new_code = common::json_text(patch, "new_code");
    const auto path = project_file(file);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) return "File not found: " + file;
    const auto text = common::read_text(*path);
    if (!text) return "Cannot read " + file;
    if (!has(*text, old_code)) return "old_code not found in " + file;
    // Counts line feeds, not lines: a text with exactly 50 passes and one with 51 is refused. Old
    // and new code are measured separately.
    const auto too_long = [](const std::string& s) {
        return common::count_of(s, "\n") > MAX_PATCH_LINE_FEEDS;
    };
    if (too_long(old_code) || too_long(new_code)) return std::string("Patch too large (>50 lines)");
    return std::nullopt;
}

std::vector<Patch> BugFixer::parse_patches(const std::string& reply) const {
    std::vector<Patch> patches;
    // Cutting from the first to the last bracket drops any prose or code fence around the array. A
    // reply with no brackets, or with the only "]" before the "[", gives no patches.
    const std::size_t open = reply.find('[');
    const std::size_t close = reply.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return patches;
    const Json parsed = common::parse_json(std::string_view(reply).substr(open, close - open + 1));
    if (!parsed.is_array()) return patches;
    for (const auto& item : parsed) {
        if (!item.is_object()) continue;
        // A bad entry is logged and dropped on its own, so the valid patches in the same reply are
        // still used.
        if (auto reason = validate_patch(item)) {
            fixer_log().info("Skipped invalid patch: {}", *reason);
            continue;
        }
        patches.push_back({common::json_text(item, "file"), common::json_text(item, "old_code"),
                           common::json_text(item, "new_code")});
    }
    return patches;
}

std::string BugFixer::patch_prompt(const BugReport& bug, const RootCauseAnalysis& rca,
                                   const std::vector<Json>& similar) const {
    std::string similar_lines;
    std::size_t listed = 0;
    for (const auto& s : similar) {
        if (listed == 3) break;
        // Skipped entries do not use up one of the three places, so local reports are still listed
        // when memory entries come before them.
        if (!s.contains("error_message")) continue;
        ++listed;
        similar_lines += "- " + common::json_text(s, "id") + ": " +
                         common::cp_prefix(common::json_text(s, "error_message"), 80) + "\n";
    }
    // Cutting the trace keeps a long one from dominating the prompt.
    const std::string trace = bug.stack_trace.empty() ? "N/A" : common::cp_prefix(bug.stack_trace, 500);
    std::string prompt =
        "Fix this bug by generating search-and-replace patches.\n\n## Bug\nError: " + bug.error_message +
        "\nStack trace:\n" + trace + "\n\n## Root Cause\nCategory: " + rca.category +
        "\nDescription: " + rca.description + "\nConfidence: " + common::float_text(rca.confidence) + "\n\n";
    if (!similar_lines.empty()) prompt += "## Similar Bugs\n" + similar_lines + "\n";
    prompt +=
        "## Instructions\nReturn ONLY a JSON array of patches. Each patch must have:\n"
        "- \"file\": relative file path\n"
        "- \"old_code\": exact code to find (must exist in file)\n"
        "- \"new_code\": replacement code\n\n"
        "Keep patches minimal. Only fix the bug, don't refactor.\n\n"
        "Example: [{\"file\": \"app/main.py\", \"old_code\": \"value = data['key']\", "
        "\"new_code\": \"value = data.get('key')\"}]";
    return prompt;
}

// Dereferences the client without a check, so the caller must make sure there is one, as `fix`
// does. The result holds only patches that passed validation.
std::vector<Patch> BugFixer::ai_patches(const BugReport& bug, const RootCauseAnalysis& rca,
                                        const std::vector<Json>& similar) const {
    Json related = Json::object();
    for (const auto& file : rca.affected_files) {
        // The limit counts files actually read, so names that are missing or outside the project
        // do not use up a place.
        if (related.size() == MAX_CONTEXT_FILES) break;
        const auto path = project_file(file);
        std::error_code ec;
        if (!path || !fs::is_regular_file(*path, ec)) continue;
        if (auto text = common::read_text(*path)) {
            // JSON text has to be valid UTF-8, and a source file may hold other bytes, so the text
            // is cleaned before it goes into the map.
            related[file] = first_lines(common::sanitize_utf8(*text), MAX_CONTEXT_LINES);
        }
    }
    // With no source to show, the assistant is not asked at all.
    if (related.empty()) return {};
    try {
        const std::string reply =
            ai_client_->agenerate(patch_prompt(bug, rca, similar), {{"related_code", related}});
        return parse_patches(reply);
    } catch (const std::exception& e) {
        // A failed call ends like a reply without patches: it is logged, and `fix` carries on
        // without an error in its result.
        fixer_log().warn("AI patch generation failed: {}", e.what());
        return {};
    }
}

// Applies the patches in order and goes on after a failure. Patches already written stay in place,
// so false can mean that some of the files were changed.
bool BugFixer::apply_patches(const std::vector<Patch>& patches) const {
    bool all = true;
    for (const auto& p : patches) {
        try {
            const auto path = project_file(p.file);
            std::error_code ec;
            if (!path || !fs::is_regular_file(*path, ec))
                throw std::runtime_error("File not found: " + p.file);
            // The file is read again for every patch, so a second patch to the same file builds on
            // the first. Validation saw the file before any edit, so `old_code` may be gone by now
            // and is searched for again.
            const auto text = common::read_text(*path);
            const std::size_t at = text ? text->find(p.old_code) : std::string::npos;
            if (at == std::string::npos) throw std::runtime_error("old_code not found in " + p.file);
            std::string updated = *text;
            // Only the first occurrence is replaced, so repeated code further down stays as it
            // was.
            updated.replace(at, p.old_code.size(), p.new_code);
            common::write_project_file(project_, *path, updated);  // never through a link out of it
        } catch (const std::exception& e) {
            fixer_log().warn("Patch not applied: {}", e.what());
            all = false;
        }
    }
    return all;
}

// Builds a Python test file as text, without the assistant and without writing to disk. Values
// from the bug are escaped for strings, flattened for comments or reduced to identifier
// characters, depending on where they land.
std::string BugFixer::regression_skeleton(const BugReport& bug, const RootCauseAnalysis& rca) const {
    const std::string id = py_string_text(bug.id);
    std::vector<std::string> lines = {
        "\"\"\"Regression test for " + id + ": " + py_string_text(common::cp_prefix(bug.error_message, 60)) +
            "\"\"\"",
        "import pytest",
        "",
        "",
        "class TestRegression" + identifier_text(common::replace_all(bug.id, "-", "")) + ":",
        "    \"\"\"" + py_string_text(common::cp_prefix(bug.error_message, 80)),
        "",
        "    Root cause: " + py_string_text(common::cp_prefix(rca.description, 80)),
        "    Category: " + py_string_text(rca.category),
        "    \"\"\"",
        "",
        "    def test_regression_" + identifier_text(common::replace_all(common::lower(bug.id), "-", "_")) +
            "(self):",
        "        \"\"\"Verify that " + id + " does not regress.",
        "",
        "        Steps to reproduce:",
    };
    if (bug.steps_to_reproduce.empty()) lines.push_back("        (no steps provided)");
    for (std::size_t i = 0; i < bug.steps_to_reproduce.size(); ++i) {
        // Steps are numbered from 1, and each is flattened to one line so that the numbering stays
        // readable.
        lines.push_back("        " + std::to_string(i + 1) + ". " +
                        py_string_text(comment_text(bug.steps_to_reproduce[i])));
    }
    // The lists land in Python comments, so they are joined and flattened to one line; an empty
    // list reads "unknown".
    const auto listed = [](const std::vector<std::string>& items) {
        return items.empty() ? std::string("unknown") : comment_text(common::join(items, ", "));
    };
    // The first entry closes the method's docstring. The generated test raises, so it fails until
    // someone fills it in.
    lines.insert(lines.end(), {
                                  "        \"\"\"",
                                  "        # TODO: Implement regression test",
                                  "        # Affected functions: " + listed(rca.affected_functions),
                                  "        # Affected files: " + listed(rca.affected_files),
                                  "        raise NotImplementedError(\"Regression test for " + id +
                                      " needs implementation\")",
                                  "",
                              });
    return common::join(lines, "\n");
}

std::string BugFixer::regression_test(const BugReport& bug, const RootCauseAnalysis& rca) const {
    if (ai_client_) {
        const std::string prompt =
            "Generate a pytest regression test for this bug:\nBug ID: " + bug.id +
            "\nError: " + bug.error_message + "\nRoot cause: " + rca.description +
            "\nCategory: " + rca.category +
            "\nAffected functions: " + common::join(rca.affected_functions, ", ") +
            "\nAffected files: " + common::join(rca.affected_files, ", ") +
            "\n\nReturn ONLY the Python test code. Use pytest. Include proper imports and at "
            "least one test function.";
        try {
            const std::string code = ai_client::ClaudeCLI::extract_code(ai_client_->agenerate(prompt));
            // A reply without a test function is discarded and, like a failed call, falls through
            // to the skeleton, so the caller gets a test text either way.
            if (has(code, "def test_")) return code;
        } catch (const std::exception& e) {
            fixer_log().warn("AI regression test failed: {}", e.what());
        }
    }
    return regression_skeleton(bug, rca);
}

// Looks the report up and hands it to the other overload. For an unknown id it returns before any
// status is changed.
FixResult BugFixer::fix(const std::string& bug_id, bool auto_apply) {
    auto bug = tracker_.get_bug(bug_id);
    if (!bug) {
        FixResult result;
        result.bug_id = bug_id;
        result.errors.push_back("Bug not found: " + bug_id);
        return result;
    }
    return fix(*bug, auto_apply);
}

// Runs the whole workflow for a report already at hand. The analysis has to come first because the
// plan, the patches, the notes and the test all draw on it.
FixResult BugFixer::fix(const BugReport& bug, bool auto_apply) {
    FixResult result;
    result.bug_id = bug.id;
    tracker_.update_status(bug.id, "in_progress");

    const RootCauseAnalysis rca = analyze(bug);
    result.root_cause = rca.description;
    const auto similar = similar_bugs(bug);
    for (const auto& s : similar) result.similar_bugs.push_back(common::json_text(s, "id"));

    const ErrorCategory& category = category_of(rca.category);
    result.fix_description = std::string(category.fix_strategy) + " in " +
                             (rca.affected_functions.empty() ? std::string("affected code")
                                                             : common::join(rca.affected_functions, ", "));
    // Taken from the trace, not from the patches, so the list is the same whether or not anything
    // is applied.
    result.files_modified = rca.affected_files;
    // Patches are requested even when they will not be applied; in that case only their number
    // reaches the notes.
    const std::vector<Patch> patches = ai_client_ ? ai_patches(bug, rca, similar) : std::vector<Patch>{};
    if (auto_apply && !patches.empty() && !apply_patches(patches)) {
        result.errors.push_back("Failed to apply some patches");
    }

    std::vector<std::string> notes = {
        "Bug: " + common::cp_prefix(bug.error_message, 80),
        "Fix: " + (result.fix_description.empty() ? "N/A" : result.fix_description),
        "Files: " + std::to_string(result.files_modified.size()),
        "Patches: " + std::to_string(patches.size())};
    for (const auto& file : result.files_modified) {
        const std::string name = fs::path(file).filename().string();
        std::error_code ec;
        // Looks only for a test directly under tests: app/main.py is covered when
        // tests/test_main.py exists. The error code overload makes a failed check count as no test
        // instead of throwing.
        notes.push_back(fs::exists(project_ / "tests" / ("test_" + name), ec)
                            ? "Test exists: test_" + name
                            : "WARNING: No test for " + name);
    }
    result.review_notes = common::join(notes, "\n");
    result.regression_test = regression_test(bug, rca);

    if (!result.root_cause.empty() && !result.fix_description.empty()) {
        brain::memory::MemoryTool().addsrc("fix_patterns",
                                   "Fix pattern: [" + rca.category +
                                       "] Error: " + common::cp_prefix(bug.error_message, 100) +
                                       " | Cause: " + common::cp_prefix(rca.description, 100) +
                                       " | Fix: " + common::cp_prefix(result.fix_description, 100) +
                                       " | Files: " + common::join(result.files_modified, ", "));
    }
    // The errors list alone decides the outcome. A patch that could not be applied adds an entry,
    // and the bug then goes back to open with the joined errors as the explanation.
    result.success = result.errors.empty();
    if (result.success) {
        tracker_.update_status(bug.id, "fixed",
                               "Root cause: " + result.root_cause + ". Fix: " + result.fix_description);
    } else {
        tracker_.update_status(bug.id, "open", "Fix attempt failed: " + common::join(result.errors, "; "));
    }
    return result;
}

}  // namespace pipeline::modules::maintain
