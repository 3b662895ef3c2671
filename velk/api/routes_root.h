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
    bool web_site_set = false;  // the operator set that address (only then is the site's navigation shown)
    std::string nonce;        // this response's script nonce (the page's policy admits only its scripts)
};

// The page with every value inserted; values are escaped for where they stand (HTML text, attribute,
// JSON inside a script element).
std::string render_dashboard(const DashboardValues& values);
// The page's Content-Security-Policy: scripts only by this response's nonce, requests only to the node.
// The site's navigation, where the operator set an https address, runs in a sandboxed frame of no origin,
// which never reaches the page's storage and so the wallet's key.
std::string dashboard_policy(const DashboardValues& values);

void bind_root_route(Api& api, std::shared_ptr<NodeState> state);

}  // namespace velk::api
