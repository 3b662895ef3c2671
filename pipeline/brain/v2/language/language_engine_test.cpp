/*
 * Drives LanguageEngine from raw message to finished reply. understand() turns a text into an
 * Intent with type, confidence, language, keywords, topic and entities, generate() renders a reply
 * from such an Intent and an optional answer, and extract_math() is also tried on its own. Tests
 * that need an engine build their own, because learn_pattern, learn_template and load change the
 * instance they are called on. The exact counts and reply strings are tied to the built-in tables,
 * so a changed table row means changing the matching expectations here.
 */
#include "pipeline/brain/v2/language/language_engine.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::brain::v2::language {
namespace {

using common::Json;

// Entities are compared as a whole after parsing, so an unexpected extra key fails a row just as a
// missing one does.
struct UnderstandCase {
    const char* text;
    IntentType type;
    double confidence;
    const char* language;
    const char* entities;  // JSON text of the whole entity map
};

// Blank and digits-only texts have no letters to judge by and come out as "th". An UNKNOWN row can
// still carry entities: "20% of 50" lists its numbers but gets no operands, because those belong
// to MATH intents.
TEST(LanguageEngineTest, UnderstandsTheDocumentedMessages) {
    const UnderstandCase cases[] = {
        {"", IntentType::UNKNOWN, 0.0, "th", "{}"},
        {"   \t ", IntentType::UNKNOWN, 0.0, "th", "{}"},
        {"12", IntentType::UNKNOWN, 0.0, "th", R"({"numbers":[12]})"},
        {"5 + 3", IntentType::MATH, 1.0, "th",
         R"({"numbers":[5,3],"a":5,"b":3,"operation":"add","expression":"5 + 3"})"},
        {"20% of 50", IntentType::UNKNOWN, 0.0, "en", R"({"numbers":[20,50]})"},
        {"class", IntentType::CODE, 1.0, "en", R"({"code_language":"python"})"},
        {"日本語です", IntentType::UNKNOWN, 0.0, "ja", "{}"},
        {"中文", IntentType::UNKNOWN, 0.0, "zh", "{}"},
    };
    LanguageEngine engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Intent intent = engine.understand(c.text);
        EXPECT_EQ(intent.type, c.type);
        EXPECT_DOUBLE_EQ(intent.confidence, c.confidence);
        EXPECT_EQ(intent.language, c.language);
        EXPECT_EQ(intent.entities, Json::parse(c.entities));
    }
    // Whitespace must give neither keywords nor a topic, so callers have to cope with both being
    // empty.
    const Intent blank = engine.understand("  ");
    EXPECT_TRUE(blank.keywords.empty());
    EXPECT_TRUE(blank.topic.empty());
}

// Operands are JSON text so that a row can expect null, as the fraction and mean rows do, besides
// whole, negative and decimal numbers.
struct MathCase {
    const char* text;
    const char* operation;
    const char* expression;
    const char* a;  // JSON text
    const char* b;
};

