#pragma once
// AES-256-GCM sealing of byte strings, and the small records that carry sealed data between nodes.
// Blob layout: 12-byte random nonce || ciphertext (as long as the plaintext) || 16-byte tag, no
// associated data; a blob is at least 28 bytes. Stateless functions, safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace velk::crypto {

inline constexpr std::size_t GCM_NONCE_SIZE = 12;
inline constexpr std::size_t GCM_TAG_SIZE = 16;
inline constexpr std::size_t GCM_MIN_BLOB = GCM_NONCE_SIZE + GCM_TAG_SIZE;

// Seals `plaintext` under a fresh random nonce. Keys of 16, 24 or 32 bytes (AES-128/192/256; the node
// always uses 32); another length throws std::invalid_argument.
std::string encrypt(std::string_view plaintext, std::string_view key);
// Opens a blob: nothing when it is shorter than 28 bytes or does not authenticate (never throws for a
// damaged blob). A key of a wrong length throws std::invalid_argument.
std::optional<std::string> decrypt(std::string_view blob, std::string_view key);
// 32 random bytes: a fresh AES-256 key.
std::string generate_key();

// The same sealing returned in three parts.
struct SealedParts {
    std::string ciphertext;  // without the tag
    std::string tag;         // 16 bytes
    std::string nonce;       // 12 bytes
};
SealedParts encrypt_data(std::string_view plaintext, std::string_view key);
// Throws std::runtime_error("Decryption failed: authentication tag mismatch") when the parts do not
// authenticate or have the wrong sizes; std::invalid_argument for a key of a wrong length.
std::string decrypt_data(std::string_view ciphertext, std::string_view tag, std::string_view nonce,
                         std::string_view key);

// Sealed bytes with the id of the key that sealed them.
struct EncryptedPayload {
    std::string ciphertext;  // raw bytes
    std::string key_id;
    double timestamp = 0.0;  // epoch seconds at creation

    // {"ciphertext" (standard Base64), "key_id", "timestamp"}
    common::Json to_dict() const;
    // Timestamp defaults to 0.0. Throws std::invalid_argument when "ciphertext" or "key_id" is missing or
    // the Base64 does not decode.
    static EncryptedPayload from_dict(const common::Json& d);
};

// A per-query channel key with a lifetime. The key is a secret and is wiped on destruction.
struct SessionKey {
    std::string query_id;
    std::string key;  // 32 bytes
    double created_at = 0.0;
    double ttl = 300.0;

    SessionKey() = default;
    SessionKey(std::string query_id_, std::string key_, double created_at_, double ttl_ = 300.0);
    SessionKey(const SessionKey&) = default;
    SessionKey(SessionKey&&) noexcept = default;
    SessionKey& operator=(const SessionKey& other);
    SessionKey& operator=(SessionKey&& other) noexcept;
    ~SessionKey();

    // True once `now` has passed created_at + ttl.
    bool expired(double now) const { return now > created_at + ttl; }
};

}  // namespace velk::crypto
