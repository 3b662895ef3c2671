#pragma once
// Digests and MACs through OpenSSL's EVP interfaces. Inputs are byte strings; *_hex results are lower-case.
// All functions are thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

std::string sha256(std::string_view data);  // 32 raw bytes
std::string sha256_hex(std::string_view data);
std::string sha512(std::string_view data);  // 64 raw bytes
std::string sha512_hex(std::string_view data);
std::string md5(std::string_view data);  // 16 raw bytes
std::string md5_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);  // 32 raw bytes
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
std::string pbkdf2_sha256(std::string_view password, std::string_view salt, int iterations, std::size_t length);

std::string to_hex(std::string_view bytes);
// The value of one hex digit (either case), or -1 for any other character.
int hex_value(char c);
// Throws std::invalid_argument on odd length or a non-hex character.
std::string from_hex(std::string_view hex);
std::string base64_encode(std::string_view bytes);  // standard alphabet with padding
// Throws std::invalid_argument when the text is not valid standard Base64.
std::string base64_decode(std::string_view text);

// HMAC-SHA256 under one key whose padded inner and outer states are computed once, so each message costs
// only its own digest work (the one-shot hmac_sha256 sets the key up again on every call). Immutable once
// built; any thread may call digest/hex at the same time.
class HmacSha256Key {
public:
    explicit HmacSha256Key(std::string_view key);
    ~HmacSha256Key();
    HmacSha256Key(const HmacSha256Key&) = delete;
    HmacSha256Key& operator=(const HmacSha256Key&) = delete;

    std::string digest(std::string_view data) const;  // 32 raw bytes
    std::string hex(std::string_view data) const;

private:
    struct State;
    State* state_;
};

// Constant-time comparison of two secrets (keys, tokens).
bool secure_equals(std::string_view a, std::string_view b);

}  // namespace common
