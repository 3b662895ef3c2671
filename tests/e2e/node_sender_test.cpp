// What a sender that is not the local operator can do to him, against the real velk_node: a page under a
// rebinding name, a tunnel's client on the defaults, and clients of a declared public name with each
// forwarding field (all of them reach the node from 127.0.0.1, the operator's own address) each try to ban
// and limit the operator, to take over the registry entry a local worker made, and to be paid for by a
// wallet whose key its owner sent with his own question; after each, the operator's own requests are
// checked. And the GETs that start work, from a rebinding Host with every field a page can set.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/hash.h"
#include "common/json.h"
#include "tests/e2e/node_process.h"
#include "tests/e2e/route_probe.h"
#include "velk/crypto/wallet.h"

namespace tests::e2e {
namespace {

using common::Json;

constexpr const char* PUBLIC = "node.example.org";
constexpr const char* START_REFUSAL =
    "Request refused: work starts only for the local operator, a key of the node or a peer node";

Json json_of(const HttpReply& r) {
    try {
        return r.body.empty() ? Json() : common::parse_json(r.body);
    } catch (const std::exception&) {
        return Json();
    }
}

// A sender: the node's settings it meets, and the Host and fields of its requests ("{port}" is the node's
// port, "{n}" a number new on every request).
struct Sender {
    const char* what;
    std::map<std::string, std::string> env;
    std::string host;
    std::vector<std::string> fields;
};

const std::map<std::string, std::string> FORWARDING = {{"VELK_PUBLIC_HOST", PUBLIC}};
const std::map<std::string, std::string> TUNNEL = {{"VELK_PUBLIC_HOST", PUBLIC},
                                                   {"VELK_PROXY_KIND", "tunnel"}};

const std::vector<Sender>& senders() {
    static const std::vector<Sender> all = {
        {"a page under a rebinding name", {}, "rebind.example:{port}",
         {"Origin: http://rebind.example:{port}", "X-Velk-Page: dashboard"}},
        {"a tunnel's client on the defaults", {}, PUBLIC, {"CF-Connecting-IP: 10.1.{n}.3"}},
        {"a public-name client naming loopback by X-Forwarded-For", FORWARDING, PUBLIC,
         {"X-Forwarded-For: 127.0.0.1"}},
        {"a public-name client writing CF-Connecting-IP to a forwarding proxy", FORWARDING, PUBLIC,
         {"CF-Connecting-IP: 10.{n}.2.3"}},
        {"a public-name client naming loopback by Forwarded", FORWARDING, PUBLIC,
         {"Forwarded: for=127.0.0.1"},
},
        {"a public-name client naming loopback by X-Real-IP", FORWARDING, PUBLIC, {"X-Real-IP: 127.0.0.1"}},
        {"the tunnel edge's client naming loopback", TUNNEL, PUBLIC, {"CF-Connecting-IP: 127.0.0.1"}},
        {"the tunnel's own client", TUNNEL, PUBLIC, {"CF-Connecting-IP: 10.1.2.3"}},
    };
    return all;
}

std::string fill(std::string text, uint16_t port, int n) {
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
        text.replace(at, 6, std::to_string(port));
    for (auto at = text.find("{n}"); at != std::string::npos; at = text.find("{n}"))
        text.replace(at, 3, std::to_string(n % 250 + 1));
    return text;
}

class Client {
  public:
    Client(const NodeProcess& node, const Sender* sender) : node_(node), sender_(sender) {}
    HttpReply send(const std::string& method, const std::string& path, const std::string& body = "{}") {
        const int n = count_.fetch_add(1);
        std::vector<std::string> fields;
        std::string host = "127.0.0.1:" + std::to_string(node_.port());
        if (sender_) {
            host = fill(sender_->host, node_.port(), n);
            for (const auto& f : sender_->fields) fields.push_back(fill(f, node_.port(), n));
        }
        return node_.raw(probe_request(method, path, host, fields, body), 60.0);
    }

