/*
 * Keeps snapshots in a bounded local cache and passes each new one through a queue to a background
 * worker and to a random few peers, both of which only log. DistributedMemory holds its mutex for
 * the queue, peers and worker handle, while the cache has a mutex of its own; where both are
 * needed, the outer one is taken first, and the cache never calls back. The worker sleeps on a
 * condition variable that add_snapshot and stop_sync_worker signal. MemoryCoordinator stands
 * apart, and nothing here sends snapshots to it.
 */
#include "pipeline/brain/memory/distributed_memory.h"

#include <algorithm>
#include <random>

#include "common/log.h"
#include "common/num.h"
#include "common/pyform.h"
#include "common/random.h"
#include "common/text.h"
#include "common/thread.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;

spdlog::logger& distributed_memory_log() { return common::logger("pipeline.brain.distributed_memory"); }

// The long wait is just an upper bound between wake-ups, since new work or a stop signals the
// worker at once. The short pause spaces out queued items, to at most about ten a second.
constexpr double SYNC_WAIT_S = 30.0;
constexpr double SYNC_PAUSE_S = 0.1;

}  // namespace

Json MemorySnapshot::to_dict() const {
    return {{"id", id},
            {"content", content},
            {"embedding", embedding},
            {"metadata", metadata},
            {"created_at", created_at},
            {"updated_at", updated_at},
            {"ttl_seconds", ttl_seconds ? Json(*ttl_seconds) : Json(nullptr)}};
}

// A size of 0 is raised to 1, so the newest snapshot can always be held.
LocalMemoryCache::LocalMemoryCache(std::size_t max_size) : max_size_(std::max<std::size_t>(1, max_size)) {}

// Removing by value scans the whole list, so the cost of a hit grows with the cache size.
void LocalMemoryCache::touch(const std::string& id) {
    use_order_.remove(id);
    use_order_.push_back(id);
}

void LocalMemoryCache::put(const MemorySnapshot& snapshot) {
    std::lock_guard lock(mu_);
    if (auto it = snapshots_.find(snapshot.id); it != snapshots_.end()) {
        // The ordered map gives read-only access through the iterator's second; value() is the way
        // to assign. The entry keeps its place in the search order and moves only in use_order_.
        it.value() = snapshot;
        touch(snapshot.id);
        return;
    }
    // Evicting before inserting keeps the size within the limit. With room for two: put a, put b,
    // get a, put c drops b, because the get moved a to the back.
    if (snapshots_.size() >= max_size_ && !use_order_.empty()) {
        snapshots_.erase(use_order_.front());
        use_order_.pop_front();
    }
    snapshots_.emplace(snapshot.id, snapshot);
    use_order_.push_back(snapshot.id);
}

std::optional<MemorySnapshot> LocalMemoryCache::get(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = snapshots_.find(id);
    if (it == snapshots_.end()) return std::nullopt;
    touch(id);
    return it->second;
}

// Searching does not count as use, so results are no better protected from eviction. An empty
// query matches each snapshot, up to the limit.
std::vector<MemorySnapshot> LocalMemoryCache::search(const std::string& query, std::size_t limit) const {
    const auto q = common::lower(query);
    std::vector<MemorySnapshot> out;
    std::lock_guard lock(mu_);
    for (const auto& [id, snap] : snapshots_) {
        if (out.size() >= limit) break;
        if (common::lower(snap.content).find(q) != std::string::npos) out.push_back(snap);
    }
    return out;
}

std::size_t LocalMemoryCache::size() const {
    std::lock_guard lock(mu_);
    return snapshots_.size();
}

bool LocalMemoryCache::contains(const std::string& id) const {
    std::lock_guard lock(mu_);
    return snapshots_.count(id) > 0;
}

DistributedMemory::DistributedMemory(std::string coordinator_host, int coordinator_port,
                                     std::size_t cache_size, common::Clock clock)
    : host_(std::move(coordinator_host)),
      port_(coordinator_port),
      cache_(cache_size),
      clock_(std::move(clock)) {}

// The worker runs on this object's members, so it must be joined before they are destroyed.
DistributedMemory::~DistributedMemory() { stop_sync_worker(); }

void DistributedMemory::init() {
    distributed_memory_log().info("Initializing distributed memory (coordinator: " + host_ + ":" +
                                  std::to_string(port_) + ")");
}

std::string DistributedMemory::add_snapshot(const std::string& content, const std::vector<double>& embedding,
                                            const Json& metadata) {
    const double now = clock_();
    MemorySnapshot snap;
    snap.content = content;
    snap.embedding = embedding;
    snap.metadata = metadata.is_object() ? metadata : Json::object();
    snap.created_at = snap.updated_at = common::iso_local(now);
    {
        // The lock spans the id check and the insertion; otherwise two threads could find the same
        // id free and one snapshot would overwrite the other.
        std::lock_guard lock(mu_);
        // Two snapshots in one microsecond would share an id and the second would replace the first.
        const std::string base = "snap_" + common::float_text(common::py_round(now, 6));
        snap.id = base;
        for (int n = 1; cache_.contains(snap.id); ++n) snap.id = base + "_" + std::to_string(n);
        cache_.put(snap);
        // The queue holds its own copy, so a snapshot evicted from the cache still reaches the
        // worker. Without a running worker, entries stay queued.
        queue_.emplace_back("add", snap);
    }
    cv_.notify_all();
    distributed_memory_log().info("Added snapshot " + snap.id + " to local cache");
    // Must run after the lock is released: gossip takes the same mutex, which is not recursive.
    gossip(snap);
    return snap.id;
}

