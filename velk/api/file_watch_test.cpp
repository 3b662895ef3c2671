#include "velk/api/file_watch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "common/fs.h"
#include "common/test_support.h"

namespace velk::api {
namespace {

namespace fs = std::filesystem;

void write_in_place(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(FileWatchTest, EveryKindOfSaveIsSeenByTheNextQuestionAndNothingElseIs) {
    common::testing::TempRoot root;
    const fs::path dir = root.path() / "conf";
    fs::create_directories(dir);
    const fs::path file = dir / "config.json";
    FileWatch w(file);
    if (!w.notified()) GTEST_SKIP() << "no change notifications on this host";
    EXPECT_TRUE(w.changed());  // the first question: nothing read yet
    EXPECT_FALSE(w.changed());

    struct Case {
        const char* name;
        std::function<void()> act;
        bool seen;
    };
    const Case cases[] = {
        {"created", [&] { write_in_place(file, R"({"wallet": "a"})"); }, true},
        {"written in place", [&] { write_in_place(file, R"({"wallet": "b"})"); }, true},
        {"replaced by rename", [&] { common::write_atomic(file, R"({"wallet": "c"})"); }, true},
        {"another file of the folder", [&] { write_in_place(dir / "node_id.txt", "velk-1"); }, false},
        {"another file renamed into the folder", [&] { common::write_atomic(dir / "wallet.enc", "{}"); },
         false},
        {"removed", [&] { fs::remove(file); }, true},
        {"folder removed and made again with the file",
         [&] {
             fs::remove_all(dir);
             fs::create_directories(dir);
             write_in_place(file, R"({"wallet": "d"})");
         },
         true},
        {"written after the folder came back", [&] { write_in_place(file, R"({"wallet": "e"})"); }, true},
    };
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(w.changed(), c.seen) << c.name;
        EXPECT_FALSE(w.changed()) << c.name << ": asked again with nothing new";
    }
}

// settled() looks at the queue without taking what it finds: a save makes it false until changed() has
// answered for it, and a watch that has never answered, or checks the file's status, is never settled.
TEST(FileWatchTest, SettledPeeksAtTheQueueWithoutConsumingIt) {
    common::testing::TempRoot root;
    const fs::path file = root.path() / "config.json";
    FileWatch w(file);
    if (!w.notified()) GTEST_SKIP() << "no change notifications on this host";
    EXPECT_FALSE(w.settled());  // nothing read yet
    EXPECT_TRUE(w.changed());
    EXPECT_TRUE(w.settled());
    write_in_place(root.path() / "other.txt", "x");
    EXPECT_TRUE(w.settled()) << "another file of the folder";
    for (int save = 0; save < 3; ++save) {
        common::write_atomic(file, "{\"wallet\": \"w" + std::to_string(save) + "\"}");
        EXPECT_FALSE(w.settled()) << save;
        EXPECT_FALSE(w.settled()) << save << ": asked again, the save is still waiting";
        EXPECT_TRUE(w.changed()) << save;
        EXPECT_TRUE(w.settled()) << save;
        EXPECT_FALSE(w.changed()) << save;
    }

    FileWatch by_status(file, common::system_clock(), false);
    EXPECT_TRUE(by_status.changed());
    EXPECT_FALSE(by_status.settled());
}

TEST(FileWatchTest, AFolderThatDoesNotExistYetIsAwaitedThroughItsParents) {
    common::testing::TempRoot root;
    const fs::path file = root.path() / "home" / "a" / "b" / "config.json";
    FileWatch w(file);
    if (!w.notified()) GTEST_SKIP() << "no change notifications on this host";
    EXPECT_TRUE(w.changed());
    EXPECT_FALSE(w.changed());
    // Made in one go, the way a first run creates its configuration folder and saves into it.
    fs::create_directories(file.parent_path());
    write_in_place(file, R"({"wallet": "x"})");
    EXPECT_TRUE(w.changed());
    EXPECT_FALSE(w.changed());
    write_in_place(file, R"({"wallet": "y"})");
    EXPECT_TRUE(w.changed()) << "the watch moved down to the file's own folder";

    // A folder made first and the file saved later, each step seen as it comes.
    const fs::path later = root.path() / "home" / "c" / "d" / "config.json";
    FileWatch v(later);
    EXPECT_TRUE(v.changed());
    fs::create_directories(later.parent_path());
    v.changed();  // a folder on the way: may or may not count as a change, but moves the watch down
    write_in_place(later, "{}");
    EXPECT_TRUE(v.changed());
}

TEST(FileWatchTest, WatchesOfOneFolderKeepWorkingWhenAnotherGoes) {
    common::testing::TempRoot root;
    const fs::path file = root.path() / "config.json";
    auto first = std::make_optional<FileWatch>(file);
    FileWatch second(file);
    if (!second.notified()) GTEST_SKIP() << "no change notifications on this host";
    EXPECT_TRUE(first->changed());
    EXPECT_TRUE(second.changed());
    write_in_place(file, "{}");
    EXPECT_TRUE(first->changed());
    EXPECT_TRUE(second.changed());
    first.reset();  // gives up its interest; the folder stays watched for the other
    write_in_place(file, "{ }");
    EXPECT_TRUE(second.changed());
    EXPECT_FALSE(second.changed());
}

TEST(FileWatchTest, WithoutNotificationsTheStatusIsComparedAtMostOnceASecond) {
    common::testing::TempRoot root;
    const fs::path file = root.path() / "config.json";
    double now = 1000.0;
    FileWatch w(
        file, [&] { return now; }, /*notifications=*/false);
    EXPECT_FALSE(w.notified());
    EXPECT_TRUE(w.changed());
    write_in_place(file, R"({"wallet": "a"})");
    EXPECT_FALSE(w.changed()) << "within the second: not looked at";
    now += 1.0;
    EXPECT_TRUE(w.changed());
    now += 5.0;
    EXPECT_FALSE(w.changed()) << "looked at, unchanged";
    fs::remove(file);
    now += 1.0;
    EXPECT_TRUE(w.changed());
}

}  // namespace
}  // namespace velk::api
