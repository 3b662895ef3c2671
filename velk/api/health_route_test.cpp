// GET /health: what the report carries, and how its shared snapshot follows the node: at once after an
// answered write, within its bound after anything else, on every I/O loop. The node's clock is the test's
// own, so the bound is crossed by moving it, never by waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "common/fs.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/test_support.h"
#include "velk/api/api_startup.h"
#include "velk/api/file_watch.h"
#include "velk/api/server.h"
#include "velk/api/server_test_support.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {
namespace {

using common::Json;
using test_support::RawConnection;
using test_support::status_of;

constexpr double kBound = 0.002;  // the snapshot's bound, as the route sets it

class HealthRouteTest : public ::testing::Test {
  protected:
    HealthRouteTest() {
        root.unset("WALLET");
        root.unset("VELK_BOOTSTRAP_URL");
        root.unset("VELK_DEFAULT_BOOTSTRAP_URL");
        ApiOptions ao;
        ao.data_dir = data;
        api = std::make_unique<Api>(ao);
        NodeStateOptions so;
        so.data_dir = data;
        so.clock = [this] { return now.load(); };
        state = std::make_shared<NodeState>(so);
        StartupOptions st;
        st.data_dir = data;
        st.background = false;
        install_node_api(*api, state, st);
        api->run_start_hooks();
    }

    velk::orchestrator::VELKOrchestrator& orch() { return *api->orchestrator(); }
    void advance(double s) { now.store(now.load() + s); }

    // The report as the server would answer it (on the I/O thread when the API judges it cheap), or as
    // answered on the pool, which always builds it anew.
    Json report(bool pooled = false) {
        Request r;
        r.method = "GET";
        r.target = r.path = "/health";
        r.peer_ip = "127.0.0.1";
        EXPECT_FALSE(api->security_filter(r));
        r.on_io_thread = !pooled && api->runs_inline(r);
        Response resp = api->handle(r);
        EXPECT_EQ(resp.status, 200) << resp.body;
        return common::parse_json(resp.body);
    }
    int64_t accounts(bool pooled = false) { return report(pooled)["chain"]["accounts"].get<int64_t>(); }

