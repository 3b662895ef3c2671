/*
 * Holds the node API's routes as one constant array and hands it out by reference, together with
 * the short text for each guard. A row pairs a method and path pattern with the guards, the
 * orchestrator requirement and the page-origin rule that the frame applies before the handler
 * runs. Rows are tried from top to bottom, so their order is part of the behaviour. Everything
 * here is built at compile time and never changes, so threads can read it without locking or any
 * setup call.
 */
#include "velk/api/route_table.h"

namespace velk::api {

namespace {
// Both slots are always filled, and Guard::None marks an unused one. A route with this pair goes
// straight from the orchestrator check, if it has one, to its handler, whose own checks are noted
// in handler_guards.
constexpr std::array<Guard, 2> NONE{Guard::None, Guard::None};
// The order inside the pair is the order of the checks: a caller without write authorisation gets
// 401 before the limiter is consulted. Swapping the two would answer such a caller 429 once the
// limit is reached.
constexpr std::array<Guard, 2> W_R1{Guard::W, Guard::R1};
// Differs from W_R1 only in the limiter's refusal text, which clients see, so moving a route
// between the two changes its 429 answer.
constexpr std::array<Guard, 2> W_R2{Guard::W, Guard::R2};
constexpr std::array<Guard, 2> W{Guard::W, Guard::None};
constexpr std::array<Guard, 2> R2{Guard::R2, Guard::None};
constexpr std::array<Guard, 2> A{Guard::A, Guard::None};
// A route using this pair also fills local_refusal, since that text is the body of its 403; the
// other rows leave it empty.
constexpr std::array<Guard, 2> L{Guard::L, Guard::None};
constexpr std::array<Guard, 2> I{Guard::I, Guard::None};
constexpr std::array<Guard, 2> O{Guard::O, Guard::None};
// Which pages may call a route (see Origins): any page for a read whose answer may go to any site, only the
// node's own for every route that changes the node's state, shows the operator's own records or is for the
// local operator alone; and for a GET that starts work a page of another site must not start (handing out
// tasks or challenges, building a self-test orchestrator, calling out for an update), proof that no such page
// sent it.
constexpr Origins ANY = Origins::Any;
constexpr Origins OWN = Origins::Own;
// Given only to GET rows. A POST row takes OWN, even when it starts work too.
constexpr Origins START = Origins::OwnStart;
// Shared by the two /admin/api-keys rows so that creating and listing keys refuse with the same
// words.
constexpr std::string_view ADMIN_LOCAL = "Admin endpoints are localhost only";
constexpr std::string_view UPDATE_LOCAL = "Update can only be triggered locally";

// A literal path must stand above a pattern of the same method and segment count that would also
// match it. GET /contract/examples comes before GET /contract/{address}; the other way round,
// "examples" would be taken as an address and contract_examples would never run. Patterns of
// different length cannot clash: /tasks/stats has two segments and /tasks/{task_id}/status has
// three. When adding a row, raise ROUTE_COUNT with it: one row too many does not compile, but one
// too few leaves an empty RouteSpec at the end without an error.
constexpr std::array<RouteSpec, ROUTE_COUNT> ROUTES{{
    {"GET", "/", "root", NONE, false, "", "", ANY},
    {"GET", "/health", "health", NONE, true, "", "", ANY},
    {"POST", "/query", "process_query", W_R1, true, "", "", OWN},
    {"GET", "/provenance/{query_id}", "get_provenance", NONE, true, "", "", ANY},
    {"GET", "/chain/stats", "chain_stats", NONE, true, "", "", ANY},
    {"GET", "/chain/blocks", "list_blocks", NONE, true, "", "", ANY},
    {"GET", "/chain/block/{index}", "get_block", NONE, true, "", "", ANY},
    {"GET", "/chain/latest", "latest_block", NONE, true, "", "", ANY},
    {"GET", "/chain/provenance", "list_provenance", NONE, true, "", "", ANY},
    {"GET", "/account/{address}", "get_account_detail", NONE, true, "", "", ANY},
    {"GET", "/account/{address}/transactions", "get_account_txs", NONE, true, "", "", ANY},
    {"GET", "/accounts", "list_accounts", NONE, true, "", "", ANY},
    {"POST", "/transfer", "transfer", W_R1, true, "", "", OWN},
    {"GET", "/nodes", "list_nodes", NONE, true, "", "", ANY},
    {"POST", "/nodes/cognitive-test", "run_cognitive_tests", W_R1, true, "", "", OWN},
    {"GET", "/consensus", "consensus_stats", NONE, true, "", "", ANY},
    {"GET", "/rate-limit", "rate_limit_info", NONE, false, "", "", ANY},
    {"POST", "/admin/api-keys", "create_api_key", L, false, ADMIN_LOCAL, "", OWN},
    {"GET", "/admin/api-keys", "list_api_keys", L, false, ADMIN_LOCAL, "", OWN},
    {"GET", "/auth/verify", "verify_auth", NONE, false, "", "", ANY},
    {"GET", "/contract/examples", "contract_examples", NONE, false, "", "", ANY},
    {"POST", "/contract/deploy-example/{name}", "deploy_example", W_R1, false, "", "", OWN},
    {"POST", "/contract/deploy", "deploy_contract", W_R1, true, "", "", OWN},
    {"POST", "/contract/execute", "execute_contract", W_R1, true, "", "", OWN},
    {"GET", "/contract/{address}", "get_contract", NONE, false, "", "", ANY},
    {"GET", "/contract/{address}/storage", "get_contract_storage", NONE, false, "", "", ANY},
    {"GET", "/vm/stats", "vm_stats", NONE, false, "", "", ANY},
    {"GET", "/encryption/stats", "encryption_stats", NONE, true, "", "", ANY},
    {"GET", "/network/stats", "network_stats", NONE, true, "", "", ANY},
    {"GET", "/token/info", "token_info", NONE, true, "", "", ANY},
    {"GET", "/token/balance/{address}", "token_balance", NONE, true, "", "", ANY},
    {"POST", "/token/transfer", "token_transfer", W, true, "", "", OWN},
    {"POST", "/token/stake", "token_stake", W, true, "", "", OWN},
    {"GET", "/token/stats", "token_stats", NONE, true, "", "", ANY},
    {"GET", "/trust/rankings", "trust_rankings", NONE, true, "", "", ANY},
    {"GET", "/trust/score/{node_id}", "trust_score", NONE, true, "", "", ANY},
    {"GET", "/trust/stats", "trust_stats", NONE, true, "", "", ANY},
    {"POST", "/brain/query", "brain_distributed_query", R2, true, "", "", OWN},
    {"GET", "/brain/stats", "brain_stats", NONE, true, "", "", ANY},
    {"GET", "/brain/nodes", "brain_nodes", NONE, true, "", "", ANY},
    {"POST", "/brain/register-node", "brain_register_node", R2, true, "", "", OWN},
    {"POST", "/brain/heartbeat", "brain_heartbeat", NONE, true, "", "", OWN},
    {"GET", "/brain/self-test", "brain_self_test", NONE, false, "", "", START},
    {"GET", "/brain/attestation/stats", "brain_attestation_stats", NONE, true, "", "", ANY},
    {"GET", "/brain/geo/stats", "brain_geo_stats", NONE, true, "", "", ANY},
    {"GET", "/brain/geo/regions", "brain_geo_regions", NONE, true, "", "", ANY},
    {"POST", "/brain/signal/activate", "brain_receive_signal", NONE, true, "", "", OWN},
    {"POST", "/network/bootstrap/register", "bootstrap_register", NONE, false, "", "", OWN},
    {"GET", "/tasks/challenge", "task_challenge", NONE, false, "", "registered node", START},
    {"GET", "/network/bootstrap/peers", "bootstrap_get_peers", NONE, false, "", "", ANY},
    {"POST", "/network/bootstrap/heartbeat/{node_key}", "bootstrap_heartbeat", NONE, false, "",
     "known node key", OWN},
    {"GET", "/network/bootstrap/status", "bootstrap_status", NONE, false, "", "", ANY},
    {"POST", "/tasks/submit", "task_submit", I, false, "", "", OWN},
    {"GET", "/tasks/poll", "task_poll", NONE, false, "", "registered node", START},
    {"POST", "/tasks/{task_id}/result", "task_result", NONE, false, "", "result signature", OWN},
    {"GET", "/tasks/stats", "task_stats", NONE, false, "", "", ANY},
    {"GET", "/tasks/{task_id}/status", "task_status", NONE, false, "", "", ANY},
    {"GET", "/node/my-wallet", "get_my_wallet", NONE, false, "", "", ANY},
    {"POST", "/node/wallet", "register_wallet", W, true, "", "wallet creation limiter when generating", OWN},
    {"POST", "/auth/register-key", "register_key", A, false, "", "", OWN},
    {"POST", "/auth/challenge", "velk_auth_challenge", A, false, "", "", OWN},
    {"POST", "/auth/verify", "velk_auth_verify", A, false, "", "", OWN},
    {"POST", "/node/transfer", "signed_transfer", W_R2, true, "", "", OWN},
    {"POST", "/node/compute", "node_compute", W, true, "", "", OWN},
    {"GET", "/chain/sync", "chain_sync", NONE, true, "", "", ANY},
    {"POST", "/node/block", "node_receive_block", NONE, true, "", "", OWN},
    {"GET", "/node/peers", "node_peers", NONE, true, "", "", ANY},
    {"POST", "/node/broadcast-tx", "node_receive_tx", NONE, true, "", "", OWN},
    {"POST", "/node/exchange-peers", "node_exchange_peers", NONE, true, "", "", OWN},
    {"GET", "/node/info", "node_info", NONE, true, "", "", ANY},
    {"POST", "/node/vote", "node_vote", NONE, true, "", "", OWN},
    {"GET", "/node/update-check", "node_update_check", NONE, false, "", "", START},
    {"GET", "/node/update-status", "node_update_status", NONE, false, "", "", ANY},
    {"POST", "/node/update-now", "node_update_now", L, false, UPDATE_LOCAL, "", OWN},
    {"GET", "/releases/{filename}", "serve_release", NONE, false, "", "", ANY},
    {"GET", "/node/earnings/{wallet}", "node_earnings_by_wallet", NONE, true, "", "", ANY},
    {"GET", "/node/earnings", "node_earnings_top", NONE, false, "", "", ANY},
    {"GET", "/project/dashboard", "project_dashboard", O, false, "", "", OWN},
    {"GET", "/project/status", "project_status", O, false, "", "", OWN},
}};
}  // namespace

// The reference and the string views inside the rows point at static storage, so callers may keep
// them for the life of the program.
const std::array<RouteSpec, ROUTE_COUNT>& route_table() { return ROUTES; }

// The switch has no default, so a compiler that checks enum switches can point out a Guard added
// without a text here.
std::string_view guard_name(Guard g) {
    switch (g) {
        case Guard::None:
            // An unused slot gives an empty text, so a caller listing a route's guards can skip it
            // by testing for empty.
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
        case Guard::O:
            return "O";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it reads
    // the same as no guard.
    return "";
}

}  // namespace velk::api
