/*
 * Checks authenticated encryption of byte strings in its two forms, one joined blob and separate
 * nonce, ciphertext and tag, along with the JSON form of a payload and the life of a session key.
 * The tests pin how failures are reported: decrypt gives an empty optional for a damaged blob,
 * decrypt_data throws for a bad tag, and a key of the wrong length throws in both encrypt and
 * decrypt.
 */
#include "velk/crypto/encryption.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace velk::crypto {
namespace {

TEST(EncryptionTest, RoundTripsAndLaysOutNonceCiphertextTag) {
    const std::string key = generate_key();
    ASSERT_EQ(key.size(), 32u);
    // Covers an empty text, multi-byte characters and NUL bytes, which a C-string step would cut
    // short.
    for (const std::string& plain : {std::string(), std::string("x"), std::string("สวัสดี ครับ"), std::string(4096, '\0')}) {
        SCOPED_TRACE(plain.size());
        const std::string blob = encrypt(plain, key);
        EXPECT_EQ(blob.size(), plain.size() + GCM_MIN_BLOB);
        auto back = decrypt(blob, key);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plain);
    }
    // Fresh nonces: the same plaintext seals differently each time.
    EXPECT_NE(encrypt("same", key), encrypt("same", key));
}

TEST(EncryptionTest, DamagedOrShortBlobGivesNothing) {
    const std::string key = generate_key();
    // 11 bytes of text plus 12 of nonce and 16 of tag make 39, so the loop tries 39 damaged blobs.
    const std::string blob = encrypt("the payload", key);
    // Every single flipped byte (nonce, ciphertext or tag) is caught.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        std::string bad = blob;
        bad[i] ^= 0x40;
        EXPECT_FALSE(decrypt(bad, key).has_value()) << "byte " << i;
    }
    EXPECT_FALSE(decrypt(blob.substr(0, blob.size() - 1), key).has_value());
    EXPECT_FALSE(decrypt(std::string(27, 'a'), key).has_value());
    EXPECT_FALSE(decrypt("", key).has_value());
    EXPECT_FALSE(decrypt(blob, generate_key()).has_value());
    // 28 bytes is exactly the minimum, a nonce and a tag around an empty ciphertext, so here the
    // tag has to fail and not the length.
    EXPECT_FALSE(decrypt(std::string(28, '\0'), key).has_value());
}

TEST(EncryptionTest, KeyLengthIsCheckedAndAesSizesAccepted) {
    for (std::size_t n : {16u, 24u, 32u}) {
        const std::string key(n, 'k');
        EXPECT_EQ(decrypt(encrypt("abc", key), key).value_or(""), "abc") << n;
    }
    for (std::size_t n : {0u, 15u, 31u, 33u}) {
        const std::string key(n, 'k');
        EXPECT_THROW(encrypt("abc", key), std::invalid_argument) << n;
        // The blob is longer than the minimum, so the exception points at the key length.
        EXPECT_THROW(decrypt(std::string(40, 'a'), key), std::invalid_argument) << n;
    }
}

TEST(EncryptionTest, PartsRoundTripAndJoinIntoABlob) {
    const std::string key = generate_key();
    SealedParts p = encrypt_data("identity secret", key);
    EXPECT_EQ(p.nonce.size(), 12u);
    EXPECT_EQ(p.tag.size(), 16u);
    EXPECT_EQ(p.ciphertext.size(), 15u);
    EXPECT_EQ(decrypt_data(p.ciphertext, p.tag, p.nonce, key), "identity secret");
    EXPECT_EQ(decrypt(p.nonce + p.ciphertext + p.tag, key).value_or(""), "identity secret");

    std::string bad_tag = p.tag;
    bad_tag[0] ^= 1;
    try {
        decrypt_data(p.ciphertext, bad_tag, p.nonce, key);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Decryption failed: authentication tag mismatch");
    }
    // GCM can work with shortened tags, but they are easier to forge, so a tag cut to 8 bytes must
    // be refused.
    EXPECT_THROW(decrypt_data(p.ciphertext, p.tag.substr(0, 8), p.nonce, key), std::runtime_error);
}

TEST(EncryptionTest, PayloadDictionaryForm) {
    // The explicit length 3 keeps the leading NUL; without it the string would end there and be
    // empty.
    EncryptedPayload p{std::string("\x00\xff\x10", 3), "key-1", 1700000000.5};
    common::Json d = p.to_dict();
    EXPECT_EQ(d.dump(), R"({"ciphertext":"AP8Q","key_id":"key-1","timestamp":1700000000.5})");
    EncryptedPayload back = EncryptedPayload::from_dict(d);
    EXPECT_EQ(back.ciphertext, p.ciphertext);
    EXPECT_EQ(back.key_id, "key-1");
    EXPECT_DOUBLE_EQ(back.timestamp, 1700000000.5);

    d.erase("timestamp");
    EXPECT_DOUBLE_EQ(EncryptedPayload::from_dict(d).timestamp, 0.0);
    d["ciphertext"] = "not base64!";
    EXPECT_THROW(EncryptedPayload::from_dict(d), std::invalid_argument);
    EXPECT_THROW(EncryptedPayload::from_dict(common::Json{{"key_id", "k"}}), std::invalid_argument);
}

TEST(EncryptionTest, SessionKeyExpiresAfterItsLifetime) {
    SessionKey k("q1", generate_key(), 1000.0);
    EXPECT_DOUBLE_EQ(k.ttl, 300.0);
    EXPECT_FALSE(k.expired(1000.0));
    // At exactly 300 s the key still counts as live; it expires only beyond that.
    EXPECT_FALSE(k.expired(1300.0));
    EXPECT_TRUE(k.expired(1300.5));
}

}  // namespace
}  // namespace velk::crypto
