#pragma once
// Test-only: the toolkit's built programs (their paths come from the build) and the commands each one's help
// lists, so the tables that run them cover a new command or program. Include from *_test.cpp files only.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "common/regex.h"
#include "common/text.h"

namespace pipeline::orchestrator::testing {

inline const std::map<std::string, std::string>& toolkit_program_paths() {
    static const std::map<std::string, std::string> paths = {
        {"agent_evaluator", AGENT_EVALUATOR_BINARY},
        {"decision_log", DECISION_LOG_BINARY},
        {"dependency_map", DEPENDENCY_MAP_BINARY},
        {"impact_analyzer", IMPACT_ANALYZER_BINARY},
        {"knowledge_capture", KNOWLEDGE_CAPTURE_BINARY},
        {"multi_agent", MULTI_AGENT_BINARY},
        {"orchestrate", ORCHESTRATE_BINARY},
        {"postmortem", POSTMORTEM_BINARY},
        {"resource_monitor", RESOURCE_MONITOR_BINARY},
        {"service_manager", SERVICE_MANAGER_BINARY},
        {"task_tracker", TASK_TRACKER_BINARY},
    };
    return paths;
}

// The commands a program's help lists: its subcommand words ("Subcommands:" or "Commands:" blocks), the words
// of a positional command's choice list, and its options that take a value ("--scan TEXT").
inline std::set<std::string> toolkit_commands_in_help(const std::string& help) {
    static const common::Regex choices(R"(TEXT:\{([^}]*)\})");
    static const common::Regex value_option(R"(^\s+(--[a-z][a-z-]*) TEXT)");
    std::set<std::string> commands;
    std::istringstream in(help);
    bool in_block = false;
    for (std::string line; std::getline(in, line);) {
        const std::string bare = common::strip(line);
        if (bare == "Subcommands:" || bare == "Commands:") {
            in_block = true;
            continue;
        }
        if (bare.empty()) in_block = false;
        if (in_block && line.rfind("  ", 0) == 0) commands.insert(bare.substr(0, bare.find(' ')));
        if (const auto m = choices.search(line)) {
            for (const auto& c : common::split(m->str(1), ",")) commands.insert(common::strip(c));
        }
        if (const auto m = value_option.search(line)) commands.insert(m->str(1));
    }
    return commands;
}

// The toolkit programs under apps/: the folders whose main hands over to this library.
inline std::set<std::string> toolkit_programs_in_apps() {
    std::set<std::string> programs;
    for (const auto& dir :
         std::filesystem::directory_iterator(std::filesystem::path(VELK_TEST_SOURCE_DIR) / "apps")) {
        std::ifstream in(dir.path() / "main.cpp");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("pipeline::orchestrator::") != std::string::npos)
            programs.insert(dir.path().filename().string());
    }
    return programs;
}

}  // namespace pipeline::orchestrator::testing
