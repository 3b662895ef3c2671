/*
 * Checks the tree builder against fixed roots and drives the aggregator along its real path: sign,
 * add, aggregate, test membership, clean up. The voters get fresh key pairs in each test, so
 * signatures differ between runs and expected roots are recomputed from the votes rather than
 * written down. All voters sign the same kHash, and each test owns its aggregator, so counters
 * start from zero. The last test carries a proof through its JSON form and back.
 */
#include "velk/crypto/bls_aggregate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hash.h"
#include "velk/crypto/keys.h"

namespace velk::crypto {
namespace {

const std::string kHash = common::sha256_hex("block header");

struct Voter {
    std::string id;
    KeyPair keys;
    std::string vote;  // over the ASCII hex hash
};

// Each id with a single-digit number is 11 characters long, which the compact size expected
// further down relies on.
std::vector<Voter> voters(int n) {
    std::vector<Voter> out;
    for (int i = 0; i < n; ++i) {
        Voter v{"validator-" + std::to_string(i), generate_signing_keypair(), ""};
        // Signs the hex characters themselves, the form add_signature tries first; tests that need
        // the other form sign the output of from_hex.
        v.vote = sign(kHash, v.keys.private_key);
        out.push_back(std::move(v));
    }
    return out;
}

TEST(MerkleTreeTest, RootsMatchIndependentComputation) {
    // Golden roots computed separately with Python's hashlib from the documented rules.
    struct Case {
        std::vector<std::string> leaves;
        const char* root_hex;
        std::size_t leaf_layer;
    };
    // Sizes 0, 1, 3 and 5 cover the empty tree, a lone leaf that is its own root, and padding up
    // to 4 and up to 8.
    const std::vector<Case> cases = {
        {{}, "2e1cfa82b035c26cbbbdae632cea070514eb8b773f616aaeaf668e2f0be8f10d", 0},
        {{common::sha256("a")}, "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb", 1},
        {{common::sha256("a"), common::sha256("b"), common::sha256("c")},
         "17d937dbc23d218607dff749a378c5c799c71ea12e4109b9086b8a7a1a1f0a2f",
         4},
        {{common::sha256("A"), common::sha256("B"), common::sha256("C"), common::sha256("D"),
          common::sha256("E")},
         "60abc3350b7235eab892c5feca49ba9037edd6de9b6319c3158c26cb58cf3db1",
         8},
    };
    for (const auto& c : cases) {
        const MerkleTree tree = build_merkle_tree(c.leaves);
        EXPECT_EQ(common::to_hex(tree.root), c.root_hex) << c.leaves.size() << " leaves";
        // Has to be an ASSERT: calling front() on an empty vector in the next check would be
        // undefined behaviour.
        ASSERT_FALSE(tree.layers.empty());
        EXPECT_EQ(tree.layers.front().size(), c.leaf_layer);
    }
}

TEST(SignatureAggregatorTest, FiveVotesOneDuplicateGiveEightLeafProof) {
    SignatureAggregator agg;
    auto vs = voters(5);
    std::size_t count = 0;
    // Only the last return value is kept, and it reaches 5 only if all five votes were accepted as
    // separate entries.
    for (const auto& v : vs) count = agg.add_signature(v.id, v.vote, v.keys.public_key, kHash);
    EXPECT_EQ(count, 5u);
    // A second, different valid vote of the same node does not replace or add.
    const std::string again = sign(common::from_hex(kHash), vs[1].keys.private_key);
    EXPECT_EQ(agg.add_signature(vs[1].id, again, vs[1].keys.public_key, kHash), 5u);

    const auto proof = agg.aggregate(kHash);
    ASSERT_TRUE(proof.has_value());
    EXPECT_EQ(proof->signer_count, 5);
    EXPECT_EQ(proof->layers.front().size(), 8u);
    EXPECT_EQ(proof->sample_signatures.size(), 3u);
    std::vector<std::string> leaves;
    // The leaf text is spelled out here instead of calling signature_leaf_hash, so a change to the
    // leaf format makes this test fail.
    for (const auto& v : vs) {
        leaves.push_back(common::sha256(v.id + ":" + common::to_hex(v.vote) + ":" + kHash));
    }
    EXPECT_EQ(proof->merkle_root, build_merkle_tree(leaves).root);
    EXPECT_EQ(proof->signer_ids, (std::vector<std::string>{"validator-0", "validator-1", "validator-2",
                                                           "validator-3", "validator-4"}));
    // 32 + len('["validator-0", ..., "validator-4"]') = 32 + 5 * 13 + 4 * 2 + 2.
    EXPECT_EQ(proof->compact_size_bytes(), 32 + 75);
    EXPECT_EQ(proof->raw_size_bytes(), 320);

    const common::Json s = agg.stats();
    // Six signatures were offered, but the second one from validator-1 is not counted.
    EXPECT_EQ(s.at("total_signatures_received"), 5);
    EXPECT_EQ(s.at("total_aggregations"), 1);
    EXPECT_EQ(s.at("pending_messages"), 1);
    EXPECT_EQ(s.at("stored_aggregates"), 1);
}

TEST(SignatureAggregatorTest, AcceptsHexTextOrRawDigestSignaturesOnly) {
    SignatureAggregator agg;
    auto vs = voters(3);
    EXPECT_EQ(agg.add_signature(vs[0].id, vs[0].vote, vs[0].keys.public_key, kHash), 1u);
    const std::string raw_vote = sign(common::from_hex(kHash), vs[1].keys.private_key);
    EXPECT_EQ(agg.add_signature(vs[1].id, raw_vote, vs[1].keys.public_key, kHash), 2u);

    struct Case {
        const char* name;
        std::string signature, public_key;
    };
    // Every case is submitted under the third voter's id, which has no entry yet. The count
    // staying at 2 therefore comes from the failed check and not from the one-entry-per-node rule.
    const std::vector<Case> refused = {
        {"signed by another key", vs[0].vote, vs[2].keys.public_key},
        {"over another message", sign("other", vs[2].keys.private_key), vs[2].keys.public_key},
        {"truncated signature", vs[2].vote.substr(0, 63), vs[2].keys.public_key},
        {"empty key", vs[2].vote, ""},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(agg.add_signature(vs[2].id, c.signature, c.public_key, kHash), 2u) << c.name;
    }
    // Refused signatures do not reach the counter, so it shows just the hex-text vote and the
    // raw-digest vote.
    EXPECT_EQ(agg.stats().at("total_signatures_received"), 2);

    // The vote and key are genuine; the throw comes from decoding the hash text, before any
    // signature is checked.
    EXPECT_THROW(agg.add_signature(vs[2].id, vs[2].vote, vs[2].keys.public_key, "not-hex"),
                 std::invalid_argument);
    EXPECT_FALSE(agg.aggregate(common::sha256_hex("nothing pending")).has_value());
}

TEST(SignatureAggregatorTest, MembershipRecomputesLeafFromGivenSignature) {
    SignatureAggregator agg;
    auto vs = voters(5);
    for (const auto& v : vs) agg.add_signature(v.id, v.vote, v.keys.public_key, kHash);
    EXPECT_FALSE(agg.verify_membership(kHash, vs[0].id, vs[0].vote));  // no proof yet
    ASSERT_TRUE(agg.aggregate(kHash).has_value());

    // Five signers in an eight-leaf tree exercise both left and right positions, and validator-4
    // has a padding leaf as its first sibling.
    for (const auto& v : vs) EXPECT_TRUE(agg.verify_membership(kHash, v.id, v.vote)) << v.id;
    // A signature that was never in the set is not a member, even under a known node id.
    EXPECT_FALSE(agg.verify_membership(kHash, vs[0].id, vs[1].vote));
    EXPECT_FALSE(agg.verify_membership(kHash, vs[0].id, std::string(64, '\0')));
    // The signature is genuine but the id has no pending entry, so the answer is false before any
    // hash is computed.
    EXPECT_FALSE(agg.verify_membership(kHash, "stranger", vs[0].vote));

    // Removes the proof and the pending entries together, so a member that passed above now fails
    // and both map sizes return to zero.
    agg.cleanup(kHash);
    EXPECT_FALSE(agg.verify_membership(kHash, vs[0].id, vs[0].vote));
    EXPECT_EQ(agg.stats().at("stored_aggregates"), 0);
    EXPECT_EQ(agg.stats().at("pending_messages"), 0);
}

// One leaf needs no padding and no pairing, so the tree has a single layer. The loop in
// verify_membership then does not run and the leaf is compared with the root directly.
TEST(SignatureAggregatorTest, SingleSignerIsItsOwnRoot) {
    SignatureAggregator agg;
    auto vs = voters(1);
    agg.add_signature(vs[0].id, vs[0].vote, vs[0].keys.public_key, kHash);
    const auto proof = agg.aggregate(kHash);
    ASSERT_TRUE(proof.has_value());
    EXPECT_EQ(proof->merkle_root, signature_leaf_hash(vs[0].id, vs[0].vote, kHash));
    EXPECT_EQ(proof->sample_signatures.size(), 1u);
    EXPECT_TRUE(agg.verify_membership(kHash, vs[0].id, vs[0].vote));
}

TEST(AggregatedSignatureTest, DictionaryFormRoundTrips) {
    SignatureAggregator agg;
    auto vs = voters(2);
    for (const auto& v : vs) agg.add_signature(v.id, v.vote, v.keys.public_key, kHash);
    const auto proof = agg.aggregate(kHash);
    ASSERT_TRUE(proof.has_value());
    const common::Json d = proof->to_dict();
    // With two entries the sample size is min(3, 2) = 2, so both signatures are sampled.
    EXPECT_EQ(d.at("sample_count"), 2);
    EXPECT_EQ(d.at("merkle_root"), common::base64_encode(proof->merkle_root));

    const AggregatedSignature back = AggregatedSignature::from_dict(d);
    EXPECT_EQ(back.merkle_root, proof->merkle_root);
    EXPECT_EQ(back.signer_ids, proof->signer_ids);
    // The dictionary carries only the number of samples, so the signatures themselves cannot be
    // restored from it.
    EXPECT_TRUE(back.sample_signatures.empty());

    // Gives just the three required keys, so the checks below see the defaults for the optional
    // ones.
    const auto bare = AggregatedSignature::from_dict(
        {{"message_hash", kHash}, {"merkle_root", d.at("merkle_root")}, {"signer_count", 2}});
    EXPECT_TRUE(bare.signer_ids.empty());
    EXPECT_EQ(bare.timestamp, 0.0);
    // Without merkle_root the key check throws before any value is converted.
    EXPECT_THROW(AggregatedSignature::from_dict({{"message_hash", kHash}, {"signer_count", 2}}),
                 std::invalid_argument);
    // Here all required keys are present, but @ is outside the Base64 alphabet, so the failure
    // comes from decoding the root.
    EXPECT_THROW(AggregatedSignature::from_dict(
                     {{"message_hash", kHash}, {"merkle_root", "@@@"}, {"signer_count", 2}}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace velk::crypto
