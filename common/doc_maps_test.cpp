// The module maps of docs/pipeline.md, docs/brain-engine.md and docs/architecture.md against the build's own
// lists (common/doc_maps_check.h): on the real tree, and on scratch trees with one fault each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/doc_maps_check.h"

namespace common {
namespace {

namespace fs = std::filesystem;

std::string maps_joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

TEST(DocMapsTest, TheRealPagesMatchTheBuild) {
    const fs::path root = VELK_TEST_SOURCE_DIR;
    const auto pipeline = settings_doc::check_pipeline_map(root);
    EXPECT_TRUE(pipeline.empty()) << "docs/pipeline.md drifts from the build:" << maps_joined(pipeline);
    const auto brain = settings_doc::check_brain_engine_map(root);
    EXPECT_TRUE(brain.empty()) << "docs/brain-engine.md drifts from the build:" << maps_joined(brain);
    const auto layers = settings_doc::check_architecture_layers(root);
    EXPECT_TRUE(layers.empty()) << "docs/architecture.md drifts from the build:" << maps_joined(layers);
}

class MapsScratchTree : public common::testing::ScratchTree {
  public:
    MapsScratchTree() : ScratchTree("velk-doc-maps") {}
};

struct MapsCase {
    const char* fault;
    std::map<std::string, std::string> files;  // written over the clean tree
    std::string expected;                      // empty: no problem
};

// A small tree: two pipeline folders, a brain engine folder, and the three pages as they should be.
void write_maps_tree(MapsScratchTree& t) {
    t.write("common/CMakeLists.txt", "velk_library(velk_common\n  SOURCES\n    text.cpp\n)\n");
    t.write("common/text.cpp", "");
    t.write("pipeline/ai_client/CMakeLists.txt",
            "velk_library(pipeline_ai_client\n  SOURCES\n    claude_cli.cpp\n    claude_prompt.cpp\n  DEPS\n"
            "    velk_common\n)\nvelk_tests(pipeline_ai_client_tests\n  SOURCES\n    claude_cli_test.cpp\n)\n");
    t.write("pipeline/ai_client/claude_cli.cpp", "#include \"pipeline/ai_client/claude_cli.h\"\n");
    t.write("pipeline/ai_client/claude_cli.h", "#pragma once\n");
    t.write("pipeline/ai_client/claude_prompt.cpp", "");
    t.write("pipeline/ai_client/claude_cli_test.cpp", "");
    t.write("pipeline/runner/CMakeLists.txt",
            "velk_library(pipeline_runner\n  SOURCES\n    event_bus.cpp\n  DEPS\n    pipeline_ai_client\n)\n");
    t.write("pipeline/runner/event_bus.cpp", "");
    t.write("pipeline/brain/v2/store/CMakeLists.txt",
            "velk_library(pipeline_brain_v2_store\n  SOURCES\n    graph.cpp\n    graph_tables.cpp\n  DEPS\n"
            "    velk_common\n)\n");
    t.write("pipeline/brain/v2/store/graph.cpp", "");
    t.write("pipeline/brain/v2/store/graph_tables.cpp", "");
    t.write("docs/pipeline.md", "# P\n\nArrows run one way: runner -> ai_client -> common.\n\n"
                                "## Module name to folder\n\n| module | folder |\n|---|---|\n"
                                "| `claude_cli` (`claude_prompt`) | pipeline/ai_client/ |\n"
                                "| `event_bus` | pipeline/runner/ |\n");
    t.write("docs/brain-engine.md", "# B\n\n## Module map\n\n| folder | modules (file stems) | what |\n|---|---|---|\n"
                                    "| store/ | `graph` | the graph |\n");
    t.write("docs/architecture.md", "# A\n\n## Layers\n\n| folder | library | what it holds |\n|---|---|---|\n"
                                    "| common/ | velk_common | the kit |\n"
                                    "| pipeline/brain/v2/store/ | pipeline_brain_v2_store | the store |\n"
                                    "| pipeline/ai_client/ | pipeline_ai_client | the client |\n"
                                    "| pipeline/runner/ | pipeline_runner | the runner |\n");
}

std::vector<std::string> maps_problems(const fs::path& root) {
    std::vector<std::string> all;
    for (auto* check : {&settings_doc::check_pipeline_map, &settings_doc::check_brain_engine_map,
                        &settings_doc::check_architecture_layers}) {
        for (auto& p : check(root)) all.push_back(std::move(p));
    }
    return all;
}

TEST(DocMapsTest, EachKindOfDriftIsNamed) {
    const std::string arrows = "# P\n\nArrows run one way: runner -> ai_client -> common.\n\n";
    const std::string pipeline_head = arrows + "## Module name to folder\n\n| module | folder |\n|---|---|\n";
    const std::string pipeline_rows = "| `claude_cli` (`claude_prompt`) | pipeline/ai_client/ |\n| `event_bus` | pipeline/runner/ |\n";
    const std::string layers_head = "# A\n\n## Layers\n\n| folder | library | what it holds |\n|---|---|---|\n";
    const std::vector<MapsCase> cases = {
        {"the clean tree (a test source needs no row; a module's tables go with it on the brain page)", {}, ""},
        {"a module on the page without a file",
         {{"docs/pipeline.md", pipeline_head + "| `claude_cli` (`claude_prompt`), `chat_fallback` | pipeline/ai_client/ |\n"
                                               "| `event_bus` | pipeline/runner/ |\n"}},
         "the row of pipeline/ai_client/ names `chat_fallback`, which is no source of that folder"},
        {"a file without its name in its folder's row",
         {{"pipeline/runner/CMakeLists.txt",
           "velk_library(pipeline_runner\n  SOURCES\n    event_bus.cpp\n    telemetry.cpp\n  DEPS\n    pipeline_ai_client\n)\n"},
          {"pipeline/runner/telemetry.cpp", ""}},
         "pipeline/runner/telemetry (a source of the build) is not named by the row of pipeline/runner/"},
        {"a header-only module without a row",
         {{"pipeline/ai_client/claude_cli.cpp", "#include \"pipeline/ai_client/breaker_ports.h\"\n"},
          {"pipeline/ai_client/breaker_ports.h", "#pragma once\n"}},
         "pipeline/ai_client/breaker_ports (a source of the build) is not named"},
        {"a module named under another folder's row",
         {{"docs/pipeline.md", pipeline_head + "| `claude_cli`, `event_bus` (`claude_prompt`) | pipeline/ai_client/ |\n"
                                               "| `event_bus` | pipeline/runner/ |\n"}},
         "names `event_bus`, which is no source of that folder (no pipeline/ai_client/event_bus.cpp or .h)"},
        {"a folder of the pipeline without a row",
         {{"pipeline/projects/CMakeLists.txt", "velk_library(pipeline_projects\n  SOURCES\n    registry.cpp\n)\n"},
          {"pipeline/projects/registry.cpp", ""}},
         "pipeline/projects/ has product sources but no row in docs/pipeline.md"},
        {"a second row for one folder",
         {{"docs/pipeline.md", pipeline_head + "| `claude_cli` (`claude_prompt`) | pipeline/ai_client/ |\n"
                                               "| `event_bus` | pipeline/runner/ |\n| `event_bus` | pipeline/runner/ |\n"}},
         "a second row for pipeline/runner/"},
        {"a brain engine folder's file without its name",
         {{"pipeline/brain/v2/store/CMakeLists.txt",
           "velk_library(pipeline_brain_v2_store\n  SOURCES\n    graph.cpp\n    graph_tables.cpp\n    dedup.cpp\n)\n"},
          {"pipeline/brain/v2/store/dedup.cpp", ""}},
         "pipeline/brain/v2/store/dedup (a source of the build) is not named by the row of pipeline/brain/v2/store/ in "
         "docs/brain-engine.md"},
        {"a dependency against the arrow line",
         {{"docs/pipeline.md", "Arrows run one way: ai_client -> runner -> common.\n\n## Module name to folder\n\n"
                               "| module | folder |\n|---|---|\n" + pipeline_rows}},
         "runs one way, but pipeline_runner (pipeline/runner/) uses pipeline_ai_client (pipeline/ai_client/)"},
        {"an arrow line naming a step no folder is",
         {{"docs/pipeline.md", "Arrows run one way: runner -> modules -> ai_client -> common.\n\n## Module name to folder\n\n"
                               "| module | folder |\n|---|---|\n" + pipeline_rows}},
         "the arrow line names modules, which no library's folder is"},
        {"a page without its arrow line",
         {{"docs/pipeline.md", "# P\n\n## Module name to folder\n\n| module | folder |\n|---|---|\n" + pipeline_rows}},
         "no line \"Arrows run one way: ...\""},
        {"a library the build does not declare",
         {{"docs/architecture.md", layers_head + "| common/ | velk_common | k |\n| pipeline/brain/v2/store/ | pipeline_brain_v2_store | s |\n"
                                                 "| pipeline/ai_client/ | pipeline_ai_client, pipeline_ai_client_extra | c |\n"
                                                 "| pipeline/runner/ | pipeline_runner | r |\n"}},
         "names the library pipeline_ai_client_extra, which the build does not declare"},
        {"a library of the build without a row",
         {{"docs/architecture.md", layers_head + "| common/ | velk_common | k |\n| pipeline/ai_client/ | pipeline_ai_client | c |\n"
                                                 "| pipeline/runner/ | pipeline_runner | r |\n"}},
         "the library pipeline_brain_v2_store (pipeline/brain/v2/store/) has no row"},
        {"a repeated row",
         {{"docs/architecture.md", layers_head + "| common/ | velk_common | k |\n| pipeline/brain/v2/store/ | pipeline_brain_v2_store | s |\n"
                                                 "| pipeline/ai_client/ | pipeline_ai_client | c |\n| pipeline/runner/ | pipeline_runner | r |\n"
                                                 "| pipeline/runner/ | pipeline_runner | r again |\n"}},
         "repeats the row of pipeline/runner/ pipeline_runner"},
        {"a library put in another folder",
         {{"docs/architecture.md", layers_head + "| common/ | velk_common | k |\n| pipeline/brain/v2/store/ | pipeline_brain_v2_store | s |\n"
                                                 "| pipeline/ai_client/ | pipeline_ai_client | c |\n| pipeline/ | pipeline_runner | r |\n"}},
         "puts pipeline_runner in pipeline/, but the build declares it in pipeline/runner/"},
        {"a dependency that points down the table",
         {{"docs/architecture.md", layers_head + "| common/ | velk_common | k |\n| pipeline/brain/v2/store/ | pipeline_brain_v2_store | s |\n"
                                                 "| pipeline/runner/ | pipeline_runner | r |\n| pipeline/ai_client/ | pipeline_ai_client | c |\n"}},
         "pipeline_runner (line 9) uses pipeline_ai_client, which the table lists below it (line 10)"},
        {"a dependency added through target_link_libraries",
         {{"pipeline/ai_client/CMakeLists.txt",
           "velk_library(pipeline_ai_client\n  SOURCES\n    claude_cli.cpp\n    claude_prompt.cpp\n)\n"
           "target_link_libraries(pipeline_ai_client PRIVATE pipeline_runner)\n"}},
         "pipeline_ai_client (line 9) uses pipeline_runner, which the table lists below it"},
    };
    for (const auto& c : cases) {
        MapsScratchTree tree;
        write_maps_tree(tree);
        for (const auto& [rel, text] : c.files) tree.write(rel, text);
        const auto problems = maps_problems(tree.path());
        if (c.expected.empty()) {
            EXPECT_TRUE(problems.empty()) << c.fault << ":" << maps_joined(problems);
            continue;
        }
        bool found = false;
        for (const auto& p : problems) found = found || p.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << c.fault << ": expected \"" << c.expected << "\", got:" << maps_joined(problems);
    }
}

}  // namespace
}  // namespace common
