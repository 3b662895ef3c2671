/*
 * Checks the mode choice, the node id's order of sources and the banner texts against real files
 * and settings. Each test builds its inputs under a temporary root and passes the paths in, so the
 * marker file and id folders of the machine running the tests play no part. The id test is one
 * sequence on shared folders, where each step relies on the files the previous step left.
 */
#include "apps/velk_node/node_app.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"

namespace apps::velk_node {
namespace {

// Each row turns on at most one trigger, so a failure points at a single condition of
// headless_mode.
TEST(NodeAppTest, ModeSelectionTable) {
    struct Case {
        const char* what;
        bool marker;
        const char* bootstrap;  // nullptr: unset
        const char* container;  // nullptr: unset
        bool headless;
    };
    const Case cases[] = {
        {"desktop machine", false, nullptr, nullptr, false},
        {"container marker file", true, nullptr, nullptr, true},
        {"http bootstrap address", false, "http://10.0.0.2:8090", nullptr, true},
        {"https bootstrap address", false, "https://boot.example", nullptr, false},
        {"container variable", false, nullptr, "podman", true},
        {"empty container variable", false, nullptr, "", false},
    };
    for (const auto& c : cases) {
        // A root per row keeps one row's marker file from reaching the next.
        common::testing::TempRoot root;
        auto marker = root.path() / "dockerenv";
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // headless_mode looks for it.
        if (c.marker) std::ofstream(marker) << "";
        if (c.bootstrap)
            root.set("VELK_BOOTSTRAP_URL", c.bootstrap);
        else
            root.unset("VELK_BOOTSTRAP_URL");
        // The variable is unset explicitly because a test run inside a container may inherit it,
        // which would turn the desktop rows headless.
        if (c.container)
            root.set("container", c.container);
        else
            root.unset("container");
        EXPECT_EQ(headless_mode(marker), c.headless) << c.what;
    }
}

TEST(NodeAppTest, NodeIdFallsThroughEmptyFilesAndIsWrittenBack) {
    common::testing::TempRoot root;
    auto config = root.path() / "home" / ".velk";
    auto legacy = root.path() / "velk" / "data";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(legacy);
    // Blanks and a newline strip to nothing, so this file must count as absent although it has
    // content.
    std::ofstream(config / "node_id.txt") << "  \n";

    // Empty config file and no legacy file: a new id, written back.
    std::string fresh = settle_node_id("", config, legacy);
    EXPECT_EQ(fresh.size(), 5u + 16u);
    EXPECT_EQ(fresh.rfind("velk-", 0), 0u);
    // The search starts at index 5, just past "velk-", so the prefix's own letters are not tested
    // as hex digits.
    EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef", 5), std::string::npos);
    EXPECT_EQ(*common::read_text(config / "node_id.txt"), fresh);
    EXPECT_EQ(settle_node_id("", config, legacy), fresh);  // stable across starts

    // Empty config file with a legacy id: the legacy id wins and moves to the config folder.
    std::ofstream(config / "node_id.txt", std::ios::trunc) << "";
    // The trailing newline must be gone from both the returned id and the copy in the config
    // folder.
    std::ofstream(legacy / "node_id.txt") << "velk-legacy0000000001\n";
    EXPECT_EQ(settle_node_id("", config, legacy), "velk-legacy0000000001");
    EXPECT_EQ(*common::read_text(config / "node_id.txt"), "velk-legacy0000000001");

    // The override beats both files and is written too.
    EXPECT_EQ(settle_node_id("node-x", config, legacy), "node-x");
    EXPECT_EQ(*common::read_text(config / "node_id.txt"), "node-x");

    // A config folder that cannot be created does not stop the start.
    std::ofstream(root.path() / "blocker") << "file";
    // "blocker" is a regular file, so no folder can be made beneath it and the write fails too;
    // the id must come back regardless.
    EXPECT_EQ(settle_node_id("node-y", root.path() / "blocker" / "sub", legacy), "node-y");
}

TEST(NodeAppTest, BannersCarryTheDocumentedLines) {
    NodeSettings s;
    s.port = 9123;
    s.version = "1.5.7";
    s.bootstrap_url = "http://127.0.0.1:1";
    auto lines = common::split(start_banner(s), "\n");
    // A fatal assertion, since the checks below index up to lines[8] and would read past the end
    // of a shorter list.
    ASSERT_GE(lines.size(), 10u);
    // The banner starts with a newline, which puts an empty string first and the frame at index 1.
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(52, '='));
    EXPECT_EQ(lines[2], "   VELK Node v1.5.7");
    EXPECT_EQ(lines[5], "   API:       http://localhost:9123");
    // The dashboard is the page GET / serves; the brain's self-test has a line of its own.
    EXPECT_EQ(lines[6], "   Dashboard: http://localhost:9123/");
    EXPECT_EQ(lines[7], "   Self-test: http://localhost:9123/brain/self-test");
    EXPECT_EQ(lines[8], "   Status:    Starting...");

    std::string h = headless_banner(s, "velk-abc");
    // The newlines on both sides of the pattern pin the whole line, so extra text before or after
    // the value fails the check.
    EXPECT_NE(h.find("\n   Node ID:   velk-abc\n"), std::string::npos);
    EXPECT_NE(h.find("\n   Wallet:    (not set; rewards go to the node id)\n"), std::string::npos);
    EXPECT_NE(h.find("\n   Self-test: http://localhost:9123/brain/self-test\n"), std::string::npos);
    EXPECT_NE(h.find("\n   Bootstrap: http://127.0.0.1:1\n   Press Ctrl+C to stop\n"), std::string::npos);
    s.wallet = "velk_0123";
    EXPECT_NE(headless_banner(s, "n").find("\n   Wallet:    velk_0123\n"), std::string::npos);

    std::string e = error_frame("std::runtime_error", "cannot listen");
    EXPECT_NE(e.find("   VELK Node — ERROR\n"), std::string::npos);
    EXPECT_NE(e.find("   std::runtime_error: cannot listen\n"), std::string::npos);
}

}  // namespace
}  // namespace apps::velk_node
