// The task-queue routes (challenge, submit, poll, result, stats, status), legacy blind compute, the earnings
// routes, and the wiring of the services they share.

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "velk/api/api_settings.h"
#include "velk/api/network_routes.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"
#include "velk/api/task_worker.h"
#include "velk/bridge/bridge.h"
#include "velk/chain/ledger.h"
#include "velk/compute/tasks.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

using common::Json;
using velk::orchestrator::VELKOrchestrator;

namespace {

// Counted in bytes, while the lower bound of 4 that the routes below use is counted in characters.
// A wallet of 100 Thai characters, three bytes each, is 300 bytes long and is refused.
constexpr std::size_t MAX_WALLET_TEXT = 256;

// Handlers that can't work before start-up go through here, and HttpError turns a missing
// orchestrator into a 503. The returned shared pointer keeps the orchestrator alive for the whole
// request.
std::shared_ptr<VELKOrchestrator> orchestrator_of(const Api& api) {
    auto o = api.orchestrator();
    if (!o) throw HttpError(503, "Not initialized");
    return o;
}

// Built on the first call and kept by address, so each request shares one model. It is allocated
// and not freed, so no destructor runs at exit while a request might still be reading it.
const RequestModel& submit_model() {
    static const RequestModel* m = &(new RequestModel())
                                        ->optional("query_id", FieldType::Text, "")
                                        .optional("input_vector", FieldType::List, Json::array())
                                        .optional("noise_seed", FieldType::Integer, 0)
                                        .optional("query_hash", FieldType::Text, "")
                                        .optional("task_type", FieldType::Text, "compute")
                                        .optional("payload", FieldType::Object, Json::object());
    return *m;
}

// A measured time past a day is no measurement; the bound also keeps the running totals finite.
constexpr double MAX_COMPUTE_MS = 86'400'000.0;

// Optional fields carry defaults of the right type, so the handler can read signature and nonce as
// text without testing for them. compute_ms is held to 0 through 86,400,000 here, before the queue
// sees it.
const RequestModel& result_model() {
    static const RequestModel* m = &(new RequestModel())
                                        ->required("task_id", FieldType::Text)
                                        .required("node_id", FieldType::Text)
                                        .required("wallet", FieldType::Text)
                                        .optional("result", FieldType::Any, Json::array())
                                        .optional("compute_ms", FieldType::JsonNumber, 0,
                                                  number_between(0, MAX_COMPUTE_MS))
                                        .optional("signature", FieldType::Text, "")
                                        .optional("nonce", FieldType::Text, "");
    return *m;
}

// The body may spell NaN and Infinity, and every result computed from one is NaN: such a value is refused
// with the other field errors instead of answered as [NaN, ...].
std::optional<std::string> finite_numbers(const Json& list) {
    if (!list.is_array()) return std::nullopt;
    // Only floats can be NaN or infinite, so integers need no test. Elements that aren't numbers
    // pass this check and are refused with a 400 by the /node/compute handler.
    for (const Json& v : list)
        if (v.is_number_float() && !std::isfinite(v.get<double>())) return "Input should be a finite number";
    return std::nullopt;
}

// wallet_address defaults to null rather than to empty text, so the handler has to test
// is_string() before reading it.
const RequestModel& compute_model() {
    static const RequestModel* m = &(new RequestModel())
                                        ->required("query_id", FieldType::Text)
                                        .required("input_vector", FieldType::List, finite_numbers)
                                        .optional("noise_seed", FieldType::Integer, 0)
                                        .field({"wallet_address", FieldType::Text, Json(nullptr), true, {}});
    return *m;
}

// The entry holds micro-kerit and is converted here, 2,500,000 becoming 2.5, but balance must
// arrive already in Kerit, as balance_of gives it. Converting it again would divide it twice.
Json earnings_json(const std::string& wallet, const Json& entry, double balance) {
    Json out = Json::object();
    out["wallet"] = wallet;
    out["total_earned"] = kerit_of(common::json_int(entry, "total_earned"));
    out["queries_processed"] = common::json_int(entry, "queries_processed");
    out["last_earned"] = entry.contains("last_earned") ? entry["last_earned"] : Json(0);
    out["balance"] = balance;
    return out;
}

// A null orchestrator gives 0 instead of an error, which lets the list of top earners answer
// before start-up.
double balance_of(const std::shared_ptr<VELKOrchestrator>& o, const std::string& wallet) {
    if (!o || !o->ledger) return 0.0;
    return kerit_of(o->ledger->get_balance(wallet));
}

// Pays a reward from the treasury and counts it in the earnings map; answers what was paid.
int64_t pay_reward(VELKOrchestrator& o, NetworkServices& svc, const std::string& wallet, int64_t amount,
                   const Json& data, bool broadcast) {
    // Stays 0 unless the ledger accepts the transfer, so callers can book the return value as
    // money that moved. The earnings map isn't touched in this function: each caller credits it
    // with the value returned.
    int64_t earned = 0;
    try {
        o.ledger->create_account(wallet, "node");
        chain::Transaction tx(chain::TxType::TRANSFER, "treasury", wallet, amount, data);
        chain::Outcome ok = o.ledger->submit_tx(tx, chain::Origin::kLocal);
        if (ok.ok) {
            // Set before the broadcast. If sending to the peers throws, the catch below logs it
            // and the amount is still reported as paid, because the ledger has already taken the
            // transfer.
            earned = amount;
            if (broadcast) svc.state->broadcast_tx_to_peers(o, tx.to_dict());
        } else {
            common::logger("velk.api").info("reward to {} refused: {}", wallet, ok.message);
        }
    } catch (const std::exception& e) {
        common::logger("velk.api").warn("reward to {} failed: {}", wallet, e.what());
    }
    return earned;
}

}  // namespace

