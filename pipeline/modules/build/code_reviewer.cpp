/*
 * Turns a list of path and code pairs into one JSON verdict. The review cuts long files, splits
 * the list into batches and, for each batch, runs the Python and script checks and then, if a
 * client was given, makes one AI request whose answer is filtered before use. Findings of all
 * batches collect in one issue list, while scores are averaged into one running list keyed by
 * dimension. Once the last batch is done, these are weighed into the final score, the status and
 * the suggestions. Later scores weigh more in the running mean, so the order of files and batches
 * can affect the result.
 */
#include "pipeline/modules/build/code_reviewer.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/modules/build/python_source.h"

namespace pipeline::modules::build {

namespace {

spdlog::logger& rlog() { return common::logger("pipeline.code_reviewer"); }

using Scores = std::vector<std::pair<std::string, double>>;  // in the order first scored

// Keeps one entry per dimension: the first value is stored as it is, and a later one is averaged
// with what stands there. The latest value therefore counts half: 10 and then 6 gives 8, and a
// further 4 gives 6.
void merge_score(Scores& scores, const std::string& dimension, double value) {
    for (auto& [name, score] : scores) {
        if (name == dimension) {
            score = (score + value) / 2.0;
            return;
        }
    }
    scores.emplace_back(dimension, value);
}

// Used for the reported numbers only, while the pass decision takes the unrounded score. For
// example 355 / 47 = 7.5532 is reported as 7.55.
double round2(double x) { return std::round(x * 100.0) / 100.0; }

// The comparison is case-sensitive and looks only at the end of the path.
bool is_script_file(const std::string& path) {
    for (const char* e : {".js", ".jsx", ".ts", ".tsx"}) {
        if (path.ends_with(e)) return true;
    }
    return false;
}

// Counts over all files of the batch first and turns the counts into scores at the end, so a score
// describes the batch and not a single file.
void python_checks(const SourceFiles& files, std::vector<ReviewIssue>& issues, Scores& scores) {
    const auto infos = analyze_python_sources(files);
    bool any = false, syntax_failed = false;
    int functions = 0, typed = 0, pub = 0, documented = 0, bare = 0;
    for (const auto& info : infos) {
        if (!info.checked) continue;  // no interpreter: no checks for these files
        any = true;
        if (info.syntax_error) {
            syntax_failed = true;
            issues.push_back({"correctness", "critical", info.path, info.syntax_error->line,
                              "Python syntax error: " + info.syntax_error->message,
                              "Fix the syntax error before proceeding"});
            // A file that does not parse adds one critical issue and nothing to the counts below,
            // so it neither raises nor lowers code_quality.
            continue;
        }
        for (const auto& d : info.defs) {
            if (!d.is_function()) continue;
            ++functions;
            // A constructor needs no return annotation, but its parameters are still checked.
            const bool constructor = d.name == "__init__";
            std::vector<std::string> untyped;
            for (const auto& p : d.params) {
                if (!p.annotation && p.name != "self") untyped.push_back(p.name);
            }
            std::vector<std::string> missing;
            if (!d.returns && !constructor) missing.push_back("return type");
            if (!untyped.empty()) missing.push_back("parameter types (" + common::join(untyped, ", ") + ")");
            // A function counts as typed only when nothing is missing. Otherwise a single issue
            // names all its gaps: go(self, a, b: int) gives "return type, parameter types (a)".
            if (missing.empty()) {
                ++typed;
            } else {
                issues.push_back({"code_quality", "minor", info.path, d.line,
                                  "Function '" + d.name + "' missing: " + common::join(missing, ", "),
                                  "Add type hints to '" + d.name + "'"});
            }
        }
        // A second pass, so a file's type hint issues all come before its docstring issues. It
        // covers classes as well as functions, and the underscore test also exempts __init__.
        for (const auto& d : info.defs) {
            if (d.name.starts_with("_")) continue;
            ++pub;
            if (d.opens_with_string) {
                ++documented;
            } else {
                issues.push_back({"code_quality", "minor", info.path, d.line,
                                  "Public " + d.kind + " '" + d.name + "' lacks a docstring",
                                  "Add a docstring to '" + d.name + "'"});
            }
        }
        for (int line : info.bare_excepts) {
            ++bare;
            issues.push_back({"error_handling", "major", info.path, line, "Bare 'except:' clause found",
                              "Specify exception type, e.g., 'except Exception:'"});
        }
    }
    // When no file could be checked, nothing may be scored: the zero counts would otherwise read
    // as 8, 7 and 10 for code nobody looked at.
    if (!any) return;
    // One file with a syntax error is enough to bring the whole batch down to 2.
    merge_score(scores, "correctness", syntax_failed ? 2.0 : 8.0);
    // The 10.0 comes first so that the division is done in floating point. The floor of 3 protects
    // only the type hint share: 1 of 2 functions typed and 1 of 4 public names documented give (5
    // + 2.5) / 2 = 3.75, and none of either gives (3 + 0) / 2 = 1.5.
    double quality = functions == 0 ? 7.0 : std::max(3.0, 10.0 * typed / functions);
    if (pub > 0) quality = (quality + 10.0 * documented / pub) / 2.0;
    merge_score(scores, "code_quality", quality);
    // Each bare except costs 2 points down to the floor: three leave 4, four or more leave 3.
    merge_score(scores, "error_handling", std::max(3.0, 10.0 - 2.0 * bare));
}

void script_checks(const SourceFiles& files, std::vector<ReviewIssue>& issues, Scores& scores) {
    // Without this return, a batch with no script files would score a full 10 for code_quality and
    // lift the result of the Python checks.
    if (files.empty()) return;
    int count = 0;
    for (const auto& [path, code] : files) {
        const auto lines = common::split(code, "\n");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find("console.log(") != std::string::npos && !common::strip(lines[i]).starts_with("//")) {
                ++count;
                issues.push_back({"code_quality", "minor", path, static_cast<int64_t>(i + 1),
                                  "console.log() statement found in production code",
                                  "Remove or replace with proper logging"});
            }
        }
        // Runs after the console.log loop, so within a file those findings come first, whatever
        // their lines. Stripping lets an indented declaration match, and the trailing space keeps
        // out names that merely begin with "var".
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (common::strip(lines[i]).starts_with("var ")) {
                ++count;
                issues.push_back({"code_quality", "minor", path, static_cast<int64_t>(i + 1),
                                  "'var' keyword used — prefer 'const' or 'let'", "Replace 'var' with 'const' or 'let'"});
            }
        }
    }
    // Each finding costs half a point: two leave 9, fourteen or more leave 3.
    merge_score(scores, "code_quality", std::max(3.0, 10.0 - 0.5 * count));
}

}  // namespace

