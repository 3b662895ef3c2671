#pragma once
// The gossip layer: the signed peer message envelope with its thirteen kinds, a node's signing identity, and
// the peer table that receives envelopes (de-duplication, signature check, rate limit, handlers by kind) and
// passes them on with a time to live. Envelopes travel as JSON over HTTP POST to "/node/p2p/receive".
//
// The envelope hash is SHA-256 hex over the canonical JSON text (sorted keys, ASCII-escaped) of
// {"type", "sender", "payload", "msg_id", "timestamp"}; ttl and signature are outside it, so lowering the ttl
// on the way keeps the signature valid. The signature is Ed25519 over the ASCII bytes of that hex hash.
//
// Threads: P2PMessage and P2PNode are plain values. Every P2PNetwork member may be called from any thread;
// handlers and sends run outside its lock.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "velk/crypto/keys.h"

namespace velk::network {

enum class MessageType {
    QUERY,
    ANSWER,
    CONSENSUS,
    HEARTBEAT,
    PEER_EXCHANGE,
    BLOCK_ANNOUNCE,
    TX_BROADCAST,
    VOTE_REQUEST,
    VOTE_RESPONSE,
    SIGNAL_ACTIVATE,
    SIGNAL_RESULT,
    SIGNAL_CAPABILITY,
    SIGNAL_BRAIN_HEARTBEAT,
};

// "query", "answer", ..., "signal_brain_hb".
std::string_view to_wire(MessageType type);
std::optional<MessageType> message_type_from_wire(std::string_view wire);
// "MessageType.QUERY" and so on, as log lines name a kind.
std::string qualified_name(MessageType type);

struct P2PMessage {
    MessageType msg_type = MessageType::HEARTBEAT;
    std::string sender;
    common::Json payload = common::Json::object();
    std::string msg_id;
    common::Json timestamp = 0.0;  // epoch seconds; a JSON number, kind kept as received
    std::string signature;         // raw 64 bytes, empty until signed
    int64_t ttl = 5;

    // A new unsigned envelope: fresh id (12 characters of a random UUID's text), timestamp now, ttl 5.
    static P2PMessage create(MessageType type, std::string sender, common::Json payload);

    std::string compute_hash() const;
    // Throws std::invalid_argument for a private key that is not 32 bytes.
    void sign(std::string_view private_key);
    bool verify(std::string_view public_key) const noexcept;

    // Keys in order: "msg_type", "sender", "payload", "msg_id", "timestamp", "signature" (Base64, empty text
    // when unsigned), "ttl".
    common::Json to_dict() const;
    // "msg_type" and "sender" are required; "payload" defaults to {}, "msg_id" to "", "timestamp" to 0, "ttl"
    // to 5. Throws std::invalid_argument for a missing or unknown kind, a field of the wrong kind, or a
    // signature that is not Base64.
    static P2PMessage from_dict(const common::Json& d);
};

struct PeerInfo {
    std::string node_id;
    std::string address;     // host + ":" + port
    std::string public_key;  // raw 32 bytes, may be empty
    double last_seen = 0.0;
    int64_t reputation = 500;  // 0..1000
    bool is_active = true;
    int64_t failed_count = 0;
    std::string version;

    // A peer first seen now.
    PeerInfo(std::string node_id = {}, std::string address = {}, std::string public_key = {},
             double last_seen = common::now());
    // {"node_id", "address", "public_key" (hex, "" without a key), "last_seen", "reputation", "is_active"}.
    common::Json to_dict() const;
};

// A signing identity: node id, address and a fresh Ed25519 pair made at construction.
struct P2PNode {
    std::string node_id;
    std::string address;
    crypto::KeyPair keys;  // private half wiped on destruction

    explicit P2PNode(std::string node_id, std::string address = {});
    const std::string& public_key() const { return keys.public_key; }
    // A new envelope from this node, signed with its key.
    P2PMessage create_message(MessageType type, common::Json payload) const;
};

class P2PNetwork {
  public:
    using Handler = std::function<void(const P2PMessage&)>;
    // Delivers one envelope to one peer; true when the peer answered with status 200.
    using Sender = std::function<bool(const PeerInfo&, const P2PMessage&)>;

