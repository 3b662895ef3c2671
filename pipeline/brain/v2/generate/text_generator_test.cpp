/*
 * Pins down the text generator from its free functions up to the whole class: tokens, keywords,
 * fact trimming and sentence frames first, then planned texts, then the trigram model and the
 * calls built on it. Expected texts are exact, so a change to a table, a frame's order or a cut
 * rule shows up here. Randomness is held down by fixed seeds, by corpora where a token pair has
 * one successor, or by a temperature near zero; where a draw stays open, the test accepts a set or
 * a tolerance. Generators are built before use, since an unbuilt one returns empty text even when
 * facts are passed in.
 */
#include "pipeline/brain/v2/generate/text_generator.h"

#include <gtest/gtest.h>

#include <set>

#include "common/text.h"

namespace pipeline::brain::v2::generate {
namespace {

using Tokens = std::vector<std::string>;

// Builds the "title" form of an entry; the "question" form is spelled out by hand in the one test
// that needs it.
common::Json entry(const std::string& title, const std::string& answer) {
    return {{"title", title}, {"answer", answer}};
}

NGramModel model_of(const std::vector<std::string>& texts) {
    NGramModel m;
    m.build(texts);
    return m;
}

// Lengths count code points, so Thai vowel signs and tone marks count as characters: "สวัสดี" has
// six and gives two pieces. "programming" is longer than 3 but holds no Thai, so it stays whole.
TEST(TextGeneratorTest, TokensCutThaiIntoThreesAndKeepSplitCharacters) {
    EXPECT_EQ(ngram_tokens("ประเทศไทย"), (Tokens{"ประ", "เทศ", "ไทย"}));
    EXPECT_EQ(ngram_tokens("AI"), (Tokens{"AI"}));
    EXPECT_EQ(ngram_tokens("  programming "), (Tokens{"programming"}));
    EXPECT_EQ(ngram_tokens("สวัสดี, AI（ไทย）。ok!"),
              (Tokens{"สวั", "สดี", ",", "AI", "（", "ไทย", "）", "。", "ok", "!"}));
    EXPECT_EQ(ngram_tokens("ก「ข」、ค"), (Tokens{"ก", "「", "ข", "」", "、", "ค"}));
    EXPECT_TRUE(ngram_tokens("   ").empty());
}

// Thai runs come first whatever their place in the title, which puts "กับ" ahead of "AI". The
// single characters "ก" and "x" fall to the minimum length of 2, not to the stop words.
TEST(TextGeneratorTest, KeywordsAreThaiRunsThenLatinRunsLessStopWords) {
    EXPECT_EQ(extract_keywords("ประเทศไทยมีกี่จังหวัด"), (Tokens{"ประเทศไทยมีกี่จังหวัด"}));
    EXPECT_EQ(extract_keywords("อะไร และ ความ Python ก x"), (Tokens{"Python"}));
    EXPECT_EQ(extract_keywords("AI กับ ML"), (Tokens{"กับ", "AI", "ML"}));
}

// Prefixes are stripped one after another, so "คำตอบ: คือ" goes entirely, but the same prefix goes
// only once: "คือคือ" keeps its second half.
TEST(TextGeneratorTest, FactCoreDropsPrefixesAndCutsLongText) {
    EXPECT_EQ(fact_core("คำตอบ: คือ น้ำเป็นของเหลว"), "น้ำเป็นของเหลว");
    EXPECT_EQ(fact_core("  อธิบาย: หมายถึง ลม"), "ลม");
    EXPECT_EQ(fact_core("คือคือ"), "คือ");
    // The text has 105 + 1 + 60 = 166 characters, over the limit of 150, and its blank at position
    // 105 is far enough along to be the cut.
    const std::string head(105, 'a');
    EXPECT_EQ(fact_core(head + " " + std::string(60, 'b')), head);
    // A separator before position 100 does not count.
    EXPECT_EQ(fact_core(std::string(50, 'a') + "." + std::string(120, 'b')),
              std::string(50, 'a') + "." + std::string(99, 'b'));
    EXPECT_EQ(common::cp_length(fact_core(std::string(200, 'c'))), 150u);
    // Each "ก" takes three bytes in UTF-8, so this also shows that positions are counted in
    // characters: "เช่น" begins at character 120 and the cut falls just before it.
    std::string long_thai;
    for (int i = 0; i < 120; ++i) long_thai += "ก";
    EXPECT_EQ(fact_core(long_thai + "เช่น" + long_thai), long_thai);
}

TEST(TextGeneratorTest, SentenceFramesNeedEverySlot) {
    EXPECT_EQ(compose_sentence("cause_effect", {{"cause", "ฝนตก"}, {"effect", "ถนนเปียก"}}),
              "ฝนตก ทำให้ ถนนเปียก");
    // An empty value counts as a missing slot, and each cause_effect frame needs both slots, so no
    // later frame can step in.
    EXPECT_EQ(compose_sentence("cause_effect", {{"cause", "ฝนตก"}, {"effect", ""}}), "");
    EXPECT_EQ(compose_sentence("nope", {{"topic", "x"}}), "");
    EXPECT_EQ(
        compose_sentence("process", {{"topic", "ชา"}, {"step1", "ต้ม"}, {"step2", "ชง"}, {"step3", "ดื่ม"}}),
        "กระบวนการของ ชา เริ่มจาก ต้ม จากนั้น ชง และสุดท้าย ดื่ม");
    // The first comparison frame needs {difference}, which is not given, so the second one is
    // used.
    EXPECT_EQ(compose_sentence("comparison",
                               {{"item1", "แมว"}, {"item2", "หมา"}, {"trait1", "เงียบ"}, {"trait2", "ซน"}}),
              "ในขณะที่ แมว เงียบ แต่ หมา ซน");
}

TEST(TextGeneratorTest, PlansFollowTheIntent) {
    struct Case {
        const char* intent;
        Tokens sections;
    };
    const Case cases[] = {
        {"define", {"definition", "elaboration", "example", "summary"}},
        {"explain", {"definition", "elaboration", "example", "summary"}},
        {"compare", {"intro", "similarities", "differences", "conclusion"}},
        {"how_to", {"overview", "steps", "tips", "summary"}},
        {"why", {"observation", "causes", "effects", "conclusion"}},
        {"cause", {"observation", "causes", "effects", "conclusion"}},
        {"chat", {"intro", "main_points", "conclusion"}},
    };
    // "chat" has no row of its own and must give exactly three sections, without the blank padding
    // of the default row.
    for (const auto& c : cases) EXPECT_EQ(plan_text("x", c.intent).sections, c.sections) << c.intent;
    const TextPlan p = plan_text("x", "why");
    EXPECT_EQ(p.target_length, 200);
    EXPECT_EQ(p.tone, "formal");
}

// The overview takes the first fact and the steps take the other three, so the tips section finds
// nothing left and adds no text. The limit of 1000 keeps the cut from touching the result.
TEST(TextGeneratorTest, HowToWritesOverviewStepsAndSummary) {
    TextGenerator gen(7);
    gen.build({entry("ชา", "ชาเป็นเครื่องดื่มที่ทำจากใบชาแห้งชงกับน้ำร้อน")});
    const Tokens facts = {"คำตอบ: ชาเขียวมาจากใบชาที่ไม่หมัก", "ต้มน้ำให้เดือด", "ใส่ใบชาลงในกา", "รอสามนาทีแล้วริน"};
    const GeneratedText out = gen.generate("ชงชา", "how_to", facts, 1000);
    // The connectors start at the second "sequence" entry and follow table order, although the
    // third step then opens with "ขั้นตอนแรก".
    const std::string steps = "ประการที่สอง ต้มน้ำให้เดือด ประการสุดท้าย ใส่ใบชาลงในกา ขั้นตอนแรก รอสามนาทีแล้วริน";
    const std::string start = "ชงชา คือ ชาเขียวมาจากใบชาที่ไม่หมัก " + steps + " ";
    ASSERT_EQ(out.text.rfind(start, 0), 0u) << out.text;
    const std::string summary = out.text.substr(start.size());
    // The closing connector is not fixed, so any of the four "conclusion" entries is accepted.
    const std::set<std::string> endings = {"โดยสรุป ชงชา จึงมีความสำคัญ", "กล่าวได้ว่า ชงชา จึงมีความสำคัญ",
                                           "ดังนั้น ชงชา จึงมีความสำคัญ", "สรุปได้ว่า ชงชา จึงมีความสำคัญ"};
    EXPECT_TRUE(endings.count(summary)) << summary;
    EXPECT_EQ(out.method, "hybrid");
    EXPECT_DOUBLE_EQ(out.coherence, 0.7);
    EXPECT_DOUBLE_EQ(out.novelty, novelty_of(out.text, facts));
    EXPECT_DOUBLE_EQ(out.confidence, 0.6 + 0.3 * out.novelty);
    EXPECT_TRUE(out.success());
}

TEST(TextGeneratorTest, SectionsShareTheUsedFacts) {
    TextGenerator gen(3);
    gen.build({entry("ฟ้า", "ท้องฟ้าสีฟ้าเพราะแสงกระเจิงในอากาศ")});
    // define: definition takes fact 0, elaboration the next three with addition connectors, example the
    // first long one left, summary always.
    const Tokens facts = {"ฝนคือน้ำจากฟ้า", "ฝนตกเมื่อเมฆอิ่มตัว", "ฝนช่วยพืช", "ฝนทำให้เย็น",
                          "ฝนตกหนักในฤดูมรสุมของประเทศไทยทุกปี"};
    const GeneratedText out = gen.generate("ฝน", "define", facts, 2000);
    EXPECT_EQ(out.text.rfind("ฝน คือ ฝนคือน้ำจากฟ้า ", 0), 0u) << out.text;
    EXPECT_NE(out.text.find("ตัวอย่างเช่น ฝนตกหนักในฤดูมรสุมของประเทศไทยทุกปี"), std::string::npos) << out.text;
    // A fact marked as used by one section must not return in a later one.
    EXPECT_EQ(common::count_of(out.text, "ฝนช่วยพืช"), 1u);
    const GeneratedText cmp = gen.generate("ฝน", "compare", Tokens{"ก้อนเมฆสีขาว", "ก้อนเมฆสีเทา"}, 2000);
    EXPECT_EQ(cmp.text.rfind("ฝน คือ ก้อนเมฆสีขาว ", 0), 0u) << cmp.text;  // one fact left: no similarities
}

// Each sample has 400 characters and a single blank. With a limit of 300 the blank must lie beyond
// 150: at 160 the text is cut there, while at 120 or exactly 150 the whole 400 characters come
// back.
TEST(TextGeneratorTest, LongTextsAreCutOnlyAtAFarEnoughBlank) {
    auto text_with_blank_at = [](std::size_t at) {
        std::string t(at, 'a');
        t += ' ';
        t += std::string(400 - at - 1, 'b');
        return t;
    };
    EXPECT_EQ(cut_to_length(text_with_blank_at(120), 300), text_with_blank_at(120));
    EXPECT_EQ(cut_to_length(text_with_blank_at(160), 300), std::string(160, 'a'));
    EXPECT_EQ(cut_to_length(text_with_blank_at(150), 300), text_with_blank_at(150));  // not beyond half
    EXPECT_EQ(cut_to_length("short text", 300), "short text");
}

TEST(TextGeneratorTest, NoveltyCountsUnseenWindows) {
    // The windows are abcd, bcdx, cdxy and dxyz; only the first occurs in the fact, so 3 of 4 are
    // new.
    EXPECT_DOUBLE_EQ(novelty_of("abcdxyz", {"zzabcd"}), 0.75);
    EXPECT_DOUBLE_EQ(novelty_of("ABCD", {"xxabcdxx"}), 0.0);
    EXPECT_DOUBLE_EQ(novelty_of("abcd", {}), 1.0);
}

TEST(TextGeneratorTest, FindsFactsByTitleKeywordsOnce) {
    TextGenerator gen(1);
    const std::vector<common::Json> entries = {
        entry("ดาวอังคาร", "ดาวอังคารเป็นดาวเคราะห์ลำดับที่สี่จากดวงอาทิตย์"),
        {{"question", "Mars"}, {"answer", "Mars is the fourth planet from the Sun in our system"}},
        entry("สั้น", "สั้นเกินไป"),
    };
    gen.build(entries);
    gen.build(entries);  // builds add up: every answer listed twice
    // Two answers stored by two builds make 4; the short answer "สั้นเกินไป" is not stored at all.
    EXPECT_EQ(gen.stats()["facts"], 4);
    const GeneratedText out = gen.generate("ดาวอังคาร", "explain");
    // Although the answer is stored twice, lookup must hand it to the sections once.
    EXPECT_EQ(common::count_of(out.text, "ดาวเคราะห์ลำดับที่สี่"), 1u) << out.text;
    EXPECT_NE(gen.generate("Mars", "chat").text.find("fourth planet"), std::string::npos);
    // No keyword matches, and the result is empty rather than a trigram text, which would carry a
    // confidence of 0.3.
    const GeneratedText none = gen.generate("ดาวพุธ", "explain");
    EXPECT_EQ(none.text, "");
    EXPECT_DOUBLE_EQ(none.confidence, 0.0);
}

TEST(TextGeneratorTest, UnbuiltGeneratorAnswersEmpty) {
    TextGenerator gen(1);
    EXPECT_FALSE(gen.is_built());
    const GeneratedText out = gen.generate("ฝน", "explain", Tokens{"ฝนตก"});
    EXPECT_EQ(out.text, "");
    EXPECT_FALSE(out.success());
    // A built generator would turn this definition around; an unbuilt one returns the text as it
    // came.
    EXPECT_EQ(gen.paraphrase("ฝน คือ น้ำ"), "ฝน คือ น้ำ");
    EXPECT_EQ(gen.continue_text("ฝน"), "");
    EXPECT_EQ(gen.ngram_text("ฝน").text, "");
    gen.build({});
    EXPECT_FALSE(gen.is_built());
    EXPECT_EQ(gen.stats(),
              common::Json({{"built", false}, {"facts", 0}, {"ngram_built", false}, {"vocab_size", 0}}));
}

TEST(TextGeneratorTest, NGramFallbackContinuesTheTopic) {
    TextGenerator gen(5);
    gen.build({entry("x", "ฝน ตก ลง มา ที่ ทุ่ง นา กว้าง ไกล สุด ตา เลย")});
    const GeneratedText out = gen.ngram_text("ฝน ตก", 9);
    EXPECT_EQ(out.method, "ngram");
    EXPECT_DOUBLE_EQ(out.confidence, 0.3);
    EXPECT_DOUBLE_EQ(out.novelty, 0.8);
    EXPECT_DOUBLE_EQ(out.coherence, 0.4);
    // The three drawn tokens are "ลง", "มา" and "ที่", making 11 characters. The cut at 9 is a
    // plain one and may part a consonant from its vowel and tone marks.
    EXPECT_EQ(out.text, "ฝนตกลงมาท");  // seed, then 3 tokens (9 // 3), cut to 9 characters
    EXPECT_EQ(gen.ngram_text("ฝน ตก", 300).text, "ฝนตกลงมาที่ทุ่งนากว้างไกลสุดตาเลย");  // stops after "เลย"
    EXPECT_EQ(gen.ngram_text("   ").text, "");
}

TEST(TextGeneratorTest, NGramDrawsFollowTemperature) {
    const NGramModel m = model_of({"ก ข ค", "ก ข ง", "ก ข ค", "ก ข ง", "ก ข ค", "ก ข ค", "ก ข จ เลย ฉ"});
    std::mt19937_64 rng(11);
    // At T <= 0.01 the most frequent successor; on ties the one seen first.
    EXPECT_EQ(m.generate({"ก", "ข"}, rng, 1, 0.0), (Tokens{"ก", "ข", "ค"}));
    const NGramModel tie = model_of({"ก ข ง", "ก ข ค", "ก ข ค", "ก ข ง"});
    EXPECT_EQ(tie.generate({"ก", "ข"}, rng, 1, 0.01), (Tokens{"ก", "ข", "ง"}));
    // At T = 1 the draws follow the counts: ค 4 of 7, ง 2, จ 1.
    int c = 0, g = 0, j = 0;
    // The spread of each share over 4000 draws is below 0.008, so the tolerance of 0.03 leaves
    // ample room.
    for (int i = 0; i < 4000; ++i) {
        const std::string next = m.generate({"ก", "ข"}, rng, 1, 1.0).back();
        c += next == "ค";
        g += next == "ง";
        j += next == "จ";
    }
    EXPECT_NEAR(c / 4000.0, 4.0 / 7, 0.03);
    EXPECT_NEAR(g / 4000.0, 2.0 / 7, 0.03);
    EXPECT_NEAR(j / 4000.0, 1.0 / 7, 0.03);
    // Generation stops after a closing token, and falls back to the last token's successors.
    EXPECT_EQ(m.generate({"ข", "จ"}, rng, 10, 0.0), (Tokens{"ข", "จ", "เลย"}));
    // The pair "ซ", "ก" was never counted, so the successors of "ก" alone decide.
    EXPECT_EQ(m.generate({"ซ", "ก"}, rng, 1, 0.0), (Tokens{"ซ", "ก", "ข"}));
    EXPECT_EQ(m.generate({}, rng), Tokens{});
    EXPECT_EQ(NGramModel().generate({"ก"}, rng), Tokens{"ก"});
}

TEST(TextGeneratorTest, GenerationStopsWhereTheTextEndsInAClosingWord) {
    // "ครับ" is four characters: it only ever arrives as "ครั" then "บ", and the text it ends is what stops.
    EXPECT_EQ(ngram_tokens("ครับ"), (Tokens{"ครั", "บ"}));
    struct Case {
        const char* corpus;
        Tokens seed;
        Tokens want;
    };
    // The stop test looks at the end of the joined text, not at single tokens: "ักค" + "รับ" ends
    // in "ครับ", and "ันค" + "่ะ" ends in "ค่ะ". In each corpus more text follows, so running on
    // would show.
    const Case cases[] = {
        {"ฝนตกหนักครับ แล้วก็หยุด ไปนาน", {"ฝนต", "กหน"}, {"ฝนต", "กหน", "ักค", "รับ"}},
        {"ดีมากครับผม ต่อไป", {"ดีม", "ากค"}, {"ดีม", "ากค", "รับ"}},  // "ครับ" across two tokens
        {"ไปกันค่ะ แล้วเจอ", {"ไปก", "ันค"}, {"ไปก", "ันค", "่ะ"}},
        {"ก ข ค. ง จ", {"ก", "ข"}, {"ก", "ข", "ค", "."}},
    };
    std::mt19937_64 rng(3);
    for (const auto& c : cases) {
        const NGramModel m = model_of({c.corpus});
        EXPECT_EQ(m.generate(c.seed, rng, 20, 0.0), c.want) << c.corpus;
    }
}

TEST(TextGeneratorTest, FactsWithNothingToSayFallBackToTheNGramModel) {
    // Both facts passed in are bare prefixes and trim to nothing, so the text must come from the
    // answer learned in build.
    TextGenerator gen(4);
    gen.build({entry("ฝน", "ฝน ตก ลง มา ที่ ทุ่ง นา กว้าง ไกล สุด ตา เลย")});
    // Only the closing sentence could be written, and it holds no fact.
    const GeneratedText out = gen.generate("ฝน ตก", "explain", Tokens{"คำตอบ:", "คือ"}, 300);
    EXPECT_EQ(out.method, "ngram");
    EXPECT_EQ(out.text, "ฝนตกลงมาที่ทุ่งนากว้างไกลสุดตาเลย");
    EXPECT_DOUBLE_EQ(out.confidence, 0.3);
    // One fact with content is enough for the written text.
    EXPECT_EQ(gen.generate("ฝน ตก", "explain", Tokens{"คือ", "ฝนตกในฤดูฝน"}, 300).method, "hybrid");
}

TEST(TextGeneratorTest, ScoreIsTheMeanSeenTrigramProbability) {
    // After "ก ข" come "ค" twice and "ง" once, giving 2/3 for "ค"; after "ข ค" comes only "ง",
    // giving 1. Counts do not run from one text into the next, or "ข ค" would also have "ก" as a
    // successor.
    const NGramModel m = model_of({"ก ข ค", "ก ข ค", "ก ข ง", "ข ค ง"});
    EXPECT_NEAR(m.score_text({"ก", "ข", "ค"}), 2.0 / 3, 1e-12);
    EXPECT_NEAR(m.score_text({"ก", "ข", "ค", "ง"}), (2.0 / 3 + 1.0) / 2, 1e-12);
    // "จ" never followed this pair, so the position is left out of the mean, and with no position
    // left the score is 0.
    EXPECT_DOUBLE_EQ(m.score_text({"ก", "ข", "จ"}), 0.0);
    EXPECT_DOUBLE_EQ(m.score_text({"ก", "ข"}), 0.0);
    EXPECT_DOUBLE_EQ(NGramModel().score_text({"ก", "ข", "ค"}), 0.0);
    EXPECT_EQ(m.vocab_size(), 4u);
    EXPECT_EQ(m.total_tokens(), 12);
}

TEST(TextGeneratorTest, ParaphraseSwapsTokensAndTurnsDefinitionsAround) {
    TextGenerator gen(2);
    gen.build({entry("x", "แมว กิน ปลา ทุก วัน ตอน เช้า"), entry("y", "ฝน ตก หนัก มาก เลย ทุก ปี")});
    ASSERT_TRUE(gen.is_built());
    EXPECT_EQ(gen.paraphrase("ดาว คือ ไฟ"), "ไฟ หมายถึง ดาว");
    EXPECT_EQ(gen.paraphrase("ลม ทำให้ เย็น"), "เย็น เกิดจาก ลม");
    // "ตก" is the only token that follows "ฝน" in the built answers and takes its place; "มา" and
    // "นาน" are unknown to the model and stay. Tokens are joined without blanks.
    EXPECT_EQ(gen.paraphrase("ฝน มา นาน"), "ตกมานาน");
    EXPECT_EQ(gen.paraphrase("คือ ไฟ ดาว"), "คือไฟดาว");  // nothing before "คือ"
    EXPECT_EQ(gen.paraphrase("ลม"), "ลม");
}

TEST(TextGeneratorTest, ContinuationReturnsOnlyTheNewTokens) {
    TextGenerator gen(2);
    // Each token has one successor here, so the draws cannot change the outcome.
    gen.build({entry("x", "ก ข ค ง. ฉ ช ซ ฌ ญ ฎ ฏ")});
    ASSERT_TRUE(gen.is_built());
    EXPECT_EQ(gen.continue_text("ก"), "ขคง.");  // stops after the point
    EXPECT_EQ(gen.continue_text("ก ข"), "คง.");
    EXPECT_EQ(gen.continue_text("ก ข", 1), "ค");
    EXPECT_EQ(gen.continue_text("ญ ฎ"), "ฏ");
    // "ฏ" ends the corpus and has no successor, so nothing is added and the prefix itself is not
    // returned.
    EXPECT_EQ(gen.continue_text("ฏ"), "");
    EXPECT_EQ(gen.continue_text(""), "");
}

}  // namespace
}  // namespace pipeline::brain::v2::generate
