/*
 * Exercises conversation sessions, the replacement of reference words, the per-user summary store
 * and the one-line session summary. The store tests share a fixture that holds a temporary root
 * and fixes the time zone, so the formatted times are exact. Where a test must prove that
 * something reached the disk, it builds a second UserMemory, whose cache starts empty.
 */
#include "pipeline/brain/v2/knowledge/user_memory.h"

#include <gtest/gtest.h>

#include <ctime>

#include "common/fs.h"
#include "common/settings.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/knowledge/knowledge_test_support.h"

namespace pipeline::brain::v2::knowledge {
namespace {

namespace fs = std::filesystem;

TEST(ConversationTest, ManagerEvictsTheOldestCreatedSession) {
    testing::FakeClock clock;
    ConversationManager m(100, clock.clock());
    auto first = m.get_or_create("s0");
    for (int i = 1; i < 100; ++i) {
        // Moving the clock gives each session its own creation time, so there is exactly one
        // oldest.
        clock.advance(1);
        m.get_or_create("s" + std::to_string(i));
    }
    // Using s0 just before the limit is passed shows that creation time decides who goes, not
    // recent use.
    first->add_user_message("still in use");
    clock.advance(1);
    m.get_or_create("s100");
    EXPECT_EQ(m.session_count(), 100u);
    EXPECT_EQ(m.get("s0"), nullptr);
    EXPECT_NE(m.get("s1"), nullptr);
    EXPECT_TRUE(m.remove("s1"));
    // The second removal finds nothing, since the line above already took s1 out.
    EXPECT_FALSE(m.remove("s1"));
}

TEST(ConversationTest, HistoryIsTrimmedToFiftyMessages) {
    ConversationSession s("x");
    for (int i = 0; i < 30; ++i) {
        s.add_user_message("q" + std::to_string(i), "EXPLAIN", common::Json{{"k", i}},
                           i % 2 ? "odd" : "even");
        s.add_assistant_message("a" + std::to_string(i));
    }
    // Thirty rounds make 60 messages, so the oldest ten, q0 to a4, are dropped. That leaves q5 in
    // front and 25 user turns.
    EXPECT_EQ(s.messages().size(), 50u);
    EXPECT_EQ(s.messages().front().text, "q5");
    EXPECT_EQ(s.turn_count(), 25u);
    EXPECT_EQ(s.topics(), (std::vector<std::string>{"even", "odd"}));
    // Every round sets the same key, so the value of the last round, 29, remains.
    EXPECT_EQ(s.entities()["k"], 29);
    EXPECT_EQ(s.last_intent(), "EXPLAIN");
    EXPECT_EQ(*s.last_assistant_message(), "a29");
    const common::Json c = s.build_context();
    EXPECT_EQ(c["recent_messages"].size(), 6u);
    EXPECT_EQ(c["last_topic"], "odd");
}

TEST(ConversationTest, ReferencesAreResolved) {
    ConversationSession s("r");
    EXPECT_EQ(s.resolve_reference("what is it"), "what is it");  // no topic yet
    s.add_user_message("tell me about Python", "", common::Json::object(), "Python");
    struct Case {
        const char* in;
        const char* out;
    };
    // Among the cases are a capital "It", the phrase "that one", which is replaced as a unit, and
    // Thai words with no spaces around them.
    const std::vector<Case> cases = {
        {"is it fast?", "is Python fast?"},
        {"It is fast", "Python is fast"},
        {"play with words", "play with words"},  // "it" inside "with" stays
        {"compare with it", "compare with Python"},
        {"is that one better", "is Python better"},
        {"มันเร็วไหม มันดีไหม", "Pythonเร็วไหม Pythonดีไหม"},
        {"มันสมองของมัน", "PythonสมองของPython"},  // Thai words match inside longer words
    };
    for (const auto& c : cases) EXPECT_EQ(s.resolve_reference(c.in), c.out) << c.in;
}

TEST(ConversationTest, AReferenceWordCountsOnlyAsAWholeWord) {
    struct Case {
        const char* text;
        bool holds;
    };
    // The last case is Thai without a reference word, so Thai script alone must not count.
    const Case cases[] = {
        {"is it fast?", true},
        {"play with words", false},  // "it" inside "with"
        {"มันเร็วไหม", true},
        {"คูณ 2 ได้เท่าไร", false},
    };
    for (const auto& c : cases) EXPECT_EQ(holds_reference_word(c.text), c.holds) << c.text;
}

class UserMemoryTest : public ::testing::Test {
  protected:
    // Context lines show local time, so the zone is set to UTC; tzset makes the C library pick up
    // the changed variable.
    void SetUp() override {
        root_.set("TZ", "UTC");
        tzset();
    }
    void TearDown() override { tzset(); }
    // All summaries carry the same timestamp, so any order a test sees comes from the order of the
    // saves.
    ConversationSummary summary(const std::string& user, const std::string& session,
                                std::string text = "a summary",
                                std::vector<std::string> topics = {"python"}) {
        ConversationSummary s;
        s.user_id = user;
        s.session_id = session;
        s.summary = std::move(text);
        s.topics = std::move(topics);
        s.timestamp = 1'700'000'000.0;  // 2023-11-14 22:13 UTC
        return s;
    }
    common::testing::TempRoot root_;
};

TEST_F(UserMemoryTest, FileNamesAndSharedFilesKeepUsersApart) {
    UserMemory m;
    EXPECT_EQ(m.directory(), common::pipeline_data_dir() / "user_memory");
    EXPECT_EQ(m.user_file("../x").filename(), "__x.json");
    EXPECT_EQ(m.user_file("a/b").filename(), "a_b.json");
    // Both ids map to a_b.json and use the same session id, so only the comparison of user ids
    // keeps the second save from replacing the first.
    ASSERT_TRUE(m.save_summary(summary("a/b", "s1", "from a slash b")));
    ASSERT_TRUE(m.save_summary(summary("a_b", "s1", "from a underscore b")));
    EXPECT_EQ(m.get_summaries("a_b").size(), 1u);
    EXPECT_EQ(m.get_summaries("a_b")[0].summary, "from a underscore b");
    UserMemory fresh;  // from the file, not the cache
    ASSERT_EQ(fresh.get_summaries("a/b").size(), 1u);
    EXPECT_EQ(fresh.get_summaries("a/b")[0].summary, "from a slash b");
    // With the s1 saved earlier this makes 61 summaries for a_b, enough to trigger the trim.
    for (int i = 0; i < 60; ++i) fresh.save_summary(summary("a_b", "t" + std::to_string(i)));
    // The limit of 100 lies above the cap, so the 50 comes from trimming and not from the limit.
    EXPECT_EQ(fresh.get_summaries("a_b", 100).size(), 50u);
    EXPECT_EQ(fresh.get_summaries("a/b").size(), 1u);  // trimming another id never drops these
    // The shared file has to be rewritten here and not deleted, which the fresh object on the next
    // line confirms.
    EXPECT_TRUE(fresh.clear_user("a_b"));
    EXPECT_EQ(UserMemory().get_summaries("a/b").size(), 1u);
}

TEST_F(UserMemoryTest, ResavingMovesASummaryToTheEndAndBadIdsFail) {
    UserMemory m;
    m.save_summary(summary("u", "s1", "one"));
    m.save_summary(summary("u", "s2", "two"));
    // Saving s1 again removes its first copy and appends the new one, so the order becomes s2, s1.
    m.save_summary(summary("u", "s1", "one again"));
    const auto list = m.get_summaries("u");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].session_id, "s2");
    EXPECT_EQ(list[1].summary, "one again");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(m.save_summary(summary("bad\nid", "s")));
    // 300 letters and ".json" make 305 bytes, over the limit of 255.
    EXPECT_FALSE(m.save_summary(summary(std::string(300, 'x'), "s")));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The newline in the id must appear as \x0a, which keeps the message on one line.
    EXPECT_NE(out.find("[UserMemory] Save failed for bad\\x0aid: "), std::string::npos);
    EXPECT_EQ(m.get_summaries("bad\nid").size(), 1u);  // still served from memory
}

