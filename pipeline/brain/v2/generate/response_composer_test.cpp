/*
 * Checks the response composer against exact Thai and English examples, from splitting a query
 * into sub-topics to scoring a finished answer. Calls to compose cover the joined plan, while
 * direct calls to single steps, build_sections and data_type_for isolate one rule at a time.
 * Skeletons, guidelines and checklists are compared as whole texts, so a changed dash or blank
 * line in the composer, or a reworded table entry, fails here. Tests that need a composer create
 * their own, which lets the call counters start from zero.
 */
#include "pipeline/brain/v2/generate/response_composer.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::generate {
namespace {

using Texts = std::vector<std::string>;
using composer_detail::build_sections;
using composer_detail::data_type_for;

// Sets the three fields that steer format and size and leaves the rest at the defaults of
// ResponseSpec, so a test states just what it varies.
ResponseSpec spec_with(std::string format_hint = "prose", std::string depth = "moderate",
                       std::string length = "moderate") {
    ResponseSpec s;
    s.format_hint = std::move(format_hint);
    s.depth = std::move(depth);
    s.length = std::move(length);
    return s;
}

// Makes n Latin runs, each followed by a space so that appended text does not merge with the last
// word. words(100) counts as 100, inside the moderate range of 80 to 200; n of zero or less gives
// an empty string.
std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "word ";
    return out;
}

TEST(ResponseComposerTest, CountsWordsByScript) {
    EXPECT_EQ(count_words("AI กับ 2024 ปี"), 4);  // 1 Latin run, 5 Thai characters // 2, 1 digit run
    EXPECT_EQ(count_words(""), 0);
    // Vowel signs count as characters: the word has ten code points, and 10 / 2 = 5.
    EXPECT_EQ(count_words("สวัสดีครับ"), 5);
    EXPECT_EQ(count_words(words(100)), 100);
}

// The section count is topics times perspectives plus an introduction and a closing: 2 x 2 + 2 =
// 6. The 140 words are the midpoint of the moderate range.
TEST(ResponseComposerTest, TwoSubTopicsAndTwoPerspectivesMakeSixSections) {
    ResponseComposer composer;
    ResponseSpec spec;
    spec.perspectives = 2;
    const CompositionResult r = composer.compose("การตลาดออนไลน์ และ การขายหน้าร้าน", spec);
    const auto& sections = r.plan.sections;
    ASSERT_EQ(sections.size(), 6u);
    EXPECT_EQ(r.plan.total_target_words, 140);
    EXPECT_EQ(sections[0].title, "บทนำ");
    // The introduction and closing do not take the even share of 23; they get 20 words here and
    // also when the total is 100.
    EXPECT_EQ(sections[0].target_words, 20);
    EXPECT_EQ(sections[5].title, "สรุป");
    EXPECT_EQ(sections[5].target_words, 20);
    // The even share is 140 / 6, cut down to 23. The topic is the outer loop and the perspective
    // the inner one, so sections 1 and 2 belong to the first topic, 3 and 4 to the second.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(sections[i].target_words, 23);
        EXPECT_EQ(sections[i].order, i);
        EXPECT_EQ(sections[i].depth, "shallow");  // no focus: one level below "moderate"
    }
    EXPECT_EQ(sections[1].title, "การตลาดออนไลน์");
    EXPECT_EQ(sections[3].title, "การขายหน้าร้าน");
    // One perspective comes from a keyword; the second place is filled from the default order,
    // which starts with practical.
    EXPECT_EQ(r.plan.perspectives, (Texts{"business", "practical"}));  // "การตลาด" holds "ตลาด"
    EXPECT_EQ(sections[1].purpose, "มุมมองธุรกิจ");
    EXPECT_EQ(sections[1].data_type, DataType::OPINION);
    // compose has no answer text to judge, so the score stays at zero; calibrate does the scoring.
    EXPECT_DOUBLE_EQ(r.calibration_score, 0.0);
    EXPECT_EQ(r.to_dict()["plan"]["format_type"], "prose");
}

