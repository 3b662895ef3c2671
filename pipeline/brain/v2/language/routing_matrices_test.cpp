/*
 * Pins the routing of short Thai and English messages to exact labels and probabilities, first
 * through RoutingMatrices as a whole and then through the agent, urgency, complexity and emotion
 * matrices one by one. Expected probabilities are written as a label's raw score over the sum of
 * all scores, so a changed weight shows up as a changed fraction. Labels without a signal still
 * count with a small floor of 0.01 in the urgency and complexity sums. The last test feeds very
 * long texts to the same router and then checks the counters they leave behind.
 */
#include "pipeline/brain/v2/language/routing_matrices.h"

#include <string>

#include <gtest/gtest.h>

namespace pipeline::brain::v2::language {
namespace {

using common::Json;

// Gives -1 for a missing label, which no probability can equal, so a label that was dropped fails
// the comparison instead of passing as zero.
double routed_prob(const ProbabilityList& list, const std::string& key) {
    for (const auto& [k, v] : list)
        if (k == key) return v;
    return -1.0;
}

TEST(RoutingMatricesTest, EmptyMessageGolden) {
    RoutingMatrices rm;
    const RoutingResult r = rm.route("");
    EXPECT_EQ(r.agent.agent_id, "orchestrator");
    EXPECT_EQ(r.agent.domain, "general");
    EXPECT_DOUBLE_EQ(r.agent.probability, 1.0);
    EXPECT_EQ(r.urgency.level, "low");
    // Low scores 1.0 and the other three levels stay at 0.01 each, which gives 1.0 / 1.03, about
    // 0.971.
    EXPECT_DOUBLE_EQ(r.urgency.probability, 1.0 / 1.03);
    EXPECT_EQ(r.complexity.level, "trivial");
    EXPECT_EQ(r.complexity.estimated_tokens, 20);
    EXPECT_FALSE(r.complexity.needs_system2);
    EXPECT_EQ(r.emotion.emotion, "neutral");
    EXPECT_DOUBLE_EQ(r.emotion.probability, 1.0);
    EXPECT_DOUBLE_EQ(r.emotion.intensity, 0.0);
    // The tone comes from the neutral row of EMOTION_KEYWORDS, so rewording that table breaks this
    // line.
    EXPECT_EQ(r.emotion.tone, "กระชับ + ตรงประเด็น");
}

TEST(RoutingMatricesTest, UrgentDesignRequestGolden) {
    RoutingMatrices rm;
    const RoutingResult r = rm.route("ด่วน! ช่วยออกแบบบ้านให้หน่อย");
    // The seven agents of the building domain share its score by rank as 1, 1/2, 1/3 and so on to
    // 1/7. The sum is about 2.593, so the first agent gets 1 / 2.593, about 0.386.
    double harmonic = 0;
    for (int i = 1; i <= 7; ++i) harmonic += 1.0 / i;
    EXPECT_EQ(r.agent.agent_id, "architect");
    EXPECT_EQ(r.agent.domain, "building");
    EXPECT_NEAR(r.agent.probability, 1.0 / harmonic, 1e-12);
    EXPECT_NEAR(r.agent.probability, 0.386, 0.001);

    EXPECT_EQ(r.urgency.level, "high");
    // high 0.7 + 0.35; medium 0.01 + 0.1; critical and low at their floor.
    EXPECT_NEAR(r.urgency.probability, 1.05 / (1.05 + 0.11 + 0.01 + 0.01), 1e-12);
    // The same word is reported twice, once as a keyword and once as a pattern, and both add to
    // the score of high.
    EXPECT_EQ(r.urgency.signals, (std::vector<std::string>{"ด่วน", "pattern:ด่วน"}));

    EXPECT_EQ(r.complexity.level, "complex");
    EXPECT_TRUE(r.complexity.needs_system2);
    EXPECT_EQ(r.complexity.estimated_tokens, 400);
    // Complex has 1.4, one other level 0.5 and the remaining three 0.01 each: 1.4 / 1.93, about
    // 0.725.
    EXPECT_NEAR(r.complexity.probability, 1.4 / (1.4 + 0.5 + 0.01 + 0.01 + 0.01), 1e-12);

    EXPECT_EQ(r.emotion.emotion, "neutral");
    EXPECT_NEAR(r.emotion.intensity, 0.25, 1e-12);
    // The summary rounds the probability to a whole percent, so 0.3857 reads 39%.
    EXPECT_EQ(r.summary(), "Agent=architect(39%) Urgency=high Complexity=complex Emotion=neutral");
    const Json d = r.to_dict();
    // An exact comparison works because to_dict rounds to three decimals; the struct itself keeps
    // the full value checked above.
    EXPECT_EQ(d["agent"]["probability"], 0.386);
    EXPECT_EQ(d["agent"]["id"], "architect");
    EXPECT_EQ(d["complexity"]["needs_system2"], true);
    EXPECT_EQ(d["emotion"]["intensity"], 0.25);
}

TEST(RoutingMatricesTest, ExclamationMarksAlone) {
    const UrgencyResult r = UrgencyMatrix().assess("!!!");
    EXPECT_EQ(r.level, "critical");
    // The raw scores sum to 1.31, so critical ends at 0.75 / 1.31, about 0.573. Three marks raise
    // high and medium too, and only low stays at its floor.
    const double critical = 0.45 + 0.3, high = 0.35, medium = 0.2, low = 0.01;
    const double total = critical + high + medium + low;
    EXPECT_NEAR(routed_prob(r.all_probs, "critical"), critical / total, 1e-12);
    EXPECT_NEAR(routed_prob(r.all_probs, "high"), high / total, 1e-12);
    EXPECT_NEAR(routed_prob(r.all_probs, "medium"), medium / total, 1e-12);
    EXPECT_EQ(r.signals, std::vector<std::string>{"pattern:!!!+"});
    // A question without "!" leans to low; shouting leans to high.
    EXPECT_EQ(UrgencyMatrix().assess("ว่างๆ ค่อยตอบนะ?").level, "low");
    // Capital letters lift high to 0.31 while the other three levels keep 0.01 each: 0.31 / 0.34,
    // about 0.912.
    EXPECT_NEAR(routed_prob(UrgencyMatrix().assess("PLEASE HELP").all_probs, "high"), 0.31 / (0.31 + 0.03), 1e-12);
}

// Checks that a short Thai signal counts only when no Thai letter touches it, since Thai is
// written without spaces and a short word often turns up inside a longer one.
TEST(RoutingMatricesTest, ShortThaiSignalsMustStandFree) {
    struct Case {
        const char* text;
        const char* level;
        double trivial_gain;  // signal part of the trivial score
        double simple_gain;
    };
    // Gains are what a signal adds before normalising. For "ดี" trivial is 0.5 + 0.5 = 1.0 and the
    // total 1.04; for "กี่ ตัว" trivial is 0.5, simple 0.7 and the total 1.23, so simple wins.
    const Case cases[] = {
        {"ดี", "trivial", 0.5, 0.0},
        {"ดีมาก", "trivial", 0.0, 0.0},         // a Thai letter follows "ดี"
        {"กี่ ตัว", "simple", 0.0, 0.7},         // "กี่" stands free
        {"มีกี่ตัว", "trivial", 0.0, 0.0},
        {"ประเทศไทยมีเมืองหลวงชื่ออะไร", "simple", 0.0, 0.7},  // long signals count inside words
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ComplexityResult r = ComplexityMatrix().assess(c.text, "general");
        // Every case has at most 3 tokens: trivial also gets 0.5 from the token count.
        const double trivial = 0.5 + c.trivial_gain, simple = std::max(0.01, c.simple_gain);
        // The 0.03 stands for the three levels above simple, each at its floor of 0.01.
        const double total = trivial + simple + 0.03;
        EXPECT_EQ(r.level, c.level);
        EXPECT_NEAR(routed_prob(r.all_probs, "trivial"), trivial / total, 1e-12);
        EXPECT_NEAR(routed_prob(r.all_probs, "simple"), simple / total, 1e-12);
    }
}

TEST(RoutingMatricesTest, IntentDomainAndSharedAgents) {
    AgentMatrix agents;
    // With no keyword in the message, this intent domain ends at the orchestrator with the full
    // probability, the same agent as for an empty message.
    const AgentScore science = agents.best_agent("", "science");
    EXPECT_EQ(science.agent_id, "orchestrator");
    EXPECT_DOUBLE_EQ(science.probability, 1.0);
    // "general" adds 2.0 to general beside the keyword domain's score.
    const ProbabilityList general = agents.route("กฎหมาย", "general");  // legal 1 + 0.6
    EXPECT_NEAR(routed_prob(general, "legal"), 1.6 / 3.6, 1e-12);
    EXPECT_NEAR(routed_prob(general, "orchestrator"), 2.0 / 3.6, 1e-12);
    // General's 2.0 outweighs the 1.6 of the legal keyword, about 0.556 against 0.444, so the
    // orchestrator wins although the message names a legal topic.
    EXPECT_EQ(agents.best_agent("กฎหมาย", "general").agent_id, "orchestrator");
    // Finance lists accounting second, but its home is business, the first domain listing it.
    const AgentScore finance = agents.best_agent("หุ้น", "finance");
    EXPECT_EQ(finance.agent_id, "trader");
    const ProbabilityList f = agents.route("หุ้น", "");
    // Two agents share finance by rank, 1 and 1/2, so the second gets 0.5 / 1.5, one third.
    EXPECT_NEAR(routed_prob(f, "accounting"), 0.5 / 1.5, 1e-12);
    const AgentScore wellness = agents.best_agent("", "wellness");
    EXPECT_EQ(wellness.agent_id, "massage_therapist");
    // The domain returned is the agent's home, not the intent domain that was passed in.
    EXPECT_EQ(wellness.domain, "beauty");
}

// Only emotions that scored take part in the sum: sadness 0.5 and neutral 0.15 give 0.5 / 0.65,
// about 0.769.
TEST(RoutingMatricesTest, EmotionBoostIsSharedOverScoredEmotions) {
    const EmotionScore r = EmotionMatrix().assess("เศร้ามาก!!");
    EXPECT_EQ(r.emotion, "sadness");
    EXPECT_EQ(r.evidence, std::vector<std::string>{"เศร้า"});
    // sadness 0.3 + 0.2 boost; neutral max(0.05, 0.3 - 0.15) = 0.15
    EXPECT_NEAR(r.probability, 0.5 / 0.65, 1e-12);
    EXPECT_NEAR(r.intensity, 0.4, 1e-12);
    EXPECT_EQ(r.tone, "เห็นอกเห็นใจ + ให้กำลังใจ");
    // "ได้" is a joy keyword even inside other words.
    EXPECT_EQ(EmotionMatrix().assess("ทำได้").emotion, "joy");
}

TEST(RoutingMatricesTest, StatsAndLongMessages) {
    RoutingMatrices rm;
    // One unbroken run of 20,000 letters, then 4,000 repeats of spaced Thai signals, to make the
    // patterns work over long input without throwing.
    const std::string long_text(20000, 'a');
    std::string thai;
    for (int i = 0; i < 4000; ++i) thai += "ทำไม เปรียบเทียบ กับ ";
    EXPECT_NO_THROW(rm.route(long_text));
    RoutingResult r;
    EXPECT_NO_THROW(r = rm.route(thai + "why" + long_text));
    EXPECT_GT(routed_prob(r.complexity.all_probs, "expert"), 0.0);
    // Each "ด่วน" restarts "ด่วน.*มาก" over the rest of the text.
    std::string hurry;
    // The text has 24,000 characters and no "มาก", so an attempt from each of the 6,000 starts can
    // only run to the end and fail. The urgency must still come out as high from the keyword.
    for (int i = 0; i < 6000; ++i) hurry += "ด่วน";
    EXPECT_NO_THROW(r = rm.route(hurry));
    EXPECT_EQ(r.urgency.level, "high");
    rm.agent().record("x", "architect");
    const Json s = rm.stats();
    // Three calls to route were made on this object. The history size below is 1 because only
    // record adds to the history, not route.
    EXPECT_EQ(s["total_routes"], 3);
    // These totals follow the agent tables and must change with them; the eight emotions below
    // include neutral, which has no keywords.
    EXPECT_EQ(s["agent"]["total_agents"], 45);
    EXPECT_EQ(s["agent"]["domains"], 10);
    EXPECT_EQ(s["agent"]["history_size"], 1);
    EXPECT_EQ(s["emotion"]["emotions"].size(), 8u);
    EXPECT_EQ(s["complexity"]["levels"][4], "expert");
}

}  // namespace
}  // namespace pipeline::brain::v2::language
