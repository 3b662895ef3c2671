/*
 * Checks the signing, key agreement and HKDF functions against published RFC vectors, then against
 * properties that fresh random keys must have. Vectors are kept as hex and decoded before use, and
 * most results are encoded again so that a mismatch prints readably. The other tests cover
 * refusals: verify answers false, while sign and derive_shared_key throw, with invalid_argument
 * for a wrong length and runtime_error for a peer key that gives an all-zero secret.
 */
#include "velk/crypto/keys.h"
#include "velk/crypto/rfc8032_vectors_test.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/hash.h"

namespace velk::crypto {
namespace {

using common::from_hex;
using common::to_hex;

using testing::kRfc8032;

TEST(KeysTest, Ed25519MatchesRfc8032Vectors) {
    for (const auto& c : kRfc8032) {
        SCOPED_TRACE(c.name);
        const std::string secret = from_hex(c.seed);
        const std::string pub = from_hex(c.public_key);
        const std::string msg = from_hex(c.message);
        // Ed25519 signing uses no random input, so both key and signature can be compared with the
        // vector byte for byte.
        EXPECT_EQ(to_hex(signing_public_key(secret)), c.public_key);
        const std::string sig = sign(msg, secret);
        EXPECT_EQ(to_hex(sig), c.signature);
        EXPECT_TRUE(verify(msg, sig, pub));
    }
}

TEST(KeysTest, VerifyRefusesEveryFaultWithoutThrowing) {
    // The cases below flip byte 0 of the message, so the chosen vector needs a message that is not
    // empty.
    const testing::Rfc8032Vector& c = kRfc8032[2];
    const std::string pub = from_hex(c.public_key);
    const std::string msg = from_hex(c.message);
    const std::string sig = from_hex(c.signature);
    std::string flipped_sig = sig;
    flipped_sig[10] ^= 0x01;
    std::string flipped_msg = msg;
    flipped_msg[0] ^= 0x01;
    struct Case {
        const char* name;
        std::string message, signature, public_key;
    };
    const Case cases[] = {
        {"flipped signature", msg, flipped_sig, pub},
        {"flipped message", flipped_msg, sig, pub},
        {"other key", msg, sig, from_hex(kRfc8032[0].public_key)},
        {"short signature", msg, sig.substr(0, 63), pub},
        {"long signature", msg, sig + "x", pub},
        {"empty signature", msg, "", pub},
        {"short key", msg, sig, pub.substr(0, 31)},
        {"empty key", msg, sig, ""},
    };
    // Each case changes a single input, so a wrong acceptance points at the check for that input.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(verify(k.message, k.signature, k.public_key));
    }
}

TEST(KeysTest, SignRefusesPrivateKeyOfWrongLength) {
    // 31 and 33 sit on either side of the valid 32; 64 is the length of a seed stored together
    // with its public key.
    for (std::size_t n : {0u, 31u, 33u, 64u}) {
        SCOPED_TRACE(n);
        try {
            sign("m", std::string(n, 'k'));
            FAIL() << "no error";
        } catch (const std::invalid_argument& e) {
            // For 31 bytes the text reads "Ed25519 private key must be 32 bytes, got 31".
            EXPECT_NE(std::string(e.what()).find("32 bytes"), std::string::npos);
        }
    }
}

TEST(KeysTest, FreshSigningPairsSignAndVerify) {
    KeyPair a = generate_signing_keypair();
    KeyPair b = generate_signing_keypair();
    EXPECT_EQ(a.private_key.size(), 32u);
    EXPECT_EQ(a.public_key.size(), 32u);
    EXPECT_NE(a.private_key, b.private_key);
    EXPECT_EQ(signing_public_key(a.private_key), a.public_key);
    const std::string sig = sign("hello", a.private_key);
    EXPECT_EQ(sig.size(), 64u);
    EXPECT_TRUE(verify("hello", sig, a.public_key));
    // The signature is valid but was made with a's key, so b's public key must refuse it.
    EXPECT_FALSE(verify("hello", sig, b.public_key));
}

// RFC 7748 section 5.2: scalar, u-coordinate, result.
TEST(KeysTest, X25519MatchesRfc7748ScalarVectors) {
    struct Case {
        const char* scalar;
        const char* u;
        const char* out;
    };
    const Case cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scalar);
        EXPECT_EQ(to_hex(x25519(from_hex(c.scalar), from_hex(c.u))), c.out);
    }
}