// An exception from the round is logged and goes no further. The handlers call this after paying,
// so a failed round must not turn an answer that was already earned into an error.
void run_consensus_round(VELKOrchestrator& o) {
    if (!o.consensus) return;
    try {
        o.consensus->run_round();
    } catch (const std::exception& e) {
        common::logger("velk.api").warn("consensus round failed: {}", e.what());
    }
}

// The parameter is moved into state, so later initialisers must read state and not node_state.
// Members are initialised in the order the class declares them, which means state has to be
// declared before earnings, whose path comes from it. A null state would fail here.
NetworkServices::NetworkServices(std::shared_ptr<NodeState> node_state, common::Clock c)
    : state(std::move(node_state)),
      clock(c),
      tasks(c),
      earnings(state->data_dir() / EARNINGS_FILE),
      started_at(c()) {}

// The handlers share one NetworkServices through the captured pointer, so a task submitted by one
// request can be polled and settled by others. Api is captured by reference and must outlive the
// handlers bound to it.
void bind_task_routes(Api& api, std::shared_ptr<NetworkServices> svc) {
    api.bind("GET", "/tasks/challenge", [&api, svc](Request& r) {
        const std::string node_id = r.query_param("node_id").value_or("");
        if (node_id.empty()) throw HttpError(400, "node_id required");
        // Only the node id counts here. Polling and handing in results also accept a caller known
        // by its wallet alone.
        if (!has_node_id(svc->state->registry().entries(), node_id))
            throw HttpError(403, "Node not registered");
        return json_response(svc->tasks.challenge(node_id, api.client_key(r)));
    });

    api.bind("POST", "/tasks/submit",
             [svc](Request& r) { return json_response(svc->tasks.submit(submit_model().parse_body(r))); });

    api.bind("GET", "/tasks/poll", [svc](Request& r) {
        const std::string node_id = r.query_param("node_id").value_or("");
        const std::string wallet = r.query_param("wallet").value_or("");
        if (node_id.empty() || wallet.empty()) throw HttpError(400, "node_id and wallet required");
        const RegistryEntries reg = svc->state->registry().entries();
        // Either match is enough: a registered wallet may poll under a node id the registry
        // doesn't hold. Both parameters must still be present, or the check above has already
        // answered 400.
        if (!has_node_id(reg, node_id) && !has_wallet(reg, wallet)) {
            throw HttpError(403, "Node not registered. Register with bootstrap first.");
        }
        return json_response(svc->tasks.poll(node_id));
    });

    api.bind("POST", "/tasks/{task_id}/result", [&api, svc](Request& r) {
        Json body = result_model().parse_body(r);
        ResultSubmission s;
        s.task_id = r.path_param("task_id");
        s.node_id = body["node_id"].get<std::string>();
        s.wallet = body["wallet"].get<std::string>();
        s.result = body["result"];
        s.compute_ms = body["compute_ms"];
        s.signature = body["signature"].get<std::string>();
        s.nonce = body["nonce"].get<std::string>();
        // Worked out here because the queue gets only the submission and has no Request to ask.
        s.local_or_tunnelled = api.is_local(r) || api.is_tunnelled(r);
        // One copy of the registry answers every question this result asks of it.
        const RegistryEntries reg = svc->state->registry().entries();
        // Several hooks hold a reference to reg, a local of this handler. They are valid only
        // while accept_result runs and must not be stored or called later.
        TaskHooks hooks;
        hooks.node_pubkey = [&reg](const std::string& id) { return node_pubkey(reg, id); };
        // The same either-or rule as polling, so a caller that was allowed to poll isn't turned
        // away here for the identity it polled with.
        hooks.is_registered = [&reg](const std::string& id, const std::string& w) {
            return has_node_id(reg, id) || has_wallet(reg, w);
        };
        hooks.registered_wallet = [&reg](const std::string& id) { return registered_wallet(reg, id); };
        hooks.recompute = [](const std::string& type, const Json& payload) {
            // A recomputed answer checks a result; bridged again it would queue new work per result.
            bridge::NoBridgeScope recomputing;
            return compute::process_task(type, payload);
        };
        // Without an orchestrator nothing is paid or credited. Otherwise the earnings map is
        // credited even when the ledger refused and earned is 0. The transfer isn't broadcast to
        // peers from here, unlike the one /node/compute makes.
        hooks.pay = [&api, svc](const std::string& wallet, int64_t amount, const Json& data) -> int64_t {
            auto o = api.orchestrator();
            if (!o) return 0;
            const int64_t earned = pay_reward(*o, *svc, wallet, amount, data, false);
            if (earned > 0) run_consensus_round(*o);
            svc->earnings.credit(wallet, earned, svc->clock());
            return earned;
        };
        return json_response(svc->tasks.accept_result(s, hooks));
    });

    api.bind("GET", "/tasks/stats", [svc](Request&) { return json_response(svc->tasks.stats()); });

    api.bind("GET", "/tasks/{task_id}/status",
             [svc](Request& r) { return json_response(svc->tasks.status(r.path_param("task_id"))); });

    api.bind("POST", "/node/compute", [&api, svc](Request& r) {
        auto o = orchestrator_of(api);
        Json body = compute_model().parse_body(r);
        // Tested before the vector is read, so a node with nothing to compute on answers early.
        // compute_best can still come back empty if the active nodes change in between, hence the
        // second 503 below.
        if (!o->node_manager || o->node_manager->get_active_nodes().empty()) {
            throw HttpError(503, "No active cognitive nodes");
        }
        const Json& vec = body["input_vector"];
        if (vec.size() > compute::MAX_VECTOR_LEN) {
            throw HttpError(400,
                            "input_vector too long (max " + std::to_string(compute::MAX_VECTOR_LEN) + ")");
        }
        node::Vector input;
        input.reserve(vec.size());
        for (const Json& v : vec) {
            // Strings, booleans and nested lists end here, because the model checks only that the
            // field is a list without NaN or infinite floats.
            if (!v.is_number()) throw HttpError(400, "input_vector must be a list of numbers");
            input.push_back(v.get<double>());
        }
        const int64_t seed = body["noise_seed"].get<int64_t>();
        // A negative seed is legal and wraps modulo 2^64: -1 becomes 18446744073709551615. The
        // same seed therefore always maps to the same unsigned value.
        auto computed = o->node_manager->compute_best(input, static_cast<uint64_t>(seed));
        if (!computed) throw HttpError(503, "No active cognitive nodes");
        const auto node = o->node_manager->get_node(computed->first);

        std::string wallet =
            body["wallet_address"].is_string() ? body["wallet_address"].get<std::string>() : "";
        // The header is a fallback for an empty body field only. Stripping comes afterwards, so a
        // body wallet of blanks doesn't fall back to the header: it shrinks to nothing and earns
        // nothing.
        if (wallet.empty()) wallet = r.header("x-node-wallet").value_or("");
        wallet = common::strip(wallet);
        if (wallet.size() > MAX_WALLET_TEXT) throw HttpError(400, "Invalid wallet address");
        // A wallet that is too short or over its limit still gets its result, with earned left at
        // 0. Only the payment depends on the wallet.
        int64_t earned = 0;
        // Blind compute pays under the same per-wallet limits as task results.
        if (common::cp_length(wallet) >= 4 && svc->tasks.rate_check(wallet)) {
            earned = pay_reward(*o, *svc, wallet, NODE_REWARD, Json::object(), true);
            // Only money that moved counts towards the day's total, so a reward the ledger refused
            // doesn't use up the wallet's allowance.
            if (earned > 0) svc->tasks.add_daily(wallet, "", earned);
            svc->earnings.credit(wallet, earned, svc->clock());
        }
        // Runs whether or not a reward was paid, whereas the pay hook for task results runs a
        // round only after a payment.
        run_consensus_round(*o);

        Json out = Json::object();
        out["status"] = "ok";
        out["query_id"] = body["query_id"];
        out["node_id"] = computed->first;
        out["shard_id"] = node ? node->shard_id : 0;
        out["result"] = computed->second;
        // This is the node's average over all its queries, not the time of this request: 30 ms
        // over 4 queries gives 7.5. The floor of 1 avoids dividing by zero, and a node that
        // get_node no longer finds gives 0.
        const double avg =
            node ? node->total_compute_ms / static_cast<double>(std::max<int64_t>(1, node->queries_processed))
                 : 0.0;
        out["compute_ms"] = common::py_round(avg, 2);
        out["earned"] = kerit_of(earned);
        return json_response(out);
    });

    api.bind("GET", "/node/earnings/{wallet}", [&api, svc](Request& r) {
        auto o = orchestrator_of(api);
        // Stripped as /node/compute strips it before paying, so both routes use the same text as
        // the key into the earnings map.
        const std::string wallet = common::strip(r.path_param("wallet"));
        // Whatever the compute routes pay can be looked up: a node id such as "probe_wallet" earns as a
        // wallet address does. The bounds are the ones payment takes (at least 4 characters).
        if (common::cp_length(wallet) < 4 || wallet.size() > MAX_WALLET_TEXT ||
            !common::is_valid_utf8(wallet))
            throw HttpError(400, "Invalid wallet address");
        return json_response(earnings_json(wallet, svc->earnings.entry(wallet), balance_of(o, wallet)));
    });

    api.bind("GET", "/node/earnings", [&api, svc](Request&) {
        // Null is accepted here: before start-up the list still answers from the earnings map,
        // with balances of 0.
        auto o = api.orchestrator();
        const auto ranked = svc->earnings.ranked();
        Json top = Json::array();
        for (const auto& [wallet, entry] : ranked) {
            if (top.size() >= 20) break;
            top.push_back(earnings_json(wallet, entry, balance_of(o, wallet)));
        }
        Json out = Json::object();
        out["top_earners"] = std::move(top);
        // Counts every ranked wallet, not only those listed. With 35 earners, top_earners holds 20
        // and total_nodes says 35.
        out["total_nodes"] = ranked.size();
        return json_response(out);
    });
}

