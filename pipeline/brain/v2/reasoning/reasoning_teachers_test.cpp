/*
 * Runs the teachers against scripted engines, searches and fallbacks, and checks the exact answer
 * maps and the limits at which a reply is refused. In the web tests the method tells who answered:
 * "web_research" for the web, "teacher_roreze3" for the recording fallback. Time is a plain number
 * that the back-off tests move by hand, so nothing waits. The teachers hold references to engines,
 * adapters and scripts owned by the test, so those are declared before the teacher that uses them.
 * One test goes through a real web engine, fed by fake local services.
 */
#include "pipeline/brain/v2/reasoning/reasoning_teachers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "pipeline/brain/v2/reasoning/reasoning_test_support.h"
#include "pipeline/brain/v3/adapter.h"
#include "tools/web_research.h"
#include "tools/web_research_test_support.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;
using testing::RecordingTeacher;

// An answer engine that replies with one scripted text and remembers the question.
class ScriptedAnswerEngine : public v3::AnswerEngine {
  public:
    // `seen` is not owned and must outlive the engine; every ask overwrites it.
    ScriptedAnswerEngine(std::string reply, std::string* seen, double confidence = 0.9)
        : reply_(std::move(reply)), seen_(seen), confidence_(confidence) {}
    v3::RorezE3Result ask(const std::string& question, const std::string&) override {
        *seen_ = question;
        // The question is recorded before this throw, so a test can check what was asked even when
        // the engine fails. The text "<throw>" is a signal to this class and is never returned as
        // a reply.
        if (reply_ == "<throw>") throw std::runtime_error("engine broke");
        v3::RorezE3Result r;
        r.answer = reply_;
        r.confidence = confidence_;
        return r;
    }
    Json health() override { return Json::object(); }
    Json stats() override { return Json::object(); }

  private:
    std::string reply_;
    std::string* seen_;
    double confidence_;
};

