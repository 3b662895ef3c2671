// The node's threads as they are declared (common/thread_table.h, the architecture page's table): a node
// running a whole session (a paid query, a wallet login, a bootstrap reached by host name, brain questions)
// runs no thread without a name, none that is not declared, and every one declared "from the start".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/fs.h"
#include "common/json.h"
#include "common/process.h"
#include "common/text.h"
#include "common/thread_table.h"
#include "tests/e2e/node_process.h"
#include "tests/fakes/fake_bootstrap.h"

namespace tests::e2e {
namespace {

namespace fs = std::filesystem;

std::set<std::string> thread_names(pid_t pid) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        // A thread that ended between the listing and the read leaves no name to judge.
        if (auto comm = common::read_text(task.path() / "comm"); comm && !common::strip(*comm).empty())
            names.insert(common::strip(*comm));
    }
    return names;
}

// Whether any of `names` is a running name of `d`.
bool any_matches(const common::ThreadDeclaration& d, const std::set<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return common::thread_name_matches(d, n); });
}

TEST(NodeThreadsTest, EveryThreadOfANodeOverASessionIsDeclared) {
    tests::fakes::FakeBootstrap boot;
    const std::string port = boot.url().substr(boot.url().rfind(':'));
    NodeOptions o;
    o.env["VELK_BOOTSTRAP_URL"] = "http://localhost" + port;  // dialled by its host name
    o.env["VELK_ALLOW_LOCAL_PEERS"] = "1";
    o.env["WALLET"] = "velk_" + std::string(40, 'c');
    NodeProcess node(o);
    ASSERT_TRUE(wait_for_health(node, 30.0));

    // Every name seen while the session runs, sampled beside it.
    std::mutex mu;
    std::set<std::string> seen;  // guarded by mu
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            const auto now = thread_names(node.pid());
            {
                std::lock_guard lock(mu);
                seen.insert(now.begin(), now.end());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::map<std::string, std::string> json{{"Content-Type", "application/json"}};
    EXPECT_EQ(node.post("/query", R"({"query": "How many shards hold the matrix?"})", json).status, 200);
    EXPECT_EQ(node.get("/accounts").status, 200);
    EXPECT_EQ(node.post("/auth/challenge?wallet_address=" + o.env["WALLET"], "").status, 200);
    EXPECT_EQ(node.post("/brain/query", R"({"query": "สวัสดีครับ"})", json).status, 200);
    // The distributed mode runs its fragments and answers nothing: a refusal that says so.
    EXPECT_EQ(node.post("/brain/query", R"({"query": "explain how clouds make rain", "mode": "distributed"})", json).status,
              503);
    EXPECT_TRUE(boot.wait_for("/network/bootstrap/register", 1, 30.0)) << "the bootstrap was never reached by its host name";
    // Until every thread declared "from the start" was seen (registration starts after its scaled delay).
    auto missing = [&] {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& d : common::NODE_THREADS)
            if (d.when == "from the start" && !any_matches(d, seen)) out.emplace_back(d.name);
        return out;
    };
    eventually([&] { return missing().empty(); }, 30.0);
    done = true;
    sampler.join();
    for (const auto& m : missing()) ADD_FAILURE() << m << " is declared to run from the start; it never ran";
    for (const auto& n : seen)
        EXPECT_TRUE(std::any_of(std::begin(common::NODE_THREADS), std::end(common::NODE_THREADS),
                                [&](const auto& d) { return any_matches(d, {n}); }))
            << "thread \"" << n << "\" is not declared in common/thread_table.h";
    // Only the main thread keeps the program's name: another thread by that name was never named.
    EXPECT_EQ(thread_names(node.pid()).count("velk_node"), 1u);
}

// The pages' tables are what the program prints from the declarations it runs by: docs/settings.md from its
// first "## " heading to its end, and docs/architecture.md's thread tables.
TEST(NodeThreadsTest, ThePagesTablesAreWhatTheProgramPrints) {
    const fs::path docs = fs::path(VELK_TEST_SOURCE_DIR) / "docs";
    const std::string settings_page = common::read_text(docs / "settings.md").value_or("");
    const auto from = settings_page.find("\n## ");
    ASSERT_NE(from, std::string::npos) << "docs/settings.md lost its tables";
    const std::string architecture = common::read_text(docs / "architecture.md").value_or("");
    const std::string header = "| thread | started by | when | what it does |\n";
    const auto at = architecture.find(header);
    ASSERT_NE(at, std::string::npos) << "docs/architecture.md has no thread table";
    const auto end = architecture.find("\n\n", architecture.rfind(header));  // after the last table
    struct Case {
        const char* option;
        std::string page;
    };
    for (const Case& c : {Case{"--settings", settings_page.substr(from + 1)},
                          Case{"--threads", architecture.substr(at, end == std::string::npos ? end : end + 1 - at)}}) {
        common::ProcessOptions o;
        o.timeout_s = 60;
        const auto printed = common::run(common::Sandbox::own, {velk_node_binary().string(), c.option}, o);
        EXPECT_EQ(printed.exit_code, 0) << printed.err;
        EXPECT_EQ(c.page, printed.out) << "reprint the page's table from `velk_node " << c.option
                                       << "` (scripts/settings-page reprints both pages)";
    }
}

}  // namespace
}  // namespace tests::e2e
