/*
 * Splits a piece of work among several "claude" processes, each on its own git branch in its own
 * worktree, and brings the branches back to main. The usual order is plan(), start(), status(),
 * merge() and clean(), with run_auto() joining the first two and resume() and list_runs() only
 * reporting. Calls share their state through files: the runs file, one sessions file per run, and
 * the contracts, handoffs and messages under state/. Each call reads what it needs and writes its
 * changes back. The order matters because status() is what marks an ended agent as done, and
 * merge() without force refuses agents not yet marked.
 */
#include "pipeline/orchestrator/multi_agent.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/fs.h"
#include "common/process.h"
#include "common/process_git.h"
#include "common/process_record.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/orchestrator/decision_log.h"
#include "pipeline/orchestrator/knowledge_capture.h"
#include "pipeline/orchestrator/postmortem.h"
#include "pipeline/orchestrator/service_manager.h"
#include "pipeline/orchestrator/task_tracker.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

namespace {

namespace fs = std::filesystem;

// These go into the contract file as they stand. agent_prompt() has its own wording of the rules,
// so a change here does not reach the prompt.
const char* const kRules[] = {
    "ห้ามแก้ไฟล์นอก owns scope",
    "commit ทุกครั้งที่ task เสร็จ",
    "อัพเดต task_tracker ทุกครั้ง: start → done",
    "ถ้า context > 70% → เขียน handoff ใน state/handoff/ แล้ว commit",
    "อ่าน reads ได้อย่างเดียว ห้ามแก้",
    "ถ้าต้องการให้ agent อื่นแก้ไฟล์ → เขียน message ใน state/messages.jsonl",
};

double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }
// Made absolute because the worktree and contract paths built from it are stored and used by later
// commands, which may run in another folder.
fs::path root() { return fs::absolute(common::velk_root()); }
fs::path runs_file() { return root() / "data" / "multi_agent.jsonl"; }
fs::path sessions_file(const std::string& run) { return root() / "data" / ("multi_agent_sessions_" + run + ".jsonl"); }
fs::path state_dir() { return root() / "state"; }


// Operations report an expected failure as a map with an "error" key; run_auto() looks for that
// key to decide whether to go on.
common::Json error_map(const std::string& text) { return common::Json{{"error", text}}; }

// Two names a and b give ['a', 'b'], and no names give []. Quotes inside an item are not escaped,
// so this is text for people and not for parsing.
std::string py_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
    return out + "]";
}

struct GitResult {
    bool ok = false;
    std::string out;
    std::string err;
};

// Git over the system's own repository, whose configuration an agent's worktree shares: none of it runs.
GitResult git(const std::vector<std::string>& words) {
    common::ProcessOptions o;
    o.timeout_s = 30.0;
    const auto r = common::run_git(common::Sandbox::own, root(), words, o);
    return {r.ok(), r.out, r.err};
}

// For commands that must succeed; the exception carries git's own message. Where a failure is an
// answer in itself, callers use git() and look at `ok`.
std::string git_must(const std::vector<std::string>& words) {
    const auto r = git(words);
    if (!r.ok) throw std::runtime_error("git " + common::join(words, " ") + " failed: " + common::strip(r.err));
    return r.out;
}

// Counts the commits reachable from the branch but not from main, so a merged branch falls back to
// 0. A missing branch or a failed command gives 0 too, and callers cannot tell these cases apart.
long long commit_count(const std::string& branch) {
    const auto r = git({"rev-list", "--count", "main.." + branch});
    if (!r.ok) return 0;
    try {
        return std::stoll(common::strip(r.out));
    } catch (const std::exception&) {
        return 0;
    }
}

