/*
 * Checks the composer from learned connectors through scoring and planning to the fallback
 * replies. Most tests share a fixture whose generator loader returns null and counts its calls, so
 * results depend on the texts, signals and vectors each test supplies. Expected strings are exact,
 * which pins spacing, cut positions and the added particle as well as the wording. The last test
 * swaps in a tiny model with a fixed output to follow a generated answer to its end.
 */
#include "pipeline/brain/v3/composer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v3/text_generator.h"

namespace pipeline::brain::v3 {
namespace {

// The source is the same for all signals, so the tests vary just text and strength.
Signal sig(std::string text, double strength) {
    Signal s;
    s.text = std::move(text);
    s.strength = strength;
    s.source = "kb_keyword";
    return s;
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Member order matters: dir is built from root, and both dir and loads must exist before the
// composer that uses them. The loader captures this to count its calls.
class ComposerTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root;
    std::filesystem::path dir = root.path() / "roreze3";
    int loads = 0;
    PLOVEXComposer composer{dir, [this]() -> std::unique_ptr<PLOVEXTextGenerator> {
                                ++loads;
                                return nullptr;
                            }};
};

TEST_F(ComposerTest, ExplainPartsUseTheLinkerUntilAConnectorIsLearned) {
    const std::vector<Signal> signals = {sig("ฟ้าเป็นสีฟ้าในตอนกลางวันที่แดดจัด", 0.8),
                                         sig("แสงสีฟ้ากระเจิงในอากาศได้มากกว่าสีอื่น", 0.6)};
    EXPECT_EQ(composer.compose("ทำไมฟ้าสีฟ้า", "explain", "", signals, "th"),
              "ฟ้าเป็นสีฟ้าในตอนกลางวันที่แดดจัด เพราะแสงสีฟ้ากระเจิงในอากาศได้มากกว่าสีอื่นครับ");
    // The marker pattern wants at least five characters on both sides of the connector, so the
    // sample is a full sentence. One sighting is enough to replace the linker's word in the second
    // compose call.
    composer.learn_from_reading("ท้องฟ้ามืดครึ้ม เนื่องจากเมฆฝนก้อนใหญ่ลอยมา");
    EXPECT_EQ(composer.reader.top("cause"), (std::vector<std::string>{"เนื่องจาก"}));
    // Parts are trimmed before joining. The formal style sets a blank before the connector and
    // none after it; the narrative style sets one on both sides.
    EXPECT_EQ(composer.join_parts({"ส่วนแรก ", " ส่วนสอง"}, "cause", "formal"), "ส่วนแรก เนื่องจากส่วนสอง");
    EXPECT_EQ(composer.join_parts({"ส่วนแรก", "ส่วนสอง"}, "cause", "narrative"), "ส่วนแรก เนื่องจาก ส่วนสอง");
    EXPECT_EQ(composer.compose("ทำไมฟ้าสีฟ้า", "explain", "", signals, "th"),
              "ฟ้าเป็นสีฟ้าในตอนกลางวันที่แดดจัด เนื่องจากแสงสีฟ้ากระเจิงในอากาศได้มากกว่าสีอื่นครับ");
    // Sequences and additions have no markers: always the linker.
    EXPECT_EQ(composer.join_parts({"a", "b"}, "addition", "formal"), "a นอกจากนี้b");
}

// The Thai connector is read twice and "because" once, which fixes their order. Six parts need
// five joins, so the two alternate and the more frequent one is used three times.
TEST_F(ComposerTest, LearnedConnectorsRotateOncePerAnswerThenAgain) {
    composer.learn_from_reading("ท้องฟ้ามืดครึ้ม เนื่องจากเมฆฝนก้อนใหญ่ลอยมา");
    composer.learn_from_reading("ฝนตกหนักทั้งคืน เนื่องจากพายุเข้าอย่างแรง");
    composer.learn_from_reading("the streets flooded because the drains were blocked");
    EXPECT_EQ(composer.reader.top("cause"), (std::vector<std::string>{"เนื่องจาก", "because"}));
    EXPECT_EQ(composer.join_parts({"p1", "p2", "p3", "p4", "p5", "p6"}, "cause", "formal"),
              "p1 เนื่องจากp2 becausep3 เนื่องจากp4 becausep5 เนื่องจากp6");
    composer.learn_from_feedback("q", "ราคาสูงขึ้น แต่คนยังซื้ออยู่ดีทุกวัน", "positive");
    EXPECT_EQ(composer.reader.top("contrast"), (std::vector<std::string>{"แต่"}));
    // This text would match the contrast marker too, so a count still at 1 shows that negative
    // feedback was not read.
    composer.learn_from_feedback("q", "ของถูก แต่คุณภาพแย่มากจริงๆ", "negative");
    EXPECT_EQ(composer.reader.stats()["contrast"]["แต่"], 1);
}

TEST_F(ComposerTest, PolishCutsLongTextsAtAClosingMark) {
    // "ครับ" at positions 50 and 480 of a 700-character text: cut just after the second.
    std::string text = repeat("ก", 50) + "ครับ" + repeat("ข", 426) + "ครับ" + repeat("ค", 216);
    ASSERT_EQ(common::cp_length(text), 700u);
    std::string out = polish(text, "th");
    // 50 + 4 + 426 + 4 = 484: the cut keeps the second particle, and no further one is added.
    EXPECT_EQ(common::cp_length(out), 484u);
    EXPECT_TRUE(out.ends_with("ขครับ"));
    // Only at 50 (not after position 100) and no ".": cut to 500 and the particle added.
    text = repeat("ก", 50) + "ครับ" + repeat("ข", 646);
    out = polish(text, "th");
    // 500 characters kept plus the four code points of the particle.
    EXPECT_EQ(common::cp_length(out), 504u);
    EXPECT_TRUE(out.ends_with("ขครับ"));
    EXPECT_EQ(polish("  hello world  ", "en"), "hello world");
    for (const char* done : {"ดีค่ะ", "จริงหรือ?", "ว้าว!", "終わり。", "ดีครับ"})
        EXPECT_EQ(polish(done, "th"), done);
}

// The two signals of strength 0.6 tie, and the earlier one is returned with the particle. Neither
// this fallback nor the empty signal list counts as a composition.
TEST_F(ComposerTest, TenCharacterCandidatesAreRefusedForTheStrongestSignal) {
    const std::vector<Signal> signals = {sig("aaaaaaaaaa", 0.3), sig("bbbbbbbbbb", 0.6),
                                         sig("cccccccccc", 0.6)};
    EXPECT_EQ(composer.compose("q", "factual", "", signals, "th"), "bbbbbbbbbbครับ");
    EXPECT_EQ(composer.compose("q", "factual", "", {}, "th"), "");
    EXPECT_EQ(composer.stats()["compositions"], 0);
}

TEST_F(ComposerTest, ConceptExpansionScoresOnAFiveWordFixture) {
    ConceptExpander& e = composer.expander();  // no file: empty
    EXPECT_TRUE(e.expand("cat").empty());
    e.add("cat", {1, 0, 0});
    e.add("dog", {0.8f, 0.6f, 0});
    e.add("pet", {0.6f, 0, 0.8f});
    e.add("car", {0, 1, 0});
    // Its vector equals that of cat, so it would score 1.0 and lead the list if short words were
    // admitted.
    e.add("x", {1, 0, 0});  // one character: never a concept
    // cat at depth 2: dog 0.8, pet 0.6. Then dog at depth 1 (x0.7): pet 0.48 x 0.7 = 0.336 (kept 0.6),
    // car 0.6 x 0.7 = 0.42. pet at depth 1: car is orthogonal.
    const auto out = e.expand("cat", 2, 8);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].first, "dog");
    EXPECT_NEAR(out[0].second, 0.8, 1e-6);
    EXPECT_EQ(out[1].first, "pet");
    EXPECT_NEAR(out[1].second, 0.6, 1e-6);
    EXPECT_EQ(out[2].first, "car");
    EXPECT_NEAR(out[2].second, 0.42, 1e-6);
    // At depth 1 car is missing, because it is orthogonal to cat and is reached just through dog.
    EXPECT_EQ(e.expand("cat", 1, 8).size(), 2u);
    EXPECT_EQ(e.expand("cat", 2, 1).size(), 1u);
    EXPECT_TRUE(e.expand("unknown").empty());
}

