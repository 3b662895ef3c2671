// Who the client is, against the real velk_node: every guarded route (read from the route table, so a new
// one is covered) under rows of (Host, Origin, forwarding field, Sec-Fetch-Site) that a web page under a
// rebinding name or a local process can send, with the node's state (balances, API keys, wallet, tasks,
// contracts, registry entries) checked after each row; and a node behind a configured proxy and public
// name, which passes a tunnelled client under that name alone. A test cannot bind a loopback alias for a
// Host, but the Host field is the client's to send, so raw requests with chosen Host fields stand for them.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "tests/e2e/node_process.h"
#include "tests/e2e/route_probe.h"
#include "velk/api/route_table.h"

namespace tests::e2e {
namespace {

using common::Json;
using velk::api::Guard;
using velk::api::route_table;
using velk::api::RouteSpec;

// A body that changes the node's state when its route lets it through.
std::string body_for(std::string_view path) {
    if (path == "/transfer") return R"({"sender": "treasury", "receiver": "e2e_mallory", "amount": 1000})";
    if (path == "/token/transfer") return R"({"sender": "treasury", "receiver": "e2e_mallory", "amount": 1000})";
    if (path == "/token/stake") return R"({"staker": "treasury", "amount": 1000})";
    if (path == "/admin/api-keys") return R"({"name": "minted"})";
    if (path == "/node/wallet") return R"({"generate": true})";
    if (path == "/tasks/submit") return R"({"task_type": "text_stats", "payload": {"text": "forged"}})";
    if (path == "/contract/deploy") return R"({"code": [["PUSH", 1], ["HALT"]], "owner": "e2e_mallory"})";
    if (path == "/node/compute") return R"({"query_id": "q1", "input_vector": [1, 2], "wallet_address": "e2e_mallory"})";
    if (path == "/network/bootstrap/register") return R"({"node_id": "forged-node", "host": "localhost", "port": 8090})";
    return "{}";
}

// Every name this machine gives its loopback, as a browser on it may open the dashboard under: the loopback
// spellings and the hosts file's names of loopback addresses (the kernel's host name among them only where
// the hosts file maps it there).
std::vector<std::string> machine_loopback_names() {
    std::set<std::string> names = {"localhost", "127.0.0.1", "[::1]"};
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string address, name;
        if (!(fields >> address) || !(address.rfind("127.", 0) == 0 || address == "::1")) continue;
        while (fields >> name) names.insert(name);
    }
    return {names.begin(), names.end()};
}

class NodeClientTest : public SharedNodeTest<NodeClientTest> {
  protected:
    static std::string local_host() { return own_host(); }

