/*
 * Exercises the creative engine through its public calls and compares the output with the tables
 * it is built from. The lower layers come first: the syllable scan, the rhyme key, the word bank
 * and its topic lookup. The composer tests then cut a composed text back into stanzas, paragraphs
 * and lines and look them up in the list for their position, so they need not know which template
 * was drawn. Fixed seeds make a failure repeatable. The tests that teach or register rules reuse
 * one composer, so their steps build on each other and the order matters.
 */
#include "pipeline/brain/v2/generate/creative_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/text.h"
#include "pipeline/brain/v2/generate/creative_engine_tables.h"

namespace pipeline::brain::v2::generate {
namespace {

namespace ct = creative_tables;

// Substitutes and strips as the composer does, so the two texts can be compared for equality. Only
// the topic is filled in; a template with a category placeholder would not match its composed
// line.
template <std::size_t N>
bool line_of(const std::string& line, const std::array<std::string_view, N>& list, const std::string& topic) {
    for (auto tpl : list) {
        if (common::strip(common::replace_all(tpl, "{topic}", topic)) == line) return true;
    }
    return false;
}

std::vector<std::string> split_exact(const std::string& s, const std::string& sep) {
    return common::split(s, sep);
}

// The expected numbers are those of the scan, not of speech: Latin text counts 0, and mixed text
// adds up its Thai parts, as in ภูเขาabcสวัสดี with 2 + 3 = 5.
TEST(CreativeEngineTest, SyllablesFollowTheCharacterClassScan) {
    struct Case {
        const char* text;
        int syllables;
    };
    const Case cases[] = {
        {"ภูเขา", 2}, {"สวัสดี", 3}, {"ดอกไม้", 3}, {"ความรัก", 3},   {"น้ำ", 1},          {"เมฆ", 1},
        {"ก", 1},    {"ะ", 0},    {"abc", 0},   {"สวัสดี ครับ", 5}, {"ภูเขาabcสวัสดี", 5}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(count_syllables_thai(c.text), c.syllables) << c.text;
}

TEST(CreativeEngineTest, RhymesAreTheLastTwoThaiCharacters) {
    EXPECT_EQ(auto_rhyme_group("รัก"), "ัก");
    EXPECT_EQ(auto_rhyme_group("ก"), "ก");
    EXPECT_EQ(auto_rhyme_group("love"), "");
    EXPECT_EQ(auto_rhyme_group("รักabc"), "ัก");
    ThaiWordBank bank;
    std::mt19937_64 rng(1);
    RhymeMatcher m(bank, rng);
    EXPECT_TRUE(m.words_rhyme("รัก", "หัก"));
    // ใจ and ไป share a vowel sound but are written with different characters, and the key
    // compares characters.
    EXPECT_FALSE(m.words_rhyme("ใจ", "ไป"));
    // Both keys are empty here, and an empty key must not count as a rhyme.
    EXPECT_FALSE(m.words_rhyme("abc", "xbc"));

    // The matcher was made over an empty bank and sees these words because it holds a reference.
    // All six end in ัก, so รัก has five candidates.
    for (const char* w : {"รัก", "หัก", "พัก", "ตัก", "ชัก", "ทัก"}) bank.add_word(w, {"test"});
    const auto few = m.find_rhyming_words("รัก", 10);
    EXPECT_EQ(few, (std::vector<std::string>{"หัก", "พัก", "ตัก", "ชัก", "ทัก"}));
    EXPECT_EQ(m.find_rhyming_words("รัก", 10, {"หัก"}).size(), 4u);
    // Fewer are asked for than exist, so three of the five are drawn; the set shows that none is
    // drawn twice.
    const auto drawn = m.find_rhyming_words("รัก", 3);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()).size(), 3u);
    for (const auto& w : drawn) EXPECT_NE(std::find(few.begin(), few.end(), w), few.end());
    EXPECT_TRUE(m.find_rhyming_words("love").empty());
}

TEST(CreativeEngineTest, DefaultBankHoldsItsWordsAndCategoriesInOrder) {
    CreativeComposer composer(std::nullopt, 1);
    const common::Json s = composer.stats();
    // The table has 204 rows, but a word listed again shares one entry, which leaves 198.
    EXPECT_EQ(s["word_bank_size"], 198);
    EXPECT_EQ(s["rules_count"], 9);
    EXPECT_EQ(s["known_types"], common::Json({"กลอน 8", "กลอน", "กลอน 6", "เรียงความ", "นิทาน", "บทความ",
                                              "สุภาษิต", "คำคม", "กลอนสุภาพ"}));
    EXPECT_EQ(s["categories"], common::Json({"ธรรมชาติ", "น้ำ", "ภูเขา", "ท้องฟ้า", "ต้นไม้", "สัตว์", "คน", "ครอบครัว",
                                             "อารมณ์_รัก", "อารมณ์_สุข", "อารมณ์_เศร้า", "อารมณ์_หวัง", "กริยา",
                                             "คุณศัพท์", "เวลา", "สถานที่", "สี", "คำเชื่อม"}));
    // A word added again takes its latest entry and is listed again.
    const ThaiWordBank bank = ThaiWordBank::with_defaults();
    // สาย is added under more than one category: its entry shows only the latest, while the
    // earlier category list still holds it.
    ASSERT_NE(bank.entry("สาย"), nullptr);
    EXPECT_EQ(bank.entry("สาย")->categories, std::vector<std::string>{"เวลา"});
    const auto nature = bank.get_by_category("ธรรมชาติ");
    EXPECT_EQ(std::count(nature.begin(), nature.end(), "สาย"), 1);
    const auto time = bank.get_by_category("เวลา");
    EXPECT_EQ(std::count(time.begin(), time.end(), "สาย"), 1);
    EXPECT_EQ(bank.get_by_category("ธรรมชาติ").size(), 15u + 9 + 8 + 8 + 13 + 14);
    const auto one = bank.get_words_with_syllables(1);
    EXPECT_NE(std::find(one.begin(), one.end(), "น้ำ"), one.end());
}

TEST(CreativeEngineTest, TopicsMapToCategories) {
    const ThaiWordBank bank = ThaiWordBank::with_defaults();
    auto words_of = [&](std::vector<std::string> cats) {
        std::set<std::string> out;
        for (const auto& c : cats) {
            for (const auto& w : bank.get_by_category(c)) out.insert(w);
        }
        return out;
    };
    const auto bird = bank.get_by_topic("นก");
    EXPECT_EQ(std::set<std::string>(bird.begin(), bird.end()), words_of({"สัตว์", "ธรรมชาติ", "ท้องฟ้า"}));
    // Equal sizes mean that the list itself had no repeats, which the comparison of sets would
    // hide.
    EXPECT_EQ(std::set<std::string>(bird.begin(), bird.end()).size(), bird.size());
    // No topic row matches this word, so the three default categories apply.
    const auto other = bank.get_by_topic("คอมพิวเตอร์");
    EXPECT_EQ(std::set<std::string>(other.begin(), other.end()), words_of({"ธรรมชาติ", "อารมณ์_สุข", "กริยา"}));
    // A category whose name holds the topic joins in.
    const auto color = bank.get_by_topic("สี");
    EXPECT_TRUE(std::set<std::string>(color.begin(), color.end()).count("แดง"));
    // The order of the categories is checked here as well, unlike in the set comparisons above.
    EXPECT_EQ(topic_to_categories("ฝนตกหนัก"), (std::vector<std::string>{"ธรรมชาติ", "น้ำ", "ท้องฟ้า"}));
}

TEST(CreativeEngineTest, LearningWordsTakesWholeNewThaiRuns) {
    ThaiWordBank bank = ThaiWordBank::with_defaults();
    EXPECT_EQ(bank.learn_words_from_text("hello ทะเล!", {"x"}), 0);
    // The long run begins with the known word ทะเล yet is taken whole, and its second occurrence
    // is no longer new, so the count is 1.
    EXPECT_EQ(bank.learn_words_from_text("ทะเลสีครามสวยงาม ก ทะเลสีครามสวยงาม", {"x", "y"}), 1);
    ASSERT_NE(bank.entry("ทะเลสีครามสวยงาม"), nullptr);
    EXPECT_EQ(bank.entry("ทะเลสีครามสวยงาม")->categories, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(bank.entry("ก"), nullptr);  // a run of one character is not a word
    EXPECT_EQ(bank.total_words(), 199u);
}

TEST(CreativeEngineTest, PoemsFollowTheStanzaPositions) {
    for (uint64_t seed = 0; seed < 12; ++seed) {
        for (const std::string topic : {"ทะเล", ""}) {
            CreativeComposer composer(std::nullopt, seed);
            const std::string shown = topic.empty() ? "ธรรมชาติ" : topic;
            // Three stanzas are the fewest that show a first, a middle and a last one.
            const std::string poem = composer.compose("กลอน 8", topic, 3);
            EXPECT_EQ(poem.find("{topic}"), std::string::npos);
            const auto stanzas = split_exact(poem, "\n\n");
            ASSERT_EQ(stanzas.size(), 3u) << poem;
            std::vector<std::vector<std::string>> lines;
            for (const auto& s : stanzas) {
                lines.push_back(split_exact(s, "  \n"));
                ASSERT_EQ(lines.back().size(), 4u) << s;
            }
            EXPECT_TRUE(line_of(lines[0][0], ct::FIRST_LINE_1, shown));
            EXPECT_TRUE(line_of(lines[0][1], ct::FIRST_LINE_2, shown));
            EXPECT_TRUE(line_of(lines[0][2], ct::FIRST_LINE_3, shown));
            EXPECT_TRUE(line_of(lines[0][3], ct::FIRST_LINE_4, shown));
            EXPECT_TRUE(line_of(lines[1][0], ct::MIDDLE_LINE_1, shown));
            EXPECT_TRUE(line_of(lines[1][1], ct::MIDDLE_LINE_2, shown));
            EXPECT_TRUE(line_of(lines[1][2], ct::MIDDLE_LINE_3, shown));
            EXPECT_TRUE(line_of(lines[1][3], ct::MIDDLE_LINE_4, shown));
            EXPECT_TRUE(line_of(lines[2][0], ct::LAST_LINE_1, shown));
            // The last stanza borrows its second and third lines from the middle lists.
            EXPECT_TRUE(line_of(lines[2][1], ct::MIDDLE_LINE_2, shown));
            EXPECT_TRUE(line_of(lines[2][2], ct::MIDDLE_LINE_3, shown));
            EXPECT_TRUE(line_of(lines[2][3], ct::LAST_LINE_4, shown));
        }
    }
    CreativeComposer a(std::nullopt, 5), b(std::nullopt, 5);
    EXPECT_EQ(a.compose("กลอน 8", "ดาว"), b.compose("กลอน 8", "ดาว"));
}

TEST(CreativeEngineTest, StanzaCountsComeFromTheCallOrTheRule) {
    CreativeComposer composer(std::nullopt, 2);
    EXPECT_EQ(split_exact(composer.compose("กลอน 8", "ดาว", 0), "\n\n").size(), 4u);
    EXPECT_EQ(split_exact(composer.compose("กลอน 6", "ดาว", 1), "\n\n").size(), 1u);
    EXPECT_EQ(composer.rule("กลอน 8")->stanzas, 4);  // the call worked on a copy
    CreativeRule empty;
    // The exact name is found first, the กลอน in it selects verse, and zero stanzas give an empty
    // string.
    empty.stanzas = 0;
    composer.register_rule("กลอนว่าง", empty);
    EXPECT_EQ(composer.compose("กลอนว่าง"), "");
}

TEST(CreativeEngineTest, TooManyStanzasAreRefused) {
    CreativeComposer composer(std::nullopt, 2);
    EXPECT_EQ(split_exact(composer.compose("กลอน", "ดาว", MAX_STANZAS), "\n\n").size(), 50u);
    // The exception is caught by hand, because its message is checked as well as its type.
    try {
        composer.compose("กลอน", "ดาว", 1000000);
        FAIL() << "a million stanzas were accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("limit of 50"), std::string::npos);
    }
}

TEST(CreativeEngineTest, FormNamesFindTheirRules) {
    CreativeComposer composer(std::nullopt, 3);
    // No exact rule: "กลอน" (an alias) is the first registered name inside the form.
    EXPECT_EQ(split_exact(composer.compose("กลอนxyz", "ดาว"), "\n\n").size(), 4u);
    const std::string proverb = composer.compose("สุภาษิต", "ความเพียร");
    // The form has a rule but none of the words that select verse or a tale, so it falls through
    // to an essay. rfind(prefix, 0) == 0 tests the start of the text.
    EXPECT_EQ(proverb.rfind("### ความเพียร\n\n", 0), 0u);
    // No registered name matches โคลง yet, so the result is an essay with the form as its topic.
    const std::string klong = composer.compose("โคลง");
    EXPECT_EQ(klong.rfind("### โคลง\n\n", 0), 0u);
    CreativeRule rule;
    rule.stanzas = 2;
    composer.register_rule("โคลง", rule);
    EXPECT_EQ(split_exact(composer.compose("โคลง", "ฝน"), "\n\n").size(), 2u);
    EXPECT_EQ(composer.known_types().back(), "โคลง");
}

TEST(CreativeEngineTest, EssaysAndTalesKeepTheirShape) {
    for (uint64_t seed = 0; seed < 10; ++seed) {
        CreativeComposer composer(std::nullopt, seed);
        const auto essay = split_exact(composer.compose("เรียงความ"), "\n\n");
        const std::string topic = "สิ่งที่สำคัญในชีวิต";
        // Heading, introduction, two or three bodies and conclusion make 5 or 6 parts; the heading
        // splits off because a blank line follows it.
        ASSERT_GE(essay.size(), 5u);
        ASSERT_LE(essay.size(), 6u);
        EXPECT_EQ(essay[0], "### " + topic);
        EXPECT_TRUE(line_of(essay[1], ct::ESSAY_INTRODUCTIONS, topic));
        // Stops before the conclusion; part 2 corresponds to ESSAY_BODIES[0].
        for (std::size_t i = 2; i + 1 < essay.size(); ++i) {
            EXPECT_EQ(essay[i], common::replace_all(ct::ESSAY_BODIES[i - 2], "{topic}", topic));
        }
        EXPECT_TRUE(line_of(essay.back(), ct::ESSAY_CONCLUSIONS, topic));
        EXPECT_EQ(composer.compose("บทความ", "น้ำ").rfind("### น้ำ\n\n", 0), 0u);

        const auto tale = split_exact(composer.compose("นิทาน"), "\n\n");
        ASSERT_EQ(tale.size(), 5u);
        EXPECT_EQ(tale[0], "**การผจญภัย**");
        auto in_list = [](const std::string& text, auto list) {
            for (auto t : list) {
                if (common::replace_all(t, "{char_name}", "การผจญภัย") == text) return true;
            }
            return false;
        };
        EXPECT_TRUE(in_list(tale[1], ct::TALE_OPENINGS));
        EXPECT_EQ(tale[2], common::replace_all(ct::TALE_MIDDLES[0], "{char_name}", "การผจญภัย"));
        EXPECT_EQ(tale[3], common::replace_all(ct::TALE_MIDDLES[1], "{char_name}", "การผจญภัย"));
        EXPECT_TRUE(in_list(tale[4], ct::TALE_ENDINGS));
    }
}

TEST(CreativeEngineTest, PrinciplesSetTheSharedRule) {
    CreativeComposer composer(std::nullopt, 4);
    composer.learn_from_principle("กลอน 8", "กลอนแปด 4 วรรค 8 คำ");
    for (const char* name : {"กลอน 8", "กลอน", "กลอนสุภาพ"}) {
        EXPECT_EQ(composer.rule(name)->lines_per_stanza, 4) << name;
        EXPECT_EQ(composer.rule(name)->syllables_per_line, 8) << name;
    }
    // A unit counts only after its number, so the leading วรรค is not paired with 12; 3วรรค shows
    // that the blank is optional. The lesson goes to one name and is read through another that
    // shares the rule.
    composer.learn_from_principle("กลอน", "วรรคละ 12 พยางค์ 3วรรค");
    EXPECT_EQ(composer.rule("กลอนสุภาพ")->syllables_per_line, 12);
    EXPECT_EQ(composer.rule("กลอนสุภาพ")->lines_per_stanza, 3);
    // Each text must leave 3 and 12 in place: values just outside 2..8 and 4..12, a run of digits
    // too long to use, and a บท count. ๑๓ is 13 in Thai digits.
    for (const char* text :
         {"9 วรรค", "13 คำ", "1 วรรค", "3 คำ", "99999999999999999999999 วรรค", "6 บท", "๑๓ คำ"}) {
        composer.learn_from_principle("กลอน 8", text);
        EXPECT_EQ(composer.rule("กลอน 8")->lines_per_stanza, 3) << text;
        EXPECT_EQ(composer.rule("กลอน 8")->syllables_per_line, 12) << text;
    }
    composer.learn_from_principle("กลอน 8", "๖ วรรค");  // Thai digits count too
    EXPECT_EQ(composer.rule("กลอน 8")->lines_per_stanza, 6);
    EXPECT_EQ(composer.rule("กลอน 8")->stanzas, 4);

    // A form without an exact rule changes no rule but learns the words.
    const int before = composer.stats()["word_bank_size"];
    // The count 2 is within range, but the name has no rule of its own, so the line count stays at
    // 6.
    composer.learn_from_principle("กลอนใหม่", "กลอนใหม่มี 2 วรรค สัมผัสงดงาม");
    EXPECT_EQ(composer.rule("กลอน 8")->lines_per_stanza, 6);
    EXPECT_GT(composer.stats()["word_bank_size"].get<int>(), before);
    // Copied into a variable so that begin() and end() belong to one object; two stats() calls
    // would return two.
    const auto cats = composer.stats()["categories"];
    EXPECT_NE(std::find(cats.begin(), cats.end(), "หลักการ"), cats.end());
    EXPECT_NE(std::find(cats.begin(), cats.end(), "กลอนใหม่"), cats.end());

    EXPECT_EQ(composer.learn_from_example("นิทาน", "เจ้าหญิงนิทรา"), 1);
    // The word is known by now, so nothing is added.
    EXPECT_EQ(composer.learn_from_example("นิทาน", "เจ้าหญิงนิทรา"), 0);
    const auto after = composer.stats()["categories"];
    EXPECT_NE(std::find(after.begin(), after.end(), "ตัวอย่าง"), after.end());
}

}  // namespace
}  // namespace pipeline::brain::v2::generate
