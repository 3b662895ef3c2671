/*
 * Checks the text helpers for creative requests, long answers and percepts against fixed Thai and
 * English inputs. The helpers are called directly with strings and Json, with no engine or session
 * behind them, so a failing check points at the text rules alone. Percept facts arrive by two
 * routes: signals and keys in the context for files and images, and marked lines in the perception
 * text for speech and web pages. Many expected strings are compared whole, so a changed wording,
 * line break or limit shows up here.
 */
#include "pipeline/brain/v2/hub/creative_perception.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;

// The first row's text contains both "กลอน 8" and plain "กลอน", and the longer name has to win. In
// the โคลง row no topic marker is present: the request phrase and its count "2 บท" are dropped,
// leaving ฤดูฝน. In the last row nothing matches, so the whole request becomes the topic.
TEST(CreativeRequest, TypeTopicAndLengthThreshold) {
    struct Case {
        const char* text;
        const char* type;
        const char* topic;
    } cases[] = {{"แต่งกลอน 8 เรื่องนก", "กลอน 8", "นก"},
                 {"แต่งนิทาน เรื่อง แมว", "นิทาน", "แมว"},
                 {"ขอคำคมเกี่ยวกับความเพียร", "สุภาษิต", "ความเพียร"},
                 {"Write a poem about the sea", "poem", "the sea"},
                 {"เขียนโคลง 2 บท ฤดูฝน", "โคลง", "ฤดูฝน"},
                 {"ช่วยคิดอะไรสักอย่าง", "งานเขียน", "ช่วยคิดอะไรสักอย่าง"}};
    for (const Case& c : cases) {
        EXPECT_EQ(detect_creative_type(c.text), c.type) << c.text;
        EXPECT_EQ(extract_creative_topic(c.text), c.topic) << c.text;
    }
    // Both names of the proverb type share one threshold, so a caller may pass either.
    EXPECT_EQ(creative_min_length("สุภาษิต"), 20u);
    EXPECT_EQ(creative_min_length("คำคม"), 20u);
    EXPECT_EQ(creative_min_length("กลอน 8"), 100u);
    EXPECT_EQ(creative_min_length("นิทาน"), 200u);  // a 150-character tale is not enough
}

TEST(LongForm, DuplicateFactsAndConclusion) {
    const std::string shared(50, 'a');
    const std::vector<std::string> facts = {"ข้อเท็จจริงแรกเกี่ยวกับดวงอาทิตย์ที่ยาวพอสมควร", shared + " ฉบับแรกของข้อความนี้",
                                            shared + " ฉบับที่สองซ้ำกัน", "ดวงอาทิตย์เป็นดาวฤกษ์ที่อยู่ใกล้โลกที่สุดในระบบ"};
    // With an empty base text the sections come from the facts alone. Three of the four survive,
    // which is enough for the conclusion.
    const std::string text = structure_longform("", "ดวงอาทิตย์", facts);
    EXPECT_NE(text.find("ฉบับแรก"), std::string::npos);
    EXPECT_EQ(text.find("ฉบับที่สอง"), std::string::npos);  // same first 50 characters: the first stays
    EXPECT_TRUE(text.starts_with("ดวงอาทิตย์\n\nข้อเท็จจริงแรก"));
    EXPECT_TRUE(text.ends_with("สรุปแล้ว ดวงอาทิตย์ เป็นเรื่องที่น่าสนใจและมีรายละเอียดหลายด้าน"));

    // One section only: no conclusion.
    EXPECT_EQ(structure_longform("ย่อหน้าเดียว", "หัวข้อ", {}), "หัวข้อ\n\nย่อหน้าเดียว");
}

// Builds a file percept from two signals, the name in the metadata and the source in the content.
// An answer headed with tool.py therefore draws on both.
Json creative_file_context(const std::string& content) {
    return Json{{"perception_modalities", {"touch"}},
                {"_percept_signals",
                 {{{"feature_type", "file_meta"}, {"content", "ไฟล์ tool.py (1KB)"}},
                  {{"feature_type", "file_content"}, {"content", content}}}}};
}

