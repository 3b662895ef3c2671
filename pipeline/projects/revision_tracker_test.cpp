/*
 * Exercises the revision tracker on real folders: a project is filled, tracked with or without a
 * snapshot, changed and rolled back, and the files on disk are then compared with what the history
 * says. Each test gets its own temporary root with a place for revisions and one for the project.
 * Failing paths get as much attention as the working one, since a rollback deletes files: a
 * missing or partial snapshot must leave the project as it was.
 */
#include "pipeline/projects/revision_tracker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::projects {

namespace fs = std::filesystem;

// The order of the members matters: revs and proj are initialised from root, so root has to be
// declared before them.
class RevisionTrackerTest : public ::testing::Test {
protected:
    common::testing::TempRoot root;
    fs::path revs = root.path() / "revs";
    fs::path proj = root.path() / "proj";
};

TEST_F(RevisionTrackerTest, ComparingVersionsGivesTheRevisionsBetween) {
    RevisionTracker tracker(revs);
    tracker.track("app", "0.1.0", {"init"}, "first", "plovex", {"a.py"});
    tracker.track("app", "0.2.0", {"add api", "add db"}, "second", "plovex", {"b.py", "a.py"});
    tracker.track("app", "0.3.0", {"later"});
    // The window runs from the first 0.1.0 to the last 0.2.0: one change plus two makes three, and
    // the later 0.3.0 stays out.
    const auto diff = tracker.compare_versions("app", "0.1.0", "0.2.0");
    EXPECT_EQ(diff["changes"], common::Json({"init", "add api", "add db"}));
    EXPECT_EQ(diff["files_affected"], common::Json({"a.py", "b.py"}));
    EXPECT_EQ(diff["revisions_count"], 2);
    EXPECT_EQ(tracker.compare_versions("app", "9.9", "0.1.0")["error"], "Version '9.9' not found for 'app'");
    EXPECT_EQ(tracker.compare_versions("none", "a", "b")["error"], "No revisions found for project 'none'");

    RevisionTracker reread(revs);
    // Two of the three revisions are asked for, and the latest comes first.
    const auto history = reread.get_history("app", 2);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].version, "0.3.0");
    EXPECT_EQ(reread.get_history("app", std::nullopt, std::string("0.1.0")).size(), 1u);
}

TEST_F(RevisionTrackerTest, RollbackWithoutSnapshotChangesNothing) {
    common::write_atomic(proj / "main.py", "v2");
    RevisionTracker tracker(revs);
    // No project path is given, so a revision is recorded without a snapshot.
    const auto r = tracker.track("app", "1.0.0");
    const auto result = tracker.rollback_to("app", r.id, proj);
    EXPECT_EQ(result["status"], "error");
    EXPECT_EQ(result["message"], "No snapshot found for revision '" + r.id +
                                     "'. Rollback is only possible when snapshots were created during tracking.");
    EXPECT_EQ(*common::read_text(proj / "main.py"), "v2");
    // Still one: the refusal came before a pre-rollback revision was added.
    EXPECT_EQ(tracker.get_history("app").size(), 1u);
    EXPECT_EQ(tracker.rollback_to("app", "nope", proj)["message"], "Revision 'nope' not found for 'app'");
}

TEST_F(RevisionTrackerTest, RollbackRestoresTheSnapshotAndTracksTwoRevisions) {
    common::write_atomic(proj / "main.py", "v1");
    common::write_atomic(proj / "src" / "lib.py", "lib");
    // The repository folder is git's own (no writer of the system's puts a file there): set up by hand.
    fs::create_directories(proj / ".git");
    std::ofstream(proj / ".git" / "HEAD") << "ref";
    common::write_atomic(proj / "node_modules" / "x.js", "dep");
    fs::create_symlink("/etc/hostname", proj / "link");
    RevisionTracker tracker(revs);
    // A project name with a path in it must not lead outside the snapshots folder, so the expected
    // paths use its reduced form.
    const auto r = tracker.track("../app", "1.0.0", {}, "", "plovex", {}, common::Json::object(), proj);
    EXPECT_TRUE(fs::exists(revs / "snapshots" / common::safe_file_name("../app") / r.id / "src" / "lib.py"));
    EXPECT_FALSE(fs::exists(revs / "snapshots" / common::safe_file_name("../app") / r.id / "node_modules"));
    EXPECT_TRUE(fs::is_symlink(revs / "snapshots" / common::safe_file_name("../app") / r.id / "link"));

    common::write_atomic(proj / "main.py", "v2");
    common::write_atomic(proj / "extra.py", "new");
    const auto result = tracker.rollback_to("../app", r.id, proj);
    ASSERT_EQ(result["status"], "success") << result.dump();
    EXPECT_EQ(*common::read_text(proj / "main.py"), "v1");
    EXPECT_FALSE(fs::exists(proj / "extra.py"));
    // Not in the snapshot, so it is still here only because the rollback left it in place.
    EXPECT_TRUE(fs::exists(proj / ".git" / "HEAD"));
    EXPECT_TRUE(fs::is_symlink(proj / "link"));
    const auto history = tracker.get_history("../app");
    // The tracked revision, the pre-rollback one and the one recording the rollback.
    ASSERT_EQ(history.size(), 3u);
    const std::string pre = result["pre_rollback_snapshot"];
    // The file the rollback deleted lives on in the pre-rollback snapshot.
    EXPECT_TRUE(fs::exists(revs / "snapshots" / common::safe_file_name("../app") / pre / "extra.py"));
}

