/*
 * Feeds short Thai and English messages to understand() and compares the intent, the need for the
 * knowledge store, the entities, topic, language and trimmed text with what is expected. Rows of
 * cases do most of the work, and failures in them are reported with the message that caused them.
 * The tests share no state; a conversation topic, where one matters, is passed as the second
 * argument. Apart from understand(), the common-knowledge lookup and the two small-talk and advice
 * checks are called directly.
 */
#include "pipeline/brain/v3/understanding.h"

#include "pipeline/brain/v3/common_knowledge.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pipeline::brain::v3 {
namespace {

// One message with its expected result. The topic has no field of its own because it follows from
// the entities.
struct Case {
    const char* text;
    const char* intent;
    // True in the rows for "factual" and for the eight intents of KB_INTENTS, false in the others.
    bool needs_kb;
    std::vector<std::string> entities;
    // The rows expect "en" only for text with Latin letters and no Thai ones. Digits, emoji, blank
    // text and mixed text such as "AI คืออะไรครับ" expect "th".
    const char* language;
};

TEST(UnderstandingTest, SortsMessagesIntoIntentsWithTheirEntities) {
    // Several rows fix the order of the cascade, since their text fits more than one pattern.
    // "What is photosynthesis?" expects no entity although it is a definition, because the entity
    // patterns are Thai.
    const std::vector<Case> cases = {
        {"สวัสดีครับ", "greeting", false, {}, "th"},
        {"  Hello!  ", "greeting", false, {}, "en"},
        {"HEY", "greeting", false, {}, "en"},
        {"สวัสดีครับ ช่วยอธิบายหน่อย", "explain", true, {}, "th"},
        {"ขอบคุณมากครับ", "factual", true, {}, "th"},  // "มาก" is outside the closing set
        {"ขอบคุณครับ", "gratitude", false, {}, "th"},
        {"thank you!", "gratitude", false, {}, "en"},
        {"bye", "farewell", false, {}, "en"},
        {"55555", "laugh", false, {}, "th"},
        {"ok", "affirm", false, {}, "en"},
        {"5", "unclear", false, {}, "th"},
        {"12", "unclear", false, {}, "th"},
        {"", "unclear", false, {}, "th"},
        {"   ", "unclear", false, {}, "th"},
        {"1+1", "math", false, {}, "th"},
        {"ถ้า x + 3 = 5 แล้ว x เท่ากับเท่าไหร่", "math", false, {}, "th"},
        {"บนเกาะมีคนพูดจริงกับคนโกหก A บอกว่า 2+2=5 ใครโกหก", "logic", false, {}, "th"},
        {"วันนี้วันอะไร", "datetime", false, {}, "th"},
        {"ถ้าวันนี้วันจันทร์ อีก 3 วันเป็นวันอะไร", "logic", false, {}, "th"},
        {"ถ้าวันนี้เป็นวันเกิดฉัน", "factual", true, {}, "th"},  // hypothetical: not a date question
        {"ควรกินอะไรดี", "opinion", false, {}, "th"},
        {"คุณเป็นใคร", "chitchat", false, {}, "th"},
        {"AI คืออะไรครับ", "define", true, {"AI"}, "th"},
        {"อะไรคือควอนตัมครับ", "define", true, {"ควอนตัม"}, "th"},
        {"แมวกับหมาต่างกันอย่างไร", "compare", true, {"แมว", "หมา"}, "th"},
        {"ทำไมท้องฟ้าเป็นสีฟ้าครับ", "explain", true, {"ท้องฟ้าเป็นสีฟ้า"}, "th"},
        {"วิธีทำข้าวผัดค่ะ", "howto", true, {"ทำข้าวผัด"}, "th"},
        {"แปลคำว่า cat", "translate", true, {}, "th"},
        {"What is photosynthesis?", "define", true, {}, "en"},
        {"แต่งกลอนให้หน่อย", "creative", true, {}, "th"},
        {"สรุปบทความนี้ให้หน่อย", "summarize", true, {}, "th"},
        {"ผลไม้มีอะไรบ้าง", "list", true, {}, "th"},
        {"ประเทศไทยอยู่ที่ไหน", "factual", true, {}, "th"},
        {"🙂🙂🙂", "factual", true, {}, "th"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Understanding u = understand(c.text);
        EXPECT_EQ(u.intent, c.intent);
        EXPECT_EQ(u.needs_kb, c.needs_kb);
        EXPECT_EQ(u.entities, c.entities);
        // With no conversation topic given, the first entity is the topic: "แมว" for the pair
        // "แมว", "หมา", and empty text when there is no entity.
        EXPECT_EQ(u.topic, c.entities.empty() ? "" : c.entities.front());
        EXPECT_EQ(u.language, c.language);
        EXPECT_EQ(u.question_type, "open");
    }
}

// Asking "วันอะไร" is not enough for a date reply: the subject must be the present day, month,
// year or time. A festival, or even tomorrow, has to go elsewhere.
TEST(UnderstandingTest, OnlyQuestionsAboutThePresentDateGetTheDateReply) {
    struct DateCase {
        const char* text;
        bool present;
    };
    const std::vector<DateCase> cases = {
        {"วันนี้วันอะไร", true},
        {"วันนี้คือวันอะไร", true},
        {"วันนี้วันที่เท่าไหร่", true},
        {"ตอนนี้กี่โมง", true},
        {"เดือนนี้เดือนอะไร", true},
        {"ปีนี้ปีอะไร", true},
        {"what day is it today", true},
        {"what time is it", true},
        {"วันลอยกระทงคือวันอะไร", false},
        {"วันแม่คือวันอะไร", false},
        {"วันพ่อตรงกับวันอะไร", false},
        {"วันคริสต์มาสคือวันอะไร", false},
        {"คริสต์มาสวันที่เท่าไหร่", false},
        {"พรุ่งนี้วันอะไร", false},
        {"เมื่อวานวันที่เท่าไหร่", false},
        {"what day is christmas", false},
        {"what date is mother's day", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Understanding u = understand(c.text);
        if (c.present) {
            EXPECT_EQ(u.intent, "datetime");
        } else {
            // The exact intent is left open for these rows; what counts is that the message still
            // reaches the knowledge store.
            EXPECT_NE(u.intent, "datetime");
            EXPECT_TRUE(u.needs_kb);
        }
    }
    // Down the cascade, the common-knowledge table has the festival's own answer.
    auto loy = lookup_common_knowledge("วันลอยกระทงคือวันอะไร");
    // A fatal check, because the next line dereferences the result.
    ASSERT_TRUE(loy);
    // Looks for the lunar date alone, so the words around it in the answer may change.
    EXPECT_NE(loy->first.find("ขึ้น 15 ค่ำ"), std::string::npos);
}

// An entity in the message beats the conversation topic passed in: "AI" wins over "ภาษาไทย".
TEST(UnderstandingTest, TopicFallsBackToTheConversationOnlyWhenNoEntityIsNamed) {
    EXPECT_EQ(understand("อธิบายเพิ่มหน่อย", "ภาษาไทย").topic, "ภาษาไทย");
    EXPECT_EQ(understand("AI คืออะไร", "ภาษาไทย").topic, "AI");
    // Messages that end the cascade early carry no topic at all.
    EXPECT_EQ(understand("สวัสดีครับ", "ภาษาไทย").topic, "");
}

// The line break at the end goes with the blanks; the blank inside the text stays.
TEST(UnderstandingTest, RawTextIsTheTrimmedMessage) {
    EXPECT_EQ(understand("  AI คืออะไร \n").raw_text, "AI คืออะไร");
}

}  // namespace
}  // namespace pipeline::brain::v3

namespace pipeline::brain::v3 {
namespace {

// The small-talk and opinion words against words and questions that hold them: only a whole English word,
// and only a question about the system itself or a request for advice, is small talk or an opinion.
TEST(UnderstandingTest, SmallTalkAndOpinionWordsInsideOtherWordsOrQuestionsAreNoSmallTalk) {
    // Near misses: "shoulder" holds "should", "คุณภาพ" begins with "คุณ", "ชื่อเสียง" with "ชื่อ",
    // and "สมควร" ends in "ควร".
    const char* questions[] = {
        "What causes shoulder pain?",        "Shoulders hurt after lifting: why?", "What is a shoulder season?",
        "ชื่อเสียงของเขามาจากอะไร",            "หนังสือชื่ออะไรที่ขายดีที่สุดในปีนี้", "นายกรัฐมนตรีคนแรกของไทยเป็นใคร",
        "สุนัขพันธุ์นี้ชื่ออะไร",                "อายุขัยของแมวเท่าไหร่",                "ต้นไม้ต้นนี้อายุเท่าไหร่",
        "คุณภาพอากาศวันนี้เป็นอย่างไร",          "ผู้ที่ควรได้รับวัคซีนคือใคร",          "สมควรแก่เวลาแปลว่าอะไร",
        "What is the opinion of the court?", "Who is your father's brother to you?", "His name is Bond: what is his job?",
    };
    for (const char* q : questions) {
        const Understanding u = understand(q);
        EXPECT_NE(u.intent, "chitchat") << q;
        EXPECT_NE(u.intent, "opinion") << q;
        // Asked directly as well, since an earlier intent could hide a wrong answer here.
        EXPECT_FALSE(asks_about_self(q)) << q;
    }
    // "ชื่ออะไรครับ" and "how are you today?" fit the self-question pattern only once the closing
    // particle or mark is off.
    for (const char* q : {"คุณชื่ออะไร", "ชื่ออะไรครับ", "เธอเป็นใครคะ?", "how are you today?", "Who made you"}) {
        EXPECT_TRUE(asks_about_self(q)) << q;
        EXPECT_EQ(understand(q).intent, "chitchat") << q;
    }
    // Only the advice check itself is tested here, not the intent that understand() gives.
    for (const char* q : {"Should I buy a car?", "ควรเรียนต่อไหม", "แนะนำร้านกาแฟหน่อย", "What do you recommend for a cold?"}) {
        EXPECT_TRUE(asks_for_advice(q)) << q;
    }
}

}  // namespace
}  // namespace pipeline::brain::v3
