// The paid chain query and the node's health report.

#include <memory>
#include <string>

#include "common/text.h"
#include "velk/api/health_report.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"
#include "velk/api/routes.h"
#include "velk/chain/kerit.h"
#include "velk/crypto/keys.h"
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
            .optional("private_key", FieldType::Text, "")
            .field(FieldSpec{"brain_answer", FieldType::Text, Json(nullptr), true, {}});
        return model;
    }();
    return *m;
}

// How long a health snapshot may serve probes when nothing was answered that could change it.
constexpr double HEALTH_SNAPSHOT_BOUND_S = 0.002;

// The report as text: the orchestrator's object with the node's own fields appended, as json_response
// would write the assembled tree. Every figure is read from memory under locks that are only ever held to
// count or copy, never across a file, SQL, a store write or the network. Only the wallet may need
// config.json read again: on the I/O thread it is taken as last read, which is shared only while the
// file's watch says that read still holds.
HealthSnapshots::Built health_text(const velk::orchestrator::VELKOrchestrator& o, const NodeState& state,
                                   bool on_io_thread) {
    HealthSnapshots::Built b;
    std::string wallet;
    if (on_io_thread) {
        b.shareable = state.node_wallet_current();
        wallet = state.node_wallet_last_read();
    } else {
        wallet = state.node_wallet();
    }
    b.text = o.health_text();
    b.text.pop_back();  // the closing brace: the node's fields follow
    b.text += R"(,"master":)";
    b.text += state.master_cache_text();
    if (!wallet.empty()) {
        b.text += R"(,"wallet":)";
        common::append_json_string(b.text, wallet, false);
    }
    b.text += '}';
    return b;
}

}  // namespace

void bind_query_routes(Api& api, std::shared_ptr<NodeState> state) {
    api.bind("POST", "/query", [&api](Request& r) {
        auto o = require_orchestrator(api);
        Json body = query_request().parse_body(r);
        crypto::cleanse(r.body);  // the raw body may hold the asker's key
        std::string secret = body["private_key"];
        body["private_key"] = "";
        const std::string query = common::strip(body["query"].get<std::string>());
        const std::string user =
            common::cp_substr(common::strip(body["user"].get<std::string>()), 0, MAX_USER_CHARS);
        std::optional<std::string> brain_answer;
        if (body["brain_answer"].is_string()) brain_answer = body["brain_answer"].get<std::string>();
        // A wallet pays for its query only by its own signature: an asker that sends its key (as the
        // dashboard does for the wallet it made) lends it with this query, for this query's lock and payout
        // alone; no other request naming the wallet is signed with it, and it is gone when this one ends.
        std::optional<chain::KeritManager::KeyLoan> loan;
        if (!secret.empty()) {
            std::optional<chain::WalletSigner> signer = chain::WalletSigner::from_key_text(secret);
            crypto::cleanse(secret);
            if (!signer) throw HttpError(400, "private_key is not an Ed25519 wallet key");
            if (signer->address != user) {
                crypto::cleanse(signer->private_key);
                throw HttpError(403, "Ed25519 key does not match the asking wallet");
            }
            loan.emplace(o->kerit->lend_key(std::move(*signer)));
        }
        auto result = o->process_query(query, user, body["uses_llm"].get<bool>(), brain_answer,
                                       loan ? &*loan : nullptr);
        loan.reset();
        return json_response(result.to_dict());
    });

    // Probed often (dashboards, load balancers, peers), by many clients at once: answered on the I/O thread
    // from the shared snapshot while it is current, and built there when it is not, unless config.json may
    // have changed since the wallet was read (then on the pool, which reads it).
    auto snapshots = std::make_shared<HealthSnapshots>(api.answered_changes(), [state] { return state->now(); },
                                                       HEALTH_SNAPSHOT_BOUND_S);
    api.bind(
        "GET", "/health",
        [&api, state, snapshots](Request& req) {
            Response r;
            r.body = snapshots->answer(req.on_io_thread, [&](bool on_io_thread) {
                return health_text(*require_orchestrator(api), *state, on_io_thread);
            });
            return r;
        },
        [state, snapshots] { return snapshots->current() || state->node_wallet_current(); });
}

}  // namespace velk::api
