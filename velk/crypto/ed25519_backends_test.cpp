#include "velk/crypto/ed25519_backends.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/hash.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/rfc8032_vectors_test.h"

namespace velk::crypto::ed25519 {
namespace {

using common::from_hex;
using common::to_hex;

using Vector = testing::Rfc8032Vector;
using testing::kRfc8032;

TEST(Ed25519BackendsTest, BothLibrariesGiveTheRfc8032KeysAndSignatures) {
    for (const Vector& v : kRfc8032) {
        SCOPED_TRACE(v.name);
        const std::string seed = from_hex(v.seed);
        const std::string pub = from_hex(v.public_key);
        const std::string msg = from_hex(v.message);
        const std::string sig = from_hex(v.signature);
        EXPECT_EQ(to_hex(signing_public_key(seed)), v.public_key);
        EXPECT_EQ(to_hex(sodium_public_key(seed)), v.public_key);
        EXPECT_EQ(to_hex(sign(msg, seed)), v.signature);
        EXPECT_EQ(to_hex(sodium_sign(msg, seed)), v.signature);
        EXPECT_TRUE(openssl_verify(msg, sig, pub));
        EXPECT_TRUE(sodium_verify(msg, sig, pub));
        EXPECT_TRUE(verify(msg, sig, pub));
        EXPECT_TRUE(crypto::verify(msg, sig, pub));
    }
}

// What the node signs: the ASCII hex of a hash. Each library checks what the other signed, over fresh keys.
TEST(Ed25519BackendsTest, EachLibraryAcceptsWhatTheOtherSigned) {
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const KeyPair keys = generate_signing_keypair();
        ASSERT_EQ(sodium_public_key(keys.private_key), keys.public_key);
        const std::string msg = common::sha256_hex("transaction " + std::to_string(i));
        const std::string by_openssl = sign(msg, keys.private_key);
        const std::string by_sodium = sodium_sign(msg, keys.private_key);
        EXPECT_EQ(by_openssl, by_sodium);  // Ed25519 signing is deterministic
        EXPECT_TRUE(sodium_verify(msg, by_openssl, keys.public_key));
        EXPECT_TRUE(openssl_verify(msg, by_sodium, keys.public_key));
        std::string other = msg;
        other[0] = other[0] == 'a' ? 'b' : 'a';
        EXPECT_FALSE(sodium_verify(other, by_openssl, keys.public_key));
        EXPECT_FALSE(openssl_verify(other, by_sodium, keys.public_key));
        EXPECT_FALSE(verify(other, by_sodium, keys.public_key));
    }
}

// Signatures that both libraries judge alike, and those where they part: each case gives what OpenSSL,
// libsodium and the node answer. The node takes OpenSSL's answer unless the key is one no key pair has.
struct EdgeCase {
    const char* name;
    std::string message, signature, public_key;
    bool openssl, sodium, node;
};

std::vector<EdgeCase> edge_cases() {
    const Vector& t1 = kRfc8032[0];
    const std::string pub = from_hex(t1.public_key);
    const std::string sig = from_hex(t1.signature);
    // S + L, the group order: the same equation, but S out of range.
    const std::string s_plus_l = from_hex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
        "4c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b");
    std::string high_s = sig;
    high_s[63] = static_cast<char>(high_s[63] | 0xe0);
    // Test 1's key with a zero nonce: R is the identity and S = h * a. Only the key's owner can make it.
    const std::string zero_nonce = from_hex(
        "0100000000000000000000000000000000000000000000000000000000000000"
        "13e53328b10cb284c78c4be07c70abedd08dff082f3bd33d06f5402317803008");
    // Test 1's key plus a point of order 8, signed with test 1's scalar: both check without the cofactor
    // and accept it, so the node does too.
    const std::string mixed_key =
        from_hex("3b5b475c4b82dd1572799fc546f4c6c03e478c6654aa4c7f945b347ea32af60d");
    const std::string mixed_sig = from_hex(
        "164001adc9fecda70fad27d8f2be35b9c355aef3f083ddd06017a2f28db03002"
        "dbf0d0926f2125d6077e8e37988ea911e9dcfcc68c90981d69b4bc290f40a907");
    return {
        {"RFC 8032 test 1", "", sig, pub, true, true, true},
        {"S plus the group order", "", s_plus_l, pub, false, false, false},
        {"S with its top bits set", "", high_s, pub, false, false, false},
        {"short signature", "", sig.substr(0, 63), pub, false, false, false},
        {"long signature", "", sig + '\0', pub, false, false, false},
        {"short key", "", sig, pub.substr(0, 31), false, false, false},
        {"long key", "", sig, pub + '\0', false, false, false},
        {"zero nonce under a real key", "a signature with a zero nonce", zero_nonce, pub, true, false, true},
        {"key with a small-order part", "mixed order key 7", mixed_sig, mixed_key, true, true, true},
    };
}

