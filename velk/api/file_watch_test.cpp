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