    std::atomic<double> now{common::now()};
    common::testing::TempRoot root;
    std::filesystem::path data = root.path() / "data";
    std::unique_ptr<Api> api;
    std::shared_ptr<NodeState> state;
};

TEST_F(HealthRouteTest, CarriesTheMasterCacheAndTheConfiguredWallet) {
    Json bare = report(true);
    EXPECT_EQ(bare["initialized"], true);
    EXPECT_EQ(bare["master"], initial_master_cache());
    EXPECT_FALSE(bare.contains("wallet"));
    EXPECT_TRUE(bare["chain"].contains("chain_height"));

    std::filesystem::create_directories(root.path() / "home" / ".velk");
    std::ofstream(root.path() / "home" / ".velk" / "config.json") << R"({"wallet": "velk_from_config"})";
    EXPECT_EQ(report(true)["wallet"], "velk_from_config");
    root.set("WALLET", "velk_from_env");
    EXPECT_EQ(report(true)["wallet"], "velk_from_env");
}

// A snapshot serves I/O-thread probes until a request that may change the node is answered (then the next
// probe sees it at once) or its bound passes (changes made beside the API). A report built anew off the I/O
// thread is published, and no probe is handed an older one after it; a clock stepping back ends a snapshot.
TEST_F(HealthRouteTest, SnapshotFollowsAnsweredWritesAtOnceAndOtherChangesWithinItsBound) {
    const int64_t before = accounts(true);  // the first report reads config.json, as the pool does
    orch().ledger->create_account("velk_snapshot_one");
    EXPECT_EQ(accounts(), before);
    advance(kBound / 2);
    EXPECT_EQ(accounts(), before);
    advance(kBound / 2 + 1e-4);
    EXPECT_EQ(accounts(), before + 1);

    orch().ledger->create_account("velk_snapshot_two");
    EXPECT_EQ(accounts(true), before + 2);
    EXPECT_EQ(accounts(), before + 2);

    const int64_t height = report()["chain"]["chain_height"].get<int64_t>();
    Request t;
    t.method = "POST";
    t.target = t.path = "/transfer";
    t.peer_ip = "127.0.0.1";
    t.body = R"({"sender": "treasury", "receiver": "velk_snapshot_two", "amount": 1})";
    ASSERT_FALSE(api->security_filter(t));
    ASSERT_EQ(api->handle(t).status, 200);
    EXPECT_GT(report()["chain"]["chain_height"].get<int64_t>(), height);

    // A refused write may have changed nothing, yet it is counted all the same.
    orch().ledger->create_account("velk_snapshot_three");
    t.body = R"({"sender": "treasury", "receiver": "velk_snapshot_two", "amount": 0})";
    EXPECT_EQ(api->handle(t).status, 400);
    EXPECT_EQ(accounts(), before + 3);

    orch().ledger->create_account("velk_snapshot_four");
    advance(-10.0);
    EXPECT_EQ(accounts(), before + 4);
}

// Through the real server on four loops: a change beside the API shows on every loop once the bound has
// passed, and an answered write on one connection shows on all of them at once.
TEST_F(HealthRouteTest, AnswerChangesWithinItsBoundOnEveryLoop) {
    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.io_threads = 4;
    auto server = make_api_server(*api, o);
    server->start();
    // Connections are handed to the loops in turn: two on each.
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (int i = 0; i < 8; ++i) conns.push_back(std::make_unique<RawConnection>(server->port()));
    auto exchange = [](RawConnection& c, const std::string& request) {
        EXPECT_TRUE(c.send_all(request));
        const std::string r = c.read_response();
        EXPECT_EQ(status_of(r), 200) << r;
        const auto body = r.find("\r\n\r\n");
        return body == std::string::npos ? Json() : common::parse_json(r.substr(body + 4));
    };
    auto field_on_every_loop = [&](const char* field) {
        std::vector<int64_t> seen;
        for (auto& c : conns)
            seen.push_back(exchange(*c, "GET /health HTTP/1.1\r\nHost: h\r\n\r\n")["chain"][field].get<int64_t>());
        return seen;
    };
    auto all = [](int64_t v) { return std::vector<int64_t>(8, v); };

    const int64_t before = field_on_every_loop("accounts")[0];
    EXPECT_EQ(field_on_every_loop("accounts"), all(before));
    orch().ledger->create_account("velk_loops_one");
    advance(kBound + 1e-4);
    EXPECT_EQ(field_on_every_loop("accounts"), all(before + 1));

    const int64_t height = field_on_every_loop("chain_height")[0];
    const std::string body = R"({"sender": "treasury", "receiver": "velk_loops_one", "amount": 1})";
    EXPECT_EQ(exchange(*conns[3], "POST /transfer HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body)["ok"],
              true);
    for (int64_t h : field_on_every_loop("chain_height")) EXPECT_GT(h, height);
    server->stop();
}

// Through the real server: /health is answered on the I/O thread while its snapshot is current or the
// wallet is known from memory; once a save of config.json (replaced, written in place, removed) may have
// changed the wallet, the first probe after the bound goes to the pool, where the file is read again.
TEST_F(HealthRouteTest, RunsInlineOnlyWhileTheWalletIsKnownAndShowsEverySaveWithinTheBound) {
    FileWatch can_watch(root.path() / "probe.json");
    can_watch.changed();
    if (!can_watch.notified()) GTEST_SKIP() << "no change notifications on this host: /health always pooled";
    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    auto server = make_api_server(*api, o);
    server->start();
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/health";
    auto wallet = [&]() -> std::string {
        common::HttpResponse r = common::http_get(url, 30.0);
        EXPECT_EQ(r.status, 200) << r.error;
        return common::json_text(common::parse_json(r.body), "wallet", "(none)");
    };
    Request probe;
    probe.method = "GET";
    probe.path = "/health";
    const auto config = root.path() / "home" / ".velk" / "config.json";

    EXPECT_FALSE(api->runs_inline(probe));  // nothing read yet: the first report reads the file
    EXPECT_EQ(wallet(), "(none)");
    EXPECT_TRUE(api->runs_inline(probe));
    EXPECT_EQ(wallet(), "(none)");

    struct Save {
        const char* name;
        std::function<void()> save;
        const char* shown;
    };
    const Save saves[] = {
        {"created in a new folder", [&] { common::write_atomic(config, R"({"wallet": "velk_first"})"); },
         "velk_first"},
        {"replaced", [&] { common::write_atomic(config, R"({"wallet": "velk_second"})"); }, "velk_second"},
        {"written in place", [&] { std::ofstream(config) << R"({"wallet": "velk_third"})"; }, "velk_third"},
        {"damaged", [&] { std::ofstream(config) << "{not json"; }, "(none)"},
        {"restored", [&] { common::write_atomic(config, R"({"wallet": "velk_fourth"})"); }, "velk_fourth"},
        {"removed", [&] { std::filesystem::remove(config); }, "(none)"},
    };
    for (const Save& s : saves) {
        s.save();
        advance(kBound + 1e-4);
        EXPECT_FALSE(api->runs_inline(probe)) << s.name;
        EXPECT_EQ(wallet(), s.shown) << s.name;
        EXPECT_TRUE(api->runs_inline(probe)) << s.name;
        EXPECT_EQ(wallet(), s.shown) << s.name << " (answered on the I/O thread)";
    }
    root.set("WALLET", "velk_from_env");
    advance(kBound + 1e-4);
    EXPECT_TRUE(api->runs_inline(probe));
    EXPECT_EQ(wallet(), "velk_from_env");
    server->stop();
}

}  // namespace
}  // namespace velk::api
