// The integrity check every synchronised block passes before it reaches the apply function.
#include <map>
#include <set>
#include <stdexcept>

#include "common/hash.h"
#include "velk/chain/block.h"
#include "velk/crypto/keys.h"
#include "velk/network/sync.h"

namespace velk::network {

using common::Json;

namespace {

// substr clamps the length, so a string shorter than n comes back whole.
std::string head(const std::string& s, std::size_t n) { return s.substr(0, n); }

// Reads the raw JSON because it is needed when decoding has failed and there is no Block to ask;
// anything but an integer index gives "?".
std::string index_text(const Json& block) {
    if (block.is_object() && block.contains("index") && block["index"].is_number_integer()) {
        return block["index"].dump();
    }
    return "?";
}

// `ok` keeps its default of false and block_hash stays empty, so a refused block offers no hash to
// link to.
BlockCheck refuse(int64_t index, std::string reason) {
    BlockCheck c;
    c.index = index;
    c.reason = std::move(reason);
    return c;
}

}  // namespace

// The checks run in a fixed order and the first failure decides the reason. Nothing is changed or
// stored, so the same block can be checked again after another fetch.
BlockCheck check_block_integrity(const Json& raw, const IntegrityRules& rules,
                                 const std::optional<BlockLink>& previous) {
    chain::Block block;
    try {
        block = chain::Block::from_dict(raw);
    } catch (const std::exception& e) {
        return refuse(0, "Block #" + index_text(raw) + " undecodable: " + e.what());
    }
    const std::string prefix = "Block #" + std::to_string(block.index);
    // All later steps use this recomputed hash: it is compared with the stored one, it is the
    // message the validators must have signed, and it is returned for the next link.
    const std::string computed = block.compute_hash();

    // 1. The header hash, when one is sent.
    const std::string stored =
        raw.value("block_hash", Json("")).is_string() ? raw.value("block_hash", "") : "";
    // A block_hash that is absent or not a string reads as empty and skips only this comparison.
    if (!stored.empty() && stored != computed) {
        return refuse(block.index, prefix + " hash mismatch: computed=" + head(computed, 16) +
                                       "... stored=" + head(stored, 16) + "...");
    }

    // 2. The block follows the one before it.
    if (previous) {
        // Both parts must hold: after block 1 only index 2 will do, and its prev_hash must equal
        // the hash recomputed for block 1.
        if (block.index != previous->index + 1 || block.prev_hash != previous->block_hash) {
            return refuse(block.index, prefix + " does not link: expected index " +
                                           std::to_string(previous->index + 1) + " after " +
                                           head(previous->block_hash, 16) + "..., got prev_hash " +
                                           head(block.prev_hash, 16) + "...");
        }
    }

    // 3. Transactions: each hash recomputed from its content, each signature verified, none twice.
    std::set<std::string> tx_hashes;
    for (std::size_t i = 0; i < block.transactions.size(); ++i) {
        const chain::Transaction& tx = block.transactions[i];
        const std::string tx_prefix = prefix + " TX #" + std::to_string(i);
        const std::string tx_computed = tx.compute_hash();
        // Catches content altered under the old transaction hash, a change that the header
        // comparison above can let through.
        if (tx_computed != tx.tx_hash) {
            return refuse(block.index, tx_prefix + " hash mismatch: computed=" + head(tx_computed, 16) +
                                           "... stored=" + head(tx.tx_hash, 16) + "...");
        }
        if (!tx_hashes.insert(tx.tx_hash).second) {
            return refuse(block.index, tx_prefix + " repeats transaction " + head(tx.tx_hash, 16) + "...");
        }
        // The skip comes after the hash and duplicate checks, so those still hold for the listed
        // senders.
        if (sync_skips_signature(tx.sender) || tx.signature.empty() || tx.public_key.empty()) continue;
        if (!tx.verify_signature()) {
            return refuse(block.index, tx_prefix + " invalid signature from " + head(tx.sender, 20));
        }
    }

    // 4. Validator signatures. Genesis is the same on every node and carries none.
    if (block.index == 0) {
        // Genesis is compared with the built-in block by hash, and min_validator_signatures does
        // not apply to it.
        if (computed != chain::Block::genesis().block_hash) {
            return refuse(block.index, prefix + " is not the genesis block");
        }
    } else {
        std::set<std::string> signers;
        std::map<std::string, std::string> signer_of;  // signature text -> first signer that used it
        for (const auto& entry : block.signatures) {
            if (entry.signature.empty()) {
                return refuse(block.index, prefix + " empty signature from validator " + entry.node_id);
            }
            if (entry.node_id.empty())
                return refuse(block.index, prefix + " signature without a validator id");
            std::string sig;
            try {
                // A decoding error leaves `sig` empty, so the size test below refuses bad hex and
                // wrong lengths alike.
                sig = common::from_hex(entry.signature);
            } catch (const std::exception&) {
            }
            if (sig.size() != crypto::SIGNATURE_SIZE) {
                return refuse(block.index, prefix + " malformed signature from validator " + entry.node_id);
            }
            // The same validator may list its signature twice, but one signature under two names
            // is refused. Without this, copies under invented names would count as several signers
            // where no key is known.
            auto [it, fresh] = signer_of.try_emplace(entry.signature, entry.node_id);
            if (!fresh && it->second != entry.node_id) {
                return refuse(block.index, prefix + " repeats one signature for validators " + it->second +
                                               " and " + entry.node_id);
            }
            if (rules.validator_key) {
                // A validator with no known key still counts as a signer. With a known key, one
                // bad signature refuses the whole block instead of merely not counting.
                if (auto key = rules.validator_key(entry.node_id)) {
                    if (!crypto::verify(computed, sig, *key)) {
                        return refuse(block.index,
                                      prefix + " invalid signature from validator " + entry.node_id);
                    }
                }
            }
            signers.insert(entry.node_id);
        }
        // Entries from v1, v1, v2 and v3 make three signers; three entries from v1 make one, which
        // fails a minimum of two.
        if (signers.size() < rules.min_validator_signatures) {
            return refuse(block.index, prefix + " has " + std::to_string(signers.size()) +
                                           " distinct validator signatures, needs " +
                                           std::to_string(rules.min_validator_signatures));
        }
    }

    BlockCheck ok;
    ok.ok = true;
    ok.index = block.index;
    // The recomputed hash, so the link to the next block rests on the content even when no
    // block_hash was sent.
    ok.block_hash = computed;
    return ok;
}

}  // namespace velk::network
