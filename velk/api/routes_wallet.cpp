// Wallet creation and the wallet login routes.

#include "auth/wallet_auth.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/text.h"
#include "velk/api/amount.h"
#include "velk/api/network_routes.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"
#include "velk/api/routes.h"
#include "velk/api/wallet_routes.h"
#include "velk/crypto/wallet.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

using common::Json;

namespace {

// Shared by the check at the start of the login routes and by a token that could not be made, so
// both give clients the same 503 text.
constexpr std::string_view NO_SECRET = "Wallet login is not configured on this node (no JWT secret)";

const RequestModel& wallet_request() {
    // Both fields may be left out. The address then defaults to empty, which the handler refuses
    // with 400 unless generate is true.
    static const RequestModel* m = &(new RequestModel())
                                        ->optional("wallet_address", FieldType::Text, "")
                                        .optional("generate", FieldType::Boolean, false);
    return *m;
}

const RequestModel& register_key_request() {
    static const RequestModel* m = &(new RequestModel())
                                        ->required("wallet_address", FieldType::Text)
                                        .required("pub_hash", FieldType::Text)
                                        .optional("public_key", FieldType::Text, "");
    return *m;
}

double balance_coins(orchestrator::VELKOrchestrator& o, const std::string& address) {
    try {
        return to_kerit(o.ledger->get_balance(address));
    } catch (const std::exception&) {
        return 100.0;
    }
}

// Opens the account and pays the bounded welcome bonus; answers whether the ledger took the transfer.
bool open_with_bonus(orchestrator::VELKOrchestrator& o, const std::string& address) {
    // The account is opened before the grant that pays into it. The consensus round runs even when
    // the grant is refused, and the result tells of the grant alone, not of the round.
    o.ledger->create_account(address, "node");
    common::Outcome r = o.kerit->grant_welcome(address, Json{{"reason", "welcome_bonus"}});
    if (!r.ok) common::logger("velk.api").info("no welcome bonus for {}: {}", address.substr(0, 12), r.message);
    run_consensus_round(o);
    return r.ok;
}

void require_secret(const auth::WalletAuth& login) {
    if (!login.has_jwt_secret()) throw HttpError(503, std::string(NO_SECRET));
}

}  // namespace

