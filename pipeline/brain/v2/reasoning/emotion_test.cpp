/*
 * Checks the emotion scoring through its public methods, with expected values that follow from the
 * keyword table, the 0.25 per match and the bonuses. The later tests feed one compass many
 * messages in a chosen order, because mood, eviction and totals depend on what came before.
 * Neutral input, the history limit and malformed UTF-8 are covered as edge cases.
 */
#include "pipeline/brain/v2/reasoning/emotion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

TEST(EmotionalCompassTest, ReadingsOfMessages) {
    struct Case {
        const char* text;
        EmotionType primary;
        std::optional<EmotionType> secondary;
        double intensity;
        const char* tone;
    };
    const Case cases[] = {
        // "ยากจัง" and "ทำไม" tie at 0.25 + 0.2 for "!"; the table order keeps sadness first.
        {"ทำไมมันถึงยากจัง!", EmotionType::SADNESS, EmotionType::CURIOSITY, 0.45, "เห็นอกเห็นใจ + ให้กำลังใจ"},
        {"wow", EmotionType::JOY, EmotionType::SURPRISE, 0.25, "ร่วมยินดี + สนับสนุน"},
        {"ขอบคุณมากกกก", EmotionType::JOY, std::nullopt, 0.4, "ร่วมยินดี + สนับสนุน"},  // tripled "ก"
        {"I HATE this, terrible and BAD!!", EmotionType::ANGER, std::nullopt, 1.0,
         "สงบ + ตรงประเด็น + แก้ปัญหา"},
        {"55555", EmotionType::NEUTRAL, std::nullopt, 0.3, "กระชับ + ตรงประเด็น"},
        {"", EmotionType::NEUTRAL, std::nullopt, 0.3, "กระชับ + ตรงประเด็น"},
    };
    for (const Case& c : cases) {
        // A fresh compass for each case keeps earlier messages out of its history.
        EmotionalCompass compass;
        const EmotionResult r = compass.analyze(c.text);
        EXPECT_EQ(r.primary_emotion, c.primary) << c.text;
        EXPECT_EQ(r.secondary_emotion, c.secondary) << c.text;
        // The intensities are sums such as 0.25 + 0.2, which binary floating point need not hit
        // exactly, hence the tolerance.
        EXPECT_NEAR(r.intensity, c.intensity, 1e-12) << c.text;
        EXPECT_EQ(r.tone_suggestion, c.tone) << c.text;
    }
}

TEST(EmotionalCompassTest, EvidenceAndSummary) {
    EmotionalCompass compass;
    const EmotionResult r = compass.analyze("happy great awesome love fun perfect");
    ASSERT_FALSE(r.readings.empty());
    // Six keywords match but five are kept, so "perfect" is dropped. The score is 6 × 0.25 = 1.5
    // capped to exactly 1.0, which allows the plain equality below.
    EXPECT_EQ(r.readings[0].evidence, (std::vector<std::string>{"happy", "great", "awesome", "love", "fun"}));
    EXPECT_EQ(r.intensity, 1.0);
    EXPECT_EQ(r.summary(), "Emotion: joy (100%) | Tone: ร่วมยินดี + สนับสนุน");
    EXPECT_EQ(r.to_dict()["primary_emotion"], "joy");
}

TEST(EmotionalCompassTest, NeutralMessagesStayOutOfTheHistory) {
    EmotionalCompass compass;
    compass.analyze("55555");
    EXPECT_TRUE(compass.get_emotion_history().empty());
    EXPECT_EQ(compass.get_mood_trend(), "neutral");
    // suggest_tone() analyzes and records the message, which is why the history checked next holds
    // one entry.
    EXPECT_EQ(compass.suggest_tone("ว้าว จริงเหรอ"), "อธิบายเพิ่ม + ให้ข้อมูล");
    EXPECT_EQ(compass.get_emotion_history(), std::vector<std::string>{"surprise"});
}

TEST(EmotionalCompassTest, MoodOverTheLastTen) {
    struct Case {
        int joys;
        int angers;
        const char* mood;
    };
    // The last case shows that fewer than ten results are enough: 3 > 2 × 1 reads positive.
    const Case cases[] = {{10, 0, "positive"}, {5, 5, "mixed"}, {1, 9, "negative"}, {3, 1, "positive"}};
    for (const Case& c : cases) {
        EmotionalCompass compass;
        for (int i = 0; i < c.joys; ++i) compass.analyze("great");
        for (int i = 0; i < c.angers; ++i) compass.analyze("angry");
        EXPECT_EQ(compass.get_mood_trend(), c.mood) << c.joys << "/" << c.angers;
    }
    // Only the last ten count: twenty angers then ten joys read positive.
    EmotionalCompass compass;
    for (int i = 0; i < 20; ++i) compass.analyze("angry");
    for (int i = 0; i < 10; ++i) compass.analyze("great");
    EXPECT_EQ(compass.get_mood_trend(), "positive");
    // The distribution counts all thirty messages, although the mood above saw only the ten joys.
    EXPECT_EQ(compass.stats()["emotion_distribution"], (Json{{"joy", 10}, {"anger", 20}}));
}

TEST(EmotionalCompassTest, HistoryKeepsTheNewestWhileTotalsRunOn) {
    EmotionalCompass compass;
    // The single "sad" goes in first, so it is among the two results pushed out by the overflow.
    for (std::size_t i = 0; i < MAX_EMOTION_HISTORY + 2; ++i) compass.analyze(i == 0 ? "sad" : "great");
    EXPECT_EQ(compass.get_emotion_history().size(), MAX_EMOTION_HISTORY);
    EXPECT_EQ(compass.get_emotion_history().front(), "joy");
    const Json s = compass.stats();
    EXPECT_EQ(s["total_analyses"], MAX_EMOTION_HISTORY + 2);
    // The sad result has left the history, but its count stays.
    EXPECT_EQ(s["emotion_distribution"]["sadness"], 1);
    const auto recent = compass.recent_results(3);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent.back().text, "great");
}

TEST(EmotionalCompassTest, LongAndBrokenTextIsSafe) {
    EmotionalCompass compass;
    std::string big(200000, 'x');
    // The bytes 0xff and 0xfe never occur in valid UTF-8; the keyword behind them must still be
    // found.
    big += "\xff\xfe กลัว";
    EXPECT_EQ(compass.analyze(big).primary_emotion, EmotionType::FEAR);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
