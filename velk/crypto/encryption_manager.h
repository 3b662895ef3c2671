#pragma once
// Private channels between nodes and a key per query on each channel. Every registered node id has an
// X25519 pair; a channel key is agreed between two registered nodes (both directions stored, equal by the
// symmetry of X25519); per query a session key HMAC-SHA256(channel key, "session:" + query id) seals query
// and answer texts with AES-256-GCM. All keys live in memory only and are wiped when dropped.
//
// Threads: every member may be called from any thread; one mutex guards the key tables.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/json.h"
#include "velk/crypto/encryption.h"
#include "velk/crypto/keys.h"

namespace common {
class ObjectText;
}

namespace velk::crypto {

class EncryptionManager {
  public:
    // `clock` decides when sessions expire (tests move it).
    explicit EncryptionManager(common::Clock clock = common::system_clock());
    ~EncryptionManager();
    EncryptionManager(const EncryptionManager&) = delete;
    EncryptionManager& operator=(const EncryptionManager&) = delete;

    // A fresh X25519 pair for the id (replacing an earlier one; existing channels stay). Returns the public
    // key.
    std::string register_node(const std::string& node_id);
    std::optional<std::string> get_public_key(const std::string& node_id) const;
    // False when either node has no pair; otherwise stores "a:b" and "b:a" channel keys and returns true.
    bool establish_channel(const std::string& node_a, const std::string& node_b);

    // Seals a query text for sender -> receiver (establishing the channel when missing); the session key is
    // stored as the query's one session (replacing an earlier one). Nothing when a node is not registered.
    std::optional<std::string> encrypt_query(std::string_view text, const std::string& query_id,
                                             const std::string& sender, const std::string& receiver);
    // Opens with the query's live session key, else with the key derived again from the channel. Nothing
    // when neither opens it or the channel is missing.
    std::optional<std::string> decrypt_query(std::string_view blob, const std::string& query_id,
                                             const std::string& sender, const std::string& receiver);
    // The same operations for answer texts.
    std::optional<std::string> encrypt_answer(std::string_view text, const std::string& query_id,
                                              const std::string& sender, const std::string& receiver);
    std::optional<std::string> decrypt_answer(std::string_view blob, const std::string& query_id,
                                              const std::string& sender, const std::string& receiver);

    // A fresh pair for a registered node; every channel of which it is one end is dropped (channels of other
    // nodes whose ids merely contain this id stay). Nothing for an unregistered id.
    std::optional<std::string> rotate_keys(const std::string& node_id);
    // Removes the sessions whose lifetime has passed; returns how many.
    int cleanup_expired_sessions();
    // {"registered_nodes", "active_channels" (both directions counted), "active_sessions", "key_rotations"}.
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

    // The channel name of a pair: sender + ":" + receiver.
    static std::string channel_name(const std::string& sender, const std::string& receiver);

  private:
    using Channel = std::pair<std::string, std::string>;  // (sender, receiver)

    bool establish_locked(const std::string& node_a, const std::string& node_b);
    std::optional<std::string> seal(std::string_view text, const std::string& query_id,
                                    const std::string& sender, const std::string& receiver);
    std::optional<std::string> open(std::string_view blob, const std::string& query_id,
                                    const std::string& sender, const std::string& receiver);

    common::Clock clock_;
    mutable std::mutex mu_;  // guards exchange_keys_, channels_, sessions_, rotations_
    std::map<std::string, KeyPair> exchange_keys_;
    // Keyed by the pair rather than the joined name, so ids containing ':' or each other never collide.
    std::map<Channel, std::string> channels_;
    std::map<std::string, SessionKey> sessions_;
    int64_t rotations_ = 0;
};

// The process-wide manager, created on first call and never destroyed.
EncryptionManager& get_encryption_manager();

}  // namespace velk::crypto
