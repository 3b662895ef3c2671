// brain_answer through an adapter with fake engines, and the legacy compute against a reference
// MT19937 written here from the generator's published algorithm.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/num.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/reply_provenance.h"
#include "pipeline/brain/v3/adapter.h"
#include "pipeline/brain/v3/pipeline.h"
#include "pipeline/brain/v3/quick_replies.h"
#include "velk/compute/tasks.h"
#include "common/launch_test_support.h"

namespace velk::compute {
namespace {

using common::Json;
namespace v3 = pipeline::brain::v3;
namespace v2 = pipeline::brain::v2;

class FakeEngine : public v3::AnswerEngine {
  public:
    explicit FakeEngine(bool fail) : fail_(fail) {}
    v3::RorezE3Result ask(const std::string& question, const std::string& session_id) override {
        // Leaves ask() by exception; the caller of brain_answer must still get an ordinary error
        // result carrying this text.
        if (fail_) throw std::runtime_error("engine exploded");
        v3::RorezE3Result r;
        r.answer = "Bangkok is the capital of Thailand (" + session_id + ")";
        r.confidence = 0.9;
        r.intent = "factual";
        // Takes the first four bytes, so "What is the capital..." gives "What". A question in a
        // multi-byte script could be cut inside a character.
        r.topic = question.substr(0, 4);
        r.stages = {"understand", "retrieve", "compose"};
        r.provenance = provenance;
        return r;
    }
    // Where the fake says its answer came from; unknown unless a test says otherwise.
    v2::store::ReplyProvenance provenance;
    Json health() override { return Json::object(); }
    Json stats() override { return Json::object(); }

