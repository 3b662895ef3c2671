#pragma once
// What the API's start-up does for the node's own brain: bind the brain routes, register this node as a
// thinking brain node, and keep the heartbeats of the nodes this node registered itself fresh (remote
// registrations age out on their own). Called from the start hooks and background tasks; thread-safe.

#include <string>

#include "velk/api/api.h"

namespace velk::api {

// POST /brain/query, GET /brain/stats, /brain/nodes, POST /brain/register-node, /brain/heartbeat,
// GET /brain/self-test, /brain/attestation/stats, /brain/geo/stats, /brain/geo/regions,
// POST /brain/signal/activate.
void bind_brain_routes(Api& api);

// Registers `node_id` with the node's own brain as a thinking node and prints the outcome.
void register_local_brain(const Api& api, const std::string& node_id);

// Renews the heartbeat of every node this node registered itself; returns how many.
std::size_t refresh_own_brain_heartbeats(const Api& api);

}  // namespace velk::api
