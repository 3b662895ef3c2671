/*
 * Checks the gate through its public methods and through the files it leaves in a temporary root.
 * The cases cover duplicate detection, the length and relevance rules, when files are written,
 * merging between gates, recovery from a damaged index and the naming of archives. Where the file
 * matters, a new gate is built to read it back, since the gate that wrote it would answer from
 * memory.
 */
#include "pipeline/brain/v2/knowledge/ingest_gate.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/hash.h"
#include "common/settings.h"
#include "common/test_support.h"

namespace pipeline::brain::v2::knowledge {
namespace {

namespace fs = std::filesystem;

common::Json gate_entry(const std::string& q, const std::string& a) {
    return common::Json{{"question", q}, {"answer", a}};
}

// Above the 20-character minimum and below the 200 at which the relevance rule starts, so the
// question alone decides.
const std::string kAnswer = "An answer long enough to pass the gate.";

class IngestGateTest : public ::testing::Test {
  protected:
    // The test framework builds a new fixture object for each test, so each one gets its own root.
    common::testing::TempRoot root_;
    fs::path index() const { return common::brain_data_dir() / "ingest_hash_index.json"; }
};

TEST_F(IngestGateTest, CaseAndSpaceVariantsAreDuplicatesInOneBatch) {
    IngestGate gate;
    const auto passed =
        gate.ingest({gate_entry("What is Rust?", kAnswer), gate_entry("  what is rust?  ", kAnswer)}, "test", false);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(gate.stats()["rejected_dup"], 1);
    EXPECT_EQ(gate.stats()["passed"], 1);
    // Neither the case nor the empty answer matters, because only the question is hashed.
    EXPECT_TRUE(gate.is_duplicate(gate_entry("WHAT IS RUST?", "")));
    EXPECT_EQ(IngestGate::hash_entry(common::Json{{"question", ""}, {"title", " Title Here "}}),
              common::md5_hex("title here"));
}

TEST_F(IngestGateTest, QualityRules) {
    // Pushes an answer past 200 characters so that the relevance rule runs; a run of x contains
    // none of the terms.
    const std::string filler(290, 'x');
    struct Case {
        std::string question;
        std::string answer;
        bool passes;
    };
    // "compare solar and wind" has the terms compare, solar and wind. "comparing", "sol" and "win"
    // pass through the three-character prefixes com, sol and win, while "nothing about it"
    // contains none of them. The Thai question gives no Latin terms, so its unrelated answer
    // passes.
    const std::vector<Case> cases = {
        {"abcd", kAnswer, false},                                      // 4-character question
        {"Short answer?", "   " + std::string(19, 'a') + " ", false},  // 19 characters after stripping
        {"Short answer?", std::string(20, 'a'), true},
        {"compare solar wind", "solar " + std::string(9995, 'x'), false},  // 10,001 characters, on topic
        {"compare solar and wind", "solar " + filler, true},
        {"compare solar and wind", "comparing " + filler, true},
        {"compare solar and wind", "sol " + filler, true},
        {"compare solar and wind", "win " + filler, true},
        {"compare solar and wind", "nothing about it " + filler, false},
        {"compare solar and wind", std::string(1500, 'y') + " solar wind", false},  // past the first 1,500
        {"พลังงานแสงอาทิตย์ต่างจากพลังงานลมอย่างไร", std::string(300, 'x'), true},
        {"what is python", "nothing here " + filler, true},  // one term left: the rule does not apply
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IngestGate::check_quality(gate_entry(c.question, c.answer)), c.passes)
            << c.question << " / " << c.answer.substr(0, 20);
    }
}

TEST_F(IngestGateTest, FilesAreWrittenOnlyWhenSomethingPasses) {
    IngestGate gate;
    // Archiving is on here, yet an empty batch creates neither the index nor the raw folder.
    EXPECT_TRUE(gate.ingest({}, "test", true).empty());
    EXPECT_FALSE(fs::exists(index()));
    EXPECT_FALSE(fs::exists(common::brain_data_dir() / "raw"));

    gate.ingest({gate_entry("First question", kAnswer)}, "test", false);
    ASSERT_TRUE(fs::exists(index()));
    const auto before = common::read_text(index());
    const auto parsed = common::parse_json(*before);
    EXPECT_EQ(parsed["count"], 1);
    EXPECT_EQ(parsed["hashes"][0], common::md5_hex("first question"));
    // One duplicate and one 9-character answer: nothing passes, so the index text must stay equal.
    gate.ingest({gate_entry("First question", kAnswer), gate_entry("Other question", "too short")}, "test", false);
    EXPECT_EQ(common::read_text(index()), before);
}

TEST_F(IngestGateTest, TwoGatesInOneProcessKeepBothSets) {
    IngestGate a;
    IngestGate b;  // loaded before a saved anything
    a.ingest({gate_entry("Question from a", kAnswer)}, "a", false);
    // The set of b lacks a's fingerprint at this point; it survives only because the save merges
    // the file first.
    b.ingest({gate_entry("Question from b", kAnswer)}, "b", false);
    IngestGate reader;
    EXPECT_EQ(reader.index_size(), 2u);
    EXPECT_TRUE(reader.is_duplicate(gate_entry("question from a", "")));
    EXPECT_TRUE(reader.is_duplicate(gate_entry("question from b", "")));
}

TEST_F(IngestGateTest, DamagedIndexIsMovedAsideBeforeBeingReplaced) {
    common::write_atomic(index(), "{not json");
    // The constructor already moves the damaged file away, so the later save finds none and starts
    // a new one.
    IngestGate gate;
    EXPECT_EQ(gate.index_size(), 0u);
    gate.ingest({gate_entry("Fresh question", kAnswer)}, "test", false);
    int aside = 0;
    for (const auto& f : fs::directory_iterator(common::brain_data_dir())) {
        if (f.path().filename().string().rfind("ingest_hash_index.json.corrupt-", 0) == 0) {
            ++aside;
            EXPECT_EQ(common::read_text(f.path()), "{not json");
        }
    }
    // Exactly one copy: neither the load nor the save may move a file a second time.
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(IngestGate().index_size(), 1u);
}

TEST_F(IngestGateTest, HostileSourceStaysInsideRaw) {
    IngestGate gate;
    gate.ingest({gate_entry("ก คืออะไร ครับ", kAnswer)}, "../../etc/pass wd", true);
    const fs::path raw = common::brain_data_dir() / "raw";
    std::vector<fs::path> files;
    // Searches the whole root, not just raw, so an archive written to another folder under it
    // would be found and fail the parent check.
    for (const auto& f : fs::recursive_directory_iterator(root_.path())) {
        if (f.is_regular_file() && f.path().filename().string().rfind("raw_", 0) == 0)
            files.push_back(f.path());
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), raw);
    // Dots, slashes and the blank are dropped from the source, which leaves "etcpasswd".
    EXPECT_EQ(files[0].filename().string().rfind("raw_etcpasswd_", 0), 0u);
    const auto text = common::read_text(files[0]);
    EXPECT_NE(text->find("ก คืออะไร ครับ"), std::string::npos);  // UTF-8 as itself
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
