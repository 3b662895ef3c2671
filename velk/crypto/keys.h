#pragma once
// Ed25519 signing and X25519 key agreement with HKDF-SHA256, on raw byte strings (OpenSSL EVP; Ed25519
// checks by libsodium first).
// Keys: Ed25519 private key (the 32-byte seed), public key 32 bytes, signature 64 bytes; X25519 private
// and public keys 32 bytes each. Everything here is stateless and safe to call from any thread.
// Private keys are secrets: callers never log or print them, and wipe copies they no longer need.

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::crypto {

// HKDF info of channel keys: a fixed 15-character ASCII label, the same on every node.
inline constexpr std::string_view CHANNEL_CONTEXT = "velk-channel-v1";
static_assert(CHANNEL_CONTEXT.size() == 15);

inline constexpr std::size_t KEY_SIZE = 32;
inline constexpr std::size_t SIGNATURE_SIZE = 64;

// Overwrites a secret's bytes (OPENSSL_cleanse) and empties it.
void cleanse(std::string& secret) noexcept;

// A raw key pair. The private half is wiped when the pair is destroyed or assigned over.
struct KeyPair {
    std::string private_key;
    std::string public_key;

    KeyPair() = default;
    KeyPair(std::string private_key_, std::string public_key_);
    KeyPair(const KeyPair&) = default;
    KeyPair(KeyPair&&) noexcept = default;
    KeyPair& operator=(const KeyPair& other);
    KeyPair& operator=(KeyPair&& other) noexcept;
    ~KeyPair();
};

// A fresh Ed25519 pair from the system's random generator.
KeyPair generate_signing_keypair();
// The Ed25519 public key of a 32-byte private key. Throws std::invalid_argument for another length.
std::string signing_public_key(std::string_view private_key);
// 64-byte Ed25519 signature of `message`. Throws std::invalid_argument for a private key that is not
// 32 bytes, std::runtime_error if OpenSSL fails.
std::string sign(std::string_view message, std::string_view private_key);
// Ed25519 check; any fault (wrong key or signature length, malformed signature, mismatch) gives false, and
// so does a public key of small order or encoded with y >= p, which no key pair has (libsodium checks
// first, OpenSSL settles the one case libsodium alone refuses; see ed25519_backends.h).
bool verify(std::string_view message, std::string_view signature, std::string_view public_key) noexcept;

// A fresh X25519 pair.
KeyPair generate_exchange_keypair();
// The X25519 public key of a 32-byte private key. Throws std::invalid_argument for another length.
std::string exchange_public_key(std::string_view private_key);
// The raw 32-byte X25519 shared secret. Throws std::invalid_argument for keys that are not 32 bytes,
// std::runtime_error when the agreement fails (a low-order public key gives an all-zero secret).
std::string x25519(std::string_view my_private, std::string_view their_public);
// The X25519 shared secret expanded by HKDF-SHA256 (no salt, `info`, 32 bytes). Symmetric: A's private
// with B's public gives the same key as B's private with A's public. Throws as x25519.
std::string derive_shared_key(std::string_view my_private, std::string_view their_public,
                              std::string_view info = CHANNEL_CONTEXT);

// HKDF-SHA256 (extract and expand). An empty salt means HashLen zero bytes. Throws std::invalid_argument
// when `length` exceeds 255 * 32.
std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info, std::size_t length);

}  // namespace velk::crypto
