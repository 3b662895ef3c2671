/*
 * These cases drive the learner through its public calls and check the store, the counters, the
 * queue and the log. Without workers, learning runs on the calling thread, so results can be read
 * straight after each call. One case starts the workers, polls the counters until the queued
 * messages are learned, and stops the workers before it reads the store.
 */
#include "pipeline/brain/v2/knowledge/background_learner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pipeline/brain/v2/knowledge/knowledge_test_support.h"

namespace pipeline::brain::v2::knowledge {
namespace {

using testing::LogCapture;

TEST(BackgroundLearnerTest, TopicChangesQueueTheOldTopicsSummary) {
    BackgroundLearner l;
    l.learn_hot("python programming language");
    EXPECT_EQ(l.queue_size(), 0u);             // first message: a change, but no previous topic
    l.learn_hot("python programming tricks");  // 2 of 4 keywords shared: same topic
    EXPECT_EQ(l.queue_size(), 0u);
    l.learn_hot("cooking pasta python dinner");  // 1 of 6 shared, under a fifth
    ASSERT_EQ(l.queue_size(), 1u);
    l.learn_hot("the is a");  // no keywords at all: a change too
    EXPECT_EQ(l.queue_size(), 2u);

    // A second learner starts with an empty queue. Its third message shares no keyword with the
    // first two, so exactly one WARM event is queued and process_queue returns 1.
    BackgroundLearner probe;
    probe.learn_hot("python programming language");
    probe.learn_hot("python programming tricks");
    probe.learn_hot("cooking pasta dinner");
    EXPECT_EQ(probe.process_queue(), 1);
    const auto warm = probe.knowledge().get_by_type("fact");
    // The flag keeps the loop from passing without having compared anything, as it would if no
    // warm node had been stored.
    bool found = false;
    for (const auto& n : warm) {
        if (n.source != "warm_learning") continue;
        found = true;
        // A queued WARM event is learned as a topic of one message: its own summary text.
        const std::string summary =
            summarize_messages({"python programming language", "python programming tricks"});
        EXPECT_EQ(n.content, summarize_messages({summary}));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(
        summarize_messages({"python programming language", "python programming tricks"}),
        "Topic: python, programming, language, tricks. Start: python programming language | End: python "
        "programming tricks");
}

TEST(BackgroundLearnerTest, FactPatterns) {
    // The expected types stand in the order of the pattern table, not of the text; a null subject
    // skips the subject check.
    struct Case {
        const char* text;
        std::vector<std::string> types;
        const char* subject;
    };
    // The subject ends at the first keyword of its own pattern. In the second case "is" gives "The
    // dog" with "big and has fur", while "has" gives "The dog is big and" with "fur".
    const std::vector<Case> cases = {
        {"กรุงเทพ คือ เมืองหลวง", {"definition"}, "กรุงเทพ"},
        {"The dog is big and has fur", {"definition", "property"}, "The dog"},
        {"x is y", {}, nullptr},
        {"Heat CAUSES expansion", {"causation"}, "Heat"},
        {"The tower located in Paris", {"location"}, "The tower"},
    };
    for (const auto& c : cases) {
        const auto facts = extract_learner_facts(c.text);
        std::vector<std::string> types;
        for (const auto& f : facts) types.push_back(f.fact_type);
        EXPECT_EQ(types, c.types) << c.text;
        if (c.subject != nullptr && !facts.empty()) { EXPECT_EQ(facts[0].subject, c.subject) << c.text; }
    }
    // Both facts carry the whole stripped message as content, so the store ends up with two nodes
    // of equal text that differ in their tags.
    BackgroundLearner l;
    EXPECT_EQ(l.learn_hot("  The dog is big and has fur  "), 2);
    const auto nodes = l.knowledge().get_all();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].content, "The dog is big and has fur");
    EXPECT_EQ(nodes[1].content, nodes[0].content);
    EXPECT_EQ(nodes[0].tags, (std::vector<std::string>{"The dog", "definition"}));
    EXPECT_DOUBLE_EQ(nodes[0].confidence, 0.6);
    EXPECT_EQ(l.get_stats().facts_extracted, 2);
}

TEST(BackgroundLearnerTest, CoolLearningFindsFrequentKeywordsAndSubjects) {
    BackgroundLearner l;
    // "apple" occurs four times in each message, which gives the count of 8 checked below; red,
    // fruit and seeds occur once each and get no frequency node.
    const int added = l.learn_cool(std::vector<std::string>{"apple apple apple apple is red fruit",
                                                            "apple apple apple apple has seeds"});
    // summary + one frequency node + one subject node ("apple apple apple apple" has two facts)
    EXPECT_EQ(added, 3);
    const auto freq = l.knowledge().get_by_tag("frequency_pattern");
    ASSERT_EQ(freq.size(), 1u);
    EXPECT_EQ(freq[0].content, "Keyword 'apple' appears 8 times in session");
    EXPECT_DOUBLE_EQ(freq[0].confidence, 0.9);
    const auto co = l.knowledge().get_by_tag("co_occurrence");
    ASSERT_EQ(co.size(), 1u);
    EXPECT_EQ(
        co[0].content,
        "apple apple apple apple: apple apple apple apple is red fruit | apple apple apple apple has seeds");
    EXPECT_EQ(l.learn_cool(), 0);  // the session was cleared
}

TEST(BackgroundLearnerTest, ColdPassWithoutStaleNodesStillMergesAndLinks) {
    BackgroundLearner l;
    auto& kb = l.knowledge();
    // The first two texts are equal, so merging removes one; the third is different enough to
    // stay. All three are fresh, so the stale review has nothing to look at.
    kb.add("rivers flow to the sea");
    kb.add("rivers flow to the sea");
    kb.add("rivers flow into the sea slowly");
    const ReviewResult r = l.learn_cold();
    EXPECT_EQ(r.nodes_reviewed, 0);
    EXPECT_EQ(r.nodes_removed, 1);
    EXPECT_EQ(kb.size(), 2u);
    EXPECT_GE(r.connections_found, 1);
    EXPECT_EQ(l.get_stats().cold_count, 1);
}

TEST(BackgroundLearnerTest, EachMessageIsLearnedOnce) {
    {
        BackgroundLearner l;
        for (int i = 0; i < 3; ++i) l.on_message("water is wet number " + std::to_string(i));
        EXPECT_EQ(l.queue_size(), 0u);
        EXPECT_EQ(l.get_stats().hot_count, 3);
        EXPECT_EQ(l.knowledge().size(), 3u);
    }
    LogCapture logs("cognara.v2.background_learner");
    LearnerOptions o;
    // A short wait between drains lets the learner worker pick up the messages within milliseconds
    // instead of the default half second.
    o.learner_wait = 0.01;
    BackgroundLearner l(nullptr, o);
    l.start_workers();
    // The second start must only log a warning and leave the running workers as they are.
    l.start_workers();
    EXPECT_EQ(logs.count("Workers already running"), 1);
    EXPECT_TRUE(l.is_running());
    EXPECT_TRUE(l.get_stats().workers_active.at("reviewer"));
    for (int i = 0; i < 3; ++i) l.on_message("water is wet number " + std::to_string(i));
    // The deadline bounds the polling, so a worker that never learns the messages makes the test
    // fail after ten seconds instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (l.get_stats().hot_count < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    l.stop_workers();  // the reviewer and connector sleep for minutes; stopping must not wait for them
    EXPECT_FALSE(l.is_running());
    EXPECT_EQ(l.get_stats().hot_count, 3);
    // The store is read only now because stop_workers has joined the threads that could change it.
    EXPECT_EQ(l.knowledge().size(), 3u);
    EXPECT_FALSE(l.get_stats().workers_active.at("learner"));
    EXPECT_EQ(logs.count("All background workers stopped"), 1);
}

TEST(BackgroundLearnerTest, QueueDropsOldestWhenFull) {
    LogCapture logs("cognara.v2.background_learner");
    LearnerOptions o;
    o.max_queue = 2;
    BackgroundLearner l(nullptr, o);
    // With room for two, the third event pushes out "one is 1x"; the other two are then learned in
    // the order they were queued.
    for (const char* t : {"one is 1x", "two is 2x", "three is 3x"})
        l.queue_event({t, "user", LearningSpeed::HOT, 0.0, {}});
    EXPECT_EQ(logs.count("Learning queue full, dropped oldest event"), 1);
    EXPECT_EQ(l.process_queue(), 2);
    const auto nodes = l.knowledge().get_all();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].content, "two is 2x");
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
