// The module maps of docs/pipeline.md, docs/brain-engine.md and docs/architecture.md against the build's own
// export (common/doc_maps_check.h): on this build, and on scratch CMake trees with one fault each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/build_export.h"
#include "common/doc_maps_check.h"
#include "common/scratch_build.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Checks the pages against the export of the build this test itself belongs to, so a failure here
// means that a page or a build file has to change, while the scratch trees below test the check
// itself.
TEST(DocMapsTest, TheRealPagesMatchTheBuild) {
    const auto problems = settings_doc::check_doc_maps(build_export::read(testing::this_build_dir()));
    // The check gives back one line per drift, so an empty list is the whole success condition,
    // and a failure prints every line at once.
    EXPECT_TRUE(problems.empty()) << "the maps drift from the build:" << testing::joined_lines(problems);
}

// One fault laid over the tree of write_maps_tree. A case with an empty expected text demands that
// the check reports nothing at all; the others demand one particular report.
struct MapsCase {
    // Used only in the failure message, to tell which case of the loop went wrong.
    const char* fault;
    // Keyed by the path from the root of the tree. A text replaces the whole file, so a case has
    // to repeat the parts of a page or build file that it leaves as they were.
    std::map<std::string, std::string> files;  // written over the clean tree
    std::string expected;                      // empty: no problem
};

// The arrow points from the user to the used: in the tree below pipeline_runner links
// pipeline_ai_client, and that links velk_common. Swapping two steps is therefore enough to make a
// fault.
const std::string PIPELINE_ARROWS = "# P\n\nArrows run one way: runner -> ai_client -> common.\n\n";
// Ends right after the separator row, so rows can be appended directly; a blank line here would
// cut them off from the table.
const std::string PIPELINE_TABLE = "## Module name to folder\n\n| module | folder |\n|---|---|\n";
// A name in parentheses counts as much as one outside them: claude_prompt.cpp is a source of the
// folder, and this row is the only place that names it.
const std::string PIPELINE_ROWS =
    "| `claude_cli` (`claude_prompt`) | pipeline/ai_client/ |\n| `event_bus` | pipeline/runner/ |\n";
// Kept apart from its rows so that a case can leave one row out and still have a proper table.
const std::string BRAIN_TABLE = "## Module map\n\n| folder | modules (file stems) | what |\n|---|---|---|\n";
// The two v2 folders stand under their own name, while v3 needs its path from the root. The store
// row names `graph` but not `graph_tables`, which the tree also has; the clean case shows that
// this is enough.
const std::string BRAIN_ROWS =
    "| store/ | `graph` | g |\n| knowledge/ | `knowledge_base` | k |\n"
    "| pipeline/brain/v3/ | `adapter` | v3 |\n";
const std::string LAYERS_HEAD = "# A\n\n## Layers\n\n| folder | library | what it holds |\n|---|---|---|\n";
// The architecture page's rows as they should be, in their order; the cases put them in another.
const std::string COMMON_ROW = "| common/ | velk_common | the kit |\n",
                  STORE_ROW = "| pipeline/brain/v2/store/ | pipeline_brain_v2_store | the store |\n",
                  ENGINE_ROWS = "| pipeline/brain/v2/knowledge/ | pipeline_brain_v2_knowledge | knowledge |\n"
                                "| pipeline/brain/v3/ | pipeline_brain_v3 | the compact engine |\n",
                  CLIENT_ROW = "| pipeline/ai_client/ | pipeline_ai_client | the client |\n",
                  RUNNER_ROW = "| pipeline/runner/ | pipeline_runner | the runner |\n";
const std::string ARCHITECTURE_PAGE =
    LAYERS_HEAD + COMMON_ROW + STORE_ROW + ENGINE_ROWS + CLIENT_ROW + RUNNER_ROW;

