// The brain routes: the brain query's entry, brain-node registration and heartbeats, statistics, the self
// test and the intake of activation signals from other nodes.

#include <algorithm>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/secret_mask.h"
#include "velk/api/brain_startup.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"
#include "velk/api/routes.h"
#include "velk/brain/brain_orchestrator.h"
#include "velk/brain/self_test.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

using common::Json;

namespace {

// Inclusive: a query of exactly this length is accepted.
constexpr std::size_t MAX_BRAIN_QUERY_CHARS = 2000;

// Covers a second case beyond require_orchestrator: an orchestrator that is present but has no
// brain. Both give the same 503, so a client cannot tell them apart.
brain::BrainOrchestrator& require_brain(const Api& api) {
    auto o = require_orchestrator(api);
    if (!o->brain) throw HttpError(503, "Not initialized");
    return *o->brain;
}

// Every field is optional, so {} parses. The missing query then arrives as empty text and the
// handler refuses it with its own 400.
const RequestModel& query_model() {
    static const RequestModel* m = [] {
        auto* model = new RequestModel();
        model->optional("query", FieldType::Text, "")
            .optional("session_id", FieldType::Text, "")
            .optional("mode", FieldType::Text, "smart")
            .optional("intent", FieldType::Text, "")
            .optional("sensitivity", FieldType::Integer, 1);
        return model;
    }();
    return *m;
}

// fingerprint and location default to null, not to an empty object, so the handler can tell a node
// that sent none from one that sent an object with nothing in it.
const RequestModel& register_model() {
    static const RequestModel* m = [] {
        auto* model = new RequestModel();
        model->optional("node_id", FieldType::Text, "")
            .optional("role", FieldType::Text, "thinking")
            .optional("capabilities", FieldType::List, Json::array())
            .optional("max_concurrent", FieldType::Integer, 3)
            .optional("available_ram_mb", FieldType::Integer, 512)
            .optional("available_cpu_percent", FieldType::Number, 30.0)
            .field(FieldSpec{"fingerprint", FieldType::Object, Json(nullptr), true, {}})
            .field(FieldSpec{"location", FieldType::Object, Json(nullptr), true, {}})
            .optional("stake_kerit", FieldType::Number, 0);
        return model;
    }();
    return *m;
}

const RequestModel& node_id_model() {
    static const RequestModel* m = [] {
        auto* model = new RequestModel();
        model->optional("node_id", FieldType::Text, "");
        return model;
    }();
    return *m;
}

// Any JSON object; a body that is not one is a 422 like every request model's.
const RequestModel& object_model() {
    // No fields are declared, so the content is left to NeuralSignal::from_dict, which the signal
    // route calls next.
    static const RequestModel* m = new RequestModel();
    return *m;
}

// A 422 naming the body field whose value the record could not take.
[[noreturn]] void refuse_field(const char* field, const Json& input, const std::string& message) {
    // Builds a list with one error in the request model's shape, so clients handle it like any
    // other 422. For a bad location, loc is ["body", "location"], and the refused value is
    // returned as input.
    throw RequestModelError(Json::array({{{"type", "value_error"},
                                          {"loc", Json::array({"body", field})},
                                          {"msg", message},
                                          {"input", input}}}));
}

// Why a distributed query gave no answer, in words: what the network did with it, and where an answer is.
std::string distributed_refusal(const Json& result) {
    // The cases are tested from the most to the least specific. An error text wins over the
    // counts, and a total of 0 must come before verified of 0, since it implies it. With no error,
    // 6 fragments and 0 verified, the text says that no brain node verified any of its 6
    // fragments; with 4 verified it says 4 of its 6 were, but their votes assemble no answer.
    const std::string error = result.value("error", std::string());
    const int64_t total = result.value("fragments_total", int64_t{0});
    const int64_t verified = result.value("fragments_verified", int64_t{0});
    std::string why = !error.empty() ? "the query failed: " + error
                      : total == 0   ? "the query made no fragments"
                      : verified == 0 ? "no brain node verified any of its " + std::to_string(total) + " fragments"
                                      : std::to_string(verified) + " of its " + std::to_string(total) +
                                            " fragments were verified, and their votes assemble no answer text";
    return "The distributed brain gave no answer: " + why + ". Ask in Smart mode for an answer.";
}

}  // namespace