    // What a forged request could change, read as the local operator reads it.
    static Json state(const NodeProcess& n) {
        const std::string own = "127.0.0.1:" + std::to_string(n.port());
        auto read = [&](const std::string& path) {
            const HttpReply r = n.raw(probe_request("GET", path, own, {}));
            EXPECT_EQ(r.status, 200) << path << ": " << r.body;
            try {
                return common::parse_json(r.body);
            } catch (const std::exception&) {
                return Json();
            }
        };
        Json s = Json::object();
        s["accounts"] = read("/accounts");  // every account with its balance
        s["api_keys"] = read("/admin/api-keys").value("keys", Json::array()).size();
        s["wallet"] = read("/node/my-wallet");
        s["tasks"] = read("/tasks/stats").value("queue_size", -1);
        s["contracts"] = read("/vm/stats");
        s["registry"] = read("/network/bootstrap/peers").value("peers", Json());
        return s;
    }

};

// Rows a page under a name leading to 127.0.0.1, or a local process, can send: none is local and none is
// tunnelled (no public name is declared), so every guard that trusts a local or tunnelled client refuses
// it, and nothing changes.
TEST_F(NodeClientTest, NoForgedHostOrForwardingFieldPassesAGuardOrChangesState) {
    const std::string port = std::to_string(node().port());
    const std::string rebind = "rebind.example:" + port;
    struct Row {
        const char* what;
        std::string host;
        std::vector<std::string> fields;
    };
    const std::vector<Row> rows = {
        {"a page under a rebinding name", rebind, {"Origin: http://" + rebind, "X-Velk-Page: dashboard"}},
        {"that page with a tunnel's field", rebind, {"Origin: http://" + rebind, "CF-Connecting-IP: 10.1.2.3"}},
        {"that page with a forwarded 10/8 client", rebind, {"X-Forwarded-For: 10.1.2.3"}},
        {"a local process forging a tunnel", local_host(), {"CF-Connecting-IP: 10.1.2.3"}},
        {"a local process forging a loopback client", local_host(), {"X-Forwarded-For: 127.0.0.1"}},
        {"a local process forging the standard field", "localhost:" + port, {"Forwarded: for=127.0.0.1"}},
        {"a page of another site", local_host(), {"Origin: http://evil.example", "Sec-Fetch-Site: cross-site"}},
    };
    const Json before = state(node());
    int checked = 0;
    for (const RouteSpec& spec : route_table()) {
        const bool guarded = has_guard(spec, Guard::W) || has_guard(spec, Guard::L) || has_guard(spec, Guard::I) ||
                             has_guard(spec, Guard::O);
        if (!guarded) continue;
        const std::string method(spec.method), path = sample_path(spec.path, "counter"), what = method + " " + path;
        for (const Row& row : rows) {
            const HttpReply r = node().raw(probe_request(method, path, row.host, row.fields, body_for(spec.path)));
            if (r.status == 404) break;  // not served by this build
            ++checked;
            const bool cross_site = row.host == local_host() && !row.fields.empty() &&
                                    row.fields[0].rfind("Origin: http://evil", 0) == 0;
            if (cross_site) {
                EXPECT_EQ(r.status, 403) << what << ", " << row.what << ": " << r.body;
                EXPECT_EQ(detail_of(r), "Cross-origin request refused") << what << ", " << row.what;
            } else if (has_guard(spec, Guard::L)) {
                EXPECT_EQ(r.status, 403) << what << ", " << row.what << ": " << r.body;
                EXPECT_EQ(detail_of(r), spec.local_refusal) << what << ", " << row.what;
            } else if (has_guard(spec, Guard::I)) {
                EXPECT_EQ(r.status, 403) << what << ", " << row.what << ": " << r.body;
                EXPECT_EQ(detail_of(r), "Task submission restricted to orchestrator") << what << ", " << row.what;
            } else {
                EXPECT_EQ(r.status, 401) << what << ", " << row.what << ": " << r.body;
            }
            EXPECT_EQ(r.head.find("ccess-control-allow-origin: *"), std::string::npos) << what << ", " << row.what;
            EXPECT_EQ(state(node()), before) << what << ", " << row.what << " changed the node's state";
        }
    }
    EXPECT_GT(checked, 80) << "too few routes were reached";

    // The bootstrap registry sees the socket's address, not the one a field names: a registration that
    // names "localhost" as its host is taken for the peer's own address (a loopback one, not dialable
    // here), never for the forged one.
    for (int i = 0; i < 5; ++i) {
        const HttpReply r = node().raw(probe_request("POST", "/network/bootstrap/register", local_host(),
                                               {"X-Forwarded-For: 203.0.113." + std::to_string(i + 1)},
                                               body_for("/network/bootstrap/register")));
        EXPECT_NE(r.status, 200) << r.body;
        EXPECT_EQ(r.body.find("203.0.113."), std::string::npos) << r.body;
    }
    EXPECT_EQ(state(node()), before) << "a forged registration was accepted";
}

// The dashboard's own calls, as the page the node serves sends them, pass under every name of this
// machine: its host name and the names the hosts file gives its loopback (a browser sends no fetch
// metadata to such an http name, only the page's own X-Velk-Page).
TEST_F(NodeClientTest, TheDashboardWorksUnderEveryNameOfThisMachine) {
    const HttpReply page = node().raw(probe_request("GET", "/", local_host(), {}));
    ASSERT_EQ(page.status, 200);
    ASSERT_NE(page.body.find("\"X-Velk-Page\""), std::string::npos) << "the page's script sends no X-Velk-Page";
    std::vector<std::string> names = machine_loopback_names();
    ASSERT_FALSE(names.empty());
    const std::string port = std::to_string(node().port());
    const auto calls = dashboard_calls(page.body);
    ASSERT_GE(calls.size(), 8u) << "the page's calls were not found";
    for (const std::string& name : names) {
        const std::string host = name + ":" + port;
        for (const auto& [method, path] : calls) {
            std::vector<std::string> fields = {"X-Velk-Page: dashboard"};
            if (method == "POST") fields.push_back("Origin: http://" + host);
            const HttpReply r = node().raw(probe_request(method, path, host, fields), 60.0);
            EXPECT_NE(r.status, 0) << method << " " << path << " under " << host;
            EXPECT_NE(r.status, 401) << method << " " << path << " under " << host << ": " << r.body;
            EXPECT_NE(r.status, 403) << method << " " << path << " under " << host << ": " << r.body;
        }
        // The key route is the local operator's: it answers the machine's own names.
        const HttpReply keys = node().raw(probe_request("GET", "/admin/api-keys", host, {"X-Velk-Page: dashboard"}));
        EXPECT_EQ(keys.status, 200) << host << ": " << keys.body;
    }
}

// A node behind a tunnel: with the proxy trusted (loopback), declared the tunnel's edge, and its public name
// declared, a client the tunnel relays from 10/8 writes without a key under that name, and the very same
// request under another Host, or from the tunnel to a public client, is refused and moves nothing.
TEST(NodeTunnelTest, ATunnelledClientPassesUnderThePublicNameAlone) {
    NodeOptions o;
    o.env["VELK_PUBLIC_HOST"] = "node.example.org";
    o.env["VELK_PROXY_KIND"] = "tunnel";
    NodeProcess node(o);
    ASSERT_TRUE(wait_for_health(node, 60.0)) << node.stderr_text();
    const std::string port = std::to_string(node.port());
    const std::string transfer = R"({"sender": "treasury", "receiver": "e2e_tunnel", "amount": 2})";
    auto balance = [&] {
        const HttpReply r = node.raw(probe_request("GET", "/account/e2e_tunnel", "127.0.0.1:" + port, {}));
        return r.status == 200 ? common::parse_json(r.body).value("balance", 0.0) : 0.0;
    };
    struct Row {
        const char* what;
        std::string host;
        std::string field;
        int status;
        double balance_after;
    };
    const Row rows[] = {
        {"under another Host", "rebind.example:" + port, "CF-Connecting-IP: 10.1.2.3", 401, 0.0},
        {"under a loopback Host", "127.0.0.1:" + port, "CF-Connecting-IP: 10.1.2.3", 401, 0.0},
        {"a public client of the tunnel", "node.example.org", "CF-Connecting-IP: 203.0.113.5", 401, 0.0},
        {"a 10/8 client named by X-Forwarded-For", "node.example.org", "X-Forwarded-For: 10.1.2.3", 401, 0.0},
        {"the tunnelled client", "node.example.org", "CF-Connecting-IP: 10.1.2.3", 200, 2.0},
    };
    for (const Row& row : rows) {
        const HttpReply r = node.raw(probe_request("POST", "/transfer", row.host, {row.field}, transfer));
        EXPECT_EQ(r.status, row.status) << row.what << ": " << r.body;
        EXPECT_DOUBLE_EQ(balance(), row.balance_after) << row.what;
    }
    // The limiters count the tunnelled client's own address.
    const HttpReply info =
        node.raw(probe_request("GET", "/rate-limit", "node.example.org", {"CF-Connecting-IP: 10.1.2.3"}));
    ASSERT_EQ(info.status, 200);
    EXPECT_EQ(common::parse_json(info.body)["client_ip"], "10.1.2.3");
}

}  // namespace
}  // namespace tests::e2e
