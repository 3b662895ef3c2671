// Validators: their records, signing, and their rows in the chain store. Signing keys are stored only
// sealed under the machine-bound file key (with the validator's id as node id), never in plain.

#include <stdexcept>
#include <utility>
#include <vector>

#include "common/hash.h"
#include "common/log.h"
#include "velk/chain/consensus.h"
#include "velk/chain/ledger.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/node_identity.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {
namespace {

spdlog::logger& consensus_validators_log() { return common::logger("velk.chain.consensus"); }

bool is_hex(std::string_view s) {
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

int64_t int_field(const common::Json& row, const char* key, int64_t fallback) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number()) return it->get<int64_t>();
    throw std::invalid_argument(std::string("validator row: bad ") + key);
}

// The signing key of a stored row: the raw key, or empty when a fresh pair is to be made.
// Throws std::invalid_argument for a value that is not hex at all.
std::string stored_signing_key(const std::string& node_id, const std::string& text) {
    if (text.empty()) return {};
    if (!is_hex(text)) throw std::invalid_argument("validator row: signing key is not hex");
    std::string bytes = common::from_hex(text);
    if (text.size() == 64) return bytes;  // plain key written by an older store
    auto key = crypto::open_for_machine(bytes, node_id);
    crypto::cleanse(bytes);
    if (key && key->size() == crypto::KEY_SIZE) return std::move(*key);
    consensus_validators_log().warn(
        "{}", "signing key of validator " + node_id + " does not open on this machine; a new pair is made");
    return {};
}

}  // namespace

Validator::Validator(std::string node_id_, int64_t stake_, std::string signing_key_)
    : node_id(std::move(node_id_)), stake(stake_) {
    if (signing_key_.empty()) {
        crypto::KeyPair pair = crypto::generate_signing_keypair();
        signing_key = pair.private_key;
        public_key = pair.public_key;
    } else {
        public_key = crypto::signing_public_key(signing_key_);  // throws for a wrong length
        signing_key = std::move(signing_key_);
    }
}

Validator::~Validator() { crypto::cleanse(signing_key); }

std::string Validator::sign_block(const Block& block) const {
    return crypto::sign(block.block_hash, signing_key);
}

bool Validator::verify_block_signature(std::string_view block_hash, std::string_view signature) const {
    return crypto::verify(block_hash, signature, public_key);
}

common::Json Validator::to_dict() const {
    return common::Json{{"node_id", node_id},
                        {"stake", stake},
                        {"public_key", public_key.empty() ? std::string() : common::to_hex(public_key)},
                        {"is_active", is_active},
                        {"blocks_produced", blocks_produced},
                        {"blocks_signed", blocks_signed}};
}

void BFTConsensus::restore_validators() {
    persistence::VELKPersistence* store = ledger_.persistence();
    if (store == nullptr) return;
    common::Json rows;
    try {
        rows = store->load_validators();
    } catch (const std::exception&) {
        return;
    }
    if (!rows.is_array() || rows.empty()) return;

    std::lock_guard<std::mutex> lock(mu_);
    try {
        for (const common::Json& row : rows) {
            const std::string node_id = row.at("node_id").get<std::string>();
            auto key_it = row.find("signing_key");
            const std::string key_text =
                key_it == row.end() || key_it->is_null() ? std::string() : key_it->get<std::string>();
            Validator v(node_id, int_field(row, "stake", DEFAULT_VALIDATOR_STAKE),
                        stored_signing_key(node_id, key_text));
            // The public key is always derived from the signing key: a stored one that disagrees could
            // only make this validator's own votes fail to verify.
            v.is_active = int_field(row, "is_active", 1) != 0;
            v.blocks_produced = int_field(row, "blocks_produced", 0);
            v.blocks_signed = int_field(row, "blocks_signed", 0);
            validators_.push_back(std::move(v));
        }
    } catch (const std::exception& e) {
        consensus_validators_log().debug("validator restore stopped: {}", e.what());
    }
    common::console("Restored: " + std::to_string(validators_.size()) + " validators");
}

void BFTConsensus::save_validators() {
    persistence::VELKPersistence* store = ledger_.persistence();
    if (store == nullptr) return;
    std::lock_guard<std::mutex> save_lock(save_mu_);
    // The rows are taken under the engine's lock, but a key not sealed yet is sealed after it is released:
    // sealing reads the machine's identity file, and readers of the engine (the health report) must never
    // wait behind a file.
    struct Pending {
        std::size_t row;
        std::string node_id;
        std::string signing_key;
    };
    std::vector<Pending> unsealed;
    common::Json rows = common::Json::array();
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const Validator& v : validators_) {
            auto sealed = sealed_keys_.find(v.node_id);
            const bool known = sealed != sealed_keys_.end();
            if (!known) unsealed.push_back({rows.size(), v.node_id, v.signing_key});
            rows.push_back(common::Json{{"node_id", v.node_id},
                                        {"stake", v.stake},
                                        {"public_key", common::to_hex(v.public_key)},
                                        {"is_active", v.is_active},
                                        {"blocks_produced", v.blocks_produced},
                                        {"blocks_signed", v.blocks_signed},
                                        {"signing_key", known ? sealed->second : std::string()}});
        }
    }
    try {
        for (Pending& p : unsealed) {
            auto sealed = sealed_keys_.find(p.node_id);
            if (sealed == sealed_keys_.end()) {
                const std::string blob = crypto::seal_for_machine(p.signing_key, p.node_id);
                sealed = sealed_keys_.emplace(p.node_id, common::to_hex(blob)).first;
            }
            rows[p.row]["signing_key"] = sealed->second;
            crypto::cleanse(p.signing_key);
        }
    } catch (...) {
        for (Pending& p : unsealed) crypto::cleanse(p.signing_key);
        throw;
    }
    try {
        store->save_validators(rows);
    } catch (const std::exception& e) {
        consensus_validators_log().debug("validator save failed: {}", e.what());
    }
}

}  // namespace velk::chain
