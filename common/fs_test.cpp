/*
 * Checks the file helpers against real files, with a fresh TempRoot in each test that touches the
 * disk. Content goes in through write_atomic or append_line and comes back through read_text, so a
 * fault in the reader would show in several tests at once. The damaged-JSON test takes one path
 * through three states: missing, readable and cut short.
 */
#include "common/fs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace common {
namespace {

std::size_t count_entries(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(FsTest, WriteAtomicReplacesWholeFileWithRequestedMode) {
    testing::TempRoot root;
    // Nothing here creates "sub", so the first write has to; the second then meets an existing
    // file and must replace it.
    fs::path p = root.path() / "sub" / "key.bin";
    write_atomic(p, "first", 0600);
    write_atomic(p, "second", 0600);
    EXPECT_EQ(read_text(p).value(), "second");
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(count_entries(p.parent_path()), 1u);  // no temporary file left behind
}

TEST(FsTest, WriteAtomicRefusesEveryPathThroughAGitFolder) {
    testing::TempRoot root;
    // The refusal has to hold for the folder at different depths, in another letter case and with
    // trailing dots.
    for (const char* rel : {"p/.git/config", "p/.git/objects/info/alternates", "p/.Git/hooks/post-checkout",
                            "p/.git../config", "p/sub/.git/info/attributes"}) {
        const fs::path target = root.path() / rel;
        EXPECT_THROW(write_atomic(target, "[core]\n\tfsmonitor = evil\n"), std::runtime_error) << rel;
        EXPECT_FALSE(fs::exists(target)) << rel;
    }
    write_atomic(root.path() / "p/.gitignore", "x\n");  // a file beside is no repository folder
    EXPECT_TRUE(fs::exists(root.path() / "p/.gitignore"));
}

TEST(FsTest, AppendLineKeepsEveryLine) {
    testing::TempRoot root;
    fs::path p = root.path() / "log" / "events.jsonl";
    append_line(p, R"({"a": 1})");
    append_line(p, R"({"b": "ทดสอบ"})");
    EXPECT_EQ(read_text(p).value(), "{\"a\": 1}\n{\"b\": \"ทดสอบ\"}\n");
}

TEST(FsTest, DamagedJsonIsMovedAsideNotLost) {
    testing::TempRoot root;
    fs::path p = root.path() / "state.json";
    Json fallback = {{"fresh", true}};
    EXPECT_EQ(read_json_or(p, fallback), fallback);  // missing file

    write_atomic(p, R"({"kept": [1, 2]})");
    EXPECT_EQ(read_json_or(p, fallback)["kept"][1], 2);

    write_atomic(p, "{\"kept\": [1, 2");  // truncated
    EXPECT_EQ(read_json_or(p, fallback), fallback);
    EXPECT_FALSE(fs::exists(p));
    bool found = false;
    for (const auto& e : fs::directory_iterator(root.path())) {
        // rfind from position 0 matches only a prefix; the rest of the name is a time the test
        // cannot predict.
        if (e.path().filename().string().rfind("state.json.corrupt-", 0) == 0) {
            found = true;
            EXPECT_EQ(read_text(e.path()).value(), "{\"kept\": [1, 2");
        }
    }
    EXPECT_TRUE(found);
}

TEST(FsTest, SafeFileNameNeverEscapesItsFolder) {
    struct Case {
        const char* in;
        const char* out;
    };
    // In the first case slashes become underscores and the leading dots go, while the inner ".."
    // stays because it no longer stands alone. The last input arrives as plain "x", since a const
    // char* ends at its first zero byte.
    const Case cases[] = {{"../../etc/passwd", "_.._etc_passwd"}, {"..", "file"}, {"", "file"},
                          {"a/b\\c", "a_b_c"},                    {".hidden", "hidden"}, {"ปลา.json", "ปลา.json"},
                          {"x\0y", "x"}};
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace common
