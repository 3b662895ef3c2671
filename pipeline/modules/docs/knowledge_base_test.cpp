/*
 * Checks the knowledge base against a fake memory program and against the fallback files,
 * switching between the two by changing PATH. The fixture gives each test its own project
 * directory and points the fake at a log and a memory file, so a test can read the exact arguments
 * it received and decide what it answers. The clock is fixed, which makes whole file contents
 * comparable.
 */
#include "pipeline/modules/docs/knowledge_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::modules::docs {
namespace {

namespace fs = std::filesystem;

// The quarter second has an exact binary form, so the expected timestamps can end in ".250000"
// without rounding.
constexpr double KB_NOW = 1771571702.25;

// Replaces the file's whole content; binary mode keeps the newlines as given.
void kb_write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A missing file reads as "", so a comparison with expected text fails in place of throwing.
std::string kb_read(const fs::path& file) { return common::read_text(file).value_or(""); }

// `root_` has to stay declared before `project_`, whose path is built from it.
class KnowledgeBaseTest : public ::testing::Test {
  protected:
    KnowledgeBaseTest() : project_(root_.path() / "shop") {
        fs::create_directories(project_);
        fs::create_directories(root_.path() / "empty");
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        root_.set("FAKE_ZUMO_MEMORY", (root_.path() / "memory.txt").string());
    }
    // The fake's directory comes first, so it hides an installed program of the same name, while
    // the rest of PATH stays reachable.
    void with_zumo() {
        const char* path = std::getenv("PATH");
        root_.set("PATH",
                  std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
    }
    // PATH becomes one empty directory, so the program is missing even on a machine that has it
    // installed.
    void without_zumo() { root_.set("PATH", (root_.path() / "empty").string()); }
    // Builds a new base per call, so whatever a recall finds must have come from the program or
    // the files and not from memory in the object.
    KnowledgeBase kb() const {
        return KnowledgeBase(project_, [] { return KB_NOW; });
    }

    common::testing::TempRoot root_;
    fs::path project_;
};

// Runs with and without the program, because the refusal must come before either way of storing.
// The message also pins the order of the category table.
TEST_F(KnowledgeBaseTest, UnknownCategoryIsRefusedBeforeAnythingIsStored) {
    for (bool zumo : {true, false}) {
        zumo ? with_zumo() : without_zumo();
        try {
            kb().learn("x", "misc");
            FAIL() << "misc was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(),
                         "Invalid category 'misc'. Must be one of: architecture, patterns, bugs, decisions, "
                         "dependencies, deployment, performance, security");
        }
    }
    EXPECT_FALSE(fs::exists(root_.path() / "zumo.log"));
    EXPECT_FALSE(fs::exists(project_ / ".knowledge"));
}

// Neither kind of link may change the outside file, and `learn` must not throw in either case.
TEST_F(KnowledgeBaseTest, TheFallbackFileNeverFollowsALinkOutOfTheProject) {
    without_zumo();
    const fs::path outside = root_.path() / "outside";
    fs::create_directories(outside);
    kb_write(outside / "performance.jsonl", "outside\n");
    // A .knowledge/ linked out of the project, then a category file linked out.
    fs::create_directory_symlink(outside, project_ / ".knowledge");
    kb().learn("use connection pooling", "performance");
    EXPECT_EQ(kb_read(outside / "performance.jsonl"), "outside\n");
    // Removes the link itself; the directory it points to and its file stay for the second half.
    fs::remove(project_ / ".knowledge");
    fs::create_directories(project_ / ".knowledge");
    fs::create_symlink(outside / "performance.jsonl", project_ / ".knowledge" / "performance.jsonl");
    kb().learn("cache hot queries", "performance");
    EXPECT_EQ(kb_read(outside / "performance.jsonl"), "outside\n");
    // The linked file has been replaced by a regular one inside the project, and that one holds
    // the new entry.
    EXPECT_FALSE(fs::is_symlink(project_ / ".knowledge" / "performance.jsonl"));
    EXPECT_NE(kb_read(project_ / ".knowledge" / "performance.jsonl").find("cache hot queries"), std::string::npos);
}

// Compares the file byte for byte, which pins the order of the keys, the unescaped Thai tag and
// one record per line, then searches the same files.
TEST_F(KnowledgeBaseTest, WithoutTheMemoryProgramEntriesGoToFiles) {
    without_zumo();
    const KnowledgeEntry e = kb().learn("use connection pooling", "performance", {"db", "ปรับแต่ง"});
    EXPECT_EQ(e.source, "shop");
    EXPECT_EQ(e.timestamp, "2026-02-20T07:15:02.250000+00:00");
    kb().learn("cache hot queries", "performance", {}, "review");
    kb().learn("pin the pooling library", "dependencies");
    EXPECT_EQ(
        kb_read(project_ / ".knowledge" / "performance.jsonl"),
        "{\"content\": \"use connection pooling\", \"category\": \"performance\", \"source\": \"shop\", "
        "\"tags\": [\"db\", \"ปรับแต่ง\"], \"timestamp\": \"2026-02-20T07:15:02.250000+00:00\"}\n"
        "{\"content\": \"cache hot queries\", \"category\": \"performance\", \"source\": \"review\", "
        "\"tags\": [], \"timestamp\": \"2026-02-20T07:15:02.250000+00:00\"}\n");
    // The second line lacks source, tags and timestamp, yet has to count as a hit; the first is
    // not JSON and must be passed over.
    kb_write(project_ / ".knowledge" / "security.jsonl", "not json\n{\"content\": \"pooling of secrets\"}\n");

    // Word order does not matter: both query words occur in the content, so the relevance is 2/2.
    // "cache hot queries" shares none and is left out.
    const KnowledgeResult exact = kb().recall("pooling connection", "performance");
    ASSERT_EQ(exact.total_found, 1);
    EXPECT_EQ(exact.entries[0].content, "use connection pooling");
    EXPECT_DOUBLE_EQ(exact.entries[0].relevance, 1.0);
    EXPECT_EQ(exact.entries[0].tags, (std::vector<std::string>{"db", "ปรับแต่ง"}));

    // The hits are 0.5 from dependencies, 1.0 from performance and 0.5 from security; the limit
    // cuts the list to two but not the count.
    const KnowledgeResult all = kb().recall("pooling connection", "", 2);
    EXPECT_EQ(all.total_found, 3) << "every category file is searched, damaged lines skipped";
    ASSERT_EQ(all.entries.size(), 2u);
    EXPECT_DOUBLE_EQ(all.entries[0].relevance, 1.0);
    EXPECT_DOUBLE_EQ(all.entries[1].relevance, 0.5);

    // A category that is no table name opens no file, even though this path would lead to nothing
    // but a name with ".jsonl" added.
    EXPECT_EQ(kb().recall("pooling", "../performance").total_found, 0);
    EXPECT_EQ(KnowledgeBase(root_.path() / "other").recall("pooling").total_found, 0);
}

TEST_F(KnowledgeBaseTest, MemoryProgramStoresAndRecalls) {
    with_zumo();
    kb().learn("Rotate keys monthly", "security", {"ops", "keys"});
    EXPECT_EQ(
        kb_read(root_.path() / "zumo.log"),
        "addsrc\nkb_security\n[shop] [security] Rotate keys monthly | tags: ops,keys | source: shop\n--\n");
    // With the program present, nothing is written into the project.
    EXPECT_FALSE(fs::exists(project_ / ".knowledge"));

    // The second line's project name holds a hyphen, which \w does not match, so that line is read
    // as "general" and keeps its brackets in the content.
    kb_write(root_.path() / "memory.txt",
             "[shop] [security] Rotate keys monthly | tags: ops,keys | source: shop\n\n"
             "[my-shop] [security] Hidden behind a hyphen | tags: x\n"
             "[shop] [deployment] Blue green | source: shop\n");
    // Clears the "addsrc" record, so the next comparison sees the "get" call alone.
    fs::remove(root_.path() / "zumo.log");
    const KnowledgeResult sec = kb().recall("keys", "security");
    EXPECT_EQ(kb_read(root_.path() / "zumo.log"), "get\n[shop] [security] keys\n--\n");
    ASSERT_EQ(sec.total_found, 1);
    EXPECT_EQ(sec.entries[0].category, "security");
    EXPECT_EQ(sec.entries[0].content, "Rotate keys monthly");
    EXPECT_EQ(sec.entries[0].tags, (std::vector<std::string>{"ops", "keys"}));

    // Without a category the three non-empty lines all count, including the one that does not
    // mention "keys": choosing by content is left to the program.
    const KnowledgeResult any = kb().recall("keys", "", 2);
    EXPECT_EQ(any.total_found, 3);
    ASSERT_EQ(any.entries.size(), 2u);
    EXPECT_EQ(any.entries[1].category, "general");
    EXPECT_EQ(any.entries[1].content, "[my-shop] [security] Hidden behind a hyphen");
    EXPECT_EQ(any.entries[1].tags, std::vector<std::string>{"x"});
    EXPECT_EQ(
        any.summary(),
        "=== Knowledge Results for: 'keys' ===\n  Found: 3 entries\n  [security] Rotate keys monthly...\n"
        "    Tags: ops, keys\n  [general] [my-shop] [security] Hidden behind a hyphen...\n    Tags: x");

    // From here the fake exits with 1, first for storing and then for reading; neither may throw
    // or turn to the files.
    root_.set("FAKE_ZUMO_ADD_EXIT", "1");
    kb().learn("Stored nowhere when the program fails", "security");
    EXPECT_FALSE(fs::exists(project_ / ".knowledge")) << "files are only for a missing program";

    root_.set("FAKE_ZUMO_GET_EXIT", "1");
    const KnowledgeResult failed = kb().recall("keys", "security");
    EXPECT_EQ(failed.total_found, 0);
    EXPECT_TRUE(failed.entries.empty());
}

// The fake has the same four lines to answer from in each call, so the category filter decides
// what a call contributes. "Keep it simple" appears under two categories and must come back just
// once, under the one asked first.
TEST_F(KnowledgeBaseTest, SuggestionsListEachLessonOnce) {
    with_zumo();
    kb_write(root_.path() / "memory.txt",
             "[shop] [architecture] Layer the services\n[shop] [decisions] Keep it simple\n"
             "[shop] [security] Keep it simple\n[shop] [patterns] Use dependency injection\n");
    const auto suggestions = kb().suggest_for_new_project("general", {"fastapi"});
    std::vector<std::string> contents;
    for (const auto& e : suggestions) contents.push_back(e.category + ":" + e.content);
    EXPECT_EQ(contents,
              (std::vector<std::string>{"architecture:Layer the services",
                                        "patterns:Use dependency injection", "decisions:Keep it simple"}));
    // The log shows the four calls and their order, on which the choice between duplicates
    // depends.
    EXPECT_EQ(kb_read(root_.path() / "zumo.log"),
              "get\n[shop] [architecture] architecture general\n--\nget\n[shop] [patterns] fastapi\n--\n"
              "get\n[shop] [decisions] general\n--\nget\n[shop] [security] general\n--\n");
}

}  // namespace
}  // namespace pipeline::modules::docs
