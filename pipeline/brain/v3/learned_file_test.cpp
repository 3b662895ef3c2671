/*
 * Checks the learned-answers file through its public functions, against real files under a
 * temporary root that each test makes for itself. Some tests write with the append and read back;
 * others write raw JSON by hand to present shapes the append does not produce, then look at the
 * entries, the reported state or the parsed document. Set-aside copies are found by file name, so
 * a test can tell whether a damaged file was kept or a good one left alone.
 */
#include "pipeline/brain/v3/learned_file.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/json.h"
#include "common/test_support.h"

namespace pipeline::brain::v3 {
namespace {

// Matches ".corrupt-" anywhere in the file name, so the tests depend on that naming of set-aside
// files. Throws if dir does not exist.
std::vector<std::string> corrupt_copies(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
}

TEST(LearnedFileTest, AppendedEntriesReadBackInOrderInTheDataFolder) {
    common::testing::TempRoot root;
    // Asked for after the root is set up, since the path is expected to lie under it.
    const auto path = learned_file_path();
    EXPECT_EQ(path, root.path() / "data" / "self_thinking_learned.json");
    EXPECT_TRUE(read_learned_answers(path).empty());

    append_learned_answers(path, {{"แมวคืออะไร", "แมวเป็นสัตว์เลี้ยง", "self_thinking_web", 1.5}});
    append_learned_answers(path, {{"q2", "a2", "self_thinking_web", 2.0}});
    const auto got = read_learned_answers(path);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].question, "แมวคืออะไร");
    EXPECT_EQ(got[0].answer, "แมวเป็นสัตว์เลี้ยง");
    EXPECT_DOUBLE_EQ(got[0].timestamp, 1.5);
    EXPECT_EQ(got[1].question, "q2");
    // Written as UTF-8, not escaped, and indented.
    const std::string text = *common::read_text(path);
    EXPECT_NE(text.find("แมวคืออะไร"), std::string::npos);
    // A newline, two spaces and a brace is how an array element starts at indent 2; output on a
    // single line would have no such run.
    EXPECT_NE(text.find("\n  {"), std::string::npos);
}

TEST(LearnedFileTest, OnlyTheNewestFiveThousandAreKept) {
    common::testing::TempRoot root;
    std::vector<LearnedAnswer> many;
    // 5003 entries, q0 to q5002, are three over the limit, so q0, q1 and q2 fall off the front.
    for (int i = 0; i < 5003; ++i) many.push_back({"q" + std::to_string(i), "a", "self_thinking_web", 0.0});
    append_learned_answers(learned_file_path(), many);
    const auto got = read_learned_answers(learned_file_path());
    ASSERT_EQ(got.size(), 5000u);
    EXPECT_EQ(got.front().question, "q3");
    EXPECT_EQ(got.back().question, "q5002");
}

TEST(LearnedFileTest, DamagedFileIsSkippedByReadersAndSetAsideBeforeItIsReplaced) {
    common::testing::TempRoot root;
    const auto path = learned_file_path();
    // std::ofstream creates no parent folders; without the folder the write would fail and the
    // file would read as missing.
    std::filesystem::create_directories(path.parent_path());
    // Cut off inside a key, so it cannot parse. The temporary stream closes at the end of the
    // statement, which hands the text to the file before the read.
    std::ofstream(path) << "[{\"question\": \"q\", \"answ";
    EXPECT_TRUE(read_learned_answers(path).empty());
    EXPECT_TRUE(std::filesystem::exists(path));  // the reader leaves it for its writer

    append_learned_answers(path, {{"q", "a", "self_thinking_web", 1.0}});
    EXPECT_EQ(read_learned_answers(path).size(), 1u);
    EXPECT_EQ(corrupt_copies(path.parent_path()).size(), 1u);
}

TEST(LearnedFileTest, MalformedEntriesAreSkippedAndTheRestKept) {
    common::testing::TempRoot root;
    const auto path = learned_file_path();
    std::filesystem::create_directories(path.parent_path());
    // Three items fail for different reasons: a question that is not text, an item that is not an
    // object, and one with no question. q1 has no source and so shows the default; the timestamp 3
    // shows that an integer is accepted.
    std::ofstream(path) << R"([{"question": "q1", "answer": "a1"}, {"question": 5}, "text", {"answer": "x"},
                             {"question": "q2", "answer": "a2", "source": "other", "timestamp": 3}])";
    const auto got = read_learned_answers(path);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].source, "self_thinking_web");
    EXPECT_EQ(got[1].source, "other");
    EXPECT_DOUBLE_EQ(got[1].timestamp, 3.0);
}

TEST(LearnedFileTest, ReadsTellAMissingFileFromADamagedOneAndAnEmptyOne) {
    common::testing::TempRoot root;
    const auto path = learned_file_path();
    std::filesystem::create_directories(path.parent_path());
    struct Case {
        const char* text;  // nullptr: no file
        LearnedFileState state;
        std::size_t entries;
    };
    // The read cases cover both file forms and both key pairs, with the pairs mixed in one list.
    // The damaged ones are JSON without an entry list and, last, text that does not parse.
    const Case cases[] = {
        {nullptr, LearnedFileState::missing, 0},
        {"[]", LearnedFileState::read, 0},
        {R"({"entries": []})", LearnedFileState::read, 0},
        {R"({"entries": [{"q": "q1", "a": "a1"}, {"question": "q2", "answer": "a2"}]})", LearnedFileState::read, 2},
        {R"([{"q": "q1", "a": "a1"}])", LearnedFileState::read, 1},
        {R"({"entries": {"q": "q1"}})", LearnedFileState::damaged, 0},
        {R"({"pairs": []})", LearnedFileState::damaged, 0},
        {"\"text\"", LearnedFileState::damaged, 0},
        {"[{\"q\": ", LearnedFileState::damaged, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // Clears the previous case's file, without which the nullptr case would find one.
        std::filesystem::remove(path);
        if (c.text) std::ofstream(path) << c.text;
        const LearnedFileRead got = read_learned_file(path);
        EXPECT_EQ(got.state, c.state);
        EXPECT_EQ(got.entries.size(), c.entries);
    }
    std::ofstream(path) << R"([{"q": "คำถาม", "a": "คำตอบ", "timestamp": 4}])";
    const auto got = read_learned_answers(path);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].question, "คำถาม");
    EXPECT_EQ(got[0].answer, "คำตอบ");
}

TEST(LearnedFileTest, AppendingToTheEntriesFormKeepsThatFormAndItsOtherKeys) {
    common::testing::TempRoot root;
    const auto path = learned_file_path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << R"({"version": 2, "entries": [{"q": "q1", "a": "a1"}]})";
    append_learned_answers(path, {{"q2", "a2", "self_thinking_web", 2.0}});
    // Parsed directly rather than through the reader, which would not show the version key or the
    // outer form.
    const common::Json doc = common::parse_json(*common::read_text(path));
    EXPECT_EQ(doc["version"], 2);
    ASSERT_EQ(doc["entries"].size(), 2u);
    EXPECT_EQ(read_learned_answers(path).back().question, "q2");
    EXPECT_TRUE(corrupt_copies(path.parent_path()).empty());
}

}  // namespace
}  // namespace pipeline::brain::v3
