/*
 * Checks the token codec against a second construction made from standard base64 and HMAC, so a
 * mistake in the codec cannot confirm itself. hand_token builds correctly signed tokens from any
 * header and payload text, including ones the encoder would not write. The tests compare a whole
 * token, go through a table of tokens to be refused with their reasons, and check that each byte
 * string has one accepted text.
 */
#include "auth/jwt.h"

#include <gtest/gtest.h>

#include "common/hash.h"

namespace auth {
namespace {

using common::Json;

// Base64url built by hand from the standard alphabet, so the codec is checked against another path.
std::string b64url(std::string_view bytes) {
    std::string s = common::base64_encode(bytes);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return s;
}

// Takes raw JSON text, so a case can carry a foreign algorithm or a wrongly typed claim under a
// valid signature; the refusal then comes from the header or claim check and not from the
// signature.
std::string hand_token(std::string_view header, std::string_view payload, std::string_view secret) {
    std::string input = b64url(header) + "." + b64url(payload);
    return input + "." + b64url(common::hmac_sha256(secret, input));
}

constexpr std::string_view SECRET = "test-secret-of-some-length-000000";

TEST(Jwt, TokenEqualsOneBuiltIndependently) {
    // The keys are set in the order of the literal text below, because the two tokens are compared
    // character by character.
    Json payload = Json::object();
    payload["wallet"] = "velk_abc";
    payload["role"] = "user";
    payload["iat"] = 1700000000;
    payload["exp"] = 1700086400;
    const std::string expected = hand_token(R"({"alg":"HS256","typ":"JWT"})",
                                            R"({"wallet":"velk_abc","role":"user","iat":1700000000,"exp":1700086400})",
                                            SECRET);
    EXPECT_EQ(jwt_encode_hs256(payload, SECRET), expected);
    // 100 s after "iat" and well before "exp".
    JwtCheck c = jwt_decode_hs256(expected, SECRET, 1700000100);
    ASSERT_TRUE(c.valid) << c.error;
    EXPECT_EQ(c.payload["wallet"], "velk_abc");
}

TEST(Jwt, RefusedTokens) {
    const std::string payload = R"({"wallet":"w","exp":2000000000})";
    const std::string good = hand_token(R"({"alg":"HS256","typ":"JWT"})", payload, SECRET);
    std::string changed_sig = good;
    changed_sig.back() = changed_sig.back() == 'A' ? 'B' : 'A';
    std::string changed_payload = good;
    // Flips the lowest bit of the payload's third character: `{"w` encodes to "eyJ3", so 'J'
    // becomes 'K'. That is still a base64url character, but the signed text differs.
    changed_payload[good.find('.') + 3] ^= 1;
    // The spare bits of the signature's last character: a lax decoder reads the same bytes.
    std::string spare_bits = good;
    {
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        auto v = alphabet.find(spare_bits.back());
        // The 32 signature bytes take 43 characters, 258 bits for 256, so the last two bits are
        // spare. Flipping the lowest one leaves the bytes the same, and only the canonical check
        // can refuse the token.
        spare_bits.back() = alphabet[v ^ 1];
    }
    // An empty `error` means that any reason for the refusal will do; `now` is in epoch seconds.
    struct Case {
        const char* name;
        std::string token;
        double now;
        std::string error;
    };
    // The "alg none" token has an empty signature, yet the expected reason is the algorithm, which
    // pins the order of the checks. "expired" uses a time equal to "exp", so the limit itself
    // already counts as expired.
    const std::vector<Case> cases = {
        {"alg none", b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(payload) + ".", 1e9,
         "The specified alg value is not allowed"},
        {"RS256 header", hand_token(R"({"alg":"RS256","typ":"JWT"})", payload, SECRET), 1e9,
         "The specified alg value is not allowed"},
        {"no alg", hand_token(R"({"typ":"JWT"})", payload, SECRET), 1e9, "The specified alg value is not allowed"},
        {"other secret", hand_token(R"({"alg":"HS256","typ":"JWT"})", payload, "another-secret"), 1e9,
         "Signature verification failed"},
        {"changed signature byte", changed_sig, 1e9, "Signature verification failed"},
        {"changed payload byte", changed_payload, 1e9, ""},
        {"spare bits of the signature", spare_bits, 1e9, "Invalid crypto padding"},
        {"expired", good, 2000000000, "Token expired"},
        {"two segments", good.substr(0, good.rfind('.')), 1e9, "Not enough segments"},
        {"four segments", good + ".x", 1e9, "Not enough segments"},
        {"critical header", hand_token(R"({"alg":"HS256","crit":["b64"]})", payload, SECRET), 1e9,
         "Unsupported critical header"},
        {"exp not a number", hand_token(R"({"alg":"HS256"})", R"({"exp":"2000000000"})", SECRET), 1e9,
         "Expiration Time claim (exp) must be a number"},
        {"not yet valid", hand_token(R"({"alg":"HS256"})", R"({"nbf":2000000000})", SECRET), 1e9,
         "The token is not yet valid (nbf)"},
    };
    for (const auto& c : cases) {
        JwtCheck r = jwt_decode_hs256(c.token, SECRET, c.now);
        EXPECT_FALSE(r.valid) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(r.error, c.error) << c.name;
        }
    }
    // The same token one second before its "exp" is accepted, which shows that the refusals above
    // come from the changes and not from the base token.
    EXPECT_TRUE(jwt_decode_hs256(good, SECRET, 1999999999).valid);
}

TEST(Jwt, Base64urlIsCanonical) {
    // Lengths 0 to 4 cover each remainder of a division by three, so whole groups and both short
    // endings are encoded. The 0xFF byte brings in '_', where the url alphabet differs from the
    // standard one.
    for (std::string s : {"", "a", "ab", "abc", "abcd", "\xff\xfe\x00"}) {
        EXPECT_EQ(base64url_decode(base64url_encode(s)), s);
        EXPECT_EQ(base64url_encode(s), b64url(s));
    }
    EXPECT_FALSE(base64url_decode("YQ=="));  // padding
    EXPECT_FALSE(base64url_decode("Y+"));    // standard alphabet
    // "YQ" is the one text for "a"; 'R' has the value 17, binary 010001, so its low four spare
    // bits are not zero.
    EXPECT_FALSE(base64url_decode("YR"));    // non-zero spare bits
    EXPECT_FALSE(base64url_decode("Y"));     // impossible length
}

}  // namespace
}  // namespace auth
