/*
 * Checks the release download and updater routes by passing hand-built requests straight to the
 * API, without a socket. Each test gets a temporary release folder with one well-named archive and
 * one badly named file, and an updater whose bootstrap address is expected not to answer. The peer
 * address given to send() makes a request local or remote, which decides whether an update may be
 * started.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"
#include "velk/api/wallet_routes.h"
#include "velk/network/updater.h"

namespace velk::api {
namespace {

using common::Json;
namespace fs = std::filesystem;

struct UpdateRoutesFixture : ::testing::Test {
    common::testing::TempRoot root;
    std::unique_ptr<Api> api;
    std::unique_ptr<velk::network::Updater> updater;
    void SetUp() override {
        ApiOptions o;
        o.data_dir = root.path() / "data";
        api = std::make_unique<Api>(o);
        velk::network::UpdaterOptions uo;
        // Nothing is expected to listen on this port, so update checks fail quickly and the error
        // paths run without outside network access.
        uo.bootstrap_url = "http://127.0.0.1:1";
        uo.docker = false;
        uo.executable = root.path() / "velk_node";
        uo.backup_dir = root.path() / "backup";
        updater = std::make_unique<velk::network::Updater>(uo);
        fs::create_directories(root.path() / "releases");
        std::ofstream(root.path() / "releases" / "VELK-Node-v1.5.7-macos-arm64.tar.gz") << "archive\x01\x02";
        std::ofstream(root.path() / "releases" / "release.zip") << "x";
        bind_update_routes(*api, root.path() / "releases", updater.get());
    }
    Response send(const std::string& method, const std::string& target, const std::string& peer) {
        Request r;
        r.method = method;
        r.target = target;
        split_target(target, r.path, r.query);
        r.peer_ip = peer;
        r.headers["user-agent"] = "VELK-Node/1.5.7";  // as a node's own client sends it
        if (auto refused = api->security_filter(r)) return *refused;
        return api->handle(r);
    }
};

TEST_F(UpdateRoutesFixture, Releases) {
    struct Case {
        std::string name;
        int status;
        std::string detail;
    };
    // release.zip exists in the folder yet gets 400, so it is refused for its name and not for
    // being absent. %0A adds a newline to a name that is otherwise well formed, and %2F encodes a
    // slash. An empty detail means that only the status is compared.
    const std::vector<Case> cases = {
        {"VELK-Node-v1.5.7-macos-arm64.tar.gz", 200, ""},
        {"release.zip", 400, "Invalid filename"},
        {"VELK-Node-v1.5.7-linux-x64.zip", 404, "Release not found: VELK-Node-v1.5.7-linux-x64.zip"},
        {"VELK-Node-v1.5.7-linux-x64.zip%0A", 400, "Invalid filename"},
        {"..%2FVELK-Node-v1.5.7-linux-x64.zip", 404, ""},
    };
    for (const auto& c : cases) {
        Response r = send("GET", "/releases/" + c.name, "203.0.113.7");
        EXPECT_EQ(r.status, c.status) << c.name;
        if (!c.detail.empty()) {
            EXPECT_EQ(common::parse_json(r.body)["detail"], c.detail) << c.name;
        }
    }
    Response ok = send("GET", "/releases/VELK-Node-v1.5.7-macos-arm64.tar.gz", "203.0.113.7");
    EXPECT_EQ(ok.body, "archive\x01\x02");
    EXPECT_EQ(ok.content_type, "application/octet-stream");
}

TEST_F(UpdateRoutesFixture, UpdateNowIsLocalOnlyAndStatusIsQuiet) {
    Response remote = send("POST", "/node/update-now", "203.0.113.7");
    EXPECT_EQ(remote.status, 403);
    EXPECT_EQ(common::parse_json(remote.body)["detail"], "Update can only be triggered locally");
    Response local = send("POST", "/node/update-now", "127.0.0.1");
    ASSERT_EQ(local.status, 200);
    // The request is accepted with 200, but the update itself reports no success, as the bootstrap
    // node cannot be reached.
    EXPECT_FALSE(common::parse_json(local.body)["success"].get<bool>());

    Json status = common::parse_json(send("GET", "/node/update-status", "203.0.113.7").body);
    EXPECT_EQ(status["update_available"], false);
    EXPECT_EQ(status["latest_version"], status["current_version"]);
    Json check = common::parse_json(send("GET", "/node/update-check", "203.0.113.7").body);
    EXPECT_EQ(check["update_available"], false);
    // A failed check still answers with JSON: no update, and the reason in error.
    EXPECT_NE(check["error"], "");
}

}  // namespace
}  // namespace velk::api