TEST_F(RevisionTrackerTest, FailedPreRollbackSnapshotDeletesNothing) {
    common::write_atomic(proj / "main.py", "v1");
    RevisionTracker tracker(revs);
    const auto r = tracker.track("app", "1.0.0", {}, "", "plovex", {}, common::Json::object(), proj);
    // The target has a snapshot, so the call gets as far as snapshotting the present files and
    // fails there on the missing folder.
    const auto result = tracker.rollback_to("app", r.id, root.path() / "missing");
    EXPECT_EQ(result["status"], "error");
    EXPECT_TRUE(result["message"].get<std::string>().starts_with("Rollback failed: pre-rollback snapshot failed: "));
    EXPECT_EQ(tracker.get_history("app").size(), 1u);
}

TEST_F(RevisionTrackerTest, DamagedRevisionFileIsMovedAside) {
    common::write_atomic(revs / "app_revisions.json", "[oops");
    RevisionTracker tracker(revs);
    // Saving writes app_revisions.json anew, which would have replaced the damaged text had it not
    // been moved.
    tracker.track("app", "1.0.0");
    int aside = 0;
    for (const auto& e : fs::directory_iterator(revs))
        if (e.path().filename().string().starts_with("app_revisions.json.corrupt-")) ++aside;
    EXPECT_EQ(aside, 1);
}

TEST_F(RevisionTrackerTest, ASnapshotKeepsHolesAndTakesNoTextOfAFileOutsideTheProject) {
    common::write_atomic(proj / "main.py", "v1");
    // 256 MiB that hold one byte: a copy byte by byte would write every block of it.
    constexpr off_t SPARSE = off_t{256} << 20;
    {
        const int fd = ::open((proj / "sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // One byte at offset 268435455 gives the file its full length while the rest stays a hole.
        ASSERT_EQ(::pwrite(fd, "x", 1, SPARSE - 1), 1);
        ::close(fd);
    }
    fs::create_symlink(root.path() / "outside.txt", proj / "link.txt");
    RevisionTracker tracker(revs);
    const auto r = tracker.track("app", "1.0.0", {}, "", "", {}, common::Json::object(), proj);
    const fs::path snap = revs / "snapshots" / "app" / r.id;
    struct stat st {};
    ASSERT_EQ(::stat((snap / "sparse.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, SPARSE);
    // Less than 1 MiB of real blocks for 256 MiB of length.
    EXPECT_LT(st.st_blocks * 512, off_t{1} << 20) << "the hole was written out";
    EXPECT_TRUE(fs::is_symlink(snap / "link.txt"));  // a link is kept as a link, never read through
    EXPECT_EQ(*common::read_text(snap / "main.py"), "v1");

    // A second name of the node's key file inside the project: the snapshot (which a rollback copies back
    // into the project) refuses it rather than copy the key.
    common::write_atomic(root.path() / "env", "API_KEY=planted-key\n");
    fs::create_hard_link(root.path() / "env", proj / "requirements.txt");
    const auto second = tracker.track("app", "1.0.1", {}, "", "", {}, common::Json::object(), proj);
    const fs::path snap2 = revs / "snapshots" / "app" / second.id;
    EXPECT_FALSE(fs::exists(snap2 / "requirements.txt"));
    // track does not throw: the revision is recorded although its snapshot was dropped.
    EXPECT_EQ(tracker.get_history("app").size(), 2u);

    // Real blocks past the disk bound stop the snapshot: it is no way around the bound a run has.
    fs::remove(proj / "requirements.txt");
    // A bound of 1 MiB against a file with 2 MiB of real data.
    root.set("VELK_SANDBOX_DISK_MB", "1");
    common::write_atomic(proj / "big.bin", std::string(2 << 20, 'x'));
    // Called directly, copy_tree throws; through track below the same error is only logged.
    EXPECT_THROW(copy_tree(proj, root.path() / "copy"), std::runtime_error);
    const auto third = tracker.track("app", "1.0.2", {}, "", "", {}, common::Json::object(), proj);
    // Nor is a part of it kept, which a rollback would take for the whole project.
    EXPECT_FALSE(fs::exists(revs / "snapshots" / "app" / third.id));
    // With the folder gone the rollback stops before it deletes, so main.py stays.
    EXPECT_EQ(tracker.rollback_to("app", third.id, proj)["status"], "error");
    EXPECT_TRUE(fs::exists(proj / "main.py"));
}

}  // namespace pipeline::projects