// One services object goes to all three groups of routes, so they work on the same queue, earnings
// and node state. The caller gets it too.
std::shared_ptr<NetworkServices> bind_network_routes(Api& api, std::shared_ptr<NodeState> state) {
    auto svc = std::make_shared<NetworkServices>(state, api.clock());
    bind_bootstrap_routes(api, svc);
    bind_peer_routes(api, svc);
    bind_task_routes(api, svc);
    // Tasks polled from the bootstrap node run here, with this node's id, wallet and identity.
    std::weak_ptr<NodeState> weak = state;
    // The handler is stored inside the state, so holding a shared pointer to that state would keep
    // it alive for ever. The weak pointer avoids the cycle, and a task arriving after the state is
    // gone is dropped. Address, wallet and orchestrator are read anew for each task, since they
    // may not be set when the routes are bound.
    state->set_polled_task_handler([&api, weak](const Json& task, const std::string& private_key) {
        auto st = weak.lock();
        if (!st) return;
        WorkerContext ctx;
        ctx.bootstrap_url = bootstrap_url();
        ctx.node_id = st->persistent_node_id();
        ctx.wallet = st->node_wallet();
        ctx.private_key = private_key;
        ctx.orchestrator = api.orchestrator();
        process_polled_task(task, ctx);
    });
    return svc;
}

}  // namespace velk::api