// A stored process id may have been reused by another program: it counts as the agent only while it still
// has the start time recorded when the agent was started and its working folder is the agent's worktree.
// (The agent's command line is no proof: the assistant renames its own process.)
bool agent_alive(const AgentSession& s) {
    // Without a recorded start time there is no proof that the process is the agent, so it counts
    // as not alive.
    if (!s.pid || !s.pid_start_time) return false;
    ::waitpid(*s.pid, nullptr, WNOHANG);  // reap our own ended child so it does not linger as a zombie
    const auto now = common::read_process(*s.pid);
    if (!now || now->start_time != *s.pid_start_time) return false;
    std::error_code ec;
    const auto cwd = fs::read_symlink("/proc/" + std::to_string(*s.pid) + "/cwd", ec);
    if (ec) return false;
    // Both paths are resolved first, so a symbolic link in either does not make the same folder
    // look different. Signal 0 sends nothing and only asks whether the process can be signalled.
    return fs::weakly_canonical(cwd, ec) == fs::weakly_canonical(s.worktree, ec) && ::kill(*s.pid, 0) == 0;
}

// The name becomes part of a branch, a folder and several file names, so "web-1" is accepted while
// "../x" and "a b" are refused.
bool valid_agent_name(const std::string& name) {
    if (name.empty() || name[0] == '-') return false;
    // Read as unsigned because std::isalnum is undefined for negative values, which the bytes of
    // non-ASCII text can be.
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_' && c != '-') return false;
    return true;
}

std::vector<MultiAgentRun> load_runs() {
    const auto f = load_jsonl(runs_file());
    std::vector<MultiAgentRun> out;
    for (const auto& j : f.records) out.push_back(MultiAgentRun::from_json(j));
    return out;
}

// Takes no lock itself: the caller must hold the one on the runs file since before it loaded the
// list.
void save_runs(const std::vector<MultiAgentRun>& runs) {
    std::vector<common::Json> recs;
    for (const auto& r : runs) recs.push_back(r.to_json());
    rewrite_jsonl(runs_file(), recs);
}

// Replaces the record with the same id, or adds a new one at the end. File order is therefore
// creation order, which status() and resume() use when they search from the back for the latest
// run.
void save_run(const MultiAgentRun& run) {
    // From the read to the write: two commands at once each keep the other's run.
    RecordLock lock(runs_file());
    auto runs = load_runs();
    bool found = false;
    for (auto& r : runs)
        if (r.id == run.id) {
            r = run;
            found = true;
        }
    if (!found) runs.push_back(run);
    save_runs(runs);
}

}  // namespace

// The loaded records are dropped. The point is to have each file read and parsed, so that one
// which cannot be read raises its error here.
void read_multi_agent_files(const std::optional<std::string>& run_id) {
    load_runs();
    load_projects();
    load_milestones();
    load_tasks();
    load_jsonl(postmortem_storage());
    load_jsonl(decision_log::decisions_path());
    load_jsonl(knowledge_capture::knowledge_path());
    load_jsonl(state_dir() / "messages.jsonl");
    // Only a run the runs file holds names a sessions file: a word from outside never builds a path.
    if (run_id) {
        for (const auto& r : load_runs())
            if (r.id == *run_id) load_jsonl(sessions_file(r.id));
    }
}

