// The decision_log program: log, query, list, feedback, link, export and compress.
#include <filesystem>
#include <ostream>

#include "common/text.h"
#include "pipeline/orchestrator/cli_support.h"
#include "pipeline/orchestrator/decision_log.h"
#include "pipeline/orchestrator/toolkit_cli.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

namespace {

// The first ten characters of the ISO timestamp are its date, so a line reads like "[id]
// 2024-05-01 [pending] summary".
std::string decision_line(const decision_log::Decision& d) {
    return "[" + d.id + "] " + common::cp_prefix(d.timestamp, 10) + " [" + d.outcome + "] " + d.summary;
}

}  // namespace

// Declares the subcommands with their options bound to local variables, lets the parser fill
// these, then runs the one branch whose subcommand was given. Problems found in a branch go to err
// with the status of cli::fail or cli::refuse_usage; the other paths end with 0.
static int decision_log_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    using namespace decision_log;
    CLI::App app{"Plovex Decision Log — record and query decisions", "decision_log"};
    // Zero subcommands are accepted so that a bare call reaches the last branch and prints the
    // help. At most one can be given, which lets them share path_text.
    app.require_subcommand(0, 1);
    std::string path_text;
    // The options keep references to these locals, so the variables must stay in scope until
    // parsing is done. Returning the subcommand lets its declaration and the shared option fit in
    // one expression.
    auto with_path = [&](CLI::App* sub) {
        sub->add_option("--path", path_text, "Another log file")->check(cli::some_text());
        return sub;
    };

    std::string summary, context, reasoning, alternatives, tags, related, outcome = "pending";
    auto* log = with_path(app.add_subcommand("log", "Record a decision"));
    log->add_option("summary", summary)->required()->check(cli::some_text());
    log->add_option("--context", context)->check(cli::any_text());
    log->add_option("--reasoning", reasoning)->check(cli::any_text());
    log->add_option("--alternatives", alternatives, "Comma-separated")->check(cli::any_text());
    log->add_option("--tags", tags, "Comma-separated")->check(cli::any_text());
    log->add_option("--related", related, "Comma-separated ids")->check(cli::any_text());
    // query_decisions compares outcomes exactly, so the spelling is held to the list before it is
    // stored.
    log->add_option("--outcome", outcome, "pending, success, failed, revised")->check(cli::one_of(decision_outcomes()));

    // The query has its own outcome variable because the one for log starts as "pending", which
    // would act as a filter when no option is given.
    std::string keyword, tag, query_outcome;
    auto* query = with_path(app.add_subcommand("query", "Search decisions"));
    query->add_option("keyword", keyword)->required()->check(cli::some_text());
    query->add_option("--tag", tag)->check(cli::any_text());
    query->add_option("--outcome", query_outcome)->check(cli::one_of(decision_outcomes()));

    std::size_t last = 10;
    auto* list = with_path(app.add_subcommand("list", "Show the latest decisions"));
    // The lower bound of 1 matters because query_decisions would take 0 literally and return
    // nothing.
    list->add_option("--last", last)->transform(cli::whole_in(1, cli::MAX_COUNT));

    std::string id, rating, note;
    auto* feedback = with_path(app.add_subcommand("feedback", "Rate a decision"));
    feedback->add_option("id", id)->required()->check(cli::some_text());
    feedback->add_option("rating", rating)->required()->check(cli::one_of({"good", "bad"}));
    feedback->add_option("note", note)->check(cli::any_text());

    std::string id1, id2;
    auto* link = with_path(app.add_subcommand("link", "Link two decisions"));
    link->add_option("id1", id1)->required()->check(cli::some_text());
    link->add_option("id2", id2)->required()->check(cli::some_text());

    std::string format = "json";
    auto* exp = with_path(app.add_subcommand("export", "Export every decision"));
    // export_decisions treats any word other than "md" as JSON, so a mistyped format has to be
    // stopped here.
    exp->add_option("--format", format)->check(cli::one_of({"json", "md"}));

    int64_t days = 30;
    auto* compress = with_path(app.add_subcommand("compress", "Shorten old decisions"));
    // 0 is allowed and makes every decision with a readable time that is not in the future old
    // enough to shorten.
    compress->add_option("--days", days)->transform(cli::whole_in(0, cli::MAX_DAYS));

    // A value here is the exit status of a run that ends at parsing, so no command is carried out.
    if (auto status = cli::parse(app, argc, argv, out, err)) return *status;
    // Without --path this stays empty and decisions_path picks the default file, which is not
    // subject to the check below.
    const OptionalPath path = path_text.empty() ? OptionalPath{} : OptionalPath{path_text};
    // Only `log` starts a log file; the other commands read one, and a named file that is not there is a
    // mistake to report, not an empty log.
    if (!path_text.empty() && !log->parsed() && !read_state_file(path_text)) {
        return cli::fail(err, "decision log not found: " + path_text);
    }

    if (log->parsed()) {
        const Decision d = log_decision(summary, context, reasoning, comma_list(alternatives), comma_list(tags),
                                        comma_list(related), outcome, path);
        out << "Logged: " << d.id << " — " << d.summary << "\n";
    } else if (query->parsed()) {
        // No limit is passed, so all matches are shown; list is the command that limits the count.
        const auto found = query_decisions(keyword, tag, query_outcome, std::nullopt, path);
        if (found.empty()) out << "No decisions found.\n";
        for (const auto& d : found) out << decision_line(d) << "\n";
    } else if (list->parsed()) {
        // Empty filters let everything through, leaving only the limit on the newest entries.
        const auto found = query_decisions("", "", "", last, path);
        if (found.empty()) out << "No decisions yet.\n";
        for (const auto& d : found)
            out << decision_line(d) << (d.tags.empty() ? "" : " (" + common::join(d.tags, ", ") + ")") << "\n";
    } else if (feedback->parsed()) {
        if (!add_feedback(id, rating, note, path)) return cli::fail(err, "Decision " + id + " not found.");
        out << "Feedback added to " << id << ": " << rating << "\n";
    } else if (link->parsed()) {
        // Equal ids would make link_decisions find one record for both ends and add its own id to
        // it, so they are turned away before the call.
        if (id1 == id2) return cli::refuse_usage(err, "a decision cannot be linked to itself: " + id1);
        if (!link_decisions(id1, id2, path)) return cli::fail(err, "One or both IDs not found: " + id1 + ", " + id2);
        out << "Linked " << id1 << " <-> " << id2 << "\n";
    } else if (exp->parsed()) {
        out << export_decisions(format, path) << "\n";
    } else if (compress->parsed()) {
        out << "Compressed " << compress_old(days, path) << " decision(s).\n";
    } else {
        out << app.help();
    }
    return 0;
}

// The body catches no exceptions itself, so what the log functions throw, such as StateFileError,
// passes up into cli::guarded.
int decision_log_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    return cli::guarded(err, [&] { return decision_log_body(argc, argv, out, err); });
}

}  // namespace pipeline::orchestrator
