/*
 * These tests drive the queue through its public calls with a clock they move by hand and hooks
 * backed by plain maps and vectors. Most submit a task, build a result with the fixture's helpers,
 * pass it to accept_result and then look at the answer, the recorded payments and the stored task.
 * Time is advanced to cross the limits for assignments, nonces, rates and days. Since refused
 * attempts can also use up rate slots, the order of calls and the steps of the clock are part of
 * each case.
 */
#include "velk/api/task_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "common/hash.h"
#include "velk/api/http_types.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/node_identity.h"

namespace velk::api {
namespace {

using common::Json;

// A registry of (node id -> key, wallet) and a ledger of payments, with the local recomputation answering a
// fixed verification hash.
struct QueueFixture : ::testing::Test {
    // The start lies beyond 86,400, so the first rate check opens a new day at this moment, and
    // the tests can count a day from there.
    double now = 100'000.0;
    // The lambda reads the member on each call, so changing now takes effect at once in the queue.
    TaskQueue queue{[this] { return now; }};
    std::map<std::string, std::pair<std::string, std::string>> nodes;  // id -> (pubkey hex, wallet)
    std::vector<std::pair<std::string, int64_t>> paid;
    std::string local_hash = "abcdef0123456789";
    bool recompute_throws = false;
    TaskHooks hooks;

    // Both nodes are registered without a key, so their unsigned results are accepted. Tests for
    // signing fill in the key themselves.
    void SetUp() override {
        nodes["node-a"] = {"", "velk_wallet_a"};
        nodes["node-b"] = {"", "velk_wallet_b"};
        hooks.node_pubkey = [this](const std::string& id) { return nodes.count(id) ? nodes[id].first : ""; };
        hooks.is_registered = [this](const std::string& id, const std::string& w) {
            if (nodes.count(id)) return true;
            for (auto& [k, v] : nodes) {
                if (v.second == w) return true;
            }
            return false;
        };
        hooks.registered_wallet = [this](const std::string& id) {
            return nodes.count(id) ? nodes[id].second : "";
        };
        // The answer ignores type and payload, so a result verifies by carrying local_hash,
        // whatever the task was.
        hooks.recompute = [this](const std::string&, const Json&) -> Json {
            if (recompute_throws) throw std::runtime_error("engine down");
            return Json{{"verification_hash", local_hash}};
        };
        // The fake ledger pays in full and records each call, so an empty paid list proves the
        // hook was not reached.
        hooks.pay = [this](const std::string& wallet, int64_t amount, const Json&) {
            paid.emplace_back(wallet, amount);
            return amount;
        };
    }

