/*
 * Tests the self-corrector through its public methods, both single checks and the full check()
 * run. The single checks are compared by exact message, location and count, so a change to a text,
 * a threshold or a word list shows up here. The check() tests cover what happens around them: a
 * second round over the corrected text, the quality score, disclaimers, learned patterns and
 * history. Issues from both rounds are gathered in one result, which is why many expected counts
 * are two for a single flaw.
 */
#include "pipeline/brain/v2/reasoning/self_corrector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pipeline::brain::v2::reasoning {
namespace {

// Counts issues whose description contains the text, not occurrences within one description, so
// unrelated issues in the same result do not disturb a test.
std::size_t count_issues(const std::vector<CorrectionIssue>& issues, std::string_view needle) {
    std::size_t n = 0;
    for (const auto& i : issues) n += i.description.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

// An answer without issues ends after one round, keeps the full score and comes back unchanged.
TEST(SelfCorrectorTest, CleanAnswerPassesInTheFirstRound) {
    SelfCorrector corrector;
    const CorrectionResult r = corrector.check("แมวเป็นสัตว์เลี้ยงที่น่ารัก", "แมว");
    EXPECT_TRUE(r.issues_found.empty());
    EXPECT_DOUBLE_EQ(r.overall_quality, 1.0);
    EXPECT_EQ(r.loops_needed, 1);
    EXPECT_TRUE(r.passed);
    EXPECT_FALSE(r.should_escalate);
    EXPECT_EQ(r.corrected_text, r.original_text);
}

TEST(SelfCorrectorTest, OverConfidentWordingCountsOnlyBelowHalfConfidence) {
    SelfCorrector corrector;
    const std::string answer = "Cats always land on their feet.";
    // Pins the strict limit: 0.5 itself leaves the wording alone, and 0.49 does not. As 0.49 is
    // also above the escalation threshold, the wording issue stands by itself.
    EXPECT_TRUE(corrector.check_confidence(answer, 0.5).empty());
    const auto low = corrector.check_confidence(answer, 0.49);
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0].description, "ใช้ภาษามั่นใจ 'always' ขณะ confidence=0.49");
    EXPECT_EQ(low[0].location, "always");
    EXPECT_EQ(low[0].type, CorrectionType::LOW_CONFIDENCE);
    // "100%" stands twice in the word list, so it raises two issues; below 0.3 the escalation note leads.
    const auto sure = corrector.check_confidence("ถูกต้อง 100%", 0.2);
    ASSERT_EQ(sure.size(), 3u);
    EXPECT_EQ(sure[0].description, "Confidence ต่ำมาก (0.20) — ควร escalate");
    EXPECT_EQ(count_issues(sure, "'100%'"), 2u);
}

// Follows one flaw from the single check to the final result.
TEST(SelfCorrectorTest, CountMismatchAddsTheInconsistentDisclaimer) {
    SelfCorrector corrector;
    const std::string answer = "มี 3 เหตุผล:\n- ข้อแรก\n- ข้อสอง";
    const auto issues = corrector.check_consistency(answer);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].description, "อ้างว่ามี 3 รายการ แต่แสดงจริง 2 รายการ");
    EXPECT_EQ(issues[0].location, "3 เหตุผล");
    EXPECT_EQ(issues[0].suggestion, "แก้จำนวนเป็น 2 หรือเพิ่ม/ลดรายการ");
    EXPECT_DOUBLE_EQ(issues[0].severity, 0.6);

    const CorrectionResult r = corrector.check(answer, "เหตุผล");
    // The score loses the 0.126 once, although the flaw is found in both rounds; corrections_made
    // does count both.
    EXPECT_DOUBLE_EQ(r.overall_quality, 0.874);  // 1 - 0.6 x 0.7 x 0.3
    EXPECT_EQ(r.corrected_text, answer + "\n\nพบข้อมูลไม่สอดคล้องกัน — ควรตรวจสอบเพิ่ม");
    EXPECT_EQ(r.loops_needed, 2);
    EXPECT_EQ(r.corrections_made, 2);  // the claim is found again in the second round
    EXPECT_TRUE(r.passed);
}