TEST_F(ComposerTest, ConceptsSteerFragmentsAndRaiseQuality) {
    ConceptExpander& e = composer.expander();
    e.add("cat", {1, 0});
    // Normalised, this row is about (0.994, 0.110), so kitten scores about 0.994 against cat.
    e.add("kitten", {0.9f, 0.1f});
    const std::vector<std::pair<std::string, double>> concepts = {{"kitten", 0.5}};
    EXPECT_NEAR(composer.quality("a kitten sleeps all day long", "cat", concepts), 0.5 + 0.1 + 0.15, 1e-12);
    EXPECT_NEAR(composer.quality("cat และ dog และ fish", "cat", {}), 0.5 + 0.15 + 0.1 + 0.1 * 1 / 2.0, 1e-12);
    EXPECT_EQ(composer.quality("abcd", "", {}), 0.0);
    // The fragment naming a concept wins the one "main" section of a factual answer.
    const std::vector<Signal> signals = {sig("dogs bark at the mailman", 0.9),
                                         sig("a kitten is a young cat indeed", 0.5)};
    // The chosen fragment has strength 0.5 against 0.9: naming the topic's related word outweighs
    // the stronger signal.
    EXPECT_EQ(composer.compose("cat?", "factual", "cat", signals, "en"), "a kitten is a young cat indeed");
}