// RFC 7748 section 5.2, the iterated form: k, u = X25519(k, u), k, starting from k = u = 9.
TEST(KeysTest, X25519IteratesAsRfc7748) {
    // X25519 values are little-endian, so the number 9 has its 09 in the first byte.
    std::string k = from_hex("0900000000000000000000000000000000000000000000000000000000000000");
    std::string u = k;
    for (int i = 1; i <= 1000; ++i) {
        std::string next = x25519(k, u);
        // u has to take the old k before k is overwritten. Round 1 computes X25519(9, 9) and
        // leaves u = 9; round 2 uses the result of round 1 as scalar, with u = 9 again; from round
        // 3 on both inputs are earlier results.
        u = k;
        k = next;
        if (i == 1) {
            EXPECT_EQ(to_hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748 section 6.1: Alice and Bob.
TEST(KeysTest, X25519DiffieHellmanMatchesRfc7748) {
    const std::string a = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const std::string b = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const std::string a_pub = exchange_public_key(a);
    const std::string b_pub = exchange_public_key(b);
    EXPECT_EQ(to_hex(a_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(b_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(to_hex(x25519(a, b_pub)), shared);
    EXPECT_EQ(to_hex(x25519(b, a_pub)), shared);
    // The channel key is HKDF over that secret with the fixed label.
    EXPECT_EQ(derive_shared_key(a, b_pub), hkdf_sha256(from_hex(shared), "", CHANNEL_CONTEXT, 32));
}

TEST(KeysTest, ChannelKeyIsTheSameFromBothSides) {
    KeyPair a = generate_exchange_keypair();
    KeyPair b = generate_exchange_keypair();
    const std::string ab = derive_shared_key(a.private_key, b.public_key);
    EXPECT_EQ(ab.size(), 32u);
    EXPECT_EQ(ab, derive_shared_key(b.private_key, a.public_key));
    // The shared secret is the same but the label differs, so HKDF gives an unrelated key. Nodes
    // that disagree on the label could not read each other.
    EXPECT_NE(ab, derive_shared_key(b.private_key, a.public_key, "other-label"));
}

TEST(KeysTest, KeyAgreementRefusesBadKeys) {
    KeyPair a = generate_exchange_keypair();
    // A 31-byte public key and then a 33-byte private key: the length checks stop each before
    // OpenSSL sees it.
    EXPECT_THROW(derive_shared_key(a.private_key, std::string(31, '\x01')), std::invalid_argument);
    EXPECT_THROW(derive_shared_key(std::string(33, '\x01'), a.public_key), std::invalid_argument);
    // A low-order point (u = 0) would give an all-zero secret that anyone can compute.
    EXPECT_THROW(derive_shared_key(a.private_key, std::string(32, '\0')), std::runtime_error);
}

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
TEST(KeysTest, HkdfMatchesRfc5869Vectors) {
    // Both ends are included, so range(0x00, 0x0c) gives 13 bytes. Values above 0x7f keep their
    // bit pattern in the cast to char.
    auto range = [](int from, int to) {
        std::string s;
        for (int i = from; i <= to; ++i) s.push_back(static_cast<char>(i));
        return s;
    };
    struct Case {
        const char* name;
        std::string ikm, salt, info;
        std::size_t length;
        const char* okm;
    };
    // 42 bytes take two 32-byte blocks and 82 take three, so the chaining of blocks is covered.
    // Case 3 runs the path where the salt and info setters are skipped.
    const Case cases[] = {
        {"case 1", std::string(22, '\x0b'), range(0x00, 0x0c), range(0xf0, 0xf9), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"case 2", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
         "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
         "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"case 3", std::string(22, '\x0b'), "", "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_hex(hkdf_sha256(c.ikm, c.salt, c.info, c.length)), c.okm);
    }
    // 8161 bytes, one more than HKDF-SHA256 can give.
    EXPECT_THROW(hkdf_sha256("k", "", "", 255 * 32 + 1), std::invalid_argument);
}

TEST(KeysTest, CleanseWipesAndEmpties) {
    std::string secret(40, 's');
    cleanse(secret);
    EXPECT_TRUE(secret.empty());
    KeyPair a = generate_signing_keypair();
    KeyPair b;
    b = a;  // copy keeps both usable
    EXPECT_EQ(b.private_key, a.private_key);
    KeyPair c = std::move(a);
    // Compared with b, since a gave up its contents in the move.
    EXPECT_EQ(c.private_key, b.private_key);
}

}  // namespace
}  // namespace velk::crypto