// In the first case every blank-separated run is new to the question, so a comparison by runs
// would give a share of 1.0 and a warning. Cut into words, most of them are known. The second case
// has one real flaw, and the note added for it must not bring on others in the next round.
TEST(SelfCorrectorTest, ThaiAnswersAreCountedInCutWordsAndOwnNotesAreNoClaims) {
    struct Case {
        std::string answer, question;
        std::size_t disclaimers;
    };
    const std::vector<Case> cases = {
        // Six blank-separated runs, each new as a run, yet nearly every word is the question's.
        {"แมวกินปลา แมวกินข้าว แมวกินนม แมวชอบปลา แมวชอบนม แมวกินไก่", "แมวกินอะไร ชอบปลาหรือนม", 0},
        {"มี 3 เหตุผล:\n- ข้อแรก\n- ข้อสอง", "เหตุผล", 1},
    };
    for (const Case& c : cases) {
        SelfCorrector corrector;
        const CorrectionResult r = corrector.check(c.answer, c.question);
        // Each search text is the beginning of one of the six disclaimers, so notes is the number
        // of different disclaimers in the result.
        std::size_t notes = 0;
        for (std::string_view line : {"พบข้อมูลขัดแย้ง", "อาจมีข้อมูลที่ไม่ถูกต้อง", "ข้อมูลนี้ยังไม่แน่ใจ", "พบข้อมูลไม่สอดคล้องกัน",
                                      "ข้อมูลอาจยังไม่ครบถ้วน", "รูปแบบคำตอบอาจไม่เหมาะสม"})
            notes += r.corrected_text.find(line) != std::string::npos ? 1 : 0;
        EXPECT_EQ(notes, c.disclaimers) << c.answer << "\n" << r.corrected_text;
        EXPECT_EQ(count_issues(r.issues_found, "keyword ใหม่"), 0u) << c.answer;
    }
}

// One sentence with two numbers is enough. All three keywords have at least three characters and
// each collects 45 and 30, so there are three issues in the order of the words, with the numbers
// sorted as text.
TEST(SelfCorrectorTest, NumberConflictFlagsEveryKeywordOfTheSentence) {
    SelfCorrector corrector;
    const auto issues = corrector.check_consistency("ราคาข้าว 45 บาท และ 30 บาท");
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[0].description, "เรื่อง 'ราคาข้าว' มีตัวเลขต่างกัน: 30, 45");
    EXPECT_EQ(issues[1].description, "เรื่อง 'บาท' มีตัวเลขต่างกัน: 30, 45");
    EXPECT_EQ(issues[2].description, "เรื่อง 'และ' มีตัวเลขต่างกัน: 30, 45");
    EXPECT_EQ(issues[0].location, "ราคาข้าว 45 บาท และ 30 บาท");
}

// "fast" and "comes" clash as well, but a sentence stops at its first conflict, which leaves one
// issue in each half.
TEST(SelfCorrectorTest, NegatedAndAbsoluteClaimsConflict) {
    SelfCorrector corrector;
    const auto neg = corrector.check_consistency("Python is fast.\nPython is not fast.");
    ASSERT_EQ(neg.size(), 1u);
    EXPECT_EQ(neg[0].description, "ขัดแย้ง: กล่าวทั้งเชิงบวกและลบเรื่อง 'python'");
    EXPECT_EQ(neg[0].location, "Python is not fast.");
    const auto abs = corrector.check_consistency("Rain always comes.\nRain sometimes comes.");
    ASSERT_EQ(abs.size(), 1u);
    EXPECT_EQ(abs[0].description, "ขัดแย้ง: บอก 'เสมอ/ทุกครั้ง' และ 'บางครั้ง/อาจจะ' ในเรื่อง 'rain'");
}

TEST(SelfCorrectorTest, UnexplainedNumbersSkipYears) {
    SelfCorrector corrector;
    struct Case {
        std::string answer;
        std::string query;
        bool flagged;
    };
    // The warning needs two unexplained numbers above 1000. The first case has 12,500 and 3,400;
    // the second is left with one because 2024 is passed over, and the third because the question
    // names 12,500 itself.
    const std::vector<Case> cases = {
        {"ปี 2024 มีผู้ป่วย 12,500 คน และหาย 3,400 คน", "ผู้ป่วย", true},
        {"ปี 2024 มีผู้ป่วย 12,500 คน", "ผู้ป่วย", false},  // the year never counts
        {"มีผู้ป่วย 12,500 คน และหาย 3,400 คน", "ผู้ป่วย 12,500 คน", false},  // one is in the question
    };
    for (const auto& c : cases) {
        const auto issues = corrector.detect_hallucination(c.answer, c.query);
        EXPECT_EQ(count_issues(issues, "ระบุตัวเลขเฉพาะ"), c.flagged ? 1u : 0u) << c.answer;
    }
    const auto issues = corrector.detect_hallucination(cases[0].answer, cases[0].query);
    // The number issue is first because the answer makes no source claim, and the test for new
    // words runs later.
    EXPECT_EQ(issues.at(0).description, "ระบุตัวเลขเฉพาะ 12,500, 3,400 ที่ไม่ได้อยู่ในคำถาม");
}