// plan takes the number of concepts before the number of signals. It is const and works from its
// arguments here, so a default-built composer is enough.
TEST(CompositionPlanTest, SectionsByIntent) {
    PLOVEXComposer c;
    using S = std::vector<std::string>;
    EXPECT_EQ(c.plan("define", 2, 3).sections, (S{"definition", "properties", "example"}));
    EXPECT_EQ(c.plan("explain", 3, 4).sections, (S{"phenomenon", "cause", "mechanism", "detail"}));
    EXPECT_EQ(c.plan("compare", 0, 1).sections, (S{"subject_a", "subject_b", "difference"}));
    EXPECT_EQ(c.plan("howto", 0, 1).sections, (S{"step_1", "step_2"}));
    // Nine signals still give six sections.
    EXPECT_EQ(c.plan("list", 0, 9).sections.size(), 6u);
    // An intent without a plan of its own falls back to "main", here followed by a detail section.
    EXPECT_EQ(c.plan("chitchat", 2, 0).sections, (S{"main", "detail"}));
    EXPECT_EQ(c.plan("factual", 0, 1).estimated_length, "short");
    EXPECT_EQ(c.plan("explain", 4, 2).estimated_length, "long");
}

TEST_F(ComposerTest, GenerateAnswerShapesByIntent) {
    auto gen = [&](const std::string& intent, const std::string& topic, const std::string& answer,
                   const std::string& lang = "th") {
        return composer.generate_answer("q", intent, topic, {KnowledgeResult{answer, 0.5, "kb"}}, lang);
    };
    // The answer lacks a defining word and does not name the topic, so the topic is put in front.
    // The closing dot then keeps the particle away.
    EXPECT_EQ(gen("define", "แมว", "สัตว์เลี้ยงลูกด้วยนมขนาดเล็ก. ชอบนอน"), "แมว — สัตว์เลี้ยงลูกด้วยนมขนาดเล็ก.");
    EXPECT_EQ(gen("define", "แมว", "แมวคือสัตว์เลี้ยงลูกด้วยนมชนิดหนึ่ง! ชอบนอน"), "แมวคือสัตว์เลี้ยงลูกด้วยนมชนิดหนึ่ง!");
    EXPECT_EQ(gen("explain", "", "ฝนตกเพราะไอน้ำกลั่นตัว"), "ฝนตกเพราะไอน้ำกลั่นตัวครับ");
    EXPECT_EQ(gen("translate", "", repeat("ก", 200)), repeat("ก", 150) + "ครับ");
    // The dot comes too early to end a sentence, so both sentences stay.
    EXPECT_EQ(gen("factual", "", "Short. And more", "en"), "Short. And more");
    EXPECT_EQ(gen("factual", "", "The answer is plain enough here.", "en"),
              "The answer is plain enough here.");
    const std::string words = repeat("คำ ", 80);  // 240 characters, blanks every third
    // The limit of 250 exceeds the 240 characters, so the sole change is the trimmed final blank.
    EXPECT_EQ(gen("howto", "", words, "en"), common::strip(common::cp_prefix(words, 250)));
    // Each repeat is three code points with its blank last, so blanks stand at 2, 5, 8 and so on;
    // the last one up to 199 is 3 x 65 + 2 = 197.
    EXPECT_EQ(first_sentence(words), common::cp_prefix(words, 197) + "...");  // at the blank at 197
    EXPECT_EQ(personality_ending("ขอบคุณ 🙏", "th"), "ขอบคุณ 🙏");
    EXPECT_EQ(personality_ending("  ", "th"), "");
}

