#include "velk/crypto/keys.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/hash.h"

namespace velk::crypto {
namespace {

using common::from_hex;
using common::to_hex;

// RFC 8032 section 7.1 (Ed25519): secret seed, public key, message, signature.
struct Ed25519Case {
    const char* name;
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
};

constexpr Ed25519Case kEd25519Cases[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(KeysTest, Ed25519MatchesRfc8032Vectors) {
    for (const auto& c : kEd25519Cases) {
        SCOPED_TRACE(c.name);
        const std::string secret = from_hex(c.secret);
        const std::string pub = from_hex(c.public_key);
        const std::string msg = from_hex(c.message);
        EXPECT_EQ(to_hex(signing_public_key(secret)), c.public_key);
        const std::string sig = sign(msg, secret);
        EXPECT_EQ(to_hex(sig), c.signature);
        EXPECT_TRUE(verify(msg, sig, pub));
    }
}

TEST(KeysTest, VerifyRefusesEveryFaultWithoutThrowing) {
    const Ed25519Case& c = kEd25519Cases[2];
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
        {"other key", msg, sig, from_hex(kEd25519Cases[0].public_key)},
        {"short signature", msg, sig.substr(0, 63), pub},
        {"long signature", msg, sig + "x", pub},
        {"empty signature", msg, "", pub},
        {"short key", msg, sig, pub.substr(0, 31)},
        {"empty key", msg, sig, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(verify(k.message, k.signature, k.public_key));
    }
}

TEST(KeysTest, SignRefusesPrivateKeyOfWrongLength) {
    for (std::size_t n : {0u, 31u, 33u, 64u}) {
        SCOPED_TRACE(n);
        try {
            sign("m", std::string(n, 'k'));
            FAIL() << "no error";
        } catch (const std::invalid_argument& e) {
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
    std::string k = from_hex("0900000000000000000000000000000000000000000000000000000000000000");
    std::string u = k;
    for (int i = 1; i <= 1000; ++i) {
        std::string next = x25519(k, u);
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
    EXPECT_NE(ab, derive_shared_key(b.private_key, a.public_key, "other-label"));
}

TEST(KeysTest, KeyAgreementRefusesBadKeys) {
    KeyPair a = generate_exchange_keypair();
    EXPECT_THROW(derive_shared_key(a.private_key, std::string(31, '\x01')), std::invalid_argument);
    EXPECT_THROW(derive_shared_key(std::string(33, '\x01'), a.public_key), std::invalid_argument);
    // A low-order point (u = 0) would give an all-zero secret that anyone can compute.
    EXPECT_THROW(derive_shared_key(a.private_key, std::string(32, '\0')), std::runtime_error);
}

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
TEST(KeysTest, HkdfMatchesRfc5869Vectors) {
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
    EXPECT_EQ(c.private_key, b.private_key);
}

}  // namespace
}  // namespace velk::crypto
