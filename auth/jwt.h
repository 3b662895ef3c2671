#pragma once
// A strict JSON Web Token codec for one algorithm, HS256 (HMAC-SHA256 over "<header>.<payload>" in
// unpadded base64url). Strict on purpose: the header must name "alg" "HS256" and nothing critical, every
// segment must be the canonical base64url of its bytes (so a token cannot be altered in its spare bits),
// and "exp" is enforced. Stateless; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace auth {

std::string base64url_encode(std::string_view bytes);
// Nothing unless `text` is the canonical unpadded base64url form of some bytes.
std::optional<std::string> base64url_decode(std::string_view text);

// A token for `payload` (written compactly, keys in their order) under {"alg":"HS256","typ":"JWT"}.
std::string jwt_encode_hs256(const common::Json& payload, std::string_view secret);

struct JwtCheck {
    bool valid = false;
    common::Json payload;  // the claims when valid
    std::string error;     // why not, e.g. "Token expired", "Signature verification failed"
};

// Verifies `token` with `secret` at time `now` (epoch seconds). A token whose "exp" is at or before `now`
// is refused as "Token expired"; one whose "nbf" lies ahead as "The token is not yet valid (nbf)".
JwtCheck jwt_decode_hs256(std::string_view token, std::string_view secret, double now);

}  // namespace auth