TEST(SelfCorrectorTest, SourceClaimsNeedASource) {
    SelfCorrector corrector;
    EXPECT_EQ(count_issues(corrector.detect_hallucination("งานวิจัยพบว่าแมวฉลาด", "แมว"), "อ้าง 'งานวิจัยพบว่า'"), 1u);
    // A named source answers the claim (the answer's words are new to the question, which is another matter).
    EXPECT_EQ(count_issues(corrector.detect_hallucination("งานวิจัยพบว่าแมวฉลาด (Dr. Smith)", "แมว"), "อ้าง '"), 0u);
    // The empty result covers all three hallucination tests: the address serves as the source, and
    // neither the numbers nor the new words raise anything.
    EXPECT_TRUE(corrector.detect_hallucination("according to www.example.org cats", "cats").empty());
}

// The answer names the topic but not the fact, which is all that check_facts looks for. The same
// fact is used twice, passed in directly and stored in the corrector for check().
TEST(SelfCorrectorTest, KnownFactsContradictAnAnswer) {
    SelfCorrector corrector;
    corrector.add_known_facts({{"เมืองหลวงของไทย", "กรุงเทพ"}});
    const auto issues = corrector.check_facts("เมืองหลวงของไทยคือเชียงใหม่", {{"เมืองหลวงของไทย", "กรุงเทพ"}});
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].type, CorrectionType::CONTRADICTION);
    const CorrectionResult r = corrector.check("เมืองหลวงของไทยคือเชียงใหม่", "เมืองหลวงของไทย");
    EXPECT_NE(r.corrected_text.find("พบข้อมูลขัดแย้ง — กำลังตรวจสอบ"), std::string::npos);
    // The call's context overrides the corrector's own fact for the topic.
    const common::Json context = {{"known_facts", {{"เมืองหลวงของไทย", "เชียงใหม่"}}}};
    // With the overriding fact, the answer contains what is expected for the topic, so nothing is
    // reported.
    EXPECT_TRUE(corrector.check("เมืองหลวงของไทยคือเชียงใหม่", "เมืองหลวงของไทย", context).issues_found.empty());
}

// Only the word missing from the corrected text is learned; "ทุกวัน" stands in both versions. A
// hit costs 0.3 x 0.4 x 0.3 = 0.036, hence 0.964, and is too minor for a disclaimer, so the text
// stays as it is.
TEST(SelfCorrectorTest, LearnedPatternsCostQualityWithoutDisclaimer) {
    SelfCorrector corrector;
    corrector.learn_from_correction("แมวกินหญ้า ทุกวัน", "แมวกินปลา ทุกวัน", "ผิดนะ");
    EXPECT_EQ(corrector.get_stats()["learned_patterns"], 1);
    const CorrectionResult r = corrector.check("แมวกินหญ้า", "แมวกินหญ้า");
    ASSERT_EQ(r.issues_found.size(), 2u);  // one per round
    EXPECT_EQ(r.issues_found[0].description, "คำว่า 'แมวกินหญ้า' เคยมีปัญหา (contradiction) — ตรวจสอบเพิ่ม");
    EXPECT_DOUBLE_EQ(r.overall_quality, 0.964);
    EXPECT_EQ(r.corrected_text, "แมวกินหญ้า");
    EXPECT_EQ(r.corrections_made, 0);
}

TEST(SelfCorrectorTest, LearnedPatternsKeepTheNewest250PastTheCap) {
    SelfCorrector corrector;
    std::string original;
    std::vector<std::string> words;
    // Builds 501 different words from "kwaaa" to "kwatg". They consist of letters alone because a
    // digit would end a keyword and make the words run together as "kw".
    for (int i = 0; i < 501; ++i) {
        std::string w = "kw";
        w += static_cast<char>('a' + i / 26 / 26 % 26);
        w += static_cast<char>('a' + i / 26 % 26);
        w += static_cast<char>('a' + i % 26);
        words.push_back(w);
        original += w + " ";
    }
    corrector.learn_from_correction(original, "", "");
    EXPECT_EQ(corrector.get_stats()["learned_patterns"], 250);
    // The oldest word has been forgotten, and the newest is found once per round. Asking with the
    // word itself keeps it from being new to the question.
    EXPECT_EQ(count_issues(corrector.check(words.front(), words.front()).issues_found, "เคยมีปัญหา"), 0u);
    EXPECT_EQ(count_issues(corrector.check(words.back(), words.back()).issues_found, "เคยมีปัญหา (inconsistent)"), 2u);
}