CodeReviewer::CodeReviewer(const ai_client::ClaudeCLI* ai_client) : ai_client_(ai_client) {}

std::string CodeReviewer::review_prompt(const std::string& task_description, const SourceFiles& batch) {
    std::vector<std::string> lines = {"Review this code for the task: " + task_description, "",
                                      "Rate each dimension from 0-10:"};
    for (const auto& item : REVIEW_CHECKLIST) {
        lines.push_back("- " + std::string(item.dimension) + ": " + std::string(item.description));
    }
    lines.insert(lines.end(), {"", "Code to review:"});
    for (const auto& [path, code] : batch) lines.insert(lines.end(), {"", "--- " + path + " ---", code});
    // The answer is read as one JSON object; nothing else in it is understood.
    lines.insert(lines.end(), {"", "Answer with a single JSON object {\"scores\": {\"<dimension>\": <0-10>, ...}, "
                                   "\"issues\": [{\"category\", \"severity\", \"file\", \"line\", \"message\", "
                                   "\"suggestion\"}, ...]} and nothing else."});
    return common::join(lines, "\n");
}

// Appends to both lists, so the caller may pass an issue list that already holds findings.
// Dimension names are not compared with the checklist: an unknown one such as "style" is kept and
// reported, but has no weight in the total.
void CodeReviewer::read_ai_answer(const std::string& answer, std::vector<ReviewIssue>& issues, Scores& scores) {
    common::Json parsed;
    try {
        parsed = common::parse_json(answer);
    } catch (const std::exception&) {
        rlog().debug("AI response is not JSON, using text analysis fallback");
        return;
    }
    if (!parsed.is_object()) return;
    if (auto s = parsed.find("scores"); s != parsed.end() && s->is_object()) {
        for (const auto& [name, value] : s->items()) {
            // Scores are on a 0-10 scale; anything else (a 0-100 answer, NaN written as text) says nothing.
            if (!value.is_number()) continue;
            const double score = value.get<double>();
            if (std::isfinite(score) && score >= 0.0 && score <= 10.0) scores.emplace_back(name, score);
        }
    }
    // A missing or null field takes the fallback. A value of another type clears ok, which
    // discards the whole issue and not just that field.
    auto text_of = [](const common::Json& obj, const char* key, const char* fallback, bool& ok) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return std::string(fallback);
        if (!it->is_string()) ok = false;
        return it->is_string() ? it->get<std::string>() : std::string();
    };
    if (auto list = parsed.find("issues"); list != parsed.end() && list->is_array()) {
        for (const auto& item : *list) {
            if (!item.is_object()) continue;
            bool ok = true;
            ReviewIssue issue{text_of(item, "category", "general", ok), text_of(item, "severity", "info", ok),
                              text_of(item, "file", "unknown", ok),     std::nullopt,
                              text_of(item, "message", "", ok),         text_of(item, "suggestion", "", ok)};
            // The line may be absent, but if given it must be a JSON integer: 3 is kept, while "x"
            // or 3.5 drops the issue.
            if (auto line = item.find("line"); line != item.end() && !line->is_null()) {
                if (line->is_number_integer()) issue.line = line->get<int64_t>();
                else ok = false;
            }
            if (ok) issues.push_back(std::move(issue));
        }
    }
}

