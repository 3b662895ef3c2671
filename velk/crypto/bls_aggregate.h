#pragma once
// Signature aggregator: condenses many Ed25519 signatures over one message into a compact proof, a Merkle
// root over one leaf per signer plus the signer list and a few sample signatures. This is not a pairing
// scheme: every signature is checked on entry and the root only commits to the accepted set.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace common {
class ObjectText;
}

namespace velk::crypto {

// One accepted signature. Raw bytes: `signature` 64, `public_key` 32; `message_hash` is hex text.
struct SignatureEntry {
    std::string node_id;
    std::string signature;
    std::string public_key;
    std::string message_hash;
    double timestamp = 0.0;

    // SHA-256 (32 raw bytes) of node_id + ":" + hex(signature) + ":" + message_hash.
    std::string leaf_hash() const;
};

// The leaf hash of a signer, computed from its parts (what verify_membership recomputes).
std::string signature_leaf_hash(std::string_view node_id, std::string_view signature,
                                std::string_view message_hash);

// A Merkle tree over 32-byte leaves. layers[0] holds the (padded) leaves, the last layer the root.
struct MerkleTree {
    std::string root;
    std::vector<std::vector<std::string>> layers;
};

// No leaves: root SHA-256("empty") and one empty layer. Otherwise the leaves are padded with
// SHA-256("padding") to the next power of two and pairs are hashed as SHA-256(left || right).
MerkleTree build_merkle_tree(const std::vector<std::string>& leaves);

struct AggregatedSignature {
    std::string message_hash;
    std::string merkle_root;  // 32 raw bytes
    int64_t signer_count = 0;
    std::vector<std::string> signer_ids;  // arrival order
    double timestamp = 0.0;
    std::vector<SignatureEntry> sample_signatures;  // at most SAMPLE_COUNT
    std::vector<std::vector<std::string>> layers;   // kept in memory only, for membership proofs

    // 32 + byte length of the signer-id list as ASCII-escaped JSON text.
    int64_t compact_size_bytes() const;
    // signer_count x 64.
    int64_t raw_size_bytes() const;

    // {"message_hash", "merkle_root" (Base64), "signer_count", "signer_ids", "timestamp", "sample_count"}.
    common::Json to_dict() const;
    // signer_ids default to [], timestamp to 0.0; samples and layers are not carried.
    // Throws std::invalid_argument on a missing key or bad Base64.
    static AggregatedSignature from_dict(const common::Json& d);
};

// Collects signatures per message hash and aggregates them. Safe to call from any thread.
class SignatureAggregator {
  public:
    static constexpr std::size_t SAMPLE_COUNT = 3;

    // Verifies `signature` (64 raw bytes) under `public_key` (32 raw bytes) over the ASCII hex text of
    // `message_hash`, else over the bytes it decodes to. Returns the number of entries pending for the
    // hash; an invalid signature (logged) or a second signature of one node leaves the count unchanged.
    // Throws std::invalid_argument when `message_hash` is not hex text.
    std::size_t add_signature(const std::string& node_id, const std::string& signature,
                              const std::string& public_key, const std::string& message_hash);

    // Builds, stores and returns the proof over the pending entries; nothing when none are pending.
    std::optional<AggregatedSignature> aggregate(const std::string& message_hash);

    // True when the stored proof of the hash contains a leaf for `node_id` made from exactly this
    // `signature` (64 raw bytes): the leaf is recomputed from it and folded up to the stored root.
    bool verify_membership(const std::string& message_hash, const std::string& node_id,
                           const std::string& signature) const;

    // Forgets the pending entries and the stored proof of the hash.
    void cleanup(const std::string& message_hash);

    // {"total_signatures_received", "total_aggregations", "pending_messages", "stored_aggregates"}.
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    mutable std::mutex mu_;  // guards everything below
    std::map<std::string, std::vector<SignatureEntry>> pending_;
    std::map<std::string, AggregatedSignature> proofs_;
    int64_t total_received_ = 0;
    int64_t total_aggregations_ = 0;
};

}  // namespace velk::crypto
