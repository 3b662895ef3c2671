/*
 * Pins the column buffer and its context to exact column values, so a change in how keywords are
 * weighted shows up as a changed number. Tests that activate queries build their own buffer,
 * because keyword counts and seen trace ids pile up inside it and make a query's result depend on
 * the queries before it. The setup supplies the trace suffix and the clock, which lets a test
 * repeat a trace id or move time on.
 */
#include "pipeline/brain/abacus/buffer.h"

#include <gtest/gtest.h>

#include "common/hash.h"
#include "pipeline/brain/abacus/test_support.h"

namespace pipeline::brain::abacus {
namespace {

using testing::AbacusSetup;

// The Thai query has no spaces between its words, so the three keywords are found inside one
// unbroken string. Their scores are equal, which leaves them in column order.
TEST(AbacusBufferTest, FirstQueryScoresEachMatchedColumnWithOnePlainMatch) {
    AbacusSetup setup;
    AbacusBuffer buffer(setup.config);
    const std::string query = "กฎหมายภาษีสำหรับธุรกิจ";
    const AbacusContext ctx = buffer.activate(query);
    EXPECT_EQ(ctx.columns, (Columns{{"legal", 160}, {"accounting", 160}, {"business", 160}}));
    EXPECT_EQ(ctx.active_count, 3);
    EXPECT_EQ(ctx.query_hash, common::sha256_hex(query));
    EXPECT_EQ(buffer.get_column("legal"), 160);
    EXPECT_EQ(buffer.get_column("general"), 0);
    ASSERT_EQ(ctx.history.size(), 1u);
    EXPECT_EQ(ctx.history[0].action, "activated");
    EXPECT_EQ(ctx.history[0].data["active_columns"],
              common::Json::array({"legal", "accounting", "business"}));
}

// The order of the steps matters, because each query is counted for the ones after it. The second
// step follows one query that held its keyword, and ln(1 / 1) = 0 is lifted to the floor; the last
// follows three queries, two of which held it.
TEST(AbacusBufferTest, KeywordWeightFallsWithHowOftenEarlierQueriesUsedIt) {
    AbacusSetup setup;
    AbacusBuffer buffer(setup.config);
    struct Step {
        const char* query;
        const char* column;
        int value;
    };
    // Repeats of one keyword fall to the idf floor (0.1 -> 106); a keyword never counted after two queries
    // weighs ln 2 (141); two plain matches on a fresh buffer give 220.
    const Step steps[] = {{"กฎหมาย", "legal", 160},
                          {"กฎหมาย", "legal", 106},
                          {"ภาษี", "accounting", 141},
                          {"กฎหมาย", "legal", 124}};  // ln(3 / 2)
    for (const auto& s : steps) {
        const auto ctx = buffer.activate(s.query);
        EXPECT_EQ(ctx.columns, (Columns{{s.column, s.value}})) << s.query;
    }
    AbacusBuffer fresh(setup.config);
    EXPECT_EQ(fresh.activate("hack the firewall").columns, (Columns{{"security", 220}}));
}

// The keyword "server" belongs to two columns and scores both in full, yet the query raises its
// count by one. Counting it per column would make shared keywords look more common and lower their
// weight.
TEST(AbacusBufferTest, SharedKeywordCountsForBothColumnsButOnceInTheCounts) {
    AbacusSetup setup;
    AbacusBuffer buffer(setup.config);
    const auto ctx = buffer.activate("reboot the server");
    EXPECT_EQ(ctx.columns, (Columns{{"backend", 160}, {"devops", 160}}));
    EXPECT_EQ(buffer.keyword_count("server"), 1);
    EXPECT_EQ(buffer.queries_seen(), 1);
}

TEST(AbacusBufferTest, OnlyTheFourStrongestColumnsStayActive) {
    AbacusSetup setup;
    AbacusBuffer buffer(setup.config);
    // Five columns score; electrical's two keywords make it the strongest, and the last one in column
    // order among the equal ones (marketing) is dropped.
    const auto ctx = buffer.activate("doctor lawyer tax wiring breaker marketing");
    EXPECT_EQ(ctx.columns,
              (Columns{{"electrical", 220}, {"medical", 160}, {"legal", 160}, {"accounting", 160}}));
    EXPECT_EQ(buffer.get_column("marketing"), 0);
    EXPECT_EQ(buffer.get_top(), ctx.columns);
    EXPECT_EQ(buffer.get_top(2), (Columns{{"electrical", 220}, {"medical", 160}}));
}

TEST(AbacusBufferTest, QueryWithoutKeywordsIsGeneral) {
    AbacusSetup setup;
    AbacusBuffer buffer(setup.config);
    EXPECT_EQ(buffer.activate("xyzzy foobar baz").columns, (Columns{{"general", 128}}));
    EXPECT_EQ(buffer.activate("").columns, (Columns{{"general", 128}}));
}

TEST(AbacusBufferTest, DuplicateTraceWithinAMinuteGivesNoColumnsAndKeepsTheBuffer) {
    AbacusSetup setup;
    setup.fixed_trace = "9f03c2aa";
    AbacusBuffer buffer(setup.config);
    const auto first = buffer.activate("tax");
    EXPECT_EQ(first.trace_id.substr(0, 4), "abq_");
    EXPECT_EQ(first.trace_id.substr(first.trace_id.size() - 9), "_9f03c2aa");
    setup.now += 0.5;  // the same second, so the same trace id
    const auto second = buffer.activate("doctor");
    EXPECT_TRUE(second.columns.empty());
    EXPECT_EQ(second.active_count, 0);
    ASSERT_EQ(second.history.size(), 1u);
    EXPECT_EQ(second.history[0].action, "rejected");
    EXPECT_EQ(second.history[0].data, (common::Json{{"reason", "duplicate_trace"}}));
    // The rejected query leaves no mark: the first query's value is still in place and the count
    // stays at one.
    EXPECT_EQ(buffer.get_column("accounting"), 160);
    EXPECT_EQ(buffer.queries_seen(), 1);
    setup.now += 61;
    EXPECT_EQ(buffer.activate("doctor").columns.size(), 1u);
}

TEST(AbacusBufferTest, TraceIdCarriesLocalDateAndTime) {
    // Only the length is compared, 4 + 15 + 1 + 8 = 28 characters, since the local time of epoch 0
    // depends on the machine's time zone.
    EXPECT_EQ(make_trace_id(0.0, "00000000").size(), std::string("abq_20260314_101500_9f03c2aa").size());
}

TEST(AbacusBufferTest, LoadRefusesAnyLengthButTwentyFour) {
    AbacusSetup setup;
    AbacusBuffer buffer(setup.config);
    for (std::size_t n : {0u, 23u, 25u}) {
        try {
            buffer.load(std::string(n, '\x01'));
            FAIL() << n;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Expected 24 bytes, got " + std::to_string(n));
        }
    }
    std::string bytes(24, '\0');
    // 200 is negative as a signed char, so this checks that a loaded byte is read back as
    // unsigned. Index 23 is the last column, general.
    bytes[23] = static_cast<char>(200);
    buffer.load(bytes);
    EXPECT_EQ(buffer.get_column("general"), 200);
    EXPECT_EQ(buffer.snapshot()[23], 200);
    // Values outside the range stop at its ends. A plain cast to a byte would wrap instead and
    // turn 999 into 231.
    buffer.set_column("legal", 999);
    buffer.set_column("legal-ish", 5);
    EXPECT_EQ(buffer.get_column("legal"), 255);
    EXPECT_EQ(buffer.get_column("legal-ish"), 0);
    buffer.set_column("legal", -4);
    EXPECT_EQ(buffer.get_column("legal"), 0);
    buffer.reset();
    EXPECT_TRUE(buffer.get_top().empty());
}

TEST(AbacusContextTest, PipelineOrderAndMapFormRoundTrip) {
    AbacusContext ctx;
    ctx.trace_id = "abq_20260314_101500_9f03c2aa";
    ctx.query_hash = std::string(64, 'a');
    ctx.timestamp = 1700000000.5;
    ctx.columns = {{"legal", 160}, {"general", 128}};
    ctx.active_count = 2;
    ctx.add_history("ABQ-BUF", "activated");
    ctx.add_history("ENGINE", "anything");
    ctx.add_history("ABQ-FLH", "miss", {{"reason", "bloom_negative"}});
    ctx.add_history("ABQ-ACC", "recorded");
    EXPECT_TRUE(ctx.verify_pipeline_order());

    const auto back = AbacusContext::from_dict(ctx.to_dict());
    EXPECT_EQ(back.to_dict(), ctx.to_dict());
    EXPECT_EQ(back.columns, ctx.columns);

    // A module may be missing from the history, as ABQ-CRY was above, but it may not come late:
    // here it follows ABQ-ACC, which is a step back.
    ctx.add_history("ABQ-CRY", "propagated");
    EXPECT_FALSE(ctx.verify_pipeline_order());
    EXPECT_THROW(AbacusContext::from_dict(common::Json::array()), std::invalid_argument);
}

}  // namespace
}  // namespace pipeline::brain::abacus
