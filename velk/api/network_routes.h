#pragma once
// The routes through which the network's nodes reach each other: the bootstrap registry (register, peers,
// heartbeat, status), the peer routes (chain sync, block and transaction push, peer exchange, node info,
// votes), the task queue with its result rewards, legacy blind compute and the earnings map. Binding also
// installs the worker side that runs tasks polled from the bootstrap node.
//
// Bound once while setting up, before serving; the handlers may then run on any worker thread. The services
// object is shared by the handlers and lives as long as the API.

#include <memory>
#include <string>

#include "velk/api/api.h"
#include "velk/api/bootstrap_registry.h"
#include "velk/api/earnings.h"
#include "velk/api/node_state.h"
#include "velk/api/task_queue.h"

namespace velk::api {

struct NetworkServices {
    NetworkServices(std::shared_ptr<NodeState> node_state, common::Clock clock);

    std::shared_ptr<NodeState> state;
    common::Clock clock;
    TaskQueue tasks;
    Earnings earnings;
    SaveThrottle heartbeat_save;
    double started_at;
};

// Binds every route above and sets the node state's polled-task handler. Answers the services object.
std::shared_ptr<NetworkServices> bind_network_routes(Api& api, std::shared_ptr<NodeState> state);

// The parts, bound by bind_network_routes.
void bind_bootstrap_routes(Api& api, std::shared_ptr<NetworkServices> services);
void bind_peer_routes(Api& api, std::shared_ptr<NetworkServices> services);
void bind_task_routes(Api& api, std::shared_ptr<NetworkServices> services);

// One consensus round on the orchestrator's engine; failures are logged, never thrown.
void run_consensus_round(velk::orchestrator::VELKOrchestrator& orchestrator);

}  // namespace velk::api
