/*
 * Checks the dependency graph from three sources: the built-in services, edges added by hand, and
 * Python files written to a temporary folder and scanned. The expected values pin exact orders,
 * groups and tree text, so a change in tie-breaking, indentation or grouping shows up here. The
 * scan tests need a working python3, because the scanner runs it to parse the sources. Each test
 * that touches the disk works under its own temporary root.
 */
#include "pipeline/orchestrator/dependency_map.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"

namespace pipeline::orchestrator {
namespace {

using Groups = std::vector<std::vector<std::string>>;

// The parent folders come first because ofstream does not create them. The unnamed stream closes
// at the end of the statement, so the text is on disk before a scan or load reads it; an existing
// file is overwritten.
void write_source(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DependencyMapTest, DefaultServicesSortAndShowTheirDependents) {
    const DependencyGraph g = build_service_graph();
    const auto [order, cycles] = g.topological_sort();
    // ChromaDB has no dependencies and API waits for it; Landing and VELK then become free
    // together, and the tie goes by character code.
    EXPECT_EQ(order, (std::vector<std::string>{"ChromaDB", "API", "Landing", "VELK"}));
    EXPECT_TRUE(cycles.empty());
    EXPECT_EQ(g.get_dependents("API"), (std::set<std::string>{"Landing", "VELK"}));
    EXPECT_EQ(g.get_all_dependents("ChromaDB"), (std::set<std::string>{"API", "Landing", "VELK"}));
    EXPECT_EQ(g.print_tree(std::string("ChromaDB")), "ChromaDB\n  +-API\n    +-Landing\n    +-VELK");
    // Without a root the tree starts at the nodes nothing depends on. Landing and VELK have no
    // dependents of their own, so each is a single line.
    EXPECT_EQ(g.print_tree(), "Landing\nVELK");
    EXPECT_EQ(py_list_text({"Landing", "VELK"}), "['Landing', 'VELK']");
    EXPECT_EQ(service_dependents_graph().at("API"), (std::vector<std::string>{"Landing", "VELK"}));
}

TEST(DependencyMapTest, CycleGroupsDependOnWhereGroupingStarts) {
    struct Case {
        std::string third;  // depends on "x", which forms a cycle with "y"
        Groups groups;
    };
    // "m" sorts before "x", so grouping starts there and reaches x and y: one group of three. "z"
    // comes after x and y are already grouped and stands alone.
    const Case cases[] = {{"m", {{"m", "x", "y"}}}, {"z", {{"x", "y"}, {"z"}}}};
    for (const auto& c : cases) {
        DependencyGraph g;
        g.add_edge("x", "y");
        g.add_edge("y", "x");
        g.add_edge(c.third, "x");
        g.add_node("free");
        const auto [order, groups] = g.topological_sort();
        EXPECT_EQ(order, std::vector<std::string>{"free"});
        EXPECT_EQ(groups, c.groups) << c.third;
    }
    DependencyGraph loop;
    loop.add_edge("a", "b");
    loop.add_edge("b", "a");
    // The second "a" is already on the path, so it is marked and not followed further.
    EXPECT_EQ(loop.print_tree(std::string("a")), "a\n  +-b\n    +-a [CYCLE]");
}

TEST(DependencyMapTest, ImportScanLinksFilesAndPackagesUnderTheFolder) {
    common::testing::TempRoot root;
    const auto dir = root.path() / "src";
    write_source(dir / "a.py", "import b\n");
    write_source(dir / "b.py", "from a import thing\n");
    write_source(dir / "c.py", "import a, os\nfrom . import b\n");
    write_source(dir / "pkg" / "__init__.py", "");
    write_source(dir / "pkg" / "sub.py", "import self_ref\n");
    write_source(dir / "d.py", "import pkg.sub\nfrom pkg import x\nfrom .pkg.sub import y\n");
    // The first line alone would be a valid import, but the syntax error after it costs the whole
    // file its edges.
    write_source(dir / "bad.py", "import a\ndef broken(:\n");
    write_source(dir / "self_ref.py", "import self_ref\n");
    write_source(dir / "notes.txt", "import a\n");
    const DependencyGraph g = scan_python_imports(dir);
    EXPECT_EQ(g.nodes(), (std::set<std::string>{"a.py", "b.py", "bad.py", "c.py", "d.py", "pkg/__init__.py",
                                                "pkg/sub.py", "self_ref.py"}));
    EXPECT_EQ(g.get_dependencies("d.py"), (std::set<std::string>{"pkg/sub.py", "pkg/__init__.py"}));
    // `os` matches no file in the folder, and the relative `from . import b` adds no edge.
    EXPECT_EQ(g.get_dependencies("c.py"), std::set<std::string>{"a.py"});
    EXPECT_TRUE(g.get_dependencies("bad.py").empty());
    EXPECT_TRUE(g.get_dependencies("self_ref.py").empty());
    // The import is resolved from the scanned folder, not from pkg/ where the importing file lies.
    EXPECT_EQ(g.get_dependencies("pkg/sub.py"), std::set<std::string>{"self_ref.py"});
    const auto [order, groups] = g.topological_sort();
    EXPECT_EQ(groups, (Groups{{"a.py", "b.py"}, {"c.py"}}));
}

TEST(DependencyMapTest, ALargeTreeScannedInSeveralRunsKeepsEveryEdge) {
    common::testing::TempRoot root;
    const auto dir = root.path() / "big";
    constexpr int kFiles = 520;  // enough for more than one python3 run on a machine with two cores
    // The files form a ring: m0 imports m1, and m519 wraps round to m0. Each has exactly one edge,
    // so a lost or misplaced one is noticed.
    for (int i = 0; i < kFiles; ++i)
        write_source(dir / ("m" + std::to_string(i) + ".py"), "import m" + std::to_string((i + 1) % kFiles) + "\n");
    const DependencyGraph g = scan_python_imports(dir);
    ASSERT_EQ(g.nodes().size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(g.get_dependencies("m" + std::to_string(i) + ".py"),
                  std::set<std::string>{"m" + std::to_string((i + 1) % kFiles) + ".py"})
            << i;
}

TEST(DependencyMapTest, ServiceConfigurationParsesOrNamesItsFault) {
    common::testing::TempRoot root;
    const auto good = root.path() / "services.json";
    write_source(good, R"({"web": ["db"], "db": []})");
    const auto config = load_service_config(good);
    EXPECT_EQ(build_service_graph(config).get_dependents("db"), std::set<std::string>{"web"});
    struct Case {
        std::string text;
        std::string message_part;
    };
    // The cases fail at successive depths: the JSON syntax, the top-level type, a service's value,
    // and an item in its list.
    const Case cases[] = {{"{broken", "is not valid JSON"},
                          {"[1]", "not a map"},
                          {R"({"a": "b"})", "does not list"},
                          {R"({"a": [1]})", "not text"}};
    for (const auto& c : cases) {
        write_source(good, c.text);
        try {
            load_service_config(good);
            // Reached only when the load returns without throwing, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace pipeline::orchestrator