// The escalation note costs 0.8 x 0.9 x 0.3 = 0.216, and the eight wording issues, two of them for
// "100%", cost 0.105 each. Added up that is 1.056, more than the whole score, so 0.2 can only come
// from the floor.
TEST(SelfCorrectorTest, QualityNeverFallsBelowTheFloor) {
    SelfCorrector corrector;
    const CorrectionResult r =
        corrector.check("definitely absolutely certainly undoubtedly always obviously 100%", "x", {}, 0.1);
    EXPECT_DOUBLE_EQ(r.overall_quality, 0.2);
    EXPECT_TRUE(r.should_escalate);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.loops_needed, 2);
}

// At 0.4 the wording is checked but no escalation note is due, so the two issues are "definitely"
// once per round. The disclaimer added after the first round contains "100%", and a third issue
// would mean that it was checked as part of the answer.
TEST(SelfCorrectorTest, OwnLowConfidenceDisclaimerIsNotFlaggedAsOverConfident) {
    SelfCorrector corrector;
    const CorrectionResult r = corrector.check("Cats are definitely cute.", "are cats cute", {}, 0.4);
    EXPECT_NE(r.corrected_text.find("ข้อมูลนี้ยังไม่แน่ใจ 100%"), std::string::npos);
    EXPECT_EQ(count_issues(r.issues_found, "'100%'"), 0u);
    EXPECT_EQ(count_issues(r.issues_found, "'definitely'"), 2u);
    EXPECT_EQ(r.issues_found.size(), 2u);
}

TEST(SelfCorrectorTest, DisclaimersAreAppendedOnce) {
    const std::string once = SelfCorrector::add_disclaimer("คำตอบ", CorrectionType::INCOMPLETE);
    EXPECT_EQ(once, "คำตอบ\n\nข้อมูลอาจยังไม่ครบถ้วน");
    // Adding the same disclaimer again must change nothing, since a later round can find the same
    // flaw.
    EXPECT_EQ(SelfCorrector::add_disclaimer(once, CorrectionType::INCOMPLETE), once);
    SelfCorrector corrector;
    CorrectionIssue low{CorrectionType::LOW_CONFIDENCE, "", "", 0.5, "", 0.5};
    CorrectionIssue contra{CorrectionType::CONTRADICTION, "", "", 0.7, "", 0.8};
    CorrectionIssue minor{CorrectionType::INCOMPLETE, "", "", 0.3, "", 0.4};
    // The contradiction's line comes first although it is passed last, the issue of severity 0.3
    // gets no line, and one blank line separates the notes from the answer.
    EXPECT_EQ(corrector.apply_corrections("x", {low, minor, contra}),
              "x\n\nพบข้อมูลขัดแย้ง — กำลังตรวจสอบ\nข้อมูลนี้ยังไม่แน่ใจ 100% — ควรตรวจสอบเพิ่มเติม");
}

// Runs more checks than the history holds: the list is cut to HISTORY_KEPT even when 1000 entries
// are asked for, while total_checks still counts all 105.
TEST(SelfCorrectorTest, HistoryKeepsTheNewestAndStatsKeepTheTotals) {
    SelfCorrector corrector;
    EXPECT_EQ(corrector.get_stats()["total_checks"], 0);
    for (int i = 0; i < 105; ++i) corrector.check("แมวเป็นสัตว์เลี้ยงที่น่ารัก " + std::to_string(i), "แมว");
    EXPECT_EQ(corrector.get_history(1000).size(), SelfCorrector::HISTORY_KEPT);
    const common::Json last = corrector.get_history(2);
    ASSERT_EQ(last.size(), 2u);
    // Entries come oldest first, so the last of the two is the final check, number 104 counted
    // from 0.
    EXPECT_EQ(last[1]["original_text"], "แมวเป็นสัตว์เลี้ยงที่น่ารัก 104");
    const common::Json stats = corrector.get_stats();
    EXPECT_EQ(stats["total_checks"], 105);
    EXPECT_EQ(stats["avg_quality"], 1.0);
    EXPECT_EQ(stats["pass_rate"], 1.0);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