    struct Options {
        std::size_t max_peers = 50;
        common::Clock clock = common::system_clock();
        Sender sender;  // default: HTTP POST to the peer's "/node/p2p/receive", 10 s
        double send_timeout = 10.0;
    };

    explicit P2PNetwork(P2PNode node);
    P2PNetwork(P2PNode node, Options options);

    const P2PNode& node() const { return node_; }

    // Refuses its own id; replaces a known id; when full, evicts the lowest-reputation peer if the newcomer's
    // reputation is higher, else refuses.
    bool add_peer(const PeerInfo& peer);
    void remove_peer(const std::string& node_id);
    std::optional<PeerInfo> get_peer(const std::string& node_id) const;
    std::size_t peer_count() const;
    std::vector<PeerInfo> active_peers() const;

    // Appends a handler for a kind (handlers run in registration order).
    void on_message(MessageType type, Handler handler);

    // Receives an envelope; true when accepted. `source` names where it came from (the relaying peer's node
    // id or the client address), when known: rate limits and penalties for forged envelopes fall on it, never
    // on the sender the envelope names. In order: a seen id is refused; the source's rate limit; the
    // signature must verify under the named sender's known key (a refusal records nothing about that sender
    // and leaves the id unseen, so the genuine envelope still gets through); then the id is marked seen, the
    // verified sender's rate limit applies, its peer entry is refreshed, handlers run, and with ttl above 1 a
    // copy with ttl - 1 goes to every active peer except the sender.
    bool receive_message(const P2PMessage& msg, const std::string& source = {});

    // Marks the id seen and sends to every active peer except `exclude`.
    void broadcast(const P2PMessage& msg, const std::optional<std::string>& exclude = std::nullopt);
    P2PMessage broadcast_block(const common::Json& block_dict);
    P2PMessage broadcast_tx(const common::Json& tx_dict);
    // Broadcasts PEER_EXCHANGE with the first 20 active peers; returns the active peers (no answers awaited).
    std::vector<PeerInfo> request_peers();
    void heartbeat();
    // Marks inactive every peer not seen for more than `timeout` seconds.
    void prune_inactive(double timeout = 300.0);
    // {"node_id", "peers", "active_peers", "seen_messages", "handlers": wire value -> count}.
    common::Json stats() const;

    static constexpr std::size_t SEEN_LIMIT = 10000;
    static constexpr std::size_t SEEN_KEEP = 5000;
    static constexpr std::size_t RATE_LIMIT = 100;
    static constexpr double RATE_WINDOW_S = 60.0;

  private:
    void mark_seen_locked(const std::string& msg_id);
    // True when `key` already has RATE_LIMIT arrivals in the window; otherwise records one arrival.
    bool rate_limited_locked(std::map<std::string, std::deque<double>>& table, const std::string& key,
                             double now);
    void send_to(const std::vector<PeerInfo>& targets, const P2PMessage& msg);
    PeerInfo* find_locked(const std::string& node_id);
    PeerInfo* find_source_locked(const std::string& source);

    P2PNode node_;
    Options options_;

    mutable std::mutex
        mu_;  // guards peers_, seen_, seen_order_, handlers_, sender_arrivals_, source_arrivals_
    std::vector<PeerInfo> peers_;  // insertion order
    std::unordered_set<std::string> seen_;
    std::deque<std::string> seen_order_;  // oldest first, for cutting the set
    std::map<MessageType, std::vector<Handler>> handlers_;
    std::map<std::string, std::deque<double>> sender_arrivals_;
    std::map<std::string, std::deque<double>> source_arrivals_;
};

// POSTs the envelope's wire form to scheme://address/node/p2p/receive (https under the network's domain).
bool http_send_envelope(const PeerInfo& peer, const P2PMessage& msg, double timeout_s);

}  // namespace velk::network
