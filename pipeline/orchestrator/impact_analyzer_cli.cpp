// The impact_analyzer program: analyze, preflight, log, history and lessons.
#include <filesystem>
#include <ostream>

#include "common/text.h"
#include "pipeline/orchestrator/cli_support.h"
#include "pipeline/orchestrator/impact_analyzer.h"
#include "pipeline/orchestrator/toolkit_cli.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

// Declares the five subcommands, parses the arguments and runs the branch of the one that was
// parsed. Its return value is the exit status: 0 at the end of the function, otherwise what
// cli::parse or cli::fail answers. Results go to `out` and failures to `err`.
static int impact_analyzer_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Plovex Impact Analyzer — analyze change risk and record outcomes", "impact_analyzer"};
    // Zero subcommands are allowed so that a bare call reaches the help text at the end. The upper
    // limit of one is what lets the subcommands share `target` and `path_text`: no two of them can
    // fill the same variable in one run.
    app.require_subcommand(0, 1);

    std::string target, change;
    auto* analyze = app.add_subcommand("analyze", "Analyze the impact of a change");
    analyze->add_option("target", target)->required()->check(cli::some_text());
    analyze->add_option("--change", change)->check(cli::any_text());

    auto* preflight = app.add_subcommand("preflight", "Run the pre-flight checks");
    preflight->add_option("target", target)->required()->check(cli::some_text());

    std::string description, outcome = "success", unexpected, lesson, path_text;
    auto* log = app.add_subcommand("log", "Record a completed change");
    log->add_option("target", target)->required()->check(cli::some_text());
    log->add_option("--description", description)->check(cli::any_text());
    // The default "success" stands when the option is left out, and a given value must be one of
    // these three words.
    log->add_option("--outcome", outcome)->check(cli::one_of({"success", "failed", "partial"}));
    log->add_option("--unexpected", unexpected, "Comma-separated")->check(cli::any_text());
    log->add_option("--lesson", lesson)->check(cli::any_text());
    log->add_option("--path", path_text)->check(cli::some_text());

    std::size_t last = 10;
    auto* history = app.add_subcommand("history", "Show recorded changes");
    // Zero is accepted because get_history takes it as "all records".
    history->add_option("--last", last)->transform(cli::whole_in(0, cli::MAX_COUNT));
    history->add_option("--path", path_text)->check(cli::some_text());

    auto* lessons = app.add_subcommand("lessons", "Show the lessons learned");
    lessons->add_option("--path", path_text)->check(cli::some_text());

    if (auto status = cli::parse(app, argc, argv, out, err)) return *status;
    // An empty text means that no --path was given, and the functions then fall back to the
    // default change log.
    const OptionalPath path = path_text.empty() ? OptionalPath{} : OptionalPath{path_text};
    // Only `log` starts a change log; history and lessons read one.
    if (!path_text.empty() && !log->parsed() && !read_state_file(path_text)) {
        // Checked before any branch runs, so a mistyped --path for history or lessons is an error
        // instead of the message that nothing was recorded yet. The default log is not checked
        // here.
        return cli::fail(err, "change log not found: " + path_text);
    }

    if (analyze->parsed()) {
        // A report on a name that is nothing known would be a "low risk" verdict about nothing.
        if (!is_known_target(target)) {
            return cli::fail(err, "Unknown target: " + target +
                                      " (no such file or folder, and no service of the dependency graph)");
        }
        const ImpactReport r = analyze_impact(target, change);
        out << r.to_markdown() << "\n\n--- Risk: " << common::upper(r.risk_level) << " ---\n";
    } else if (preflight->parsed()) {
        // Failures are collected while the loop goes on, so every check is printed before the
        // command fails with their names joined by "; ".
        std::vector<std::string> failed;
        for (const auto& c : preflight_check(target)) {
            if (!c.passed) failed.push_back(c.check);
            out << (c.passed ? "[PASS] " : "[FAIL] ") << c.check << "\n";
            // A detail of "OK" adds nothing to [PASS], so it gets no line of its own.
            if (!c.detail.empty() && c.detail != "OK") out << "         " << c.detail << "\n";
        }
        if (!failed.empty()) return cli::fail(err, "pre-flight checks failed: " + common::join(failed, "; "));
    } else if (log->parsed()) {
        // A change logged from the command line carries no impact report; a caller of
        // record_change can pass one.
        const ChangeRecord r = record_change(target, description, std::nullopt, outcome, comma_list(unexpected), lesson, path);
        out << "Recorded: " << r.id << " — " << r.target << " [" << r.actual_outcome << "]\n";
    } else if (history->parsed()) {
        const auto records = get_history(last, path);
        if (records.empty()) out << "No change records yet.\n";
        for (const auto& r : records) {
            // The first ten characters of an ISO timestamp are its date, as in
            // "2031-05-04T10:00:00" giving "2031-05-04".
            out << "[" << r.id << "] " << common::cp_prefix(r.timestamp, 10) << " [" << r.actual_outcome << "] " << r.target
                << " — " << common::cp_prefix(r.description, 60);
            if (!r.unexpected_effects.empty()) out << " (!" << r.unexpected_effects.size() << " unexpected)";
            out << "\n";
        }
    } else if (lessons->parsed()) {
        // The list holds unexpected effects as well as lessons, so a change logged without
        // --lesson can still appear here.
        const auto all = get_lessons(path);
        if (all.empty()) out << "No lessons recorded yet.\n";
        for (const auto& l : all)
            out << "[" << common::json_text(l, "id") << "] " << common::json_text(l, "target") << " ["
                << common::json_text(l, "outcome") << "]: " << common::json_text(l, "lesson") << "\n";
    } else {
        out << app.help();
    }
    return 0;
}

int impact_analyzer_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    return cli::guarded(err, [&] { return impact_analyzer_body(argc, argv, out, err); });
}

}  // namespace pipeline::orchestrator
