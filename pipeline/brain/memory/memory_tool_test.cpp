/*
 * Checks the memory tool against a fake `zumo` found through PATH and steered by FAKE_ZUMO_*
 * environment variables. The fixture clears those variables before a test, remember() sets the
 * text the fake prints, and log() returns the arguments it recorded. One test covers arguments,
 * output and time-outs; the other walks through the ways a call can fail.
 */
#include "pipeline/brain/memory/memory_tool.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace pipeline::brain::memory {
namespace {

namespace fs = std::filesystem;

class MemoryToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // The fakes directory comes first, so the bare name `zumo` resolves there before any
        // installed program.
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        // Values inherited from the calling shell would otherwise steer the fake or change the
        // default time-out.
        for (const char* v : {"FAKE_ZUMO_MEMORY", "FAKE_ZUMO_HANG", "FAKE_ZUMO_ADD_EXIT", "FAKE_ZUMO_GET_EXIT",
                              "FAKE_ZUMO_PROMPT_EXIT", "VELK_ZUMO_TIMEOUT"}) {
            root_.unset(v);
        }
    }
    void remember(const std::string& text) {
        const fs::path file = root_.path() / "memory.txt";
        std::ofstream(file) << text;
        root_.set("FAKE_ZUMO_MEMORY", file.string());
    }
    std::string log() const {
        std::ifstream in(root_.path() / "zumo.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    common::testing::TempRoot root_;
};

TEST_F(MemoryToolTest, PassesEachPieceAsOneArgumentAndReadsWhatItPrints) {
    MemoryTool tool;
    EXPECT_EQ(tool.timeout(), 30.0);
    // Quotes, spaces and `;` would be split or run by a shell; the log shows the text arriving as
    // a single argument.
    EXPECT_TRUE(tool.addsrc("code_writer:T001", "{\"files\": [\"a.py\"]}; rm -rf /"));
    EXPECT_EQ(log(), "addsrc\ncode_writer:T001\n{\"files\": [\"a.py\"]}; rm -rf /\n--\n");

    remember("\nfirst fix pattern\n\n  second one \r\n");
    EXPECT_EQ(tool.get("fix"), (std::vector<std::string>{"first fix pattern", "  second one"}));
    // The prompt keeps its inner blank line, which get() drops; both lose the blank ends of the
    // output.
    EXPECT_EQ(tool.prompt("fix"), "first fix pattern\n\n  second one");

    root_.set("VELK_ZUMO_TIMEOUT", "12.5");
    EXPECT_EQ(MemoryTool().timeout(), 12.5);
    EXPECT_EQ(MemoryTool(CODE_WRITER_ZUMO_TIMEOUT).timeout(), 10.0);
}

TEST_F(MemoryToolTest, MissingFailingSilentOrHangingReadsAsNothing) {
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
    };
    const Case cases[] = {
        {"non-zero exit", "FAKE_ZUMO_GET_EXIT", "1"},
        {"hang", "FAKE_ZUMO_HANG", "1"},
        {"no output", "FAKE_ZUMO_MEMORY", "/dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remember("something stored");
        // The store and prompt exits are set on each pass, because the first case leaves them at 1
        // and the loop's end unsets only c.variable.
        root_.set("FAKE_ZUMO_PROMPT_EXIT", std::string(c.variable) == "FAKE_ZUMO_GET_EXIT" ? "1" : "0");
        root_.set("FAKE_ZUMO_ADD_EXIT", std::string(c.variable) == "FAKE_ZUMO_GET_EXIT" ? "1" : "0");
        root_.set(c.variable, c.value);
        MemoryTool tool(0.3);
        EXPECT_TRUE(tool.get("q").empty());
        EXPECT_FALSE(tool.prompt("q"));
        // addsrc goes by the exit status alone, so a silent program is no failure for it.
        if (std::string(c.variable) != "FAKE_ZUMO_MEMORY") {
            EXPECT_FALSE(tool.addsrc("pipeline", "t"));
        }
        root_.unset(c.variable);
    }
    MemoryTool missing(1.0, "velk-no-such-zumo");
    EXPECT_TRUE(missing.get("q").empty());
    EXPECT_FALSE(missing.prompt("q"));
    EXPECT_FALSE(missing.addsrc("pipeline", "t"));
}

}  // namespace
}  // namespace pipeline::brain::memory