// A text may fit several forms, and the rows fix which one wins. "1/2 + 3/4" also contains the
// division 1/2 and the sum 2 + 3, yet must be read as a fraction. The expression is rebuilt rather
// than copied from the message: "sqrt 16" becomes "√16", and the Thai wording of twenty percent of
// fifty becomes "20% of 50".
TEST(LanguageEngineTest, ExtractsMathFormsInTheirOrder) {
    const MathCase cases[] = {
        {"คำนวณ 20% ของ 50", "percent_of", "20% of 50", "20", "50"},
        {"คำนวณ 10 mod 3", "mod", "10 mod 3", "10", "3"},
        {"1/2 + 3/4", "fraction", "1/2 + 3/4", "null", "null"},
        // Symbols are tried in a fixed order, not by position: + comes before *.
        {"2*3+4", "add", "3 + 4", "3", "4"},
        {"5 * -3", "mul", "5 * -3", "5", "-3"},
        {"-2 + 7", "add", "-2 + 7", "-2", "7"},
        {"3 คูณ 4 เท่าไหร่", "mul", "3 คูณ 4", "3", "4"},
        {"sqrt 16", "sqrt", "√16", "16", "null"},
        {"factorial 5", "factorial", "5!", "5", "null"},
        {"ห.ร.ม. ของ 12 กับ 18", "gcd", "ห.ร.ม.(12, 18)", "12", "18"},
        {"lcm 4 6", "lcm", "ค.ร.น.(4, 6)", "4", "6"},
        {"คำนวณ 50 เป็น 75 เปอร์เซ็นต์", "percent_change", "50 → 75", "50", "75"},
        {"average 10, 20, 30", "mean", "mean(10.0, 20.0, 30.0)", "null", "null"},
        {"2.5 + 1", "add", "2.5 + 1", "2.5", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Json m = LanguageEngine::extract_math(c.text);
        // A fatal assertion, because the key lookups that follow need an object.
        ASSERT_TRUE(m.is_object());
        EXPECT_EQ(m.value("operation", ""), c.operation);
        EXPECT_EQ(m.value("expression", ""), c.expression);
        EXPECT_EQ(m["a"], Json::parse(c.a));
        EXPECT_EQ(m["b"], Json::parse(c.b));
    }
    // Fractions keep their parts under keys of their own: in 1/2 + 3/4 the first numerator n1 is 1
    // and the second denominator d2 is 4, while a and b stay null.
    const Json fraction = LanguageEngine::extract_math("1/2 + 3/4");
    EXPECT_EQ(fraction["frac_op"], "+");
    EXPECT_EQ(fraction["n1"], 1);
    EXPECT_EQ(fraction["d2"], 4);
    // The mean form turns its list into floats even when the message has whole numbers, which is
    // also why its expression reads 10.0 and not 10.
    EXPECT_EQ(LanguageEngine::extract_math("average 10, 20, 30")["numbers"], Json::parse("[10.0, 20.0, 30.0]"));
    // No match is an empty object, not null, so callers can test for keys directly.
    EXPECT_EQ(LanguageEngine::extract_math("no numbers here"), Json::object());
}

// Two wordings of one percentage. The Thai one starts with the word for "calculate" and is typed
// MATH, so its operands are extracted; the English one is not typed MATH, so no operation may
// appear in its entities.
TEST(LanguageEngineTest, MathIsExtractedOnlyForMathIntents) {
    LanguageEngine engine;
    const Intent percent = engine.understand("คำนวณ 20% ของ 50");
    EXPECT_EQ(percent.type, IntentType::MATH);
    EXPECT_EQ(percent.entities["operation"], "percent_of");
    EXPECT_EQ(engine.understand("20% of 50").entities.count("operation"), 0u);
}

// Thirty digits do not fit a 64-bit integer, so the value has to fall back to a double, here about
// 1.23e29. Both the numbers list and operand a must take that path, since each converts the same
// digits.
TEST(LanguageEngineTest, HugeNumbersBecomeFloatsInsteadOfFailing) {
    LanguageEngine engine;
    const Intent intent = engine.understand("123456789012345678901234567890 + 1");
    EXPECT_EQ(intent.type, IntentType::MATH);
    ASSERT_TRUE(intent.entities["numbers"][0].is_number_float());
    EXPECT_DOUBLE_EQ(intent.entities["numbers"][0].get<double>(), 1.2345678901234568e29);
    EXPECT_TRUE(intent.entities["a"].is_number_float());
}

// Twenty thousand numbers follow an abbreviation that opens a math form, and the word for
// "calculate" comes last. The keyword must still be found there, so the type is MATH even if no
// form yields operands.
TEST(LanguageEngineTest, LongHostileTextNeverThrows) {
    LanguageEngine engine;
    // Forms with ".*?" scan this text many times over; a limit hit is taken as no match.
    std::string text = "หรม";
    for (int i = 0; i < 20000; ++i) text += "1 ";
    text += "x คำนวณ";
    // Declared outside the macro, since a variable declared inside it would end with the macro's
    // own block.
    Intent intent;
    ASSERT_NO_THROW(intent = engine.understand(text));
    EXPECT_EQ(intent.type, IntentType::MATH);
    EXPECT_NO_THROW(engine.generate(intent));
}

// Confidence and type are decided separately. The only matching group has weight 0.3, which is too
// light to name an intent, yet confidence is still 1.0. A caller must therefore check the type
// before trusting a high confidence.
TEST(LanguageEngineTest, LearnedLightGroupAloneIsUnknownWithFullConfidence) {
    LanguageEngine engine;
    engine.learn_pattern(IntentType::SEARCH, {"zork"}, 0.3);
    const Intent intent = engine.understand("zork land");
    EXPECT_EQ(intent.type, IntentType::UNKNOWN);
    EXPECT_DOUBLE_EQ(intent.confidence, 1.0);
}

// Keyword matching must respect word limits in two scripts. Thai is written without spaces, so the
// word for "explain" has to be found in the middle of a run, while the "hi" in "which" must not
// count as a greeting.
TEST(LanguageEngineTest, KeywordsInsideLongerWordsDoNotCount) {
    LanguageEngine engine;
    struct Case {
        const char* text;
        IntentType type;
    };
    const Case cases[] = {
        // "บาย" (bye) inside "อธิบาย" (explain), and "hi" inside "this", are not there.
        {"อธิบายเรื่องแรงโน้มถ่วง", IntentType::EXPLAIN},
        {"ช่วยอธิบายหน่อย", IntentType::EXPLAIN},
        {"explain this", IntentType::EXPLAIN},
        {"this", IntentType::UNKNOWN},
        {"which one is the best", IntentType::UNKNOWN},
        {"บาย", IntentType::FAREWELL},
        {"บายนะ ไว้เจอกัน", IntentType::FAREWELL},
        {"bye!", IntentType::FAREWELL},
        {"goodbye everyone", IntentType::FAREWELL},
        {"hi there", IntentType::GREETING},
        {"hi", IntentType::GREETING},
        {"สวัสดีครับ", IntentType::GREETING},
        {"hey, hello", IntentType::GREETING},
        // Symbols still count anywhere.
        {"12+30", IntentType::MATH},
    };
    for (const auto& c : cases) {
        const Intent intent = engine.understand(c.text);
        // The text and type name are streamed because the comparison alone would not tell which
        // row failed.
        EXPECT_EQ(intent.type, c.type) << c.text << " got " << intent.type_name();
    }
}

// The greeting has six Thai characters against five Latin ones, so a margin of one decides the
// language. Keywords from both scripts stay, in message order.
TEST(LanguageEngineTest, ThaiWinsOverLatinWhenItHasMoreLetters) {
    LanguageEngine engine;
    const Intent intent = engine.understand("สวัสดี hello");
    EXPECT_EQ(intent.language, "th");
    EXPECT_EQ(intent.type, IntentType::GREETING);
    EXPECT_EQ(intent.keywords, (std::vector<std::string>{"สวัสดี", "hello"}));
}

// Removed here are the word that signalled the intent ("explain", or the Thai "why"), fillers such
// as "the" and "please", and the single letters; the remaining words keep their order.
TEST(LanguageEngineTest, TopicDropsStopWordsAndTheIntentsOwnWords) {
    LanguageEngine engine;
    const Intent intent = engine.understand("explain the quantum entanglement of a b please");
    EXPECT_EQ(intent.type, IntentType::EXPLAIN);
    EXPECT_EQ(intent.topic, "quantum entanglement");
    const Intent thai = engine.understand("ทำไม ฟ้า สีฟ้า");
    EXPECT_EQ(thai.topic, "ฟ้า สีฟ้า");
}

// A template can be used only when its placeholders can be filled. With both an expression and an
// answer the full equation wins.
TEST(LanguageEngineTest, GenerateChoosesTheBestCoveredTemplate) {
    LanguageEngine engine;
    Intent math;
    math.type = IntentType::MATH;
    math.entities = Json{{"expression", "5 + 3"}};
    EXPECT_EQ(engine.generate(math, Json{{"answer", 8}}), "5 + 3 = 8");
    // Without an expression the answer-only template is left. The response may be a bare number or
    // an object with an "answer" key.
    Intent bare;
    bare.type = IntentType::MATH;
    EXPECT_EQ(engine.generate(bare, Json(8.5)), "คำตอบคือ 8.5 ครับ");
    math.language = "en";
    EXPECT_EQ(engine.generate(bare, Json{{"answer", 2}}), "คำตอบคือ 2 ครับ");

    // When neither the intent nor the response fills a template the reply is an empty string,
    // which callers must expect; the context argument can supply the missing value.
    Intent unknown;
    EXPECT_EQ(engine.generate(unknown, Json{{"other", "x"}}), "");
    EXPECT_EQ(engine.generate(unknown, Json{{"other", "x"}}, Json{{"response", "from context"}}), "from context");

    // Repeated calls must give the same greeting, so the choice is neither random nor rotating. A
    // language without templates, such as "fr", gets the Thai reply.
    Intent greeting;
    greeting.type = IntentType::GREETING;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine.generate(greeting), "สวัสดีครับ! ยินดีต้อนรับ");
    greeting.language = "ja";
    EXPECT_EQ(engine.generate(greeting), "こんにちは！Plovexへようこそ。");
    greeting.language = "fr";
    EXPECT_EQ(engine.generate(greeting), "สวัสดีครับ! ยินดีต้อนรับ");

    Intent explain;
    explain.type = IntentType::EXPLAIN;
    explain.text = "อะไร";
    EXPECT_EQ(engine.generate(explain), "อะไร:");
    Intent list;  // no entry in any table: the UNKNOWN template
    list.type = IntentType::LIST;
    // Lists are rendered in Python style, with single quotes around strings.
    EXPECT_EQ(engine.generate(list, Json::array({1, "a"})), "[1, 'a']");
}

