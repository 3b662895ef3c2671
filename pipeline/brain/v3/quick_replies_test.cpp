/*
 * Checks the quick replies through the public quick_reply overloads, comparing whole Thai texts in
 * most cases, so rewording a table entry means changing the expectation here as well. The helper
 * at() fixes both the clock and the picked index, which makes date replies and choices among equal
 * texts repeatable. Times are built with mktime and read back by the code in the same local zone,
 * so the two conversions cancel out.
 */
#include "pipeline/brain/v3/quick_replies.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

namespace pipeline::brain::v3 {
namespace {

// Epoch seconds of a local wall-clock time, so the tests hold in any time zone.
double local_time(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // Lets mktime work out whether daylight saving applies. A fixed 0 would shift the hour by the
    // saving offset for dates on which it is in force.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// The picker ignores how many texts there are and returns the same index each time. Intents
// without a choice, such as datetime, never call it, so the default 0 does no harm there.
std::string at(const std::string& intent, const std::string& text, double when, std::size_t pick = 0) {
    return quick_reply(
        intent, text, "th", [when] { return when; }, [pick](std::size_t) { return pick; });
}

// Covers an intent without a branch, one accompanied by text, and the empty intent. Callers can
// tell from the empty string that no quick reply exists.
TEST(QuickRepliesTest, UnknownIntentGivesEmptyText) {
    EXPECT_EQ(quick_reply("summarize"), "");
    EXPECT_EQ(quick_reply("factual", "อะไรคือ AI"), "");
    EXPECT_EQ(quick_reply(""), "");
}

TEST(QuickRepliesTest, CannedIntentsChooseAmongTheirTexts) {
    struct Case {
        const char* intent;
        std::set<std::string> texts;
    };
    const Case cases[] = {
        {"greeting", {"สวัสดีครับ มีอะไรให้ช่วยไหมครับ?", "สวัสดีครับ ถามอะไรได้เลยครับ", "สวัสดีครับ ยินดีให้บริการครับ"}},
        {"gratitude", {"ยินดีครับ ถ้ามีอะไรสงสัยถามได้เลยนะครับ", "ไม่เป็นไรครับ ยินดีช่วยเสมอครับ", "ด้วยความยินดีครับ"}},
        {"farewell", {"ลาก่อนครับ แล้วเจอกันนะครับ", "บายครับ ถ้ามีอะไรกลับมาถามได้เลยนะครับ"}},
        {"laugh", {"😄 ครับ", "555 ครับ", "😊"}},
        {"affirm", {"ครับ มีอะไรอื่นอีกไหมครับ?", "ได้ครับ ถ้ามีคำถามเพิ่มถามได้เลยนะครับ"}},
        {"unclear", {"ช่วยบอกเพิ่มเติมได้ไหมครับว่าต้องการรู้เรื่องอะไร?", "ขออภัยครับ ช่วยอธิบายเพิ่มได้ไหมครับ?"}},
    };
    for (const auto& c : cases) {
        std::set<std::string> seen;
        // Walks the indices in turn. If a table held fewer texts than listed, clamping would
        // repeat its last one, the set would come out smaller, and the comparison below would
        // fail.
        for (std::size_t i = 0; i < c.texts.size(); ++i) seen.insert(at(c.intent, "", 0, i));
        EXPECT_EQ(seen, c.texts) << c.intent;
        // The process's own random choice stays among the same texts, whatever the language asked for.
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(c.texts.count(quick_reply(c.intent, "", "en"))) << c.intent;
    }
}

TEST(QuickRepliesTest, OpinionAboutFoodSuggestsAMeal) {
    const std::string general = "ขึ้นอยู่กับความชอบของคุณเลยครับ ถ้าบอกเพิ่มเติมได้จะช่วยแนะนำได้ตรงกว่านี้ครับ";
    // Each text reaches a different alternative of the meal pattern: eat what, rice or meal plus
    // make what, recommend plus menu, and food plus tasty.
    for (const char* text : {"วันนี้กินอะไรดี", "แนะนำเมนูหน่อย", "ข้าวเย็นทำอะไรดี", "อาหารอะไรอร่อย"}) {
        // Index 1 selects the second meal suggestion, the one that names the dish searched for
        // below.
        const std::string reply = at("opinion", text, 0, 1);
        EXPECT_NE(reply, general) << text;
        EXPECT_NE(reply.find("ผัดไทย"), std::string::npos) << text;
    }
    // Asks for advice about a car, which matches no meal alternative and so gets the general
    // opinion text.
    EXPECT_EQ(at("opinion", "ควรซื้อรถคันไหนดี", 0), general);
}

TEST(QuickRepliesTest, SmallTalkTakesTheFirstRuleThatMatches) {
    struct Case {
        const char* text;
        const char* reply;
    };
    const Case cases[] = {
        {"คุณชื่ออะไร", "ผมชื่อ PLOVEX ครับ เป็น AI ที่สร้างโดยคุณชลิต ยินดีที่ได้รู้จักครับ"},
        {"คุณเป็นใคร", "ผมชื่อ PLOVEX ครับ เป็น AI ที่สร้างโดยคุณชลิต ยินดีที่ได้รู้จักครับ"},
        {"เป็นไงบ้าง", "สบายดีครับ ขอบคุณที่ถามครับ มีอะไรให้ช่วยไหมครับ?"},
        {"ทำอะไรอยู่", "กำลังรอช่วยตอบคำถามครับ ถามมาได้เลยครับ"},
        {"คุณอายุเท่าไหร่", "ผมเป็น AI ไม่มีอายุครับ แต่ถูกสร้างโดยคุณชลิตบนระบบ PLOVEX ครับ"},
        // Rule 1 comes before rule 4.
        {"ชื่ออะไร อายุเท่าไหร่", "ผมชื่อ PLOVEX ครับ เป็น AI ที่สร้างโดยคุณชลิต ยินดีที่ได้รู้จักครับ"},
        {"คุยเล่นกัน", "ผมเป็น PLOVEX AI ครับ ถามอะไรได้เลยครับ"},
    };
    // The short overload is enough, since small talk uses neither the clock nor the picker.
    for (const auto& c : cases) EXPECT_EQ(quick_reply("chitchat", c.text), c.reply) << c.text;
}

TEST(QuickRepliesTest, DateAndTimeFromTheClockInTheBuddhistEra) {
    // 14 December 2026 is a Monday. The one-digit hour and minute make the zero padding visible as
    // 09:05.
    const double monday = local_time(2026, 12, 14, 9, 5);
    struct Case {
        const char* text;
        const char* reply;
    };
    // The same moment serves all rows, so differences between the replies come only from which
    // rule the text matches. The Thai year shown is 2026 + 543 = 2569.
    const Case cases[] = {
        {"ตอนนี้กี่โมง", "ตอนนี้เวลา 09:05 น. ครับ"},
        {"What TIME is it", "ตอนนี้เวลา 09:05 น. ครับ"},
        // The time rule comes first.
        {"เวลาเดือนนี้", "ตอนนี้เวลา 09:05 น. ครับ"},
        {"เดือนนี้เดือนอะไร", "ตอนนี้เป็นเดือนธันวาคม พ.ศ. 2569 ครับ"},
        {"ปีนี้ปีอะไร", "ปีนี้คือ พ.ศ. 2569 (ค.ศ. 2026) ครับ"},
        {"วันนี้วันอะไร", "วันนี้วันจันทร์ที่ 14 ธันวาคม พ.ศ. 2569 ครับ (14/12/2026)"},
        {"what year is it", "ปีนี้คือ พ.ศ. 2569 (ค.ศ. 2026) ครับ"},
        // English words count whole: "time", "month" and "year" inside a longer word do not.
        {"what date is it, sometimes", "วันนี้วันจันทร์ที่ 14 ธันวาคม พ.ศ. 2569 ครับ (14/12/2026)"},
        {"what date is it in my lifetime of yearly months", "วันนี้วันจันทร์ที่ 14 ธันวาคม พ.ศ. 2569 ครับ (14/12/2026)"},
    };
    for (const auto& c : cases) EXPECT_EQ(at("datetime", c.text, monday), c.reply) << c.text;

    // A Sunday is the edge of the weekday shift: tm_wday 0 becomes (0 + 6) % 7 = 6, the last name.
    // One-digit day and month also show the padded and unpadded forms side by side.
    EXPECT_EQ(at("datetime", "วันนี้วันที่เท่าไหร่", local_time(2027, 3, 7, 23, 59)),
              "วันนี้วันอาทิตย์ที่ 7 มีนาคม พ.ศ. 2570 ครับ (07/03/2027)");
    // Midnight on the first day of a year: hour and minute are both 0 and must still print as two
    // digits each.
    EXPECT_EQ(at("datetime", "กี่โมงแล้ว", local_time(2026, 1, 1, 0, 0)), "ตอนนี้เวลา 00:00 น. ครับ");
}

}  // namespace
}  // namespace pipeline::brain::v3
