/*
 * Checks three memory stores through their public calls: a bounded cache, a memory node that feeds
 * a cache and a sync queue, and a coordinator that counts snapshots. The node tests follow a
 * snapshot from add_snapshot into both places, then read the counts back through get_cache_stats.
 * A fixed clock makes the ids predictable in one test, while the worker test runs on real time and
 * polls. The helpers build a snapshot from an id and a text, and reduce search results to their
 * ids so that order can be compared.
 */
#include "pipeline/brain/memory/distributed_memory.h"

#include <gtest/gtest.h>

namespace pipeline::brain::memory {
namespace {

using common::Json;

MemorySnapshot cache_snap(const std::string& id, const std::string& content) {
    MemorySnapshot s;
    s.id = id;
    s.content = content;
    return s;
}

std::vector<std::string> cache_ids(const std::vector<MemorySnapshot>& snaps) {
    std::vector<std::string> out;
    for (const auto& s : snaps) out.push_back(s.id);
    return out;
}

TEST(LocalMemoryCacheTest, LeastRecentlyUsedIsEvicted) {
    LocalMemoryCache cache(2);
    cache.put(cache_snap("A", "alpha"));
    cache.put(cache_snap("B", "beta"));
    // This read makes A the most recently used entry. Without it A would be the oldest when C
    // arrives, and the cache of two would drop A instead of B.
    ASSERT_TRUE(cache.get("A"));
    cache.put(cache_snap("C", "gamma"));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_FALSE(cache.get("B"));
    EXPECT_TRUE(cache.get("A"));
    EXPECT_TRUE(cache.get("C"));
}

TEST(LocalMemoryCacheTest, SearchIgnoresCaseAndKeepsEntryOrderOnReput) {
    LocalMemoryCache cache(10);
    cache.put(cache_snap("1", "deploy the api"));
    cache.put(cache_snap("2", "API keys rotated"));
    cache.put(cache_snap("3", "nothing"));
    cache.put(cache_snap("1", "the API was redeployed"));  // replaced in place
    // Entry "1" was put again after "2" and "3" but still comes first, so a replaced entry keeps
    // its original place in the search order.
    EXPECT_EQ(cache_ids(cache.search("API")), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(cache.search("API")[0].content, "the API was redeployed");
    EXPECT_EQ(cache_ids(cache.search("api", 1)), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(cache.search("missing").empty());
}

TEST(DistributedMemoryTest, WithoutPeersOnlyCacheAndQueueFill) {
    // The clock is injected and stands still, so the three adds below share one timestamp and
    // their ids must be told apart by a suffix.
    DistributedMemory mem("localhost", 8001, 1000, [] { return 1700000000.25; });
    mem.init();
    const auto a = mem.add_snapshot("Run summary: shop built", {}, {{"project", "shop"}});
    const auto b = mem.add_snapshot("second run in the same microsecond");
    const auto c = mem.add_snapshot("third");
    EXPECT_EQ(a, "snap_1700000000.25");
    EXPECT_EQ(b, "snap_1700000000.25_1");  // not replacing the first
    EXPECT_EQ(c, "snap_1700000000.25_2");
    // No worker has been started, so the three adds are still queued as well as cached.
    EXPECT_EQ(
        mem.get_cache_stats(),
        (Json{{"local_cache_size", 3}, {"max_cache_size", 1000}, {"peer_nodes", 0}, {"sync_queue_size", 3}}));
    // The second snapshot also contains "run" but is not found: the query matches as a whole
    // phrase, without regard to case.
    const auto found = mem.search_snapshot("run SUMMARY");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].metadata, (Json{{"project", "shop"}}));
    EXPECT_FALSE(found[0].created_at.empty());
    EXPECT_TRUE(mem.search_snapshot("absent").empty());
    EXPECT_TRUE(mem.search_snapshot("absent", 5, true).empty());
    mem.register_peer_node("n1", "10.0.0.2", 8090);
    mem.add_snapshot("gossiped");
    EXPECT_EQ(mem.get_cache_stats()["peer_nodes"], 1);
}

TEST(DistributedMemoryTest, SyncWorkerDrainsTheQueueAndStopsAtOnce) {
    DistributedMemory mem;
    mem.add_snapshot("one");
    mem.add_snapshot("two");
    mem.start_sync_worker();
    mem.start_sync_worker();  // a second start changes nothing
    // Polls for at most 200 x 10 ms, about 2 s, so a stuck worker fails the check below instead of
    // hanging the test.
    for (int i = 0; i < 200 && mem.get_cache_stats()["sync_queue_size"] != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(mem.get_cache_stats()["sync_queue_size"], 0);
    EXPECT_EQ(mem.get_cache_stats()["local_cache_size"], 2);
    const auto before = std::chrono::steady_clock::now();
    mem.stop_sync_worker();  // the worker is inside its 30 s wait
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // With the worker stopped nothing drains the queue, so this entry must stay in it.
    mem.add_snapshot("three");
    EXPECT_EQ(mem.get_cache_stats()["sync_queue_size"], 1);
}

TEST(MemoryCoordinatorTest, KeepsSnapshotsAndFindsNothing) {
    MemoryCoordinator master;
    master.add_snapshot(cache_snap("s1", "x"));
    master.add_snapshot(cache_snap("s1", "y"));
    EXPECT_TRUE(master.search("x").empty());
    // Both snapshots carry the id "s1", so they count as one.
    EXPECT_EQ(master.get_stats(), (Json{{"total_snapshots", 1}, {"chroma_url", "http://localhost:8000"}}));
}

}  // namespace
}  // namespace pipeline::brain::memory
