#pragma once
// The worker side of the task queue: a node runs each task it polled from the bootstrap node with the same
// deterministic processors the bootstrap uses to check it, signs the result with its Ed25519 identity after a
// challenge, and posts it back (three attempts).
//
// Threads: any thread; nothing is shared between calls. Calls block on the network (the challenge 10 s, each
// post 30 s), so they run on a worker thread, never on the server's I/O thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace velk::orchestrator {
class VELKOrchestrator;
}

namespace velk::api {

struct WorkerContext {
    std::string bootstrap_url;
    std::string node_id;
    std::string wallet;
    std::string private_key;  // raw 32-byte Ed25519 seed, "" without an identity; never logged
    std::shared_ptr<velk::orchestrator::VELKOrchestrator> orchestrator;  // for legacy vector tasks
    std::vector<double> retry_waits = {2.0, 4.0};                        // seconds after attempts 1 and 2
    std::function<void(std::string_view)> console;                       // unset: common::console
};

// Computes, signs and returns one polled task. Returns nothing; every outcome is printed.
void process_polled_task(const common::Json& task, const WorkerContext& ctx);

}  // namespace velk::api
