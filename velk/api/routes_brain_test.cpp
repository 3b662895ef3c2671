// The brain routes through Api::handle on a freshly initialised node in its own temporary root.

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/test_support.h"
#include "velk/api/api_startup.h"
#include "velk/api/brain_startup.h"
#include "velk/api/routes.h"
#include "velk/brain/brain_orchestrator.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {
namespace {

using common::Json;

// The body is parsed whatever the status is, so a test can read the detail of a refusal in the
// same way as the fields of a result.
struct BrainReply {
    int status = 0;
    Json body;
};

// The constructor binds the routes but does not run the start hooks, so each test picks the moment
// the node comes up by calling start(). Member order matters: data is built from root, and root,
// declared first, is destroyed last, after the api and state that use its directory.
class BrainRoutesTest : public ::testing::Test {
  protected:
    BrainRoutesTest() {
        // Settings go in before Api and NodeState are built, so that whatever these read while
        // being constructed already sees the test's values.
        root.set("VELK_ADAPTIVE", "0");
        // Admission must not depend on how busy the test machine is.
        root.set("VELK_MAX_CPU", "100");
        root.set("VELK_MAX_RAM_MB", "0");
        root.unset("VELK_BOOTSTRAP_URL");
        root.unset("VELK_DEFAULT_BOOTSTRAP_URL");
        ApiOptions ao;
        ao.data_dir = data;
        api = std::make_unique<Api>(ao);
        NodeStateOptions so;
        so.data_dir = data;
        state = std::make_shared<NodeState>(so);
        StartupOptions st;
        st.data_dir = data;
        st.background = false;
        install_node_api(*api, state, st);
    }
    void start() { api->run_start_hooks(); }
    // Follows the orchestrator pointer without a check, so call it after start().
    brain::BrainOrchestrator& brain() { return *api->orchestrator()->brain; }

    // The target may carry a query string, which split_target separates from the path. For a body
    // that is malformed or not an object, pass raw text here; post() sends well-formed JSON.
    BrainReply call(const std::string& method, const std::string& target, const std::string& body = "") {
        Request r;
        r.method = method;
        r.target = target;
        split_target(target, r.path, r.query);
        r.body = body;
        r.peer_ip = "127.0.0.1";
        // The filter runs ahead of the handler, and a refusal takes the place of the handler's
        // reply, so a test can see the status of either.
        if (auto refused = api->security_filter(r)) return {refused->status, common::parse_json(refused->body)};
        Response resp = api->handle(r);
        return {resp.status, common::parse_json(resp.body)};
    }
    BrainReply post(const std::string& target, const Json& body) { return call("POST", target, body.dump()); }

