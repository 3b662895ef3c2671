#pragma once
// The node's persistent Ed25519 identity and the signatures it puts on task results.
//
// The identity lives in "node_identity.key" in the data folder the caller names, sealed with AES-256-GCM
// under a key bound to the machine (or to the VELK_IDENTITY_SECRET setting, so that a container's
// identity can survive being re-created). All functions are stateless and safe to call from any thread;
// load_or_create_identity should be called by one thread at a time for a given folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace velk::crypto {

inline constexpr std::string_view IDENTITY_FILE_NAME = "node_identity.key";
// Fixed label of the file-key derivation (16 ASCII characters), the same on every node.
inline constexpr std::string_view IDENTITY_KEY_LABEL = "velk-identity-v1";
// Setting that, when non-empty, replaces the machine id in the file-key derivation.
inline constexpr std::string_view IDENTITY_SECRET_SETTING = "VELK_IDENTITY_SECRET";

// Raw 32-byte Ed25519 keys. The private key is a secret: never log or print it.
struct NodeKeys {
    std::string private_key;
    std::string public_key;
};

// The first that works: trimmed /etc/machine-id, trimmed /var/lib/dbus/machine-id, SHA-256 hex of the
// host name.
std::string machine_id();

// The 32-byte file key: SHA-256 of label + ":" + node_id + ":" + (VELK_IDENTITY_SECRET or machine_id()).
// Also protects the validators' signing keys in the chain store (with the validator's id as node_id).
std::string derive_file_key(std::string_view node_id);

// Seals a small secret under derive_file_key(node_id) as the AES-GCM blob nonce || ciphertext || tag.
std::string seal_for_machine(std::string_view plaintext, std::string_view node_id);
// Opens such a blob; nothing when it is too short or does not authenticate.
std::optional<std::string> open_for_machine(std::string_view blob, std::string_view node_id);

// Loads the identity from data_dir/node_identity.key, or makes a fresh pair and writes it (mode 0600 from
// creation, atomically). A file that exists but cannot be opened (damaged, another machine, another node
// id, unreadable) is first moved aside as "node_identity.key.corrupt-<time>" so its key is not lost.
// Creates data_dir when missing. Throws std::runtime_error when the file cannot be moved aside or
// written; the caller then runs without an identity.
NodeKeys load_or_create_identity(const std::filesystem::path& data_dir, const std::string& node_id);

// 128 lower-case hex: Ed25519 over SHA-256(task_id + ":" + result_hash + ":" + nonce).
// Throws std::invalid_argument for a private key that is not 32 bytes.
std::string sign_task_result(std::string_view private_key, std::string_view task_id,
                             std::string_view result_hash, std::string_view nonce);

// True when signature_hex verifies under public_key_hex over the same digest; false on any fault.
bool verify_task_result(std::string_view public_key_hex, std::string_view task_id,
                        std::string_view result_hash, std::string_view nonce, std::string_view signature_hex);

// First 32 hex of SHA-256 over the compact canonical JSON (sorted keys, "," and ":", non-ASCII escaped)
// of a result map. A result that is not a map hashes as the empty text "", as both sides agree.
std::string hash_result(const common::Json& result);

}  // namespace velk::crypto
