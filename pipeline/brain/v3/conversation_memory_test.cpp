/*
 * Drives the conversation memory through its public calls on a clock the tests move by hand, then
 * checks both what a session returns and what is left in the summaries file. The fixture builds
 * each memory around its own time value, so a test ages sessions by adding seconds and then
 * touching one again. Expiry and the session cap are seen twice: in the emptied or missing session
 * and in the JSON lines read back from disk. Pronoun replacement is checked on its own with a case
 * table and again through a session's topic.
 */
#include "pipeline/brain/v3/conversation_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "common/settings.h"
#include "common/test_support.h"
#include "common/text.h"

namespace pipeline::brain::v3 {
namespace {

// The clock handed to a memory captures this fixture, so a memory made here must not outlive the
// test that made it.
class ConversationMemoryTest : public ::testing::Test {
  protected:
    ConversationMemory make(std::size_t max_turns = 20, double ttl = 1800, std::size_t max_sessions = 5000,
                            std::uintmax_t summary_max = DEFAULT_SUMMARY_MAX_BYTES) {
        MemoryOptions options;
        // The time is read at each call rather than copied, so raising now_ also ages the sessions
        // of a memory that already exists.
        options.clock = [this] { return now_; };
        options.summary_max_bytes = summary_max;
        // With summaries_path left empty, the memory works out the default path at each write,
        // which is the same path summaries() builds.
        return ConversationMemory(max_turns, ttl, max_sessions, options);
    }

    std::filesystem::path summaries() const { return common::brain_data_dir() / SESSION_SUMMARIES_FILE; }

    std::vector<common::Json> summary_lines() const {
        std::vector<common::Json> out;
        // A file that was never written reads as empty text, so a test sees zero lines instead of
        // a failure.
        const std::string text = common::read_text(summaries()).value_or("");
        for (const auto& line : common::split(text, "\n")) {
            // The newline that ends the last record leaves an empty piece after the split, which
            // is not JSON and has to be passed over.
            if (!line.empty()) out.push_back(common::parse_json(line));
        }
        return out;
    }

    common::testing::TempRoot root_;
    double now_ = 1'800'000'000.0;
};

TEST_F(ConversationMemoryTest, RemembersTopicEntitiesAndTheLastExchange) {
    auto memory = make();
    EXPECT_FALSE(memory.get_last_turn("s1").has_value());

    memory.add_user_turn("s1", "ทุเรียนคืออะไร", "define", "ทุเรียน", {"ทุเรียน"});
    auto last = memory.get_last_turn("s1");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->question, "ทุเรียนคืออะไร");
    EXPECT_EQ(last->answer, "");

    memory.add_bot_turn("s1", "ทุเรียนเป็นผลไม้ครับ", "ทุเรียน");
    memory.add_user_turn("s1", "ราคาเท่าไหร่", "factual", "", {"ราคา", "ทุเรียน"});
    memory.add_bot_turn("s1", "ประมาณกิโลละ 150 บาทครับ");
    last = memory.get_last_turn("s1");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->question, "ราคาเท่าไหร่");
    EXPECT_EQ(last->answer, "ประมาณกิโลละ 150 บาทครับ");
    EXPECT_EQ(last->intent, "factual");
    // The topic of the exchange is the one given with that turn, here none, while the session's
    // current topic checked below lives on from the earlier turns.
    EXPECT_EQ(last->topic, "");

    // An empty topic keeps the current one; entities stay distinct in order of first mention.
    EXPECT_EQ(memory.get_topic("s1"), "ทุเรียน");
    EXPECT_EQ(memory.get_session("s1").entities, (std::vector<std::string>{"ทุเรียน", "ราคา"}));
    EXPECT_EQ(memory.get_recent_context("s1", 2), "User: ราคาเท่าไหร่\nBot: ประมาณกิโลละ 150 บาทครับ");
}

TEST_F(ConversationMemoryTest, KeepsOnlyTheLastTurnsAndCutsContextLines) {
    auto memory = make(3);
    // Five turns against a limit of three drop numbers 0 and 1, so the oldest one left is number
    // 2.
    for (int i = 0; i < 5; ++i) memory.add_user_turn("s", "คำถาม " + std::to_string(i));
    const Session& s = memory.get_session("s");
    ASSERT_EQ(s.turns.size(), 3u);
    EXPECT_EQ(s.turns.front().text, "คำถาม 2");

    memory.add_bot_turn("s", std::string(150, 'x'));
    EXPECT_EQ(memory.get_recent_context("s", 1), "Bot: " + std::string(100, 'x'));
}

