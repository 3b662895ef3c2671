/*
 * Exercises the fragmentation engine from splitting a query to dropping its keys. The free
 * functions are checked against fixed expected values, while the engine tests follow one path:
 * fragment a query, open or seal data under its keys, assemble results or collect shares, then
 * clean up. Most tests build their own engine, so counts start at zero. Fixed query ids are passed
 * where later calls must look up the same keys.
 */
#include "velk/brain/fragment.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/hash.h"
#include "velk/crypto/encryption.h"

namespace velk::brain {
namespace {

// A 32-byte master key holding 0x00 to 0x1f. It is built byte by byte because a plain C string
// literal would end at the leading zero.
std::string bytes_00_to_1f() {
    std::string k;
    for (int i = 0; i < 32; ++i) k.push_back(static_cast<char>(i));
    return k;
}

TEST(FragmentTest, FragmentCountsBySensitivity) {
    FragmentationEngine engine;
    // Indexed by sensitivity: the count is sensitivity + 2, capped at 7, so 5 and 6 both give 7.
    const std::size_t expected[] = {2, 3, 4, 5, 6, 7, 7};
    for (int s = 0; s <= 6; ++s) {
        const auto fragments = engine.fragment_query("one two three four five six seven eight", "", s);
        EXPECT_EQ(fragments.size(), expected[s]) << s;
        for (const auto& f : fragments) EXPECT_EQ(f.total_fragments, static_cast<int64_t>(expected[s]));
    }
}

TEST(FragmentTest, SplittingStrategies) {
    struct Case {
        std::string text;
        std::size_t n;
        FragmentStrategy strategy;
        std::string intent;
        std::vector<std::string> pieces;
    };
    // BLIND deals characters out in turn, so piece 0 of "abcdefg" gets positions 0, 3 and 6; the
    // Thai row shows it deals whole characters, not UTF-8 bytes. KEYWORD gives each piece words/n
    // words and the last piece the remainder: 7 words in 3 pieces make 2, 2 and 3. Too few words
    // are padded with a context marker carrying the intent. CONCEPT groups sentences the same way,
    // rejoined with ". ", but with fewer sentences than pieces it falls back to words, which is
    // why "One." keeps its full stop.
    const std::vector<Case> cases = {
        {"abcdefg", 3, FragmentStrategy::BLIND, "", {"adg", "be", "cf"}},
        {"กขค", 2, FragmentStrategy::BLIND, "", {"กค", "ข"}},
        {"hello world", 3, FragmentStrategy::KEYWORD, "", {"hello", "world", "[context:]"}},
        {"a  b c d e f g", 3, FragmentStrategy::KEYWORD, "x", {"a b", "c d", "e f g"}},
        {"One. Two! Three? Four.", 3, FragmentStrategy::CONCEPT, "", {"One", "Two", "Three. Four"}},
        {"Only one sentence here", 3, FragmentStrategy::CONCEPT, "explain", {"Only", "one", "sentence here"}},
        {"One. Two", 3, FragmentStrategy::CONCEPT, "q", {"One.", "Two", "[context:q]"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_query(c.text, c.n, c.strategy, c.intent), c.pieces) << c.text;
}

TEST(FragmentTest, RolesFollowTheIntent) {
    FragmentationEngine engine;
    // Sensitivity 2 yields four fragments. For a search the last one, index 3, goes to SENSE for
    // fetching instead of following the MEMORY route.
    auto search = engine.fragment_query("find the latest news about rain", "search", 2);
    ASSERT_EQ(search.size(), 4u);
    EXPECT_EQ(search[0].target_role, NodeRole::MEMORY);
    EXPECT_EQ(search[1].target_role, NodeRole::MEMORY);
    EXPECT_EQ(search[3].target_role, NodeRole::SENSE);
    EXPECT_EQ(search[3].required_capability, "data_fetch");

    // Here fragment 0 extracts keywords and the later ones checked take the intent's own task; the
    // last stays with THINKING, unlike in a search.
    auto compare = engine.fragment_query("compare cats and dogs please", "compare", 2);
    EXPECT_EQ(compare[0].task_type, "keyword_extract");
    EXPECT_EQ(compare[1].task_type, "similarity_score");
    EXPECT_EQ(compare[3].task_type, "similarity_score");
    EXPECT_EQ(compare[3].target_role, NodeRole::THINKING);

    // "chat" has no row in the route table, so the defaults apply.
    auto other = engine.fragment_query("just words here", "chat", 1);
    EXPECT_EQ(other[2].task_type, "keyword_extract");
    EXPECT_EQ(other[2].required_capability, "compute");
}

TEST(FragmentTest, KeyDerivationAndPayloadGoldenValues) {
    // Pins the derivation to exact bytes: a change to the HMAC label or to how the index is
    // written would yield different keys.
    const std::string key = derive_fragment_key(bytes_00_to_1f(), "q1", 0);
    EXPECT_EQ(common::to_hex(key), "0a064089b78dd9bb1db20e572633c502265fadb7cebda7c5f54fee4d2a48239f");
    EXPECT_EQ(common::sha256_hex(key).substr(0, 12), "93916067a979");
    // Key order and the spaces after colons and commas matter, because the verification hash
    // covers this exact text.
    const std::string payload = fragment_payload_text("hello", "", 0, 3, "keyword_extract");
    EXPECT_EQ(payload,
              R"({"text": "hello", "intent": "", "fragment_index": 0, "total": 3, "task_type": "keyword_extract"})");
    EXPECT_EQ(common::sha256_hex(payload).substr(0, 16), "57517737883c6ff0");
    EXPECT_NE(fragment_payload_text("สวัสดี", "", 0, 2, "x").find("สวัสดี"), std::string::npos);
}

TEST(FragmentTest, FragmentsDecryptAndCarryTheirVerificationHash) {
    FragmentationEngine engine;
    // Two words for three fragments, so the last fragment carries padding and must still decrypt
    // and verify.
    const auto fragments = engine.fragment_query("สวัสดี ครับ", "", 1, FragmentStrategy::KEYWORD, "q1");
    ASSERT_EQ(fragments.size(), 3u);
    for (const auto& f : fragments) {
        auto payload = engine.decrypt_fragment(f);
        ASSERT_TRUE(payload);
        EXPECT_EQ((*payload)["fragment_index"], f.fragment_index);
        // Rebuilds the payload from the decrypted text; intent, total and task type must equal
        // those used at sealing or the hash differs.
        EXPECT_EQ(common::sha256_hex(fragment_payload_text((*payload)["text"], "", f.fragment_index, 3,
                                                           f.task_type))
                      .substr(0, 16),
                  f.verification_hash);
        const auto key = engine.get_fragment_key_for_node("q1", f.fragment_index);
        EXPECT_EQ(common::sha256_hex(*key).substr(0, 12), f.key_id);
    }
    EXPECT_EQ((*engine.decrypt_fragment(fragments[0]))["text"], "สวัสดี");

    auto flipped = fragments[1];
    // GCM authenticates the whole blob, so a single changed bit yields nothing rather than altered
    // text.
    flipped.encrypted_data[15] ^= 1;
    EXPECT_FALSE(engine.decrypt_fragment(flipped));
    // A copy without its stored key still opens through the master key.
    auto renamed = fragments[2];
    // Only the fragment id changes; the query id and index, from which the key is derived again,
    // stay intact.
    renamed.fragment_id = "other";
    EXPECT_TRUE(engine.decrypt_fragment(renamed));
}

TEST(FragmentTest, ResultsRoundTripAssembleAndVanishAfterCleanup) {
    FragmentationEngine engine;
    const auto fragments = engine.fragment_query("a b c", "explain", 1, FragmentStrategy::KEYWORD, "q9");
    std::vector<FragmentResult> results;
    for (const auto& f : fragments) {
        FragmentResult r;
        r.query_id = "q9";
        r.fragment_index = f.fragment_index;
        r.node_id = "n" + std::to_string(f.fragment_index);
        r.compute_ms = 1.5;
        r.encrypted_result = *engine.encrypt_result("q9", f.fragment_index, {{"word", "ไทย"}});
        results.push_back(r);
    }
    // The failed result is left out of count, time and parts: two remain, 1.5 + 1.5 = 3.0 ms, and
    // parts[1] is therefore node n2.
    results[1].success = false;
    auto assembled = engine.assemble_results("q9", results);
    ASSERT_TRUE(assembled);
    EXPECT_EQ((*assembled)["fragments_received"], 2);
    EXPECT_EQ((*assembled)["complete"], false);
    EXPECT_EQ((*assembled)["total_compute_ms"], 3.0);
    EXPECT_EQ((*assembled)["parts"][1]["node_id"], "n2");
    EXPECT_EQ((*assembled)["parts"][0]["data"]["word"], "ไทย");

    auto bad = results[0];
    bad.encrypted_result[20] ^= 1;
    EXPECT_FALSE(engine.decrypt_result(bad));
    // Cleanup drops the master key, so results that opened before can no longer be opened,
    // assembled or sealed.
    engine.cleanup_query("q9");
    EXPECT_FALSE(engine.decrypt_result(results[0]));
    EXPECT_FALSE(engine.assemble_results("q9", results));
    EXPECT_FALSE(engine.encrypt_result("q9", 0, {}));
    EXPECT_EQ(engine.stats()["active_queries"], 0);
    EXPECT_EQ(engine.stats()["stored_fragment_keys"], 0);
}

TEST(FragmentTest, ShamirSharesCollectOnceAndRebuildTheMasterKey) {
    FragmentationEngine engine;
    const auto fragments = engine.fragment_query("one two three four five", "", 3, FragmentStrategy::KEYWORD, "qs");
    ASSERT_EQ(fragments.size(), 5u);
    // Share indices start at 1 while fragment indices start at 0.
    EXPECT_EQ(fragments[4].shamir_share_index, 5);
    const auto master = engine.reconstruct_master_key_from_shares("qs");  // nothing collected: the stored key
    ASSERT_TRUE(master);
    EXPECT_EQ(engine.collect_shamir_share("qs", 0), 1u);
    // A repeated fragment index is not counted twice, and an unverified one leaves the count as it
    // was.
    EXPECT_EQ(engine.collect_shamir_share("qs", 0), 1u);
    EXPECT_EQ(engine.collect_shamir_share("qs", 1, false), 1u);
    EXPECT_FALSE(engine.collect_shamir_share("qs", 5));
    EXPECT_FALSE(engine.collect_shamir_share("nope", 0));
    EXPECT_EQ(engine.collect_shamir_share("qs", 2), 2u);
    EXPECT_FALSE(engine.can_reconstruct_master_key("qs"));  // threshold 4 for five fragments
    // Once some shares are collected, too few give nothing; the stored key is no longer the
    // fallback.
    EXPECT_FALSE(engine.reconstruct_master_key_from_shares("qs"));
    EXPECT_EQ(engine.collect_shamir_share("qs", 4), 3u);
    // Shares arrive in the order 0, 2, 4, 3 and fragment 1 never contributes, so any order will do
    // and one may be missing.
    EXPECT_EQ(engine.collect_shamir_share("qs", 3), 4u);
    EXPECT_TRUE(engine.can_reconstruct_master_key("qs"));
    EXPECT_EQ(engine.reconstruct_master_key_from_shares("qs"), master);

    FragmentationEngine plain(false);
    plain.fragment_query("x y", "", 1, FragmentStrategy::KEYWORD, "qp");
    // With sharing off there is nothing to collect, yet the key counts as available.
    EXPECT_FALSE(plain.collect_shamir_share("qp", 0));
    EXPECT_TRUE(plain.can_reconstruct_master_key("qp"));
}

TEST(FragmentTest, TaskFragmentMapFormRoundTrips) {
    FragmentationEngine engine;
    const auto f = engine.fragment_query("a b", "", 0).front();
    const auto back = TaskFragment::from_dict(f.to_dict());
    EXPECT_EQ(back.encrypted_data, f.encrypted_data);
    EXPECT_EQ(back.target_role, f.target_role);
    EXPECT_EQ(back.key_id, f.key_id);
    const auto bare = TaskFragment::from_dict(common::Json::object());
    EXPECT_EQ(bare.total_fragments, 1);
    EXPECT_EQ(bare.ttl, 300.0);
    // Expiry is strict: a fragment exactly ttl seconds old is still valid.
    EXPECT_FALSE(bare.expired(bare.created_at + 300));
    EXPECT_TRUE(bare.expired(bare.created_at + 301));
    EXPECT_THROW(TaskFragment::from_dict({{"target_role", "king"}}), std::invalid_argument);
}

TEST(FragmentTest, ConcurrentQueriesLeaveNothingBehind) {
    FragmentationEngine engine;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Thread and iteration numbers make each id unique, so no thread cleans up
                // another's query.
                const std::string qid = "t" + std::to_string(t) + "-" + std::to_string(i);
                const auto fs = engine.fragment_query("the quick brown fox jumps", "", t % 4, FragmentStrategy::KEYWORD, qid);
                for (const auto& f : fs) {
                    if (!engine.decrypt_fragment(f)) ++failures;
                    engine.collect_shamir_share(qid, f.fragment_index);
                }
                // All shares of the query, two to five fragments' worth, are in by now, so the
                // threshold is met.
                if (!engine.reconstruct_master_key_from_shares(qid)) ++failures;
                engine.cleanup_query(qid);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(engine.stats()["active_queries"], 0);
    EXPECT_EQ(engine.stats()["stored_fragment_keys"], 0);
    // Counts queries, not fragments, and survives cleanup: 8 threads x 40 = 320.
    EXPECT_EQ(engine.stats()["total_fragmented"], 320);
}

}  // namespace
}  // namespace velk::brain
