// The knowledge_capture program: capture, search, compress, export, stats and feedback.
#include <algorithm>
#include <filesystem>
#include <ostream>

#include "common/fs.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/orchestrator/cli_support.h"
#include "pipeline/orchestrator/knowledge_capture.h"
#include "pipeline/orchestrator/toolkit_cli.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

// Declares one subcommand per operation, each bound to local variables, then parses and runs the
// branch of the subcommand that was given. The library calls below pass no path, so they work on
// the default knowledge file. The return value is the program's exit status.
static int knowledge_capture_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    using namespace knowledge_capture;
    CLI::App app{"Plovex Knowledge Capture — capture, search, compress, export", "knowledge_capture"};
    // No subcommand at all is accepted and ends in the last branch, which prints the help.
    app.require_subcommand(0, 1);
    // The options are checked against the library's own list. Without that, capture_entry would
    // quietly store a misspelt category as "conversation", and a search for one would find
    // nothing.
    const std::vector<std::string> categories(CATEGORIES.begin(), CATEGORIES.end());

    // The initial values are the defaults for options not given. CLI11 keeps references to these
    // variables, so they must live until parsing is over.
    std::string title, content, category = "conversation", tags, source = "session";
    int64_t quality = DEFAULT_QUALITY;
    bool ready = false;
    auto* capture = app.add_subcommand("capture", "Capture a piece of knowledge");
    capture->add_option("title", title)->required()->check(cli::some_text());
    capture->add_option("--content", content)->check(cli::any_text());
    capture->add_option("--category", category)->check(cli::one_of(categories));
    capture->add_option("--tags", tags, "Comma-separated")->check(cli::any_text());
    capture->add_option("--source", source)->check(cli::some_text());
    capture->add_option("--quality", quality)->transform(cli::whole_in(0, 10));
    capture->add_flag("--training-ready", ready);

    // An empty category means no filter, and stays so unless the option is given.
    std::string query, search_category;
    int64_t min_quality = 0;
    auto* search = app.add_subcommand("search", "Search entries");
    search->add_option("query", query)->required()->check(cli::some_text());
    search->add_option("--category", search_category)->check(cli::one_of(categories));
    search->add_option("--min-quality", min_quality)->transform(cli::whole_in(0, 10));

    int64_t older_than = DEFAULT_COMPRESS_DAYS;
    auto* compress = app.add_subcommand("compress", "Compress old entries");
    // With 0 the cutoff is the present moment, so every entry stamped before it and not yet
    // compressed is taken.
    compress->add_option("--older-than", older_than)->transform(cli::whole_in(0, cli::MAX_DAYS));

    std::string format = "training", export_category, output;
    // Higher than the search minimum of 0: by default an export takes only entries rated 7 or
    // more, plus those marked training-ready.
    int64_t export_min = 7;
    auto* exp = app.add_subcommand("export", "Export training pairs");
    exp->add_option("--format", format)->check(cli::one_of({"training"}));
    exp->add_option("--min-quality", export_min)->transform(cli::whole_in(0, 10));
    exp->add_option("--category", export_category)->check(cli::one_of(categories));
    exp->add_option("--output", output)->check(cli::some_text());

    auto* stats = app.add_subcommand("stats", "Show statistics");

    std::string id;
    int64_t score = 0;
    auto* feedback = app.add_subcommand("feedback", "Set an entry's quality");
    feedback->add_option("id", id)->required()->check(cli::some_text());
    feedback->add_option("score", score)->required()->transform(cli::whole_in(0, 10));

    // A status from the parser ends the program here; only an empty result goes on to the
    // operations.
    if (auto status = cli::parse(app, argc, argv, out, err)) return *status;

    if (capture->parsed()) {
        const KnowledgeEntry e = capture_entry(title, content, category, comma_list(tags), source, quality, ready);
        out << "Captured: " << e.id << " [" << e.category << "] " << e.title << "\n";
    } else if (search->parsed()) {
        const auto found = search_knowledge(query, search_category, min_quality);
        // Finding nothing is a normal outcome, so the status is 0.
        if (found.empty()) {
            out << "No results found.\n";
            return 0;
        }
        // Each entry takes two lines. The content is cut to 120 characters and its line breaks
        // become blanks so that it stays on one line; the dots follow even when nothing was cut.
        for (const auto& e : found)
            out << "  " << e.id << "  q=" << e.quality_score << "  [" << e.category << "]"
                << (e.is_compressed ? " [compressed]" : "") << "  " << e.title << "\n    "
                << common::replace_all(common::cp_prefix(e.content, 120), "\n", " ") << "...\n\n";
        out << "Found " << found.size() << " result(s).\n";
    } else if (compress->parsed()) {
        out << "Compressed " << compress_old(older_than) << " entries (older than " << older_than << " days).\n";
    } else if (exp->parsed()) {
        const auto pairs = export_training(export_min, export_category);
        std::vector<std::string> lines;
        for (const auto& p : pairs) lines.push_back(jsonl_line(p));
        // The join leaves no line break at the end; both the file and the screen output add it
        // below.
        const std::string text = common::join(lines, "\n");
        if (!output.empty()) {
            // The export must not land on the log it was read from: that would replace every entry.
            std::error_code ec;
            // This compares the files themselves and not the spelling of the paths, so a relative
            // path or a link to the log is caught as well. For an output file that does not exist
            // yet the answer is false, with the reason in `ec` instead of an exception, and the
            // export goes on.
            if (std::filesystem::equivalent(output, knowledge_path(), ec)) {
                return cli::fail(
                    err, "--output names the knowledge file itself (" + output + "); choose another file");
            }
            common::write_atomic(output, text + "\n");
            out << "Exported " << pairs.size() << " entries to " << output << "\n";
        } else {
            out << text << "\n";
        }
        out << "Total: " << pairs.size() << " training entries (min_quality=" << export_min << ")\n";
    } else if (stats->parsed()) {
        const common::Json s = get_stats();
        out << "=== Knowledge Capture Stats ===\n"
            << "  Total entries : " << s["total"].get<int64_t>() << "\n"
            << "  Raw           : " << s["raw"].get<int64_t>() << "\n"
            << "  Compressed    : " << s["compressed"].get<int64_t>() << "\n"
            << "  Avg quality   : " << common::float_text(s["avg_quality"].get<double>()) << "\n"
            << "  Training-ready: " << s["training_ready"].get<int64_t>() << "\n"
            << "  By category:\n";
        std::vector<std::pair<std::string, int64_t>> cats;
        for (auto it = s["by_category"].begin(); it != s["by_category"].end(); ++it)
            cats.emplace_back(it.key(), it.value().get<int64_t>());
        // The statistics list categories in the order they were first met in the file; sorting the
        // pairs prints them by name instead.
        std::sort(cats.begin(), cats.end());
        for (const auto& [c, n] : cats) out << "    " << cli::pad(c, 15) << " : " << n << "\n";
    } else if (feedback->parsed()) {
        // Reached only when no stored entry has the id; nothing was written in that case.
        if (!set_quality(id, score)) return cli::fail(err, "Entry " + id + " not found.");
        // The score as typed, which its range keeps equal to the quality stored.
        out << "Updated " << id << " quality to " << score << "\n";
    } else {
        out << app.help();
    }
    return 0;
}

// The lambda refers to this function's arguments, so guarded() has to run it before returning, and
// its result becomes the exit status.
int knowledge_capture_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    return cli::guarded(err, [&] { return knowledge_capture_body(argc, argv, out, err); });
}

}  // namespace pipeline::orchestrator
