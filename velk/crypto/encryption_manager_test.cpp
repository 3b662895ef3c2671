/*
 * Drives an EncryptionManager through sealing, opening, session expiry and key rotation with a
 * clock that the tests move by hand. A blob can be opened in two ways: by the session kept for its
 * query id or, once that is gone, by the key of the channel between the two nodes. Some tests
 * therefore step the clock past the session life first, so that the outcome depends on channel
 * keys alone. The counters from stats() show what the manager's tables hold.
 */
#include "velk/crypto/encryption_manager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velk::crypto {
namespace {

class EncryptionManagerTest : public ::testing::Test {
  protected:
    // The lambda reads now_ at each call, so adding to now_ ages the sessions at once, without
    // sleeping.
    EncryptionManagerTest() : mgr_([this] { return now_; }) {
        mgr_.register_node("orchestrator");
        mgr_.register_node("node_000");
        mgr_.register_node("node_001");
    }
    // Declared before mgr_, so it already holds 1000.0 when the manager is built with a clock that
    // reads it.
    double now_ = 1000.0;
    EncryptionManager mgr_;
};

TEST_F(EncryptionManagerTest, ChannelStoresBothDirectionsWithOneKey) {
    ASSERT_TRUE(mgr_.establish_channel("orchestrator", "node_000"));
    // One call adds two entries, one for each direction.
    EXPECT_EQ(mgr_.stats()["active_channels"], 2);
    // Sealed one way, opened through the reverse channel's key once the session is gone.
    auto blob = mgr_.encrypt_query("hello", "q1", "orchestrator", "node_000");
    ASSERT_TRUE(blob);
    now_ += 301;
    EXPECT_EQ(mgr_.decrypt_query(*blob, "q1", "node_000", "orchestrator"), "hello");
    EXPECT_FALSE(mgr_.establish_channel("orchestrator", "stranger"));
    EXPECT_EQ(mgr_.stats()["active_channels"], 2);
}

TEST_F(EncryptionManagerTest, QuerySealedForTwoReceiversKeepsTheSecondSession) {
    auto first = mgr_.encrypt_query("ถามอะไร", "q1", "orchestrator", "node_000");
    auto second = mgr_.encrypt_query("ถามอะไร", "q1", "orchestrator", "node_001");
    ASSERT_TRUE(first && second);
    // Both seals used the id q1, so the second replaced the first one's session instead of adding
    // another.
    EXPECT_EQ(mgr_.stats()["active_sessions"], 1);
    EXPECT_EQ(mgr_.decrypt_query(*second, "q1", "orchestrator", "node_001"), "ถามอะไร");
    // The live session is node_001's; the first receiver's blob still opens through its channel key.
    EXPECT_EQ(mgr_.decrypt_query(*first, "q1", "orchestrator", "node_000"), "ถามอะไร");
    // A blob is bound to its query id.
    EXPECT_FALSE(mgr_.decrypt_query(*first, "q2", "orchestrator", "node_000"));
}

TEST_F(EncryptionManagerTest, UnregisteredPeerGetsNothing) {
    EXPECT_FALSE(mgr_.encrypt_query("x", "q1", "orchestrator", "nobody"));
    EXPECT_FALSE(mgr_.encrypt_answer("x", "q1", "nobody", "orchestrator"));
    // Forty bytes exceed the 28 that nonce and tag need, so length alone cannot explain the
    // refusal.
    EXPECT_FALSE(mgr_.decrypt_query(std::string(40, 'x'), "q9", "orchestrator", "nobody"));
    EXPECT_FALSE(mgr_.rotate_keys("nobody"));
    EXPECT_FALSE(mgr_.get_public_key("nobody"));
}

TEST_F(EncryptionManagerTest, AnswersRoundTripAndTamperingIsRefused) {
    auto blob = mgr_.encrypt_answer("answer", "q1", "node_000", "orchestrator");
    ASSERT_TRUE(blob);
    EXPECT_EQ(mgr_.decrypt_answer(*blob, "q1", "node_000", "orchestrator"), "answer");
    std::string bad = *blob;
    // XOR with 1 changes the byte for certain and keeps the length, so the refusal has to come
    // from authentication.
    bad[bad.size() / 2] ^= 0x01;
    EXPECT_FALSE(mgr_.decrypt_answer(bad, "q1", "node_000", "orchestrator"));
    EXPECT_FALSE(mgr_.decrypt_answer("short", "q1", "node_000", "orchestrator"));
}

TEST_F(EncryptionManagerTest, SessionsExpireAfterTheirLifetime) {
    ASSERT_TRUE(mgr_.encrypt_query("a", "q1", "orchestrator", "node_000"));
    now_ += 200;
    ASSERT_TRUE(mgr_.encrypt_query("b", "q2", "orchestrator", "node_000"));
    now_ += 100.5;  // q1 is 300.5 s old, q2 100.5 s
    EXPECT_EQ(mgr_.cleanup_expired_sessions(), 1);
    EXPECT_EQ(mgr_.stats()["active_sessions"], 1);
    // q2 is now 300.5 s old and goes too, which leaves nothing for the last sweep.
    now_ += 200;
    EXPECT_EQ(mgr_.cleanup_expired_sessions(), 1);
    EXPECT_EQ(mgr_.cleanup_expired_sessions(), 0);
}

TEST_F(EncryptionManagerTest, RotationDropsOnlyTheNodesOwnChannels) {
    // node_1 is a prefix of node_10, so a rotation that matched names by prefix would drop
    // node_10's channels as well.
    mgr_.register_node("node_1");
    mgr_.register_node("node_10");
    ASSERT_TRUE(mgr_.establish_channel("orchestrator", "node_1"));
    ASSERT_TRUE(mgr_.establish_channel("orchestrator", "node_10"));
    auto blob10 = mgr_.encrypt_query("for ten", "q10", "orchestrator", "node_10");
    auto blob1 = mgr_.encrypt_query("for one", "q1", "orchestrator", "node_1");
    ASSERT_TRUE(blob1 && blob10);
    auto old_key = mgr_.get_public_key("node_1");
    now_ += 301;  // sessions gone: only channel keys can open
    auto fresh = mgr_.rotate_keys("node_1");
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, *old_key);
    EXPECT_EQ(mgr_.get_public_key("node_1"), fresh);
    EXPECT_EQ(mgr_.stats()["key_rotations"], 1);
    EXPECT_EQ(mgr_.stats()["active_channels"], 2);  // node_10's pair of channels stays
    // Its channel key went with the rotation and its session has expired, so nothing is left to
    // open it.
    EXPECT_FALSE(mgr_.decrypt_query(*blob1, "q1", "orchestrator", "node_1"));
    EXPECT_EQ(mgr_.decrypt_query(*blob10, "q10", "orchestrator", "node_10"), "for ten");
    // The next seal builds a new channel from the new keys.
    auto again = mgr_.encrypt_query("again", "q3", "orchestrator", "node_1");
    ASSERT_TRUE(again);
    EXPECT_EQ(mgr_.stats()["active_channels"], 4);
    EXPECT_EQ(mgr_.decrypt_query(*again, "q3", "node_1", "orchestrator"), "again");
}

TEST_F(EncryptionManagerTest, ConcurrentSealsAndRotationsKeepTablesConsistent) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                std::string q = "q" + std::to_string(t) + "_" + std::to_string(i);
                auto blob = mgr_.encrypt_query("text", q, "orchestrator", t % 2 ? "node_000" : "node_001");
                if (blob) (void)mgr_.decrypt_query(*blob, q, "orchestrator", t % 2 ? "node_000" : "node_001");
                // Runs at i = 0, 10, 20, 30 and 40: 5 rotations in each of 4 threads, 20 in all.
                if (i % 10 == 0) mgr_.rotate_keys("node_000");
                (void)mgr_.stats();
            }
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads with 50 distinct query ids each make 200 sessions. The clock stands still, so none
    // expires, and the rotations must not remove one either.
    EXPECT_EQ(mgr_.stats()["active_sessions"], 200);
    EXPECT_EQ(mgr_.stats()["key_rotations"], 20);
}

TEST(EncryptionManagerSingletonTest, OneManagerPerProcess) {
    EXPECT_EQ(&get_encryption_manager(), &get_encryption_manager());
}

}  // namespace
}  // namespace velk::crypto