namespace {

// Hands out a copy, so a change to it is lost unless it is passed to save_run().
std::optional<MultiAgentRun> find_run(const std::string& id) {
    for (auto& r : load_runs())
        if (r.id == id) return r;
    return std::nullopt;
}

std::vector<AgentSession> load_sessions(const std::string& run) {
    std::vector<AgentSession> out;
    for (const auto& j : read_jsonl(sessions_file(run))) out.push_back(AgentSession::from_json(j));
    return out;
}

// Replaces the run's whole sessions file, so callers pass all sessions and not only the changed
// ones.
void save_sessions(const std::string& run, const std::vector<AgentSession>& sessions) {
    std::vector<common::Json> recs;
    for (const auto& s : sessions) recs.push_back(s.to_json());
    rewrite_jsonl(sessions_file(run), recs);
}

// Builds the Thai instructions for one agent. An empty owns list is shown as "(all)" and an empty
// reads list as "(none)". The paths named in the text are relative to the agent's worktree, where
// start() creates state/handoff and copies the contract; a renamed file has to change in both
// places.
std::string agent_prompt(const std::string& name, const std::string& description, const std::vector<std::string>& owns,
                         const std::vector<std::string>& reads, const std::string& run_id) {
    std::ostringstream p;
    p << "คุณคือ Agent \"" << name << "\" ในระบบ Multi-Agent\n\n"
      << "งานหลัก: " << description << "\n\n"
      << "Scope ของคุณ:\n"
      << "- OWNS (แก้ได้): " << (owns.empty() ? "(all)" : common::join(owns, ", ")) << "\n"
      << "- READS (อ่านอย่างเดียว): " << (reads.empty() ? "(none)" : common::join(reads, ", ")) << "\n\n"
      << "กฎบังคับ:\n"
      << "1. ห้ามแก้ไฟล์นอก scope ของคุณ\n"
      << "2. commit ทุกครั้งที่ task เสร็จ (ห้ามรอ)\n"
      << "3. ถ้า context > 70% → เขียน handoff ใน state/handoff/" << name << ".md แล้ว commit\n"
      << "4. ถ้าต้องการให้ agent อื่นทำอะไร → เขียนใน state/messages.jsonl\n\n"
      << "อ่าน state/contracts_" << run_id << ".json สำหรับรายละเอียด scope ทุก agent\n\n"
      << "ลุย";
    return p.str();
}

// Used when plan() is given no agents. Each row holds the name, the owned patterns, the patterns
// to read only, and the task ids.
std::vector<AgentSpec> default_split() {
    return {
        {"frontend", {"web/*", "*.html", "*.css", "*.js"}, {"api/*", "velk/api/*.h"}, {}},
        {"backend", {"pipeline/*", "api/*", "velk/*", "scripts/*"}, {"web/*"}, {}},
        {"tests", {"tests/*"}, {"pipeline/*", "api/*", "velk/*", "web/*"}, {}},
    };
}

}  // namespace

std::string multi_agent_json_text(const common::Json& j) {
    common::DumpOptions o;
    // Indented and with non-ASCII text left as it is, so the Thai rules stay readable in the
    // contract file.
    o.indent = 2;
    o.ensure_ascii = false;
    return common::dumps(j, o);
}

namespace {

// Leftovers of an earlier run under the same names: cleared when they hold nothing that is not on main,
// refused otherwise so no one's unmerged work is deleted.
std::optional<std::string> clear_leftovers(const AgentSession& s) {
    const std::string refuse = "Leftover " + s.branch + " holds unmerged work; merge or clean its run first";
    // The porcelain output has a line for each changed or untracked file, so any text at all means
    // work that was never committed.
    if (fs::exists(s.worktree)) {
        common::ProcessOptions o;
        o.timeout_s = 30.0;
        const auto st = common::run_git(common::Sandbox::own, s.worktree, {"status", "--porcelain"}, o);
        if (st.ok() && !common::strip(st.out).empty()) return refuse;
    }
    // Committed work counts as well: the forced delete below would drop the branch even if main
    // does not have its commits.
    if (git({"rev-parse", "--verify", "--quiet", "refs/heads/" + s.branch}).ok && commit_count(s.branch) > 0)
        return refuse;
    // The worktree goes first because git refuses to delete a branch that is checked out in one.
    // Both results are ignored, since the commands fail whenever there is nothing left over.
    git({"worktree", "remove", "--force", s.worktree});
    git({"branch", "-D", s.branch});
    return std::nullopt;
}

}  // namespace

