#pragma once
// The node's threads, declared once: one line each (name, started by, when, what it does). A name with
// `<n>` stands for one thread per number. docs/architecture.md's thread table is printed from these lines
// (`velk_node --threads`), and an end-to-end test holds a node running a whole session to them: every thread
// it runs is declared, and every one declared "from the start" runs.

#include <span>
#include <string>
#include <string_view>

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
    {"velk-bootstrap", "apps/velk_node/registration", "after a delay", "bootstrap registration, then the wallet announcement and heartbeats"},
    {"velk-brain-reg", "apps/velk_node/registration", "after a delay", "brain-node registration (3 attempts)"},
    {"velk-brain-hb", "apps/velk_node/registration", "after a delay", "the brain heartbeat"},
    {"velk-selftest", "apps/velk_node/registration", "after a delay", "the start-up self test, printed once; the thread then ends"},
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
    {"velk-tray-update", "velk/tray/tray_app", "on demand", "desktop mode: runs an update from the menu"},
};

// Whether the thread name `seen` (as the kernel keeps it: 15 bytes) is the declaration's.
bool thread_name_matches(const ThreadDeclaration& d, std::string_view seen);
// docs/architecture.md's thread table, printed from `threads`.
std::string threads_markdown(std::span<const ThreadDeclaration> threads = NODE_THREADS);

}  // namespace common
