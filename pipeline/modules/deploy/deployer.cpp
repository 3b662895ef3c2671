/*
 * Runs a deployment end to end: it settles a version label, runs the pre-checks, then takes the
 * targets one after another through their steps, the health probe and the record. The step methods
 * are const and hand everything back in a `DeployResult`, so the history, under its mutex, is the
 * only member that a deployment changes. A step that cannot go on returns early with an error
 * text, and the loop still goes on to the next target. External programs are started through thin
 * wrappers that fix the working folder, the time limit and the sandbox form.
 */
#include "pipeline/modules/deploy/deployer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/log.h"
#include "common/process.h"
#include "common/process_record.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/modules/deploy/deploy_steps.h"

namespace pipeline::modules::deploy {

namespace fs = std::filesystem;

namespace {

// The service manager's name of the tunnel, whose pid file proves the tunnel runs.
constexpr const char* TUNNEL_SERVICE = "Cloudflared";

std::string first_chars(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

// Splits on runs of blanks, so the padded columns of a table line give no empty fields, and a
// blank line gives an empty list.
std::vector<std::string> split_fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// Any .py file in a folder named "migrations", at any depth.
bool has_migration_files(const fs::path& project) {
    std::error_code ec;
    // The error-code overloads keep a vanished or unreadable folder from throwing. If the walk
    // cannot start or cannot advance, it ends there and the answer is "none found".
    for (fs::recursive_directory_iterator it(project, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // Only the file's direct parent counts: `app/migrations/0001_initial.py` matches,
        // `app/migrations/old/0001_initial.py` does not.
        if (it->is_regular_file(ec) && it->path().extension() == ".py" &&
            it->path().parent_path().filename() == "migrations") {
            return true;
        }
    }
    return false;
}

// The first http or https address in `line`, up to the next blank; empty without one.
std::string first_address(const std::string& line) {
    // Static, so the pattern is compiled on the first call only. `\S+` takes everything up to the
    // next blank, including punctuation that touches the address.
    static const common::Regex address(R"re(https?://\S+)re");
    const auto m = address.search(line);
    return m ? m->str(0) : "";
}

}  // namespace

// The Netlify command line prints the site address on its "Website URL:" line; other lines (log links, the
// unique deploy address) may carry addresses too, so one of them counts only when that line is missing.
std::string netlify_site_url(const std::string& raw_output) {
    static const std::string label = "Website URL:";
    // The command line colours its output on a terminal-like pipe; the escape codes are no part of an address.
    static const common::Regex colour(R"re(\x1b\[[0-9;?]*[A-Za-z])re");
    // This must come before the search: an escape code directly after an address contains no
    // blank, so `\S+` would take it in as part of the address.
    const std::string output = colour.sub(raw_output, "");
    std::string fallback;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (const std::size_t at = line.find(label); at != std::string::npos) {
            const std::string rest = line.substr(at + label.size());
            if (std::string url = first_address(rest); !url.empty()) return url;
            const std::vector<std::string> words = split_fields(rest);
            if (!words.empty()) return "https://" + words.front();  // a bare host
            continue;
        }
        // Only the first address is kept. The loop still reads to the end, because the labelled
        // line may come later.
        if (fallback.empty()) fallback = first_address(line);
    }
    return fallback;
}

const std::vector<std::pair<std::string, DeployTargetConfig>>& TARGETS() {
    // Built once, on the first call, and never destroyed, so the returned reference stays valid
    // even while other static objects are torn down at exit. The order of the `emplace_back` calls
    // below is the order in which `deploy` visits the targets by default.
    static const auto* targets = [] {
        auto* t = new std::vector<std::pair<std::string, DeployTargetConfig>>();
        DeployTargetConfig backend;
        backend.platform = "Mac Mini";
        backend.tunnel = "Cloudflare";
        backend.deploy_method = "systemd";
        backend.health_endpoint = "/health";
        backend.port = 8080;
        DeployTargetConfig frontend;
        frontend.platform = "Netlify";
        frontend.deploy_method = "netlify-cli";
        frontend.build_dir = "dist";
        DeployTargetConfig docker;
        docker.platform = "Docker";
        docker.compose_file = "docker-compose.yml";
        docker.health_endpoint = "/health";
        docker.port = 8080;
        t->emplace_back("backend", backend);
        t->emplace_back("frontend", frontend);
        t->emplace_back("docker", docker);
        return t;
    }();
    return *targets;
}

std::string DeployReport::summary() const {
    std::string text = "=== Deploy Report ===";
    for (const std::string& w : warnings) text += "\n  " + w;
    for (const DeployResult& r : results) {
        // "healthy" appears only after a probe that passed. A target that failed, or a dry run,
        // was not probed and reads "unhealthy", so this word has to be read together with OK or
        // FAIL.
        text += "\n  [" + std::string(r.success ? "OK" : "FAIL") + "] " + r.target + " (" +
                (r.health_check_passed ? "healthy" : "unhealthy") + ")";
        if (!r.url.empty()) text += "\n         URL: " + r.url;
        for (const std::string& e : r.errors) text += "\n         ERROR: " + e;
    }
    text += "\n  Total time: " + ms_text(total_duration_ms) + "ms";
    text += std::string("\n  Overall: ") + (success ? "SUCCESS" : "FAILED");
    return text;
}

Deployer::Deployer(fs::path project_path, const std::map<std::string, DeployTargetConfig>& targets, Sleeper sleeper,
                   double command_timeout_s)
    : project_(std::move(project_path)),
      targets_(TARGETS()),
      sleeper_(sleeper ? std::move(sleeper) : real_sleeper()),
      timeout_s_(command_timeout_s) {
    common::note_project_folder(project_);
    // Walks this deployer's own copy of the table, so an override under a name the table lacks has
    // no effect. An override replaces the entire entry without merging: one that sets only `port`
    // for the backend leaves `deploy_method` empty, and `deploy_backend` then finds no restart
    // command and fails.
    for (auto& [name, cfg] : targets_) {
        if (const auto it = targets.find(name); it != targets.end()) cfg = it->second;
    }
}

std::vector<DeploymentRecord> Deployer::history() const {
    // The lock is held while the copy is made; the caller then owns a snapshot that later
    // deployments do not change.
    std::lock_guard lock(mu_);
    return history_;
}

CommandRun Deployer::run(common::Sandbox form, const std::vector<std::string>& argv,
                         const std::optional<fs::path>& cwd) const {
    return run_command(argv, cwd.value_or(project_), timeout_s_, form, timed_out_text(timeout_s_));
}

CommandRun Deployer::step(const std::vector<std::string>& argv, const std::optional<fs::path>& cwd) const {
    // Unlike `run`, this takes no sandbox form: `run_deploy_step` settles it. The project folder
    // is passed besides the working folder because the two differ when a step runs in a subfolder,
    // as the Netlify one does.
    return run_deploy_step(argv, cwd.value_or(project_), project_, timeout_s_, timed_out_text(timeout_s_));
}

// The system's own programs run outside the project's folder; the rest in it.
CommandRun Deployer::run_short(common::Sandbox form, const std::vector<std::string>& argv) const {
    return run_command(argv, form == common::Sandbox::own ? fs::path() : project_, SHORT_COMMAND_TIMEOUT, form,
                       timed_out_text(SHORT_COMMAND_TIMEOUT));
}

std::string Deployer::head_commit() const {
    // With `--verify` git prints a single object id or fails, so a repository without commits
    // gives an empty string. The strip removes the line end, so that the ids compare and record
    // cleanly.
    const CommandRun head = run_short(common::Sandbox::project, {"git", "rev-parse", "--verify", "HEAD"});
    return head.ok ? common::strip(head.out) : "";
}

std::vector<std::string> Deployer::pre_checks() const {
    std::vector<std::string> items;
    // The porcelain form prints nothing for a clean tree and a line for each changed or untracked
    // path, so non-blank output means uncommitted work. If git fails, for example outside a
    // repository, no item is added.
    const CommandRun status = run(common::Sandbox::project, {"git", "status", "--porcelain"});
    if (status.ok && !common::strip(status.out).empty()) {
        items.push_back("WARNING: Git working directory has uncommitted changes");
    }
    const CommandRun df = run_short(common::Sandbox::project, {"df", "-h", project_.string()});
    if (df.ok) {
        std::istringstream in(df.out);
        std::string line;
        // Drops the column headings; the figures are on the second line.
        std::getline(in, line);
        if (std::getline(in, line)) {
            // The column of the usage differs between systems, so each field ending in "%" is
            // tested instead of a fixed position. A line with two percentages can therefore give
            // two items.
            for (const std::string& field : split_fields(line)) {
                if (field.size() < 2 || field.back() != '%') continue;
                char* end = nullptr;
                const std::string number = field.substr(0, field.size() - 1);
                const double usage = std::strtod(number.c_str(), &end);
                // The whole text before the "%" must be a number; a field that is only partly
                // numeric is passed over.
                if (end != number.c_str() + number.size()) continue;
                // Both limits are exclusive: 95% gives an error, 90% only a warning, and 80%
                // nothing. The prefix matters, since `deploy` stops on "ERROR:" items and merely
                // reports the others.
                if (usage > 90) items.push_back("ERROR: Disk usage at " + fixed_text(usage, 1) + "% (>90%)");
                else if (usage > 80) items.push_back("WARNING: Disk usage at " + fixed_text(usage, 1) + "%");
            }
        }
    }
    for (const std::string& item : items) {
        // `rfind` with position 0 tests for a prefix. Only warnings are logged here; errors reach
        // the caller in the blocked report.
        if (item.rfind("WARNING:", 0) == 0) common::logger("deploy").warn("{}", item);
    }
    return items;
}

DeployReport Deployer::deploy(std::optional<std::vector<std::string>> targets, const std::string& environment,
                              const std::string& version_in, bool dry_run, bool force) {
    const auto start = std::chrono::steady_clock::now();
    DeployReport report;
    std::string version = version_in;
    // The version is a label for the record, the memory entry and the dry-run text; no step picks
    // code by it. `git describe --tags --always` gives the nearest tag or, without one, a short
    // commit id, and the UTC stamp covers the case where git gives nothing.
    if (version.empty()) {
        const CommandRun describe = run_short(common::Sandbox::project, {"git", "describe", "--tags", "--always"});
        version = describe.ok ? common::strip(describe.out) : "";
        if (version.empty()) version = utc_stamp_now();
    }
    // `force` skips the checks altogether, so a forced deployment carries no warnings either.
    if (!force && !dry_run) {
        std::vector<std::string> errors;
        for (const std::string& item : pre_checks()) {
            if (item.rfind("ERROR:", 0) == 0) errors.push_back(item);
            else report.warnings.push_back(item);
        }
        // One error is enough to stop before a target is touched. The report then holds a single
        // "pre-deploy" result with all the errors, and nothing is written to the history.
        if (!errors.empty()) {
            DeployResult blocked;
            blocked.target = "pre-deploy";
            blocked.errors = std::move(errors);
            report.results.push_back(std::move(blocked));
            report.success = false;
            report.total_duration_ms = elapsed_ms(start);
            return report;
        }
    }
    std::vector<std::string> names;
    // The caller's list is used as given: its order is kept and a name listed twice is deployed
    // twice. An empty list is not the same as an absent one: it deploys nothing.
    if (targets) names = *targets;
    else for (const auto& [name, cfg] : targets_) names.push_back(name);

    for (const std::string& name : names) {
        const auto target_start = std::chrono::steady_clock::now();
        const auto it = std::find_if(targets_.begin(), targets_.end(), [&](const auto& t) { return t.first == name; });
        DeployResult result;
        // An unknown name fails only its own entry. The remaining targets still run, but the
        // report as a whole ends as failed.
        if (it == targets_.end()) {
            result.target = name;
            result.errors.push_back("Unknown target: " + name);
        } else {
            if (name == "backend") result = deploy_backend(it->second, version, environment, dry_run);
            else if (name == "frontend") result = deploy_frontend(it->second, version, environment, dry_run);
            else result = deploy_docker(it->second, version, environment, dry_run);
            result.target = name;
            // The probe runs only for a target whose steps all succeeded. A failed probe adds an
            // error text and leaves `success` as the steps set it, so the summary can show a
            // target as OK and unhealthy.
            if (result.success && !dry_run) {
                result.health_check_passed = health_check(name, it->second, result);
                if (!result.health_check_passed) result.errors.push_back("Post-deploy health check failed");
            }
        }
        // Taken after the probe, so the duration includes its retries and pauses.
        result.duration_ms = elapsed_ms(target_start);
        // A dry run leaves no trace in the history or the memory program. Failed and unknown
        // targets are recorded like successful ones, with `success` false.
        if (!dry_run) {
            DeploymentRecord record;
            record.target = name;
            record.version = version;
            record.environment = environment;
            record.timestamp = iso_utc_now();
            record.success = result.success;
            record.duration_ms = result.duration_ms;
            record.url = result.url;
            // Only the backend fills in the commit; for the other targets this is empty.
            record.commit_sha = result.commit_after;
            {
                // The lock covers just the append, so a thread calling `history` does not wait for
                // the memory program below.
                std::lock_guard lock(mu_);
                history_.push_back(record);
            }
            pipeline::brain::memory::MemoryTool(SHORT_COMMAND_TIMEOUT)
                .addsrc("deployer", "Deployed " + name + " v" + version + " to " + environment + " (" +
                                        (result.success ? "success" : "failed") + ") at " + record.timestamp);
        }
        // The move comes last because the record and the memory text above still read from
        // `result`.
        report.results.push_back(std::move(result));
    }
    // `all_of` is true for an empty range, so a call with an empty target list reports success.
    report.success = std::all_of(report.results.begin(), report.results.end(),
                                 [](const DeployResult& r) { return r.success; });
    report.total_duration_ms = elapsed_ms(start);
    return report;
}

DeployResult Deployer::deploy_backend(const DeployTargetConfig& cfg, const std::string& version,
                                      const std::string& environment, bool dry_run) const {
    DeployResult result;
    if (dry_run) {
        result.success = true;
        result.output = "[DRY RUN] Would deploy backend v" + version + " to " + environment;
        return result;
    }
    // What was checked out before and after the pull says whether this deployment changed the code at all;
    // only a change can be rolled back.
    result.commit_before = head_commit();
    // The pull checks out whatever the pulled commit holds: sandboxed, with git's gate over the project's
    // configuration (no hook, filter or command of the project's runs).
    const CommandRun pull = pull_deployed_code(project_, timeout_s_, timed_out_text(timeout_s_));
    // Read before the pull's outcome is judged, so that a failed pull still reports which commit
    // is checked out.
    result.commit_after = head_commit();
    if (!pull.ok) {
        result.errors.push_back("Git pull failed: " + pull.error);
        return result;
    }
    // The test for empty is needed because two failed look-ups would also compare equal and pass
    // for "up to date". Either way the remaining steps run, so an unchanged checkout still gets
    // its dependencies installed and its service restarted.
    if (!result.commit_before.empty() && result.commit_before == result.commit_after) {
        add_output_line(result.output, "Code already up to date at " + short_commit(result.commit_after));
    } else {
        add_output_line(result.output, "Code updated");
    }
    const fs::path backend = backend_dir(project_);
    // Into the backend's own virtual environment, as the build installs: never into the system's Python.
    const fs::path venv = backend / BACKEND_VENV_DIR;
    // The helper returns the reason for a failure; an empty string means that the environment is
    // ready.
    if (const std::string why = ensure_virtual_env(venv, VENV_TIMEOUT_S); !why.empty()) {
        result.errors.push_back("pip install failed: " + why);
        return result;
    }
    const CommandRun pip =
        run(common::Sandbox::host, in_virtual_env({"pip", "install", "-r", "requirements.txt"}, venv), backend);
    if (!pip.ok) {
        result.errors.push_back("pip install failed: " + pip.error);
        return result;
    }
    add_output_line(result.output, "Dependencies updated");
    std::error_code ec;
    bool migrated = false;
    // `alembic.ini` is looked for first and settles the choice, since an Alembic project may also
    // keep its scripts in a folder named "migrations". Only without it do such files lead to
    // Django's `manage.py`.
    if (fs::exists(backend / "alembic.ini", ec)) migrated = run(common::Sandbox::host, {"alembic", "upgrade", "head"}, backend).ok;
    else if (has_migration_files(backend)) {
        migrated = run(common::Sandbox::host, {"python", "manage.py", "migrate", "--noinput"}, backend).ok;
    }
    if (migrated) add_output_line(result.output, "Migrations applied");

    // Stays empty for a `deploy_method` not listed below. The test further down checks for that
    // first, so `step` is not called with an empty command.
    std::vector<std::string> restart;
    // `sudo -n`: a missing permission fails at once instead of waiting for a password until the time-out.
    if (cfg.deploy_method == "systemd") restart = {"sudo", "-n", "systemctl", "restart", "yarlo-api"};
    else if (cfg.deploy_method == "pm2") restart = {"pm2", "restart", "yarlo-api"};
    else if (cfg.deploy_method == "docker") restart = {"docker", "compose", "restart"};
    if (restart.empty() || !step(restart).ok) {
        result.errors.push_back("Service restart failed");
        return result;
    }
    add_output_line(result.output, "Service restarted");
    // The tunnel the service manager started and recorded, still running as recorded: any process may carry
    // the tunnel's name in its command line.
    if (common::proven_process(common::service_pid_file(common::velk_root(), TUNNEL_SERVICE)))
        add_output_line(result.output, "Cloudflare Tunnel verified");
    else result.errors.push_back("Cloudflare Tunnel not responding");
    // A missing tunnel makes the deployment fail although the service was restarted, and `deploy`
    // then skips the health probe. The address is filled in regardless.
    result.success = result.errors.empty();
    result.url = local_address(cfg.port);
    return result;
}

DeployResult Deployer::deploy_frontend(const DeployTargetConfig& cfg, const std::string& version,
                                       const std::string& environment, bool dry_run) const {
    DeployResult result;
    if (dry_run) {
        result.success = true;
        result.output = "[DRY RUN] Would deploy frontend v" + version + " to Netlify (" + environment + ")";
        return result;
    }
    // Both the build and the Netlify command use this folder as their working folder.
    const auto dir = find_frontend_dir(project_);
    if (!dir) {
        result.errors.push_back("No frontend directory found");
        return result;
    }
    const CommandRun build = run(common::Sandbox::host, {"npm", "run", "build"}, *dir);
    if (!build.ok) {
        result.errors.push_back("Build failed: " + build.error);
        return result;
    }
    add_output_line(result.output, "Build completed");
    // The Netlify command line must be installed on the host: a project's own copy (its node_modules/.bin,
    // which the project's code may have written) never runs with the deploy credential. It loads the
    // project's netlify.toml and plugins, so it runs sandboxed (deploy_step_form), given its login's token.
    const std::string netlify_cli = common::find_installed_program("netlify");
    if (netlify_cli.empty()) {
        result.errors.push_back("Netlify deploy failed: netlify CLI not installed");
        return result;
    }
    std::vector<std::string> argv{netlify_cli};
    // `--prod` publishes to the live site instead of a draft address. `--dir` is relative to the
    // working folder, so the default "dist" means the `dist` inside the frontend folder.
    argv.insert(argv.end(), {"deploy", "--prod", "--dir", cfg.build_dir});
    // Without a site name the option is left out, and the Netlify command line falls back on the
    // site the folder is linked to.
    if (!cfg.site_name.empty()) {
        argv.push_back("--site");
        argv.push_back(cfg.site_name);
    }
    const CommandRun netlify = step(argv, *dir);
    if (!netlify.ok) {
        result.errors.push_back("Netlify deploy failed: " + netlify.error);
        return result;
    }
    add_output_line(result.output, "Deployed to Netlify");
    // An output without any address leaves this empty. The step still counts as successful, but
    // `health_check` answers false for an empty address.
    result.url = netlify_site_url(netlify.out);
    result.success = true;
    return result;
}

DeployResult Deployer::deploy_docker(const DeployTargetConfig& cfg, const std::string& version,
                                     const std::string& environment, bool dry_run) const {
    DeployResult result;
    const fs::path compose = project_ / cfg.compose_file;
    std::error_code ec;
    // Checked ahead of the dry-run branch, so a dry run of this target fails when the compose file
    // is absent.
    if (!fs::exists(compose, ec)) {
        result.errors.push_back("Compose file not found: " + compose.string());
        return result;
    }
    if (dry_run) {
        result.success = true;
        result.output = "[DRY RUN] Would deploy docker v" + version + " to " + environment;
        return result;
    }
    const std::vector<std::string> base{"docker", "compose", "-f", compose.string()};
    // Copies `base` on every call, so that build, push and up all name the same compose file and
    // none sees another's arguments.
    auto with = [&](std::initializer_list<std::string> more) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), more);
        return argv;
    };
    const CommandRun build = step(with({"build"}));
    if (!build.ok) {
        result.errors.push_back("Docker build failed: " + first_chars(build.error, 200));
        return result;
    }
    add_output_line(result.output, "Images built");
    // The registry setting only switches the push on and appears in the output; the image names in
    // the compose file decide where the images go. A failed push is noted but does not stop the
    // start below.
    if (!cfg.registry.empty()) {
        const CommandRun push = step(with({"push"}));
        if (push.ok) add_output_line(result.output, "Pushed to " + cfg.registry);
        else result.errors.push_back("Docker push failed: " + first_chars(push.error, 200));
    }
    // `-d` detaches: without it the command would stay attached to the containers until the time
    // limit.
    const CommandRun up = step(with({"up", "-d"}));
    if (!up.ok) {
        result.errors.push_back("Docker up failed: " + first_chars(up.error, 200));
        return result;
    }
    add_output_line(result.output, "Containers started");
    // Gives the containers time to start before the first probe. The wait goes through the
    // injected sleeper, so a caller can shorten or replace it.
    sleeper_(5.0);
    // Only a failed push can have left an error by this point. In that case the containers run and
    // the address is set, yet the target counts as failed and is not probed.
    result.success = result.errors.empty();
    result.url = local_address(cfg.port);
    return result;
}

bool Deployer::health_check(const std::string& target, const DeployTargetConfig& cfg,
                            const DeployResult& result) const {
    if (target == "backend" || target == "docker") {
        const std::string url = local_address(cfg.port) + cfg.health_endpoint;
        // Up to five tries with a pause before each but the first, so a service that never answers
        // costs four pauses of 2 seconds, 8 in all, besides the requests themselves.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt > 0) sleeper_(2.0);
            // No status at all, as from a service not yet listening, counts as a failed try like a
            // status outside 200 to 299. A redirect such as 302 is therefore not healthy here.
            const auto status = curl_status(url, 5);
            if (status && *status >= 200 && *status <= 299) return true;
        }
        return false;
    }
    if (target == "frontend") {
        if (result.url.empty()) return false;
        // A single try without retries. Redirects count as healthy for the site, so 301 passes
        // here while 404 does not.
        const auto status = curl_status(result.url, 10);
        return status && *status >= 200 && *status <= 399;
    }
    return false;
}

}  // namespace pipeline::modules::deploy
