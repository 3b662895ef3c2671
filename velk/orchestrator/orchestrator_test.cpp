/*
 * Drives the paid chain query from end to end against a real store in a temporary folder. Most
 * tests put a stub answer source in front of the gate, so that locking, payout, block and
 * provenance can be checked without depending on what the engine knows; one test uses the node's
 * own engine. Several tests close one orchestrator and open a second on the same folder, which
 * shows what the store brings back. The rest cover refused answers, masking, an asker who cannot
 * pay, and the agreement of the two health reports.
 */
#include "velk/orchestrator/orchestrator.h"

#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v3/pipeline.h"

namespace velk::orchestrator {
namespace {

// `dir` is initialised from `root`, so `root` must stay declared first. Each test gets its own
// fixture and therefore an empty store; orchestrators built within one test share `dir`.
class OrchestratorTest : public ::testing::Test {
protected:
    common::testing::TempRoot root;
    std::filesystem::path dir = root.path() / "data";
};

// An answer engine behind the gate that admits an answer to every query ("Answer: <query>"), and one that
// holds none: the chain flow itself is what these tests look at.
common::Json admitted_answer(const common::Json& payload) {
    return {{"success", true}, {"answer", "Answer: " + payload["text"].get<std::string>()}};
}
// Success is false although the map still carries reply text, so a caller that looked only at
// `answer` would take the no-data reply for a real one.
common::Json no_answer(const common::Json& payload) {
    return {{"success", false},
            {"answer", pipeline::brain::v3::no_data_reply(common::cp_prefix(payload["text"].get<std::string>(), 20))}};
}

TEST_F(OrchestratorTest, FreshThenRestoredInitialisation) {
    {
        // The inner scope destroys this orchestrator before the second one opens the same store
        // file.
        VELKOrchestrator orch(dir);
        orch.set_answer_source(admitted_answer);
        auto s = orch.initialize();
        EXPECT_EQ(s["status"], "initialized");
        EXPECT_EQ(s["nodes"], 5);
        EXPECT_EQ(s["validators"], 5);
        EXPECT_EQ(s["matrix_size"], "24x24");
        EXPECT_EQ(s["shards"], 3);
        EXPECT_EQ(s["test_user_balance"], 10'000'000'000LL);
        EXPECT_EQ(s["restored"], false);
        EXPECT_TRUE(orch.health()["initialized"].get<bool>());
        // Ten distinct queries without the LLM flag cost 1,000,000 units each, which gives the
        // balance and the query count expected after the restore below.
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(orch.process_query("q" + std::to_string(i)).success);
    }
    VELKOrchestrator again(dir);
    auto s = again.initialize();
    EXPECT_EQ(s["status"], "restored");
    EXPECT_EQ(s["restored"], true);
    // 10,000,000,000 less ten times 1,000,000 leaves 9,990,000,000, so the spent balance must come
    // from the store and not be granted afresh.
    EXPECT_EQ(s["test_user_balance"], 10'000'000'000LL - 10'000'000);
    // This orchestrator has run no query itself; the ten are those of the one before it.
    EXPECT_EQ(again.health()["performance"]["total_queries"], 10);
}

TEST_F(OrchestratorTest, OneQueryMakesABlockPaysOutAndLinksProvenance) {
    std::string query_id, answer;
    int64_t block_index = -1;
    {
        VELKOrchestrator orch(dir);
        orch.set_answer_source(admitted_answer);
        orch.initialize();
        auto r = orch.process_query("ประเทศไทยมีกี่จังหวัด");
        ASSERT_TRUE(r.success) << r.error;
        ASSERT_EQ(r.steps.size(), 6u);
        const char* names[] = {"query_lock", "brain_route", "node_compute", "brain_assemble",
                               "record_and_distribute", "return_to_user"};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(r.steps[i]["step"], i + 1);
            EXPECT_EQ(r.steps[i]["name"], names[i]);
        }
        EXPECT_EQ(r.steps[0]["detail"], "Locked 1 Kerit for query " + r.query_id.substr(0, 12));
        // The step text shows 1 Kerit while the cost is held in whole units: 1 Kerit is 1,000,000
        // of them.
        EXPECT_EQ(r.kerit_cost, 1'000'000);
        EXPECT_EQ(r.nodes_used, (std::vector<std::string>{"node_000", "node_001", "node_002"}));
        EXPECT_EQ(r.answer, "Answer: ประเทศไทยมีกี่จังหวัด");
        ASSERT_TRUE(r.block_index.has_value());
        EXPECT_TRUE(orch.verify_provenance(r.query_id, "ประเทศไทยมีกี่จังหวัด", r.answer));
        // A tenth of the 1,000,000 units locked for the query.
        EXPECT_EQ(orch.ledger->get_balance("node_001"), 100'000);
        // Tests for a multiple of 200,000, a fifth of the query's cost, so the check does not
        // depend on how many such shares the account has received.
        EXPECT_EQ(orch.ledger->get_balance("architect") % 200'000, 0);
        // A finished query must leave no route behind in the node manager.
        EXPECT_EQ(orch.node_manager->route_count(), 0u);
        auto d = r.to_dict();
        EXPECT_EQ(d["query_id"].get<std::string>().size(), 36u);
        EXPECT_EQ(d["block_index"], *r.block_index);
        query_id = r.query_id;
        answer = r.answer;
        block_index = *r.block_index;
    }
    // Opened without initialize(): the provenance log alone must already find the entry, its block
    // index and its hashes in the store.
    VELKOrchestrator again(dir);
    auto entry = again.provenance->get(query_id);
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(entry->block_index.has_value());
    EXPECT_EQ(*entry->block_index, block_index);
    EXPECT_TRUE(again.verify_provenance(query_id, "ประเทศไทยมีกี่จังหวัด", answer));
}

TEST_F(OrchestratorTest, SuppliedAnswerIsRecordedAsSupplied) {
    VELKOrchestrator orch(dir);
    orch.set_answer_source(admitted_answer);
    orch.initialize();
    // The supplied text equals what the stub admits for "hello", which is the condition for it to
    // be taken. The LLM flag raises the cost from 1,000,000 to 5,000,000 units.
    auto r = orch.process_query("hello", "test_user", true, std::string("Answer: hello"));
    ASSERT_TRUE(r.success) << r.error;
    EXPECT_EQ(r.answer, "Answer: hello");
    EXPECT_EQ(r.kerit_cost, 5'000'000);
    auto entry = orch.provenance->get(r.query_id);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->knowledge_sources, (std::vector<std::string>{"supplied:brain_answer"}));
    EXPECT_EQ(entry->answer_hash, common::sha256_hex("Answer: hello"));
}

// A chain query without an answer the gate admits, or with a supplied answer that is not it, is no
// success: the no-data reply, a clear error, and nothing locked, paid, recorded or chained.
TEST_F(OrchestratorTest, NoAdmittedAnswerMovesNothingAndSaysSo) {
    // Each row pairs an answer source with an optional supplied answer and the exact error
    // expected. The second row shows the order of the checks: when the engine holds nothing, that
    // is the error reported, even though the caller supplied an answer.
    struct Case {
        const char* name;
        VELKOrchestrator::AnswerSource source;
        std::optional<std::string> supplied;
        std::string error;
    } cases[] = {
        {"engine holds none", no_answer, std::nullopt, "No answer: the node holds no answer for this query"},
        {"engine holds none, caller supplies one", no_answer, std::string("42"),
         "No answer: the node holds no answer for this query"},
        {"caller supplies another answer", admitted_answer, std::string("42"),
         "brain_answer refused: it is not the answer the node admits for this query"},
        {"engine's answer with the success left out",
         [](const common::Json& p) { return common::Json{{"answer", "Answer: " + p["text"].get<std::string>()}}; },
         std::nullopt, "No answer: the node holds no answer for this query"},
        {"engine throws", [](const common::Json&) -> common::Json { throw std::runtime_error("engine exploded"); },
         std::nullopt, "No answer: the node holds no answer for this query"},
    };
    // One orchestrator serves all the rows, so height and balance are read again before each query
    // rather than compared with a fixed figure.
    VELKOrchestrator orch(dir);
    orch.initialize();
    for (const Case& c : cases) {
        orch.set_answer_source(c.source);
        const int64_t height = orch.ledger->chain_height();
        const int64_t balance = orch.ledger->get_balance("test_user");
        // The query holds a distinctive name, so the check on the reply can tell whether any of
        // the question was quoted back.
        const auto r = orch.process_query("ดาวเคราะห์ HD-9999b คืออะไร", "test_user", false, c.supplied);
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_TRUE(pipeline::brain::v2::reasoning::is_no_data_reply(r.answer)) << c.name << ": " << r.answer;
        EXPECT_EQ(r.answer.find("HD-9999b"), std::string::npos) << c.name << ": " << r.answer;  // quotes nothing
        EXPECT_TRUE(r.steps.empty()) << c.name;
        EXPECT_FALSE(r.block_index.has_value()) << c.name;
        EXPECT_EQ(r.to_dict()["success"], false) << c.name;
        EXPECT_FALSE(orch.provenance->get(r.query_id).has_value()) << c.name;
        EXPECT_EQ(orch.ledger->chain_height(), height) << c.name;
        EXPECT_EQ(orch.ledger->get_balance("test_user"), balance) << c.name;
    }
}

// The query the engine, the chain and the provenance log see has its secrets masked.
TEST_F(OrchestratorTest, ASecretInTheQueryIsMaskedBeforeItIsRecorded) {
    VELKOrchestrator orch(dir);
    std::string asked;
    // Keeps the text the engine was handed. The lambda captures `asked` by reference, so `asked`
    // has to outlive the queries.
    orch.set_answer_source([&](const common::Json& p) {
        asked = p["text"].get<std::string>();
        return admitted_answer(p);
    });
    orch.initialize();
    const std::string key = "sk-proj-Zq8Xw2Lm9Tr4Yv7Nb3Kc6Hd1Jf5Gs0Pa";
    const auto r = orch.process_query("OPENAI_API_KEY=" + key + " what is 2 + 2?");
    ASSERT_TRUE(r.success) << r.error;
    EXPECT_EQ(asked.find(key), std::string::npos) << asked;
    EXPECT_EQ(r.answer.find(key), std::string::npos) << r.answer;
    const auto entry = orch.provenance->get(r.query_id);
    ASSERT_TRUE(entry.has_value());
    // The entry's hash covers the masked text, so it verifies against what the engine was asked
    // and not against what the user typed.
    EXPECT_TRUE(orch.verify_provenance(r.query_id, asked, r.answer));
    EXPECT_FALSE(orch.verify_provenance(r.query_id, "OPENAI_API_KEY=" + key + " what is 2 + 2?", r.answer));
}

// Without a source of its own, the chain query asks the node's answer engine through the task.
TEST_F(OrchestratorTest, TheNodesOwnEngineAnswersThroughTheGate) {
    VELKOrchestrator orch(dir);
    orch.initialize();
    const auto sum = orch.process_query("12 + 30");
    ASSERT_TRUE(sum.success) << sum.error << " " << sum.answer;
    EXPECT_NE(sum.answer.find("42"), std::string::npos) << sum.answer;
    EXPECT_TRUE(orch.verify_provenance(sum.query_id, "12 + 30", sum.answer));
    // The right product is 56, so a supplied 54 differs from the admitted answer. The refusal
    // error, rather than the no-answer one, also shows that the engine did answer.
    const auto wrong = orch.process_query("7 × 8", "test_user", false, std::string("7 × 8 = 54"));
    EXPECT_FALSE(wrong.success);
    EXPECT_EQ(wrong.error, "brain_answer refused: it is not the answer the node admits for this query");
}

TEST_F(OrchestratorTest, AskerWithoutBalanceFailsAtStepOne) {
    // Set before the orchestrator is built. With a welcome total of 0 the unknown asker gets no
    // credit, and step 1 fails before any step is recorded.
    root.set("VELK_WELCOME_MAX_TOTAL", "0");
    VELKOrchestrator orch(dir);
    orch.set_answer_source(admitted_answer);
    orch.initialize();
    const int64_t height = orch.ledger->chain_height();
    auto r = orch.process_query("x", "nobody");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Step 1 failed: Welcome credit limit reached; fund the account before querying");
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(r.to_dict()["kerit_cost"], 0.0);
    EXPECT_EQ(orch.ledger->chain_height(), height);
}

// The report written as text must be the assembled report's text, byte for byte, in every state a node
// goes through: before initialisation, fresh, after paid queries (Thai text, a supplied answer, a
// new asker), and restored from its store.
TEST_F(OrchestratorTest, HealthTextIsTheAssembledReportByteForByte) {
    // The options must match the form health_text() writes, compact with raw non-ASCII; otherwise
    // the byte comparison would fail on formatting alone.
    common::DumpOptions opts;
    opts.ensure_ascii = false;
    opts.compact = true;
    // Compares the text first, then the parsed values. `state` names the stage in the node's life
    // at which a mismatch appeared.
    auto same = [&](const VELKOrchestrator& o, const char* state) {
        const std::string text = o.health_text();
        EXPECT_EQ(text, common::dumps(o.health(), opts)) << state;
        EXPECT_EQ(common::parse_json(text), o.health()) << state;
    };
    {
        VELKOrchestrator orch(dir);
        orch.set_answer_source(admitted_answer);
        same(orch, "not initialised");
        orch.initialize();
        same(orch, "fresh");
        ASSERT_TRUE(orch.process_query("ประเทศไทยมีกี่จังหวัด").success);
        ASSERT_TRUE(orch.process_query("hello", "test_user", true, std::string("Answer: hello")).success);
        orch.process_query("x", "nobody");  // welcomed or refused, the report shows what it left
        same(orch, "after queries");
        // A lower bound, because only the two asserted queries are certain to have succeeded; the
        // third may be welcomed or refused.
        EXPECT_GE(common::parse_json(orch.health_text())["performance"]["total_queries"].get<int64_t>(), 2);
    }
    VELKOrchestrator again(dir);
    again.set_answer_source(admitted_answer);
    again.initialize();
    same(again, "restored");
}

TEST(QueryVectorTest, FirstBytesOfTheDigestOver255) {
    // Only 24 of the digest's 32 bytes are used, and each value lies between 0 and 1: 0xba is 186,
    // and 186 / 255 is about 0.729.
    auto v = query_vector("abc");
    ASSERT_EQ(v.size(), 24u);
    EXPECT_EQ(v[0], 0xba / 255.0);  // SHA-256("abc") = ba7816bf...
    EXPECT_EQ(v[1], 0x78 / 255.0);
    EXPECT_EQ(query_vector("abc"), v);
}

}  // namespace
}  // namespace velk::orchestrator