// Prepares everything on disk and starts no process: the project, the contract, the run and its
// sessions. All names are checked before anything is created, so a bad name leaves nothing behind.
common::Json plan(const std::string& description, const std::vector<AgentSpec>& agent_specs) {
    const auto specs = agent_specs.empty() ? default_split() : agent_specs;
    for (const auto& a : specs)
        if (!valid_agent_name(a.name))
            return error_map("Invalid agent name '" + a.name +
                             "': use letters, digits, '_' or '-', not beginning with '-'");
    MultiAgentRun run;
    run.id = short_id("run");
    run.description = description;
    run.created_at = now();
    // Only the project's title is cut to 60 characters; the full description goes with it.
    run.project_id = create_project("Multi-Agent: " + common::cp_prefix(description, 60), description, {"multi-agent"}).id;
    std::vector<AgentSession> sessions;
    common::Json contract_agents = common::Json::array();
    common::Json out_agents = common::Json::array();
    for (const auto& a : specs) {
        AgentSession s;
        s.id = short_id("agent");
        s.run_id = run.id;
        s.name = a.name;
        s.branch = "agent/" + a.name;
        // The folder lies beside the root: for /srv/app and the agent "tests" it is
        // /srv/agent-tests, with the branch agent/tests. Neither holds the run id, so two runs
        // using the same agent name meet in the same place, which is why start() calls
        // clear_leftovers() first.
        s.worktree = (root().parent_path() / ("agent-" + a.name)).string();
        s.scope = a.scope;
        s.reads = a.reads;
        s.task_ids = a.task_ids;
        s.created_at = now();
        // Stored with the session, so start() can use it in a later command without the original
        // agent list.
        s.prompt = agent_prompt(a.name, description, a.scope, a.reads, run.id);
        run.agents.push_back(s.id);
        contract_agents.push_back(common::Json{{"name", a.name},
                                               {"owns", text_array(a.scope)},
                                               {"reads", text_array(a.reads)},
                                               {"tasks", text_array(a.task_ids)}});
        out_agents.push_back(common::Json{{"id", s.id},
                                          {"name", s.name},
                                          {"scope", text_array(s.scope)},
                                          {"branch", s.branch},
                                          {"worktree", s.worktree}});
        sessions.push_back(std::move(s));
    }
    fs::create_directories(state_dir());
    const auto contract = state_dir() / ("contracts_" + run.id + ".json");
    common::Json rules = common::Json::array();
    for (const char* r : kRules) rules.push_back(r);
    // Written before the run is saved, so that a saved run names a contract that is already there.
    common::write_atomic(contract, multi_agent_json_text(common::Json{{"run_id", run.id},
                                                            {"description", description},
                                                            {"agents", contract_agents},
                                                            {"rules", rules}}));
    run.status = "ready";
    run.contracts_file = contract.string();
    save_run(run);
    save_sessions(run.id, sessions);
    fs::create_directories(state_dir() / "handoff");
    // Created only when there is none, so messages from earlier runs are kept.
    if (!read_state_file(state_dir() / "messages.jsonl"))
        common::write_atomic(state_dir() / "messages.jsonl", "");
    return common::Json{{"run_id", run.id},
                        {"project_id", run.project_id},
                        {"agents", out_agents},
                        {"contracts", run.contracts_file},
                        {"status", "ready — use 'start' to spawn agents"}};
}

