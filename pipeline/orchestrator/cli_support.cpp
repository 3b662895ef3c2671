#include "pipeline/orchestrator/cli_support.h"

#include "common/text.h"

namespace pipeline::orchestrator::cli {

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "Error: " << e.what() << "\n";
        out << app.help();
        return 1;
    }
    return std::nullopt;
}

int guarded(std::ostream& err, const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        err << "Error: " << e.what() << "\n";
    } catch (...) {
        err << "Error: the command failed\n";
    }
    return 1;
}

int fail(std::ostream& err, const std::string& message) {
    err << "Error: " << message << "\n";
    return 1;
}

std::string pad(const std::string& text, std::size_t width) {
    const std::size_t n = common::cp_length(text);
    return n >= width ? text : text + std::string(width - n, ' ');
}

}  // namespace pipeline::orchestrator::cli
