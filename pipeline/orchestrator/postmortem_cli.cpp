// The postmortem program: log, check, list, similar, rules and stats over the postmortem log.
#include <ostream>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/orchestrator/cli_support.h"
#include "pipeline/orchestrator/postmortem.h"
#include "pipeline/orchestrator/toolkit_cli.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

namespace {

// The average resolution can be the integer 0 or a rounded double, so both kinds must print;
// integers keep their plain JSON form.
std::string postmortem_number_text(const common::Json& v) {
    return v.is_number_float() ? common::float_text(v.get<double>()) : v.dump();
}

// A record without a severity is shown as MEDIUM, the same fallback the queries use.
std::string sev(const common::Json& incident) {
    return common::upper(common::json_text(incident, "severity", "medium"));
}

// Used by both list and similar. An incident without a root cause gets no line at all.
void cause_line(std::ostream& out, const common::Json& incident) {
    const std::string cause = common::json_text(incident, "root_cause");
    if (!cause.empty()) out << "         Cause: " << cause << "\n";
}

}  // namespace

// Declares the options, parses them once and then runs the branch of the one subcommand given. The
// branches only format what the log functions answer.
static int postmortem_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Plovex Post-mortem Logger -- record & query incidents", "postmortem"};
    // At most one subcommand is accepted. None is valid too, and falls through to the help text at
    // the end.
    app.require_subcommand(0, 1);

    // The options write into these locals by reference, so they must live as long as the parser.
    // The three lists arrive as raw comma-separated text and are split after parsing.
    std::string title, tags, files, services;
    IncidentDetails details;
    auto* log = app.add_subcommand("log", "Record an incident");
    log->add_option("title", title, "Short title")->required()->check(cli::some_text());
    log->add_option("-d,--description", details.description)->check(cli::any_text());
    // The command line refuses an unknown severity outright, whereas log_incident called directly
    // would store it as "medium".
    log->add_option("-s,--severity", details.severity)
        ->check(cli::one_of({"low", "medium", "high", "critical"}));
    log->add_option("-r,--root-cause", details.root_cause)->check(cli::any_text());
    log->add_option("-f,--fix", details.fix_applied)->check(cli::any_text());
    log->add_option("-p,--prevention", details.prevention_rule)->check(cli::any_text());
    log->add_option("-t,--tags", tags, "Comma-separated")->check(cli::any_text());
    log->add_option("--files", files, "Comma-separated")->check(cli::any_text());
    log->add_option("--services", services, "Comma-separated")->check(cli::any_text());
    // Zero is allowed and is also the default; get_stats leaves such incidents out of the average.
    log->add_option("--time", details.resolution_time_minutes, "Resolution time in minutes")
        ->transform(cli::whole_in(0, cli::MAX_MINUTES));

    std::string action;
    auto* check = app.add_subcommand("check", "Check an action against the prevention rules");
    check->add_option("action", action)->required()->check(cli::some_text());

    // Holds when -n is not given; a given value starts at 1.
    std::size_t last = 10;
    auto* list = app.add_subcommand("list", "Show the latest incidents");
    list->add_option("-n,--last", last)->transform(cli::whole_in(1, cli::MAX_COUNT));

    std::string keyword;
    auto* similar = app.add_subcommand("similar", "Find similar incidents");
    similar->add_option("keyword", keyword)->required()->check(cli::some_text());

    auto* rules = app.add_subcommand("rules", "Show every prevention rule");
    auto* stats = app.add_subcommand("stats", "Show statistics");

    // A status here means the run is already decided, so it is returned before any subcommand is
    // looked at.
    if (auto status = cli::parse(app, argc, argv, out, err)) return *status;

    if (log->parsed()) {
        // The split has to wait until here, because the strings are filled only by the parse.
        details.tags = comma_list(tags);
        details.related_files = comma_list(files);
        details.related_services = comma_list(services);
        const common::Json i = log_incident(title, details);
        // The flag can be read without a type check because log_incident has just built this
        // record, unlike those that list reads from the file.
        out << "Logged incident " << common::json_text(i, "id") << (i["is_recurring"].get<bool>() ? " [RECURRING]" : "") << "\n";
        const auto& ids = i["similar_incident_ids"];
        if (!ids.empty()) {
            std::vector<std::string> first;
            // Shows at most five ids. They come in file order, so these are the earliest matches,
            // not the closest.
            for (std::size_t k = 0; k < ids.size() && k < 5; ++k) first.push_back(ids[k].get<std::string>());
            out << "  Similar to: " << common::join(first, ", ") << "\n";
        }
    } else if (check->parsed()) {
        // Uses the default threshold of 0.3, which cannot be changed from the command line.
        const auto matches = check_prevention(action);
        if (matches.empty()) {
            out << "No matching prevention rules found. Proceed with caution.\n";
        } else {
            out << "Found " << matches.size() << " relevant prevention rule(s):\n\n";
            for (const auto& m : matches)
                out << "  [" << sev(m) << "] " << common::json_text(m, "title") << "\n    Rule: "
                    << common::json_text(m, "prevention_rule") << "\n    Relevance: " << postmortem_number_text(m["relevance"]) << "\n\n";
        }
    } else if (list->parsed()) {
        const auto all = load_incidents();
        if (all.empty()) {
            out << "No incidents recorded yet.\n";
            return 0;
        }
        std::size_t shown = 0;
        // New incidents are appended at the end, so walking backwards shows the latest first. The
        // counter also feeds the closing line: with 3 incidents and a limit of 10 it says 3 of 3.
        for (auto it = all.rbegin(); it != all.rend() && shown < last; ++it, ++shown) {
            const auto rec = it->find("is_recurring");
            // The value comes from the file, so a missing or non-boolean flag counts as not
            // recurring instead of throwing.
            const bool recurring = rec != it->end() && rec->is_boolean() && rec->get<bool>();
            // The first 19 characters of the timestamp run from the year to the seconds, which
            // drops the fraction and the closing Z.
            out << "  [" << sev(*it) << "]" << (recurring ? " [R]" : "") << " "
                << common::cp_prefix(common::json_text(*it, "timestamp"), 19) << "  " << common::json_text(*it, "title") << "\n";
            cause_line(out, *it);
        }
        out << "\nShowing " << shown << " of " << all.size() << " total incidents.\n";
    } else if (similar->parsed()) {
        // Only the keyword is passed, so tags and files play no part in the score. The default
        // threshold of 0.3 and limit of 20 apply.
        const auto hits = find_similar(keyword);
        if (hits.empty()) out << "No similar incidents found.\n";
        for (const auto& h : hits) {
            out << "  [" << sev(h) << "] (sim=" << postmortem_number_text(h["_similarity"]) << ") " << common::json_text(h, "title") << "\n";
            cause_line(out, h);
        }
    } else if (rules->parsed()) {
        const auto all = get_prevention_rules();
        if (all.empty()) {
            out << "No prevention rules recorded yet.\n";
            return 0;
        }
        for (const auto& r : all)
            out << "  [" << sev(r) << "] " << common::json_text(r, "title") << "\n    -> "
                << common::json_text(r, "prevention_rule") << "\n\n";
        out << "Total: " << all.size() << " rule(s)\n";
    } else if (stats->parsed()) {
        const common::Json s = get_stats();
        // Returning here keeps the headings below from being printed over an empty log.
        if (s["total"].get<int64_t>() == 0) {
            out << "No incidents recorded yet.\n";
            return 0;
        }
        out << "Total incidents:     " << s["total"].get<int64_t>() << "\n"
            << "Recurring:           " << s["recurring_count"].get<int64_t>() << "\n"
            << "Avg resolution:      " << postmortem_number_text(s["avg_resolution_minutes"]) << " min\n"
            << "\nBy severity:\n";
        // An iterator is used because both key and value are needed; the order is the one
        // get_stats ranked them in.
        for (auto it = s["by_severity"].begin(); it != s["by_severity"].end(); ++it)
            out << "  " << cli::pad(common::upper(it.key()), 10) << " " << it.value().get<int64_t>() << "\n";
        // Incidents may all lack tags, and the heading is then left out. Root causes below are
        // treated the same way.
        if (!s["top_tags"].empty()) {
            out << "\nTop tags:\n";
            for (const auto& p : s["top_tags"])
                out << "  " << cli::pad(p[0].get<std::string>(), 20) << " " << p[1].get<int64_t>() << "\n";
        }
        if (!s["top_root_causes"].empty()) {
            out << "\nTop root causes:\n";
            // Long causes are cut to the same 60 the column is padded to, so the counts stay
            // aligned.
            for (const auto& p : s["top_root_causes"])
                out << "  " << cli::pad(common::cp_prefix(p[0].get<std::string>(), 60), 60) << " " << p[1].get<int64_t>() << "\n";
        }
    } else {
        out << app.help();
    }
    return 0;
}

// The body is passed as a callable, so parsing and log access both run inside cli::guarded.
int postmortem_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    return cli::guarded(err, [&] { return postmortem_body(argc, argv, out, err); });
}

}  // namespace pipeline::orchestrator
