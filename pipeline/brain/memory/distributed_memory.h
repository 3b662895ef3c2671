#pragma once
// A node's share of a memory meant to be spread over many machines: snapshots are kept in a local
// least-recently-used cache, queued for upload to a coordinating master store and announced to a few peers.
// Here the local cache is the working part: the upload worker only logs what it takes from the queue, the
// peer announcement only logs, and a search that misses the cache finds nothing further. MemoryCoordinator is
// the master side, an in-memory map. Every class guards its own state: any thread.

#include <tsl/ordered_map.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::memory {

struct MemorySnapshot {
    std::string id;
    std::string content;
    std::vector<double> embedding;
    common::Json metadata = common::Json::object();
    std::string created_at;  // ISO-8601 local time
    std::string updated_at;
    std::optional<int64_t> ttl_seconds;  // kept, not enforced

    common::Json to_dict() const;
};

class LocalMemoryCache {
  public:
    explicit LocalMemoryCache(std::size_t max_size = 1000);

    // A present id is replaced and becomes the most recent; a new id in a full cache evicts the least recent.
    void put(const MemorySnapshot& snapshot);
    // The snapshot (now the most recent), or nothing.
    std::optional<MemorySnapshot> get(const std::string& id);
    // Snapshots whose content holds the query, case-insensitively, in the order their ids entered the cache.
    std::vector<MemorySnapshot> search(const std::string& query, std::size_t limit = 5) const;
    std::size_t size() const;
    std::size_t max_size() const { return max_size_; }
    bool contains(const std::string& id) const;

  private:
    void touch(const std::string& id);  // mu_ held

    const std::size_t max_size_;
    mutable std::mutex mu_;                                    // guards snapshots_ and use_order_
    tsl::ordered_map<std::string, MemorySnapshot> snapshots_;  // order of entry
    std::list<std::string> use_order_;                         // least recently used first
};

class DistributedMemory {
  public:
    DistributedMemory(std::string coordinator_host = "localhost", int coordinator_port = 8001,
                      std::size_t cache_size = 1000, common::Clock clock = common::system_clock());
    ~DistributedMemory();
    DistributedMemory(const DistributedMemory&) = delete;
    DistributedMemory& operator=(const DistributedMemory&) = delete;

    void init();
    // Caches, queues and announces a new snapshot; returns its id ("snap_" + the time in seconds; an id taken
    // in the same microsecond gets "_1", "_2", ...).
    std::string add_snapshot(const std::string& content, const std::vector<double>& embedding = {},
                             const common::Json& metadata = common::Json::object());
    std::vector<MemorySnapshot> search_snapshot(const std::string& query, std::size_t limit = 5,
                                                bool search_local_only = false);
    void register_peer_node(const std::string& node_id, const std::string& host, int port);
    // A named thread that takes queued operations and logs them; stop ends it at once. Idempotent.
    void start_sync_worker();
    void stop_sync_worker();
    // {local_cache_size, max_cache_size, peer_nodes, sync_queue_size}
    common::Json get_cache_stats() const;

    LocalMemoryCache& cache() { return cache_; }

  private:
    void gossip(const MemorySnapshot& snapshot) const;
    void sync_loop();

    std::string host_;
    int port_;
    LocalMemoryCache cache_;
    common::Clock clock_;

    mutable std::mutex mu_;  // guards queue_, peers_, stop_ and worker_
    std::condition_variable cv_;
    std::deque<std::pair<std::string, MemorySnapshot>> queue_;  // ("add", snapshot)
    std::map<std::string, std::pair<std::string, int>> peers_;  // node id -> host, port
    bool stop_ = false;
    std::thread worker_;
};

class MemoryCoordinator {
  public:
    explicit MemoryCoordinator(std::string host = "localhost", int port = 8000);

    void add_snapshot(const MemorySnapshot& snapshot);
    // The master search is not offered here: always empty.
    std::vector<MemorySnapshot> search(const std::string& query, const std::vector<double>& embedding = {},
                                       std::size_t limit = 5) const;
    // {total_snapshots, chroma_url}
    common::Json get_stats() const;

  private:
    std::string host_;
    int port_;
    mutable std::mutex mu_;  // guards snapshots_
    std::map<std::string, MemorySnapshot> snapshots_;
};

}  // namespace pipeline::brain::memory