// A null login_service selects the process-wide one. The handlers hold the raw pointer, so a
// service passed in must outlive the routes.
void bind_wallet_routes(Api& api, std::shared_ptr<NodeState> state, auth::WalletAuth* login_service) {
    auth::WalletAuth* login = login_service ? login_service : &auth::get_wallet_auth();

    api.bind("GET", "/node/my-wallet", [state](Request&) { return json_response(Json{{"wallet", state->node_wallet()}}); });

    api.bind("POST", "/node/wallet", [&api, login](Request& r) {
        auto o = require_orchestrator(api);
        Json body = wallet_request().parse_body(r);
        if (body["generate"].get<bool>()) {
            // The limit is applied before any key, account or bonus exists, so a refused request
            // leaves nothing behind. With generate set, a wallet_address in the body is ignored.
            api.require_limit(api.wallet_create_limiter(), r, "Wallet creation limit: 1 per IP per 24 hours");
            velk::crypto::WalletKeyPair keys = velk::crypto::create_wallet();
            // The hash covers the key as held in keys.public_key, not its hex text; hashing the
            // public_key field of the answer as text gives a different value.
            const std::string key_hash = common::sha256_hex(keys.public_key);
            const bool paid = open_with_bonus(*o, keys.address);
            // A failed registration must not end the request: the account is already open, and
            // this answer is what hands the caller the private key.
            try {
                login->register_wallet_key(keys.address, key_hash, keys.public_key_hex());
            } catch (const std::exception& e) {
                common::logger("velk.api").debug("login key of a new wallet not registered: {}", e.what());
            }
            common::logger("velk.api").warn("[VELK] Private key returned for new wallet {}... — one-time display",
                                            keys.address.substr(0, 12));
            Json out = Json::object();
            out["status"] = "created";
            out["wallet_address"] = keys.address;
            // Base64 is the form ed25519_seed_of reads back for /node/transfer: a 32-byte key
            // becomes 44 characters, the last one padding.
            out["private_key"] = common::base64_encode(keys.private_key);
            out["public_key"] = keys.public_key_hex();
            out["public_key_hash"] = key_hash;
            out["key_type"] = "ed25519";
            // Read after open_with_bonus has run its consensus round, not before.
            out["balance"] = balance_coins(*o, keys.address);
            out["bonus"] = paid ? 100 : 0;
            out["warning"] = "Save your private_key! It will NOT be shown again.";
            Response resp = json_response(out);
            resp.set_header("Cache-Control", "no-store, no-cache, must-revalidate");
            resp.set_header("Pragma", "no-cache");
            return resp;
        }
        const std::string address = common::strip(body["wallet_address"].get<std::string>());
        const std::size_t n = common::cp_length(address);
        // The length counts code points, not bytes, after outer whitespace is stripped; 4 and 64
        // themselves pass. An address of "velk_" plus 40 hex digits counts 45.
        if (n < 4 || n > 64) throw HttpError(400, "Invalid wallet address");
        Json out = Json::object();
        // A known account is answered before open_with_bonus is reached, so repeating the request
        // asks for no second bonus. This answer has no bonus field.
        if (o->ledger->get_account(address)) {
            out["status"] = "exists";
            out["wallet_address"] = address;
            out["balance"] = balance_coins(*o, address);
            return json_response(out);
        }
        const bool paid = open_with_bonus(*o, address);
        out["status"] = "created";
        out["wallet_address"] = address;
        out["balance"] = balance_coins(*o, address);
        out["bonus"] = paid ? 100 : 0;
        return json_response(out);
    });

    api.bind("POST", "/auth/register-key", [&api, login](Request& r) {
        // Checked before the body is parsed, so a node without a secret answers 503 even to a
        // malformed request.
        require_secret(*login);
        Json body = register_key_request().parse_body(r);
        const std::string wallet = body["wallet_address"];
        // Whether the caller is local is passed on for register_key to weigh; on refusal its own
        // status and detail become the HTTP answer.
        auth::Registration reg = login->register_key(wallet, body["pub_hash"], body["public_key"], api.is_local(r));
        if (!reg.ok()) throw HttpError(reg.status, reg.detail);
        return json_response(Json{{"status", "registered"}, {"wallet", wallet}});
    });

    api.bind("POST", "/auth/challenge", [login](Request& r) {
        require_secret(*login);
        const std::string wallet = r.query_param("wallet_address").value_or("");
        // The wallet comes from the query string, not the body, and a missing parameter counts as
        // empty, so it ends here with 400.
        if (common::cp_length(wallet) < 10) throw HttpError(400, "Valid wallet_address required");
        Json out = login->auth_challenge(wallet);
        if (out.contains("error")) throw HttpError(429, out["error"].get<std::string>());
        return json_response(out);
    });

    api.bind("POST", "/auth/verify", [login](Request& r) {
        require_secret(*login);
        const std::string wallet = r.query_param("wallet_address").value_or("");
        const std::string nonce = r.query_param("nonce").value_or("");
        const std::string signature = r.query_param("signature").value_or("");
        if (wallet.empty() || nonce.empty() || signature.empty()) {
            throw HttpError(400, "wallet_address, nonce, and signature required");
        }
        Json v = login->auth_verify(wallet, nonce, signature);
        // Verification must come before the role lookup and the token: this throw is what keeps a
        // failed signature from reaching create_token.
        if (v.contains("error")) throw HttpError(401, v["error"].get<std::string>());
        const std::string role = login->get_role(wallet);
        auto token = login->create_token(wallet, "", role);
        // create_token can still come back empty after require_secret has passed, so the result is
        // tested before it is dereferenced.
        if (!token) throw HttpError(503, std::string(NO_SECRET));
        return json_response(Json{{"status", "verified"}, {"token", *token}, {"wallet", wallet}, {"role", role}});
    });
}

}  // namespace velk::api