// A small tree: two pipeline folders, two brain engine folders and the compact engine, and the three pages as
// they should be.
void write_maps_tree(testing::ScratchTree& t) {
    // velk_common links nothing, which is why its row can come first in the layers table and its
    // step last in the arrow line.
    t.write("common/CMakeLists.txt", "velk_library(velk_common\n  SOURCES\n    text.cpp\n)\n");
    // Empty sources are enough, because the tree is configured and not compiled; the file still
    // has to exist, as CMake refuses a target whose listed source is missing.
    t.write("common/text.cpp", "");
    // The link to velk_common also gives pipeline_runner an indirect path to it, which the last
    // page case relies on. The test target puts a test source into the folder that no row names.
    t.write("pipeline/ai_client/CMakeLists.txt",
            "velk_library(pipeline_ai_client\n  SOURCES\n    claude_cli.cpp\n    claude_prompt.cpp\n  DEPS\n"
            "    velk_common\n)\nvelk_tests(pipeline_ai_client_tests\n  SOURCES\n    claude_cli_test.cpp\n)\n");
    // Source and header share one stem, so the single name `claude_cli` covers both. A build case
    // replaces this include to bring in a module that has only a header.
    t.write("pipeline/ai_client/claude_cli.cpp", "#include \"pipeline/ai_client/claude_cli.h\"\n");
    t.write("pipeline/ai_client/claude_cli.h", "#pragma once\n");
    t.write("pipeline/ai_client/claude_prompt.cpp", "");
    t.write("pipeline/ai_client/claude_cli_test.cpp", "");
    // Only the client is linked here; velk_common is reached through it and never named, so a
    // check of direct links alone would miss that dependency.
    t.write("pipeline/runner/CMakeLists.txt",
            "velk_library(pipeline_runner\n  SOURCES\n    event_bus.cpp\n  DEPS\n    pipeline_ai_client\n)\n");
    t.write("pipeline/runner/event_bus.cpp", "");
    // graph_tables.cpp is listed as a source of its own so that the clean case covers a `_tables`
    // file going with its module.
    t.write("pipeline/brain/v2/store/CMakeLists.txt",
            "velk_library(pipeline_brain_v2_store\n  SOURCES\n    graph.cpp\n    graph_tables.cpp\n  DEPS\n"
            "    velk_common\n)\n");
    t.write("pipeline/brain/v2/store/graph.cpp", "");
    t.write("pipeline/brain/v2/store/graph_tables.cpp", "");
    // Knowledge links the store, which the brain page writes as "store <- knowledge": on that page
    // the used layer stands to the left, the reverse of the pipeline page.
    t.write("pipeline/brain/v2/knowledge/CMakeLists.txt",
            "velk_library(pipeline_brain_v2_knowledge\n  SOURCES\n    knowledge_base.cpp\n  DEPS\n"
            "    pipeline_brain_v2_store\n)\n");
    t.write("pipeline/brain/v2/knowledge/knowledge_base.cpp", "");
    // v3 links the store but is no step of the brain page's dependency line. The last build case
    // uses it as the link between two layers that are on the line.
    t.write("pipeline/brain/v3/CMakeLists.txt",
            "velk_library(pipeline_brain_v3\n  SOURCES\n    adapter.cpp\n  DEPS\n    pipeline_brain_v2_store\n)\n");
    t.write("pipeline/brain/v3/adapter.cpp", "");
    t.write("docs/pipeline.md", PIPELINE_ARROWS + PIPELINE_TABLE + PIPELINE_ROWS);
    // The prose after the semicolon belongs to the test: the clean case passes only if the chain
    // of layers is read as ending at "knowledge".
    t.write("docs/brain-engine.md",
            "# B\n\nDependencies run one way: store <- knowledge; a needed upward call is a callback.\n\n" +
                BRAIN_TABLE + BRAIN_ROWS);
    t.write("docs/architecture.md", ARCHITECTURE_PAGE);
}

// Compares the check's lines with one case. It uses EXPECT and not ASSERT, so one wrong case does
// not keep the following ones from running.
void expect_case(const MapsCase& c, const std::vector<std::string>& problems) {
    // Has to come first: an empty text is found in every string, so the search below would accept
    // any report at all for a clean case.
    if (c.expected.empty()) {
        EXPECT_TRUE(problems.empty()) << c.fault << ":" << testing::joined_lines(problems);
        return;
    }
    // One matching line is enough and further lines are allowed, since a single fault may show up
    // as more than one drift. The expected text may be any part of a line, but it cannot span two
    // lines.
    bool found = false;
    for (const auto& p : problems) found = found || p.find(c.expected) != std::string::npos;
    EXPECT_TRUE(found) << c.fault << ": expected \"" << c.expected
                       << "\", got:" << testing::joined_lines(problems);
}