  private:
    bool fail_;
};

TEST(BrainAnswerTest, CopiesTheAnswerRecord) {
    const auto declared = v2::store::ReplyProvenance::knowledge("capitals:th", "Thailand|ประเทศไทย", "capital");
    // The factory captures by reference, so what it reads must outlive the adapter; here declared
    // is created first and destroyed last.
    v3::RorezE3Adapter adapter([&] {
        auto e = std::make_unique<FakeEngine>(false);
        e->provenance = declared;
        return e;
    });
    const Json r = brain_answer({{"text", "What is the capital of Thailand?"}, {"session_id", "s1"}}, adapter);
    const std::string answer = "Bangkok is the capital of Thailand (s1)";
    const Json expected = {{"success", true},
                           {"answer", answer},
                           {"confidence", 0.9},
                           {"intent", "factual"},
                           {"topic", "What"},
                           {"domain", ""},
                           {"stages", {"understand", "retrieve", "compose"}},
                           {"provenance", declared.to_dict()},
                           {"brain_version", "3.2.0"},
                           {"self_contained", true},
                           {"verification_hash", verification_hash(answer)}};
    // Comparing the dumped text is stricter than comparing values: 0 and 0.0 are equal as Json
    // numbers but are written differently.
    EXPECT_EQ(r.dump(), expected.dump());
}

// An engine whose answer is a quick reply chosen among several greetings.
class GreetingEngine : public v3::AnswerEngine {
  public:
    v3::RorezE3Result ask(const std::string& question, const std::string&) override {
        v3::RorezE3Result r;
        // The pick among the greetings is the only varying part. Under brain_answer it is drawn
        // from the generator seeded by the payload, which is what the reproducibility test relies
        // on.
        r.answer = v3::quick_reply("greeting", question, "th", common::system_clock(), nullptr);
        r.confidence = 0.9;
        r.provenance = v2::store::ReplyProvenance::conversational("greeting");
        return r;
    }
    Json health() override { return Json::object(); }
    Json stats() override { return Json::object(); }
};

// Runs one payload through an adapter that is created on first use, shared by later calls and
// never destroyed. The hash covers the answer that went out, so equal hashes stand for equal
// replies.
std::string greeting_hash(const Json& payload) {
    static v3::RorezE3Adapter* adapter = new v3::RorezE3Adapter([] { return std::make_unique<GreetingEngine>(); });
    return brain_answer(payload, *adapter)["verification_hash"].get<std::string>();
}

// Parent and child run the same binary, so both build this same payload and therefore the same
// seed.
const Json REPRO_PAYLOAD = {{"text", "สวัสดีครับ"}, {"session_id", "task-7"}};

// Run in a child process by the test below: prints the hash and nothing else of note.
TEST(BrainAnswerTest, PrintHashForAnotherProcess) {
    // Only the presence of the variable counts, whatever its value. In an ordinary run the test
    // skips itself.
    if (!std::getenv("VELK_PRINT_BRAIN_HASH")) GTEST_SKIP() << "helper for ReproducibleAcrossProcesses";
    // The parent test searches for this marker and reads the 16 characters after it, so the two
    // must change together.
    std::printf("HASH=%s\n", greeting_hash(REPRO_PAYLOAD).c_str());
}

TEST(BrainAnswerTest, TheSamePayloadGivesTheSameHashInTwoProcesses) {
    const std::string mine = greeting_hash(REPRO_PAYLOAD);
    // Each call seeds its choices afresh, so draws made by earlier calls must not shift the result
    // of later ones.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(greeting_hash(REPRO_PAYLOAD), mine);
    std::vector<std::string> seen;
    for (int run = 0; run < 2; ++run) {
        common::ProcessOptions o;
        o.extra_env["VELK_PRINT_BRAIN_HASH"] = "1";
        o.timeout_s = 60;
        // The child is this same test binary, and the filter limits it to the helper test; without
        // the filter the child would run this test too and start children of its own.
        auto r = common::testing::run_from_test({"/proc/self/exe", "--gtest_filter=BrainAnswerTest.PrintHashForAnotherProcess"}, o);
        ASSERT_TRUE(r.ok()) << r.err;
        // A skipped test still exits with success, so the exit status alone does not show that the
        // helper ran. The marker does.
        const auto at = r.out.find("HASH=");
        ASSERT_NE(at, std::string::npos) << r.out;
        // gtest prints its own lines around the marker, so the hash is cut out by position: 5 is
        // the length of "HASH=".
        seen.push_back(r.out.substr(at + 5, 16));
    }
    EXPECT_EQ(seen[0], mine);
    EXPECT_EQ(seen[1], mine);
    // Outside a task the choice still varies: among several greetings, 40 draws are not all the same.
    std::set<std::string> replies;
    // These draws come after several brain_answer calls, so a seed that stayed in force beyond its
    // task would show up here as well.
    for (int i = 0; i < 40; ++i) replies.insert(v3::quick_reply("greeting", "hi", "th", common::system_clock(), nullptr));
    EXPECT_GT(replies.size(), 1u);
    // Another payload seeds another draw sequence (and the seed is the payload's, not the text's alone).
    EXPECT_NE(payload_seed(REPRO_PAYLOAD), payload_seed({{"text", "สวัสดีครับ"}, {"session_id", "task-8"}}));
}

// The engine was built and only its ask() fails, so the result is the error record and not the
// keyword fallback, which is kept for an adapter that has no engine.
TEST(BrainAnswerTest, EngineFailureBecomesAnErrorResult) {
    v3::RorezE3Adapter adapter([] { return std::make_unique<FakeEngine>(true); });
    const Json r = brain_answer({{"text", "anything"}}, adapter);
    const Json expected = {{"success", false},
                           {"answer", ""},
                           {"confidence", 0.0},
                           {"error", "engine exploded"},
                           {"verification_hash", verification_hash("engine exploded")}};
    EXPECT_EQ(r.dump(), expected.dump());
}

TEST(BrainAnswerTest, QuestionTooLongForTheEngineIsAnError) {
    v3::RorezE3Adapter adapter([] { return std::make_unique<FakeEngine>(false); });
    // One character over the limit. The question is refused before the engine is built, so the
    // adapter is still unloaded; the loaded() test in brain_answer keeps this out of the keyword
    // fallback.
    const Json r = brain_answer({{"text", std::string(v3::MAX_QUESTION_CHARS + 1, 'q')}}, adapter);
    EXPECT_EQ(r["error"], "Question too long (max 2000 chars)");
    EXPECT_EQ(r["answer"], "");
    EXPECT_EQ(r["success"], false);
}

// The task hands on only what the gate admits: an answer whose source nobody said, one about another
// subject and the engine's own no-data reply all go out as the no-data reply with success false, and the
// hash is over what went out. An admitted answer says success true.
TEST(BrainAnswerTest, OnlyAnAnswerTheGateAdmitsIsASuccess) {
    namespace st = v2::store;
    // The fake gives this text in every case, with the session id "s" inside, so only the question
    // and the declared source decide the outcome.
    const std::string bangkok = "Bangkok is the capital of Thailand (s)";
    struct Case {
        const char* name;
        std::string question;
        st::ReplyProvenance provenance;
        bool success;
    } cases[] = {
        {"declared and asked", "What is the capital of Thailand?",
         st::ReplyProvenance::knowledge("capitals:th", "Thailand", "capital"), true},
        {"source unknown", "What is the capital of Thailand?", st::ReplyProvenance(), false},
        {"another country asked", "What is the capital of Laos?",
         st::ReplyProvenance::knowledge("capitals:th", "Thailand", "capital"), false},
        {"a greeting's reply to a question", "What is the capital of Thailand?",
         st::ReplyProvenance::conversational("greeting"), false},
    };
    // Each case needs its own adapter, because the source is set when the factory builds the
    // engine.
    for (const Case& c : cases) {
        v3::RorezE3Adapter adapter([&] {
            auto e = std::make_unique<FakeEngine>(false);
            e->provenance = c.provenance;
            return e;
        });
        const Json r = brain_answer({{"text", c.question}, {"session_id", "s"}}, adapter);
        EXPECT_EQ(r["success"], c.success) << c.name;
        const std::string answer = r["answer"].get<std::string>();
        if (c.success)
            EXPECT_EQ(answer, bangkok) << c.name;
        else
            EXPECT_EQ(answer, v3::no_data_reply()) << c.name;
        EXPECT_EQ(r["verification_hash"], verification_hash(answer)) << c.name;
    }
}

TEST(BrainAnswerTest, NodeWithoutAnswerEngineFallsBackToKeywords) {
    // A throwing factory leaves the adapter loaded but without an engine, the one state that leads
    // to brain_fallback.
    v3::RorezE3Adapter adapter(
        []() -> std::unique_ptr<v3::AnswerEngine> { throw std::runtime_error("no data"); });
    const Json r = brain_answer({{"text", "Rust memory safety makes Rust fast"}}, adapter);
    // "rust" occurs twice and comes first; the words seen once follow in alphabetical order. No
    // pair of words repeats, so the topic falls back to the first keyword.
    const std::string answer = "Keywords: rust, fast, makes, memory, safety";
    const Json expected = {{"success", false},
                           {"answer", answer},
                           {"confidence", 0.1},
                           {"intent", "unknown"},
                           {"topic", "rust"},
                           {"brain_version", "fallback"},
                           {"self_contained", false},
                           {"verification_hash", verification_hash(answer)}};
    EXPECT_EQ(r.dump(), expected.dump());
    // Later questions take the same path without a second build attempt.
    EXPECT_EQ(brain_answer({{"text", "x"}}, adapter)["answer"], "Keywords: ");
}

// The real engine through the task: a sum it works out is a success, a question it holds nothing on is
// its no-data reply with success false.
TEST(BrainAnswerTest, TheRealEngineSaysWhenItHoldsNoAnswer) {
    // Must exist before the first question, since the engine reads its files under this root.
    common::testing::TempRoot root;
    const Json sum = process_task("brain_answer", {{"text", "12 + 30"}, {"session_id", "gate"}});
    EXPECT_EQ(sum["success"], true) << sum.dump();
    // Looks for the number anywhere in the answer, so the wording around it may change.
    EXPECT_NE(sum["answer"].get<std::string>().find("42"), std::string::npos) << sum.dump();
    const Json none = process_task("brain_answer", {{"text", "ดาวเคราะห์นอกระบบ HD-9999b คืออะไร"}, {"session_id", "gate"}});
    EXPECT_EQ(none["success"], false) << none.dump();
    EXPECT_EQ(none["verification_hash"], verification_hash(none["answer"].get<std::string>()));
}

TEST(BrainAnswerTest, ProcessTaskReachesTheProcessWideAdapter) {
    common::testing::TempRoot root;  // the engine reads its files under the root
    const Json r = process_task("brain_answer", {{"text", "hello"}, {"session_id", "wiring"}});
    ASSERT_TRUE(r.contains("answer")) << r.dump();
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["verification_hash"], verification_hash(r["answer"].get<std::string>()));
    // brain_answer sets no task_type itself, so this field shows that the result passed through
    // process_task.
    EXPECT_EQ(r["task_type"], "brain_answer");
}

// The reference generator: init_genrand, init_by_array, genrand_int32 and the 53-bit draw.
class ReferenceMT {
  public:
    // The key is the seed split into 32-bit words, least significant first. It must hold at least
    // one word, since key[0] is read at once; seed 0 is therefore {0}.
    explicit ReferenceMT(std::vector<uint32_t> key) {
        init_genrand(19650218U);
        const int len = static_cast<int>(key.size());
        int i = 1, j = 0;
        // Runs for the longer of state and key, so every word of both is mixed in. A one-word key
        // gives 624 steps.
        for (int k = N > len ? N : len; k; k--) {
            mt_[i] =
                (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<uint32_t>(j);
            i++;
            j++;
            // Slot 1 mixes in slot 0, so the last word is copied there before the index wraps.
            if (i >= N) {
                mt_[0] = mt_[N - 1];
                i = 1;
            }
            if (j >= len) j = 0;
        }
        // i carries on from the first pass and is not reset. After 624 steps it stands at 2, so
        // this pass covers slots 2 to 623 and then slot 1.
        for (int k = N - 1; k; k--) {
            mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - static_cast<uint32_t>(i);
            i++;
            if (i >= N) {
                mt_[0] = mt_[N - 1];
                i = 1;
            }
        }
        // Guarantees a state that is not all zero, from which the recurrence could never leave
        // zero.
        mt_[0] = 0x80000000U;
    }
    uint32_t next() {
        static const uint32_t mag01[2] = {0x0U, 0x9908b0dfU};
        uint32_t y;
        // init_genrand leaves mti_ at N, so the first draw already regenerates the whole block.
        if (mti_ >= N) {
            int kk;
            // The block is rewritten in place, so the order matters. Up to kk = 226 the word 397
            // places ahead is still an old one; from 227 on that index would pass the end, and the
            // next loop reads kk - 227, words already renewed.
            for (kk = 0; kk < N - M; kk++) {
                y = (mt_[kk] & 0x80000000U) | (mt_[kk + 1] & 0x7fffffffU);
                mt_[kk] = mt_[kk + M] ^ (y >> 1) ^ mag01[y & 1U];
            }
            for (; kk < N - 1; kk++) {
                y = (mt_[kk] & 0x80000000U) | (mt_[kk + 1] & 0x7fffffffU);
                mt_[kk] = mt_[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 1U];
            }
            // The last word pairs with slot 0, which by now holds its new value.
            y = (mt_[N - 1] & 0x80000000U) | (mt_[0] & 0x7fffffffU);
            mt_[N - 1] = mt_[M - 1] ^ (y >> 1) ^ mag01[y & 1U];
            mti_ = 0;
        }
        y = mt_[mti_++];
        // Tempering changes only the returned copy; the stored state stays as the recurrence left
        // it.
        y ^= (y >> 11);
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= (y >> 18);
        return y;
    }
    double draw() {
        // The first output must go to a and the second to b. They keep 27 and 26 bits, together
        // the 53 bits of a double's significand.
        const uint32_t a = next() >> 5, b = next() >> 6;
        // Computes (a * 2^26 + b) / 2^53, which is at least 0 and always below 1.
        return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
    }

  private:
    static constexpr int N = 624, M = 397;
    void init_genrand(uint32_t s) {
        mt_[0] = s;
        for (mti_ = 1; mti_ < N; mti_++)
            mt_[mti_] = 1812433253U * (mt_[mti_ - 1] ^ (mt_[mti_ - 1] >> 30)) + static_cast<uint32_t>(mti_);
    }
    uint32_t mt_[N];
    int mti_ = N + 1;
};

// Pins the reference to known values first, so that agreement with it in the tests below means
// more than two implementations sharing a mistake.
TEST(LegacyComputeTest, ReferenceGeneratorMatchesTheGoldenDraws) {
    ReferenceMT zero({0});
    EXPECT_EQ(zero.draw(), 0.8444218515250481);
    EXPECT_EQ(zero.draw(), 0.7579544029403025);
    EXPECT_EQ(zero.draw(), 0.420571580830845);
    ReferenceMT answer({42});
    EXPECT_EQ(answer.draw(), 0.6394267984578837);
    EXPECT_EQ(answer.draw(), 0.025010755222666936);
    EXPECT_EQ(answer.draw(), 0.27502931836911926);
}

// Repeats the arithmetic of legacy_compute with the reference generator: a fresh draw for each
// pair of output and input, n * n in all. The order of draws and additions must match, because the
// results are compared exactly.
std::vector<double> reference_compute(const std::vector<double>& x, std::vector<uint32_t> key) {
    ReferenceMT rng(std::move(key));
    std::vector<double> out;
    for (std::size_t i = 0; i < x.size(); ++i) {
        double sum = 0.0;
        for (double xj : x) sum += xj * (0.5 + 0.5 * rng.draw());
        out.push_back(common::py_round(sum, 6));
    }
    return out;
}

TEST(LegacyComputeTest, FirstValueFromTheGoldenDrawsOfSeedZero) {
    // 1 * (0.5 + 0.5 * 0.8444218515250481) + 2 * (0.5 + 0.5 * 0.7579544029403025) = 2.6801653287...
    const Json r = legacy_compute({{"input_vector", {1.0, 2.0}}});
    // No noise_seed is given, which counts as seed 0. The first two draws belong to this value,
    // and the sum is rounded to six decimals.
    EXPECT_EQ(r["result"][0], 2.680165);
}

TEST(LegacyComputeTest, ValuesMatchTheReferenceForEverySeedForm) {
    struct Case {
        const char* name;
        Json seed;
        std::vector<uint32_t> key;
    };
    // Each seed stands beside the key words of its magnitude. INT64_MIN has magnitude 2^63, which
    // is low word 0 and high word 0x80000000.
    const std::vector<Case> cases = {
        {"zero", 0, {0}},
        {"small", 42, {42}},
        {"negative_is_magnitude", -42, {42}},
        {"above_2_32", 4294967301ULL, {5, 1}},  // 2^32 + 5: two key words, least significant first
        {"largest", 18446744073709551615ULL, {0xffffffffU, 0xffffffffU}},
        {"most_negative", INT64_MIN, {0, 0x80000000U}},
        {"boolean", true, {1}},
    };
    const std::vector<double> x = {0.25, 3, -1.5, 7, 0.1, 2};
    for (const auto& c : cases) {
        const Json r = legacy_compute({{"input_vector", Json(x)}, {"noise_seed", c.seed}});
        const std::vector<double> expected = reference_compute(x, c.key);
        EXPECT_EQ(r["result"], Json(expected)) << c.name;
        std::string vs = "[";
        for (std::size_t i = 0; i < 4; ++i) vs += (i ? ", " : "") + common::float_text(expected[i]);
        EXPECT_EQ(r["verification_hash"], verification_hash(vs + "]")) << c.name;
    }
    // 4294967297 is 2^32 + 1 and shares its low word with 1, so a seed cut to 32 bits would make
    // these two results equal.
    EXPECT_NE(legacy_compute({{"input_vector", Json(x)}, {"noise_seed", 1}})["result"],
              legacy_compute({{"input_vector", Json(x)}, {"noise_seed", 4294967297ULL}})["result"]);
}

TEST(LegacyComputeTest, VerificationStringListsTheFirstFourValuesAsFloats) {
    // Integer inputs are summed as doubles, so the zeros come out as 0.0. The result keeps all
    // five values while the hashed string stops after four.
    const Json zeros = legacy_compute({{"input_vector", {0, 0, 0, 0, 0}}, {"noise_seed", 9}});
    EXPECT_EQ(zeros["result"].dump(), "[0.0,0.0,0.0,0.0,0.0]");
    EXPECT_EQ(zeros["verification_hash"], verification_hash("[0.0, 0.0, 0.0, 0.0]"));
    // The sum starts at 0.0, and adding -0.0 to it gives 0.0, so the sign does not reach the
    // hashed string.
    const Json one = legacy_compute({{"input_vector", {-0.0}}});
    EXPECT_EQ(one["verification_hash"], verification_hash("[0.0]"));
    // 1e-05 * (0.5 + 0.5 * 0.8444218515250481) rounds to 9e-06, written in exponent form.
    const Json tiny = legacy_compute({{"input_vector", {1e-05}}, {"noise_seed", 0}});
    EXPECT_EQ(tiny["result"][0], 9e-06);
    EXPECT_EQ(tiny["verification_hash"], verification_hash("[9e-06]"));
}

}  // namespace
}  // namespace velk::compute