std::vector<MemorySnapshot> DistributedMemory::search_snapshot(const std::string& query, std::size_t limit,
                                                               bool search_local_only) {
    auto found = cache_.search(query, limit);
    // Both outcomes of a miss return an empty list; search_local_only merely suppresses the log
    // line.
    if (!found.empty() || search_local_only) return found;
    distributed_memory_log().debug("Local cache miss, querying master for: " + query);
    return {};
}

void DistributedMemory::register_peer_node(const std::string& node_id, const std::string& host, int port) {
    {
        std::lock_guard lock(mu_);
        peers_[node_id] = {host, port};
    }
    distributed_memory_log().info("Registered peer node " + node_id + " at " + host + ":" +
                                  std::to_string(port));
}

void DistributedMemory::gossip(const MemorySnapshot& snapshot) const {
    // The ids are copied under the lock so that shuffling and logging do not hold up other
    // threads.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(mu_);
        for (const auto& [id, addr] : peers_) ids.push_back(id);
    }
    if (ids.empty()) return;
    // Shuffling and then keeping the first three picks peers at random without repeats; with three
    // or fewer, each peer is chosen.
    std::mt19937_64 rng(common::random_u64());
    std::shuffle(ids.begin(), ids.end(), rng);
    if (ids.size() > 3) ids.resize(3);
    for (const auto& id : ids) distributed_memory_log().debug("Gossip snapshot " + snapshot.id + " to " + id);
}

void DistributedMemory::start_sync_worker() {
    std::lock_guard lock(mu_);
    // A joinable handle means a worker already exists. Clearing stop_ afterwards is what allows a
    // restart after a stop; the new thread waits for mu_ until this method returns.
    if (worker_.joinable()) return;
    stop_ = false;
    distributed_memory_log().info("Starting distributed memory sync worker");
    worker_ = common::start_thread("memory-sync", [this] {
        sync_loop();
    });
}

// The mutex is held except while waiting and while an item is being handled. A stop is obeyed
// before the next item is taken, so entries still queued then are left for a later worker.
void DistributedMemory::sync_loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
        if (!cv_.wait_for(lock, std::chrono::duration<double>(SYNC_WAIT_S),
                          [this] { return stop_ || !queue_.empty(); }))
            continue;  // nothing arrived: wait again
        if (stop_) break;
        // The pair is moved out before pop_front destroys the element, and then belongs to this
        // thread, so it can be used unlocked.
        auto [op, snap] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            distributed_memory_log().debug("Syncing " + op + " " + snap.id + " to master");
        } catch (const std::exception& e) {
            distributed_memory_log().error("Sync worker error: {}", e.what());
        }
        lock.lock();
        // Waiting on the condition variable instead of sleeping lets a stop cut the pause short.
        // New work does not, because the predicate looks at stop_ alone.
        cv_.wait_for(lock, std::chrono::duration<double>(SYNC_PAUSE_S), [this] { return stop_; });
    }
}

void DistributedMemory::stop_sync_worker() {
    std::thread worker;
    {
        std::lock_guard lock(mu_);
        if (!worker_.joinable()) return;
        stop_ = true;
        // Taking the handle under the lock means that one caller joins and a second one returns
        // early, possibly before the thread has ended.
        worker = std::move(worker_);
    }
    cv_.notify_all();
    // Joined without the lock, because the worker needs mu_ to wake up and see stop_; holding it
    // here would deadlock.
    worker.join();
    distributed_memory_log().info("Stopped distributed memory sync worker");
}

Json DistributedMemory::get_cache_stats() const {
    // Holding mu_ keeps add_snapshot out, so the cache and queue sizes belong to the same moment
    // with respect to additions.
    std::lock_guard lock(mu_);
    return {{"local_cache_size", static_cast<int64_t>(cache_.size())},
            {"max_cache_size", static_cast<int64_t>(cache_.max_size())},
            {"peer_nodes", static_cast<int64_t>(peers_.size())},
            {"sync_queue_size", static_cast<int64_t>(queue_.size())}};
}

MemoryCoordinator::MemoryCoordinator(std::string host, int port) : host_(std::move(host)), port_(port) {}

void MemoryCoordinator::add_snapshot(const MemorySnapshot& snapshot) {
    {
        std::lock_guard lock(mu_);
        // A repeated id replaces the stored snapshot, so total_snapshots counts distinct ids, not
        // calls.
        snapshots_[snapshot.id] = snapshot;
    }
    distributed_memory_log().info("Persisted snapshot " + snapshot.id + " to master memory");
}

std::vector<MemorySnapshot> MemoryCoordinator::search(const std::string&, const std::vector<double>&,
                                                      std::size_t) const {
    return {};
}

Json MemoryCoordinator::get_stats() const {
    std::lock_guard lock(mu_);
    return {{"total_snapshots", static_cast<int64_t>(snapshots_.size())},
            {"chroma_url", "http://" + host_ + ":" + std::to_string(port_)}};
}

}  // namespace pipeline::brain::memory