// Of the three learn_template calls only one counts: the second repeats the first, and the third
// is the reply the engine already gives. The two command words add two patterns and one new intent
// type, so 114 becomes 116 and 12 becomes 13.
TEST(LanguageEngineTest, LearnedTemplatesAreCountedButRepliesKeepTheTables) {
    LanguageEngine engine;
    EXPECT_EQ(engine.stats(), Json::parse(R"({"intent_types":12,"total_patterns":114,"total_templates":14,
        "patterns_learned":0,"templates_learned":0})"));
    engine.learn_template(IntentType::THANKS, "ด้วยความยินดี");
    engine.learn_template(IntentType::THANKS, "ด้วยความยินดี");
    engine.learn_template(IntentType::THANKS, "ยินดีครับ!");
    engine.learn_pattern(IntentType::COMMAND, {"run", "start"});
    const Json s = engine.stats();
    EXPECT_EQ(s["templates_learned"], 1);
    EXPECT_EQ(s["total_templates"], 15);
    EXPECT_EQ(s["intent_types"], 13);
    EXPECT_EQ(s["total_patterns"], 116);
    Intent thanks;
    thanks.type = IntentType::THANKS;
    EXPECT_EQ(engine.generate(thanks), "ยินดีครับ!");
    EXPECT_EQ(engine.understand("please start").type, IntentType::COMMAND);
}

