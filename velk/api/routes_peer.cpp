// The peer routes: chain sync for other nodes, pushed blocks and transactions, peer exchange, node info and
// votes.

#include <algorithm>

#include "common/hash.h"
#include "common/json.h"
#include "common/log.h"
#include "common/num.h"
#include "velk/api/api_settings.h"
#include "velk/api/block_intake.h"
#include "velk/api/network_routes.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"
#include "velk/chain/transaction.h"
#include "velk/orchestrator/orchestrator.h"
#include "velk/version.h"

namespace velk::api {

using common::Json;
using velk::orchestrator::VELKOrchestrator;

namespace {

// A chain sync answer is built in memory; a peer asking for more than this many blocks gets this many and
// asks again from where "returned" leaves it.
constexpr int64_t MAX_SYNC_BLOCKS = 1000;

// Hands back a shared_ptr, so a handler keeps the orchestrator alive until its request ends. With
// none set, the HttpError ends the request with a 503, and callers can use the result without a
// null check.
std::shared_ptr<VELKOrchestrator> orchestrator_of(const Api& api) {
    auto o = api.orchestrator();
    if (!o) throw HttpError(503, "Not initialized");
    return o;
}

// Built on the first call and never deleted, so the reference stays valid for handlers on any
// thread. The pointer is taken from what the last chained call returns, so those calls must return
// the model itself.
const RequestModel& sync_query() {
    static const RequestModel* m = &(new RequestModel())
                                        ->optional("from_height", FieldType::Integer, 0)
                                        .optional("limit", FieldType::Integer, 50);
    return *m;
}

// Only "index" must be sent. The other fields get the defaults given here, so the handler can hand
// on a body with every key present.
const RequestModel& block_model() {
    static const RequestModel* m = &(new RequestModel())
                                        ->required("index", FieldType::Integer)
                                        .optional("timestamp", FieldType::Number, 0.0)
                                        .optional("transactions", FieldType::List, Json::array())
                                        .optional("block_hash", FieldType::Text, "")
                                        .optional("prev_hash", FieldType::Text, "")
                                        .optional("validator", FieldType::Text, "");
    return *m;
}

// Once parsed, a default looks the same as a sent value: "transfer" may mean that the peer said so
// or said nothing. broadcast_tx therefore checks the raw body too.
const RequestModel& tx_model() {
    static const RequestModel* m = &(new RequestModel())
                                        ->required("tx_hash", FieldType::Text)
                                        .optional("tx_type", FieldType::Text, "transfer")
                                        .optional("sender", FieldType::Text, "")
                                        .optional("receiver", FieldType::Text, "")
                                        .optional("amount", FieldType::JsonNumber, 0.0)
                                        .optional("data", FieldType::Object, Json::object())
                                        .optional("nonce", FieldType::Integer, 0);
    return *m;
}

const RequestModel& vote_model() {
    static const RequestModel* m = &(new RequestModel())
                                        ->required("block_index", FieldType::Integer)
                                        .required("block_hash", FieldType::Text)
                                        .required("prev_hash", FieldType::Text)
                                        .optional("validator_id", FieldType::Text, "");
    return *m;
}

// Parses the request a second time, without a model, to show which fields were really sent and in
// what JSON kind. Malformed or non-object input gives an empty object, so callers can use
// contains() on the result directly.
Json raw_body(const Request& r) {
    try {
        Json j = common::parse_json(r.body);
        return j.is_object() ? j : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

// Cuts a registry entry down to the five fields shown to other nodes, with "1.0.0" and 0 for a
// missing version and height. Both /node/peers and /node/exchange-peers use it, so a change here
// alters both answers.
Json short_peer(const Json& e) {
    Json p = Json::object();
    p["node_id"] = common::json_text(e, "node_id");
    p["host"] = common::json_text(e, "host");
    p["port"] = entry_port(e);
    p["version"] = common::json_text(e, "version", "1.0.0");
    p["chain_height"] = common::json_int(e, "chain_height", 0);
    return p;
}

// The transaction a peer broadcast, in its dictionary form. The model's "tx_type" is read when sent, else the
// dictionary form's "type"; the hash is recomputed by the caller.
chain::Transaction broadcast_tx(const Json& body, const Json& raw) {
    Json d = Json::object();
    d["tx_hash"] = body["tx_hash"];
    // Presence is tested on raw because body always carries a "tx_type". If a peer sends only
    // "type":"stake", body says "transfer", raw has no "tx_type", and the branch below keeps
    // "stake".
    if (raw.contains("tx_type")) {
        d["type"] = body["tx_type"];
    } else {
        d["type"] = raw.contains("type") && raw["type"].is_string() ? raw["type"] : Json("transfer");
    }
    d["sender"] = body["sender"];
    d["receiver"] = body["receiver"];
    // The sent amount goes to to_amount as the peer wrote it; the model's 0.0 is used only when
    // the key is absent.
    d["amount"] = chain::to_amount(raw.contains("amount") ? raw["amount"] : body["amount"]);
    d["data"] = body["data"];
    d["nonce"] = body["nonce"];
    // The model has no timestamp field, so this one can only come from raw. A missing or
    // non-numeric value becomes 0.0.
    d["timestamp"] = raw.contains("timestamp") && raw["timestamp"].is_number() ? raw["timestamp"] : Json(0.0);
    // These two are also outside the model. A missing, empty or non-string value leaves the key
    // out of the dictionary altogether instead of storing an empty one.
    for (const char* k : {"public_key", "signature"}) {
        if (raw.contains(k) && raw[k].is_string() && !raw[k].get<std::string>().empty()) d[k] = raw[k];
    }
    return chain::Transaction::from_dict(d);
}

}  // namespace

// The handlers hold api by reference, so it must outlive them. Those that need svc keep it alive
// through their own shared_ptr copy.
void bind_peer_routes(Api& api, std::shared_ptr<NetworkServices> svc) {
    api.bind("GET", "/chain/sync", [&api](Request& r) {
        auto o = orchestrator_of(api);
        Json q = sync_query().parse_query(r);
        const int64_t from = q["from_height"].get<int64_t>();
        // Only an upper cap: 5000 becomes 1000, while the default 50 stays as it is.
        const int64_t limit = std::min(q["limit"].get<int64_t>(), MAX_SYNC_BLOCKS);
        Json blocks = Json::array();
        for (const auto& b : o->ledger->get_blocks(from, limit)) blocks.push_back(b.to_dict());
        Json out = Json::object();
        // Counted before the move on the next line, after which blocks no longer holds the array.
        const std::size_t returned = blocks.size();
        out["blocks"] = std::move(blocks);
        out["total_height"] = o->ledger->chain_height();
        out["returned"] = returned;
        out["from_height"] = from;
        return json_response(out);
    });

    api.bind("POST", "/node/block", [&api](Request& r) {
        auto o = orchestrator_of(api);
        Json body = block_model().parse_body(r);
        // Used only for the timestamp: 5 and 5.0 are equal in value but differ in JSON kind, and
        // raw keeps the kind that was sent.
        const Json raw = raw_body(r);
        // The sender's number kind is part of the block hash.
        if (raw.contains("timestamp") && raw["timestamp"].is_number()) body["timestamp"] = raw["timestamp"];
        // The bootstrap node is known by its socket address, never by one a forwarding field names.
        const ClientDecision client = api.client_of(r);
        // True for a local client, or for one that was not relayed and whose address matches the
        // bootstrap URL. For a relayed client that is not local, the address is not even compared.
        const bool trusted =
            client.local || (!client.relayed && is_bootstrap_address(client.address, bootstrap_url()));
        return json_response(receive_block(*o->ledger, body, trusted));
    });

    api.bind("GET", "/node/peers", [&api, svc](Request&) {
        auto o = orchestrator_of(api);
        Json peers = Json::array();
        for (const auto& [key, e] : svc->state->registry().alive()) peers.push_back(short_peer(e));
        // Without a node manager the list is empty and the answer gives "unknown" as node_id.
        const auto ids = o->node_manager ? o->node_manager->node_ids() : std::vector<std::string>{};
        Json out = Json::object();
        out["node_id"] = ids.empty() ? std::string("unknown") : ids.front();
        out["chain_height"] = o->ledger->chain_height();
        const std::size_t total = peers.size();
        out["peers"] = std::move(peers);
        out["total"] = total;
        return json_response(out);
    });

    api.bind("POST", "/node/broadcast-tx", [&api, svc](Request& r) {
        auto o = orchestrator_of(api);
        Json body = tx_model().parse_body(r);
        Json out = Json::object();
        // Failures from here on are answered as a status in the reply. parse_body stays outside,
        // so a body that breaks the model is not reported that way.
        try {
            chain::Transaction tx = broadcast_tx(body, raw_body(r));
            // A hash is recorded as seen only once it is known to belong to this content, so a forged copy
            // cannot shut out the real transaction.
            if (!tx.hash_matches()) {
                out["status"] = "rejected";
                out["message"] = "Transaction hash mismatch";
                return json_response(out);
            }
            // Must stay between the hash check and submit_tx, so that a repeat ends here without
            // reaching the ledger.
            if (svc->state->seen_tx(tx.tx_hash)) {
                out["status"] = "already_seen";
                return json_response(out);
            }
            chain::Outcome ok = o->ledger->submit_tx(tx, chain::Origin::kRemote);
            out["status"] = ok.ok ? "accepted" : "rejected";
            if (!ok.ok) out["message"] = ok.message;
        } catch (const std::exception& e) {
            // Starts afresh so that no field written before the exception is left in the error
            // answer.
            out = Json::object();
            out["status"] = "error";
            out["message"] = e.what();
        }
        return json_response(out);
    });

    api.bind("POST", "/node/exchange-peers", [&api, svc](Request& r) {
        // The result is dropped on purpose: the call is here for its 503 when there is no
        // orchestrator.
        orchestrator_of(api);
        PeerRegistry& reg = svc->state->registry();
        std::size_t added = 0;
        try {
            // No model is used here. A missing "peers" counts as an empty list, while bad JSON, a
            // non-object body or an exception while adding becomes a 400.
            Json body = common::parse_json(r.body);
            if (!body.is_object()) throw std::invalid_argument("body must be a map");
            added = add_exchanged_peers(reg, body.value("peers", Json::array()));
        } catch (const std::exception& e) {
            throw HttpError(400, e.what());
        }
        Json peers = Json::array();
        // Read after the sender's peers were added, so the answer may include some of them. With
        // 35 alive, the first 20 in the registry's order are sent.
        for (const auto& [key, e] : reg.alive()) {
            if (peers.size() >= 20) break;
            peers.push_back(short_peer(e));
        }
        Json out = Json::object();
        out["status"] = "ok";
        out["added"] = added;
        out["peers"] = std::move(peers);
        return json_response(out);
    });

    api.bind("GET", "/node/info", [&api, svc](Request&) {
        auto o = orchestrator_of(api);
        Json out = Json::object();
        out["chain_height"] = o->ledger->chain_height();
        // Defaults apply at both levels: a report without "performance" gives an empty object, and
        // that in turn gives 0 queries.
        const Json perf = o->health().value("performance", Json::object());
        out["total_queries"] = perf.value("total_queries", 0);
        out["active_nodes"] = o->node_manager ? o->node_manager->stats().value("active_nodes", 0) : 0;
        out["shards"] = o->sharder ? o->sharder->shard_map().size() : 0;
        out["version"] = std::string(velk::VERSION);
        // Both values must come from the same clock. The difference is rounded to one decimal, so
        // 12.34 becomes 12.3.
        out["uptime"] = common::py_round(svc->clock() - svc->started_at, 1);
        return json_response(out);
    });

    api.bind("POST", "/node/vote", [&api](Request& r) {
        auto o = orchestrator_of(api);
        Json body = vote_model().parse_body(r);
        const chain::Block last = o->ledger->get_latest_block();
        // Only the block directly after the current height can be approved: at height 41, index 42
        // passes and any other is rejected.
        const int64_t expected = o->ledger->chain_height() + 1;
        Json out = Json::object();
        if (body["block_index"].get<int64_t>() != expected) {
            out["vote"] = "reject";
            out["reason"] = "wrong index (expected " + std::to_string(expected) + ")";
            return json_response(out);
        }
        // Checked after the index, so a proposal wrong in both is told only about the index. A
        // rejection carries a reason but no validator_id or signature.
        if (body["prev_hash"].get<std::string>() != last.block_hash) {
            out["vote"] = "reject";
            out["reason"] = "prev_hash mismatch";
            return json_response(out);
        }
        // An omitted validator_id and an empty one are the same here, since the model's default is
        // "".
        std::string voter = body["validator_id"].get<std::string>();
        if (voter.empty()) voter = "bootstrap";
        out["vote"] = "approve";
        out["validator_id"] = voter;
        out["signature"] =
            common::sha256_hex(voter + ":" + body["block_hash"].get<std::string>()).substr(0, 32);
        out["block_index"] = body["block_index"];
        return json_response(out);
    });
}

}  // namespace velk::api
