// The agent_evaluator program: register, record, eval, rank, recommend and improve.

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

#include "common/json.h"
#include "common/num.h"
#include "common/py_repr.h"
#include "pipeline/orchestrator/agent_evaluator.h"
#include "pipeline/orchestrator/cli_support.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

namespace {

// The position in `ranking` becomes the rank, so the caller must pass the list already sorted best
// first. pad() does not cut text, so an agent id longer than 20 code points pushes the rest of its
// row to the right instead of losing characters.
void print_rank_table(const std::vector<AgentEvaluation>& ranking, std::ostream& out) {
    using cli::pad;
    out << pad("Rank", 6) << " " << pad("Agent", 20) << " " << pad("Score", 8) << " " << pad("Tasks", 7) << " "
        << pad("Success", 9) << " " << pad("Quality", 9) << "\n"
        << std::string(60, '-') << "\n";
    // Counted in the same pass that prints the stars, so the number in the footnote matches the
    // starred rows.
    std::size_t flagged = 0;
    for (std::size_t i = 0; i < ranking.size(); ++i) {
        const auto& e = ranking[i];
        flagged += e.needs_improvement ? 1 : 0;
        // success_rate is a fraction and is scaled for display: 0.5 prints as 50.0%. The star
        // follows the last padded column, so it moves none of the others.
        out << pad(std::to_string(i + 1), 6) << " " << pad(e.agent_id, 20) << " "
            << pad(common::fixed_text(e.overall_score, 2), 8) << " " << pad(std::to_string(e.total_tasks), 7) << " "
            << pad(common::fixed_text(e.success_rate * 100, 1) + "%", 9) << " "
            << pad(common::fixed_text(e.avg_quality, 1), 9) << (e.needs_improvement ? " *" : "") << "\n";
    }
    if (flagged > 0) out << "\n* = needs improvement (" << flagged << " agent(s))\n";
}

}  // namespace