// Sets up a worktree for each agent and then either launches it or, when interactive, returns the
// command for a person to type. A problem with one agent is recorded in its result and the loop
// moves on; the run becomes "running" even if some agents failed. Only a run that is still "ready"
// or "planning" is accepted, so a run is not started twice.
common::Json start(const std::string& run_id, bool interactive, std::ostream* notices) {
    auto run = find_run(run_id);
    if (!run) return error_map("Run " + run_id + " not found");
    if (run->status != "ready" && run->status != "planning")
        return error_map("Run status is " + run->status + ", expected 'ready'");
    try {
        // Advice only: at most three matching rules are printed, and an error while looking them
        // up is ignored so that it cannot stop the start.
        const auto rules = check_prevention("multi-agent: " + run->description, 0.3);
        if (!rules.empty() && notices) {
            *notices << "⚠️  Postmortem warnings: " << rules.size() << " rules matched\n";
            for (std::size_t i = 0; i < rules.size() && i < 3; ++i)
                *notices << "   - " << common::json_text(rules[i], "prevention_rule") << "\n";
        }
    } catch (const std::exception&) {
    }
    try {
        // Only success matters here. If git cannot resolve HEAD, the call ends before any session
        // or worktree is touched.
        git_must({"rev-parse", "--abbrev-ref", "HEAD"});
    } catch (const std::exception& e) {
        return error_map(e.what());
    }
    auto sessions = load_sessions(run_id);
    common::Json results = common::Json::array();
    for (auto& s : sessions) {
        // Marks the session and adds the result together, so the saved state and the answer agree.
        // It does not leave the loop; each use is followed by `continue`.
        auto fail = [&](const std::string& why) {
            s.status = "failed";
            results.push_back(common::Json{{"agent", s.name}, {"status", "failed"}, {"error", why}});
        };
        if (auto refused = clear_leftovers(s)) {
            fail(*refused);
            continue;
        }
        // Creates the branch at the root's current HEAD and checks it out in the new folder, in
        // one step.
        const auto add = git({"worktree", "add", "-b", s.branch, s.worktree});
        if (!add.ok) {
            fail("git worktree add -b " + s.branch + " " + s.worktree + " failed: " + common::strip(add.err));
            continue;
        }
        const fs::path wt = s.worktree;
        std::error_code ec;
        fs::create_directories(wt / "state" / "handoff", ec);
        // The prompt sends the agent to this file, and a checkout of HEAD need not hold it because
        // plan() wrote it without committing. Copy errors go to `ec` and do not stop the agent.
        fs::copy_file(run->contracts_file, wt / "state" / fs::path(run->contracts_file).filename(),
                      fs::copy_options::overwrite_existing, ec);
        s.status = "setup";
        s.started_at = now();
        if (interactive) {
            // No process id is known for an agent started by hand, and status() only finishes
            // sessions that have one. Such a session stays "running", so merging it takes force.
            s.status = "running";
            results.push_back(common::Json{{"agent", s.name},
                                           {"status", "ready"},
                                           {"worktree", s.worktree},
                                           {"branch", s.branch},
                                           {"prompt", s.prompt},
                                           {"command", "cd " + s.worktree + " && claude"}});
            continue;
        }
        // The worktree made above stays after this failure; clean() or a later start with the same
        // agent name removes it.
        if (common::find_program("claude").empty()) {
            fail("claude CLI not found — install with: npm install -g @anthropic-ai/claude-code");
            continue;
        }
        // plan() always stores a prompt; the short one is for a session record without it.
        const std::string prompt = s.prompt.empty() ? "ทำงานใน scope: " + py_list(s.scope) : s.prompt;
        // The agent's output goes to a log file, never to a pipe nobody reads (a full pipe would stall it).
        fs::create_directories(state_dir() / "logs", ec);
        std::string error;
        // The agent gets its own login and the committer's identity it commits under, nothing else of this
        // process's environment.
        std::vector<std::string> agent_env = common::assistant_login_names();
        agent_env.insert(agent_env.end(), {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"});
        // The agent works in its worktree, which is also the folder agent_alive() expects to find
        // it in.
        const auto pid = launch_detached({"claude", "--print", "-p", prompt}, wt, state_dir() / "logs" / (s.name + ".log"),
                                         agent_env, error);
        if (!pid) {
            fail(error);
            continue;
        }
        s.pid = *pid;
        // Stored beside the id so that agent_alive() can tell this process from a later one with
        // the same id. If it cannot be read, the agent counts as not alive and the next status()
        // marks it done.
        if (const auto started = common::read_started_process(*pid)) s.pid_start_time = started->start_time;
        s.status = "running";
        results.push_back(common::Json{
            {"agent", s.name}, {"status", "running"}, {"pid", *pid}, {"worktree", s.worktree}, {"branch", s.branch}});
    }
    // Written once after the loop, with the ids of all agents launched in it.
    save_sessions(run_id, sessions);
    run->status = "running";
    run->started_at = now();
    save_run(*run);
    return common::Json{{"run_id", run_id}, {"mode", interactive ? "interactive" : "auto"}, {"agents", results}};
}

// More than a report: it also saves the sessions, with new commit counts and with ended agents
// marked done.
common::Json status(const std::optional<std::string>& run_id) {
    std::optional<MultiAgentRun> run;
    const auto runs = load_runs();
    if (!run_id) {
        // From the back, so the latest unfinished run wins. Failed runs are passed over here,
        // while resume() would pick them.
        for (auto it = runs.rbegin(); it != runs.rend(); ++it)
            if (it->status != "done" && it->status != "failed") {
                run = *it;
                break;
            }
        if (!run) return common::Json{{"message", "No active runs"}, {"all_runs", runs.size()}};
    } else {
        run = find_run(*run_id);
        if (!run) return error_map("Run " + *run_id + " not found");
    }
    auto sessions = load_sessions(run->id);
    common::Json agents = common::Json::array();
    long long done = 0, running = 0, failed = 0;
    for (auto& s : sessions) {
        const bool alive = agent_alive(s);
        s.commits = commit_count(s.branch);
        const bool handoff = fs::exists(state_dir() / "handoff" / (s.name + ".md"));
        // An ended process counts as done whatever its exit code was; the commit count is the only
        // sign here of what it achieved.
        if (s.status == "running" && s.pid && !alive) {
            s.status = "done";
            s.finished_at = now();
        }
        // Merged agents count as done too, so two done and one merged out of three are ready to
        // merge. With one of the three failed, `done` is 2 and the run is not ready.
        if (s.status == "done" || s.status == "merged") ++done;
        if (s.status == "running") ++running;
        if (s.status == "failed") ++failed;
        agents.push_back(common::Json{{"name", s.name},
                                      {"status", s.status},
                                      {"pid", s.pid ? common::Json(*s.pid) : common::Json(nullptr)},
                                      {"alive", alive},
                                      {"commits", s.commits},
                                      {"branch", s.branch},
                                      {"has_handoff", handoff},
                                      {"scope", text_array(s.scope)}});
    }
    // Stored because merge() decides from the saved statuses and does not look at the processes
    // itself.
    save_sessions(run->id, sessions);
    const long long total = static_cast<long long>(sessions.size());
    return common::Json{{"run_id", run->id},
                        {"description", run->description},
                        {"run_status", run->status},
                        {"agents", agents},
                        {"summary", common::Json{{"total", total},
                                                 {"done", done},
                                                 {"running", running},
                                                 {"failed", failed},
                                                 {"ready_to_merge", done == total && failed == 0}}}};
}

// Merges the agents' branches into main one by one, in the order they were planned. It can be
// called again after a conflict: merged agents are skipped and the conflicting ones are tried once
// more.
common::Json merge(const std::string& run_id, bool force) {
    auto run = find_run(run_id);
    if (!run) return error_map("Run " + run_id + " not found");
    auto sessions = load_sessions(run_id);
    if (!force) {
        std::vector<std::string> busy;
        // Judged by the saved status, so an agent that has ended still counts as busy until
        // status() has run.
        for (const auto& s : sessions)
            if (s.status != "done" && s.status != "failed" && s.status != "merged") busy.push_back(s.name);
        if (!busy.empty())
            return error_map("Agents still running: " + py_list(busy) + ". Use --force to merge anyway.");
    }
    run->status = "merging";
    save_run(*run);
    try {
        // The merges go into whatever branch is checked out at the root, and commit_count()
        // measures against main, so main has to be the current branch.
        if (common::strip(git_must({"rev-parse", "--abbrev-ref", "HEAD"})) != "main") git_must({"checkout", "main"});
    } catch (const std::exception& e) {
        return error_map(e.what());
    }
    common::Json results = common::Json::array();
    common::Json conflicts = common::Json::array();
    std::vector<std::string> merged_names, conflict_names;
    for (auto& s : sessions) {
        if (s.status == "merged") continue;
        // A failed agent is skipped even with force, and does not count as a conflict, so the run
        // can still end as "done".
        if (s.status == "failed") {
            results.push_back(common::Json{{"agent", s.name}, {"result", "skipped (failed)"}});
            continue;
        }
        const long long commits = commit_count(s.branch);
        // Also reached when the branch is missing. Changes an agent left uncommitted in its
        // worktree do not count as commits and are not merged.
        if (commits == 0) {
            s.status = "merged";
            results.push_back(common::Json{{"agent", s.name}, {"result", "no changes"}});
            continue;
        }
        // A merge commit is made even where main could simply move forward, so each agent's work
        // can be seen in the history as one merge.
        const auto m = git({"merge", "--no-ff", "-m",
                            "merge " + s.branch + " (" + std::to_string(commits) + " commits)", s.branch});
        if (m.ok) {
            s.status = "merged";
            s.commits = commits;
            merged_names.push_back(s.name);
            results.push_back(common::Json{{"agent", s.name}, {"result", "merged"}, {"commits", commits}});
        } else {
            // Puts the root back to where it was before this merge, without which the next agent's
            // merge could not begin. The session keeps its status, so a later call tries it again.
            git({"merge", "--abort"});
            // Git reports conflicts on standard output, so that is used when the error stream is
            // empty.
            const std::string err = common::cp_prefix(common::strip(m.err.empty() ? m.out : m.err), 200);
            conflict_names.push_back(s.name);
            results.push_back(common::Json{{"agent", s.name}, {"result", "conflict"}, {"error", err}});
            conflicts.push_back(common::Json{{"agent", s.name}, {"error", err}});
        }
    }
    save_sessions(run_id, sessions);
    const bool clean_merge = conflicts.empty();
    // The merges have already happened, so a failure to write this log entry or the one below must
    // not keep the run's result from being saved.
    try {
        decision_log::log_decision("Multi-agent merge: " + common::cp_prefix(run->description, 50),
                     "Run " + run_id + ": " + std::to_string(sessions.size()) + " agents",
                     "Merged: " + py_list(merged_names) + ", Conflicts: " + py_list(conflict_names), {},
                     {"multi-agent", "merge"});
    } catch (const std::exception&) {
    }
    try {
        common::DumpOptions o;
        o.ensure_ascii = false;
        // With the export's default minimum of 7, a run without conflicts (8) ends up among the
        // training pairs and one with conflicts (5) does not.
        knowledge_capture::capture_entry("Multi-agent run: " + common::cp_prefix(run->description, 50), common::dumps(results, o),
                      "decision", {"multi-agent"}, "system", clean_merge ? 8 : 5);
    } catch (const std::exception&) {
    }
    run->status = clean_merge ? "done" : "failed";
    run->merged_at = now();
    run->merge_result = clean_merge ? "clean" : "conflicts";
    save_run(*run);
    return common::Json{
        {"run_id", run_id}, {"merge_result", run->merge_result}, {"results", results}, {"conflicts", conflicts}};
}

// Builds a text for picking up a run again, from saved state only. It does not look at the
// processes, so an agent shown as running may have ended since the last status().
std::string resume(const std::optional<std::string>& run_id) {
    std::optional<MultiAgentRun> run;
    if (!run_id) {
        const auto runs = load_runs();
        // Only "done" ends a run here, so a failed run that still needs attention is found.
        for (auto it = runs.rbegin(); it != runs.rend(); ++it)
            if (it->status != "done") {
                run = *it;
                break;
            }
        if (!run) return "No active multi-agent runs.";
    } else {
        run = find_run(*run_id);
        if (!run) return "Run " + *run_id + " not found.";
    }
    const auto sessions = load_sessions(run->id);
    std::ostringstream o;
    o << "=== Multi-Agent Run: " << run->id << " ===\nDescription: " << run->description << "\nStatus: " << run->status
      << "\nProject: " << run->project_id << "\nContracts: " << run->contracts_file << "\n\nAgents:";
    std::vector<std::string> running, failed;
    std::size_t done = 0;
    for (const auto& s : sessions) {
        const bool handoff = fs::exists(root() / "state" / "handoff" / (s.name + ".md"));
        o << "\n  [" << s.status << "] " << s.name << " — branch: " << s.branch << ", commits: " << s.commits
          << ", handoff: " << (handoff ? "✅" : "❌") << ", scope: " << py_list(s.scope);
        if (s.status == "running") running.push_back(s.name);
        if (s.status == "failed") failed.push_back(s.name);
        if (s.status == "done" || s.status == "merged") ++done;
    }
    for (const auto& s : sessions) {
        // An agent without a handoff is left out, and a long handoff is cut to 500 characters.
        const auto text = read_state_file(root() / "state" / "handoff" / (s.name + ".md"));
        if (text) o << "\n\n--- Handoff: " << s.name << " ---\n" << common::cp_prefix(*text, 500);
    }
    const auto messages = read_jsonl(root() / "state" / "messages.jsonl");
    if (!messages.empty()) {
        o << "\n\n--- Messages (" << messages.size() << ") ---";
        // Shows the last five: with 8 messages it begins at index 3. The comparison comes first
        // because the subtraction is unsigned, and 3 - 5 would wrap to a huge index.
        for (std::size_t i = messages.size() > 5 ? messages.size() - 5 : 0; i < messages.size(); ++i)
            o << "\n  [" << common::json_text(messages[i], "from", "?") << "→" << common::json_text(messages[i], "to", "?")
              << "] " << common::cp_prefix(common::json_text(messages[i], "message"), 100);
    }
    o << "\n\n--- Next Actions ---";
    if (!running.empty()) o << "\n⏳ Still running: " << py_list(running);
    if (!failed.empty()) o << "\n❌ Failed: " << py_list(failed) << " — check logs";
    if (done == sessions.size())
        o << "\n✅ All agents done — ready to merge: multi_agent merge " << run->id;
    else if (running.empty())
        o << "\nDone: " << done << "/" << sessions.size() << " — merge with --force or restart failed agents";
    return o.str();
}

// Ends a run and removes what it left on disk. Uncommitted changes and commits not on main go as
// well, since both the worktree and the branch are removed by force.
common::Json clean(const std::string& run_id) {
    auto run = find_run(run_id);
    if (!run) return error_map("Run " + run_id + " not found");
    const auto sessions = load_sessions(run_id);
    common::Json cleaned = common::Json::array();
    for (const auto& s : sessions) {
        // Checked again right before the signal, so a process that merely reuses the stored id is
        // not stopped. There is no wait for the agent to exit.
        if (s.pid && agent_alive(s)) ::kill(*s.pid, SIGTERM);
        const bool wt = git({"worktree", "remove", "--force", s.worktree}).ok;
        const bool br = git({"branch", "-D", s.branch}).ok;
        cleaned.push_back(common::Json{{"agent", s.name}, {"worktree_removed", wt}, {"branch_removed", br}});
    }
    // Drops git's records of worktrees whose folders are already gone.
    git({"worktree", "prune"});
    std::error_code ec;
    // Files already missing are no problem: errors go to `ec` and the remaining removals still
    // run. The run's own record stays and is only marked done, so list_runs() can still show it.
    fs::remove(run->contracts_file, ec);
    fs::remove(sessions_file(run_id), ec);
    for (const auto& s : sessions) fs::remove(root() / "state" / "handoff" / (s.name + ".md"), ec);
    run->status = "done";
    save_run(*run);
    return common::Json{{"run_id", run_id}, {"cleaned", cleaned}};
}

common::Json run_auto(const std::string& description, const std::vector<AgentSpec>& agent_specs, bool interactive,
                      std::ostream* notices) {
    const auto p = plan(description, agent_specs);
    // A failed plan has no run id to start, so its error is returned as it is. An error from
    // start() appears under the "start" key instead.
    if (p.contains("error")) return p;
    const std::string id = p["run_id"].get<std::string>();
    return common::Json{{"run_id", id}, {"plan", p}, {"start", start(id, interactive, notices)}};
}

std::vector<common::Json> list_runs(bool active_only) {
    std::vector<common::Json> out;
    for (const auto& r : load_runs()) {
        // Only "done" runs are left out, so failed ones still count as active.
        if (active_only && r.status == "done") continue;
        // The fraction of a second is dropped, and the time is shown in the machine's local zone.
        const std::time_t t = static_cast<std::time_t>(r.created_at);
        std::tm tm{};
        ::localtime_r(&t, &tm);
        // The format gives 16 characters for a four-digit year, plus the closing zero.
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
        out.push_back(common::Json{{"id", r.id},
                                   {"description", common::cp_prefix(r.description, 60)},
                                   {"status", r.status},
                                   {"agents", r.agents.size()},
                                   {"created", buf}});
    }
    return out;
}

}  // namespace pipeline::orchestrator