TEST_F(ComposerTest, NoAnswerRepliesAndTheGeneratorIsTriedOnce) {
    EXPECT_EQ(composer.generate_answer("q", "factual", "", {}, "th"),
              "ขออภัยครับ ผมไม่แน่ใจคำตอบ ลองถามใหม่หรือถามเรื่องอื่นได้ครับ");
    EXPECT_EQ(loads, 0);  // no topic: the generator is not even tried
    // A result with an empty answer is treated like no result at all, whatever its score.
    EXPECT_EQ(composer.generate_answer("q", "factual", "ดาวอังคาร", {KnowledgeResult{"", 0.9, "kb"}}, "th"),
              "ขออภัยครับ ผมไม่มีข้อมูลเกี่ยวกับดาวอังคารในตอนนี้ ลองถามเรื่องอื่นได้ครับ");
    composer.generate_answer("q", "factual", "ดาวพุธ", {}, "th");
    // Two questions with topics, one load: the null from the first attempt is remembered.
    EXPECT_EQ(loads, 1);
}

TEST_F(ComposerTest, GeneratorContinuationBecomesTheAnswer) {
    PLOVEXVocab v;
    v.build_from_texts({"กขค"}, 1);
    PLOVEXGenerativeModel m(v.size(), 2, 2, 1);
    m.init_fresh(3);
    // With zero weights the model's state adds nothing to the output, so the bias alone decides.
    // Index 4 leads the next best by 60, which leaves sampling practically no other choice.
    std::fill(m.out_w.begin(), m.out_w.end(), 0.0f);
    m.out_b = {0, 0, -60, 0, 60, -60, -60};  // always "ก"
    // The lambda holds v and m by reference and runs later, at the first no-answer reply with a
    // topic, so both must still be alive then.
    PLOVEXComposer with_gen(dir, [&]() { return std::make_unique<PLOVEXTextGenerator>(v, m, 1); });
    const std::string out = with_gen.generate_answer("q", "factual", "ดาว", {}, "th");
    // The output has no answer mark, so it is used whole. Its 200 characters pass both length
    // checks and stay under the 250 limit, leaving just the particle to add.
    EXPECT_EQ(out, repeat("ก", 200) + "ครับ");  // 200 characters at most
}

}  // namespace
}  // namespace pipeline::brain::v3