// Declares the subcommands, parses, then runs the one that was given. It answers 0 when the
// command ran, even with nothing to list, 1 when it failed, and whatever cli::parse gives for help
// or a usage error. CLI11 writes the parsed values through references to these locals, so they
// must be declared outside any narrower scope than the parse.
static int agent_evaluator_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Plovex Agent Evaluator — evaluate, rank, and recommend agents", "agent_evaluator"};
    // Zero subcommands are allowed, so calling the bare program parses and reaches the help branch
    // at the end.
    app.require_subcommand(0, 1);
    std::string data_dir;
    // All subcommands share the one `data_dir`, which works because at most one of them is parsed.
    // The subcommand is handed back so that each declaration stays one expression; `app` keeps
    // ownership of it.
    auto with_dir = [&](CLI::App* sub) {
        sub->add_option("--data-dir", data_dir, "Another data folder")->check(cli::some_text());
        return sub;
    };

    // `agent_id` is bound by register, record and eval alike; the parsed subcommand is the one
    // that fills it.
    std::string agent_id, role, capabilities, name;
    auto* reg = with_dir(app.add_subcommand("register", "Register or update an agent profile"));
    reg->add_option("agent_id", agent_id)->required()->check(cli::some_text());
    reg->add_option("--role", role)->required()->check(cli::some_text());
    reg->add_option("--capabilities", capabilities, "Comma-separated")->check(cli::any_text());
    reg->add_option("--name", name)->check(cli::any_text());

    // The initial values double as the defaults: `record coder t1` alone stores type "general",
    // quality 5.0, no time and no tokens, as a failure.
    std::string task_id, task_type = "general", notes;
    bool success_flag = false, fail_flag = false;
    double quality = 5.0, time_s = 0.0;
    int64_t tokens = 0;
    auto* rec = with_dir(app.add_subcommand("record", "Record an agent's performance on a task"));
    rec->add_option("agent_id", agent_id)->required()->check(cli::some_text());
    rec->add_option("task_id", task_id)->required()->check(cli::some_text());
    rec->add_option("--task-type", task_type)->check(cli::some_text());
    auto* success_opt = rec->add_flag("--success", success_flag, "The task succeeded");
    // A task that both succeeded and failed is no record to keep: the two exclude each other.
    rec->add_flag("--fail", fail_flag, "The task failed")->excludes(success_opt);
    rec->add_option("--quality", quality, "0 to 10")->check(cli::real_in(0, 10));
    rec->add_option("--time", time_s, "Seconds")->check(cli::real_in(0, cli::MAX_SECONDS));
    rec->add_option("--tokens", tokens)->transform(cli::whole_in(0, cli::MAX_TOKENS));
    auto* notes_opt = rec->add_option("--notes", notes)->check(cli::any_text());

    auto* eval = with_dir(app.add_subcommand("eval", "Evaluate one agent"));
    eval->add_option("agent_id", agent_id)->required()->check(cli::some_text());

    auto* rank = with_dir(app.add_subcommand("rank", "Rank every agent"));

    std::string wanted_type;
    auto* recommend = with_dir(app.add_subcommand("recommend", "Recommend an agent for a task type"));
    recommend->add_option("task_type", wanted_type)->required()->check(cli::some_text());

    auto* improve = with_dir(app.add_subcommand("improve", "List the agents that need improvement"));

    if (auto status = cli::parse(app, argc, argv, out, err)) return *status;
    // some_text refuses an empty --data-dir, so an empty string here means the option was not
    // given, and nullopt selects the default folder.
    const OptionalDir dir = data_dir.empty() ? OptionalDir{} : OptionalDir{data_dir};
    // Only `register` makes a data folder; every other command reads one, and a folder that is not there
    // holds no records to report on.
    std::error_code ec;
    // The error_code overload keeps is_directory from throwing, so a path that cannot be examined
    // counts as not there. The default folder is not tested here.
    if (!data_dir.empty() && !reg->parsed() && !std::filesystem::is_directory(data_dir, ec)) {
        return cli::fail(err, "data folder not found: " + data_dir);
    }

    try {
        // Both files are read before any command looks at either, so none acts on half of what it holds.
        const std::filesystem::path folder = dir ? std::filesystem::path(*dir) : toolkit_data_dir();
        // The results are dropped: these two calls matter for the exception raised when a file
        // cannot be read whole. Damage in the performance file therefore stops even `register`,
        // before it touches the profiles.
        load_jsonl(folder / PROFILES_FILE);
        load_jsonl(folder / PERFORMANCE_FILE);
        if (reg->parsed()) {
            const AgentProfile p = register_agent(agent_id, role, comma_list(capabilities), name, dir);
            out << "Registered agent: " << p.id << " (role=" << p.role
                << ", capabilities=" << common::py_repr(text_array(p.capabilities)) << ")\n";
        } else if (rec->parsed()) {
            // Only --success makes a success; --fail, or neither, is a failure.
            const bool success = success_flag;
            // A record for an agent nobody registered would rank a name that is no agent.
            if (!agent_registered(agent_id, dir)) {
                return cli::fail(err, "Unknown agent: " + agent_id + " (register it first: agent_evaluator register " +
                                          agent_id + " --role <role>)");
            }
            // Counting the option tells `--notes ""`, which stores an empty note, from no --notes
            // at all, which stores null.
            const auto note = notes_opt->count() ? std::optional<std::string>(notes) : std::nullopt;
            const AgentPerformance p =
                record_performance(agent_id, task_id, task_type, success, quality, time_s, tokens, note, dir);
            out << "Recorded: " << p.agent_id << " / " << p.task_id << (p.success ? " [SUCCESS]" : " [FAIL]")
                << " quality=" << common::float_text(p.quality_score) << " time=" << common::float_text(p.time_seconds)
                << "s tokens=" << p.tokens_used << "\n";
        } else if (eval->parsed()) {
            const auto e = evaluate_agent(agent_id, IMPROVEMENT_THRESHOLD, dir);
            if (!e) return cli::fail(err, "No performance data for agent: " + agent_id);
            out << e->text();
        } else if (rank->parsed()) {
            const auto ranking = rank_agents(IMPROVEMENT_THRESHOLD, dir);
            // An empty ranking is a normal answer with status 0, whereas eval and recommend fail
            // with status 1 when they have no data.
            if (ranking.empty()) {
                out << "No performance data found.\n";
                return 0;
            }
            print_rank_table(ranking, out);
        } else if (recommend->parsed()) {
            const auto e = recommend_agent(wanted_type, dir);
            // A type that nobody matches falls back to the best agent overall, so this message
            // appears when there are no records at all.
            if (!e) return cli::fail(err, "No agents found for task type: " + wanted_type);
            out << "Recommended for '" << wanted_type << "':\n" << e->text();
        } else if (improve->parsed()) {
            const auto list = get_improvements(IMPROVEMENT_THRESHOLD, dir);
            // The list is empty both when every agent scores well enough and when nothing has been
            // recorded; the two cases share this text and status 0.
            if (list.empty()) {
                out << "All agents performing above threshold. No improvements needed.\n";
                return 0;
            }
            out << "Agents needing improvement (threshold=" << common::float_text(IMPROVEMENT_THRESHOLD) << "):\n\n";
            // text() already ends in a newline, so the extra one leaves a blank line after each
            // agent.
            for (const auto& e : list) out << e.text() << "\n";
        } else {
            out << app.help();
        }
    } catch (const std::exception& e) {
        err << "Error: " << toolkit_error_text(e) << "\n";
        return 1;
    }
    return 0;
}

// The body's own try covers just the command step. The guard also catches what escapes while the
// parser is built and run, and exceptions not derived from std::exception.
int agent_evaluator_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    return cli::guarded(err, [&] { return agent_evaluator_body(argc, argv, out, err); });
}

}  // namespace pipeline::orchestrator
