/*
 * Checks how text is cut into words and which phrases then count as a match. The fixture gives the
 * cutter a small dictionary in a temporary directory, so the Thai results rest on known words and
 * not on the process-wide cutter.
 */
#include "pipeline/brain/v2/store/word_match.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::store {
namespace {

using Words = std::vector<std::string>;

// The built-in dictionary and two words of a tiny dictionary file.
class WordMatchTest : public ::testing::Test {
  protected:
    // The dictionary file is written first because the cutter is built from that directory.
    WordMatchTest() {
        common::write_atomic(root_.path() / "data" / DICTIONARY_FILE,
                             R"({"categories": {"more": {"pos": "VERB", "words": ["ลบล้าง", "ความผิด"]}}})");
        cutter_ = std::make_unique<ThaiWordCutter>(root_.path() / "data");
    }
    Words words(std::string_view text) const { return text_words(text, cutter_.get()); }

    // Declared before the cutter so that it is destroyed after it.
    common::testing::TempRoot root_;
    std::unique_ptr<ThaiWordCutter> cutter_;
};

TEST_F(WordMatchTest, WordsAreLatinRunsAndCutThaiWords) {
    EXPECT_EQ(words("What is Object-Oriented programming?"),
              (Words{"what", "is", "object", "oriented", "programming"}));
    EXPECT_EQ(words("อธิบายการลบล้างความผิด"), (Words{"อธิบาย", "การ", "ลบล้าง", "ความผิด"}));
    EXPECT_EQ(words("ห้อง 101-105"), (Words{"ห้อง", "101", "105"}));
    EXPECT_TRUE(words(" ?! ").empty());
}

TEST_F(WordMatchTest, PhrasesMatchOnlyWholeWordsOrRunsOfThem) {
    struct Case {
        std::string_view text, phrase;
        bool match;
    };
    // The Thai text cuts into four words, with "ลบล้าง" as one of them. "ลบ" alone therefore
    // fails, while "การลบล้าง" matches as two neighbours joined. "what if" fails where "is it"
    // stands between its words.
    const Case cases[] = {
        {"say hi to me", "hi", true},
        {"the history of rome", "hi", false},
        {"what is the difference", "differ", false},
        {"how do they differ", "differ", true},
        {"what if it rains", "what if", true},
        {"what is it, if anything", "what if", false},
        {"copyright notice", "right", false},
        {"object-oriented design", "object-oriented", true},
        {"อธิบายการลบล้างความผิด", "ลบ", false},
        {"อธิบายการลบล้างความผิด", "การลบล้าง", true},
        {"อธิบายการลบล้างความผิด", "อธิบาย", true},
        {"anything", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(has_word_run(words(c.text), c.phrase), c.match) << c.text << " / " << c.phrase;
}

}  // namespace
}  // namespace pipeline::brain::v2::store
