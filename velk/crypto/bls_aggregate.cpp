/*
 * Gathers signatures per message hash, checks each on arrival, and condenses the accepted set into
 * a Merkle root against which single signers can later be tested. add_signature fills pending_,
 * aggregate turns those entries into a stored proof, and verify_membership needs both, so it
 * answers false before aggregate and after cleanup. Leaves stand in arrival order, so the root
 * depends on the order in which signatures came in. One mutex guards both maps and the counters.
 */
#include "velk/crypto/bls_aggregate.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/clock.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/random.h"
#include "common/report_text.h"
#include "velk/crypto/keys.h"

namespace velk::crypto {
namespace {

spdlog::logger& bls_aggregate_log() { return common::logger("velk.crypto.bls_aggregate"); }

// The string is built on first use and never deleted, so the reference stays valid even while
// other statics are being destroyed.
const std::string& padding_leaf() {
    static const std::string* p = new std::string(common::sha256("padding"));
    return *p;
}

// Doubles from 1, so 0 and 1 both give 1, 5 gives 8, and 8 stays 8.
std::size_t next_power_of_two(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Uniform choice of k distinct entries (partial Fisher-Yates over indexes).
std::vector<SignatureEntry> sample(const std::vector<SignatureEntry>& entries, std::size_t k) {
    // Shuffling indexes leaves the caller's entries in order and copies only the chosen ones.
    std::vector<std::size_t> idx(entries.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::vector<SignatureEntry> out;
    for (std::size_t i = 0; i < k && i < idx.size(); ++i) {
        const std::size_t span = idx.size() - i;
        // j comes from the part not yet chosen. With 5 entries and i = 2 the span is 3, so j is 2,
        // 3 or 4; an index already swapped to the front cannot be drawn again.
        const std::size_t j = i + static_cast<std::size_t>(common::random_u64() % span);
        std::swap(idx[i], idx[j]);
        out.push_back(entries[idx[i]]);
    }
    return out;
}

}  // namespace

// aggregate (through SignatureEntry::leaf_hash) and verify_membership both get their leaves here,
// so the two sides cannot drift apart. Changing the text changes every root.
std::string signature_leaf_hash(std::string_view node_id, std::string_view signature,
                                std::string_view message_hash) {
    std::string text;
    text.reserve(node_id.size() + 2 * signature.size() + message_hash.size() + 2);
    text.append(node_id).append(":").append(common::to_hex(signature)).append(":").append(message_hash);
    return common::sha256(text);
}

std::string SignatureEntry::leaf_hash() const {
    return signature_leaf_hash(node_id, signature, message_hash);
}

MerkleTree build_merkle_tree(const std::vector<std::string>& leaves) {
    MerkleTree tree;
    if (leaves.empty()) {
        tree.root = common::sha256("empty");
        tree.layers.emplace_back();
        return tree;
    }
    std::vector<std::string> layer = leaves;
    // Five leaves become eight, three of them padding. From a power of two each layer halves
    // evenly (8, 4, 2, 1), so the pairing loop never leaves a node without a partner.
    layer.resize(next_power_of_two(layer.size()), padding_leaf());
    tree.layers.push_back(layer);
    while (tree.layers.back().size() > 1) {
        // This reference points into tree.layers, which push_back may reallocate, so next is
        // completed first and below is not used after the push.
        const auto& below = tree.layers.back();
        std::vector<std::string> next;
        next.reserve(below.size() / 2);
        for (std::size_t i = 0; i + 1 < below.size(); i += 2)
            next.push_back(common::sha256(below[i] + below[i + 1]));
        tree.layers.push_back(std::move(next));
    }
    tree.root = tree.layers.back().front();
    return tree;
}

int64_t AggregatedSignature::compact_size_bytes() const {
    // Counts only the root and the id list; the message hash, timestamp, samples and layers are
    // left out of the figure.
    common::Json ids = common::Json::array();
    for (const auto& id : signer_ids) ids.push_back(id);
    return 32 + static_cast<int64_t>(common::dumps(ids).size());
}

int64_t AggregatedSignature::raw_size_bytes() const { return signer_count * 64; }

common::Json AggregatedSignature::to_dict() const {
    common::Json ids = common::Json::array();
    for (const auto& id : signer_ids) ids.push_back(id);
    // The root is raw bytes, which need not be valid UTF-8 for a JSON string, so it travels as
    // Base64; message_hash is already hex text.
    return common::Json{
        {"message_hash", message_hash}, {"merkle_root", common::base64_encode(merkle_root)},
        {"signer_count", signer_count}, {"signer_ids", ids},
        {"timestamp", timestamp},       {"sample_count", static_cast<int64_t>(sample_signatures.size())}};
}

AggregatedSignature AggregatedSignature::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("aggregated signature must be a map");
    for (const char* key : {"message_hash", "merkle_root", "signer_count"}) {
        if (!d.contains(key)) throw std::invalid_argument(std::string("missing key: ") + key);
    }
    AggregatedSignature a;
    // A value of the wrong JSON type raises a Json exception, which is rethrown below as
    // std::invalid_argument, so callers see the same type as for a missing key.
    try {
        a.message_hash = d.at("message_hash").get<std::string>();
        a.merkle_root = common::base64_decode(d.at("merkle_root").get<std::string>());
        a.signer_count = d.at("signer_count").get<int64_t>();
        if (d.contains("signer_ids")) {
            for (const auto& id : d.at("signer_ids")) a.signer_ids.push_back(id.get<std::string>());
        }
        a.timestamp = d.contains("timestamp") ? d.at("timestamp").get<double>() : 0.0;
    } catch (const common::Json::exception& e) {
        throw std::invalid_argument(std::string("bad aggregated signature: ") + e.what());
    }
    return a;
}

std::size_t SignatureAggregator::add_signature(const std::string& node_id, const std::string& signature,
                                               const std::string& public_key,
                                               const std::string& message_hash) {
    const std::string hash_bytes = common::from_hex(message_hash);  // throws on text that is not hex
    // A signer may have signed either the hex text or the decoded digest; the second check runs
    // only if the first fails. Both use just the arguments, so they run before the lock and do not
    // hold up other threads.
    const bool valid =
        verify(message_hash, signature, public_key) || verify(hash_bytes, signature, public_key);

    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(message_hash);
    // Looked up with find rather than operator[], so a rejected signature does not create an empty
    // entry that stats would count as a pending message.
    const std::size_t count = it == pending_.end() ? 0 : it->second.size();
    if (!valid) {
        bls_aggregate_log().warn("{}", "Invalid signature from " + node_id + " — rejected");
        return count;
    }
    auto& entries = pending_[message_hash];
    // The first accepted signature of a node wins. Returning here also leaves total_received_
    // alone, so that counter covers accepted, distinct entries only.
    for (const auto& e : entries) {
        if (e.node_id == node_id) return entries.size();
    }
    entries.push_back(SignatureEntry{node_id, signature, public_key, message_hash, common::now()});
    ++total_received_;
    return entries.size();
}

// The pending entries stay in place, so more signatures can arrive afterwards. Another call then
// builds a proof over the larger set, replaces the stored one and counts as a further aggregation.
std::optional<AggregatedSignature> SignatureAggregator::aggregate(const std::string& message_hash) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(message_hash);
    if (it == pending_.end() || it->second.empty()) return std::nullopt;
    const auto& entries = it->second;

