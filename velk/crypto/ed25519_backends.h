#pragma once
// The two Ed25519 implementations behind velk::crypto::verify, callable one by one so that the tests can
// hold them against each other and the benchmark can time each. Other modules call verify() in keys.h;
// nothing here names a library type, so including this header pulls in neither library.
//
// The node's rule for a valid signature: OpenSSL's check (RFC 8032, S below the group order, the
// equation without the cofactor, R compared byte for byte), and a public key that is the canonical
// encoding of a point of large order. libsodium applies that key rule itself and is about twice as fast,
// so it answers first. It also refuses an R of small order, which OpenSSL accepts; only the key's owner
// can make such a signature (by choosing a zero nonce), so a refusal with such an R is asked again of
// OpenSSL under the node's key rule, and every signature a holder of a real key made stays valid.
// Keys of small order (one of eight points) or encoded with y >= p are refused: no key pair has one,
// and under such a key anyone can make a "signature" of any message.
//
// All functions are stateless, never throw (except sodium_sign) and are safe from any thread.

#include <string>
#include <string_view>

namespace velk::crypto::ed25519 {

// OpenSSL's EVP check alone: a fresh key object and digest context per call, as a one-off check needs.
bool openssl_verify(std::string_view message, std::string_view signature,
                    std::string_view public_key) noexcept;

// libsodium's crypto_sign_verify_detached alone. False when libsodium could not be initialised.
bool sodium_verify(std::string_view message, std::string_view signature,
                   std::string_view public_key) noexcept;

// True for a 32-byte key that no key pair can have: y >= p, or a point of small order (either x sign).
bool weak_public_key(std::string_view public_key) noexcept;

// True when the first 32 bytes of a 64-byte signature encode a point of small order.
bool small_order_r(std::string_view signature) noexcept;

// The node's rule, as described above.
bool verify(std::string_view message, std::string_view signature, std::string_view public_key) noexcept;

// libsodium's signature from a 32-byte seed, for cross-checks against OpenSSL's signing. Throws
// std::invalid_argument for another seed length, std::runtime_error when libsodium is unavailable.
std::string sodium_sign(std::string_view message, std::string_view seed);

// libsodium's public key of a 32-byte seed (throws as sodium_sign).
std::string sodium_public_key(std::string_view seed);

}  // namespace velk::crypto::ed25519
