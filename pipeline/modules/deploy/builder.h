#pragma once
// The builder prepares a project for deployment: a Python backend is installed, migrated (Alembic or Django),
// its static files collected and its tests run; a Node frontend is installed with `npm ci`, tested once and
// built; the artifacts produced are listed. Every command runs without a shell, in the backend (or frontend)
// folder, without the pipeline's secret settings, bounded by the builder's command time-out. One builder per
// caller; `build` blocks until every target is done.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"

namespace pipeline::modules::deploy {

struct BuildResult {
    std::string target;
    bool success = false;
    std::string output;                  // the completed steps, one per line
    std::vector<std::string> artifacts;  // paths relative to the project
    double duration_ms = 0.0;
    std::vector<std::string> errors;
};

struct BuildReport {
    std::vector<BuildResult> results;
    bool success = true;
    double total_duration_ms = 0.0;
    std::string summary() const;
};

struct BuildTargetConfig {
    std::string type;
    std::string install_cmd;
    std::optional<std::string> build_cmd;
    std::string test_cmd;
    std::optional<std::string> output_dir;
};

// Target name -> its settings: backend and frontend.
const std::map<std::string, BuildTargetConfig>& BUILD_CONFIG();

inline constexpr double BUILD_COMMAND_TIMEOUT = 300.0;

class Builder {
  public:
    // `config` replaces whole target entries of BUILD_CONFIG for this builder only.
    explicit Builder(std::filesystem::path project_path, const std::map<std::string, BuildTargetConfig>& config = {},
                     double command_timeout_s = BUILD_COMMAND_TIMEOUT);

    // Targets default to the detected ones.
    BuildReport build(std::optional<std::vector<std::string>> targets = std::nullopt, bool skip_tests = false,
                      bool skip_install = false) const;

    // "backend" when the project or its backend/ holds a Python marker file, "frontend" when it has a frontend
    // folder; neither gives "backend" alone.
    std::vector<std::string> detect_targets() const;

  private:
    BuildResult build_backend(bool skip_tests, bool skip_install) const;
    BuildResult build_frontend(bool skip_tests, bool skip_install) const;
    struct Step;
    // Installs and migrations keep the host's network and files; compile and test commands get the project form.
    // `venv`, when given, is the project's virtual environment: Python, pip, pytest and alembic of the
    // command line run as its interpreter's (Debian's own Python refuses installs into the system).
    Step run(const std::string& command_line, const std::filesystem::path& cwd,
             common::Sandbox form, const std::filesystem::path& venv = {}) const;

    std::filesystem::path project_;
    std::map<std::string, BuildTargetConfig> config_;
    double timeout_s_;
};

}  // namespace pipeline::modules::deploy
