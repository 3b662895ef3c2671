/*
 * Checks digests, MACs and text codecs mainly against fixed expected values, and compares the two
 * HMAC implementations with each other. The hex test builds its own expected digits byte by byte,
 * so it does not depend on the code it checks.
 */
#include "common/hash.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(HashTest, KnownDigests) {
    struct Case {
        std::string hex;
        std::string expected;
    };
    // SHA-512 is compared by its first 32 digits only, and PBKDF2 is asked for 16 bytes, which
    // gives 32 digits as well.
    const Case cases[] = {
        {sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72"},
        {sha512_hex("abc").substr(0, 32), "ddaf35a193617abacc417349ae204131"},
        // RFC 4231 test case 2.
        {hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // RFC 7914 section 11 PBKDF2-HMAC-SHA256 vector.
        {to_hex(pbkdf2_sha256("passwd", "salt", 1, 16)), "554dd37fe6a9693b2cee02541a3cf978"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hex, c.expected);
}

TEST(HashTest, KeyedHmacMatchesTheOneShotForShortAndLongKeys) {
    // RFC 4231 test cases 2 and 6 (a 131-byte key, hashed first).
    EXPECT_EQ(HmacSha256Key("Jefe").hex("what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    const HmacSha256Key long_key(std::string(131, '\xaa'));
    EXPECT_EQ(long_key.hex("Test Using Larger Than Block-Size Key - Hash Key First"),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // The lengths sit around the 64-byte block: 64 is the longest key used as it stands, 65 the
    // shortest one that is hashed first. The empty key leaves a block of zeros.
    for (const std::string& key : std::vector<std::string>{"", "k", std::string(64, 'x'), std::string(65, 'y')}) {
        const HmacSha256Key keyed(key);
        for (const std::string& data : std::vector<std::string>{"", "abc", std::string(200, 'z')}) {
            EXPECT_EQ(keyed.digest(data), hmac_sha256(key, data)) << key.size() << " " << data.size();
        }
    }
}

TEST(HashTest, HexRoundTripAndErrors) {
    // The explicit length 3 is needed because the expected bytes begin with a zero, which would
    // otherwise end the literal at once.
    EXPECT_EQ(from_hex("00ff10"), std::string("\x00\xff\x10", 3));
    EXPECT_EQ(to_hex(from_hex("DEADbeef")), "deadbeef");
    // "abc" fails on its odd length, "zz" on its characters.
    EXPECT_THROW(from_hex("abc"), std::invalid_argument);
    EXPECT_THROW(from_hex("zz"), std::invalid_argument);
}

// Hex is written sixteen bytes at a time with a per-byte tail: every byte value, at lengths on both
// sides of the step, must come out as its two lower-case digits.
TEST(HashTest, HexOfEveryByteAtEveryStepLength) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const char* digits = "0123456789abcdef";
    // 15, 16 and 17 lie around one vector step, 31, 32 and 33 around two; 256 covers all byte
    // values in a single call.
    for (std::size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 256}) {
        // The step of 37 is no multiple of 16, so slices start at varying offsets and the same
        // byte values land in different vector positions. For length 16 the starts run from 0 to
        // 222.
        for (std::size_t start = 0; start + len <= all.size(); start += 37) {
            const std::string bytes = all.substr(start, len);
            std::string want;
            for (unsigned char c : bytes) {
                want.push_back(digits[c >> 4]);
                want.push_back(digits[c & 0x0f]);
            }
            EXPECT_EQ(to_hex(bytes), want) << "length " << len << " from " << start;
            EXPECT_EQ(from_hex(want), bytes);
            // An empty slice is the same from any start, so one pass is enough.
            if (len == 0) break;
        }
    }
}

TEST(HashTest, Base64MatchesStandardAlphabetWithPadding) {
    struct Case {
        std::string raw, b64;
    };
    // The bytes 0xff 0xfe give the sextets 63, 63 and 56, which reaches '/' at the end of the
    // alphabet.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                          {std::string("\xff\xfe", 2), "//4="}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.raw), c.b64);
        EXPECT_EQ(base64_decode(c.b64), c.raw);
    }
    // In order: length not a multiple of four, padding in the second place, padding before the
    // last group, a foreign character, and padding in the first place.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zm9"}) {
        EXPECT_THROW(base64_decode(bad), std::invalid_argument) << bad;
    }
}

TEST(HashTest, SecureEqualsComparesWholeValue) {
    EXPECT_TRUE(secure_equals("secret", "secret"));
    // The difference is in the last byte, so a comparison that stopped early would miss it.
    EXPECT_FALSE(secure_equals("secret", "secreT"));
    EXPECT_FALSE(secure_equals("secret", "secret2"));
    EXPECT_TRUE(secure_equals("", ""));
}

}  // namespace
}  // namespace common
