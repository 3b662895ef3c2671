/*
 * Checks a NodeManager on a real ledger kept in a temporary folder, with no remote peers added, so
 * the nodes under test are all local ones. A query is followed from route to dispatch to removal
 * of the route, and the counters are read after it. Further cases load a node with wrong shard
 * contents to see it switched off, and leave shards without a node to see them skipped.
 */
#include "velk/node/node_manager.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "velk/matrix/sharding.h"

namespace velk::node {
namespace {

// Member order matters: the manager keeps a reference to the ledger, whose files lie under root,
// so destruction must run manager, ledger, root.
class NodeManagerTest : public ::testing::Test {
protected:
    common::testing::TempRoot root;
    chain::Ledger ledger{root.path() / "data"};
    NodeManager manager{ledger};
};

TEST_F(NodeManagerTest, SimulatedNodesRouteAndDispatchInProcess) {
    auto ids = manager.init_simulated_nodes(5);
    ASSERT_EQ(ids, (std::vector<std::string>{"node_000", "node_001", "node_002", "node_003", "node_004"}));
    std::vector<int> shards;
    for (const auto& n : manager.get_active_nodes()) shards.push_back(n.shard_id);
    // Shards are given out in turn as index modulo 3, so nodes 3 and 4 wrap round to shards 0 and
    // 1.
    EXPECT_EQ(shards, (std::vector<int>{0, 1, 2, 0, 1}));
    EXPECT_EQ(ledger.pending_count(), 5u);

    matrix::MatrixSharder sharder;
    auto parts = sharder.shard_matrix(matrix::MatrixSharder::create_test_matrix());
    for (const auto& n : manager.get_active_nodes()) manager.load_shard(n.node_id, parts[n.shard_id]);

    auto route = manager.route_query("q1");
    EXPECT_EQ(route, (std::vector<std::string>{"node_000", "node_001", "node_002"}));
    auto results = manager.dispatch_compute("q1", Vector(24, 0.5), 42);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results["node_000"].size(), 9u);
    EXPECT_EQ(results["node_002"].size(), 8u);
    auto stats = manager.stats();
    EXPECT_EQ(stats["p2p_network"]["total_messages"], 3);
    EXPECT_EQ(stats["p2p_network"]["peers"], 5);
    // Counts node computations: one query sent to three nodes gives 3.
    EXPECT_EQ(stats["total_queries_processed"], 3);
    EXPECT_EQ(stats["shard_distribution"]["0"], 2);

    EXPECT_EQ(manager.route_count(), 1u);
    manager.complete_query("q1");
    EXPECT_EQ(manager.route_count(), 0u);
}

TEST_F(NodeManagerTest, CognitiveTestsDeactivateWrongNodesAndRespectTheInterval) {
    manager.init_simulated_nodes(3);
    matrix::MatrixSharder sharder;
    auto parts = sharder.shard_matrix(matrix::MatrixSharder::create_test_matrix());
    manager.set_reference_shards(parts);
    manager.load_shard("node_000", parts[0]);
    manager.load_shard("node_001", parts[1]);
    // The size is plausible, 8 rows of 24, so only the values can give the node away.
    manager.load_shard("node_002", matrix::Matrix(8, matrix::Row(24, 1.0)));  // wrong shard contents

    auto r = manager.run_cognitive_tests(true);
    EXPECT_EQ(r["tested"], 3);
    EXPECT_EQ(r["passed"], 2);
    EXPECT_EQ(r["failed_nodes"], common::Json::array({"node_002"}));
    EXPECT_FALSE(manager.get_node("node_002")->is_active);
    // Right after a forced run nobody is due.
    EXPECT_EQ(manager.run_cognitive_tests()["tested"], 0);
}

TEST_F(NodeManagerTest, RoutingSkipsShardsWithoutActiveNodes) {
    manager.register_node("solo", 1);
    EXPECT_EQ(manager.route_query("q"), (std::vector<std::string>{"solo"}));
    auto best = manager.compute_best({0.3});
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->first, "solo");
}

}  // namespace
}  // namespace velk::node
