// A real velk_node serves a signed release as the bootstrap node; a second one, a packaged copy of the
// program in its own folder, updates itself from it when a local client asks.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "common/test_support.h"
#include "tests/e2e/node_process.h"
#include "velk/network/updater_test_support.h"

namespace tests::e2e {
namespace {

using common::Json;
namespace fs = std::filesystem;
using velk::network::testing::ArchiveEntry;

// The first node publishes a release that the test signs; the second, started from a copied
// binary, first reports the update, then refuses it to a remote caller, then installs it for a
// local one. The order matters: the refused request has to come while the old program is still in
// place, so that its unchanged size proves nothing was installed.
TEST(UpdateNodeTest, PackagedNodeUpdatesFromTheBootstrapsSignedRelease) {
    // A fresh pair for each run: the private half signs the manifest below, and the public half
    // reaches the updating node through VELK_RELEASE_PUBLIC_KEY. The two must stay a pair.
    velk::crypto::KeyPair release = velk::crypto::generate_signing_keypair();
    NodeProcess boot;
    const std::string name = "VELK-Node-v1.6.0-linux-x64.tar.gz";
    const fs::path releases = boot.root() / "velk" / "data" / "releases";
    fs::create_directories(releases);
    const std::string new_program = "#!/bin/sh\necho new release\n";
    velk::network::testing::write_archive(releases / name, {{"VELK-Node", ArchiveEntry::File, new_program}});
    // The finished archive is read back, so the manifest is made from the same bytes that the
    // download is compared with.
    const std::string archive = velk::network::testing::read_bytes(releases / name);
    fs::create_directories(boot.root() / "config");
    Json manifest = velk::network::testing::signed_manifest("1.6.0", boot.url() + "/releases/" + name, archive,
                                                            release.private_key);
    // The manifest file has its own layout: the signed "version" is stored under "latest", while
    // the other fields keep their names.
    Json file = {{"latest", manifest["version"]},
                 {"min_version", manifest["min_version"]},
                 {"downloads", manifest["downloads"]},
                 {"changelog", manifest["changelog"]}};
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the next request.
    std::ofstream(boot.root() / "config" / "version_manifest.json") << file.dump();
    ASSERT_EQ(boot.get("/releases/" + name).body, archive);

    common::testing::TempRoot app_root;
    const fs::path app = app_root.path() / "app";
    fs::create_directories(app);
    const fs::path exe = app / "VELK-Node";
    // The update overwrites the program it runs from, so the node gets a copy and the built binary
    // stays intact for other tests.
    fs::copy_file(velk_node_binary(), exe);
    const auto original_size = fs::file_size(exe);

    NodeOptions o;
    o.binary = exe;
    o.env["VELK_BOOTSTRAP_URL"] = boot.url();
    o.env["VELK_RELEASE_PUBLIC_KEY"] = common::to_hex(release.public_key);
    o.env["VELK_ALLOW_LOCAL_PEERS"] = "1";
    o.env["VELK_DOCKER"] = "0";
    NodeProcess node(o);

    // Asked as the dashboard's script asks it.
    Json check = common::parse_json(node.get("/node/update-check", {{"X-Velk-Page", "dashboard"}}).body);
    EXPECT_EQ(check["update_available"], true) << check.dump();
    EXPECT_EQ(check["latest"], "1.6.0");

    // The forwarded address makes this request count as remote although it arrives over loopback.
    HttpReply remote = node.post("/node/update-now", "", {{"X-Forwarded-For", "203.0.113.5"}});
    EXPECT_EQ(remote.status, 403) << remote.body;
    EXPECT_EQ(fs::file_size(exe), original_size);

    HttpReply local = node.post("/node/update-now", "");
    ASSERT_EQ(local.status, 200) << local.body << node.stderr_text();
    EXPECT_EQ(common::parse_json(local.body),
              (Json{{"success", true}, {"message", "Updated to 1.6.0 — restart required"}, {"version", "1.6.0"},
                    {"needs_restart", true}}));
    EXPECT_EQ(velk::network::testing::read_bytes(exe), new_program);
    // The mask keeps the nine permission bits; a program installed without its execute bits, say
    // 0644, fails here.
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, static_cast<fs::perms>(0755));

    const fs::path backup = node.root() / "home" / ".velk" / "backup";
    EXPECT_EQ(velk::network::testing::read_bytes(backup / "last_version.txt"), "1.5.7");
    // The folder also holds last_version.txt, so only files ending in .backup count; each must
    // have the old program's size.
    int backups = 0;
    for (const auto& e : fs::directory_iterator(backup)) {
        if (e.path().extension() == ".backup") {
            ++backups;
            EXPECT_EQ(fs::file_size(e.path()), original_size);
        }
    }
    EXPECT_EQ(backups, 1);
    // The running node is not restarted by the route.
    EXPECT_TRUE(node.running());
}

// Polls up to 300 times with 50 ms pauses, so it gives up after about 15 seconds plus the time the
// requests take.
bool eventually_ok(const NodeProcess& node, const std::string& target) {
    for (int i = 0; i < 300; ++i) {
        if (node.get(target).status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Registers the same wallet in two runs from different working folders. "created" and then
// "exists" shows that the second run found the first one's data.
TEST(UpdateNodeTest, DefaultRootFollowsTheProgramAcrossWorkingFolders) {
    common::testing::TempRoot dirs;
    const fs::path app = dirs.path() / "app";
    fs::create_directories(app);
    fs::create_directories(dirs.path() / "cwd-a");
    fs::create_directories(dirs.path() / "cwd-b");
    const fs::path exe = app / "VELK-Node";
    fs::copy_file(velk_node_binary(), exe);
    const fs::path cwd = fs::current_path();

    auto run_from = [&](const fs::path& where, const std::string& expected_status) {
        // The working folder belongs to the whole process and is inherited by a child, so it is
        // changed just for the start of the node and then put back.
        fs::current_path(where);
        NodeOptions o;
        o.binary = exe;
        o.env["VELK_ROOT"] = "";
        o.env["VELK_HOME"] = "";
        NodeProcess node(o);
        fs::current_path(cwd);
        ASSERT_TRUE(eventually_ok(node, "/health")) << node.stdout_text();
        HttpReply r = node.post("/node/wallet", R"({"wallet_address": "restart-wallet"})",
                                {{"Content-Type", "application/json"}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(common::parse_json(r.body)["status"], expected_status) << where;
        // The first node has to end before the next one opens the same data folder.
        node.stop();
    };
    run_from(dirs.path() / "cwd-a", "created");
    run_from(dirs.path() / "cwd-b", "exists");
    EXPECT_TRUE(fs::is_directory(app / "velk" / "data"));
    EXPECT_FALSE(fs::exists(dirs.path() / "cwd-a" / "velk"));
    EXPECT_FALSE(fs::exists(dirs.path() / "cwd-b" / "velk"));
}

}  // namespace
}  // namespace tests::e2e
