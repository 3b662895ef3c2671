/*
 * Drives the contract and project routes by handing requests straight to an Api, with no socket,
 * inside a temporary root. SetUp binds the routes to a bare Api, which is enough for the built-in
 * examples and the project views; start() then adds an orchestrator and runs the hooks that
 * connect the machine to the ledger and chain store. Requests pass the security filter and then
 * the handler, and replies are parsed back from JSON. The data directory under the root is the
 * state shared between two nodes in the restart test and the place where the project test writes
 * its state file.
 */
#include "velk/api/routes_contract.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"
#include "velk/orchestrator/orchestrator.h"
#include "velk/persistence/persistence.h"
#include "velk/vm/contract_vm.h"

namespace velk::api {
namespace {

using common::Json;

// root is declared first and so destroyed last, after the objects that work in its directory. The
// test keeps its own share of the machine and orchestrator, so it can inspect them or let them go.
struct ContractRoutesTest : ::testing::Test {
    common::testing::TempRoot root;
    std::unique_ptr<Api> api;
    std::shared_ptr<vm::ContractVM> machine = std::make_shared<vm::ContractVM>();
    std::shared_ptr<orchestrator::VELKOrchestrator> orch;

    void SetUp() override {
        ApiOptions o;
        o.data_dir = root.path() / "data";
        api = std::make_unique<Api>(o);
        bind_contract_routes(*api, machine);
    }
    // The order counts: the hook looks for the orchestrator on the Api and does nothing if there
    // is none, so it has to be initialised and set before the hooks run.
    void start() {
        orch = std::make_shared<orchestrator::VELKOrchestrator>(root.path() / "data");
        orch->initialize();
        api->set_orchestrator(orch);
        api->run_start_hooks();
    }
    Response send(const std::string& method, const std::string& target, const Json& body = nullptr) {
        Request r;
        r.method = method;
        r.target = target;
        split_target(target, r.path, r.query);
        r.peer_ip = "127.0.0.1";
        // A null body means none at all: neither text nor a content type is sent.
        if (!body.is_null()) {
            r.body = body.dump();
            r.headers["content-type"] = "application/json";
        }
        if (auto refused = api->security_filter(r)) return *refused;
        return api->handle(r);
    }
    static Json json(const Response& r) { return common::parse_json(r.body); }
};

TEST_F(ContractRoutesTest, ExamplesDeployAndRunBeforeStartUp) {
    const Json list = json(send("GET", "/contract/examples"));
    // The list is an object keyed by example name, so its size is the number of examples.
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list["counter"]["name"], "Simple Counter");

    const Response missing = send("POST", "/contract/deploy-example/missing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(
        json(missing)["detail"],
        "Example not found: missing. Available: ['counter', 'token', 'calculator', 'escrow', 'voting']");

    const Response made = send("POST", "/contract/deploy-example/counter");
    ASSERT_EQ(made.status, 200) << made.body;
    const Json out = json(made);
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["name"], "Simple Counter");
    const std::string address = out["contract_address"];
    const Json detail = json(send("GET", "/contract/" + address));
    EXPECT_EQ(detail["owner"], "example_deployer");
    // Size and hash pin the assembled code of the counter example, so a change to its source or to
    // the way it is assembled shows up here.
    EXPECT_EQ(detail["code_size"], 7);
    EXPECT_EQ(detail["code_hash"], "07aaf3db388fd7ed");
    // Deploying does not run the contract, so the counter still has its initial 0.
    EXPECT_EQ(json(send("GET", "/contract/" + address + "/storage"))["storage"], (Json{{"counter", 0}}));
    // The failed attempt with the missing example must not be counted.
    EXPECT_EQ(json(send("GET", "/vm/stats"))["deployed_contracts"], 1);
}