    common::testing::TempRoot root;
    std::filesystem::path data = root.path() / "data";
    std::unique_ptr<Api> api;
    std::shared_ptr<NodeState> state;
};

// There is no start() here on purpose of the test: both a read and a write must answer 503 or its
// detail text while the orchestrator is absent.
TEST_F(BrainRoutesTest, NotInitializedBeforeStartExceptTheSelfTestRoute) {
    EXPECT_EQ(call("GET", "/brain/stats").status, 503);
    EXPECT_EQ(post("/brain/query", {{"query", "x"}}).body["detail"], "Not initialized");
}

TEST_F(BrainRoutesTest, QueryModesAndLimits) {
    start();
    // Sensitivity 9 is above the range and is treated as 3, which yields the five fragments
    // counted below instead of an input error.
    auto r = post("/brain/query", {{"query", "explain rain and clouds now"}, {"mode", "distributed"},
                                   {"sensitivity", 9}, {"intent", "explain"}});
    // The fragments agree, but nothing answers the question: a refusal that says so, the votes kept.
    ASSERT_EQ(r.status, 503);
    EXPECT_EQ(r.body["fragments_total"], 5);  // sensitivity 3
    // Consensus and success are separate results: the fragments can agree while the reply as a
    // whole still fails for want of an answer text.
    EXPECT_EQ(r.body["consensus_reached"], true);
    EXPECT_EQ(r.body["success"], false);
    EXPECT_EQ(r.body["detail"],
              "The distributed brain gave no answer: 5 of its 5 fragments were verified, and their votes "
              "assemble no answer text. Ask in Smart mode for an answer.");

    // An unknown mode is no error. It gets a 200 whose fields differ from those of the distributed
    // reply above.
    r = post("/brain/query", {{"query", "สวัสดีครับ"}, {"mode", "anything"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.contains("self_contained"));
    EXPECT_TRUE(r.body.contains("brain_version"));

    // An empty query, one of 2001 characters (one over the limit) and a missing query must give
    // the same 400 and the same text, so a missing field is not reported as a 422 here.
    for (const Json& body : {Json{{"query", ""}}, Json{{"query", std::string(2001, 'a')}}, Json::object()}) {
        r = post("/brain/query", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body["detail"], "Query required (max 2000 chars)");
    }
    // Valid JSON of the wrong shape is refused with 422, before the query text is looked at.
    EXPECT_EQ(call("POST", "/brain/query", "[1, 2]").status, 422);
}

// The answer engine's no-data reply is no success; an answer a known source vouches for is one, and the
// reply says where it came from.
TEST_F(BrainRoutesTest, QueryNoDataReplyIsNoSuccess) {
    start();
    // Two questions with no known answer, and one that carries a password. The password's value
    // must not come back in any part of the reply, which is why the whole dumped body is searched.
    for (const char* q : {"ดาวเคราะห์นอกระบบ HD-9999b คืออะไร", "What is a zorblatt quasimodule?",
                          "my password: hunter2x อธิบายหน่อย"}) {
        const auto r = post("/brain/query", {{"query", q}});
        // Having no data still gives status 200, so a client has to read success to tell the
        // outcomes apart.
        ASSERT_EQ(r.status, 200) << r.body.dump();
        EXPECT_EQ(r.body["success"], false) << q << " -> " << r.body.dump();
        EXPECT_EQ(r.body.dump().find("hunter2x"), std::string::npos) << r.body.dump();
    }
    const auto hello = post("/brain/query", {{"query", "สวัสดีครับ"}});
    ASSERT_EQ(hello.status, 200);
    EXPECT_EQ(hello.body["success"], true) << hello.body.dump();
    EXPECT_EQ(hello.body["provenance"]["kind"], "conversational") << hello.body.dump();
}

TEST_F(BrainRoutesTest, RegistrationChecksAndRejections) {
    start();
    struct Case {
        Json body;
        int status;
        std::string detail;
    };
    // Shared by the last two cases: n1 registers with it first, which makes n2's use of it a
    // duplicate.
    const Json fp = {{"fingerprint_hash", "fp-1"}, {"cpu_signature", "c"}};
    // The order of the cases matters, since they run against one node. The refused attempts for n1
    // come first and must not stand in the way of its valid registration, and the n2 case fails
    // because n1 already holds the fingerprint.
    const std::vector<Case> cases = {
        {{{"node_id", "n1"}, {"role", "overlord"}}, 400, "Invalid node config: 'overlord' is not a valid NodeRole"},
        {{{"role", "memory"}}, 400, "node_id required"},
        {{{"node_id", "n1"}, {"capabilities", {1, 2}}}, 400,
         "Invalid node config: capabilities must be a list of strings"},
        {{{"node_id", "n1"}, {"fingerprint", {{"gpu", "x"}}}}, 422, ""},
        {{{"node_id", "n1"}, {"location", {{"planet", "Mars"}}}}, 422, ""},
        {{{"node_id", "n1"}, {"role", "memory"}, {"fingerprint", fp}, {"location", {{"country_code", "TH"}}}}, 200,
         ""},
        {{{"node_id", "n2"}, {"fingerprint", fp}}, 403,
         "Registration rejected: Duplicate hardware fingerprint — 1 node(s) already registered"},
    };
    for (const auto& c : cases) {
        const auto r = post("/brain/register-node", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        // An empty detail in the table means that the status alone is checked.
        if (!c.detail.empty()) {
            EXPECT_EQ(r.body["detail"], c.detail);
        }
    }
    EXPECT_EQ(call("POST", "/brain/register-node", "\"text\"").status, 422);
    const auto nodes = call("GET", "/brain/nodes").body;
    EXPECT_EQ(nodes["total"], 6);  // the five simulated nodes and n1
    // Of the six nodes, n1 alone registered with a fingerprint, so the simulated nodes do not
    // count as attested. The same holds for the region count below, which comes from n1's
    // location.
    EXPECT_EQ(call("GET", "/brain/attestation/stats").body["registered_nodes"], 1);
    EXPECT_EQ(call("GET", "/brain/geo/stats").body["total_regions"], 1);
    const auto regions = call("GET", "/brain/geo/regions").body;
    EXPECT_EQ(regions["regions"].size(), 1u);
    EXPECT_EQ(regions["leaders"].begin().value(), "n1");
}

TEST_F(BrainRoutesTest, HeartbeatAndSignalIntake) {
    start();
    EXPECT_EQ(post("/brain/heartbeat", Json::object()).body["detail"], "node_id required");
    // The whole body is compared, so an added field would fail the test too. The node needs no
    // registration here because start() brings it along.
    EXPECT_EQ(post("/brain/heartbeat", {{"node_id", "node_000"}}).body, (Json{{"status", "ok"}, {"node_id", "node_000"}}));

    // A fragment of another node's query: this node holds no key and says so.
    auto r = post("/brain/signal/activate", {{"signal_id", "s1"}, {"query_id", "foreign"}, {"encrypted_payload", ""}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    // A fragment that cannot be decrypted is reported inside a 200 reply, not through the status.
    EXPECT_EQ(r.body["success"], false) << r.body.dump();
    EXPECT_EQ(r.body["error"], "Failed to decrypt fragment");
    // An unknown role gives 422 here, while registration answers 400 for one.
    EXPECT_EQ(post("/brain/signal/activate", {{"target_role", "king"}}).status, 422);
    EXPECT_EQ(call("POST", "/brain/signal/activate", "42").status, 422);
}

TEST_F(BrainRoutesTest, HeartbeatLoopRenewsOnlyOwnNodes) {
    start();
    // The stranger registers through the public route, so it must stay out of the list of nodes
    // this process renews. Seven nodes are then known, and six are refreshed.
    post("/brain/register-node", {{"node_id", "stranger"}});
    register_local_brain(*api, "velk-self");
    EXPECT_EQ(refresh_own_brain_heartbeats(*api), 6u);  // the five simulated nodes and this node
    const auto own = brain().self_registered_nodes();
    EXPECT_NE(std::find(own.begin(), own.end(), "velk-self"), own.end());
    EXPECT_EQ(std::find(own.begin(), own.end(), "stranger"), own.end());
    EXPECT_EQ(brain().signal_router.get_node("velk-self")->capabilities.size(), 11u);
}

}  // namespace
}  // namespace velk::api
