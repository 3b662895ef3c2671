// What the programs ask their environment for, measured: the node (through a session of queries, brain
// questions and the dashboard) and the pipeline's programs run with a getenv logger preloaded, and every name
// they ask for must be a declared setting or a row of docs/settings.md's "Library reads" table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "common/fs.h"
#include "common/process.h"
#include "common/settings_page.h"
#include "common/settings_registry.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tests/e2e/node_process.h"

namespace tests::e2e {
namespace {

namespace fs = std::filesystem;

// A sanitized program refuses to start when a preloaded library comes before the address sanitizer's
// runtime, as the logger must to see every getenv. It only passes each call on to the C library's getenv,
// which the sanitizer does not replace, so that order check is off for these runs (a program built
// without the sanitizer never reads the variable).
void allow_preload_before_sanitizer(std::map<std::string, std::string>& env) {
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string options = given ? given : "";
    env["ASAN_OPTIONS"] = options + (options.empty() ? "" : ":") + "verify_asan_link_order=0";
}

std::string slurp(const fs::path& p) { return common::read_text(p).value_or(""); }

std::set<std::string> logged_names(const fs::path& log) {
    std::set<std::string> names;
    for (const auto& line : common::split(slurp(log), "\n"))
        if (!line.empty()) names.insert(line);
    return names;
}

TEST(LibraryReadsTest, EveryNameTheProgramsAskForIsOnThePage) {
    const common::testing::ScratchTree dir("velk-getenv");
    const fs::path log = dir.path() / "getenv.log";
    std::map<std::string, std::string> preload = {{"LD_PRELOAD", VELK_GETENV_LOG_MODULE},
                                                  {"VELK_GETENV_LOG", log.string()}};
    allow_preload_before_sanitizer(preload);
    {
        NodeOptions o;
        o.env = preload;
        NodeProcess node(o);
        ASSERT_TRUE(wait_for_health(node, 60.0)) << node.stderr_text();
        // Real work, not only the start: libraries read their variables when first used (ICU its locale's
        // when text is first cased or cut, the C library TZ when a time is first shown).
        const std::map<std::string, std::string> json{{"Content-Type", "application/json"}};
        EXPECT_EQ(node.post("/query", R"({"query": "How many shards hold the matrix?"})", json).status, 200);
        for (const char* q : {R"({"query": "สวัสดีครับ ช่วยอธิบายเรื่องฝนหน่อย"})", R"({"query": "Explain How Clouds Make Rain"})"})
            EXPECT_EQ(node.post("/brain/query", q, json).status, 200) << q;
        EXPECT_EQ(node.get("/").status, 200);
        EXPECT_EQ(node.stop(), 0) << node.stderr_text();
    }
    const std::set<std::string> node_names = logged_names(log);
    ASSERT_TRUE(node_names.count("VELK_PORT")) << "the logger saw none of the node's own reads";

    common::ProcessOptions po;
    po.timeout_s = 120;
    po.extra_env = preload;
    po.extra_env["VELK_ROOT"] = fs::temp_directory_path().string();
    for (const auto& argv : std::vector<std::vector<std::string>>{{VELK_ANVILRUN_BINARY, "--help"},
                                                                  {VELK_POSTMORTEM_BINARY, "--help"}}) {
        const auto r = common::run(common::Sandbox::own, argv, po);
        EXPECT_TRUE(r.started) << argv[0] << ": " << r.err;
    }
    const std::set<std::string> names = logged_names(log);

    std::set<std::string> on_page;
    const std::string page = slurp(fs::path(VELK_TEST_SOURCE_DIR) / "docs" / "settings.md");
    for (const auto& n : common::settings_page::names_in_section(page, common::settings_page::LIBRARY_SECTION))
        on_page.insert(n.name);
    ASSERT_FALSE(on_page.empty()) << "docs/settings.md has no \"Library reads\" table";
    std::string missing;
    for (const auto& n : names) {
        if (n == "VELK_GETENV_LOG") continue;  // the logger's own
        bool declared = false;
        for (const auto& s : common::all_settings()) declared = declared || s.name == n;
        if (!declared && !on_page.count(n)) missing += " " + n;
    }
    EXPECT_TRUE(missing.empty()) << "read by a library, but neither declared nor in docs/settings.md's "
                                    "\"Library reads\" table:" << missing;
}

}  // namespace
}  // namespace tests::e2e