// Faults of the pages alone: one configured tree, each page written over it and put back.
TEST(DocMapsTest, EachKindOfDriftOnAPageIsNamed) {
    // Start of the cases that change only rows of the pipeline page; the ones about the arrow line
    // write their own beginning.
    const std::string pipeline_head = PIPELINE_ARROWS + PIPELINE_TABLE;
    const std::vector<MapsCase> cases = {
        {"the clean tree (a test source needs no row; a module's tables go with it on the brain page)", {}, ""},
        {"a module on the page without a file",
         {{"docs/pipeline.md", pipeline_head + "| `claude_cli` (`claude_prompt`), `chat_fallback` | pipeline/ai_client/ |\n"
                                               "| `event_bus` | pipeline/runner/ |\n"}},
         "the row of pipeline/ai_client/ names `chat_fallback`, which is no source of that folder"},
        {"a module named under another folder's row",
         {{"docs/pipeline.md", pipeline_head + "| `claude_cli`, `event_bus` (`claude_prompt`) | pipeline/ai_client/ |\n"
                                               "| `event_bus` | pipeline/runner/ |\n"}},
         "names `event_bus`, which is no source of that folder (no pipeline/ai_client/event_bus.cpp or .h)"},
        {"a second row for one folder",
         {{"docs/pipeline.md", pipeline_head + "| `claude_cli` (`claude_prompt`) | pipeline/ai_client/ |\n"
                                               "| `event_bus` | pipeline/runner/ |\n| `event_bus` | pipeline/runner/ |\n"}},
         "a second row for pipeline/runner/"},
        {"a dependency against the arrow line",
         {{"docs/pipeline.md",
           "Arrows run one way: ai_client -> runner -> common.\n\n" + PIPELINE_TABLE + PIPELINE_ROWS}},
         "runs one way, but pipeline_runner (pipeline/runner/) uses pipeline_ai_client (pipeline/ai_client/)"},
        {"an arrow line naming a step no folder is",
         {{"docs/pipeline.md", "Arrows run one way: runner -> modules -> ai_client -> common.\n\n" + PIPELINE_TABLE +
                                   PIPELINE_ROWS}},
         "the arrow line names modules, which no library's folder is"},
        {"a page without its arrow line",
         {{"docs/pipeline.md", "# P\n\n" + PIPELINE_TABLE + PIPELINE_ROWS}},
         "no line \"Arrows run one way: ...\""},
        {"the brain engine's layers named the wrong way round",
         {{"docs/brain-engine.md", "Dependencies run one way: knowledge <- store.\n\n" + BRAIN_TABLE + BRAIN_ROWS}},
         "runs one way, but pipeline_brain_v2_knowledge (pipeline/brain/v2/knowledge/) uses pipeline_brain_v2_store"},
        {"the compact engine's folder without its row",
         {{"docs/brain-engine.md", "Dependencies run one way: store <- knowledge.\n\n" + BRAIN_TABLE +
                                       "| store/ | `graph` | g |\n| knowledge/ | `knowledge_base` | k |\n"}},
         "pipeline/brain/v3/ has product sources but no row in docs/brain-engine.md"},
        {"a library the build does not declare",
         {{"docs/architecture.md",
           LAYERS_HEAD + COMMON_ROW + STORE_ROW + ENGINE_ROWS +
               "| pipeline/ai_client/ | pipeline_ai_client, pipeline_ai_client_extra | c |\n" + RUNNER_ROW}},
         "names the library pipeline_ai_client_extra, which the build does not declare"},
        {"a library of the build without a row",
         {{"docs/architecture.md", LAYERS_HEAD + COMMON_ROW + ENGINE_ROWS + CLIENT_ROW + RUNNER_ROW}},
         "the library pipeline_brain_v2_store (pipeline/brain/v2/store/) has no row"},
        {"a repeated row",
         {{"docs/architecture.md", ARCHITECTURE_PAGE + RUNNER_ROW}},
         "line 13: names pipeline_runner again (first on line 12)"},
        {"a library put in another folder",
         {{"docs/architecture.md", LAYERS_HEAD + COMMON_ROW + STORE_ROW + ENGINE_ROWS + CLIENT_ROW +
                                       "| pipeline/ | pipeline_runner | r |\n"}},
         "puts pipeline_runner in pipeline/, but the build declares it in pipeline/runner/"},
        {"a dependency that points down the table",
         {{"docs/architecture.md",
           LAYERS_HEAD + COMMON_ROW + STORE_ROW + ENGINE_ROWS + RUNNER_ROW + CLIENT_ROW}},
         "pipeline_runner (line 11) uses pipeline_ai_client, which the table lists below it (line 12)"},
        {"a dependency reached through another library that points down the table",
         {{"docs/architecture.md",
           LAYERS_HEAD + STORE_ROW + ENGINE_ROWS + CLIENT_ROW + RUNNER_ROW + COMMON_ROW}},
         "pipeline_runner (line 11) uses velk_common, which the table lists below it (line 12)"},
    };
    testing::ScratchTree tree("velk-doc-maps");
    write_maps_tree(tree);
    // Taken once for all cases, which holds because they change nothing but pages under docs/. A
    // case that changes a build file or a source belongs in the next test, as here it would be
    // checked against an outdated export.
    const auto ex = testing::configured_export(tree);
    for (const auto& c : cases) {
        for (const auto& [rel, text] : c.files) tree.write(rel, text);
        expect_case(c, settings_doc::check_doc_maps(ex));
        // Undoes the case by writing every file of the clean tree again. A file that is not part
        // of that tree would stay and leak into the next case, so cases here may only replace
        // files, not add them.
        write_maps_tree(tree);
    }
}

