#pragma once
// The chain's transaction record, its eight kinds and its canonical hash.
//
// A transaction's hash is SHA-256 hex over the canonical JSON text (sorted keys, ", " and ": ", non-ASCII
// written raw) of {"type", "sender", "receiver", "amount", "data", "nonce", "timestamp"}. It is computed
// once at construction and never again: a record rebuilt by from_dict keeps the stored hash, timestamp
// and number kinds, so it hashes as its producer did. Receivers of peer records compare compute_hash()
// with tx_hash before trusting one. A Transaction is a plain value; it has no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace velk::chain {

enum class TxType {
    TRANSFER,
    QUERY_LOCK,
    QUERY_UNLOCK,
    MINT,
    STAKE,
    UNSTAKE,
    REGISTER_NODE,
    COGNITIVE_RESULT,
};

// "transfer", "query_lock", "query_unlock", "mint", "stake", "unstake", "register_node", "cognitive_result".
std::string_view to_wire(TxType type);
// The kind of a wire value, or nothing for an unknown text.
std::optional<TxType> tx_type_from_wire(std::string_view wire);

// An amount as the constructor takes it: integers as they are, doubles cut towards zero (10000.0 gives
// 10000), decimal integer texts read. Throws std::invalid_argument for anything else (or out of range).
int64_t to_amount(const common::Json& value);

struct Transaction {
    TxType tx_type = TxType::TRANSFER;
    std::string sender;
    std::string receiver;
    int64_t amount = 0;                            // micro-kerit
    common::Json data = common::Json::object();    // a map
    int64_t nonce = 0;
    std::string public_key;                        // raw 32-byte Ed25519 key, or empty
    std::string signature;                         // raw 64-byte Ed25519 signature, or empty
    common::Json timestamp = 0.0;                  // epoch seconds; a JSON number, kind kept as received
    std::string tx_hash;                           // 64 lower-case hex, fixed at construction

    // An empty transaction (hash empty); used only by from_dict and containers.
    Transaction() = default;
    // Sets the timestamp from the clock and computes the hash. `data` must be a map (null counts as
    // empty); throws std::invalid_argument otherwise.
    Transaction(TxType tx_type, std::string sender, std::string receiver, int64_t amount = 0,
                common::Json data = common::Json::object(), int64_t nonce = 0, std::string public_key = {},
                std::string signature = {});

    // The timestamp as a double.
    double timestamp_seconds() const;

    // The map the hash is taken over.
    common::Json hash_payload() const;
    // Appends the canonical text of hash_payload() (raw form) to `out`, without building the map.
    void append_hash_text(std::string& out) const;
    // The hash of the current content (does not change tx_hash).
    std::string compute_hash() const;
    // True when tx_hash equals the hash of the current content.
    bool hash_matches() const { return compute_hash() == tx_hash; }

    // Sets `signature` to the Ed25519 signature of the ASCII hex tx_hash. Throws std::invalid_argument
    // for a private key that is not 32 bytes. Does not set public_key.
    void sign(std::string_view private_key);
    // False when the key or signature is empty; otherwise the Ed25519 check over the ASCII hex tx_hash.
    bool verify_signature() const noexcept;

    // Keys in order: "tx_hash", "type", "sender", "receiver", "amount", "data", "nonce", "timestamp", then
    // "public_key" and "signature" (standard Base64) only when non-empty.
    common::Json to_dict() const;
    // Rebuilds from that form, keeping the stored hash and timestamp. Throws std::invalid_argument when
    // "type" is not a wire value, "sender", "receiver", "timestamp" or "tx_hash" is missing or of the
    // wrong kind, a field has the wrong kind, or a Base64 field does not decode.
    static Transaction from_dict(const common::Json& d);

    // "TX(transfer treasury→abc 1.00 Kerit)": kind, first 8 characters of sender and receiver, Kerit.
    std::string str() const;
};

}  // namespace velk::chain