    // The input vector is empty on purpose: the payload alone makes the submission valid. The
    // default type is in the reward table, so its result goes through the recomputation.
    std::string submit(const std::string& id, const std::string& type = "content_analysis") {
        Json body = {{"query_id", id},    {"input_vector", Json::array()},
                     {"noise_seed", 0},   {"query_hash", ""},
                     {"task_type", type}, {"payload", {{"text", "hello"}}}};
        return queue.submit(body)["task_id"];
    }
    ResultSubmission result(const std::string& id, const std::string& node = "node-a", Json r = Json()) {
        ResultSubmission s;
        s.task_id = id;
        s.node_id = node;
        s.wallet = "velk_wallet_in_body";
        // A null argument stands for "the good result", one with the matching hash. A test that
        // wants to send a real null has to set s.result afterwards.
        s.result = r.is_null() ? Json{{"score", 1}, {"verification_hash", local_hash}} : r;
        return s;
    }
    // This performs a real submission, so 200 also means that the task is now completed and
    // possibly paid. Calling it twice for the same task gives 409 the second time.
    int status_of(const ResultSubmission& s) {
        try {
            queue.accept_result(s, hooks);
        } catch (const HttpError& e) {
            return e.status();
        }
        return 200;
    }
    // An empty string means the result was accepted, with the same lasting effects as in
    // status_of.
    std::string detail_of(const ResultSubmission& s) {
        try {
            queue.accept_result(s, hooks);
        } catch (const HttpError& e) {
            return e.detail();
        }
        return "";
    }
};

TEST_F(QueueFixture, MatchingHashIsPaidTheTableRewardToTheRegisteredWallet) {
    const std::string id = submit("t1");
    queue.poll("node-a");
    Json out = queue.accept_result(result(id), hooks);
    EXPECT_EQ(out["status"], "ok");
    EXPECT_EQ(out["verified"], true);
    // The table's 500'000 micro-kerit come back to the node as 0.5 kerit.
    EXPECT_DOUBLE_EQ(out["earned"].get<double>(), 0.5);
    EXPECT_FALSE(out.contains("verify_note"));
    ASSERT_EQ(paid.size(), 1u);
    // The body named another wallet; the reward follows the registration.
    EXPECT_EQ(paid[0], std::make_pair(std::string("velk_wallet_a"), int64_t{500'000}));
    EXPECT_EQ(queue.task(id)->status, "completed");
    EXPECT_EQ(queue.result(id)->wallet, "velk_wallet_a");
    EXPECT_EQ(status_of(result(id)), 409);
}

// "compute" stands for the types outside the table: it gets NODE_REWARD, and its plain array is
// accepted because nothing is recomputed for it.
TEST_F(QueueFixture, RewardTableByType) {
    struct Case {
        const char* type;
        int64_t reward;
    } cases[] = {{"brain_answer", 800'000},
                 {"compute", 300'000},
                 {"text_stats", 400'000},
                 {"language_detect", 300'000},
                 {"summarize", 500'000}};
    for (const auto& c : cases) {
        paid.clear();
        const std::string id = submit(std::string("task-") + c.type, c.type);
        Json r = std::string(c.type) == "compute" ? Json::array({0.1, 0.2}) : Json();
        queue.accept_result(result(id, "node-a", r), hooks);
        ASSERT_EQ(paid.size(), 1u) << c.type;
        EXPECT_EQ(paid[0].second, c.reward) << c.type;
        now += 7;  // stay under the per-minute limit
    }
}

// Each case fails verification in a different way, yet every task ends as completed: a bad answer
// closes the task and does not put it back for another node.
TEST_F(QueueFixture, ResultsThatCannotBeVerifiedAreNotPaid) {
    struct Case {
        const char* what;
        Json result;
        bool throws;
        std::string note;
    } cases[] = {
        {"mismatch", Json{{"verification_hash", "1111111122222222"}}, false,
         "hash mismatch node=11111111 local=abcdef01"},
        {"no hash, other content", Json{{"score", 3}}, false, "no_hash"},
        {"not a map", Json::array({1, 2}), false, "no_hash"},
        {"local failure", Json{{"verification_hash", "1111111122222222"}}, true,
         "verify_error:std::runtime_error"},
    };
    int n = 0;
    for (const auto& c : cases) {
        paid.clear();
        recompute_throws = c.throws;
        // The counter gives each case its own id, bad-0 to bad-3, in table order; the checks after
        // the loop rely on that.
        const std::string id = submit("bad-" + std::to_string(n++));
        Json out = queue.accept_result(result(id, "node-a", c.result), hooks);
        EXPECT_EQ(out["verified"], false) << c.what;
        EXPECT_EQ(out["earned"], 0.0) << c.what;
        EXPECT_EQ(out.value("verify_note", ""), c.note) << c.what;
        EXPECT_TRUE(paid.empty()) << c.what;
        EXPECT_EQ(queue.task(id)->status, "completed") << c.what;
    }
    // Only the hash mismatch of bad-0 names the node. The missing hash of bad-1 leaves
    // failed_nodes unset, not merely empty.
    const auto failed = queue.task("bad-0")->failed_nodes;
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, std::vector<std::string>{"node-a"});
    EXPECT_FALSE(queue.task("bad-1")->failed_nodes);
    EXPECT_EQ(queue.stats()["verified_results"], 0);
}

// The same wrong hash is sent for two types, so the differing outcome can only come from the task
// type.
TEST_F(QueueFixture, DifferingBrainAnswerIsUnverifiedButNotHeldAgainstTheNode) {
    struct Case {
        const char* what;
        std::string type;
        std::string hash;
        bool verified;
        bool counted_against;
    };
    const std::vector<Case> cases = {
        {"reproduced brain answer", "brain_answer", local_hash, true, false},
        {"differing brain answer", "brain_answer", "1111111122222222", false, false},
        {"differing deterministic result", "summarize", "1111111122222222", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        paid.clear();
        const std::string id = submit("ba-" + std::to_string(n++), c.type);
        Json out = queue.accept_result(result(id, "node-a", Json{{"answer", "x"}, {"verification_hash", c.hash}}), hooks);
        EXPECT_EQ(out["verified"], c.verified) << c.what;
        EXPECT_EQ(paid.empty(), !c.verified) << c.what;
        EXPECT_EQ(queue.task(id)->failed_nodes.has_value(), c.counted_against) << c.what;
        if (!c.verified && !c.counted_against) {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix and leaves the hash parts of the note open.
            EXPECT_EQ(out.value("verify_note", "").rfind("unverified:", 0), 0u) << out.dump();
        }
        now += 7;
    }
}

// The two results differ only in compute_ms, 0.3 against 9.1, which the comparison leaves out. The
// note still says no_hash, although the result is verified and paid.
TEST_F(QueueFixture, ResultWithoutAHashIsPaidWhenItEqualsTheLocalResult) {
    hooks.recompute = [](const std::string&, const Json&) {
        return Json{{"word_count", 2}, {"content_hash", "e61e8b5134bf229b"}, {"compute_ms", 0.3}};
    };
    Json out = queue.accept_result(
        result(submit("ts", "text_stats"), "node-a",
               Json{{"word_count", 2}, {"content_hash", "e61e8b5134bf229b"}, {"compute_ms", 9.1}}),
        hooks);
    EXPECT_EQ(out["verified"], true);
    EXPECT_EQ(out["verify_note"], "no_hash");
    EXPECT_DOUBLE_EQ(out["earned"].get<double>(), 0.4);
}

TEST_F(QueueFixture, EleventhResultInAMinuteIsRefusedPerWalletAndPerNode) {
    // All ten results arrive at the same instant, so they fill both the wallet's and the node's
    // allowance.
    for (int i = 0; i < 10; ++i) queue.accept_result(result(submit("r" + std::to_string(i))), hooks);
    const std::string id = submit("r10");
    // The refusal leaves r10 open, so the same task can be tried again below under other
    // identities.
    EXPECT_EQ(detail_of(result(id)), "Rate limit exceeded (max 10/min or 100 Kerit/day)");
    // The same node under another wallet is still limited.
    nodes["node-a"].second = "velk_other_wallet";
    // The new wallet has no checks of its own; the ten recorded under the node's key are what
    // refuse it.
    EXPECT_EQ(status_of(result(id)), 429);
    // Another node is not.
    EXPECT_EQ(status_of(result(id, "node-b")), 200);
    // Exactly 60 seconds is enough, because a check of that age is already dropped from the
    // window.
    now += 60;
    nodes["node-a"].second = "velk_wallet_a";
    EXPECT_EQ(status_of(result(submit("r11"))), 200);
}

TEST_F(QueueFixture, DailyEarningsCapRefusesUntilTheDayResets) {
    EXPECT_EQ(status_of(result(submit("d0"))), 200);  // paid 0.5 coin: the day has started
    // With the 500'000 just paid this brings the wallet to exactly MAX_DAILY_EARN, and reaching
    // the cap is enough to be refused. The empty node id leaves the node's own total alone.
    queue.add_daily("velk_wallet_a", "", MAX_DAILY_EARN - 500'000);
    EXPECT_EQ(status_of(result(submit("d1"))), 429);
    // One second more than a day after the first check, since the reset needs the difference to
    // exceed 86,400.
    now += 86'401;
    EXPECT_EQ(status_of(result(submit("d2"))), 200);
}

TEST_F(QueueFixture, SignedResultsNeedAFreshNonceOfTheirNode) {
    crypto::KeyPair kp = crypto::generate_signing_keypair();
    nodes["node-a"].first = common::to_hex(kp.public_key);
    const std::string id = submit("s1");
    // The signature covers the task id, the hash of the result and the nonce, so the result must
    // not be changed after this returns unless the test wants a refusal.
    auto signed_result = [&](const std::string& nonce) {
        ResultSubmission s = result(id);
        s.nonce = nonce;
        s.signature = crypto::sign_task_result(kp.private_key, id, crypto::hash_result(s.result), nonce);
        return s;
    };
    // A node that registered a key must sign.
    EXPECT_EQ(detail_of(result(id)), "Ed25519 signature required for this node. Request a challenge.");

    const std::string old_nonce = queue.challenge("node-a", "203.0.113.5")["nonce"];
    // One second past the lifetime; a nonce used exactly at its expiry would still be accepted.
    now += NONCE_TTL + 1;
    EXPECT_EQ(detail_of(signed_result(old_nonce)), "Invalid or expired nonce. Request a new challenge.");
    EXPECT_EQ(status_of(signed_result(old_nonce)), 401);  // it is gone

    const std::string nonce = queue.challenge("node-a", "203.0.113.5")["nonce"];
    // A challenge asked for the same node from another address does not replace this one.
    queue.challenge("node-a", "198.51.100.7");
    ResultSubmission tampered = signed_result(nonce);
    // The change comes after signing, so the queue hashes a different result from the one the
    // signature covers.
    tampered.result["score"] = 99;
    // Reaching the signature check also shows that the nonce was still there after the other
    // client's challenge.
    EXPECT_EQ(detail_of(tampered), "Ed25519 signature verification failed");
    // The tampered attempt consumed its nonce, so the good result needs another one.
    const std::string nonce2 = queue.challenge("node-a", "203.0.113.5")["nonce"];
    EXPECT_EQ(queue.accept_result(signed_result(nonce2), hooks)["verified"], true);
}

TEST_F(QueueFixture, UnregisteredCallersNeedToBeLocal) {
    ResultSubmission s = result(submit("u1"), "stranger");
    s.wallet = "velk_stranger";
    // Neither the node id nor the wallet is registered; a match on either would have been enough
    // to get through.
    EXPECT_EQ(detail_of(s), "Authentication required. Update to VELK Node v1.3.4+ for Ed25519 auth.");
    s.local_or_tunnelled = true;
    EXPECT_EQ(status_of(s), 200);
    EXPECT_EQ(paid.back().first, "velk_stranger");  // nothing registered: the body's wallet
}

TEST_F(QueueFixture, ReassignmentAfterTheTimeoutDecidesWhoMayAnswer) {
    const std::string id = submit("x1");
    EXPECT_EQ(queue.poll("node-a")["count"], 1);
    EXPECT_EQ(queue.poll("node-b")["count"], 0);  // held by A
    now += TASK_TIMEOUT + 1;
    EXPECT_EQ(queue.poll("node-b")["count"], 1);
    // Node B's assignment is now only 10 seconds old, so node A, whose own has lapsed, is turned
    // away although it had the task first.
    now += 10;
    EXPECT_EQ(detail_of(result(id, "node-a")), "Task assigned to another node");
    EXPECT_EQ(status_of(result(id, "node-b")), 200);
    // Completion is tested before assignment, so the same late node now gets a different refusal.
    EXPECT_EQ(detail_of(result(id, "node-a")), "Task already completed");
}

// Of eight tasks the first is 3,601 seconds old and is passed over without taking a place in the
// batch. The seven fresh ones are split into five and two.
TEST_F(QueueFixture, PollHandsOutFiveFreshTasksAndSkipsOldOnes) {
    submit("old");
    now += TASK_MAX_AGE + 1;
    for (int i = 0; i < 7; ++i) submit("p" + std::to_string(i));
    Json out = queue.poll("node-a");
    EXPECT_EQ(out["count"], 5);
    EXPECT_EQ(out["tasks"][0]["task_id"], "p0");
    EXPECT_EQ(out["tasks"][0]["payload"]["text"], "hello");
    EXPECT_EQ(queue.poll("node-b")["count"], 2);
}

TEST_F(QueueFixture, EmptyResultsAndMissingInputsAreRefused) {
    const std::string id = submit("e1");
    for (const Json& r : {Json::array(), Json::object(), Json(""), Json(0), Json(false), Json(nullptr)}) {
        ResultSubmission s = result(id);
        // Set directly, because the helper would replace a null by its default good result.
        s.result = r;
        EXPECT_EQ(detail_of(s), "result required") << r.dump();
        // The rate check comes before the test for an empty result, so each of these refusals is
        // recorded against the limit.
        now += 7;
    }
    Json body = {{"query_id", ""},   {"input_vector", Json::array()}, {"noise_seed", 0},
                 {"query_hash", ""}, {"task_type", "compute"},        {"payload", Json::object()}};
    try {
        queue.submit(body);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.detail(), "input_vector or payload required");
    }
    // The query id in the body is still empty, so this accepted submission also makes the queue
    // generate one.
    body["input_vector"] = Json::array({0.5});
    const std::string generated = queue.submit(body)["task_id"];
    // The 32 hex digits and four hyphens make 36 characters, and index 14 is the first digit of
    // the third group, which holds the UUID version.
    EXPECT_EQ(generated.size(), 36u);
    EXPECT_EQ(generated[14], '4');
}

TEST_F(QueueFixture, QueueIsTrimmedAtSubmissionAndAtResults) {
    for (int i = 0; i < 1200; ++i) {
        submit("q" + std::to_string(i));
        // The small step gives each task its own created_at, so the order in which they are
        // trimmed is certain.
        now += 0.001;
    }
    queue.accept_result(result("q0"), hooks);
    // Exactly 1,200 tasks is not above the threshold, so the trim after the result removes
    // nothing.
    EXPECT_EQ(queue.size(), 1200u);
    EXPECT_TRUE(queue.result("q0"));
    submit("q1200");  // the 1,201st
    // The trim takes the 200 oldest out of 1,201, which are q0 to q199. The checks below look at
    // both sides of that edge and at the result stored for q0.
    EXPECT_EQ(queue.size(), 1001u);
    EXPECT_FALSE(queue.task("q0"));
    EXPECT_FALSE(queue.result("q0"));
    EXPECT_FALSE(queue.task("q199"));
    EXPECT_TRUE(queue.task("q200"));
}

}  // namespace
}  // namespace velk::api
