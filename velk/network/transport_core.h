#pragma once
// Internal to the transport: the shared table behind every copy of an HTTPTransport, and the peer cache file.
// Not for use outside velk/network.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "velk/network/transport.h"

namespace velk::network::detail {

struct TransportCore {
    explicit TransportCore(TransportOptions opts);

    double now() const { return options.clock(); }

    // One HTTP exchange with a peer; updates the peer's entry and the counters. Never throws. With
    // `refusal_answers`, a 4xx reply counts as an answer (the peer is up and said no): its body, or
    // {"detail": "HTTP <status>"}, is returned and the peer's health is kept.
    std::optional<common::Json> request(const RemotePeer& peer, const std::string& method,
                                        const std::string& path, const common::Json& data, double timeout,
                                        bool refusal_answers = false);
    bool ping(const RemotePeer& peer);
    int broadcast_block(const common::Json& block_dict);

    std::vector<RemotePeer> snapshot() const;
    void load_cache();
    // Merges the table into the cache file (atomic write); errors are logged at debug level and ignored.
    void save_cache();

    const TransportOptions options;
    const std::filesystem::path cache_path;

    mutable std::mutex mu_;          // guards peers_, removed_ and the counters below
    std::vector<RemotePeer> peers_;  // table order
    std::set<std::string> removed_;  // ids removed here since the last cache write
    int64_t sent_ = 0;
    int64_t received_ = 0;
    int64_t errors_ = 0;
    int64_t tls_connections_ = 0;
};

// Index of the peer with that id in `peers`, or -1.
long find_peer(const std::vector<RemotePeer>& peers, const std::string& node_id);

// A peer from a JSON entry (cache file, bootstrap reply) with the given defaults; nothing when the entry is
// not an object or lacks a usable host.
std::optional<RemotePeer> peer_from_entry(const common::Json& entry, double last_seen);

}  // namespace velk::network::detail
