#pragma once
// Every program's threads, declared once: one line each (name, started by, when, what it does). A name with
// `<n>` stands for one thread per number. A thread starts only under a declared name, named in the module
// its "started by" names: common/thread.h's ThreadName and ThreadFamily are checked against these lines
// when the program compiles.
// docs/architecture.md's thread tables are printed from them (`velk_node --threads`), and an end-to-end test
// holds a node running a whole session to NODE_THREADS: every thread it runs is declared, and every one
// declared "from the start" runs.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "common/source_file.h"
#include "common/test_build.h"

namespace common {

struct ThreadDeclaration {
    std::string_view name;
    std::string_view started_by;
    std::string_view when;  // "from the start", "after a delay" or "on demand"
    std::string_view what;
};

inline constexpr ThreadDeclaration NODE_THREADS[] = {
    {"velk_node", "the program", "from the start", "the main thread: settings (a VELK_PORT it cannot honour stops it here), banner, then it serves the API (headless: the server binds before the node's banner and daemon threads start, so they state the bound port) or runs the tray"},
    {"velk-signals", "apps/velk_node/signals", "from the start", "waits for the interrupt and terminate signals and does the leave work"},
    {"velk-http-<n>", "velk/api/server", "from the start", "one Asio I/O loop each (`VELK_IO_THREADS`): reads, writes, cheap answers"},
    {"velk-work-<n>", "velk/api/server", "from the start", "the request handlers' pool"},
    {"velk-task-<n>", "velk/api/server", "from the start", "one per periodic task (chain sync, discovery, the heartbeat monitor, peer exchange, the brain heartbeat, transport health, the master cache)"},
    {"velk-adaptive", "velk/brain/resource_limiter", "from the start", "the adaptive resource mode's sampler (none with VELK_ADAPTIVE=0)"},
    {"velk-bootstrap", "apps/velk_node", "after a delay", "bootstrap registration, then the wallet announcement and heartbeats"},
    {"velk-brain-reg", "apps/velk_node", "after a delay", "brain-node registration (3 attempts)"},
    {"velk-brain-hb", "apps/velk_node", "after a delay", "the brain heartbeat"},
    {"velk-selftest", "apps/velk_node", "after a delay", "the start-up self test, printed once; the thread then ends"},
    {"velk-netpool", "velk/network/worker_pool", "on demand", "the background pool that sends blocks and transactions to peers"},
    {"velk-peer-call", "velk/network/worker_pool", "on demand", "calls to several peers at once (a broadcast, a chain sync), joined before the caller goes on"},
    {"velk-compute", "velk/node/node_manager", "on demand", "one per peer of a remote compute, joined before the query goes on"},
    {"velk-brain-disp", "velk/brain/brain_distributed", "on demand", "a distributed brain query's dispatches (at most 12), joined before it returns"},
    {"velk-bridge", "velk/bridge/bridge", "on demand", "the answer bridge's worker, from the first confident answer"},
    {"velk-tray-serve", "velk/tray/status_poll", "on demand", "desktop mode: serves the API for the tray"},
    {"velk-tray-poll", "velk/tray/status_poll", "on demand", "desktop mode: polls the local API for the tray's status"},
    {"velk-tray-reg", "velk/tray/status_poll", "on demand", "desktop mode: one bootstrap heartbeat"},
    {"velk-tray-draw", "velk/tray/tray_app", "on demand", "desktop mode: redraws the menu's status"},
    {"velk-tray-copy", "velk/tray/tray_app", "on demand", "desktop mode: hands the wallet to the clipboard"},
    {"velk-tray-updat", "velk/tray/tray_app", "on demand", "desktop mode: runs an update from the menu"},
};

// The threads of the other programs: the brain engine, the pipeline and the tools.
inline constexpr ThreadDeclaration OTHER_THREADS[] = {
    {"core-cap-build", "pipeline/brain/v2/hub/brain", "after a delay", "the brain hub's core capabilities build (none with BRAIN_NO_CN_BUILD=1)"},
    {"concept-network", "pipeline/brain/v2/hub/brain", "after a delay", "builds the concept network and hands it to the thinking pipeline (none with BRAIN_NO_CN_BUILD=1)"},
    {"synthesis-init", "pipeline/brain/v2/hub/brain", "after a delay", "starts the first synthesis cycle"},
    {"self-think-dela", "pipeline/brain/v2/hub/brain", "after a delay", "starts the self-thinking loop (with BRAIN_SELF_THINKING)"},
    {"study-group-del", "pipeline/brain/v2/hub/brain", "after a delay", "starts the study group (with BRAIN_STUDY_GROUP)"},
    {"synthesis-cycle", "pipeline/brain/v2/hub/builders", "on demand", "one synthesis cycle over the knowledge memory, then the distilled entries' reload"},
    {"syn-study", "pipeline/brain/v2/hub/builders", "on demand", "hands newly studied entries to the synthesis engine"},
    {"domain-principl", "pipeline/brain/v2/hub/handlers", "on demand", "asks the teacher for a domain's principle in the background, one per domain and intent type"},
    {"teacher-fallbac", "pipeline/brain/v2/hub/handlers_teacher", "on demand", "the teacher's answer when the hub's handlers found none, waited for a bounded time"},
    {"creative-princ", "pipeline/brain/v2/hub/handlers_creative", "on demand", "asks the teacher for a creative type's principle, waited for a bounded time"},
    {"creative-teach", "pipeline/brain/v2/hub/handlers_creative", "on demand", "the teacher's creative answer, waited for a bounded time"},
    {"next-source", "pipeline/brain/v2/hub/chat", "on demand", "asks the teacher when a chat turn needs a next source, waited for a bounded time"},
    {"composition-bld", "pipeline/brain/v2/hub/adapter", "from the start", "made with the hub's adapter: the composition engine's heavy build (none with BRAIN_NO_CN_BUILD=1)"},
    {"think-infer", "pipeline/brain/v2/thinking", "on demand", "the reasoning engine's inference for a thinking stage, waited for a bounded time"},
    {"think-analogy", "pipeline/brain/v2/thinking", "on demand", "the reasoning engine on an adapted analogy, waited for a bounded time"},
    {"chain-compose", "pipeline/brain/v2/thinking", "on demand", "the chain stage's composition, waited for a bounded time"},
    {"compose", "pipeline/brain/v2/thinking", "on demand", "the composition stage, waited for a bounded time"},
    {"web-search", "pipeline/brain/v2/thinking", "on demand", "the web search stage, waited for a bounded time"},
    {"teacher", "pipeline/brain/v2/thinking", "on demand", "the teacher stage, waited for a bounded time"},
    {"bg-learner", "pipeline/brain/v2/knowledge/background_learner", "on demand", "the background learner's learning worker"},
    {"bg-reviewer", "pipeline/brain/v2/knowledge/background_learner", "on demand", "the background learner's reviewing worker"},
    {"bg-connector", "pipeline/brain/v2/knowledge/background_learner", "on demand", "the background learner's connecting worker"},
    {"koopman-world", "pipeline/brain/v2/koopman/parallel_worlds", "on demand", "one parallel world's answers each, joined before the question's winner is chosen"},
    {"self-thinking", "pipeline/brain/v2/study/self_thinking", "on demand", "the self-thinking loop"},
    {"study-group", "pipeline/brain/v2/study/study_group_orchestrator", "on demand", "the study group's loop"},
    {"abacus-maintain", "pipeline/brain/abacus/engine", "on demand", "the abacus engine's maintenance, one run at a time"},
    {"sleep-reflect", "pipeline/brain/memory/sleep_reflection", "on demand", "one reflection over recent outputs, its result handed to a future"},
    {"memory-sync", "pipeline/brain/memory/distributed_memory", "on demand", "the distributed memory's sync loop"},
    {"audit-lint", "pipeline/modules/audit/auditor", "on demand", "the audit's lint, joined before it scores"},
    {"audit-security", "pipeline/modules/audit/auditor", "on demand", "the audit's security scan, joined before it scores"},
    {"audit-deps", "pipeline/modules/audit/auditor", "on demand", "a full audit's dependency check, joined before it scores"},
    {"audit-refactor", "pipeline/modules/audit/auditor", "on demand", "a full audit's refactor analysis, joined before it scores"},
    {"anvil-signals", "apps/anvilrun/cli", "on demand", "the anvilrun command's stop signals: ends what the run started and prints the run's result"},
    {"anvil-build", "pipeline/runner/anvilrun_build", "on demand", "the runner's build level workers (at most 4), joined before the next level"},
    {"depmap-imports", "pipeline/orchestrator/dependency_map", "on demand", "reads a large project's Python imports in parts (at most 4), joined before the map is made"},
    {"job-scheduler", "pipeline/orchestrator/job_scheduler", "on demand", "the cluster's job scheduling loop"},
    {"node-health", "pipeline/orchestrator/node_manager", "on demand", "the cluster's node health monitor"},
    {"cdp-io", "tools/browser_automation/cdp_connection", "on demand", "the browser connection's I/O: every page's commands and events"},
};

// Whether the thread name `seen` (as the kernel keeps it) is the declaration's: the name itself, or the
// family's name with a number (cut where the kernel cut it) in place of `<n>`.
bool thread_name_matches(const ThreadDeclaration& d, std::string_view seen);
// docs/architecture.md's thread tables, printed from the declarations: the node's, then the other programs'.
std::string threads_markdown();

namespace thread_detail {
inline constexpr std::size_t KEPT = 15;  // the kernel keeps the first 15 bytes of a name
inline constexpr std::string_view NUMBER = "<n>";

// `name` as the start site `file` gives it, checked when the program compiles: a family's (`numbered`) ends
// in its one `<n>` and fits the kernel's 15 bytes with a one-digit number (a longer number may be cut); any
// other name fits whole; it is declared above, and the site is in the module its "started by" names, so
// that column is what the compiler saw. Test code names the threads it tests, within the same bounds.
consteval std::string_view declared(std::string_view name, bool numbered, std::string_view file) {
    const std::size_t at = name.find(NUMBER);
    const bool family = name.ends_with(NUMBER) && at == name.size() - NUMBER.size();
    if (numbered ? !family : at != std::string_view::npos)
        throw numbered ? "a thread family's name ends in its one <n>"
                       : "a numbered thread starts through its ThreadFamily";
    if (name.size() <= (numbered ? NUMBER.size() : 0)) throw "a thread's name says what the thread does";
    if (name.size() - (numbered ? NUMBER.size() - 1 : 0) > KEPT)
        throw "the kernel keeps 15 bytes of a thread's name";
    if (TEST_BUILD) return name;
    ThreadDeclaration found{};
    for (const ThreadDeclaration& d : NODE_THREADS)
        if (d.name == name) found = d;
    for (const ThreadDeclaration& d : OTHER_THREADS)
        if (d.name == name) found = d;
    if (found.name.empty()) throw "the thread is not declared in common/thread_table.h";
    if (!file_is_of(file, found.started_by))
        throw "the thread starts in a file its \"started by\" leaves out";
    return found.name;
}

// Each name is declared once, in either table: a start site's name is then one row of the pages.
consteval bool each_name_declared_once() {
    std::size_t rows = 0;
    for (const ThreadDeclaration& d : NODE_THREADS)
        for (const ThreadDeclaration& e : NODE_THREADS) rows += d.name == e.name;
    for (const ThreadDeclaration& d : OTHER_THREADS) {
        for (const ThreadDeclaration& e : OTHER_THREADS) rows += d.name == e.name;
        for (const ThreadDeclaration& e : NODE_THREADS) rows += d.name == e.name;
    }
    return rows == std::size(NODE_THREADS) + std::size(OTHER_THREADS);
}
static_assert(each_name_declared_once(), "a thread's name is declared twice in common/thread_table.h");
}  // namespace thread_detail

}  // namespace common
