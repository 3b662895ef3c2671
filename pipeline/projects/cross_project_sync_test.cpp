/*
 * Runs CrossProjectSync on a temporary source and project and checks both the returned results and
 * the files on disk. The shared fixture prepares one file to copy, one conflict and files that
 * must be ignored. The tests cover a normal run, a dry run, missing folders, and links that lead
 * out of the project.
 */
#include "pipeline/projects/cross_project_sync.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::projects {

namespace fs = std::filesystem;

// The members are initialized in the order they are declared, so root must stay first: the two
// folders and old_time are computed from it. SetUp then fills the folders before a test starts.
class CrossProjectSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        common::write_atomic(data / "agents" / "coder.md", "coder");
        common::write_atomic(data / "agents" / "reviewer.md", "reviewer v2");
        common::write_atomic(data / "agents" / ".hidden", "no");
        common::write_atomic(data / "rules" / "__pycache__" / "x.pyc", "no");
        common::write_atomic(data / "rules" / "style.md", "style");
        fs::create_directories(target);
        // The destination's reviewer is newer and different: a conflict.
        common::write_atomic(target / ".shared" / "agents" / "reviewer.md", "local edit");
        // Times are set after the files are written, since writing would reset them. The source is
        // 24 hours older than the root folder and the copy 23 hours, so the copy is the newer one.
        fs::last_write_time(data / "agents" / "reviewer.md", old_time);
        fs::last_write_time(target / ".shared" / "agents" / "reviewer.md", old_time + std::chrono::hours(1));
    }
    common::testing::TempRoot root;
    fs::path data = root.path() / "yarlo";
    fs::path target = root.path() / "proj";
    fs::file_time_type old_time = fs::last_write_time(root.path()) - std::chrono::hours(24);
};

TEST_F(CrossProjectSyncTest, NewerDestinationIsAConflictLeftAloneWhileTheRestCopies) {
    CrossProjectSync sync(data);
    const auto results = sync.sync(std::nullopt, target);
    // A result comes back for each of the five default components, in their listed order, even for
    // those with no folder in the source. Hence index 0 is agents/ and index 4 is rules/.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].component, "agents/");
    EXPECT_EQ(results[0].status, "conflict");
    EXPECT_EQ(results[0].message, "Conflict detected in agents/reviewer.md");
    EXPECT_EQ(results[0].files_updated, std::vector<std::string>{"agents/coder.md"});
    EXPECT_EQ(*common::read_text(target / ".shared" / "agents" / "reviewer.md"), "local edit");
    // The copy must carry the source's time, because later runs compare the two times when
    // contents differ.
    EXPECT_EQ(fs::last_write_time(target / ".shared" / "agents" / "coder.md"),
              fs::last_write_time(data / "agents" / "coder.md"));
    EXPECT_FALSE(fs::exists(target / ".shared" / "agents" / ".hidden"));
    EXPECT_EQ(results[1].status, "skipped");  // config/shared/ is missing
    EXPECT_EQ(results[4].status, "synced");
    // This also shows that rules/__pycache__/x.pyc was left out.
    EXPECT_EQ(results[4].files_updated, std::vector<std::string>{"rules/style.md"});

    const std::string manifest_text = *common::read_text(target / ".shared" / SYNC_MANIFEST_FILE);
    EXPECT_TRUE(manifest_text.ends_with("}\n")) << "the project's formatter wants one final newline";
    const auto manifest = common::parse_json(manifest_text);
    EXPECT_EQ(manifest["source"], data.string());
    EXPECT_EQ(manifest["results"].size(), 5u);
    // A second run finds nothing new to copy.
    EXPECT_EQ(sync.sync(std::nullopt, target, std::vector<std::string>{"rules/"})[0].status, "skipped");
}

TEST_F(CrossProjectSyncTest, DryRunCopiesNothingAndWritesNoManifest) {
    const auto results = CrossProjectSync(data).sync(std::nullopt, target, std::vector<std::string>{"rules/"}, true);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].files_updated, std::vector<std::string>{"[dry-run] rules/style.md"});
    // The results name the file with a prefix, yet not even its folder may have been created.
    EXPECT_FALSE(fs::exists(target / ".shared" / "rules"));
    EXPECT_FALSE(fs::exists(target / ".shared" / SYNC_MANIFEST_FILE));
}

TEST_F(CrossProjectSyncTest, MissingEndsAreReported) {
    CrossProjectSync sync(data);
    // Without a target there is no result at all, whereas a target that does not exist gives one
    // error result.
    EXPECT_TRUE(sync.sync(std::nullopt, std::nullopt).empty());
    const auto missing = sync.sync(std::nullopt, root.path() / "nowhere");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].component, "*");
    EXPECT_EQ(missing[0].message, "Target not found: " + (root.path() / "nowhere").string());
    EXPECT_EQ(sync.sync(root.path() / "nosrc", target)[0].message, "Source not found: " + (root.path() / "nosrc").string());
}

TEST_F(CrossProjectSyncTest, ALinkARunLeftInTheProjectIsNeverWrittenThrough) {
    // A run of the project's code made `.shared` (or a folder in it) a link to a folder outside the project.
    const fs::path outside = root.path() / "outside";
    fs::create_directories(outside);
    // linked.md sorts before style.md, so rules/ fails on the branch that recreates links, while
    // agents/ holds regular files and goes through the project writer.
    fs::create_symlink(data / "agents" / "coder.md", data / "rules" / "linked.md");
    struct Case {
        const char* name;
        fs::path link;
    };
    const Case cases[] = {{"the shared folder itself", target / ".shared"},
                          {"a folder in it", target / ".shared" / "rules"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and not the folder behind it, so `outside` survives
        // from one case to the next. It also clears the fixture's conflicting copy.
        fs::remove_all(target / ".shared");
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(outside, c.link);
        const auto results = CrossProjectSync(data).sync(std::nullopt, target);
        ASSERT_EQ(results.size(), 5u);
        // Emptiness covers the manifest as well: in the first case its path also runs through the
        // linked `.shared`.
        EXPECT_TRUE(fs::is_empty(outside)) << "a file was written outside the project";
        EXPECT_EQ(results[4].component, "rules/");
        EXPECT_EQ(results[4].status, "error");
        EXPECT_NE(results[4].message.find("Copy failed for rules/"), std::string::npos) << results[4].message;
    }
}

}  // namespace pipeline::projects
