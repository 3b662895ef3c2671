// Routes that move coin or tokens: the operator's transfer, the signed wallet transfer, token transfer and
// stake, and the cognitive self-test of the simulated nodes.

#include "common/hash.h"
#include "common/log.h"
#include "velk/api/amount.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"
#include "velk/api/routes.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/wallet.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

using chain::Origin;
using chain::Transaction;
using chain::TxType;
using common::Json;

namespace {

const RequestModel& transfer_request() {
    static const RequestModel* m = &(new RequestModel())
                                        ->required("sender", FieldType::Text)
                                        .required("receiver", FieldType::Text)
                                        .required("amount", FieldType::JsonNumber);
    return *m;
}

const RequestModel& signed_transfer_request() {
    static const RequestModel* m = &(new RequestModel())
                                        ->required("sender", FieldType::Text)
                                        .required("receiver", FieldType::Text)
                                        .required("amount", FieldType::JsonNumber)
                                        .required("private_key", FieldType::Text)
                                        .optional("data", FieldType::Object, Json::object());
    return *m;
}

const RequestModel& token_transfer_request() {
    static const RequestModel* m = &(new RequestModel())
                                        ->required("sender", FieldType::Text)
                                        .required("receiver", FieldType::Text)
                                        .required("amount", FieldType::JsonInteger);
    return *m;
}

const RequestModel& token_stake_request() {
    static const RequestModel* m =
        &(new RequestModel())->required("staker", FieldType::Text).required("amount", FieldType::JsonInteger);
    return *m;
}

int64_t amount_of(const Json& body) {
    try {
        return coins_to_ukerit(body["amount"]);
    } catch (const std::invalid_argument& e) {
        throw HttpError(400, e.what());
    }
}

// Wipes the body's copy of a secret when the handler ends, however it ends.
struct SecretGuard {
    std::string& secret;
    ~SecretGuard() { crypto::cleanse(secret); }
};

Response outcome_response(const common::Outcome& outcome) {
    if (!outcome.ok) throw HttpError(400, outcome.message);
    return json_response(Json{{"success", true}, {"message", outcome.message}});
}

}  // namespace

// The seed a private-key text stands for, when it is one: the text decodes as Base64 (characters outside
// the alphabet skipped, padding required) to exactly 32 bytes.
std::optional<std::string> ed25519_seed_of(const std::string& key_text) {
    std::string filtered;
    for (char c : key_text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
            c == '/' || c == '=') {
            filtered.push_back(c);
        }
    }
    if (filtered.empty() || filtered.size() % 4 != 0) return std::nullopt;
    try {
        std::string raw = common::base64_decode(filtered);
        if (raw.size() == crypto::KEY_SIZE) return raw;
        crypto::cleanse(raw);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void bind_transfer_routes(Api& api, std::shared_ptr<NodeState> state) {
    // The operator's transfer: local, tunnelled or keyed callers only (the frame's guards). The ledger
    // refuses a wallet sender here, since the transaction is unsigned: wallets spend through /node/transfer.
    api.bind("POST", "/transfer", [&api](Request& r) {
        auto o = require_orchestrator(api);
        Json body = transfer_request().parse_body(r);
        Transaction tx(TxType::TRANSFER, body["sender"], body["receiver"], amount_of(body));
        common::Outcome outcome = o->ledger->submit_tx(tx, Origin::kLocal);
        if (!outcome.ok) throw HttpError(400, outcome.message);
        auto block = o->consensus->run_round();
        Json out = Json::object();
        out["ok"] = true;
        out["message"] = outcome.message;
        out["block"] = block ? Json(block->index) : Json(nullptr);
        return json_response(out);
    });

    api.bind("POST", "/node/transfer", [&api, state](Request& r) {
        auto o = require_orchestrator(api);
        Json body = signed_transfer_request().parse_body(r);
        crypto::cleanse(r.body);  // the raw body holds the key too
        std::string secret = body["private_key"];
        body["private_key"] = "";
        SecretGuard wipe{secret};
        const std::string sender = body["sender"], receiver = body["receiver"];
        const int64_t amount = amount_of(body);

        std::optional<Transaction> tx;
        std::string signature_text, key_type;
        if (std::optional<std::string> seed = ed25519_seed_of(secret)) {
            SecretGuard wipe_seed{*seed};
            const std::string public_key = crypto::signing_public_key(*seed);
            // The key must belong to the sender, whatever the sender's name: a system account can never
            // be a sender here, so no key spends the treasury.
            if (sender != crypto::address_from_public_key(public_key)) {
                throw HttpError(403, "Ed25519 key does not match sender wallet");
            }
            tx.emplace(TxType::TRANSFER, sender, receiver, amount, body["data"], 0, public_key);
            tx->sign(*seed);
            signature_text = common::base64_encode(tx->signature);
            key_type = "ed25519";
        } else {
            const std::string expected = "velk_" + common::sha256_hex(secret).substr(0, 40);
            if (sender != expected) throw HttpError(403, "Private key does not match sender wallet");
            tx.emplace(TxType::TRANSFER, sender, receiver, amount, body["data"]);
            std::string digest = common::sha256(secret);
            signature_text = common::hmac_sha256_hex(digest, tx->tx_hash);
            crypto::cleanse(digest);
            key_type = "hmac-sha256";
        }

        // A request body is outside input: only a wallet that signed may be debited (the ledger checks the
        // signature, and refuses a hash already in the chain, so a replayed transfer moves nothing).
        common::Outcome outcome = o->ledger->submit_tx(*tx, Origin::kRemote);
        if (!outcome.ok) throw HttpError(400, outcome.message);
        o->consensus->run_round();
        // A transaction that made it into a block reaches peers with that block; sending it on its own as
        // well would have them apply it twice.
        if (!o->ledger->has_transaction(tx->tx_hash)) state->broadcast_tx_to_peers(*o, tx->to_dict());

        Json out = Json::object();
        out["status"] = "ok";
        out["tx_hash"] = tx->tx_hash;
        out["signature"] = signature_text;
        out["key_type"] = key_type;
        out["from"] = sender;
        out["to"] = receiver;
        out["amount"] = body["amount"];
        return json_response(out);
    });

    api.bind("POST", "/token/transfer", [&api](Request& r) {
        auto o = require_orchestrator(api);
        Json body = token_transfer_request().parse_body(r);
        return outcome_response(o->token_manager->transfer(body["sender"], body["receiver"], body["amount"]));
    });

    api.bind("POST", "/token/stake", [&api](Request& r) {
        auto o = require_orchestrator(api);
        Json body = token_stake_request().parse_body(r);
        return outcome_response(o->token_manager->stake(body["staker"], body["amount"]));
    });

    api.bind("POST", "/nodes/cognitive-test", [&api](Request&) {
        auto o = require_orchestrator(api);
        return json_response(o->run_cognitive_tests());
    });
}

}  // namespace velk::api