// load() must check the whole file before it replaces anything, because a failure halfway would
// leave the engine with a mix of old and new groups.
TEST(LanguageEngineTest, SaveAndLoadRoundTripAndABadFileChangesNothing) {
    common::testing::TempRoot root;
    const auto path = root.path() / "language.json";
    LanguageEngine engine;
    engine.learn_pattern(IntentType::COMMAND, {"เปิดไฟ"}, 0.9);
    engine.learn_template(IntentType::COMMAND, "ทำแล้วครับ");
    engine.save(path);

    LanguageEngine other;
    other.load(path);
    EXPECT_EQ(other.understand("เปิดไฟ").type, IntentType::COMMAND);
    EXPECT_EQ(other.stats()["total_templates"], 15);
    EXPECT_EQ(other.stats()["patterns_learned"], 0);  // counters stay as they were

    const auto text = common::read_text(path);
    ASSERT_TRUE(text);
    // The layout matters to saved files: intents are keyed by their number written as text.
    EXPECT_NE(text->find("\"20\": ["), std::string::npos);
    EXPECT_NE(text->find("เปิดไฟ"), std::string::npos);  // written unescaped

    // In order: text cut off in the middle, a missing "templates" section, an intent number that
    // does not exist, and a pattern that is a number instead of a string.
    const std::vector<std::string> damaged = {
        text->substr(0, text->size() / 2),
        R"({"patterns": {"1": [{"patterns": ["x"]}]}})",
        R"({"patterns": {"77": []}, "templates": {}})",
        R"({"patterns": {"1": [{"patterns": [3]}]}, "templates": {}})",
    };
    for (const auto& bad : damaged) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before load() opens the file.
        std::ofstream(path, std::ios::trunc) << bad;
        EXPECT_ANY_THROW(other.load(path));
        EXPECT_EQ(other.understand("เปิดไฟ").type, IntentType::COMMAND);
        // 115 is the 114 built-in patterns plus the one loaded earlier, so nothing was lost or
        // added by the failed load.
        EXPECT_EQ(other.stats()["total_patterns"], 115);
    }
    EXPECT_ANY_THROW(other.load(root.path() / "missing.json"));
}

// Intent numbers have gaps: 21 is valid but 4 is not, so numbers read from outside need the
// optional result checked.
TEST(LanguageEngineTest, IntentNamesAndDictForm) {
    EXPECT_EQ(intent_name(IntentType::HOW_TO), "how_to");
    EXPECT_EQ(intent_from_number(21), IntentType::ADVICE);
    EXPECT_EQ(intent_from_number(4), std::nullopt);
    EXPECT_EQ(intent_from_name("YES_NO"), IntentType::YES_NO);
    LanguageEngine engine;
    const Json d = engine.understand("hello").to_dict();
    EXPECT_EQ(d["type"], "greeting");
    EXPECT_EQ(d["keywords"], Json::array({"hello"}));
    EXPECT_EQ(d["language"], "en");
}

}  // namespace
}  // namespace pipeline::brain::v2::language