common::Json CodeReviewer::review(const SourceFiles& files, const std::string& task_description,
                                  const common::Json& project_context) const {
    rlog().info("Starting code review for {} file(s)", files.size());
    SourceFiles cut;
    for (const auto& [path, code] : files) {
        const std::size_t n = common::cp_length(code);
        // A file of exactly MAX_FILE_CHARS stays whole. The marker is added after the cut, so the
        // AI can tell that the text ends early and how long it was.
        if (n > MAX_FILE_CHARS) {
            rlog().warn("Truncating {} from {} to {} chars for review", path, n, MAX_FILE_CHARS);
            cut.emplace_back(path, common::cp_prefix(code, MAX_FILE_CHARS) + "\n\n... [TRUNCATED — original " +
                                       std::to_string(n) + " chars] ...");
        } else {
            cut.emplace_back(path, code);
        }
    }
    std::vector<SourceFiles> batches;
    // The min keeps the last batch inside the list: 12 files give the ranges 0 to 10 and 10 to 12.
    for (std::size_t i = 0; i < cut.size(); i += MAX_FILES_PER_REVIEW) {
        batches.emplace_back(cut.begin() + static_cast<std::ptrdiff_t>(i),
                             cut.begin() + static_cast<std::ptrdiff_t>(std::min(cut.size(), i + MAX_FILES_PER_REVIEW)));
    }
    // One empty batch keeps the loop below running, so a given client is asked once even when
    // there are no files.
    if (batches.empty()) batches.emplace_back();
    if (batches.size() > 1) rlog().info("Reviewing {} files in {} batches", cut.size(), batches.size());

    std::vector<ReviewIssue> issues;
    Scores running;
    const common::Json context = project_context.is_object() ? project_context : common::Json::object();
    for (const auto& batch : batches) {
        SourceFiles python, scripts;
        // Files of other kinds get no static check, but they stay in the batch and so reach the AI
        // prompt.
        for (const auto& f : batch) {
            if (f.first.ends_with(".py")) python.push_back(f);
            else if (is_script_file(f.first)) scripts.push_back(f);
        }
        Scores batch_scores;
        if (!python.empty()) python_checks(python, issues, batch_scores);
        script_checks(scripts, issues, batch_scores);
        // Within a batch the groups' scores of one dimension combine by the same mean as across batches.
        for (const auto& [d, s] : batch_scores) merge_score(running, d, s);
        if (ai_client_) {
            // A failed request costs only this batch's AI part: the static scores are already
            // merged, and the loop goes on with the next batch.
            try {
                Scores ai_scores;
                read_ai_answer(ai_client_->generate(review_prompt(task_description, batch), context), issues, ai_scores);
                for (const auto& [d, s] : ai_scores) merge_score(running, d, s);
            } catch (const std::exception& e) {
                rlog().warn("AI review failed: {}", e.what());
            }
        }
    }

    double total = 0, weights = 0;
    for (const auto& item : REVIEW_CHECKLIST) {
        // The default for a dimension missing from the running list. The weights add up to 47, so
        // with nothing scored the total is 235 / 47 = 5.0.
        double score = 5.0;
        for (const auto& [d, s] : running) {
            if (d == item.dimension) score = s;
        }
        total += score * item.weight;
        weights += item.weight;
    }
    const double final_score = total / weights;
    // The severity must match exactly, and it may come from the AI as well as from a syntax error.
    // One such issue rules out PASS at any score.
    const bool critical = std::any_of(issues.begin(), issues.end(), [](const ReviewIssue& i) { return i.severity == "critical"; });
    const std::string status = final_score >= PASS_THRESHOLD && !critical ? "PASS" : "FAIL";

    common::Json suggestions = common::Json::array();
    for (const auto& i : issues) {
        if (!i.suggestion.empty()) suggestions.push_back(i.suggestion);
    }
    // Only scored dimensions are looked at, so one that merely took the default 5.0 yields no
    // suggestion. A name outside the checklist serves as its own description.
    for (const auto& [d, s] : running) {
        if (s >= PASS_THRESHOLD) continue;
        std::string description = d;
        for (const auto& item : REVIEW_CHECKLIST) {
            if (item.dimension == d) description = std::string(item.description);
        }
        suggestions.push_back(fmt::format("Improve {} (score: {:.1f}): {}", d, s, description));
    }
    common::Json issue_list = common::Json::array();
    for (const auto& i : issues) {
        // An issue without a line gets an explicit null, so the key is present in every entry.
        issue_list.push_back({{"category", i.category}, {"severity", i.severity}, {"file", i.file},
                              {"line", i.line ? common::Json(*i.line) : common::Json()}, {"message", i.message},
                              {"suggestion", i.suggestion}});
    }
    common::Json dims = common::Json::object();
    // Holds the scored dimensions only; the defaults used in the total do not appear here.
    for (const auto& [d, s] : running) dims[d] = round2(s);
    rlog().info("Review complete — status: {}, score: {:.2f} ({} issues)", status, final_score, issues.size());
    return {{"status", status}, {"score", round2(final_score)}, {"issues", issue_list}, {"suggestions", suggestions},
            {"dimension_scores", dims}};
}

}  // namespace pipeline::modules::build
