#pragma once
// The deployer puts a project into service on up to three targets: the backend on this machine (git update,
// install, migrate, restart the service, check the Cloudflare tunnel process), the frontend on Netlify (build,
// deploy with the Netlify command line, read the site address from its output) and a Docker Compose stack
// (build, optional push, start). It checks the working tree and the disk first, probes each target's health
// after, keeps a history of its deployments and records each with the memory program. It changes only the
// project folder and the services it restarts. `deploy` blocks; the history is guarded for use from threads.
// Its waits for a started service follow VELK_DEPLOY_PAUSE_SCALE (see support.h).

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/modules/deploy/support.h"

namespace pipeline::modules::deploy {

struct DeploymentRecord {
    std::string target;
    std::string version;
    std::string environment;
    std::string timestamp;  // ISO-8601 in UTC
    bool success = false;
    double duration_ms = 0.0;
    std::string url;
    std::string commit_sha;
    std::string notes;
};

struct DeployResult {
    std::string target;
    bool success = false;
    std::string url;
    std::string output;  // the completed steps, one per line
    std::vector<std::string> errors;
    bool health_check_passed = false;
    double duration_ms = 0.0;
    // The backend's checked-out commit before and after this deployment's update (full ids; empty where git
    // could not tell, and for the other targets). Equal when the update brought nothing new, so the
    // deployment changed no code that a rollback could undo.
    std::string commit_before;
    std::string commit_after;
};

struct DeployReport {
    std::vector<DeployResult> results;
    bool success = true;
    double total_duration_ms = 0.0;
    std::vector<std::string> warnings;  // the pre-checks' "WARNING: ..." items, also when they stopped the deploy
    std::string summary() const;
};

// One target's settings; each target uses its own subset (backend: platform, tunnel, deploy_method,
// health_endpoint, port; frontend: platform, deploy_method, site_name, build_dir; docker: platform,
// compose_file, health_endpoint, port, registry, image_name).
struct DeployTargetConfig {
    std::string platform;
    std::string tunnel;
    std::string deploy_method;
    std::string health_endpoint;
    long port = 0;
    std::string site_name;
    std::string build_dir;
    std::string compose_file;
    std::string registry;
    std::string image_name;
};

// backend, frontend and docker, in this order.
const std::vector<std::pair<std::string, DeployTargetConfig>>& TARGETS();

// The site address in the Netlify command line's output: the first http(s) address on its "Website URL:" line
// ("https://" + a bare host there), else the first address on any line; empty without one.
std::string netlify_site_url(const std::string& output);

inline constexpr double DEPLOY_COMMAND_TIMEOUT = 300.0;

class Deployer {
  public:
    // `targets` replaces whole entries of TARGETS for this deployer only.
    explicit Deployer(std::filesystem::path project_path, const std::map<std::string, DeployTargetConfig>& targets = {},
                      Sleeper sleeper = {}, double command_timeout_s = DEPLOY_COMMAND_TIMEOUT);

    // Targets default to all three in table order; an empty version is found out from git (else the UTC time).
    DeployReport deploy(std::optional<std::vector<std::string>> targets = std::nullopt,
                        const std::string& environment = "production", const std::string& version = "",
                        bool dry_run = false, bool force = false);

    std::vector<DeploymentRecord> history() const;

  private:
    std::vector<std::string> pre_checks() const;
    DeployResult deploy_backend(const DeployTargetConfig& cfg, const std::string& version,
                                const std::string& environment, bool dry_run) const;
    DeployResult deploy_frontend(const DeployTargetConfig& cfg, const std::string& version,
                                 const std::string& environment, bool dry_run) const;
    DeployResult deploy_docker(const DeployTargetConfig& cfg, const std::string& version,
                               const std::string& environment, bool dry_run) const;
    bool health_check(const std::string& target, const DeployTargetConfig& cfg, const DeployResult& result) const;
    CommandRun run(common::Sandbox form, const std::vector<std::string>& argv,
                   const std::optional<std::filesystem::path>& cwd = std::nullopt) const;
    CommandRun run_short(common::Sandbox form, const std::vector<std::string>& argv) const;
    // A deploy tool's step in its declared form (deploy_steps.h), in `cwd` (default the project).
    CommandRun step(const std::vector<std::string>& argv,
                    const std::optional<std::filesystem::path>& cwd = std::nullopt) const;
    // The full id of the checked-out commit; empty when git cannot tell.
    std::string head_commit() const;

    std::filesystem::path project_;
    std::vector<std::pair<std::string, DeployTargetConfig>> targets_;
    Sleeper sleeper_;
    double timeout_s_;

    mutable std::mutex mu_;  // guards history_
    std::vector<DeploymentRecord> history_;
};

}  // namespace pipeline::modules::deploy
