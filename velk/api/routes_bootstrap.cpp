// The bootstrap registry's routes: registration, the peer list, heartbeats and the network status with the
// update manifest.

#include <algorithm>
#include <cmath>

#include "common/fs.h"
#include "common/json.h"
#include "common/settings.h"
#include "common/text.h"
#include "velk/api/api_settings.h"
#include "velk/api/network_routes.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"
#include "velk/orchestrator/orchestrator.h"
#include "velk/version.h"

namespace velk::api {

using common::Json;

namespace {

// Shared by two checks that answer differently: the model's check on wallet, and the handler's own
// check on node_id.
constexpr std::size_t MAX_FIELD_TEXT = 256;

// Builds a check that returns the message when the text is too long and nullopt when it passes.
// The limit and the message are captured by value because the model keeps the check long after
// this call returns.
FieldCheck max_length(std::size_t n, std::string message) {
    return [n, message](const Json& v) -> std::optional<std::string> {
        // A value that is not a string passes, since its type is the field type's concern. Exactly
        // n is still allowed: a version of length 64 passes and 65 is refused.
        if (v.is_string() && common::cp_length(v.get<std::string>()) > n) return message;
        return std::nullopt;
    };
}

// Built on the first call and then shared by all requests; initialisation of a function-local
// static is thread-safe, so workers may race to it. The object is never deleted, so it stays valid
// even during program exit.
const RequestModel& register_model() {
    static const RequestModel* m =
        &(new RequestModel())
             ->required("node_id", FieldType::Text)
             .required("host", FieldType::Text)
             .optional("port", FieldType::Integer, 8090)
             .optional("version", FieldType::Text, "1.0.0", max_length(64, "Version too long (max 64)"))
             .optional("chain_height", FieldType::Integer, 0)
             .optional("wallet", FieldType::Text, "", max_length(MAX_FIELD_TEXT, "Wallet too long (max 256)"))
             .optional("ed25519_pubkey", FieldType::Text, "",
                       [](const Json& v) -> std::optional<std::string> {
                           if (!v.is_string()) return std::nullopt;
                           const std::string& s = v.get_ref<const std::string&>();
                           // Empty is the default and means that no key was given, so it must pass
                           // before the length test.
                           if (s.empty()) return std::nullopt;
                           // 64 hex digits are the 32 bytes of an Ed25519 public key. Both cases
                           // are accepted here, and the handler lowers them afterwards.
                           if (s.size() != 64 ||
                               s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                               return "ed25519_pubkey must be 64 hex characters";
                           }
                           return std::nullopt;
                       });
    return *m;
}

// Gives 0 while there is no orchestrator or it has no ledger, because the bootstrap routes also
// answer without one.
int64_t height_of(const Api& api) {
    auto o = api.orchestrator();
    return o && o->ledger ? o->ledger->chain_height() : 0;
}

// The update manifest beside the node package; a missing or unreadable one counts as {}. Read without
// moving anything aside: the file is the operator's.
Json read_manifest() {
    auto text = common::read_text(common::velk_home().parent_path() / "config" / "version_manifest.json");
    if (!text) return Json::object();
    try {
        Json m = common::parse_json(*text);
        // Valid JSON that is not an object, such as a list, also becomes {}, so the status route
        // can look up keys without checking the type again.
        return m.is_object() ? m : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

}  // namespace

// The handlers hold api by reference, so it must outlive them; each one that captures svc shares
// its ownership.
void bind_bootstrap_routes(Api& api, std::shared_ptr<NetworkServices> svc) {
    api.bind("POST", "/network/bootstrap/register", [&api, svc](Request& r) {
        // Parsing comes first because it fills in defaults and refuses wrong types, which is what
        // lets the lines below read every field without testing for it.
        Json body = register_model().parse_body(r);
        RegisterRequest req;
        req.node_id = body["node_id"].get<std::string>();
        req.host = body["host"].get<std::string>();
        req.port = body["port"].get<int64_t>();
        req.version = body["version"].get<std::string>();
        req.chain_height = body["chain_height"].get<int64_t>();
        req.wallet = body["wallet"].get<std::string>();
        // Lowered so that one key sent as "AB..." and as "ab..." is recorded as the same text.
        req.ed25519_pubkey = common::lower(body["ed25519_pubkey"].get<std::string>());
        // Checked before the registry is touched. Being outside the model, it answers 400 and not
        // the model's 422.
        if (common::cp_length(req.node_id) > MAX_FIELD_TEXT) throw HttpError(400, "Invalid node_id");
        // The address and client key come from the request itself, not from the body, where the
        // host is only what the node says of itself.
        RegisterResult result = register_node(svc->state->registry(), req, r.client_ip, api.client_key(r));
        Json out = Json::object();
        out["status"] = "registered";
        out["node_key"] = result.node_key;
        out["your_ip"] = r.client_ip;
        out["peers"] = std::move(result.peers);
        Json boot = Json::object();
        boot["host"] = master_host();
        boot["port"] = 8090;
        boot["chain_height"] = height_of(api);
        out["bootstrap_node"] = boot;
        return json_response(out);
    });

    api.bind("GET", "/network/bootstrap/peers", [&api, svc](Request& r) {
        const std::string all = common::lower(r.query_param("all").value_or(""));
        // Only "true", in any case, and "1" ask for all entries; anything else, "yes" included,
        // lists the live ones.
        const bool everyone = all == "true" || all == "1";
        PeerRegistry& reg = svc->state->registry();
        // Read once, so that every age in the list and the timestamp in the answer refer to the
        // same moment.
        const double now = reg.now();
        Json peers = Json::array();
        for (const auto& [key, e] : everyone ? reg.entries() : reg.alive()) {
            Json p = Json::object();
            p["node_id"] = common::json_text(e, "node_id");
            p["host"] = common::json_text(e, "host");
            p["port"] = entry_port(e);
            p["version"] = common::json_text(e, "version", "1.0.0");
            p["chain_height"] = common::json_int(e, "chain_height", 0);
            p["wallet"] = common::json_text(e, "wallet");
            p["last_seen"] = entry_last_seen(e);
            // Whole seconds, rounded down: 12.9 gives 12.
            p["last_seen_ago"] = static_cast<int64_t>(std::floor(now - entry_last_seen(e)));
            peers.push_back(std::move(p));
        }
        // Most recently seen first. The sort is stable, so entries with the same whole-second age
        // keep the registry's order: ages 7, 3, 3 become 3, 3, 7.
        std::stable_sort(peers.begin(), peers.end(), [](const Json& a, const Json& b) {
            return a["last_seen_ago"].get<int64_t>() < b["last_seen_ago"].get<int64_t>();
        });
        // Must be taken before peers is moved into the answer below.
        const std::size_t total = peers.size();
        Json out = Json::object();
        out["peers"] = std::move(peers);
        out["total"] = total;
        out["bootstrap_host"] = master_host();
        out["chain_height"] = height_of(api);
        out["timestamp"] = now;
        return json_response(out);
    });

    api.bind("POST", "/network/bootstrap/heartbeat/{node_key}", [&api, svc](Request& r) {
        const std::string key = r.path_param("node_key");
        heartbeat_node(svc->state->registry(), svc->heartbeat_save, key, api.client_key(r));
        Json out = Json::object();
        out["status"] = "ok";
        out["node_key"] = key;
        return json_response(out);
    });

    api.bind("GET", "/network/bootstrap/status", [&api, svc](Request&) {
        // Read on every request, so an edited manifest is served without a restart.
        const Json manifest = read_manifest();
        PeerRegistry& reg = svc->state->registry();
        Json out = Json::object();
        out["health"] = "ok";
        out["status"] = "online";
        out["bootstrap_host"] = master_host();
        out["port"] = 8090;
        out["registered_nodes"] = reg.size();
        out["alive_nodes"] = reg.alive_count();
        out["chain_height"] = height_of(api);
        // Each key is tested first because operator[] on a const Json must not be given an absent
        // key. The defaults apply one by one: a manifest with only "latest" sets the version and
        // leaves the other three at their fallbacks.
        out["version"] = manifest.contains("latest") ? manifest["latest"] : Json(std::string(velk::VERSION));
        out["min_version"] = manifest.contains("min_version") ? manifest["min_version"] : Json("1.1.0");
        out["downloads"] = manifest.contains("downloads") ? manifest["downloads"] : Json::object();
        out["changelog"] = manifest.contains("changelog") ? manifest["changelog"] : Json("");
        return json_response(out);
    });
}

}  // namespace velk::api
