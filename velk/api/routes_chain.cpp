// Read routes over the ledger stack: chain, blocks, accounts, provenance, nodes, consensus, encryption,
// network, token and trust figures.

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/http_client.h"
#include "common/log.h"
#include "common/node_port.h"
#include "common/random.h"
#include "common/settings.h"
#include "velk/api/amount.h"
#include "velk/api/api_settings.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"
#include "velk/api/routes.h"
#include "velk/network/net_settings.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

using common::Json;
using velk::orchestrator::VELKOrchestrator;

// The caller gets its own share of the orchestrator, so it stays alive until the handler is done
// even if the Api lets go of it meanwhile. Before one is set, the HttpError becomes a 503 reply.
std::shared_ptr<VELKOrchestrator> require_orchestrator(const Api& api) {
    auto o = api.orchestrator();
    if (!o) throw HttpError(503, "Not initialized");
    return o;
}

// Reads a path segment as a decimal integer with an optional sign: "-12" gives -12, while "",
// "12a" and " 5" are refused with a RequestModelError that names the parameter and repeats the
// text received.
int64_t int_path_param(const Request& request, std::string_view name) {
    const std::string text = request.path_param(name);
    // A sign is skipped only when something follows it. A lone "-" leaves i at 0 and then fails
    // the digit test, so it never reaches stoll.
    std::size_t i = (text.size() > 1 && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i < text.size() && text.size() <= 19 &&
        text.find_first_not_of("0123456789", i) == std::string::npos) {
        return std::stoll(text);
    }
    Json e = Json::object();
    e["type"] = "int_parsing";
    e["loc"] = Json::array({"path", std::string(name)});
    e["msg"] = "Input should be a valid integer, unable to parse string as an integer";
    e["input"] = text;
    throw RequestModelError(Json::array({e}));
}