TEST_F(ConversationMemoryTest, OutsideTextIsBoundedWhenStored) {
    auto memory = make();
    std::vector<std::string> entities;
    for (int i = 0; i < 300; ++i) entities.push_back("e" + std::to_string(i));
    memory.add_user_turn("s", std::string(5000, 'q'), "factual", std::string(500, 't'), entities);
    const Session& s = memory.get_session("s");
    // The filler letters take one byte each, so the byte size equals the length in code points
    // that the limit is set in.
    EXPECT_EQ(s.turns.back().text.size(), MAX_TURN_TEXT);
    EXPECT_EQ(common::cp_length(s.current_topic), MAX_TOPIC_TEXT);
    EXPECT_EQ(s.entities.size(), MAX_SESSION_ENTITIES);
    // The first mentions are the ones kept: e0 to e99 stay and e100 onwards are not remembered.
    EXPECT_EQ(s.entities.front(), "e0");
}

TEST_F(ConversationMemoryTest, EmptyIdIsTheSharedDefaultSession) {
    auto memory = make();
    memory.add_user_turn("", "ทุเรียนอร่อยไหม", "factual", "ทุเรียน");
    EXPECT_EQ(memory.get_topic("default"), "ทุเรียน");
    EXPECT_EQ(memory.get_session("").session_id, "default");
}

TEST_F(ConversationMemoryTest, LongIdsKeepSessionsOfTheirOwn) {
    auto memory = make();
    // Both ids are 200 characters long and differ only in the last one, so a key made by cutting
    // them to 128 would put both in one session.
    const std::string a(200, 'a');
    const std::string b = std::string(199, 'a') + "b";
    memory.add_user_turn(a, "ทุเรียนอร่อยไหม", "factual", "ทุเรียน");
    memory.add_user_turn(b, "มังคุดอร่อยไหม", "factual", "มังคุด");
    EXPECT_EQ(memory.get_topic(a), "ทุเรียน");
    EXPECT_EQ(memory.get_topic(b), "มังคุด");
    // The shared default session must stay untouched, which shows that an over-long id does not
    // fall back to it.
    EXPECT_EQ(memory.get_topic(""), "");
    // The replacement puts a blank on both sides of the topic; the leading one is trimmed off and
    // the one before the next word stays.
    EXPECT_EQ(memory.resolve_pronoun("มันแพงไหม", b), "มังคุด แพงไหม");
    // The stored key is bounded whatever the caller sent; an id at the limit is kept as given.
    EXPECT_LE(memory.get_session(a).session_id.size(), MAX_SESSION_ID_LENGTH);
    const std::string at_limit(MAX_SESSION_ID_LENGTH, 'c');
    EXPECT_EQ(memory.get_session(at_limit).session_id, at_limit);
}

TEST_F(ConversationMemoryTest, IdleSessionComesBackEmptyAndLeavesItsSummary) {
    auto memory = make();
    memory.add_user_turn("s", "ทุเรียนคืออะไร", "define", "ทุเรียน", {"ทุเรียน"});
    memory.add_bot_turn("s", "ผลไม้ครับ", "ทุเรียน");
    memory.add_user_turn("one", "สวัสดี", "greeting");

    // One second past the time to live of 1800, since a session expires only when idle for more
    // than that.
    now_ += 1801;
    const Session& s = memory.get_session("s");
    EXPECT_TRUE(s.turns.empty());
    EXPECT_EQ(s.current_topic, "");
    EXPECT_TRUE(s.entities.empty());
    // A session of a single turn leaves no summary line.
    EXPECT_TRUE(memory.get_session("one").turns.empty());

    const auto lines = summary_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["session_id"], "s");
    // The two turns are the user's and the bot's; the greeting belongs to another session and is
    // not counted here.
    EXPECT_EQ(lines[0]["turns"], 2);
    EXPECT_EQ(lines[0]["topics"], common::Json::array({"ทุเรียน"}));
    EXPECT_EQ(lines[0]["intents"], common::Json::array({"define"}));
    EXPECT_EQ(lines[0]["entities"], common::Json::array({"ทุเรียน"}));
    EXPECT_EQ(lines[0]["last_topic"], "ทุเรียน");
    // The summary carries the time it was written, not the time of the session's last turn, which
    // is 1801 seconds earlier.
    EXPECT_DOUBLE_EQ(lines[0]["timestamp"].get<double>(), now_);
    // Non-ASCII is written as it is.
    EXPECT_NE(common::read_text(summaries())->find("ทุเรียน"), std::string::npos);
}

TEST_F(ConversationMemoryTest, SweepRemovesIdleAndOldestSessionsBeyondTheCap) {
    auto memory = make(20, 1800, 3);
    for (int i = 0; i < 5; ++i) {
        // A second between sessions gives each its own last activity, so s0 and s1 are clearly the
        // two oldest when the cap of 3 is applied.
        now_ += 1;
        memory.add_user_turn("s" + std::to_string(i), "คำถาม", "factual", "t" + std::to_string(i));
        memory.add_bot_turn("s" + std::to_string(i), "คำตอบครับ");
    }
    // Every hundredth access sweeps; keep touching the newest session until one does.
    while (memory.session_count() > 3) memory.get_topic("s4");
    EXPECT_EQ(memory.session_count(), 3u);
    EXPECT_EQ(memory.get_topic("s4"), "t4");
    EXPECT_EQ(memory.get_topic("s2"), "t2");
    const auto lines = summary_lines();
    ASSERT_EQ(lines.size(), 2u);
    // Joining the two ids checks the order as well as the names: the oldest session is summarised
    // first.
    EXPECT_EQ(lines[0]["session_id"].get<std::string>() + lines[1]["session_id"].get<std::string>(), "s0s1");
}

