// Three real velk_node processes on loopback, one serving as the bootstrap node: the workers register, poll
// the bootstrap's task queue, compute the tasks, return signed results, and are paid in the bootstrap's
// ledger after it recomputed each result.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "common/json.h"
#include "tests/e2e/node_process.h"
#include "tests/fakes/fake_bootstrap.h"

namespace tests::e2e {
namespace {

using common::Json;

Json fetch_json(const NodeProcess& node, const std::string& target) {
    HttpReply r = node.get(target);
    return r.status == 200 && !r.body.empty() ? common::parse_json(r.body) : Json();
}

TEST(NetworkTest, WorkersPollComputeAndArePaidByTheBootstrapNode) {
    // Only the IP-echo page of the fake is used: the workers learn that their address is loopback.
    tests::fakes::FakeBootstrap::Options echo_options;
    echo_options.ip_echo_body = "127.0.0.1\n";
    tests::fakes::FakeBootstrap echo(echo_options);

    NodeOptions bo;
    bo.env["container"] = "1";
    bo.env["VELK_ALLOW_LOCAL_PEERS"] = "1";
    NodeProcess boot(bo);
    ASSERT_TRUE(eventually([&] { return boot.get("/health").status == 200; }, 15.0)) << boot.stdout_text();

    const std::string wallets[2] = {"velk_" + std::string(40, 'a'), "velk_" + std::string(40, 'b')};
    auto worker_options = [&](const std::string& wallet) {
        NodeOptions o;
        o.env["VELK_BOOTSTRAP_URL"] = boot.url();
        o.env["VELK_IP_ECHO_URL"] = echo.url() + "/ip";
        o.env["VELK_ALLOW_LOCAL_PEERS"] = "1";
        o.env["WALLET"] = wallet;
        return o;
    };
    NodeProcess w1(worker_options(wallets[0]));
    NodeProcess w2(worker_options(wallets[1]));

    ASSERT_TRUE(
        eventually([&] { return fetch_json(boot, "/network/bootstrap/peers").value("total", 0) == 2; }, 20.0))
        << fetch_json(boot, "/network/bootstrap/peers?all=1").dump() << w1.stdout_text();
    Json peers = fetch_json(boot, "/network/bootstrap/peers");
    for (const Json& p : peers["peers"]) EXPECT_EQ(p["host"], "127.0.0.1");

    const char* texts[4] = {"The network pools its computing into a shared brain.",
                            "Every node keeps a copy of the ledger.", "Workers poll tasks over HTTP.",
                            "Results are recomputed before they are paid."};
    const char* types[4] = {"content_analysis", "keyword_extract", "sentiment_analysis", "summarize"};
    for (int i = 0; i < 4; ++i) {
        Json task = {{"query_id", "e2e-task-" + std::to_string(i)},
                     {"task_type", types[i]},
                     {"payload", {{"text", texts[i]}}}};
        HttpReply r = boot.post("/tasks/submit", task.dump(), {{"Content-Type", "application/json"}});
        ASSERT_EQ(r.status, 200) << r.body;
    }

    ASSERT_TRUE(eventually([&] { return fetch_json(boot, "/tasks/stats").value("completed", 0) == 4; }, 30.0))
        << fetch_json(boot, "/tasks/stats").dump() << "\n"
        << w1.stdout_text() << "\n"
        << w2.stdout_text();
    EXPECT_EQ(fetch_json(boot, "/tasks/stats")["verified_results"], 4);
    for (int i = 0; i < 4; ++i) {
        Json st = fetch_json(boot, "/tasks/e2e-task-" + std::to_string(i) + "/status");
        EXPECT_EQ(st["status"], "completed");
        EXPECT_EQ(st["verified"], true) << st.dump();
    }

    // 0.5 + 0.4 + 0.4 + 0.5 coins in all, paid from the treasury into the workers' own wallets; each wallet
    // also holds the 100-coin welcome bonus it got when its node announced it (POST /node/wallet).
    // A task shows as completed just before its reward is paid, so the last payment may still be on its way.
    double earned = 0.0, balance = 0.0;
    auto read_earnings = [&] {
        earned = balance = 0.0;
        for (const auto& w : wallets) {
            Json e = fetch_json(boot, "/node/earnings/" + w);
            earned += e.value("total_earned", 0.0);
            balance += e.value("balance", 0.0);
        }
        return std::abs(earned - 1.8) < 1e-9 && std::abs(balance - 201.8) < 1e-9;
    };
    eventually(read_earnings, 30.0);
    EXPECT_NEAR(earned, 1.8, 1e-9);
    EXPECT_NEAR(balance, 200 + 1.8, 1e-9);
    const std::string out = w1.stdout_text() + w2.stdout_text();
    EXPECT_NE(out.find("Kerit ✓"), std::string::npos) << out;
    EXPECT_EQ(out.find("UNVERIFIED"), std::string::npos) << out;
    EXPECT_EQ(out.find("using legacy auth"), std::string::npos) << out;  // every result was signed
}

}  // namespace
}  // namespace tests::e2e