void bind_brain_routes(Api& api) {
    api.bind("POST", "/brain/query", [&api](Request& r) {
        // Fetched before the body is parsed, so a node without a brain answers 503 even to a
        // malformed request.
        auto& brain = require_brain(api);
        const Json body = query_model().parse_body(r);
        const std::string query = body["query"].get<std::string>();
        // An omitted query and an empty one are the same here, because the model's default is
        // empty text.
        if (query.empty() || common::cp_length(query) > MAX_BRAIN_QUERY_CHARS) {
            throw HttpError(400, "Query required (max 2000 chars)");
        }
        // Only this exact word selects the distributed path. Any other mode, including an unknown
        // one, falls through to the answer engine below.
        if (body["mode"].get<std::string>() == "distributed") {
            // The fragments go to peers: a secret pasted into the question goes no further than here.
            const std::string masked = pipeline::brain::v2::store::mask_secrets(
                query, "roreze3:" + body["session_id"].get<std::string>());
            // The intent is sent along with the query, so it needs the same masking; masking only
            // the query would let a secret out through this field.
            const std::string intent = pipeline::brain::v2::store::mask_secrets(body["intent"].get<std::string>());
            // Out-of-range values are pulled to the nearest bound and not refused: 0 becomes 1 and
            // 7 becomes 3.
            const int64_t sensitivity = std::clamp<int64_t>(body["sensitivity"].get<int64_t>(), 1, 3);
            Json result =
                brain.process_distributed_query(masked, intent, sensitivity).to_dict();
            // The fragments' votes agree on what the nodes computed from the text, which answers nothing:
            // this mode hands out no answer, so it is no success, however many fragments verified (they
            // stay in fragments_verified and consensus_reached), and the reply is a refusal that says so.
            result["success"] = false;
            // Added to the result and not put in its place, so the client still gets the fragment
            // counts that the sentence is based on.
            result["detail"] = distributed_refusal(result);
            Response reply = json_response(result);
            // Set on the finished reply, so the full result travels with the 503; throwing
            // HttpError here would carry only a message.
            reply.status = 503;
            return reply;
        }
        // Handlers already run on the server's worker pool, so the answer engine never blocks the I/O loop.
        return json_response(brain.answer_query(query, body["session_id"].get<std::string>()));
    });

    api.bind("GET", "/brain/stats", [&api](Request&) { return json_response(require_brain(api).stats()); });

    api.bind("GET", "/brain/nodes", [&api](Request&) {
        // Held in a local so that the total and the list describe the same set of nodes, even if
        // one joins or drops out meanwhile.
        const auto nodes = require_brain(api).signal_router.get_active_nodes();
        Json list = Json::array();
        for (const auto& n : nodes) list.push_back(n.to_dict());
        return json_response({{"total", nodes.size()}, {"nodes", list}});
    });

    api.bind("POST", "/brain/register-node", [&api](Request& r) {
        auto& brain = require_brain(api);
        const Json body = register_model().parse_body(r);
        brain::NodeCapability node;
        // Gathers every failure while filling the node, such as a role that role_from refuses,
        // into one 400 with a common prefix.
        try {
            node.node_id = body["node_id"].get<std::string>();
            node.role = brain::role_from(body["role"].get<std::string>());
            for (const auto& c : body["capabilities"]) {
                // The model declares capabilities only as a list, so the elements are checked
                // here: ["a", 5] is refused at the 5, and nothing has been registered by then.
                if (!c.is_string()) throw std::invalid_argument("capabilities must be a list of strings");
                node.capabilities.push_back(c.get<std::string>());
            }
            node.max_concurrent = body["max_concurrent"].get<int64_t>();
            node.available_ram_mb = body["available_ram_mb"].get<int64_t>();
            node.available_cpu_percent = body["available_cpu_percent"].get<double>();
        } catch (const std::exception& e) {
            throw HttpError(400, std::string("Invalid node config: ") + e.what());
        }
        // Outside the try block, so this message goes out without the "Invalid node config"
        // prefix.
        if (node.node_id.empty()) throw HttpError(400, "node_id required");
        // Stays empty when the body has no fingerprint object. register_node is given that absence
        // as it is and decides what it means.
        std::optional<brain::HardwareFingerprint> fingerprint;
        if (body["fingerprint"].is_object()) {
            try {
                fingerprint = brain::HardwareFingerprint::from_dict(body["fingerprint"]);
            } catch (const std::exception& e) {
                // Answers 422 naming the field, unlike the 400 for the plain fields above. It
                // never returns, so the code below runs only with a value that was converted.
                refuse_field("fingerprint", body["fingerprint"], e.what());
            }
        }
        std::optional<brain::GeoLocation> location;
        if (body["location"].is_object()) {
            try {
                location = brain::GeoLocation::from_dict(body["location"]);
            } catch (const std::exception& e) {
                refuse_field("location", body["location"], e.what());
            }
        }
        // The model accepts a fractional number, and the cast drops the fraction: 12.9 becomes 12.
        const auto stake = static_cast<int64_t>(body["stake_kerit"].get<double>());
        // The sense is inverted: a value means that the node was turned down and carries the
        // reason, while empty means that it was registered.
        std::optional<brain::AttestationResult> rejection;
        try {
            rejection = brain.register_node(node, fingerprint, location, stake);
        } catch (const brain::RegistryFullError& e) {
            // A full registry is kept apart from a rejection: 503 says that there is no room, 403
            // that this node was not accepted.
            throw HttpError(503, e.what());
        }
        if (rejection) throw HttpError(403, "Registration rejected: " + rejection->reason);
        // The role is written back from the parsed value, so the client sees the role that was
        // registered and not its own spelling.
        return json_response(
            {{"status", "registered"}, {"node_id", node.node_id}, {"role", std::string(brain::role_value(node.role))}});
    });

    api.bind("POST", "/brain/heartbeat", [&api](Request& r) {
        auto& brain = require_brain(api);
        const Json body = node_id_model().parse_body(r);
        const std::string node_id = body["node_id"].get<std::string>();
        // Covers both a missing and an empty id, before the router is touched.
        if (node_id.empty()) throw HttpError(400, "node_id required");
        brain.signal_router.update_heartbeat(node_id);
        return json_response({{"status", "ok"}, {"node_id", node_id}});
    });

    // Needs neither api nor a brain, so it also works while the orchestrator is absent. The test
    // runs afresh on each request, which is why its route is marked as a GET that starts work.
    api.bind("GET", "/brain/self-test", [](Request&) { return json_response(brain::run_self_test()); });

    api.bind("GET", "/brain/attestation/stats",
             [&api](Request&) { return json_response(require_brain(api).attestation.stats()); });

    api.bind("GET", "/brain/geo/stats", [&api](Request&) { return json_response(require_brain(api).geo_shard.stats()); });

    api.bind("GET", "/brain/geo/regions", [&api](Request&) {
        auto& brain = require_brain(api);
        const Json stats = brain.geo_shard.stats();
        // Starts as an object, so the answer holds {} and not null when no region has a leader.
        Json leaders = Json::object();
        for (const auto& [region, leader] : brain.geo_shard.get_region_leaders()) leaders[region] = leader;
        return json_response({{"regions", stats["regions"]}, {"leaders", leaders}});
    });

    api.bind("POST", "/brain/signal/activate", [&api](Request& r) {
        auto& brain = require_brain(api);
        const Json body = object_model().parse_body(r);
        brain::NeuralSignal signal;
        try {
            signal = brain::NeuralSignal::from_dict(body);
        } catch (const std::exception& e) {
            // Here loc names only the body, since the exception does not say which field failed;
            // the whole body is returned as input.
            throw RequestModelError(
                Json::array({{{"type", "value_error"}, {"loc", Json::array({"body"})}, {"msg", e.what()}, {"input", body}}}));
        }
        auto result = brain.process_incoming_signal(signal);
        // A signal that could be read but was not taken is an ordinary answer with status
        // "rejected", not an HTTP error. The single reason covers both causes, because the empty
        // result does not tell them apart.
        if (!result) return json_response({{"status", "rejected"}, {"reason", "resource_limit_or_invalid"}});
        return json_response(result->to_dict());
    });
}

}  // namespace velk::api
