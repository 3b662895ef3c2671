// The node's threads as the architecture page lists them: a started node runs no thread without a name, no
// thread the page does not name, and every thread the page says runs from the start.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "common/fs.h"
#include "common/regex.h"
#include "common/text.h"
#include "tests/e2e/node_process.h"

namespace tests::e2e {
namespace {

namespace fs = std::filesystem;

struct PageThread {
    common::Regex name;  // "velk-http-<n>": one per number
    bool from_start;     // the page says it runs from the start
};

// The rows of the page's thread table: | `name` | started by | when | what it does |.
std::map<std::string, PageThread> page_threads() {
    const std::string page = common::read_text(fs::path(VELK_TEST_SOURCE_DIR) / "docs" / "architecture.md").value_or("");
    const std::size_t at = page.find("### The node's threads");
    std::map<std::string, PageThread> rows;
    if (at == std::string::npos) return rows;
    std::istringstream lines(page.substr(at, page.find("\n#", at + 1) - at));
    static const common::Regex ROW(R"re(^\| `([^`]+)` \|[^|]*\| ([^|]+) \|)re");
    for (std::string line; std::getline(lines, line);) {
        const auto m = ROW.search(line);
        if (!m) continue;
        std::string pattern = "^";
        for (const auto& part : common::split(m->str(1), "<n>")) {
            if (pattern.size() > 1) pattern += "[0-9]+";
            for (char c : part) pattern += (std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string("\\") + c);
        }
        pattern += "$";
        rows.emplace(m->str(1), PageThread{common::Regex(pattern), common::strip(m->str(2)) == "from the start"});
    }
    return rows;
}

std::multiset<std::string> thread_names(pid_t pid) {
    std::multiset<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        names.insert(common::strip(common::read_text(task.path() / "comm").value_or("")));
    return names;
}

TEST(NodeThreadsTest, EveryThreadOfARunningNodeIsOnThePageByItsName) {
    const auto rows = page_threads();
    ASSERT_GT(rows.size(), 5u) << "docs/architecture.md has no table under \"### The node's threads\"";
    NodeProcess node;
    ASSERT_TRUE(wait_for_health(node, 30.0));
    // Until every thread the page says runs from the start is there (registration starts after its
    // scaled delay); the names seen then are judged.
    std::multiset<std::string> names;
    auto missing = [&] {
        std::vector<std::string> out;
        for (const auto& [shown, row] : rows) {
            if (!row.from_start) continue;
            bool seen = false;
            for (const auto& n : names) seen = seen || row.name.test(n);
            if (!seen) out.push_back(shown);
        }
        return out;
    };
    eventually([&] { names = thread_names(node.pid()); return missing().empty(); }, 30.0);
    for (const auto& m : missing()) ADD_FAILURE() << "the page says " << m << " runs from the start; it does not";
    EXPECT_EQ(names.count("velk_node"), 1u) << "only the main thread keeps the program's name: the others are unnamed";
    for (const auto& n : names) {
        if (n == "velk_node") continue;
        bool listed = false;
        for (const auto& [shown, row] : rows) listed = listed || row.name.test(n);
        EXPECT_TRUE(listed) << "thread \"" << n << "\" is not on the architecture page";
    }
}

}  // namespace
}  // namespace tests::e2e
