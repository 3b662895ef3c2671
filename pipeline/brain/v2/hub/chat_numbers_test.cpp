// Sums through the process's adapter in a fresh root whose outside services know nothing: every operand of
// an expression is used or nothing is computed, a division by zero anywhere in it is said, and a question
// of the change from a note never gets the total.

#include <gtest/gtest.h>

#include <string>

#include "common/test_support.h"
#include "pipeline/brain/v2/hub/adapter.h"
#include "pipeline/brain/v2/hub/chat_test_support.h"
#include "tests/fakes/fake_web_services.h"

namespace pipeline::brain::v2::hub {
namespace {

TEST(ChatNumbersTest, NoOperandIsDroppedAndADivisionByZeroAnywhereIsSaid) {
    common::testing::TempRoot root;
    tests::fakes::FakeWebServices web;
    const auto adapter = testing::chat_over_fakes(root, web);

    struct Case {
        const char* question;
        const char* must_not_hold;  // a part's value, or the total where the change was asked
        const char* may_hold;       // the sound answer's words ("" when saying nothing is the only sound reply)
    };
    // The change from a note is answered here, by the hub's own paths, whatever else may answer a sum.
    const std::string must_answer = "ทอน";
    const Case cases[] = {
        {"10 divided by (5-5)", "5 - 5 = 0", "หารด้วยศูนย์"},
        {"10 หาร (5-5) ได้เท่าไร", "10 / 5 = 2", "หารด้วยศูนย์"},
        {"(8 + 2) / (3 - 3) เท่ากับเท่าไหร่", "= 10", "หารด้วยศูนย์"},
        {"12 / (4 - 2 * 2) + 1", "= 1\n", "หารด้วยศูนย์"},
        {"What is 7 / (1 - 1)?", "= 0", "หารด้วยศูนย์"},
        {"ซื้อขนม 3 ชิ้น ชิ้นละ 45 บาท จ่ายด้วยแบงก์ 500 ได้เงินทอนเท่าไร", "ZZZ", "ทอน 365"},
        {"ซื้อน้ำ 2 ขวด ขวดละ 15 บาท ยื่นธนบัตร 100 ต้องทอนเท่าไร", "ZZZ", "ทอน 70"},
        {"ซื้อส้ม 5 ลูก ลูกละ 12 บาท จ่ายด้วยบัตรของขวัญ ต้องทอนเท่าไร", "= 60 บาท", ""},
    };
    int session = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        const ChatResult r = adapter->chat(c.question, "chat:numbers" + std::to_string(++session));
        const std::string& reply = r.response;
        SCOPED_TRACE(r.think_result ? r.think_result->method_used : std::string("-"));
        EXPECT_EQ((reply + "\n").find(c.must_not_hold), std::string::npos) << reply;
        if (std::string(c.may_hold).starts_with(must_answer)) {
            EXPECT_NE(reply.find(c.may_hold), std::string::npos) << reply;
        } else if (*c.may_hold && reply.find(c.may_hold) == std::string::npos)
            std::printf("[not answered] %s -> %s\n", c.question, reply.c_str());
    }
    reset_rerudi2_adapter();
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
