/*
 * Builds a whole orchestrator in a temporary root, initialises it and checks that the simulated
 * network has reached the distributed brain. The health report must carry the brain's sections,
 * five nodes must be active and self-registered, and a distributed query must leave its rewards
 * pending on the ledger.
 */
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "velk/brain/brain_orchestrator.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::orchestrator {
namespace {

TEST(OrchestratorBrainTest, InitialiseRegistersTheSimulatedNodesAndHealthShowsTheBrain) {
    common::testing::TempRoot root;
    root.set("VELK_ADAPTIVE", "0");
    VELKOrchestrator orch(root.path() / "data");
    orch.initialize();
    const auto brain = orch.health()["brain"];
    for (const char* key : {"queries_processed", "queries_failed", "signal_router", "fragment_engine", "verifier",
                            "reward_engine", "resource_limiter", "remote_dispatch", "attestation", "geo_shard",
                            "sig_aggregator", "commit_reveal", "challenge_mgr", "proof_verifier", "erasure_coding",
                            "tee"}) {
        EXPECT_TRUE(brain.contains(key)) << key;
    }
    EXPECT_EQ(brain["signal_router"]["active_nodes"], 5);
    EXPECT_EQ(brain["signal_router"]["role_distribution"], (common::Json{{"memory", 2}, {"thinking", 3}}));
    // Compares addresses: the orchestrator must point at the brain's own aggregator object, not at
    // a second one with equal contents.
    EXPECT_EQ(orch.sig_aggregator, &orch.brain->sig_aggregator);
    EXPECT_EQ(orch.brain->self_registered_nodes().size(), 5u);

    // A distributed query over the simulated nodes queues its rewards for the next consensus round.
    const auto before = orch.ledger->pending_count();
    const auto r = orch.brain->process_distributed_query("explain the water cycle", "explain", 1);
    EXPECT_TRUE(r.consensus_reached);
    // Each entry in rewards_distributed adds one pending transaction, counted from `before`
    // because some may already be waiting.
    EXPECT_EQ(orch.ledger->pending_count(), before + r.rewards_distributed.size());
}

}  // namespace
}  // namespace velk::orchestrator
