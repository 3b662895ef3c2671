#pragma once
// The node's chain, account, transfer, token, trust, query and health routes, bound onto the API frame.
// Each binder is called once while setting up, before serving; the bound handlers may then run on any
// worker thread (they read and drive the orchestrator's objects, which guard themselves).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velk/api/api.h"
#include "velk/api/node_state.h"

namespace velk::api {

// GET /chain/..., /accounts, /account/{address}..., /provenance/{query_id}, /nodes, /consensus,
// /encryption/stats, /network/stats, /token/info|stats|balance, /trust/...
void bind_chain_routes(Api& api, std::shared_ptr<NodeState> state);
// POST /transfer, /node/transfer, /token/transfer, /token/stake, /nodes/cognitive-test.
void bind_transfer_routes(Api& api, std::shared_ptr<NodeState> state);
// POST /query and GET /health.
void bind_query_routes(Api& api, std::shared_ptr<NodeState> state);

// The orchestrator, or HttpError 503 "Not initialized".
std::shared_ptr<velk::orchestrator::VELKOrchestrator> require_orchestrator(const Api& api);
// The Ed25519 seed a private-key text stands for: it decodes as Base64 (characters outside the alphabet
// skipped, padding required) to exactly 32 bytes. Otherwise it is a legacy secret text.
std::optional<std::string> ed25519_seed_of(const std::string& key_text);
// An integer path parameter; a text that is not one is a 422 like a request model's.
int64_t int_path_param(const Request& request, std::string_view name);

}  // namespace velk::api
