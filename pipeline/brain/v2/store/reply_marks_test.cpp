#include "pipeline/brain/v2/store/reply_marks.h"

#include <gtest/gtest.h>

#include <string>

namespace pipeline::brain::v2::store {
namespace {

// More distinct texts than the marks are kept for.
constexpr int REPLY_MARKS_FLOOD = 25000;

TEST(ReplyMarksTest, MarksFollowTheTextAndItsFirstParagraph) {
    const std::string verdict = mark_generic("Supported: pro wins 3/3 rounds");
    EXPECT_TRUE(is_generic_text(verdict));
    EXPECT_TRUE(is_generic_text("  " + verdict + "\n"));
    EXPECT_TRUE(is_generic_text(verdict + "\n\n(a note added later)"));
    EXPECT_TRUE(is_about_now_text(mark_about_now("ตอนนี้เวลา 18:13 น. ครับ")));
    EXPECT_EQ(reply_mark("Supported: pro wins 2/3 rounds"), ReplyMark::None);
    EXPECT_EQ(reply_mark(""), ReplyMark::None);
}

TEST(ReplyMarksTest, ATextMadeAgainOutlivesTheBound) {
    const std::string fixed = "a fixed fallback every turn makes";
    const std::string once = mark_generic("a fallback made only once");
    int lost = 0;
    for (int i = 0; i < REPLY_MARKS_FLOOD; ++i) {
        // A turn: the fixed fallback, then the turn's own text, then the gate asks of the fallback.
        mark_generic(fixed);
        mark_generic("a question's own echo #" + std::to_string(i));
        if (!is_generic_text(fixed)) ++lost;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_FALSE(is_generic_text(once));  // the bound still holds for a text nobody makes again
    EXPECT_TRUE(is_generic_text("a question's own echo #" + std::to_string(REPLY_MARKS_FLOOD - 1)));
}

}  // namespace
}  // namespace pipeline::brain::v2::store