namespace {

// Built on the first call and never freed, so the reference stays valid for handlers on any
// thread; the language makes the first initialisation of a local static thread-safe. The other
// query models below follow the same pattern.
const RequestModel& blocks_query() {
    static const RequestModel* m = &(new RequestModel())
                                        ->optional("start", FieldType::Integer, 0)
                                        .optional("limit", FieldType::Integer, 20);
    return *m;
}

// An empty user, the default, means no filter: the handler then lists entries of all users.
const RequestModel& provenance_query() {
    static const RequestModel* m = &(new RequestModel())
                                        ->optional("user", FieldType::Text, "")
                                        .optional("limit", FieldType::Integer, 20);
    return *m;
}

const RequestModel& account_txs_query() {
    static const RequestModel* m = &(new RequestModel())->optional("limit", FieldType::Integer, 50);
    return *m;
}

const RequestModel& rankings_query() {
    static const RequestModel* m = &(new RequestModel())->optional("top_n", FieldType::Integer, 20);
    return *m;
}

// Starting from Json::array() makes an empty result print as [] and not as null.
Json blocks_json(const std::vector<chain::Block>& blocks) {
    Json out = Json::array();
    for (const auto& b : blocks) out.push_back(b.to_dict());
    return out;
}

Json entries_json(const std::vector<chain::ProvenanceEntry>& entries) {
    Json out = Json::array();
    for (const auto& e : entries) out.push_back(e.to_dict());
    return out;
}

// A missing key and a value that is not a number both give the fallback, so a report that lacks a
// figure still yields a complete reply. A fractional number is cut to its whole part.
int64_t int_or(const Json& map, const char* key, int64_t fallback) {
    auto it = map.find(key);
    return it != map.end() && it->is_number() ? it->get<int64_t>() : fallback;
}

// A peer-registry entry that names the wallet and was seen within the hour.
bool wallet_online(const NodeState& state, const std::string& address) {
    // This walks the live registry entries one by one, and an entry whose wallet is absent or not
    // a string is passed over. The cost grows with the number of peers for each account lookup.
    for (const auto& [key, entry] : state.registry().alive()) {
        auto w = entry.find("wallet");
        if (w != entry.end() && w->is_string() && *w == address) return true;
    }
    return false;
}

// Account lookups this node forwards to the bootstrap node carry this header with a token of this process,
// so a lookup goes at most one hop: a forwarded lookup is answered from the local ledger only, and one that
// comes back with our own token shows that the bootstrap address leads to this very node.
constexpr const char* FORWARDED_HEADER = "x-velk-forwarded";
// Well below the request workers (at least four), so waiting forwards never take every worker.
constexpr int MAX_FORWARDS_IN_FLIGHT = 2;
// The forward runs on the worker thread of the request that caused it, so this wait is also time
// that worker cannot serve others.
constexpr double FORWARD_TIMEOUT_S = 10.0;

// Drawn once per process and then constant. That is what lets master_account recognise its own
// request when it comes back; after a restart the token is a new one.
const std::string& forward_token() {
    static const std::string* token = new std::string(common::random_hex(16));
    return *token;
}

// Shared by the account lookups of the whole process. The mutex guards self_url alone; in_flight
// is atomic and is changed without the lock.
struct ForwardState {
    std::mutex mu;
    std::string self_url;  // a bootstrap address seen to lead back here (guarded by mu)
    std::atomic<int> in_flight{0};
};

// Never freed, so a request still running while the process exits does not meet a destroyed mutex.
ForwardState& forward_state() {
    static ForwardState* s = new ForwardState();
    return *s;
}

// A loopback bootstrap address on this node's own port is this node.
bool names_own_port(const std::string& url) {
    try {
        const network::UrlParts u = network::parse_url(url);
        const int port = u.port.value_or(u.scheme == "https" ? 443 : 80);
        // Both conditions are needed: a local address on another port may be a second node on this
        // machine, and the same port on another host is a different node.
        return network::is_local_host(u.host) && port == common::listening_port();
    } catch (const std::exception&) {
        // An address that cannot be parsed is not taken for this node; the caller goes on with its
        // other checks.
        return false;
    }
}

// The account as the bootstrap node knows it, when this node is not the master.
std::optional<Json> master_account(const std::string& address, bool has_orchestrator,
                                   const Request& request) {
    // An empty result covers every reason for not having the master's view: no forward wanted, no
    // free slot, a failed call or an unusable reply. The route handler turns each of them into the
    // same 404.
    ForwardState& fs = forward_state();
    const std::string boot = bootstrap_url();
    // Any mark ends the lookup here, whoever set it, which keeps two nodes from passing a request
    // back and forth.
    if (auto mark = request.header(FORWARDED_HEADER)) {
        // Our own token has come back, so the bootstrap address leads here. Remembering it lets
        // later lookups stop at the self_url test below, without another round trip.
        if (*mark == forward_token()) {
            std::lock_guard lock(fs.mu);
            fs.self_url = boot;
        }
        return std::nullopt;
    }
    // These tests need no lock and no slot, so they come before the shared state is touched.
    if (boot.empty() || is_master_node(has_orchestrator) || names_own_port(boot)) return std::nullopt;
    {
        std::lock_guard lock(fs.mu);
        // The comparison is with the current address, so after a change of the bootstrap setting
        // the new address gets its own try.
        if (fs.self_url == boot) return std::nullopt;
    }
    // fetch_add returns the count before the increment. With two forwards running, a third sees 2,
    // takes its increment back and gives up. For a moment the counter reads 3, which can turn
    // another caller away but can never let an extra one in.
    if (fs.in_flight.fetch_add(1) >= MAX_FORWARDS_IN_FLIGHT) {
        fs.in_flight.fetch_sub(1);
        return std::nullopt;
    }
    // The address is encoded because it comes from the request path; a slash or question mark in
    // it would otherwise change the route asked for on the other node.
    common::HttpResponse r = common::http_get(boot + "/account/" + common::url_encode(address),
                                              FORWARD_TIMEOUT_S, {{"X-Velk-Forwarded", forward_token()}});
    // The slot is given back before the reply is judged, so the early returns below need no
    // release of their own.
    fs.in_flight.fetch_sub(1);
    if (!r.ok()) return std::nullopt;
    std::optional<Json> reply;
    try {
        reply = common::parse_json(r.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The next step writes a key into the reply, which needs an object. That key, source, tells
    // the client that the figures are the master's and not from the local ledger.
    if (!reply->is_object()) return std::nullopt;
    (*reply)["source"] = "master";
    return reply;
}

Json account_detail(const NodeState& state, const chain::Account& a) {
    // Earnings come from the node's own state and not from the ledger, so an account without
    // recorded earnings shows zeros in those fields.
    const Json earned = state.earnings_of(a.address);
    Json out = Json::object();
    out["address"] = a.address;
    out["balance"] = to_kerit(a.balance);
    out["balance_ukerit"] = a.balance;
    out["locked"] = to_kerit(a.locked);
    // The subtraction is done on the ledger amounts and the result converted once: a balance of
    // 500 with 120 locked gives to_kerit(380). The unconverted balance is sent beside it as
    // balance_ukerit.
    out["available"] = to_kerit(a.balance - a.locked);
    out["reputation"] = a.reputation;
    out["account_type"] = a.account_type;
    out["nonce"] = a.nonce;
    out["created_at"] = a.created_at;
    out["total_earned"] = int_or(earned, "total_earned", 0);
    out["queries_processed"] = int_or(earned, "queries_processed", 0);
    auto last = earned.find("last_earned");
    // Copied as it stands instead of through int_or, so a fractional time stamp keeps its
    // fraction.
    out["last_earned"] = last != earned.end() && last->is_number() ? *last : Json(0);
    out["node_online"] = wallet_online(state, a.address);
    return out;
}

using Report = std::function<Json(VELKOrchestrator&)>;

// Binds a read-only route that has no parameters. The orchestrator is looked up on each request
// and not at binding, so routes can be bound before it exists. The handler keeps a reference to
// api, which therefore has to outlive it.
void bind_report(Api& api, std::string_view path, Report report) {
    api.bind("GET", path, [&api, report = std::move(report)](Request&) {
        auto o = require_orchestrator(api);
        return json_response(report(*o));
    });
}

}  // namespace

// Call this during setup. The handlers hold api by reference, and the account route also keeps a
// share of state, which it needs for earnings and for the online flag.
void bind_chain_routes(Api& api, std::shared_ptr<NodeState> state) {
    bind_report(api, "/chain/stats", [](VELKOrchestrator& o) { return o.ledger->stats(); });
    bind_report(api, "/chain/latest",
                [](VELKOrchestrator& o) { return o.ledger->get_latest_block().to_dict(); });
    bind_report(api, "/accounts", [](VELKOrchestrator& o) { return o.ledger->get_all_accounts(); });
    bind_report(api, "/nodes", [](VELKOrchestrator& o) { return o.node_manager->stats(); });
    bind_report(api, "/consensus", [](VELKOrchestrator& o) { return o.consensus->stats(); });
    bind_report(api, "/encryption/stats", [](VELKOrchestrator& o) { return o.encryption->stats(); });
    bind_report(api, "/token/info", [](VELKOrchestrator& o) { return o.token_manager->info(); });
    bind_report(api, "/token/stats", [](VELKOrchestrator& o) { return o.token_manager->stats(); });
    bind_report(api, "/trust/stats", [](VELKOrchestrator& o) { return o.trust_engine->stats(); });

    api.bind("GET", "/provenance/{query_id}", [&api](Request& r) {
        auto o = require_orchestrator(api);
        auto entry = o->provenance->get(r.path_param("query_id"));
        if (!entry) throw HttpError(404, "Provenance not found");
        return json_response(entry->to_dict());
    });

    api.bind("GET", "/chain/blocks", [&api](Request& r) {
        auto o = require_orchestrator(api);
        // The orchestrator check comes first, so a node that is not up answers 503 even when the
        // query is malformed.
        Json q = blocks_query().parse_query(r);
        const int64_t start = q["start"], limit = q["limit"];
        Json out = Json::object();
        // At most 100 blocks are read per request, while the reply repeats the limit as asked:
        // limit=500 reads up to 100 blocks and reports 500.
        out["blocks"] = blocks_json(o->ledger->get_blocks(start, std::min<int64_t>(limit, 100)));
        // Blocks are numbered from 0, so a height of 7 means 8 blocks.
        out["total"] = o->ledger->chain_height() + 1;
        out["start"] = start;
        out["limit"] = limit;
        return json_response(out);
    });

    api.bind("GET", "/chain/block/{index}", [&api](Request& r) {
        auto o = require_orchestrator(api);
        auto block = o->ledger->get_block(int_path_param(r, "index"));
        if (!block) throw HttpError(404, "Block not found");
        return json_response(block->to_dict());
    });

    api.bind("GET", "/chain/provenance", [&api](Request& r) {
        auto o = require_orchestrator(api);
        Json q = provenance_query().parse_query(r);
        const std::string user = q["user"];
        // A negative limit becomes 0; otherwise the range built below would end before its
        // beginning.
        const int64_t limit = std::max<int64_t>(0, q["limit"].get<int64_t>());
        // A vector of our own, so sorting it leaves the store's order alone. It is needed with a
        // user filter as well, because total counts all entries and not just that user's.
        std::vector<chain::ProvenanceEntry> all = o->provenance->entries();
        std::vector<chain::ProvenanceEntry> shown;
        if (!user.empty()) {
            shown = o->provenance->get_by_user(user, std::min<int64_t>(limit, 100));
        } else {
            // Newest first. The stable sort keeps entries with equal timestamps in the order in
            // which the store gave them.
            std::stable_sort(all.begin(), all.end(),
                             [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
            // Limited by the number of entries, so that the end iterator stays inside the vector.
            shown.assign(all.begin(),
                         all.begin() + std::min<int64_t>(limit, static_cast<int64_t>(all.size())));
        }
        Json out = Json::object();
        out["entries"] = entries_json(shown);
        out["total"] = all.size();
        return json_response(out);
    });

    api.bind("GET", "/account/{address}", [&api, state](Request& r) {
        auto o = require_orchestrator(api);
        const std::string address = r.path_param("address");
        // The local ledger wins. The bootstrap node is asked only about an address that is unknown
        // here.
        if (auto account = o->ledger->get_account(address))
            return json_response(account_detail(*state, *account));
        // The flag is true because require_orchestrator has already thrown if there was none.
        if (auto remote = master_account(address, true, r)) return json_response(*remote);
        throw HttpError(404, "Account not found: " + address);
    });

    api.bind("GET", "/account/{address}/transactions", [&api](Request& r) {
        auto o = require_orchestrator(api);
        const std::string address = r.path_param("address");
        const int64_t limit = account_txs_query().parse_query(r)["limit"];
        // Unlike the account route, this one does not forward: an account known only to the
        // bootstrap node gives 404 here.
        if (!o->ledger->get_account(address)) throw HttpError(404, "Account not found: " + address);
        Json txs = Json::array();
        // Newest block first, read a batch at a time: blocks older than the ledger's window come from
        // the chain store, where one read of many is far cheaper than many reads of one.
        constexpr int64_t batch = 100;
        const int64_t count = o->ledger->block_count();
        // With 250 blocks the batches are 150 to 249, 50 to 149 and 0 to 49; end then falls to -50
        // and the loop stops. A limit of 0 or less skips the loop and gives an empty list. The
        // block count is read once, so blocks added meanwhile are left out.
        for (int64_t end = count; end > 0 && static_cast<int64_t>(txs.size()) < limit; end -= batch) {
            const int64_t start = std::max<int64_t>(0, end - batch);
            const std::vector<chain::Block> blocks = o->ledger->get_blocks(start, end - start);
            // A batch arrives in ascending order, so it is walked backwards to stay newest first.
            // Transactions inside one block keep their stored order.
            for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
                // The break further in leaves just the transaction loop. This one ends the block
                // loop, and the outer condition then stops further reads.
                if (static_cast<int64_t>(txs.size()) >= limit) break;
                for (const auto& tx : block->transactions) {
                    if (static_cast<int64_t>(txs.size()) >= limit) break;
                    if (tx.sender != address && tx.receiver != address) continue;
                    Json d = tx.to_dict();
                    d["block_index"] = block->index;
                    // A transfer from an account to itself is listed once, as "out".
                    d["direction"] = tx.sender == address ? "out" : "in";
                    txs.push_back(std::move(d));
                }
            }
        }
        Json out = Json::object();
        out["address"] = address;
        // The size has to be taken before txs is moved into the reply.
        out["count"] = txs.size();
        out["transactions"] = std::move(txs);
        return json_response(out);
    });

    api.bind("GET", "/network/stats", [&api](Request&) {
        auto o = require_orchestrator(api);
        const Json nodes = o->node_manager->stats();
        const Json enc = o->encryption->stats();
        // The peer network is optional. Without it the empty object makes int_or report 0 for the
        // three peer figures.
        const Json p2p = o->p2p_network ? o->p2p_network->stats() : Json::object();
        Json out = Json::object();
        out["total_nodes"] = int_or(nodes, "total_nodes", 0);
        out["active_nodes"] = int_or(nodes, "active_nodes", 0);
        out["encrypted_channels"] = int_or(enc, "active_channels", 0);
        out["active_sessions"] = int_or(enc, "active_sessions", 0);
        out["p2p_peers"] = int_or(p2p, "peers", 0);
        out["p2p_active_peers"] = int_or(p2p, "active_peers", 0);
        out["p2p_seen_messages"] = int_or(p2p, "seen_messages", 0);
        return json_response(out);
    });

    api.bind("GET", "/token/balance/{address}", [&api](Request& r) {
        auto o = require_orchestrator(api);
        const std::string address = r.path_param("address");
        const int64_t balance = o->token_manager->balance(address);
        const int64_t staked = o->token_manager->staked_amount(address);
        Json out = Json::object();
        out["address"] = address;
        out["balance"] = balance;
        out["staked"] = staked;
        // The staked amount is treated as lying outside the balance: 70 held and 30 staked give a
        // total of 100.
        out["total"] = balance + staked;
        out["unit"] = "PLOVEX";
        return json_response(out);
    });

    api.bind("GET", "/trust/rankings", [&api](Request& r) {
        auto o = require_orchestrator(api);
        // Raised to at least 0 before the cast below, where -1 would turn into a huge unsigned
        // count.
        const int64_t top_n = std::max<int64_t>(0, rankings_query().parse_query(r)["top_n"].get<int64_t>());
        Json rankings = Json::array();
        for (const auto& [id, score] : o->trust_engine->get_rankings(static_cast<std::size_t>(top_n))) {
            rankings.push_back(Json{{"node_id", id}, {"score", score}});
        }
        return json_response(Json{{"rankings", rankings}});
    });

    api.bind("GET", "/trust/score/{node_id}", [&api](Request& r) {
        auto o = require_orchestrator(api);
        const std::string id = r.path_param("node_id");
        // Looked up before the score is computed, so an unknown node gives 404 and not a score.
        auto m = o->trust_engine->get_metrics(id);
        if (!m) throw HttpError(404, "Node not found in trust system");
        Json out = Json::object();
        out["node_id"] = id;
        out["score"] = o->trust_engine->compute_score(id);
        out["cognitive_accuracy"] = m->cognitive_accuracy;
        out["response_latency"] = m->response_latency;
        out["uptime"] = m->uptime;
        out["stake_amount"] = m->stake_amount;
        out["mystery_shopper_score"] = m->mystery_shopper_score;
        out["peer_rating"] = m->peer_rating;
        out["queries_served"] = m->queries_served;
        return json_response(out);
    });
}

}  // namespace velk::api