TEST(PerceptionAnswer, FilesImagesSpeechAndWeb) {
    // The method run and the functions f0 to f24 make 26. The answer lists 20 names, run and f0 to
    // f18, and gives the other 6 as a count.
    std::string code = "\"\"\"Tools for parsing.\"\"\"\nimport os\nfrom x import y\nclass Parser:\n    def run(self):\n";
    for (int i = 0; i < 25; ++i) code += "def f" + std::to_string(i) + "():\n    pass\n";
    const Json ctx = creative_file_context(code);

    const auto functions = try_answer_from_perception("ไฟล์นี้มีกี่ function", "", ctx);
    ASSERT_TRUE(functions);
    EXPECT_TRUE(functions->starts_with("ไฟล์นี้มี 26 function ครับ:\n- run\n- f0")) << *functions;
    EXPECT_TRUE(functions->ends_with("- f18\n... (และอีก 6)")) << *functions;

    EXPECT_EQ(*try_answer_from_perception("ไฟล์นี้มีกี่ class", "", ctx), "ไฟล์นี้มี 1 class ครับ:\n- Parser");
    EXPECT_EQ(*try_answer_from_perception("ไฟล์นี้ทำอะไร", "", ctx), "**tool.py**\n\nTools for parsing.");
    const auto summary = try_answer_from_perception("สรุปไฟล์นี้", "", ctx);
    ASSERT_TRUE(summary);
    EXPECT_NE(summary->find("- 1 classes: Parser"), std::string::npos);
    // The indented run is not top-level, hence 25 here against 26 above.
    EXPECT_NE(summary->find("- 25 top-level functions: f0, f1"), std::string::npos);
    EXPECT_NE(summary->find("- 2 imports"), std::string::npos);

    const Json image{{"perception_modalities", {"vision"}},
                     {"_percept_signals",
                      {{{"feature_type", "colors"}, {"content", "สีหลัก: ขาว"}},
                       {{"feature_type", "layout"}, {"content", "ภาพ 10x10 PNG (standard)"}}}},
                     {"ocr_text", "HELLO"}};
    EXPECT_EQ(*try_answer_from_perception("ภาพนี้สีอะไร", "", image), "จากภาพที่ส่งมา สีหลัก: ขาว ครับ");
    EXPECT_EQ(*try_answer_from_perception("ภาพนี้ขนาดเท่าไร", "", image), "ภาพ: ภาพ 10x10 PNG (standard) ครับ");
    // The recognised text is its own context key, not one of the signals.
    EXPECT_EQ(*try_answer_from_perception("อ่านข้อความในภาพนี้", "", image), "ข้อความในภาพ:\nHELLO");

    // The context is empty here: the spoken words come from the marked line of the perception
    // text, with the spaces around them trimmed.
    EXPECT_EQ(*try_answer_from_perception("เสียงนี้พูดว่าอะไร", "👂 การฟัง:\n[พูดว่า] เปิดไฟ \n", Json::object()),
              "จากเสียงที่ส่งมา ได้ยินว่า:\n\"เปิดไฟ\"");
    const Json web{{"perception_modalities", {"touch"}}};
    // Web text continues over a single line break and ends at the blank line, which keeps the
    // user's own message out of the answer.
    EXPECT_EQ(*try_answer_from_perception("เว็บนี้มีอะไร", "✋ การสัมผัส:\n[เว็บ] ข่าววันนี้\nต่อ\n\n💬 ข้อความ: x", web),
              "เนื้อหาจากเว็บ:\nข่าววันนี้\nต่อ");

    // No marker: never answered from the percept.
    EXPECT_FALSE(try_answer_from_perception("ช่วยแปลภาษาให้หน่อย", "[พูดว่า] เปิดไฟ", ctx));
}

TEST(PerceptionAnswer, SummaryKeepsHeadingsAndMarkedLines) {
    const std::string text = "👁️ การมอง:\n[สี] สีหลัก: ขาว\nloose line\n\n[ไฟล์] " + std::string(300, 'z') + "\n💬 ข้อความ: hi";
    const std::string s = summarize_perception(text);
    // The unmarked and blank lines are gone. The long line is cut at 200 characters, 7 for the
    // mark with its space and 193 of the z run, before the dots.
    EXPECT_EQ(s, "👁️ การมอง:\n[สี] สีหลัก: ขาว\n[ไฟล์] " + std::string(193, 'z') + "...\n💬 ข้อความ: hi");
    EXPECT_EQ(summarize_perception(""), "");
    std::string many;
    for (int i = 0; i < 30; ++i) many += "[x] " + std::string(100, 'a') + "\n";
    // Fifteen lines of 104 characters already exceed 1000, so here the character limit decides:
    // 1000 plus three dots gives 1003.
    const std::string capped = summarize_perception(many);
    EXPECT_TRUE(capped.ends_with("..."));
    EXPECT_EQ(common::cp_length(capped), 1003u);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