TEST_F(ConversationMemoryTest, SummariesFileIsCutBackToItsNewestLines) {
    // A time to live of 10 seconds and a file bound of 2000 bytes let a short loop expire many
    // sessions and overrun the file.
    auto memory = make(20, 10, 5000, 2000);
    for (int i = 0; i < 60; ++i) {
        const std::string id = "session-" + std::to_string(i);
        memory.add_user_turn(id, "คำถาม", "factual", "หัวข้อ");
        memory.add_bot_turn(id, "คำตอบครับ");
        now_ += 11;
        // Eleven seconds exceed the time to live, so this access writes the session's summary;
        // each round adds one line, stamped 11 seconds after the previous one.
        memory.get_session(id);
    }
    EXPECT_LE(std::filesystem::file_size(summaries()), 2000u);
    const auto lines = summary_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["session_id"], "session-59");
    // Several lines must survive, so emptying the file or keeping just the newest line would not
    // pass.
    EXPECT_GT(lines.size(), 3u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Strictly rising times show that the cut keeps the remaining lines in written order, with
        // no line repeated.
        EXPECT_LT(lines[i - 1]["timestamp"].get<double>(), lines[i]["timestamp"].get<double>());
    }
}

TEST_F(ConversationMemoryTest, SummaryWriteFailureDoesNotFailTheCaller) {
    MemoryOptions options;
    options.clock = [this] { return now_; };
    // A folder where the file should be: the append fails.
    options.summaries_path = root_.path() / "blocked";
    std::filesystem::create_directories(options.summaries_path);
    ConversationMemory memory(20, 10, 5000, options);
    memory.add_user_turn("s", "a");
    memory.add_bot_turn("s", "b");
    now_ += 11;
    // The summary is written during this call, so an error from the append would surface here; the
    // session must still come back emptied.
    EXPECT_NO_THROW(memory.get_session("s"));
    EXPECT_TRUE(memory.get_session("s").turns.empty());
}

TEST(PronounTest, ReplacesWholeWordPronounsOnly) {
    struct Case {
        const char* text;
        const char* topic;
        const char* resolved;
    };
    const Case cases[] = {
        {"มันอร่อยไหม", "ทุเรียน", "ทุเรียน อร่อยไหม"},
        {"แล้วมันล่ะ", "ทุเรียน", "แล้ว ทุเรียน ล่ะ"},
        {"ตัวนั้นราคาเท่าไหร่", "iPhone", "iPhone ราคาเท่าไหร่"},
        {"สิ่งนั้นคืออะไร", "AI", "AI คืออะไร"},
        {"มันกับตัวนั้นต่างกันไหม", "แมว", "แมว กับ แมว ต่างกันไหม"},
        // Letters of the pronoun inside a longer word are not the pronoun.
        {"น้ำมันแพงไหม", "รถยนต์", "น้ำมันแพงไหม"},
        {"มันฝรั่งทอดอร่อย", "อาหาร", "มันฝรั่งทอดอร่อย"},
        {"ไขมันในเลือดสูง", "สุขภาพ", "ไขมันในเลือดสูง"},
        {"ภาษาเยอรมันยากไหม", "ภาษา", "ภาษาเยอรมันยากไหม"},
        {"มันใช้น้ำมันเยอะไหม", "รถกระบะ", "รถกระบะ ใช้น้ำมันเยอะไหม"},
        // A topic holding a pronoun's letters is not replaced again.
        {"มันแพงไหม", "น้ำมัน", "น้ำมัน แพงไหม"},
        {"ไม่มีสรรพนาม", "หัวข้อ", "ไม่มีสรรพนาม"},
    };
    for (const auto& c : cases) {
        // replace_pronouns itself does not trim, so a pronoun at the start leaves a leading blank
        // that is stripped before comparing. The case text is printed on failure to tell the rows
        // apart.
        EXPECT_EQ(common::strip(replace_pronouns(c.text, c.topic)), c.resolved) << c.text;
    }
}

TEST_F(ConversationMemoryTest, ResolvePronounNeedsATopic) {
    auto memory = make();
    EXPECT_EQ(memory.resolve_pronoun("มันอร่อยไหม", "s"), "มันอร่อยไหม");
    memory.add_user_turn("s", "ทุเรียนคืออะไร", "define", "ทุเรียน");
    EXPECT_EQ(memory.resolve_pronoun("มันอร่อยไหม", "s"), "ทุเรียน อร่อยไหม");
    // A topic belongs to its session: one set in "s" must not resolve a pronoun asked in "other".
    EXPECT_EQ(memory.resolve_pronoun("มันอร่อยไหม", "other"), "มันอร่อยไหม");
}

}  // namespace
}  // namespace pipeline::brain::v3
