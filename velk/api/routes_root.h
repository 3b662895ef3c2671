#pragma once
// GET / (`root`): the node's own dashboard page, a file embedded in the program at build time and
// rendered with the health figures and the node wallet. Needs no orchestrator: before start-up the figures
// read "—". Bound once while setting up; the handler may run on any worker thread.

#include <memory>
#include <string>

#include "common/json.h"
#include "velk/api/api.h"
#include "velk/api/node_state.h"

namespace velk::api {

struct DashboardValues {
    common::Json health;      // the orchestrator's health report; empty before start-up
    std::string node_wallet;  // the API's node-wallet value ("" when unset)
    bool node_wallet_is_node_id = false;  // that value is the node's id standing in for a missing wallet
    std::string lookup_wallet;  // the node wallet lookup (WALLET, else config.json), "" when none
    std::string env_wallet;   // WALLET
    std::string web_site;     // the public web site's address
};

// The page with every value inserted; values are escaped for where they stand (HTML text, attribute,
// JSON inside a script element).
std::string render_dashboard(const DashboardValues& values);

void bind_root_route(Api& api, std::shared_ptr<NodeState> state);

}  // namespace velk::api