TEST_F(UserMemoryTest, ContextBlock) {
    UserMemory m;
    EXPECT_EQ(m.get_context("nobody"), "");
    // The fourth topic tests the cut to three in the context block, while get_user_topics still
    // returns it.
    m.save_summary(summary("u", "s1", "talked about lists", {"python", "lists", "loops", "extra"}));
    // 150 letters are cut to 100, and the empty topic list brings up the general label.
    m.save_summary(summary("u", "s2", std::string(150, 'z'), {}));
    EXPECT_EQ(m.get_context("u"),
              "เคยคุย:\n[11/14 22:13] python, lists, loops: talked about lists\n[11/14 22:13] ทั่วไป: " +
                  std::string(100, 'z'));
    EXPECT_EQ(m.get_user_topics("u"), (std::vector<std::string>{"python", "lists", "loops", "extra"}));
    // Matches the lower-case topic and text of s1; s2 contains neither, so one result is expected.
    EXPECT_EQ(m.search("u", "LISTS").size(), 1u);
}

TEST_F(UserMemoryTest, DamagedFileIsSetAside) {
    UserMemory m;
    const fs::path file = m.user_file("u");
    // Written before m has looked at this user, so the first read below loads the broken text and
    // not a cached list.
    common::write_atomic(file, "[{broken");
    EXPECT_TRUE(m.get_summaries("u").empty());
    int aside = 0;
    for (const auto& f : fs::directory_iterator(m.directory())) {
        // rfind with position 0 is a prefix test; what follows the prefix is not checked.
        if (f.path().filename().string().rfind("u.json.corrupt-", 0) == 0) ++aside;
    }
    EXPECT_EQ(aside, 1);
    // With the broken file out of the way, a save must create a valid one that a new object can
    // read.
    EXPECT_TRUE(m.save_summary(summary("u", "s")));
    EXPECT_EQ(UserMemory().get_summaries("u").size(), 1u);
}

TEST(SummarizeSessionTest, Parts) {
    auto msg = [](const char* role, const char* text) {
        Message m;
        m.role = role;
        m.text = text;
        return m;
    };
    // Topics alone give no summary: without a user message the result is empty.
    EXPECT_EQ(summarize_session({}, {"x"}), "");
    EXPECT_EQ(summarize_session({msg("assistant", "hi")}, {}), "");
    EXPECT_EQ(
        summarize_session({msg("user", "what is rust"), msg("assistant", "a language")}, {"rust", "lang"}),
        "หัวข้อ: rust, lang | เริ่มจาก: what is rust");
    EXPECT_EQ(summarize_session({msg("user", "first"), msg("user", "last")}, {}),
              "เริ่มจาก: first | จบที่: last");
    // A user message with empty text differs from having none: it yields the general phrase.
    EXPECT_EQ(summarize_session({msg("user", "")}, {}), "บทสนทนาทั่วไป");
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
