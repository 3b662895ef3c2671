/*
 * Signs and checks HS256 tokens on top of a small base64url codec. Encoding joins the fixed header
 * and the payload with a dot, signs that text and appends the signature. Decoding goes the other
 * way in a strict order: segment count, header, signature, and only then the claims, so no payload
 * is parsed before its signature has matched. The first failed check ends the work through
 * refused(), which leaves `valid` false.
 */
#include "auth/jwt.h"

#include <array>
#include <cmath>

#include "common/hash.h"

namespace auth {

namespace {

// A character's position is its 6-bit value ('A' is 0, '_' is 63), for encoding and decoding
// alike, so the order must not change.
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view HEADER = R"({"alg":"HS256","typ":"JWT"})";

// Gives -1 for characters outside the alphabet, including '=', '+' and '/' of standard base64.
int value_of(char c) {
    auto p = ALPHABET.find(c);
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

JwtCheck refused(std::string error) {
    JwtCheck c;
    c.error = std::move(error);
    return c;
}

// Gives nothing for bad base64url, for text that is not JSON, and for JSON that is not an object,
// such as "[]". Parser exceptions stop here.
std::optional<common::Json> object_of(std::string_view segment) {
    auto bytes = base64url_decode(segment);
    if (!bytes) return std::nullopt;
    try {
        common::Json j = common::parse_json(*bytes);
        if (!j.is_object()) return std::nullopt;
        return j;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A claim that must be a number when present; refuses booleans and texts as the usual libraries do.
std::optional<std::string> bad_numeric_claim(const common::Json& payload, const char* name) {
    if (!payload.contains(name)) return std::nullopt;
    const auto& v = payload[name];
    if (!v.is_number() || v.is_boolean()) {
        // Compares the text, not the pointer. Any name other than "exp" is worded as Issued At, so
        // "nbf" has its own check in jwt_decode_hs256.
        return std::string(name == std::string_view("exp") ? "Expiration Time" : "Issued At") + " claim (" + name +
               ") must be a number";
    }
    return std::nullopt;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    // The exact unpadded length: 1 byte gives 2 characters, 2 give 3, 3 give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t keep a negative char from spreading its sign over the upper bits.
        // "abc" becomes 0x616263, split into 24, 22, 9, 35: "YWJj".
        uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                     static_cast<uint8_t>(bytes[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // A last single byte fills two characters, the low four bits of the second being zero: "a"
    // gives "YQ". Two bytes fill three characters with two zero bits: "ab" gives "YWI".
    if (rest == 1) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
    } else if (rest == 2) {
        uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // One character beyond a group of four holds only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value_of(c);
        if (v < 0) return std::nullopt;
        // Bits already written are not cleared; they drift upwards and out of the 32 bits. Only
        // the low `bits` bits are pending, at most 12 here, and the 0xFF mask below drops the
        // older ones.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Spare bits of the last character must be zero, so each byte string has exactly one text.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string jwt_encode_hs256(const common::Json& payload, std::string_view secret) {
    common::DumpOptions compact;
    compact.compact = true;
    const std::string signing_input =
        base64url_encode(HEADER) + "." + base64url_encode(common::dumps(payload, compact));
    return signing_input + "." + base64url_encode(common::hmac_sha256(secret, signing_input));
}

JwtCheck jwt_decode_hs256(std::string_view token, std::string_view secret, double now) {
    // Exactly two dots are required; a token with too many segments gets the same message as one
    // with too few.
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return refused("Not enough segments");
    }
    const std::string_view header_text = token.substr(0, first);
    const std::string_view payload_text = token.substr(first + 1, second - first - 1);
    const std::string_view signature_text = token.substr(second + 1);

    auto header = object_of(header_text);
    if (!header) return refused("Invalid header string");
    const auto alg = header->find("alg");
    // The algorithm is fixed here and not chosen by the token, so "none" is refused before the
    // signature is looked at.
    if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
        return refused("The specified alg value is not allowed");
    }
    // An extension the codec does not understand must not be ignored.
    if (header->contains("crit")) return refused("Unsupported critical header");

    auto signature = base64url_decode(signature_text);
    if (!signature) return refused("Invalid crypto padding");
    // The signature is checked over the received text up to the second dot, not over re-encoded
    // JSON, so the issuer's spacing and key order do not matter.
    const std::string signing_input(token.substr(0, second));
    if (!common::secure_equals(*signature, common::hmac_sha256(secret, signing_input))) {
        return refused("Signature verification failed");
    }

    auto payload = object_of(payload_text);
    if (!payload) return refused("Invalid payload string");
    if (auto e = bad_numeric_claim(*payload, "exp")) return refused(*e);
    if (auto e = bad_numeric_claim(*payload, "iat")) return refused(*e);
    // Compares in whole seconds: with exp 2000000000, a time of 1999999999.9 still passes and
    // 2000000000 is expired. A token whose nbf equals the current second is accepted. "iat" is
    // checked for its type only.
    const double current = std::floor(now);
    if (payload->contains("exp") && (*payload)["exp"].get<double>() <= current) return refused("Token expired");
    if (payload->contains("nbf")) {
        const auto& nbf = (*payload)["nbf"];
        if (!nbf.is_number() || nbf.is_boolean()) return refused("Not Before claim (nbf) must be a number");
        if (nbf.get<double>() > current) return refused("The token is not yet valid (nbf)");
    }
    JwtCheck ok;
    ok.valid = true;
    ok.payload = std::move(*payload);
    return ok;
}

}  // namespace auth
