#pragma once
// The rollback system returns a git-managed project to an earlier version: a given one, else an earlier tag,
// else an earlier commit. It marks the current state with a safety tag, checks the earlier version out,
// reinstalls dependencies, applies migrations, restarts the service, verifies the result and records it with
// the memory program. After a failed deployment it undoes exactly what that deployment moved, nothing else. It changes only the project folder and the service it restarts. `rollback` blocks.
// The pause between health probe attempts follows VELK_DEPLOY_PAUSE_SCALE (see support.h).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/modules/deploy/support.h"

namespace pipeline::modules::deploy {

struct RollbackResult {
    std::string target;
    bool success = false;
    std::string previous_version;  // the version returned to, or "unknown"
    std::string rolled_back_from;  // the version before
    std::string output;            // completed steps, one per line
    std::vector<std::string> errors;
    bool verified = false;
    double duration_ms = 0.0;
    // The full commit ids the working tree was moved from and to; empty when nothing was moved.
    std::string moved_from;
    std::string moved_to;
};

struct RollbackReport {
    std::vector<RollbackResult> results;
    bool success = true;
    double total_duration_ms = 0.0;
    std::string summary() const;
};

inline constexpr double ROLLBACK_STEP_TIMEOUT = 120.0;

class RollbackSystem {
  public:
    // `health_port` is the local port the backend's health endpoint "/health" is probed on.
    explicit RollbackSystem(std::filesystem::path project_path, Sleeper sleeper = {}, long health_port = 8080,
                            double step_timeout_s = ROLLBACK_STEP_TIMEOUT);

    // `target` is "backend" or "frontend"; without a version, `steps` back through the tags (else commits).
    RollbackReport rollback(const std::string& target = "backend", const std::string& version = "", int steps = 1,
                            bool dry_run = false) const;

    // Undoes one deployment that moved the checkout from `previous_commit` to `deployed_commit`: the tree is
    // returned to `previous_commit` only while it still stands at `deployed_commit`; a deployment that moved
    // nothing, or a tree moved since, is left as it is and the result says why.
    RollbackReport undo_deployment(const std::string& target, const std::string& deployed_commit,
                                   const std::string& previous_commit) const;

  private:
    std::optional<std::string> git_out(const std::vector<std::string>& args) const;
    std::optional<std::string> find_previous(int steps) const;
    // The commit `version` names, into `sha`; else the reason it names none.
    // After a rollback that did not succeed: checks the branch out again, saying in the result's first error
    // where the tree is and how to reach the commit before the deployment.
    void return_to_branch(RollbackResult& result, const std::string& branch, const std::string& previous_commit) const;
    std::string resolve(const std::string& version, std::string& sha) const;
    void record(const RollbackResult& result) const;
    void restore(RollbackResult& result, const std::string& version, const std::string& sha) const;
    // Why the rolled-back project is not as it should be; empty when it is.
    std::string verify_failure(const std::string& target, const std::string& sha) const;
    // Checks the version out and verifies it, into `result`.
    void restore_and_verify(RollbackResult& result, const std::string& version, const std::string& sha) const;
    CommandRun step(common::Sandbox form, const std::vector<std::string>& argv, const std::filesystem::path& cwd) const;

    std::filesystem::path project_;
    Sleeper sleeper_;
    long health_port_;
    double step_timeout_s_;
};

}  // namespace pipeline::modules::deploy