TEST_F(ContractRoutesTest, DeployAndExecuteNeedTheOrchestratorAndCheckTheirInput) {
    const Json src{{"owner", "alice"}, {"source", "PUSH 2\nPUSH 3\nMUL\nHALT"}};
    // The same source is accepted further down, so this 503 is due to the node not being started
    // and not to the input.
    EXPECT_EQ(send("POST", "/contract/deploy", src).status, 503);
    start();
    EXPECT_EQ(send("GET", "/contract/0xnothing").status, 404);
    EXPECT_EQ(json(send("GET", "/contract/0xnothing/storage"))["detail"], "Contract not found");

    const Response bad = send("POST", "/contract/deploy", Json{{"owner", "a"}, {"source", "FOO 1"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(json(bad)["detail"], "Unknown opcode: FOO");
    Json greedy = src;
    // One above the cap: 1000001 is the smallest value refused at the upper end.
    greedy["gas_limit"] = MAX_REQUEST_GAS_LIMIT + 1;
    const Response capped = send("POST", "/contract/deploy", greedy);
    EXPECT_EQ(capped.status, 400);
    EXPECT_EQ(json(capped)["detail"], "gas_limit must be between 1 and 1000000");
    // A missing source is caught by the request model and gives 422, while the two cases above
    // pass the model and fail later with 400.
    EXPECT_EQ(send("POST", "/contract/deploy", Json{{"owner", "a"}}).status, 422);

    const Response made = send("POST", "/contract/deploy", src);
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string address = json(made)["contract_address"];
    const Json run =
        json(send("POST", "/contract/execute", Json{{"contract_address", address}, {"caller", "bob"}}));
    EXPECT_EQ(run["success"], true);
    // PUSH 2 and PUSH 3 leave two values, MUL replaces them with 6, and that value is returned at
    // HALT.
    EXPECT_EQ(run["return_value"], 6);
    const Response unknown =
        send("POST", "/contract/execute", Json{{"contract_address", "0xz"}, {"caller", "bob"}});
    // Executing an unknown address reports the error inside a 200, whereas reading one gave 404
    // above.
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(json(unknown)["error"], "Contract not found: 0xz");
}

TEST_F(ContractRoutesTest, ContractsSurviveARestartThroughTheChainStore) {
    start();
    const std::string address = json(send("POST", "/contract/deploy-example/counter"))["contract_address"];
    // One run takes the counter from 0 to 1, the value the second node has to find.
    send("POST", "/contract/execute", Json{{"contract_address", address}, {"caller", "bob"}});
    // Both the test's and the Api's shares are dropped, so that the first orchestrator is gone
    // before another opens the same directory. The old machine still has pointers into it and is
    // not used from here on.
    orch.reset();
    api->set_orchestrator(nullptr);

    // A fresh machine that is told nothing about the contract; it can learn of it only through the
    // start hook and the stored data.
    auto again = std::make_shared<vm::ContractVM>();
    ApiOptions o;
    o.data_dir = root.path() / "data";
    Api api2(o);
    bind_contract_routes(api2, again);
    auto orch2 = std::make_shared<orchestrator::VELKOrchestrator>(root.path() / "data");
    orch2->initialize();
    api2.set_orchestrator(orch2);
    api2.run_start_hooks();
    // A 1 shows that the state after the run was stored, not just the 0 from the deployment.
    EXPECT_EQ(again->get_storage(address), (Json{{"counter", 1}}));
}

TEST_F(ContractRoutesTest, ProjectViewsAnswerTheirErrorForms) {
    const Json status = json(send("GET", "/project/status"));
    EXPECT_TRUE(status.contains("pipeline"));
    // With no state file yet the key is present but null, so the "idle" default does not apply.
    EXPECT_TRUE(status["pipeline"].is_null());
    EXPECT_EQ(status["progress"].dump(), R"({"total":0,"progress_percent":0})");

    // start() was not called in this test, so the directory may not exist yet; the call does no
    // harm if it does.
    std::filesystem::create_directories(root.path() / "data");
    // The temporary stream is closed at the end of the statement, so the broken text is on disk
    // before the next request reads it.
    std::ofstream(root.path() / "data" / "orchestrator_state.json") << "{oops";
    const Json broken = json(send("GET", "/project/status"));
    EXPECT_TRUE(broken.contains("error"));
    // The status view's error form has the error key and nothing else; the dashboard's adds a
    // timestamp.
    EXPECT_EQ(broken.size(), 1u);
    const Json dash = json(send("GET", "/project/dashboard"));
    EXPECT_TRUE(dash.contains("error"));
    EXPECT_TRUE(dash["timestamp"].is_number());

    // Opening the file again empties it first, so this replaces the broken text. The state has no
    // pipeline key, which is the case that gives "idle".
    std::ofstream(root.path() / "data" / "orchestrator_state.json") << R"({"current_task": "task_1"})";
    const Json no_key = json(send("GET", "/project/status"));
    EXPECT_EQ(no_key["pipeline"], "idle");
    EXPECT_EQ(no_key["current_task"], "task_1");
    EXPECT_EQ(json(send("GET", "/project/dashboard"))["state"]["current_task"], "task_1");
}

}  // namespace
}  // namespace velk::api
