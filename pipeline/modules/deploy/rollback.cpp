/*
 * Moves a git working tree to an earlier commit, then checks that the move took effect. The two
 * public entry points resolve a version to a full commit id and hand it to restore_and_verify,
 * which runs restore and then verify_failure. One RollbackResult passes by reference through these
 * steps and gathers output lines and errors, and its success flag can still be withdrawn by the
 * verification. Resolving has to come first, because restore tags, checks out and restarts without
 * asking again whether the version exists.
 */
#include "pipeline/modules/deploy/rollback.h"

#include <chrono>
#include <sstream>

#include "common/text.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/modules/deploy/deploy_steps.h"

namespace pipeline::modules::deploy {

namespace fs = std::filesystem;

namespace {

// Tags this system sets itself before changing a project; returning to one would undo nothing.
bool is_safety_tag(const std::string& tag) {
    // With a start position of 0, rfind can match only at the very beginning, so
    // "pre-rollback-20260101-000000" counts and "v1-pre-rollback-x" does not.
    return tag.rfind("pre-rollback-", 0) == 0 || tag.rfind("pre-migration-", 0) == 0;
}

// Blank lines are dropped so that an index into the result counts real entries, which
// find_previous relies on when it picks by number of steps.
std::vector<std::string> nonblank_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = common::strip(line);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::string RollbackReport::summary() const {
    std::string text = "=== Rollback Report ===";
    for (const RollbackResult& r : results) {
        text += "\n  [" + std::string(r.success ? "OK" : "FAIL") + "] " + r.target + ": " + r.rolled_back_from +
                " -> " + r.previous_version + " (" + (r.verified ? "verified" : "unverified") + ")";
        // The move line disappears again when return_to_branch has cleared these fields, so the
        // report shows a move only if the tree is still where it was moved to.
        if (!r.moved_from.empty()) {
            text += "\n         Moved the working tree from " + short_commit(r.moved_from) + " to " + short_commit(r.moved_to);
        }
        for (const std::string& e : r.errors) text += "\n         ERROR: " + e;
    }
    text += "\n  Total time: " + ms_text(total_duration_ms) + "ms";
    text += std::string("\n  Overall: ") + (success ? "SUCCESS" : "FAILED");
    return text;
}

// An empty sleeper is replaced by real_sleeper(), so callers pass their own only to control the
// pauses between health probes.
RollbackSystem::RollbackSystem(fs::path project_path, Sleeper sleeper, long health_port, double step_timeout_s)
    : project_(std::move(project_path)),
      sleeper_(sleeper ? std::move(sleeper) : real_sleeper()),
      health_port_(health_port),
      step_timeout_s_(step_timeout_s) {
    // Uses the member, because project_path has already been moved from.
    common::note_project_folder(project_);
}

// Runs the queries that only read the repository. No value means that git failed or timed out,
// while an empty string means that it succeeded and printed nothing, so callers have to handle
// both.
std::optional<std::string> RollbackSystem::git_out(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandRun r = run_command(argv, project_, SHORT_COMMAND_TIMEOUT, common::Sandbox::project, "git timed out");
    if (!r.ok) return std::nullopt;
    return common::strip(r.out);
}

// For commands that change something: they get the configurable step time-out instead of the short
// one in git_out, and the caller picks the sandbox form.
CommandRun RollbackSystem::step(common::Sandbox form, const std::vector<std::string>& argv, const fs::path& cwd) const {
    return run_command(argv, cwd, step_timeout_s_, form, timed_out_text(step_timeout_s_, "Timed out after "));
}

std::optional<std::string> RollbackSystem::find_previous(int steps) const {
    // A negative count names no entry, and the casts to size_t below would turn it into a huge
    // number.
    if (steps < 0) return std::nullopt;
    std::vector<std::string> tags;
    if (const auto out = git_out({"tag", "--sort=-version:refname"})) {
        for (const std::string& tag : nonblank_lines(*out)) {
            if (!is_safety_tag(tag)) tags.push_back(tag);
        }
    }
    // The comparison is strict because index 0 takes one entry: three tags serve at most two
    // steps.
    if (tags.size() > static_cast<std::size_t>(steps)) return tags[steps];
    // One commit more than the steps is asked for, since the first line is HEAD itself: 3 steps
    // read 4 lines and take the last.
    if (const auto out = git_out({"log", "--oneline", "-" + std::to_string(steps + 1)})) {
        const std::vector<std::string> lines = nonblank_lines(*out);
        // Keeps the abbreviated id in front of the commit subject; a line without a space would be
        // kept whole.
        if (lines.size() > static_cast<std::size_t>(steps)) return lines[steps].substr(0, lines[steps].find(' '));
    }
    return std::nullopt;
}

// The outcome is always a report with one result, also when nothing could be done. `steps` counts
// only when `version` is empty.
RollbackReport RollbackSystem::rollback(const std::string& target, const std::string& version, int steps,
                                        bool dry_run) const {
    const auto start = std::chrono::steady_clock::now();
    RollbackReport report;
    RollbackResult result;
    result.target = target;
    // Read before anything moves, since afterwards git would describe the version returned to. The
    // fallback covers a failing git, the next line a git that prints nothing.
    result.rolled_back_from = git_out({"describe", "--tags", "--always"}).value_or("unknown");
    if (result.rolled_back_from.empty()) result.rolled_back_from = "unknown";
    const std::optional<std::string> to = version.empty() ? find_previous(steps) : std::optional(version);
    std::string sha;
    std::string not_resolved;
    // Also done for a dry run, so that it reports a version that names no commit just as a real
    // run would.
    if (to) not_resolved = resolve(*to, sha);
    if (!to) {
        result.previous_version = "unknown";
        result.errors.push_back("Could not determine previous version to rollback to");
    } else if (!not_resolved.empty()) {
        // Nothing is tagged, checked out or restarted for a version that names no commit.
        result.previous_version = *to;
        result.errors.push_back("Git checkout failed: " + not_resolved);
        if (!dry_run) record(result);
    } else if (dry_run) {
        result.previous_version = *to;
        result.success = true;
        result.output = "[DRY RUN] Would rollback " + target + " from " + result.rolled_back_from + " to " + *to;
    } else {
        result.previous_version = *to;
        // The checkout and the verification work with the id in sha; the name in *to serves only
        // for messages.
        restore_and_verify(result, *to, sha);
        record(result);
    }
    result.duration_ms = elapsed_ms(start);
    // Has to be read before the result is moved into the report.
    report.success = result.success;
    report.results.push_back(std::move(result));
    report.total_duration_ms = elapsed_ms(start);
    return report;
}

// The checks run from cheapest to last resort: commits that differ, a tree still at the deployed
// commit, then a previous commit that resolves. HEAD is compared as a full id, so an abbreviated
// deployed_commit would never match.
RollbackReport RollbackSystem::undo_deployment(const std::string& target, const std::string& deployed_commit,
                                               const std::string& previous_commit) const {
    const auto start = std::chrono::steady_clock::now();
    RollbackReport report;
    RollbackResult result;
    result.target = target;
    result.rolled_back_from = short_commit(deployed_commit);
    result.previous_version = short_commit(previous_commit);
    // If HEAD cannot be read this is empty, which cannot equal the non-empty deployed_commit
    // further down, so the tree is left alone.
    const std::string head = git_out({"rev-parse", "--verify", "HEAD"}).value_or("");
    // The branch the deployment's pull moved: a rollback that does not succeed leaves the tree on it, since a
    // detached tree makes every later pull fail.
    const std::string branch = git_out({"symbolic-ref", "--quiet", "--short", "HEAD"}).value_or("");
    std::string sha;
    if (deployed_commit.empty() || previous_commit.empty() || deployed_commit == previous_commit) {
        // A deployment that brought no new commit changed no code: moving the tree would undo the user's work.
        result.errors.push_back("Nothing to roll back: the deployment changed no commit (the working tree stays at " +
                                short_commit(head) + ")");
    } else if (head != deployed_commit) {
        result.errors.push_back("The working tree is at " + short_commit(head) + ", not at the deployed commit " +
                                short_commit(deployed_commit) + ": nothing was moved");
    } else if (const std::string not_resolved = resolve(previous_commit, sha); !not_resolved.empty()) {
        result.errors.push_back("Git checkout failed: " + not_resolved);
    } else {
        restore_and_verify(result, previous_commit, sha);
        // The branch name was read before the checkout, because a detached HEAD no longer has one.
        // It is empty when the tree was detached from the start, and moved_to is empty when the
        // checkout moved nothing; in both cases there is no branch to go back to.
        if (!result.success && !branch.empty() && !result.moved_to.empty()) return_to_branch(result, branch, previous_commit);
    }
    // Refusals are recorded too, unlike in rollback, where a missing candidate version leaves no
    // record.
    record(result);
    result.duration_ms = elapsed_ms(start);
    report.success = result.success;
    report.results.push_back(std::move(result));
    report.total_duration_ms = elapsed_ms(start);
    return report;
}

// Expects `sha` to come from resolve; `version` is only the name shown to the user.
void RollbackSystem::restore_and_verify(RollbackResult& result, const std::string& version,
                                        const std::string& sha) const {
    const std::string from = git_out({"rev-parse", "--verify", "HEAD"}).value_or("");
    restore(result, version, sha);
    const std::string now_at = git_out({"rev-parse", "--verify", "HEAD"}).value_or("");
    // Compares HEAD before and after instead of relying on result.success: when pip fails after
    // the checkout, the restore has failed and yet the tree has moved. Returning to the commit
    // already checked out counts as no move.
    if (!now_at.empty() && now_at != from) {
        result.moved_from = from;
        result.moved_to = now_at;
        add_output_line(result.output, "Moved the working tree from " + short_commit(from) + " to " +
                                           short_commit(now_at) + " (detached HEAD)");
    }
    if (!result.success) return;
    const std::string failure = verify_failure(result.target, sha);
    result.verified = failure.empty();
    if (!result.verified) {
        // A rollback whose result cannot be confirmed is no success.
        result.errors.push_back("Post-rollback verification failed: " + failure);
        result.success = false;
    }
}

void RollbackSystem::return_to_branch(RollbackResult& result, const std::string& branch,
                                      const std::string& previous_commit) const {
    const std::string detached_at = result.moved_to;
    // The detached checkout left the branch itself untouched, so checking it out by name brings
    // back the commit it pointed to before.
    const CommandRun back = step(common::Sandbox::host, {"git", "checkout", branch}, project_);
    const std::string now_at = git_out({"rev-parse", "--verify", "HEAD"}).value_or("");
    const std::string on = git_out({"symbolic-ref", "--quiet", "--short", "HEAD"}).value_or("");
    // The exit status alone is not enough: HEAD must also be attached to this branch by name.
    if (back.ok && on == branch) {
        add_output_line(result.output, "Returned the working tree to its branch " + branch + " at " + short_commit(now_at));
        // The tree ends where it began, so the result no longer claims a move.
        result.moved_from.clear();
        result.moved_to.clear();
        // Goes to the front, so that the reader learns where the tree is before the causes
        // collected earlier.
        result.errors.insert(result.errors.begin(),
                             "Rollback not completed: the working tree is back on its branch " + branch + " at " +
                                 short_commit(now_at) + "; the commit before the deployment is " +
                                 short_commit(previous_commit) + " (git checkout " + previous_commit +
                                 " returns to it)");
        return;
    }
    // Here moved_from and moved_to keep their values, since the tree is still away from its
    // branch. The text of `back` is added only if the command itself failed.
    result.errors.insert(result.errors.begin(),
                         "Rollback not completed and the working tree stays detached at " + short_commit(detached_at) +
                             ": git checkout " + branch + " returns it to its branch" +
                             (back.ok ? std::string() : " (" + back.error + ")"));
}

// Returns an empty text on success and otherwise the reason, leaving sha untouched. The suffix
// ^{commit} turns an annotated tag into the commit it points to; the id of the tag object would
// never equal HEAD in verify_failure.
std::string RollbackSystem::resolve(const std::string& version, std::string& sha) const {
    // A version is never read as an option of git.
    if (version.rfind('-', 0) == 0) return "version must not begin with '-': " + version;
    // Only a commit counts: git checkout would read ".", a file or a folder as paths and silently throw away
    // their uncommitted changes.
    const auto commit = git_out({"rev-parse", "--verify", "--end-of-options", version + "^{commit}"});
    if (!commit || commit->empty()) return "not a version: " + version;
    sha = *commit;
    return "";
}

// Call it once success and verified are final, as both go into the text, for example "Rollback
// success: backend from 1.2 to 1.1 (verified: True)".
void RollbackSystem::record(const RollbackResult& result) const {
    pipeline::brain::memory::MemoryTool().addsrc(
        "rollback", "Rollback " + std::string(result.success ? "success" : "failed") + ": " + result.target +
                        " from " + result.rolled_back_from + " to " + result.previous_version + " (verified: " +
                        (result.verified ? "True" : "False") + ")");
}

// A completed step adds an output line. A failed checkout ends the method, while a failed pip
// install adds an error and lets the remaining steps run.
void RollbackSystem::restore(RollbackResult& result, const std::string& version, const std::string& sha) const {
    // Set before the checkout, so that it marks the commit being left. The prefix is the one
    // is_safety_tag looks for, which keeps find_previous from offering this tag later.
    const std::string tag = "pre-rollback-" + utc_stamp_now();
    if (step(common::Sandbox::host, {"git", "tag", tag}, project_).ok) add_output_line(result.output, "Safety tag created: " + tag);
    // Git still refuses a checkout that would overwrite local changes.
    const CommandRun checkout = step(common::Sandbox::host, {"git", "checkout", "--detach", sha}, project_);
    // Going on would install, migrate and restart with the files of the version that should have
    // been left.
    if (!checkout.ok) {
        result.errors.push_back("Git checkout failed: " + checkout.error);
        result.success = false;
        return;
    }
    add_output_line(result.output, "Checked out version: " + version);
    // With an error code, fs::exists answers false for a path it cannot read instead of throwing.
    std::error_code ec;
    const fs::path backend = backend_dir(project_);
    if (result.target == "backend" && fs::exists(backend / "requirements.txt", ec)) {
        // Into the backend's own environment when the build made one, never the system's Python.
        const CommandRun pip = step(common::Sandbox::host,
                                    in_virtual_env({"pip", "install", "-r", "requirements.txt"}, backend / BACKEND_VENV_DIR),
                                    backend);
        if (pip.ok) add_output_line(result.output, "Dependencies reinstalled");
        else result.errors.push_back("pip install failed: " + pip.error);
    } else if (result.target == "frontend") {
        // npm runs only if a frontend folder was found, because && stops at an empty dir.
        if (const auto dir = find_frontend_dir(project_); dir && step(common::Sandbox::host, {"npm", "ci"}, *dir).ok) {
            add_output_line(result.output, "Dependencies reinstalled");
        }
    }
    if (result.target == "backend" && fs::exists(backend / "alembic.ini", ec) &&
        step(common::Sandbox::host, in_virtual_env({"alembic", "upgrade", "head"}, backend / BACKEND_VENV_DIR), backend).ok) {
        add_output_line(result.output, "Migrations applied");
    }
    // `sudo -n`: a missing permission fails at once instead of waiting for a password until the time-out.
    // Host service managers: they run where deploy_step_form declares (outside bubblewrap).
    const auto restart = [&](const std::vector<std::string>& argv) {
        return run_deploy_step(argv, project_, project_, step_timeout_s_, timed_out_text(step_timeout_s_, "Timed out after ")).ok;
    };
    // pm2 is tried only when systemctl did not succeed, so the service is not restarted twice.
    if (restart({"sudo", "-n", "systemctl", "restart", "yarlo-api"})) {
        add_output_line(result.output, "Service restarted");
    } else if (restart({"pm2", "restart", "yarlo-api"})) {
        add_output_line(result.output, "Service restarted (pm2)");
    }
    // A pip error from above arrives here and turns the whole restore into a failure.
    result.success = result.errors.empty();
}

// The commit is checked for every target before the check of its own; a target other than
// "backend" or "frontend" passes on the commit alone.
std::string RollbackSystem::verify_failure(const std::string& target, const std::string& sha) const {
    // The commit checked out must be the version's commit, whatever names git describe prefers for it.
    const auto head = git_out({"rev-parse", "HEAD"});
    if (!head || head->empty()) return "git cannot tell the checked-out commit";
    if (*head != sha) return "the working tree is at " + short_commit(*head) + ", not at " + short_commit(sha);
    if (target == "backend") {
        const std::string url = local_address(health_port_) + "/health";
        constexpr int ATTEMPTS = 5;
        for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
            // No pause before the first attempt, so five attempts ask for four pauses of 2.0.
            if (attempt > 0) sleeper_(2.0);
            const auto status = curl_status(url, 5);
            // No answer at all and a status outside 200 to 299, such as 503, both lead to the next
            // attempt.
            if (status && *status >= 200 && *status <= 299) return "";
        }
        return url + " did not answer healthy in " + std::to_string(ATTEMPTS) + " attempts";
    }
    if (target == "frontend") {
        const auto dir = find_frontend_dir(project_);
        // The version returned to may have no frontend at all, and then there is no build to
        // check.
        if (!dir) return "";
        std::error_code ec;
        // The folder test has to come first: for a missing folder is_empty reports an error and
        // returns false, which would read as a filled build.
        if (fs::is_directory(*dir / "dist", ec) && !fs::is_empty(*dir / "dist", ec)) return "";
        return "the frontend build " + (*dir / "dist").string() + " is missing or empty";
    }
    return "";
}

}  // namespace pipeline::modules::deploy
