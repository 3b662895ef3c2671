#include "velk/api/route_table.h"

namespace velk::api {

namespace {
constexpr std::array<Guard, 2> NONE{Guard::None, Guard::None};
constexpr std::array<Guard, 2> W_R1{Guard::W, Guard::R1};
constexpr std::array<Guard, 2> W_R2{Guard::W, Guard::R2};
constexpr std::array<Guard, 2> W{Guard::W, Guard::None};
constexpr std::array<Guard, 2> R2{Guard::R2, Guard::None};
constexpr std::array<Guard, 2> A{Guard::A, Guard::None};
constexpr std::array<Guard, 2> L{Guard::L, Guard::None};
constexpr std::array<Guard, 2> I{Guard::I, Guard::None};
constexpr std::string_view ADMIN_LOCAL = "Admin endpoints are localhost only";
constexpr std::string_view UPDATE_LOCAL = "Update can only be triggered locally";

constexpr std::array<RouteSpec, ROUTE_COUNT> ROUTES{{
    {"GET", "/", "root", NONE, false, "", ""},
    {"GET", "/health", "health", NONE, true, "", ""},
    {"POST", "/query", "process_query", W_R1, true, "", ""},
    {"GET", "/provenance/{query_id}", "get_provenance", NONE, true, "", ""},
    {"GET", "/chain/stats", "chain_stats", NONE, true, "", ""},
    {"GET", "/chain/blocks", "list_blocks", NONE, true, "", ""},
    {"GET", "/chain/block/{index}", "get_block", NONE, true, "", ""},
    {"GET", "/chain/latest", "latest_block", NONE, true, "", ""},
    {"GET", "/chain/provenance", "list_provenance", NONE, true, "", ""},
    {"GET", "/account/{address}", "get_account_detail", NONE, true, "", ""},
    {"GET", "/account/{address}/transactions", "get_account_txs", NONE, true, "", ""},
    {"GET", "/accounts", "list_accounts", NONE, true, "", ""},
    {"POST", "/transfer", "transfer", W_R1, true, "", ""},
    {"GET", "/nodes", "list_nodes", NONE, true, "", ""},
    {"POST", "/nodes/cognitive-test", "run_cognitive_tests", W_R1, true, "", ""},
    {"GET", "/consensus", "consensus_stats", NONE, true, "", ""},
    {"GET", "/rate-limit", "rate_limit_info", NONE, false, "", ""},
    {"POST", "/admin/api-keys", "create_api_key", L, false, ADMIN_LOCAL, ""},
    {"GET", "/admin/api-keys", "list_api_keys", L, false, ADMIN_LOCAL, ""},
    {"GET", "/auth/verify", "verify_auth", NONE, false, "", ""},
    {"GET", "/contract/examples", "contract_examples", NONE, false, "", ""},
    {"POST", "/contract/deploy-example/{name}", "deploy_example", W_R1, false, "", ""},
    {"POST", "/contract/deploy", "deploy_contract", W_R1, true, "", ""},
    {"POST", "/contract/execute", "execute_contract", W_R1, true, "", ""},
    {"GET", "/contract/{address}", "get_contract", NONE, false, "", ""},
    {"GET", "/contract/{address}/storage", "get_contract_storage", NONE, false, "", ""},
    {"GET", "/vm/stats", "vm_stats", NONE, false, "", ""},
    {"GET", "/encryption/stats", "encryption_stats", NONE, true, "", ""},
    {"GET", "/network/stats", "network_stats", NONE, true, "", ""},
    {"GET", "/token/info", "token_info", NONE, true, "", ""},
    {"GET", "/token/balance/{address}", "token_balance", NONE, true, "", ""},
    {"POST", "/token/transfer", "token_transfer", W, true, "", ""},
    {"POST", "/token/stake", "token_stake", W, true, "", ""},
    {"GET", "/token/stats", "token_stats", NONE, true, "", ""},
    {"GET", "/trust/rankings", "trust_rankings", NONE, true, "", ""},
    {"GET", "/trust/score/{node_id}", "trust_score", NONE, true, "", ""},
    {"GET", "/trust/stats", "trust_stats", NONE, true, "", ""},
    {"POST", "/brain/query", "brain_distributed_query", R2, true, "", ""},
    {"GET", "/brain/stats", "brain_stats", NONE, true, "", ""},
    {"GET", "/brain/nodes", "brain_nodes", NONE, true, "", ""},
    {"POST", "/brain/register-node", "brain_register_node", R2, true, "", ""},
    {"POST", "/brain/heartbeat", "brain_heartbeat", NONE, true, "", ""},
    {"GET", "/brain/self-test", "brain_self_test", NONE, false, "", ""},
    {"GET", "/brain/attestation/stats", "brain_attestation_stats", NONE, true, "", ""},
    {"GET", "/brain/geo/stats", "brain_geo_stats", NONE, true, "", ""},
    {"GET", "/brain/geo/regions", "brain_geo_regions", NONE, true, "", ""},
    {"POST", "/brain/signal/activate", "brain_receive_signal", NONE, true, "", ""},
    {"POST", "/network/bootstrap/register", "bootstrap_register", NONE, false, "", ""},
    {"GET", "/tasks/challenge", "task_challenge", NONE, false, "", "registered node"},
    {"GET", "/network/bootstrap/peers", "bootstrap_get_peers", NONE, false, "", ""},
    {"POST", "/network/bootstrap/heartbeat/{node_key}", "bootstrap_heartbeat", NONE, false, "",
     "known node key"},
    {"GET", "/network/bootstrap/status", "bootstrap_status", NONE, false, "", ""},
    {"POST", "/tasks/submit", "task_submit", I, false, "", ""},
    {"GET", "/tasks/poll", "task_poll", NONE, false, "", "registered node"},
    {"POST", "/tasks/{task_id}/result", "task_result", NONE, false, "", "result signature"},
    {"GET", "/tasks/stats", "task_stats", NONE, false, "", ""},
    {"GET", "/tasks/{task_id}/status", "task_status", NONE, false, "", ""},
    {"GET", "/node/my-wallet", "get_my_wallet", NONE, false, "", ""},
    {"POST", "/node/wallet", "register_wallet", W, true, "", "wallet creation limiter when generating"},
    {"POST", "/auth/register-key", "register_key", A, false, "", ""},
    {"POST", "/auth/challenge", "velk_auth_challenge", A, false, "", ""},
    {"POST", "/auth/verify", "velk_auth_verify", A, false, "", ""},
    {"POST", "/node/transfer", "signed_transfer", W_R2, true, "", ""},
    {"POST", "/node/compute", "node_compute", W, true, "", ""},
    {"GET", "/chain/sync", "chain_sync", NONE, true, "", ""},
    {"POST", "/node/block", "node_receive_block", NONE, true, "", ""},
    {"GET", "/node/peers", "node_peers", NONE, true, "", ""},
    {"POST", "/node/broadcast-tx", "node_receive_tx", NONE, true, "", ""},
    {"POST", "/node/exchange-peers", "node_exchange_peers", NONE, true, "", ""},
    {"GET", "/node/info", "node_info", NONE, true, "", ""},
    {"POST", "/node/vote", "node_vote", NONE, true, "", ""},
    {"GET", "/node/update-check", "node_update_check", NONE, false, "", ""},
    {"GET", "/node/update-status", "node_update_status", NONE, false, "", ""},
    {"POST", "/node/update-now", "node_update_now", L, false, UPDATE_LOCAL, ""},
    {"GET", "/releases/{filename}", "serve_release", NONE, false, "", ""},
    {"GET", "/node/earnings/{wallet}", "node_earnings_by_wallet", NONE, true, "", ""},
    {"GET", "/node/earnings", "node_earnings_top", NONE, false, "", ""},
    {"GET", "/project/dashboard", "project_dashboard", NONE, false, "", ""},
    {"GET", "/project/status", "project_status", NONE, false, "", ""},
}};
}  // namespace

const std::array<RouteSpec, ROUTE_COUNT>& route_table() { return ROUTES; }

std::string_view guard_name(Guard g) {
    switch (g) {
        case Guard::None:
            return "";
        case Guard::W:
            return "W";
        case Guard::R1:
            return "R1";
        case Guard::R2:
            return "R2";
        case Guard::A:
            return "A";
        case Guard::L:
            return "L";
        case Guard::I:
            return "I";
    }
    return "";
}

}  // namespace velk::api
