/*
 * Runs is_no_data_reply over a table of replies, real answers and blank texts, and names the
 * failing text in the message.
 */
#include "pipeline/brain/v2/reasoning/no_data_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace pipeline::brain::v2::reasoning {
namespace {

TEST(NoDataReplyTest, OnlyTextsThatBeginWithAHeadAreNoDataReplies) {
    struct Case {
        std::string text;
        bool expected;
    };
    // The positive cases use each of the five heads once, with and without text after it; one has
    // leading white space to exercise the stripping.
    const Case cases[] = {
        {"ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ ภูเขาไฟ", true},
        {"  \n ผมยังไม่มีข้อมูลเรื่องนี้ครับ", true},
        {"ยังไม่มีข้อมูล", true},
        {"ยังไม่มีความรู้เรื่อง calculate", true},
        {"ยังไม่พบข้อมูลที่ตรงกับคำถาม", true},
        // A real answer that mentions missing data further in is still an answer.
        {"น้ำคือสารประกอบ ยังไม่มีข้อมูลว่าใครค้นพบ", false},
        {"0 หาร 0 = 0", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_no_data_reply(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
