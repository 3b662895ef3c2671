/*
 * Parses the command line with CLI11, then estimates or ingests one file through tools:: and
 * prints the result as indented JSON. Output goes only to the two streams passed in, so a test can
 * run it in-process with string streams. The checks run in order: parse errors, help, too few
 * arguments, then the command name.
 */
#include "apps/file_ingestor/cli.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "apps/file_ingestor/cli_tables.h"
#include "common/json.h"
#include "tools/file_ingestor.h"

namespace apps::file_ingestor {
namespace {

std::string pretty(const common::Json& value) {
    common::DumpOptions options;
    options.ensure_ascii = false;
    options.indent = 2;
    return common::dumps(value, options);
}

// Null, {}, [] and "" count as empty; 0 and false do not.
bool is_empty_value(const common::Json& v) {
    return v.is_null() || ((v.is_object() || v.is_array() || v.is_string()) && v.empty());
}

}  // namespace

int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"file_ingestor"};
    app.set_help_flag();  // usage is our own text
    bool help = false;
    std::vector<std::string> args;
    // Left unset when --mode is absent, so that ingest can fall back to "training".
    std::optional<std::string> mode;
    app.add_flag("-h,--help", help);
    app.add_option("--mode", mode);
    app.add_option("args", args);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        err << "Error: " << e.what() << "\n";
        out << USAGE;
        return 1;
    }
    // Tested before the argument count, so a bare --help ends with 0 and not with the usage
    // error's 1.
    if (help) {
        out << USAGE;
        return 0;
    }
    // Needs a command and a path; further positional arguments are ignored.
    if (args.size() < 2) {
        out << USAGE;
        return 1;
    }
    const std::string& command = args[0];
    const std::string& path = args[1];
    if (command == "estimate") {
        try {
            out << pretty(tools::estimate(path)) << "\n";
            return 0;
        } catch (const std::exception& e) {
            err << "Error: " << e.what() << "\n";
            return 1;
        }
    }
    if (command == "ingest") {
        const std::string chosen = mode.value_or("training");
        const auto result = tools::ingest(path, chosen);
        auto shown = result.to_dict();
        // Outside training mode, non-empty data is replaced by a note of its size, so a large file
        // does not flood the console. {"a": [1, 2, 3]} dumps to 16 bytes and shows as "<16
        // characters of JSON data; ...>".
        if (chosen != "training" && result.data && !is_empty_value(*result.data)) {
            const auto length = common::dumps(*result.data).size();
            shown["data"] = "<" + std::to_string(length) +
                            " characters of JSON data; call tools::ingest() from the program to get them>";
        }
        out << pretty(shown) << "\n";
        // The printed result carries "status": only a wrong command line ends with status 1.
        return 0;
    }
    out << "Unknown command: " << command << "\n";
    return 1;
}

}  // namespace apps::file_ingestor