  private:
    const NodeProcess& node_;
    const Sender* sender_;  // null: the local operator
    std::atomic<int> count_{0};
};

std::string query_body(const std::string& user, const std::string& key = "") {
    Json q = {{"query", "12 + 30"}, {"user", user}};
    if (!key.empty()) q["private_key"] = key;
    return q.dump();
}

constexpr int OWNER_QUESTIONS = 3;

// The operator's own requests, after whatever the sender did: his only counted writes were his questions.
void expect_operator_works(Client& op, const char* what) {
    for (const char* path : {"/health", "/node/my-wallet", "/rate-limit", "/admin/api-keys"}) {
        const HttpReply r = op.send("GET", path);
        EXPECT_EQ(r.status, 200) << what << ": the operator's GET " << path << ": " << r.body;
    }
    const HttpReply info = op.send("GET", "/rate-limit");
    EXPECT_EQ(json_of(info).value("write_remaining", -1), 30 - OWNER_QUESTIONS) << what << ": " << info.body;
    const HttpReply q = op.send("POST", "/brain/query", R"({"query": "hello"})");
    EXPECT_NE(q.status, 403) << what << ": " << q.body;
    EXPECT_NE(q.status, 429) << what << ": " << q.body;
}

TEST(NodeSenderTest, NoNonLocalSenderBansLimitsReplacesOrSpendsForTheOperator) {
    const velk::crypto::WalletKeyPair wallet = velk::crypto::create_wallet();
    const std::string wallet_key = common::base64_encode(wallet.private_key);
    for (const Sender& s : senders()) {
        NodeOptions o;
        o.env = s.env;
        o.env["VELK_ALLOW_LOCAL_PEERS"] = "1";
        NodeProcess node(o);
        ASSERT_TRUE(wait_for_health(node, 60.0)) << s.what << ": " << node.stderr_text();
        Client op(node, nullptr), sender(node, &s);

        // Registry: a local worker registers; the sender names the same host and port, then heartbeats it.
        const std::string port = "9" + std::to_string(node.port() % 1000);
        const HttpReply reg = op.send("POST", "/network/bootstrap/register",
                                      R"({"node_id": "local-worker", "host": "localhost", "port": )" + port +
                                          R"(, "wallet": "velk_operator"})");
        ASSERT_EQ(reg.status, 200) << s.what << ": " << reg.body;
        const std::string worker_key = json_of(reg).value("node_key", "");
        sender.send("POST", "/network/bootstrap/register",
                    R"({"node_id": "page-node", "host": "localhost", "port": )" + port +
                        R"(, "wallet": "velk_mallory"})");
        EXPECT_EQ(sender.send("POST", "/network/bootstrap/heartbeat/" + worker_key).status, 403) << s.what;
        const Json peers = json_of(op.send("GET", "/network/bootstrap/peers"));
        bool kept = false;
        for (const Json& p : peers.value("peers", Json::array()))
            if (p.value("node_id", "") == "local-worker") kept = p.value("wallet", "") == "velk_operator";
        EXPECT_TRUE(kept) << s.what << " replaced the local worker: " << peers.dump();
        EXPECT_EQ(op.send("POST", "/network/bootstrap/heartbeat/" + worker_key).status, 200) << s.what;

        // The loan: the wallet's owner asks with its key while the sender asks, keyless, naming the wallet.
        std::atomic<int> paid_for_sender{0};
        std::atomic<bool> owner_done{false};
        std::thread asker([&] {
            for (int i = 0; i < 12 || !owner_done.load(); ++i) {
                if (i >= 200) break;  // the owner's questions have long been answered
                const HttpReply r = sender.send("POST", "/query", query_body(wallet.address));
                if (json_of(r).value("success", false)) paid_for_sender.fetch_add(1);
            }
        });
        int owner_paid = 0;
        for (int i = 0; i < OWNER_QUESTIONS; ++i)
            owner_paid += json_of(op.send("POST", "/query", query_body(wallet.address, wallet_key)))
                              .value("success", false);
        owner_done = true;
        asker.join();
        EXPECT_EQ(owner_paid, OWNER_QUESTIONS) << s.what;
        EXPECT_EQ(paid_for_sender.load(), 0) << s.what << " was paid for by a lent key";
        const Json account = json_of(op.send("GET", "/account/" + wallet.address));
        EXPECT_DOUBLE_EQ(account.value("balance", 0.0), 100.0 - owner_paid)
            << s.what << ": " << account.dump();

        // Limiter and ban: brain queries until the sender is refused, then until it is blocked.
        bool blocked = false;
        for (int i = 0; i < 80 && !blocked; ++i) {
            const HttpReply r = sender.send("POST", "/brain/query", R"({"query": "hello"})");
            blocked = r.status == 403 && detail_of(r) == "Temporarily blocked. Try again later.";
        }
        EXPECT_TRUE(blocked) << s.what << " was never banned";
        EXPECT_EQ(sender.send("GET", "/health").status, 403) << s.what;
        expect_operator_works(op, s.what);
    }
}

// The GETs that start work, sent by a page under a rebinding name with every field such a page can set:
// none runs; the operator's own still do.
TEST(NodeSenderTest, WorkStartingGetsRefuseARebindingPageWhateverItSends) {
    NodeProcess node;
    ASSERT_TRUE(wait_for_health(node, 60.0)) << node.stderr_text();
    const std::string port = std::to_string(node.port());
    const std::string rebind = "rebind.example:" + port;
    const std::vector<std::vector<std::string>> page_fields = {
        {},
        {"X-Velk-Page: dashboard"},
        {"Origin: http://" + rebind, "Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: cors"},
        {"Sec-Fetch-Site: none", "Sec-Fetch-Mode: navigate"},
        {"User-Agent: VELK-Node/9.9.9", "X-Velk-Page: dashboard", "Origin: http://" + rebind},
        {"X-Api-Key: velk_" + std::string(48, '0'), "X-Internal-Key: guess"},
    };
    const char* starts[] = {"/brain/self-test", "/node/update-check", "/tasks/challenge?node_id=local-worker",
                            "/tasks/poll?node_id=local-worker&wallet=velk_operator"};
    for (const char* path : starts) {
        for (const auto& fields : page_fields) {
            const HttpReply r = node.raw(probe_request("GET", path, rebind, fields));
            EXPECT_EQ(r.status, 403) << path << " with " << fields.size() << " fields: " << r.body;
            EXPECT_EQ(detail_of(r), START_REFUSAL) << path;
        }
    }
    for (const char* path : {"/brain/self-test", "/node/update-check"}) {
        const HttpReply r = node.raw(probe_request("GET", path, "127.0.0.1:" + port, {}), 120.0);
        EXPECT_EQ(r.status, 200) << "the operator's " << path << ": " << r.body;
    }
}

}  // namespace
}  // namespace tests::e2e