// Faults of the build: each tree configured on its own, as the pages' checks see the build only through its
// export.
TEST(DocMapsTest, EachKindOfDriftInTheBuildIsNamed) {
    const std::vector<MapsCase> cases = {
        {"a file without its name in its folder's row",
         {{"pipeline/runner/CMakeLists.txt",
           "velk_library(pipeline_runner\n  SOURCES\n    event_bus.cpp\n    telemetry.cpp\n  DEPS\n    pipeline_ai_client\n)\n"},
          {"pipeline/runner/telemetry.cpp", ""}},
         "pipeline/runner/telemetry (a source of the build) is not named by the row of pipeline/runner/"},
        {"a header-only module without a name, included with angle brackets",
         {{"pipeline/ai_client/claude_cli.cpp", "#include <pipeline/ai_client/breaker_ports.h>\n"},
          {"pipeline/ai_client/breaker_ports.h", "#pragma once\n"}},
         "pipeline/ai_client/breaker_ports (a source of the build) is not named"},
        {"a source of the compact engine on no map",
         {{"pipeline/brain/v3/CMakeLists.txt",
           "velk_library(pipeline_brain_v3\n  SOURCES\n    adapter.cpp\n    kb_store.c\n  DEPS\n    pipeline_brain_v2_store\n)\n"},
          {"pipeline/brain/v3/kb_store.c", ""}},
         "pipeline/brain/v3/kb_store (a source of the build) is not named by the row of pipeline/brain/v3/ in "
         "docs/brain-engine.md"},
        {"a source added to a target from another folder",
         {{"pipeline/runner/CMakeLists.txt",
           "velk_library(pipeline_runner\n  SOURCES\n    event_bus.cpp\n  DEPS\n    pipeline_ai_client\n)\n"
           "target_sources(pipeline_brain_v2_store PRIVATE ${CMAKE_SOURCE_DIR}/pipeline/brain/v2/store/dedup.cpp)\n"},
          {"pipeline/brain/v2/store/dedup.cpp", ""}},
         "pipeline/brain/v2/store/dedup (a source of the build) is not named by the row of pipeline/brain/v2/store/ in "
         "docs/brain-engine.md"},
        {"a folder of the pipeline without a row",
         {{"pipeline/projects/CMakeLists.txt", "velk_library(pipeline_projects\n  SOURCES\n    registry.cpp\n)\n"},
          {"pipeline/projects/registry.cpp", ""}},
         "pipeline/projects/ has product sources but no row in docs/pipeline.md"},
        {"a folder without a row, its sources listed through a variable by another folder's build file",
         {{"velk/CMakeLists.txt", "set(EXTRA ${CMAKE_SOURCE_DIR}/velk/extra/probe.cpp)\n"
                                  "velk_library(velk_probe\n  SOURCES\n    ${EXTRA}\n)\n"},
          {"velk/extra/probe.cpp", ""},
          {"docs/architecture.md", ARCHITECTURE_PAGE + "| velk/ | velk_probe | the probe |\n"}},
         "velk/extra/ holds product files (probe) but no row in docs/architecture.md"},
        {"an upward link added through target_link_libraries in another folder",
         {{"pipeline/runner/CMakeLists.txt",
           "velk_library(pipeline_runner\n  SOURCES\n    event_bus.cpp\n  DEPS\n    pipeline_ai_client\n)\n"
           "target_link_libraries(pipeline_brain_v2_store PRIVATE pipeline_runner)\n"}},
         "pipeline_brain_v2_store (line 8) uses pipeline_runner, which the table lists below it"},
        {"a layer of the brain engine reaching up through a library off its line",
         {{"pipeline/brain/v2/knowledge/CMakeLists.txt",
           "velk_library(pipeline_brain_v2_knowledge\n  SOURCES\n    knowledge_base.cpp\n  DEPS\n    velk_common\n)\n"},
          {"pipeline/brain/v3/CMakeLists.txt",
           "velk_library(pipeline_brain_v3\n  SOURCES\n    adapter.cpp\n  DEPS\n    pipeline_brain_v2_knowledge\n)\n"
           "target_link_libraries(pipeline_brain_v2_store PUBLIC pipeline_brain_v3)\n"}},
         "runs one way, but pipeline_brain_v2_store (pipeline/brain/v2/store/) uses pipeline_brain_v2_knowledge"},
    };
    for (const auto& c : cases) {
        // A new tree for each case, because these cases add files such as telemetry.cpp that
        // rewriting the clean tree would not remove.
        testing::ScratchTree tree("velk-doc-maps");
        write_maps_tree(tree);
        // Written after the clean tree, so that the case's text wins, and before the configuring
        // below, which is what the export is made from.
        for (const auto& [rel, text] : c.files) tree.write(rel, text);
        expect_case(c, settings_doc::check_doc_maps(testing::configured_export(tree)));
    }
}

}  // namespace
}  // namespace common
