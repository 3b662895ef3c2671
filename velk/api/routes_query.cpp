// The paid chain query and the node's health report.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/text.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"
#include "velk/api/routes.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

using common::Json;

namespace {

constexpr std::size_t MAX_QUERY_CHARS = 2000;
constexpr std::size_t MAX_USER_CHARS = 100;

// Length rules count the text as sent, before trimming.
FieldCheck max_chars(std::size_t limit, std::string message) {
    return [limit, message = std::move(message)](const Json& v) -> std::optional<std::string> {
        if (common::cp_length(v.get<std::string>()) > limit) return message;
        return std::nullopt;
    };
}

const RequestModel& query_request() {
    static const RequestModel* m = [] {
        auto* model = new RequestModel();
        model
            ->required("query", FieldType::Text,
                       max_chars(MAX_QUERY_CHARS, "Query too long (max 2000 chars)"))
            .optional("user", FieldType::Text, "test_user",
                      max_chars(MAX_USER_CHARS, "User too long (max 100 chars)"))
            .optional("uses_llm", FieldType::Boolean, false)
            .field(FieldSpec{"brain_answer", FieldType::Text, Json(nullptr), true, {}});
        return model;
    }();
    return *m;
}

// The /health body answered in an I/O round, handed to every other probe of that round (see
// Request::io_round): under a burst of probes the report is taken once a round, not once a request.
// Several I/O loops run their rounds at once, so a few rounds are kept, each in the slot its number picks;
// a slot only ever answers the very round that filled it.
struct RoundReport {
    static constexpr std::size_t SLOTS = 16;
    struct Slot {
        std::mutex mu;  // guards round and body
        uint64_t round = 0;
        std::string body;
    };
    std::array<Slot, SLOTS> slots;
    Slot& slot(uint64_t round) { return slots[round % SLOTS]; }
};

}  // namespace

void bind_query_routes(Api& api, std::shared_ptr<NodeState> state) {
    api.bind("POST", "/query", [&api](Request& r) {
        auto o = require_orchestrator(api);
        Json body = query_request().parse_body(r);
        const std::string query = common::strip(body["query"].get<std::string>());
        const std::string user =
            common::cp_substr(common::strip(body["user"].get<std::string>()), 0, MAX_USER_CHARS);
        std::optional<std::string> brain_answer;
        if (body["brain_answer"].is_string()) brain_answer = body["brain_answer"].get<std::string>();
        auto result = o->process_query(query, user, body["uses_llm"].get<bool>(), brain_answer);
        return json_response(result.to_dict());
    });

    // Probed often (dashboards, load balancers, peers): the report is written as text, the node's own
    // fields appended to the orchestrator's object, as json_response would write the assembled tree.
    // It is answered on the I/O thread: every figure is read from memory under locks that are only ever
    // held to count or copy, never across a file, SQL, a store write or the network. Only the wallet may
    // need config.json read again; while it does, the report runs on the pool. A save landing between
    // that check and the answer on the I/O thread counts as after the request: the next one reads it.
    // Probes answered in one I/O round share the report taken for the first of them.
    api.bind(
        "GET", "/health",
        [&api, state, shared = std::make_shared<RoundReport>()](Request& req) {
            auto o = require_orchestrator(api);
            Response r;
            if (req.io_round != 0) {
                auto& slot = shared->slot(req.io_round);
                std::lock_guard lock(slot.mu);
                if (slot.round == req.io_round) {
                    r.body = slot.body;
                    return r;
                }
            }
            r.body = o->health_text();
            r.body.pop_back();  // the closing brace: the node's fields follow
            r.body += R"(,"master":)";
            r.body += state->master_cache_text();
            const std::string wallet =
                req.on_io_thread ? state->node_wallet_last_read() : state->node_wallet();
            if (!wallet.empty()) {
                r.body += R"(,"wallet":)";
                common::append_json_string(r.body, wallet, false);
            }
            r.body += '}';
            if (req.io_round != 0) {
                auto& slot = shared->slot(req.io_round);
                std::lock_guard lock(slot.mu);
                slot.round = req.io_round;
                slot.body = r.body;
            }
            return r;
        },
        [state] { return state->node_wallet_current(); });
}

}  // namespace velk::api