// Joins n copies of the unit; with a single Thai letter that makes n characters but 3n bytes of
// UTF-8, which tells a character count from a byte count.
std::string repeat_text(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(GPT4oTeacherTest, RepliesOfTenCharactersOrMoreAreAnswers) {
    struct Case {
        std::string reply;
        std::string context;
        bool answered;
        std::string question;
        std::string answer;
    };
    // The limit is tried from both sides. Nine Thai letters are 27 bytes and would pass a byte
    // count, but must be refused. The padded "123456789" is 13 characters long and only 9 after
    // stripping, so it is refused too, while the padded ten-character reply comes back without its
    // padding.
    const std::vector<Case> cases = {
        {"123456789", "", false, "q?", ""},
        {"1234567890", "", true, "q?", "1234567890"},
        {repeat_text("ก", 9), "", false, "q?", ""},  // characters, not bytes
        {repeat_text("ก", 10), "", true, "q?", repeat_text("ก", 10)},
        {"   1234567890 \n", "", true, "q?", "1234567890"},
        {"  123456789  ", "", false, "q?", ""},
        {"long enough reply", "keywords: ['x']", true, "q?\n\nContext: keywords: ['x']", "long enough reply"},
        {"<throw>", "", false, "q?", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string seen;
        // A new adapter for each case, so no state of an earlier reply or failure reaches the next
        // one.
        v3::RorezE3Adapter adapter([&] { return std::make_unique<ScriptedAnswerEngine>(c.reply, &seen); });
        GPT4oTeacher teacher([&adapter]() -> v3::RorezE3Adapter& { return adapter; });
        const auto got = teacher.ask("q?", c.context);
        // Checked for refused replies as well: the question must have reached the engine, so the
        // refusal is about the reply.
        EXPECT_EQ(seen, c.question);
        ASSERT_EQ(got.has_value(), c.answered);
        if (!got) continue;
        // The engine here says nothing of where its reply came from: the answer gate will refuse it.
        EXPECT_EQ(*got, (Json{{"method", "teacher_roreze3"},
                              {"answer", c.answer},
                              {"explanation", c.answer},
                              {"steps", Json::array({c.answer})},
                              {"provenance", {{"kind", "unknown"}}}}));
    }
}

TEST(GPT4oTeacherTest, UnsureRepliesAndApologiesAreNoAnswers) {
    struct Case {
        std::string reply;
        double confidence;
        bool answered;
    };
    // The first three rows differ in confidence alone: 0.3 is still refused, 0.5 is taken. The
    // apologies are refused in spite of 0.85 and 0.9, one of them behind leading blanks, so the
    // check must see the stripped text. The last row has the no-data wording in mid-sentence and
    // is a proper answer.
    const std::vector<Case> cases = {
        {"Python is a programming language.", 0.0, false},
        {"Python is a programming language.", 0.3, false},
        {"Python is a programming language.", 0.5, true},
        {"ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ \"python\" ครับ", 0.85, false},
        {"  ยังไม่พบข้อมูลที่ตรงกับคำถามนี้ครับ", 0.9, false},
        {"ผมคิดว่ายังไม่มีข้อมูลเพียงพอ แต่ Python คือภาษาโปรแกรม", 0.5, true},  // the head must lead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply + " @" + std::to_string(c.confidence));
        std::string seen;
        v3::RorezE3Adapter adapter(
            [&] { return std::make_unique<ScriptedAnswerEngine>(c.reply, &seen, c.confidence); });
        GPT4oTeacher teacher([&adapter]() -> v3::RorezE3Adapter& { return adapter; });
        EXPECT_EQ(teacher.ask("what is python?", "").has_value(), c.answered);
    }
}

// The accessor throws each time it is called, so a count of one after two asks shows that the
// second ask never reached it.
TEST(GPT4oTeacherTest, FailedAdapterFetchIsLatched) {
    int fetches = 0;
    GPT4oTeacher teacher([&fetches]() -> v3::RorezE3Adapter& {
        ++fetches;
        throw std::runtime_error("no engine here");
    });
    EXPECT_FALSE(teacher.ask("first").has_value());
    EXPECT_FALSE(teacher.ask("second").has_value());
    EXPECT_EQ(fetches, 1);
}

// Builds a search result from (url, domain) pairs. The failed-services flag keeps its default, so
// a test about that flag sets it itself.
tools::ResearchResult research_of(const std::string& answer, double confidence,
                                  std::vector<std::pair<std::string, std::string>> sources = {}) {
    tools::ResearchResult r;
    r.answer = answer;
    r.confidence = confidence;
    // A simple two-way grade for the tests: 0.95 gives "likely", 0.5 gives "uncertain".
    r.quality_level = confidence >= 0.75 ? "likely" : "uncertain";
    for (auto& [url, domain] : sources) {
        tools::SearchResult s;
        s.url = url;
        s.domain = domain;
        r.sources.push_back(s);
    }
    // Counts the sources as they are; repeated or empty domains are not taken out.
    r.unique_domains = static_cast<int>(r.sources.size());
    return r;
}

// A teacher whose research is scripted, over a fallback that records what reaches it.
struct ScriptedWeb {
    // Needed only because the factory must return a reference; the scripted research ignores it.
    tools::WebResearchEngine engine{tools::WebResearchOptions{}};
    std::shared_ptr<RecordingTeacher> fallback =
        std::make_shared<RecordingTeacher>(Json{{"method", "teacher_roreze3"}, {"answer", "from the fallback"}});
    // Must be set before the first ask. Calling an empty std::function throws, and the teacher
    // would take that for a failed search.
    std::function<tools::ResearchResult(const std::string&)> script;
    std::vector<std::string> queries;
    // The teacher's clock in seconds; a test moves it by assignment.
    double now = 1000.0;

    WebResearchTeacher teacher() {
        // The teacher holds a mutex and can be neither copied nor moved, so it has to be built
        // directly in the return statement. Its functions capture `this`: the ScriptedWeb must
        // stay in place and outlive the teacher.
        return WebResearchTeacher(
            fallback, [this]() -> tools::WebResearchEngine& { return engine; },
            [this](tools::WebResearchEngine&, const std::string& q) {
                queries.push_back(q);
                return script(q);
            },
            [this] { return now; });
    }
};

TEST(WebResearchTeacherTest, AnswersLongerThanThirtyCharactersAtHalfConfidenceAreTaken) {
    struct Case {
        int chars;
        double confidence;
        bool from_web;
    };
    // Each limit is missed once by the smallest step while the other is met: 30 characters at 0.9,
    // then 31 characters at 0.49. The row with 31 characters at 0.5 sits on both limits and
    // passes.
    for (const Case& c : std::vector<Case>{{30, 0.9, false}, {31, 0.5, true}, {31, 0.49, false}, {40, 0.95, true}}) {
        SCOPED_TRACE(std::to_string(c.chars) + " " + std::to_string(c.confidence));
        ScriptedWeb web;
        const std::string answer = repeat_text("ข", c.chars);
        web.script = [&](const std::string&) { return research_of(answer, c.confidence); };
        WebResearchTeacher teacher = web.teacher();
        const auto got = teacher.ask("question");
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ((*got)["method"], c.from_web ? "web_research" : "teacher_roreze3");
        // A web answer must leave the fallback unasked; a refused one asks it exactly once.
        EXPECT_EQ(web.fallback->calls(), c.from_web ? 0u : 1u);
        if (c.from_web) {
            EXPECT_EQ((*got)["answer"], answer);  // no sources, no source line
        }
    }
}

TEST(WebResearchTeacherTest, SourceLineNamesTheFirstThreeDomainsSkippingEmptyOnes) {
    ScriptedWeb web;
    const std::string answer = "An answer that is clearly longer than thirty characters.";
    web.script = [&](const std::string&) {
        // Six sources, the second one empty. The domain window covers the first three and so names
        // a and c, without moving on to d. The URL window covers the first five and gives four
        // URLs; the sixth source is in neither.
        return research_of(answer, 0.95,
                           {{"https://a.example/1", "a.example"},
                            {"", ""},
                            {"https://c.example/3", "c.example"},
                            {"https://d.example/4", "d.example"},
                            {"https://e.example/5", "e.example"},
                            {"https://f.example/6", "f.example"}});
    };
    WebResearchTeacher teacher = web.teacher();
    const auto got = teacher.ask("what is it", "keywords: ['it']");
    ASSERT_TRUE(got.has_value());
    const std::string text = answer + "\n\nแหล่งอ้างอิง: a.example, c.example";
    EXPECT_EQ(*got, (Json{{"method", "web_research"},
                          {"answer", text},
                          {"explanation", text},
                          {"steps", Json::array({text})},
                          {"provenance", {{"kind", "knowledge"}, {"entry_id", "web_research"}}},
                          {"confidence", 0.95},
                          {"quality", "likely"},
                          {"sources", {"https://a.example/1", "https://c.example/3", "https://d.example/4",
                                       "https://e.example/5"}}}));
    // Problem and context reach the search as one query, joined by a space.
    EXPECT_EQ(web.queries, (std::vector<std::string>{"what is it keywords: ['it']"}));
}

TEST(WebResearchTeacherTest, ResearchThatThrowsBacksOffForThreeHundredSeconds) {
    ScriptedWeb web;
    bool raise = true;
    web.script = [&](const std::string&) -> tools::ResearchResult {
        if (raise) throw std::runtime_error("network down");
        return research_of("A web answer that is longer than thirty characters.", 0.95);
    };
    WebResearchTeacher teacher = web.teacher();
    EXPECT_EQ((*teacher.ask("q"))["method"], "teacher_roreze3");
    // The web works again from here on, so the next fallback answer can only come from the
    // back-off.
    raise = false;
    web.now += 299.9;
    EXPECT_EQ((*teacher.ask("q"))["method"], "teacher_roreze3");
    EXPECT_EQ(web.queries.size(), 1u);  // the back-off never touched the web
    // The clock now stands 300 seconds after the failure, and the back-off holds only below that.
    web.now += 0.1;
    EXPECT_EQ((*teacher.ask("q"))["method"], "web_research");
    EXPECT_EQ(web.queries.size(), 2u);

    // A low-quality result is no failure: the very next ask researches again.
    ScriptedWeb low;
    // Ten characters at confidence 0.1 miss both limits, yet the search itself went through.
    low.script = [&](const std::string&) { return research_of("too little", 0.1); };
    WebResearchTeacher low_teacher = low.teacher();
    low_teacher.ask("q");
    low_teacher.ask("q");
    EXPECT_EQ(low.queries.size(), 2u);
    EXPECT_EQ(low.fallback->calls(), 2u);

    // Without a fallback a refused ask gives nothing.
    WebResearchTeacher alone(nullptr, [&web]() -> tools::WebResearchEngine& { return web.engine; },
                             [](tools::WebResearchEngine&, const std::string&) -> tools::ResearchResult {
                                 throw std::runtime_error("down");
                             });
    EXPECT_FALSE(alone.ask("q").has_value());
}

TEST(WebResearchTeacherTest, AResultWhoseServicesAllFailedBacksOffButOneThatFoundNothingDoesNot) {
    for (const bool failed : {true, false}) {
        ScriptedWeb web;
        web.script = [&](const std::string&) {
            // Both rounds return the same empty answer at confidence 0.0; the flag alone decides
            // whether the next ask searches.
            tools::ResearchResult r = research_of("", 0.0);
            r.services_failed = failed;
            return r;
        };
        WebResearchTeacher teacher = web.teacher();
        teacher.ask("q");
        // Half of the 300 seconds, so a back-off is still running if one was started.
        web.now += 150;
        teacher.ask("q");
        EXPECT_EQ(web.queries.size(), failed ? 1u : 2u) << failed;
        // Neither round has a usable web answer, so the fallback is asked both times, back-off or
        // not.
        EXPECT_EQ(web.fallback->calls(), 2u);
    }
}

TEST(WebResearchTeacherTest, FailedEngineLoadFallsBackAndIsTriedAgain) {
    ScriptedWeb web;
    int loads = 0;
    web.script = [](const std::string&) { return research_of("A web answer that is longer than thirty.", 0.8); };
    WebResearchTeacher teacher(
        web.fallback,
        [&]() -> tools::WebResearchEngine& {
            // Only the first load fails. The second ask follows at once and must load again,
            // because a failed load starts no back-off.
            if (++loads == 1) throw std::runtime_error("not built");
            return web.engine;
        },
        [&web](tools::WebResearchEngine&, const std::string& q) { return web.script(q); });
    EXPECT_EQ((*teacher.ask("q"))["method"], "teacher_roreze3");
    EXPECT_EQ((*teacher.ask("q"))["method"], "web_research");
    EXPECT_EQ((*teacher.ask("q"))["method"], "web_research");
    // Three asks, two loads: the third ask reuses the engine kept by the second.
    EXPECT_EQ(loads, 2);
}

TEST(WebResearchTeacherTest, ResearchesThroughTheRealEngineOnLoopback) {
    tools::testing::Rig rig;
    const std::string query = "photosynthesis energy";
    rig.fake.add_search_hits("th-th", query,
                             tools::testing::hits_on(8, "Photosynthesis turns light into chemical energy in plants"));
    auto engine = rig.engine();
    // No research function is given, so this runs the default one, `smart_research`, on the real
    // engine.
    WebResearchTeacher teacher(std::make_shared<RecordingTeacher>(),
                               [&engine]() -> tools::WebResearchEngine& { return *engine; });
    const auto got = teacher.ask(query);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)["method"], "web_research");
    EXPECT_EQ((*got)["quality"], "fact");
    const std::string text = (*got)["answer"];
    EXPECT_NE(text.find("Photosynthesis turns light"), std::string::npos);
    EXPECT_NE(text.find("\n\nแหล่งอ้างอิง: site"), std::string::npos) << text;
    // Five is the teacher's own cap on URLs, although eight hits were asked for.
    EXPECT_EQ((*got)["sources"].size(), 5u);
    // Shows that the search went to the fake service.
    EXPECT_GT(rig.fake.count(tools::testing::Fake::Service::Search), 0u);
}

TEST(MockTeacherTest, FirstAddedKeywordFoundCaseInsensitivelyAnswers) {
    MockTeacher teacher;
    teacher.add_answer("Sort", {{"method", "sorting"}, {"answer", 1}});
    teacher.add_answer("list", {{"method", "listing"}, {"answer", 2}});
    // Both keywords occur and "list" even stands first in the problem, but "Sort" was added first
    // and wins.
    EXPECT_EQ((*teacher.ask("a LIST to sort"))["method"], "sorting");
    EXPECT_EQ((*teacher.ask("make a List"))["method"], "listing");
    EXPECT_FALSE(teacher.ask("nothing here").has_value());
    // The base teacher gives nothing, with a context as well.
    EXPECT_FALSE(Teacher().ask("anything", "at all").has_value());
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