    std::vector<std::string> leaves;
    leaves.reserve(entries.size());
    AggregatedSignature proof;
    proof.message_hash = message_hash;
    // Leaf i and signer_ids[i] must come from the same entry, because verify_membership uses an
    // id's index in signer_ids as its leaf position.
    for (const auto& e : entries) {
        leaves.push_back(e.leaf_hash());
        proof.signer_ids.push_back(e.node_id);
    }
    MerkleTree tree = build_merkle_tree(leaves);
    proof.merkle_root = tree.root;
    proof.layers = std::move(tree.layers);
    proof.signer_count = static_cast<int64_t>(entries.size());
    proof.timestamp = common::now();
    proof.sample_signatures = sample(entries, std::min(SAMPLE_COUNT, entries.size()));

    // The stored copy keeps the layers, from which verify_membership reads the sibling hashes.
    proofs_[message_hash] = proof;
    ++total_aggregations_;

    const int64_t compact = proof.compact_size_bytes();
    const int64_t raw = proof.raw_size_bytes();
    // For five signers validator-0 to validator-4 this is 320 / 107, about 2.99.
    const double ratio = static_cast<double>(raw) / static_cast<double>(std::max<int64_t>(1, compact));
    bls_aggregate_log().info("{}", "Aggregated " + std::to_string(proof.signer_count) + " signatures → " +
                                       std::to_string(compact) + " bytes (was " + std::to_string(raw) +
                                       " bytes, " + common::fixed_text(ratio, 1) + "x reduction)");
    return proof;
}

bool SignatureAggregator::verify_membership(const std::string& message_hash, const std::string& node_id,
                                            const std::string& signature) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto proof_it = proofs_.find(message_hash);
    auto pending_it = pending_.find(message_hash);
    if (proof_it == proofs_.end() || pending_it == pending_.end()) return false;
    const auto& entries = pending_it->second;
    if (std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return e.node_id == node_id; })) {
        return false;
    }
    const AggregatedSignature& proof = proof_it->second;
    // A node whose signature came in after the last aggregate is pending but not in signer_ids, so
    // it gets false until aggregate runs again.
    const auto pos_it = std::find(proof.signer_ids.begin(), proof.signer_ids.end(), node_id);
    if (pos_it == proof.signer_ids.end() || proof.layers.empty()) return false;
    std::size_t pos = static_cast<std::size_t>(pos_it - proof.signer_ids.begin());
    if (pos >= proof.layers.front().size()) return false;

    // The leaf comes from the signature we were given, so a forged signature folds to another root.
    std::string current = signature_leaf_hash(node_id, signature, message_hash);
    // Climbs one layer per step and stops below the root layer. The fifth of five signers starts
    // at position 4 of 8 and takes sibling 5, then from position 2 sibling 3, then from position 1
    // the left sibling 0, which yields the root.
    for (std::size_t level = 0; level + 1 < proof.layers.size(); ++level) {
        const auto& layer = proof.layers[level];
        // An even position is a left child, an odd one a right child. The joining order must match
        // build_merkle_tree, since swapping the halves gives another hash.
        if (pos % 2 == 0) {
            if (pos + 1 < layer.size()) current = common::sha256(current + layer[pos + 1]);
        } else {
            current = common::sha256(layer[pos - 1] + current);
        }
        pos /= 2;
    }
    return current == proof.merkle_root;
}

// Entries leave the two maps only here, so a hash that is finished with keeps its signatures and
// proof in memory until this is called. The running totals are not reduced.
void SignatureAggregator::cleanup(const std::string& message_hash) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(message_hash);
    proofs_.erase(message_hash);
}

common::Json SignatureAggregator::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    return common::Json{{"total_signatures_received", total_received_},
                        {"total_aggregations", total_aggregations_},
                        {"pending_messages", static_cast<int64_t>(pending_.size())},
                        {"stored_aggregates", static_cast<int64_t>(proofs_.size())}};
}

// Takes the lock itself instead of calling stats() under it, as std::mutex cannot be locked twice
// by one thread. Names and figures have to be kept in step with stats() by hand.
void SignatureAggregator::write_stats(common::ObjectText& o) const {
    std::lock_guard<std::mutex> lock(mu_);
    o.field("total_signatures_received", total_received_)
        .field("total_aggregations", total_aggregations_)
        .field("pending_messages", pending_.size())
        .field("stored_aggregates", proofs_.size());
}

}  // namespace velk::crypto
