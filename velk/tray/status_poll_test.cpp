/*
 * Runs poll_once() with the real getter against a fake HTTP server, to check which source wins for
 * a field and what survives a failed request. The first test feeds one StatusFields through a row
 * of cases; the second looks at the requests made without a wallet.
 */
#include "velk/tray/status_poll.h"

#include <gtest/gtest.h>

#include "velk/tray/tray_test_server.h"

namespace velk::tray {
namespace {

using common::Json;

TEST(StatusPollTest, MergeRulesAgainstAFakeLocalApi) {
    testing::FakeHttp api;
    const LocalGet get = local_api(api.port(), 5.0);
    const std::string wallet = "velk_0123456789abcdef0123456789abcdef01234567";

    struct Case {
        const char* name;
        std::string health;  // "" : /health fails
        std::string peers;   // body of /network/bootstrap/peers
        std::string account; // "" : /account fails
        StatusFields want;
    };
    // The order matters, since a case starts from the fields the one before it left. In the first,
    // 7 is the largest of 2, 7 and 5, so the nine registry peers go unused. The third still wants
    // the second's 2 peers and 6 brain nodes but takes the new balance of 1.0. The fourth zeroes
    // the counts and keeps that 1.0, because its account call fails.
    const std::vector<Case> cases = {
        {"largest of three peer counts, local brain figures",
         R"({"chain": {"total_blocks": 12}, "nodes": {"active_nodes": 2, "remote_alive": 7},
             "brain": {"signal_router": {"active_nodes": 4}, "queries_processed": 9},
             "master": {"master_peers": 5, "brain_nodes": 3, "brain_queries": 50, "brain_consensus": 0.875,
                        "brain_attested": 2, "brain_regions": 1, "master_balance": 40.0}})",
         R"({"peers": [{}, {}, {}, {}, {}, {}, {}, {}, {}]})", R"({"balance": 12.5})",
         {7, 12.5, 12, 9, 4, 0.875, 2, 1}},
        {"master figures when the local ones are 0, total nodes when none active, master balance",
         R"({"chain": {"total_blocks": 3}, "nodes": {"active_nodes": 0, "remote_alive": 0},
             "brain": {"signal_router": {"active_nodes": 0, "total_nodes": 2}, "queries_processed": 0},
             "master": {"master_peers": 0, "brain_nodes": 6, "brain_queries": 50, "master_balance": 40.0}})",
         R"({"peers": [{}, {}]})", R"({"balance": 0.0})", {2, 40.0, 3, 50, 6, 0.0, 0, 0}},
        {"a failed health call keeps the fields", "", R"({"peers": []})", R"({"balance": 1.0})",
         {2, 1.0, 3, 50, 6, 0.0, 0, 0}},
        {"missing values count as 0", R"({"chain": {}, "master": {}})", R"({"peers": []})", "",
         {0, 1.0, 0, 0, 0, 0.0, 0, 0}},
    };
    StatusFields f;
    for (const auto& c : cases) {
        // An empty text becomes an error status. The "{}" sent with it must not be merged, or the
        // counts would drop to 0.
        api.answer("/health", c.health.empty() ? 500 : 200, c.health.empty() ? "{}" : c.health);
        api.answer("/network/bootstrap/peers", 200, c.peers);
        api.answer("/account/" + wallet, c.account.empty() ? 404 : 200, c.account.empty() ? "{}" : c.account);
        poll_once(f, wallet, get);
        EXPECT_EQ(f.peers, c.want.peers) << c.name;
        EXPECT_DOUBLE_EQ(f.balance, c.want.balance) << c.name;
        EXPECT_EQ(f.blocks, c.want.blocks) << c.name;
        EXPECT_EQ(f.brain_queries, c.want.brain_queries) << c.name;
        EXPECT_EQ(f.brain_nodes, c.want.brain_nodes) << c.name;
        EXPECT_DOUBLE_EQ(f.brain_consensus, c.want.brain_consensus) << c.name;
        EXPECT_EQ(f.brain_attested, c.want.brain_attested) << c.name;
        EXPECT_EQ(f.brain_regions, c.want.brain_regions) << c.name;
    }
}

TEST(StatusPollTest, NoWalletReadsNoAccount) {
    testing::FakeHttp api;
    // One active node is enough to keep poll_once() from asking the peer registry as well.
    api.answer("/health", 200, R"({"nodes": {"active_nodes": 1}})");
    StatusFields f;
    poll_once(f, "", local_api(api.port(), 5.0));
    EXPECT_EQ(f.peers, 1);
    for (const auto& [line, body] : api.requests()) EXPECT_EQ(line.find("/account/"), std::string::npos) << line;
}

}  // namespace
}  // namespace velk::tray