TEST(ResponseComposerTest, FormatHintsAndMarkersChooseTheFormat) {
    ResponseComposer composer;
    struct Case {
        const char* query;
        const char* hint;
        const char* depth;
        FormatType expected;
    };
    // The first two rows share a query: an explicit "table" beats the comparison marker, while
    // "prose" lets the marker decide. The third query holds both a list and a question marker, and
    // the list wins. Hints ignore case, and an unknown one such as "banana" ends as prose when no
    // marker is found.
    const Case cases[] = {
        {"เปรียบเทียบแมวกับหมาในบ้าน", "table", "moderate", FormatType::TABLE},
        {"เปรียบเทียบแมวกับหมาในบ้าน", "prose", "moderate", FormatType::COMPARISON},
        {"ผลไม้ไทยมีอะไรบ้าง", "prose", "moderate", FormatType::LIST},
        {"ขั้นตอนการปลูกข้าวในนาดำแบบดั้งเดิม", "prose", "moderate", FormatType::STEPS},
        {"ดาวอังคารคืออะไร", "prose", "moderate", FormatType::QA},
        {"เล่าเรื่องประวัติศาสตร์ของกรุงเทพมหานครให้ฟังหน่อยนะครับ", "prose", "shallow", FormatType::SUMMARY},
        {"เล่าเรื่องประวัติศาสตร์ของกรุงเทพมหานครให้ฟังหน่อยนะครับ", "prose", "moderate", FormatType::PROSE},
        {"เล่าเรื่องประวัติศาสตร์ของกรุงเทพมหานคร", "LIST", "moderate", FormatType::LIST},
        {"เล่าเรื่องประวัติศาสตร์ของกรุงเทพมหานครให้ฟังหน่อยนะครับ", "banana", "moderate", FormatType::PROSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(composer.select_format(c.query, spec_with(c.hint, c.depth)), c.expected)
            << c.query << " " << c.hint;
    }
    // With moderate length the same query gives prose, so here the brief length alone makes it a
    // summary, just as shallow depth does in the table.
    EXPECT_EQ(composer.select_format("เล่าเรื่องประวัติศาสตร์ของกรุงเทพมหานครให้ฟังหน่อยนะครับ",
                                     spec_with("prose", "moderate", "brief")),
              FormatType::SUMMARY);
}

TEST(ResponseComposerTest, QuestionsSplitIntoSubTopics) {
    ResponseComposer composer;
    // Parts are trimmed, and duplicates are found without regard to case; the first spelling is
    // kept, so "Cat" stays and "cat" goes.
    EXPECT_EQ(composer.decompose_topic("  แมว และ หมา "), (Texts{"แมว", "หมา"}));
    EXPECT_EQ(composer.decompose_topic("แมว และ แมว"), (Texts{"แมว"}));
    EXPECT_EQ(composer.decompose_topic("Cat และ cat"), (Texts{"Cat"}));
    EXPECT_EQ(composer.decompose_topic("และ หมา"), (Texts{"และ หมา"}));  // one non-empty part only
    EXPECT_EQ(composer.decompose_topic("   "), (Texts{""}));
    // Two question markers: each segment runs from the end of the marker before it to the start of the
    // marker after it.
    EXPECT_EQ(composer.decompose_topic("ทำไมท้องฟ้าเป็นสีฟ้า แล้วเมฆเกิดจากอะไร?"),
              (Texts{"ทำไมท้องฟ้าเป็นสีฟ้า แล้วเมฆเกิดจาก", "ท้องฟ้าเป็นสีฟ้า แล้วเมฆเกิดจากอะไร"}));
    // A question mark and a line break both end a part. The three-character "ขาย" is dropped here,
    // although a split at a conjunction keeps "แมว", which is just as long.
    EXPECT_EQ(composer.decompose_topic("ราคาทองวันนี้? พรุ่งนี้จะขึ้นไหม\nขาย"), (Texts{"ราคาทองวันนี้", "พรุ่งนี้จะขึ้นไหม"}));
    EXPECT_EQ(composer.decompose_topic("ราคาทองวันนี้"), (Texts{"ราคาทองวันนี้"}));
}

TEST(ResponseComposerTest, PerspectivesScoreKeywordsWithAWholeWordBonus) {
    ResponseComposer composer;
    // The 1.0 for technical comes from "api" inside "rapid": a match within a word counts, but
    // without the bonus that lifts "risk" to 1.5.
    EXPECT_EQ(composer.plan_perspectives("rapid growth risk", 2),
              (Texts{"risk", "technical"}));                                             // 1.5 beats 1.0
    EXPECT_EQ(composer.plan_perspectives("api risk", 2), (Texts{"technical", "risk"}));  // tie: table order
    // No keyword matches, so the answer is the start of the default list.
    EXPECT_EQ(composer.plan_perspectives("สวัสดี", 3), (Texts{"practical", "technical", "user"}));
    // The requested number is clamped: 0 is raised to 1, and 9 is lowered to 5. The places left
    // after technical are filled from the defaults.
    EXPECT_EQ(composer.plan_perspectives("code", 0), (Texts{"technical"}));
    EXPECT_EQ(composer.plan_perspectives("code", 9).size(), 5u);
    EXPECT_EQ(composer.plan_perspectives("ความเสี่ยง ต้นทุน ต้นทุน", 1), (Texts{"business"}));
}

// The focus "แมว" matches the topic "แมวบ้าน" as a substring, so the two sections of that topic
// keep the full depth and get more words. Those of "หมา" drop one level and keep the plain share.
TEST(ResponseComposerTest, DepthsStepDownOutsideTheFocus) {
    const auto sections =
        build_sections({"แมวบ้าน", "หมา"}, {"technical", "ethical"}, "deep", 300, {}, {"แมว"});
    ASSERT_EQ(sections.size(), 6u);
    EXPECT_EQ(sections[1].depth, "deep");
    EXPECT_EQ(sections[1].target_words, 75);  // 300 // 6 = 50, x 1.5 for a focus topic
    EXPECT_EQ(sections[3].depth, "moderate");
    EXPECT_EQ(sections[3].target_words, 50);
    EXPECT_EQ(sections[2].data_type, DataType::OPINION);  // ethical
    struct Case {
        const char* depth;
        const char* lower;
    };
    // The levels step down from exhaustive through deep and moderate to shallow, and shallow stays
    // where it is, so the lookup never runs off the end.
    for (const Case& c :
         {Case{"exhaustive", "deep"}, Case{"moderate", "shallow"}, Case{"shallow", "shallow"}}) {
        EXPECT_EQ(build_sections({"หมา"}, {"technical", "user"}, c.depth, 100, {}, {})[1].depth, c.lower);
    }
    // One perspective: the spec's depth, the first required tag.
    const auto single = build_sections({"หมา"}, {"risk"}, "deep", 100, {DataType::GUESS}, {});
    ASSERT_EQ(single.size(), 3u);
    // With a single perspective the purpose is a general phrase; the perspective label is used
    // when there are several to tell apart.
    EXPECT_EQ(single[1].purpose, "อธิบายรายละเอียด");
    EXPECT_EQ(single[1].depth, "deep");
    EXPECT_EQ(single[1].data_type, DataType::GUESS);
    // 100 / 3 is cut down to 33.
    EXPECT_EQ(single[1].target_words, 33);
    EXPECT_EQ(single[0].target_words, 20);
    // The closing does not copy the first required tag: GUESS alone leaves it FACT, while a
    // required OPINION makes it OPINION.
    EXPECT_EQ(single[2].data_type, DataType::FACT);
    EXPECT_EQ(build_sections({"หมา"}, {"risk"}, "deep", 100, {DataType::OPINION}, {})[2].data_type,
              DataType::OPINION);
}

TEST(ResponseComposerTest, DataTypesFollowThePerspective) {
    const DataType F = DataType::FACT, O = DataType::OPINION, G = DataType::GUESS;
    struct Case {
        const char* perspective;
        std::vector<DataType> required;
        DataType expected;
    };
    // Each perspective has a preferred type: FACT for technical and unknown names, OPINION for
    // ethical, business and creative, GUESS for risk. The preference holds if the required list is
    // empty or contains it; otherwise the first required type is taken. So risk with {F} gives F,
    // with {F, G} it gives G, and creative with {G, O} gives O although G comes first.
    const Case cases[] = {
        {"technical", {}, F},  {"ethical", {}, O}, {"business", {}, O},
        {"risk", {}, G},       {"risk", {F}, F},   {"risk", {F, G}, G},
        {"technical", {O}, O}, {"other", {}, F},   {"creative", {G, O}, O},
    };
    for (const auto& c : cases)
        EXPECT_EQ(data_type_for(c.perspective, c.required), c.expected) << c.perspective;
}

// Holds a hand-built plan, so that the skeleton texts are tested apart from the planning that
// normally fills it. GoogleTest builds a new fixture object for each test, so changes made to one
// plan do not reach another test.
class SkeletonTest : public ::testing::Test {
  protected:
    CompositionPlan plan(FormatType format) const {
        CompositionPlan p;
        p.format_type = format;
        p.perspectives = {"technical"};
        // A non-empty list is what puts [FACT] and [OPINION] into the skeletons; the next test
        // clears it and the tags disappear.
        p.required_tags = {DataType::FACT, DataType::OPINION};
        // The fields are given by position: title, purpose, words, data type, perspective, depth
        // and order. Inserting a field in the section type would shift these values.
        p.sections = {{"บทนำ", "แนะนำหัวข้อและขอบเขต", 20, DataType::FACT, "technical", "shallow", 0},
                      {"แมว", "อธิบายรายละเอียด", 40, DataType::OPINION, "technical", "deep", 1},
                      {"สรุป", "สรุปประเด็นหลักและข้อเสนอแนะ", 20, DataType::FACT, "technical", "shallow", 2}};
        return p;
    }
    ResponseComposer composer;
};

TEST_F(SkeletonTest, EachFormatHasItsSkeleton) {
    struct Case {
        FormatType format;
        std::string text;
    };
    // Parts are joined by a blank line, which explains the odd line breaks. The list's closing
    // line brings its own extra newline, and each question and answer pair ends with an empty
    // part, hence four newlines between pairs and two at the end. The list leaves the introduction
    // unnumbered, so three sections give "รวม 2 รายการ". The comparison puts one section on each
    // side and the third under the analysis.
    const Case cases[] = {
        {FormatType::PROSE,
         "[FACT] [บทนำ: แนะนำหัวข้อและขอบเขต] (~20 คำ, กระชับ)\n\n"
         "[OPINION] [แมว: อธิบายรายละเอียด] (~40 คำ, ลงรายละเอียด)\n\n"
         "[FACT] [สรุป: สรุปประเด็นหลักและข้อเสนอแนะ] (~20 คำ, กระชับ)"},
        {FormatType::LIST,
         "[บทนำ: บทนำ]\n\n1. [OPINION] แมว -- อธิบายรายละเอียด\n\n2. [FACT] สรุป -- สรุปประเด็นหลักและข้อเสนอแนะ\n\n"
         "\n[สรุป: รวม 2 รายการ]"},
        {FormatType::TABLE,
         "| หัวข้อ | รายละเอียด | หมายเหตุ |\n\n| --- | --- | --- |\n\n| บทนำ | [...] | [...] |\n\n"
         "| แมว | [...] | [...] |\n\n| สรุป | [...] | [...] |"},
        {FormatType::STEPS,
         "1. [FACT] **บทนำ** -- แนะนำหัวข้อและขอบเขต (shallow)\n\n2. [OPINION] **แมว** -- อธิบายรายละเอียด "
         "(deep)\n\n"
         "3. [FACT] **สรุป** -- สรุปประเด็นหลักและข้อเสนอแนะ (shallow)"},
        {FormatType::COMPARISON,
         "### ด้านที่ 1\n\n- บทนำ: แนะนำหัวข้อและขอบเขต\n\n### ด้านที่ 2\n\n- แมว: อธิบายรายละเอียด\n\n"
         "### วิเคราะห์เปรียบเทียบ\n\n- สรุป: สรุปประเด็นหลักและข้อเสนอแนะ"},
        {FormatType::QA,
         "**Q:** บทนำ\n\n**A:** [FACT] [แนะนำหัวข้อและขอบเขต]\n\n\n\n**Q:** แมว\n\n**A:** [OPINION] "
         "[อธิบายรายละเอียด]\n\n\n\n"
         "**Q:** สรุป\n\n**A:** [FACT] [สรุปประเด็นหลักและข้อเสนอแนะ]\n\n"},
        {FormatType::SUMMARY,
         "**สรุป:** [FACT] [บทนำ]\n\n- แมว: อธิบายรายละเอียด\n\n- สรุป: สรุปประเด็นหลักและข้อเสนอแนะ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(composer.generate_template(plan(c.format)), c.text) << value_of(c.format);
}

// With more than one perspective each prose section starts with the label of its own perspective,
// and the table gets one column per perspective in place of the two general ones.
TEST_F(SkeletonTest, SeveralPerspectivesLabelTheSections) {
    CompositionPlan p = plan(FormatType::PROSE);
    p.perspectives = {"technical", "user"};
    p.required_tags.clear();
    p.sections[1].perspective = "user";
    // A moderate section shows neither a word count nor a depth hint; the shallow and deep ones
    // do.
    p.sections[1].depth = "moderate";
    EXPECT_EQ(composer.generate_template(p),
              "**มุมมองเทคนิค:** [บทนำ: แนะนำหัวข้อและขอบเขต] (~20 คำ, กระชับ)\n\n"
              "**มุมมองผู้ใช้:** [แมว: อธิบายรายละเอียด]\n\n"
              "**มุมมองเทคนิค:** [สรุป: สรุปประเด็นหลักและข้อเสนอแนะ] (~20 คำ, กระชับ)");
    p.format_type = FormatType::TABLE;
    // Compares the header alone. The length is taken from the text itself because substr counts
    // bytes, and a Thai character takes three in UTF-8.
    EXPECT_EQ(composer.generate_template(p).substr(0, std::string("| หัวข้อ | มุมมองเทคนิค | มุมมองผู้ใช้ |").size()),
              "| หัวข้อ | มุมมองเทคนิค | มุมมองผู้ใช้ |");
    // Two sections fill the two sides and leave nothing over, so the analysis heading must vanish
    // as well.
    p.sections.resize(2);
    p.format_type = FormatType::COMPARISON;
    EXPECT_EQ(composer.generate_template(p),
              "### ด้านที่ 1\n\n- บทนำ: แนะนำหัวข้อและขอบเขต\n\n### ด้านที่ 2\n\n- แมว: อธิบายรายละเอียด");
}

TEST(ResponseComposerTest, GuidelinesAndChecklistComeInOrder) {
    ResponseComposer composer;
    ResponseSpec spec = spec_with("prose", "deep", "detailed");
    spec.perspectives = 2;
    spec.tone = "FORMAL";
    // Tags are read without regard to case, the repeated "fact" is dropped and so is the unknown
    // "hunch"; the rest keep the order in which they first appear.
    spec.required_tags = {"fact", "GUESS", "fact", "hunch"};
    spec.focus_areas = {"แมว"};
    spec.avoid = {"การเมือง", "ศาสนา"};
    const CompositionResult r = composer.compose("เล่าเรื่องแมวกับการเลี้ยงดูในบ้านให้ฟังหน่อยนะครับผม", spec);
    EXPECT_EQ(r.plan.tone, ToneType::FORMAL);
    EXPECT_EQ(r.plan.required_tags, (std::vector<DataType>{DataType::FACT, DataType::GUESS}));
    // The ranges and numbers come from the tables: detailed gives 200-500 and deep gives two
    // examples. Focus, avoidance, tag and perspective values are each joined into one line.
    EXPECT_EQ(r.guidelines,
              (Texts{"ใช้ format: prose — ตอบในรูปแบบข้อความย่อหน้า ต่อเนื่อง อ่านง่าย",
                     "โทนเสียง: formal — ทางการ สุภาพ เป็นระเบียบ", "ความยาว: 200-500 คำ (depth: deep)",
                     "ครอบคลุมมุมมอง: มุมมองปฏิบัติ, มุมมองเทคนิค",
                     "กำกับด้วย tags: FACT, GUESS — ระบุ [FACT] สำหรับข้อเท็จจริง, [OPINION] สำหรับความเห็น, [GUESS] "
                     "สำหรับการคาดเดา",
                     "เน้นเรื่อง: แมว", "หลีกเลี่ยงเรื่อง: การเมือง, ศาสนา", "ใส่ตัวอย่าง: อย่างน้อย 2 ตัวอย่าง",
                     "ลงรายละเอียดให้ครบทุกมิติ"}));
    // Unlike the guidelines, the checklist gives every tag, perspective, focus and avoided subject
    // its own line, so that each can be ticked off alone. The tone comes last.
    EXPECT_EQ(r.quality_checklist,
              (Texts{"ความยาว 200-500 คำ", "ใช้ format prose ถูกต้อง", "มี [FACT] tag ปรากฏ",
                     "มี [GUESS] tag ปรากฏ", "ครอบคลุมมุมมองปฏิบัติ", "ครอบคลุมมุมมองเทคนิค", "เน้นเรื่อง \"แมว\"",
                     "ไม่พูดถึง \"การเมือง\"", "ไม่พูดถึง \"ศาสนา\"", "โทน formal สม่ำเสมอ"}));
    // Without tags, focus or avoided subjects their lines are left out, and shallow depth asks for
    // no examples. The question marker still gives "qa", although depth and length alone would
    // lead to a summary.
    const CompositionResult plain = composer.compose("อะไร", spec_with("prose", "shallow", "brief"));
    EXPECT_EQ(
        plain.guidelines,
        (Texts{"ใช้ format: qa — ตอบในรูปแบบคำถาม-คำตอบ ตรงประเด็น", "โทนเสียง: neutral — เป็นกลาง ไม่มีอารมณ์พิเศษ",
               "ความยาว: 30-80 คำ (depth: shallow)", "ตอบกระชับ ตรงประเด็น ไม่ขยายความมาก"}));
}

// The score is a weighted sum: length 0.2, format 0.15, tags 0.2, perspectives 0.2, focus 0.15 and
// avoided subjects 0.1, together 1.0. Parts the spec does not ask for count in full, so a plain
// answer of 100 words reaches 1.0.
TEST(ResponseComposerTest, CalibrationScoresEachPart) {
    ResponseComposer composer;
    EXPECT_DOUBLE_EQ(composer.calibrate(words(100), ResponseSpec{}), 1.0);
    EXPECT_DOUBLE_EQ(composer.calibrate("", ResponseSpec{}), 0.0);
    // Length falls off in proportion on both sides: 40 / 80 = 0.5 when too short, 200 / 400 = 0.5
    // when too long.
    EXPECT_NEAR(composer.calibrate(words(40), ResponseSpec{}), 0.2 * 0.5 + 0.8, 1e-12);   // below 80
    EXPECT_NEAR(composer.calibrate(words(400), ResponseSpec{}), 0.2 * 0.5 + 0.8, 1e-12);  // above 200
    // Table markup in an answer meant to be prose lowers the format part to 0.7.
    EXPECT_NEAR(composer.calibrate(words(100) + "| a |\n---", ResponseSpec{}), 1.0 - 0.15 * 0.3, 1e-12);

    struct Format {
        const char* hint;
        std::string body;
        double score;
    };
    // A missing format earns part of the marks, not zero. Lists accept "-" as well as "2)", but
    // steps need numbers, so "- do" gets 0.4. An unknown format name gets 0.7 whatever the body.
    const Format formats[] = {
        {"list", "- item\n", 1.0},    {"list", "2) item", 1.0},
        {"list", "plain", 0.3},       {"table", "| a |\n| --- |", 1.0},
        {"table", "plain", 0.2},      {"steps", "1. do", 1.0},
        {"steps", "- do", 0.4},       {"comparison", "## A", 1.0},
        {"comparison", "plain", 0.4}, {"qa", "why?", 1.0},
        {"qa", "คำตอบ", 1.0},         {"qa", "plain", 0.5},
        {"summary", "**x**", 1.0},    {"summary", "plain", 0.6},
        {"other", "plain", 0.7},
    };
    for (const auto& f : formats) {
        // The hundred words keep the length part full, and the newline puts the body at the start
        // of a line. All but the format part stays at 0.85, so each row shows its own score.
        const double got = composer.calibrate(words(100) + "\n" + f.body, spec_with(f.hint));
        EXPECT_NEAR(got, 0.85 + 0.15 * f.score, 1e-12) << f.hint << " " << f.body;
    }

    ResponseSpec spec;
    spec.required_tags = {"fact", "guess"};
    spec.perspectives = 2;  // practical and technical
    spec.focus_areas = {"แมว", "หมา"};
    spec.avoid = {"ปลา", "นก"};
    const std::string answer = words(100) + " [FACT] เรื่องแมว ปฏิบัติ ปลา";
    // tags 1/2, perspectives 1/2 (only "ปฏิบัติ"), focus 1/2, avoid 1 - 1/2.
    EXPECT_NEAR(composer.calibrate(answer, spec), 0.2 + 0.15 + 0.2 * 0.5 + 0.2 * 0.5 + 0.15 * 0.5 + 0.1 * 0.5,
                1e-12);
    // The lower-case "[guess]" satisfies the tag too. Tags, perspectives and focus are now
    // complete, but "ปลา" is still there, so half of the 0.1 stays lost and the total is 0.95.
    const std::string covered = answer + " มุมมองเทคนิค [guess] หมา";
    EXPECT_NEAR(composer.calibrate(covered, spec), 0.2 + 0.15 + 0.2 + 0.2 + 0.15 + 0.05, 1e-12);
}

TEST(ResponseComposerTest, ToneAddsItsSuffixAndSoftensCommands) {
    ResponseComposer composer;
    struct Case {
        ToneType tone;
        const char* in;
        const char* out;
    };
    // The ending is not doubled: text already closing with "ครับ" comes back untouched, trailing
    // spaces included. When an ending is added, those spaces are dropped. The empathetic tone also
    // replaces commands, "ต้อง" by "อาจจะลอง" and "ห้าม" by "ควรระวังเรื่อง".
    const Case cases[] = {
        {ToneType::FORMAL, "ข้อความนี้ถูกต้อง.", "ข้อความนี้ถูกต้องครับ."},
        {ToneType::FORMAL, "ถูกต้องครับ  ", "ถูกต้องครับ  "},
        {ToneType::FORMAL, "จริงหรือ?  ", "จริงหรือครับ?"},
        {ToneType::CASUAL, "ไปกัน", "ไปกันนะ"},
        {ToneType::ENCOURAGING, "สู้ๆ!", "สู้ๆครับ!"},
        {ToneType::TECHNICAL, "ตั้งค่า.", "ตั้งค่า."},
        {ToneType::NEUTRAL, "ตั้งค่า", "ตั้งค่า"},
        {ToneType::EMPATHETIC, "คุณต้องพัก ห้ามฝืน", "คุณอาจจะลองพัก ควรระวังเรื่องฝืนครับ"},
        {ToneType::FORMAL, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(composer.apply_tone(c.in, c.tone), c.out) << c.in;
}

TEST(ResponseComposerTest, StatsCountAndAverageCalls) {
    ResponseComposer composer;
    // Before the first call the averages must be 0.0, so no division by a zero count may take
    // place.
    EXPECT_EQ(composer.stats(), common::Json({{"compose_count", 0},
                                              {"calibrate_count", 0},
                                              {"avg_compose_ms", 0.0},
                                              {"avg_calibrate_ms", 0.0}}));
    composer.compose("แมว และ หมา", ResponseSpec{});
    // A call with an empty query counts like any other.
    composer.compose("", ResponseSpec{});
    composer.calibrate("", ResponseSpec{});
    const common::Json s = composer.stats();
    EXPECT_EQ(s["compose_count"], 2);
    EXPECT_EQ(s["calibrate_count"], 1);
    // Run time differs between machines and may come out as zero, so the test sets just a lower
    // bound.
    EXPECT_GE(s["avg_compose_ms"].get<double>(), 0.0);
    EXPECT_EQ(ResponseSpec{}.tone, "neutral");
}

}  // namespace
}  // namespace pipeline::brain::v2::generate
