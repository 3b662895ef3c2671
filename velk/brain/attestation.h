#pragma once
// Hardware attestation: a joining node presents salted hashes of its CPU, disk or volume identity, memory
// class, network hardware and boot identity; the registry admits one node per fingerprint and refuses a
// node whose component hashes already belong to other nodes beyond a threshold, softened by stake.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "velk/brain/system_reader.h"

namespace common {
class ObjectText;
}

namespace velk::brain {

struct HardwareFingerprint {
    std::string fingerprint_hash;  // SHA-256 hex of the five parts joined by "|"
    std::string platform_family;
    std::string cpu_signature;
    std::string disk_signature;
    std::string memory_class;  // not hashed
    std::string network_signature;
    std::string boot_signature;
    double timestamp = 0.0;
    int64_t version = 1;

    common::Json to_dict() const;
    // Reads the keys of to_dict (missing texts empty, version 1). Throws std::invalid_argument for an unknown
    // key or a value of the wrong kind, so a route can refuse the request.
    static HardwareFingerprint from_dict(const common::Json& d);
};

// First 24 hex of SHA-256 of salt + ":" + text.
std::string hash_component(const std::string& text, const std::string& salt);
// The memory tier of a total in MB: "512MB" ... "131072MB", "131072MB+" above, "unknown" for 0.
std::string memory_class(double total_mb);
// The fingerprint of the machine `reader` describes (the real one by default), salted with `salt`.
HardwareFingerprint generate_fingerprint(const std::string& salt = "", const SystemReader* reader = nullptr);

struct AttestationResult {
    bool valid = false;
    std::optional<HardwareFingerprint> fingerprint;
    std::string reason;
    double sybil_score = 0.0;
    std::vector<std::string> similar_nodes;
};

// Owned by the brain orchestrator; safe to call from any thread (registration routes).
class AttestationRegistry {
  public:
    static constexpr double SYBIL_THRESHOLD = 0.7;
    static constexpr double COMPONENT_MATCH_WEIGHT = 0.25;
    static constexpr double FINGERPRINT_EXACT_MATCH = 1.0;
    static constexpr std::size_t MAX_NODES_PER_FINGERPRINT = 1;

    AttestationResult attest(const std::string& node_id, const HardwareFingerprint& fingerprint, int64_t stake = 0);
    void revoke(const std::string& node_id);
    std::optional<HardwareFingerprint> get_fingerprint(const std::string& node_id) const;
    bool is_attested(const std::string& node_id) const;
    // {"registered_nodes", "unique_fingerprints", "verified_total", "rejected_total", "rejection_reasons"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    void remove_entries_locked(const std::string& node_id);

    mutable std::mutex mu_;  // guards everything below
    std::map<std::string, HardwareFingerprint> nodes_;
    std::map<std::string, std::set<std::string>> by_fingerprint_;
    std::map<std::string, std::set<std::string>> by_component_;  // "name:value" -> node ids
    std::map<std::string, std::string> rejections_;
    int64_t verified_total_ = 0;
    int64_t rejected_total_ = 0;
};

}  // namespace velk::brain