TEST(Ed25519BackendsTest, EdgeCasesKeepTheNodesRule) {
    for (const EdgeCase& c : edge_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openssl_verify(c.message, c.signature, c.public_key), c.openssl);
        EXPECT_EQ(sodium_verify(c.message, c.signature, c.public_key), c.sodium);
        EXPECT_EQ(verify(c.message, c.signature, c.public_key), c.node);
        EXPECT_EQ(crypto::verify(c.message, c.signature, c.public_key), c.node);
    }
}

// Under a key of small order, R = identity and S = 0 passes OpenSSL's check for about one message in
// eight (for every message under the identity): anyone could sign for such a key. Each encoding of each
// of the eight small-order points, and the two that read back to 0 and 1 (y = p, p + 1), with a message
// that OpenSSL accepts; libsodium and the node refuse them all.
TEST(Ed25519BackendsTest, KeysOfSmallOrderAreRefusedThoughOpenSslAcceptsTheForgery) {
    struct Forgery {
        const char* key;
        int message;
    };
    constexpr Forgery kForgeries[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", 3},
        {"0000000000000000000000000000000000000000000000000000000000000080", 2},
        {"0100000000000000000000000000000000000000000000000000000000000000", 0},
        {"0100000000000000000000000000000000000000000000000000000000000080", 0},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 0},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 0},
        {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", 9},
        {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", 1},
        {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", 2},
        {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", 20},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 1},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 0},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 0},
    };
    std::string forged(64, '\0');
    forged[0] = 1;
    for (const Forgery& f : kForgeries) {
        SCOPED_TRACE(f.key);
        const std::string key = from_hex(f.key);
        const std::string msg = "forged " + std::to_string(f.message);
        EXPECT_TRUE(weak_public_key(key));
        EXPECT_TRUE(openssl_verify(msg, forged, key));
        EXPECT_FALSE(sodium_verify(msg, forged, key));
        EXPECT_FALSE(verify(msg, forged, key));
        EXPECT_FALSE(crypto::verify(msg, forged, key));
    }
}

TEST(Ed25519BackendsTest, WeakKeysAreOnlyThoseNoKeyPairHas) {
    struct Case {
        const char* key;
        bool weak;
    };
    constexpr Case kCases[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", false},  // RFC 8032 test 1
        {"3b5b475c4b82dd1572799fc546f4c6c03e478c6654aa4c7f945b347ea32af60d", false},  // has an order-8 part
        {"ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p - 2
        {"efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // y = p + 2
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},   // y = 2^255 - 1
        {"0200000000000000000000000000000000000000000000000000000000000000", false},  // y = 2
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(weak_public_key(from_hex(c.key)), c.weak);
    }
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(weak_public_key(generate_signing_keypair().public_key));
    EXPECT_FALSE(weak_public_key(std::string(31, '\0')));
}

// The first check initialises libsodium; several threads may make it at once.
TEST(Ed25519BackendsTest, FirstChecksFromManyThreadsAgree) {
    const Vector& v = kRfc8032[2];
    const std::string msg = from_hex(v.message);
    const std::string sig = from_hex(v.signature);
    const std::string pub = from_hex(v.public_key);
    std::vector<int> ok(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < ok.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) ok[t] += verify(msg, sig, pub) ? 1 : 0;
        });
    }
    for (auto& th : threads) th.join();
    for (int n : ok) EXPECT_EQ(n, 50);
}

TEST(Ed25519BackendsTest, SodiumSigningRefusesAWrongSeedLength) {
    EXPECT_THROW(sodium_sign("m", std::string(31, '\0')), std::invalid_argument);
    EXPECT_THROW(sodium_public_key(std::string(33, '\0')), std::invalid_argument);
}

}  // namespace
}  // namespace velk::crypto::ed25519
