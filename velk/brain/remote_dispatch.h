#pragma once
// Remote fragment dispatch: one fragment goes to one peer over the HTTP transport. Peers that run the brain
// layer get the sealed fragment at POST /brain/signal/activate and answer with a fragment result; older peers
// get a small vector computation at POST /node/compute while this node computes the fragment itself and
// credits the result to the peer.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "velk/brain/fragment.h"
#include "velk/network/transport.h"

namespace common {
class ObjectText;
}

namespace velk::brain {

// Computes one task on this node: (task type, payload) -> result map.
using ComputeHandler = std::function<common::Json(const std::string& task_type, const common::Json& payload)>;
// The X25519 public key (64 hex) a peer exchanges keys with, when known.
using ExchangeKeyLookup = std::function<std::optional<std::string>(const network::RemotePeer& peer)>;

// HKDF info label of wrapped fragment keys: VELK_FRAGMENT_KEY_INFO, default "velk-fragment-v1"; 16 ASCII
// characters, distinct from the channel label.
std::string fragment_key_info();
// The legacy credit vector: the first 8 bytes of SHA-256 of the query id, each / 255.0.
common::Json legacy_credit_vector(const std::string& query_id);

struct WrappedKey {
    std::string wrapped_key;  // Base64 of ciphertext || tag || nonce
    std::string eph_pubkey;   // hex of the ephemeral X25519 public key
};
// Seals a fragment key for the holder of `peer_public` (32 raw bytes). Throws on bad keys.
WrappedKey wrap_fragment_key(const std::string& fragment_key, const std::string& peer_public);
// The receiving side: the fragment key, or nothing when the parts do not open under `my_private`.
std::optional<std::string> unwrap_fragment_key(const std::string& wrapped_key_b64, const std::string& eph_pubkey_hex,
                                               const std::string& my_private);

// Called from the brain orchestrator's dispatch pool: every method is safe from any thread, and no lock is
// held during network I/O.
class RemoteDispatcher {
  public:
    // A probe that got no usable reply is retried after this long; a reply is kept for the process's life.
    static constexpr double FAILED_PROBE_TTL_S = 180.0;

    explicit RemoteDispatcher(common::Clock clock = common::system_clock());

    // Copies of a transport share its peer table. Set before the pool uses the dispatcher.
    void wire_transport(const network::HTTPTransport& transport);
    bool has_transport() const;
    // The peer that serves a brain node: the alive transport peer with that id, else one of the alive peers
    // chosen by a hash of the id (stable for the process's life); nothing without a transport or alive peer.
    std::optional<network::RemotePeer> peer_for_node(const std::string& node_id) const;
    void set_exchange_key_lookup(ExchangeKeyLookup lookup);

    // "brain" or "legacy".
    std::string detect_peer_capability(const network::RemotePeer& peer);
    // Nothing when no transport is wired; transport failures give unsuccessful results, never errors.
    std::optional<FragmentResult> dispatch_fragment(const TaskFragment& fragment, const network::RemotePeer& peer,
                                                    const std::optional<std::string>& fragment_key = std::nullopt,
                                                    const ComputeHandler& compute_handler = {});
    std::vector<FragmentResult> dispatch_to_multiple(const TaskFragment& fragment,
                                                     const std::vector<network::RemotePeer>& peers,
                                                     const std::optional<std::string>& fragment_key = std::nullopt,
                                                     const ComputeHandler& compute_handler = {});
    // {"total_dispatches", "brain_dispatches", "legacy_dispatches", "errors", "peer_capabilities"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

    // The activation body for a fragment (with key material when the peer's exchange key is known).
    common::Json activation_body(const TaskFragment& fragment, const network::RemotePeer& peer,
                                 const std::optional<std::string>& fragment_key) const;

  private:
    struct Probe {
        std::string protocol;
        bool failed = false;  // no reply: retried after FAILED_PROBE_TTL_S
        double at = 0.0;
    };
    FragmentResult brain_dispatch(const TaskFragment& fragment, const network::RemotePeer& peer,
                                  const std::optional<std::string>& fragment_key);
    FragmentResult legacy_dispatch(const TaskFragment& fragment, const network::RemotePeer& peer,
                                   const std::optional<std::string>& fragment_key, const ComputeHandler& handler);
    std::optional<network::HTTPTransport> transport() const;

    common::Clock clock_;
    mutable std::mutex mu_;  // guards everything below
    std::optional<network::HTTPTransport> transport_;
    ExchangeKeyLookup key_lookup_;
    std::map<std::string, Probe> capabilities_;
    int64_t total_ = 0;
    int64_t brain_ = 0;
    int64_t legacy_ = 0;
    int64_t errors_ = 0;
};

}  // namespace velk::brain
