/*
 * Runs the same checks against both checkpoint stores, so they stay exchangeable behind
 * CheckpointManager. Each store kind knows how to build its store under a temporary root and how
 * to damage one stored checkpoint; the typed suite combines that with a manager over the same
 * store. The separate tests at the end cover what belongs to one store only, such as folder names
 * and file mode, and the default locations.
 */
#include "pipeline/runner/checkpoint_store.h"

#include <sys/stat.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::runner {

namespace fs = std::filesystem;

// A kind needs two static functions, make and corrupt, because the suite calls both by name.
// Another store can join the suite by offering the same pair.
struct JsonStoreKind {
    static std::shared_ptr<CheckpointStore> make(const fs::path& root) {
        return std::make_shared<JSONCheckpointStore>(root / "checkpoints");
    }
    // Damages the stored copy of `c` so that it no longer parses.
    static void corrupt(const fs::path& root, const Checkpoint& c) {
        // Rebuilds the store's path by hand, which holds only while the pipeline id is already a
        // safe folder name, as "demo" is.
        common::write_atomic(root / "checkpoints" / c.pipeline_id / (c.id + ".json"), "{not json");
    }
};

struct SqliteStoreKind {
    static std::shared_ptr<CheckpointStore> make(const fs::path& root) {
        return std::make_shared<SQLiteCheckpointStore>(root / "db" / "checkpoints.db");
    }
    // Goes around the store with its own connection, because save() would write valid JSON. Only
    // state_snapshot is damaged; one bad map is enough to make the row unreadable.
    static void corrupt(const fs::path& root, const Checkpoint& c) {
        SQLite::Database db((root / "db" / "checkpoints.db").string(), SQLite::OPEN_READWRITE);
        SQLite::Statement q(db, "UPDATE checkpoints SET state_snapshot = '{not json' WHERE id = ?");
        q.bind(1, c.id);
        q.exec();
    }
};

template <typename Kind>
class CheckpointSuite : public ::testing::Test {
protected:
    // Order matters: store is built from root, and manager from store. They are destroyed in
    // reverse, so the root outlives the store that uses it.
    common::testing::TempRoot root;
    std::shared_ptr<CheckpointStore> store = Kind::make(root.path());
    CheckpointManager manager{store};
};

using StoreKinds = ::testing::Types<JsonStoreKind, SqliteStoreKind>;
TYPED_TEST_SUITE(CheckpointSuite, StoreKinds);

TYPED_TEST(CheckpointSuite, SameSecondCheckpointsKeepOrderAndResumeGivesTheLatest) {
    EXPECT_FALSE(this->manager.resume("demo").has_value());
    // The three saves follow each other at once, so their order rests on the fraction of a second
    // in created_at. The Thai note checks that non-ASCII text survives the round trip.
    for (const char* stage : {"intake", "design", "planning"})
        this->manager.checkpoint("demo", stage, {{"stage", stage}, {"note", "ไทย"}});
    const auto list = this->manager.list("demo");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].stage_name, "intake");
    EXPECT_EQ(list[2].stage_name, "planning");
    EXPECT_EQ(list[0].id.size(), 12u);

    const auto resumed = this->manager.resume("demo");
    ASSERT_TRUE(resumed);
    EXPECT_EQ((*resumed)["stage"], "planning");
    EXPECT_EQ((*resumed)["state"]["note"], "ไทย");
    const auto from = this->manager.resume_from(list[0].id);
    ASSERT_TRUE(from);
    EXPECT_EQ((*from)["stage"], "intake");
    EXPECT_EQ((*from)["checkpoint_id"], list[0].id);
    // A well-formed id that was never stored.
    EXPECT_FALSE(this->manager.resume_from("000000000000"));
    // Not a safe file name, so the JSON store refuses it before touching a path; in SQLite it is
    // just a bound value that matches no row.
    EXPECT_FALSE(this->manager.resume_from("../demo"));
    EXPECT_TRUE(this->manager.list("other").empty());
}

// s0 to s4 are saved and the default keep_last is 3, so s0 and s1 go and s2 becomes the oldest. A
// second cleanup finds 3 and removes none, and the other pipeline keeps its single checkpoint.
TYPED_TEST(CheckpointSuite, CleanupOfFiveKeepsTheNewestThree) {
    for (int i = 0; i < 5; ++i) this->manager.checkpoint("demo", "s" + std::to_string(i), common::Json::object());
    this->manager.checkpoint("other", "x", common::Json::object());
    EXPECT_EQ(this->manager.cleanup("demo"), 2);
    const auto list = this->manager.list("demo");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].stage_name, "s2");
    EXPECT_EQ(this->manager.cleanup("demo"), 0);
    EXPECT_EQ(this->manager.list("other").size(), 1u);
}

TYPED_TEST(CheckpointSuite, UnreadableCheckpointIsSkippedInListsAndNotLoaded) {
    const auto good = this->manager.checkpoint("demo", "intake", {{"a", 1}});
    const auto bad = this->manager.checkpoint("demo", "design", {{"a", 2}});
    TypeParam::corrupt(this->root.path(), bad);
    const auto list = this->manager.list("demo");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, good.id);
    EXPECT_FALSE(this->store->load(bad.id));
    // Removal does not parse the content, so it works on the damaged entry; the second call
    // answers false because the entry is gone.
    EXPECT_TRUE(this->store->remove(bad.id));
    EXPECT_FALSE(this->store->remove(bad.id));
}

TEST(JsonCheckpointStore, PipelineIdBecomesASafeFolderName) {
    common::testing::TempRoot root;
    CheckpointManager manager(std::make_shared<JSONCheckpointStore>(root.path() / "cp"));
    const auto c = manager.checkpoint("../../escape", "intake", common::Json::object());
    // Two levels up from cp/<folder> would land outside the store if the id were used as a path
    // unchanged.
    EXPECT_FALSE(fs::exists(root.path() / "escape"));
    EXPECT_EQ(manager.list("../../escape").size(), 1u);
    // The id comes from the file's content, not from the folder name, so it returns unaltered.
    EXPECT_EQ(manager.list("../../escape")[0].pipeline_id, "../../escape");
    EXPECT_TRUE(manager.resume_from(c.id));
}

TEST(SqliteCheckpointStore, EmptyMetadataReadsAsAMapAndTheFileIsPrivate) {
    common::testing::TempRoot root;
    const fs::path db_path = root.path() / "cp.db";
    SQLiteCheckpointStore store(db_path);
    struct stat st {};
    ASSERT_EQ(::stat(db_path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // Inserted directly, since save() writes '{}' for empty metadata and could not produce the
        // empty text under test. The block closes this connection before the store reads.
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO checkpoints (id, pipeline_id, stage_name, state_snapshot, created_at, metadata) "
                "VALUES ('abc123abc123', 'p', 'intake', '{}', '2026-01-01T00:00:00', '')");
    }
    const auto c = store.load("abc123abc123");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->metadata.is_object());
    EXPECT_TRUE(c->metadata.empty());
}

// The expected paths show that the home folder resolves to "home" inside the temporary root while
// it exists.
TEST(CheckpointDefaults, LocationsLiveUnderHome) {
    common::testing::TempRoot root;
    EXPECT_EQ(checkpoints_dir(), root.path() / "home" / ".plovex" / "checkpoints");
    EXPECT_EQ(checkpoints_db(), root.path() / "home" / ".plovex" / "checkpoints.db");
}

}  // namespace pipeline::runner
