#pragma once
// The chain's block record and its canonical hash.
//
// A block's hash is SHA-256 hex over the canonical JSON text (sorted keys, ", " and ": ", non-ASCII
// escaped as \uXXXX) of the header {"index", "prev_hash", "tx_hashes", "validator", "timestamp"}.
// Signatures, the aggregate and the transactions' contents beyond their hashes are outside the header,
// so votes added later leave the hash unchanged. A record rebuilt by from_dict keeps its stored hash
// and timestamp; receivers compare compute_hash() with block_hash before trusting one.
// A Block is a plain value; it has no locks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "velk/chain/transaction.h"

namespace velk::chain {

// One validator vote: the node id and its Ed25519 signature as 128 lower-case hex characters.
struct BlockSignature {
    std::string node_id;
    std::string signature;
};

inline constexpr std::string_view GENESIS_PREV_HASH =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct Block {
    int64_t index = 0;
    std::string prev_hash;
    std::vector<Transaction> transactions;
    std::string validator;
    common::Json timestamp = 0.0;             // epoch seconds; a JSON number, kind kept as received
    std::vector<BlockSignature> signatures;   // in the order added
    std::string aggregated_signature;         // in memory only: neither hashed nor in the dictionary form
    std::string block_hash;                   // 64 lower-case hex, fixed at construction

    Block() = default;
    // Sets the timestamp from the clock and computes the hash.
    Block(int64_t index, std::string prev_hash, std::vector<Transaction> transactions = {},
          std::string validator = {});

    // Block 0: prev_hash of 64 "0", validator "genesis", no transactions, timestamp 0.0, so every node
    // has the same genesis block.
    static Block genesis();

    double timestamp_seconds() const;
    std::size_t tx_count() const { return transactions.size(); }
    int64_t total_amount() const;

    // The header map the hash is taken over.
    common::Json header() const;
    // The hash of the current header (does not change block_hash).
    std::string compute_hash() const;
    bool hash_matches() const { return compute_hash() == block_hash; }

    // Appends {"node_id", "signature"}.
    void add_signature(std::string node_id, std::string signature_hex);

    // Keys in order: "index", "block_hash", "prev_hash", "transactions", "validator", "timestamp",
    // "signatures", "tx_count".
    common::Json to_dict() const;
    // Rebuilds from that form: transactions through Transaction::from_dict; "timestamp" (default 0),
    // "signatures" (default empty) and "block_hash" taken from the map (recomputed only when absent).
    // Throws std::invalid_argument when "index" or "prev_hash" is missing, a field has the wrong kind, or a
    // transaction does not decode.
    static Block from_dict(const common::Json& d);

    // "Block(#3 txs=2 hash=0123456789ab)".
    std::string str() const;
};

}  // namespace velk::chain
