// The real velk_node with a fresh data root: it builds its chain at start, answers /health, runs a paid
// query and a transfer, and after a restart serves the same chain from its store.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/test_support.h"
#include "tests/e2e/node_process.h"

namespace tests::e2e {
namespace {

using common::Json;

// A wrong status is recorded with EXPECT_EQ, which doesn't end the test, and the body is still
// parsed and returned. An empty body gives a null Json.
Json get_json(const NodeProcess& node, const std::string& target, int expect = 200) {
    HttpReply r = node.get(target);
    EXPECT_EQ(r.status, expect) << target << ": " << r.body;
    return r.body.empty() ? Json() : common::parse_json(r.body);
}

// Keeps to the same rule as get_json. A refused /query also answers 200, with success false in its
// body, so callers pass another expect value only where the HTTP status itself carries the
// refusal, as for the zero transfer.
Json post_json(const NodeProcess& node, const std::string& target, const Json& body, int expect = 200) {
    HttpReply r = node.post(target, body.dump(), {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, expect) << target << ": " << r.body;
    return r.body.empty() ? Json() : common::parse_json(r.body);
}

// The first node lives in an inner block, so it is stopped and destroyed before the second one
// starts on the same data root. What it served last is kept outside that block and compared with
// what the second one serves.
TEST(ChainNodeTest, QueryAndTransferSurviveARestart) {
    // Declared ahead of both nodes, so it is destroyed after them and outlives each process that
    // uses the directory.
    common::testing::TempRoot dir;  // one data root for both runs
    NodeOptions o;
    o.env["VELK_ROOT"] = dir.path().string();
    o.env["VELK_HOME"] = (dir.path() / "velk").string();
    o.env["HOME"] = (dir.path() / "home").string();
    o.env["VELK_BOOTSTRAP_URL"] = "";
    o.env["WALLET"] = "";

    Json latest, accounts;
    int64_t height = 0;
    {
        NodeProcess node(o);
        ASSERT_TRUE(wait_for_health(node, 10.0)) << node.stdout_text();
        EXPECT_NE(node.stdout_text().find("VELK Chain initialized: "), std::string::npos);
        Json health = get_json(node, "/health");
        EXPECT_EQ(health["initialized"], true);
        EXPECT_EQ(health["master"]["master_balance"], 0.0);

        Json q = post_json(node, "/query", {{"query", "  12 + 30  "}});
        EXPECT_EQ(q["success"], true) << q.dump();
        EXPECT_TRUE(q["block_index"].is_number_integer());
        // The provenance record is stored apart from the reply, and the two must name the same
        // block.
        Json prov = get_json(node, "/provenance/" + q["query_id"].get<std::string>());
        EXPECT_EQ(prov["block_index"], q["block_index"]);

        Json t =
            post_json(node, "/transfer", {{"sender", "treasury"}, {"receiver", "e2e_bob"}, {"amount", 1.5}});
        EXPECT_EQ(t["ok"], true) << t.dump();
        // The refused zero amount must leave no trace: the balance read next is still 1.5, and
        // after the restart the account lists a single transaction.
        post_json(node, "/transfer", {{"sender", "treasury"}, {"receiver", "e2e_bob"}, {"amount", 0}}, 400);
        EXPECT_EQ(get_json(node, "/account/e2e_bob")["balance"], 1.5);

        // These snapshots come after the last write. A query or transfer added below them would
        // make the comparisons after the restart fail.
        latest = get_json(node, "/chain/latest");
        accounts = get_json(node, "/accounts");
        height = get_json(node, "/chain/stats")["chain_height"];
        EXPECT_GE(height, 3);
        EXPECT_EQ(get_json(node, "/chain/stats")["supply_check"], true);
        EXPECT_EQ(node.stop(), 0);
    }
    NodeProcess again(o);
    ASSERT_TRUE(wait_for_health(again, 10.0)) << again.stdout_text();
    // Tells a chain loaded from the store from one built anew at start.
    EXPECT_NE(again.stdout_text().find("\"restored\": true"), std::string::npos) << again.stdout_text();
    Json stats = get_json(again, "/chain/stats");
    EXPECT_EQ(stats["chain_height"], height);
    EXPECT_EQ(stats["supply_check"], true);
    EXPECT_EQ(get_json(again, "/chain/latest"), latest);
    EXPECT_EQ(get_json(again, "/accounts"), accounts);
    Json blocks = get_json(again, "/chain/blocks?limit=500");
    EXPECT_EQ(blocks["limit"], 500);
    // Blocks are numbered from 0 and the height is the last index, so a height of 3 means 4
    // blocks. The limit of 500 must stay above that count for the sizes to match.
    EXPECT_EQ(blocks["blocks"].size(), static_cast<std::size_t>(height + 1));
    EXPECT_EQ(get_json(again, "/account/e2e_bob/transactions")["count"], 1);
}

// POST /query hands out only the answer the node's gate admits: a question it holds no answer to, and a
// caller's brain_answer that is not that answer, are no success, with a clear error, no coin moved and no
// block made; the admitted answer, also when the caller supplies it, is paid for and chained.
TEST(ChainNodeTest, ChainQueryHandsOutOnlyAnAdmittedAnswer) {
    NodeOptions o;
    o.env["VELK_BOOTSTRAP_URL"] = "";
    NodeProcess node(o);
    ASSERT_TRUE(wait_for_health(node, 10.0)) << node.stdout_text();

    const Json sum = post_json(node, "/query", {{"query", "12 + 30"}});
    ASSERT_EQ(sum["success"], true) << sum.dump();
    const std::string answer = sum["answer"];
    EXPECT_NE(answer.find("42"), std::string::npos) << answer;
    EXPECT_TRUE(sum["block_index"].is_number_integer());

    // The second case gets the same error as the first, because a supplied answer can't stand in
    // for one the node doesn't hold. In the third the node can work out 56, so the supplied 54 is
    // refused with the other error.
    struct Case {
        const char* name;
        Json body;
        const char* error;
    } refused[] = {
        {"no answer held", {{"query", "ดาวเคราะห์นอกระบบ HD-9999b คืออะไร"}},
         "No answer: the node holds no answer for this query"},
        {"no answer held, one supplied", {{"query", "ดาวเคราะห์นอกระบบ HD-9999b คืออะไร"}, {"brain_answer", "42"}},
         "No answer: the node holds no answer for this query"},
        {"a wrong value supplied", {{"query", "7 × 8"}, {"brain_answer", "7 × 8 = 54"}},
         "brain_answer refused: it is not the answer the node admits for this query"},
    };
    for (const Case& c : refused) {
        // Taken anew for each case, so a refusal is measured against the state just before it.
        // Comparing the whole account list also catches a newly created account, not just a moved
        // balance.
        const Json before = get_json(node, "/accounts");
        const int64_t height = get_json(node, "/chain/stats")["chain_height"];
        const Json q = post_json(node, "/query", c.body);
        EXPECT_EQ(q["success"], false) << c.name << ": " << q.dump();
        EXPECT_EQ(q["error"], c.error) << c.name;
        EXPECT_TRUE(q["block_index"].is_null()) << c.name;
        EXPECT_EQ(q["answer"].get<std::string>().find("54"), std::string::npos) << c.name;
        // The no-data reply quotes nothing of the query, which may hold what the masker missed.
        EXPECT_EQ(q["answer"].get<std::string>().find("HD-9999b"), std::string::npos) << c.name;
        // A refused query still gets a query_id, but no provenance record may exist under it.
        get_json(node, "/provenance/" + q["query_id"].get<std::string>(), 404);
        EXPECT_EQ(get_json(node, "/chain/stats")["chain_height"], height) << c.name;
        EXPECT_EQ(get_json(node, "/accounts"), before) << c.name;
    }

    const Json supplied = post_json(node, "/query", {{"query", "12 + 30"}, {"brain_answer", answer}});
    EXPECT_EQ(supplied["success"], true) << supplied.dump();
    EXPECT_EQ(supplied["answer"], answer);
    EXPECT_EQ(node.stop(), 0);
}

// Callers whose queries overlap each get the block that holds their own payout, whoever's round mined it,
// in the reply and in the provenance record alike.
TEST(ChainNodeTest, ConcurrentQueriesAreEachLinkedToTheBlockHoldingTheirPayout) {
    NodeOptions o;
    o.env["VELK_BOOTSTRAP_URL"] = "";
    NodeProcess node(o);
    ASSERT_TRUE(wait_for_health(node, 10.0)) << node.stdout_text();

    constexpr int kCallers = 4, kQueries = 4;
    // One slot per caller, sized before the threads start. Each thread appends to its own slot and
    // the outer vector is never resized meanwhile, so no lock is needed.
    std::vector<std::vector<Json>> replies(kCallers);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        // c is captured by value because the loop changes it while earlier threads run. What is
        // captured by reference stays alive until the joins below.
        callers.emplace_back([&, c] {
            for (int q = 0; q < kQueries; ++q) {
                // The first number differs for all 16 queries, so no two callers ask the same sum:
                // caller 2 with q = 3 asks "34 + 33".
                const Json body = {
                    {"query", std::to_string(10 * c + q + 11) + " + " + std::to_string(q + 30)},
                    {"user", "e2e_caller_" + std::to_string(c)}};
                HttpReply r = node.post("/query", body.dump(), {{"Content-Type", "application/json"}});
                // A failed request is stored as its status rather than asserted here, where ASSERT
                // would leave just this lambda. Having no success field, it fails the check after
                // the joins, which prints the status.
                replies[c].push_back(r.status == 200 ? common::parse_json(r.body)
                                                     : Json{{"status", r.status}});
            }
        });
    }
    for (std::thread& t : callers) t.join();

    int admitted = 0;
    for (const auto& of_caller : replies) {
        for (const Json& q : of_caller) {
            ASSERT_EQ(q.value("success", false), true) << q.dump();
            ++admitted;
            const std::string id = q["query_id"];
            ASSERT_TRUE(q["block_index"].is_number_integer()) << q.dump();
            const Json block =
                get_json(node, "/chain/block/" + std::to_string(q["block_index"].get<int64_t>()));
            // Each match adds 1. A count of 0 means the reply names a block without this query's
            // payout, and 2 means it was paid twice there.
            int payouts = 0;
            for (const Json& tx : block["transactions"])
                payouts += tx["type"] == "query_unlock" && tx["data"]["query_id"] == id;
            EXPECT_EQ(payouts, 1) << id << " in " << block.dump();
            EXPECT_EQ(get_json(node, "/provenance/" + id)["block_index"], q["block_index"]) << id;
        }
    }
    EXPECT_EQ(admitted, kCallers * kQueries);
    EXPECT_EQ(get_json(node, "/chain/stats")["supply_check"], true);
    EXPECT_EQ(node.stop(), 0);
}

// One node acts as the bootstrap for another. It makes its blocks before the second node starts,
// so the first half checks the chain taken at start and the second half a block that arrives while
// both run.
TEST(ChainNodeTest, FreshNodeTakesTheBootstrapChainAndFollowsIt) {
    NodeOptions bo;
    bo.env["VELK_BOOTSTRAP_URL"] = "";
    NodeProcess boot(bo);
    ASSERT_TRUE(wait_for_health(boot, 10.0)) << boot.stdout_text();
    post_json(boot, "/query", {{"query", "what is 6 times 7?"}});
    post_json(boot, "/transfer", {{"sender", "treasury"}, {"receiver", "e2e_carol"}, {"amount", 2}});
    const Json boot_latest = get_json(boot, "/chain/latest");

    NodeOptions o;
    // The URL is known only once the first node is running, so these options can't be prepared
    // earlier.
    o.env["VELK_BOOTSTRAP_URL"] = boot.url();
    o.env["VELK_ALLOW_LOCAL_PEERS"] = "1";
    NodeProcess node(o);
    ASSERT_TRUE(wait_for_health(node, 10.0)) << node.stdout_text();
    // Taken before the node made blocks of its own: the same chain, nothing funded twice.
    EXPECT_EQ(get_json(node, "/chain/block/" + std::to_string(boot_latest["index"].get<int64_t>())),
              boot_latest);
    Json carol = get_json(node, "/account/e2e_carol");
    EXPECT_EQ(carol["balance"], 2.0);
    EXPECT_FALSE(carol.contains("source")) << "asked of the bootstrap, not held";
    EXPECT_EQ(get_json(node, "/chain/stats")["supply_check"], true);

    // A block the bootstrap makes later reaches the node through the periodic synchronisation.
    Json t = post_json(boot, "/transfer", {{"sender", "treasury"}, {"receiver", "e2e_carol"}, {"amount", 3}});
    // The block arrives at a moment the test can't predict, so the balance is polled for up to ten
    // seconds. It goes from 2 to 2 + 3 = 5, values a double holds exactly, so == is enough. On a
    // timeout the last balance read fails the check below.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    double balance = 0;
    while (std::chrono::steady_clock::now() < end) {
        balance = get_json(node, "/account/e2e_carol")["balance"].get<double>();
        if (balance == 5.0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(balance, 5.0) << node.stdout_text();
    // Compared after the balance has arrived, since until then the follower's latest block may
    // still be an older one.
    EXPECT_EQ(get_json(node, "/chain/latest")["block_hash"], get_json(boot, "/chain/latest")["block_hash"]);
}

}  // namespace
}  // namespace tests::e2e
