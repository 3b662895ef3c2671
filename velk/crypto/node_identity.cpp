/*
 * Keeps a node's Ed25519 identity in a file sealed under a key bound to its node id and a secret,
 * and signs and checks task results. derive_file_key hashes a fixed label, the node id and the
 * secret, which comes from a setting or else from the machine id; the identity file and
 * seal_for_machine both use that key. load_or_create_identity returns the stored pair if the file
 * opens and otherwise moves the file aside and writes a new pair. Signer and verifier share
 * task_digest, so both work on the same bytes.
 */
#include "velk/crypto/node_identity.h"

#include <limits.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/fs.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "velk/crypto/encryption.h"
#include "velk/crypto/keys.h"

namespace velk::crypto {
namespace {

// The label is part of the input of each file key, so changing it would leave existing sealed
// files unopenable.
static_assert(IDENTITY_KEY_LABEL.size() == 16);

spdlog::logger& node_identity_log() { return common::logger("velk.crypto.node_identity"); }

std::optional<std::string> read_machine_id_file(const char* path) {
    auto text = common::read_text(path);
    if (!text) return std::nullopt;
    std::string id = common::strip(*text);
    // A blank file counts as missing, so machine_id goes on to its next source instead of using an
    // empty id.
    if (id.empty()) return std::nullopt;
    return id;
}

std::string host_name() {
    // One byte more than gethostname is told of, and zero-filled, so the name stays terminated
    // even if the call cuts it off.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof(buf) - 1) != 0) return "";
    return buf;
}

// The keys of an identity file, or nothing when it does not open under this machine's key for node_id.
std::optional<NodeKeys> open_identity(const std::string& text, const std::string& node_id) {
    // A missing field or a failed tag arrives as an exception and becomes an empty result, which
    // makes the caller move the file aside.
    try {
        const common::Json outer = common::parse_json(text);
        if (!outer.is_object()) return std::nullopt;
        const std::string ct = common::from_hex(outer.at("ct").get<std::string>());
        const std::string tag = common::from_hex(outer.at("tag").get<std::string>());
        const std::string nonce = common::from_hex(outer.at("nonce").get<std::string>());
        std::string key = derive_file_key(node_id);
        std::string plain = decrypt_data(ct, tag, nonce, key);
        cleanse(key);
        // The stored version and node_id are not read back: a file sealed for another node id
        // already fails at the tag, because its key differs.
        const common::Json inner = common::parse_json(plain);
        cleanse(plain);
        NodeKeys keys;
        keys.private_key = common::from_hex(inner.at("private_key").get<std::string>());
        keys.public_key = common::from_hex(inner.at("public_key").get<std::string>());
        if (keys.private_key.size() != KEY_SIZE || keys.public_key.size() != KEY_SIZE) return std::nullopt;
        // A pair whose halves disagree would sign results nobody can verify: treat it as damage.
        if (signing_public_key(keys.private_key) != keys.public_key) return std::nullopt;
        return keys;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string seal_identity(const NodeKeys& keys, const std::string& node_id) {
    common::Json inner = {{"version", 1},
                          {"node_id", node_id},
                          {"private_key", common::to_hex(keys.private_key)},
                          {"public_key", common::to_hex(keys.public_key)}};
    std::string plain = common::dumps(inner);
    inner.clear();
    std::string key = derive_file_key(node_id);
    SealedParts parts = encrypt_data(plain, key);
    cleanse(key);
    cleanse(plain);
    // open_identity looks up ct, tag and nonce by these names, so both places have to change
    // together.
    const common::Json outer = {{"v", 1},
                                {"ct", common::to_hex(parts.ciphertext)},
                                {"tag", common::to_hex(parts.tag)},
                                {"nonce", common::to_hex(parts.nonce)}};
    return common::dumps(outer);
}

std::string task_digest(std::string_view task_id, std::string_view result_hash, std::string_view nonce) {
    std::string text;
    // For task t1, hash ab and nonce n the hashed text is t1:ab:n. Changing the order or the
    // separators would invalidate signatures made before.
    text.append(task_id).append(":").append(result_hash).append(":").append(nonce);
    return common::sha256(text);
}

}  // namespace

std::string machine_id() {
    // The first file that is not blank wins. With neither, the hash of the host name stands in,
    // and then renaming the host changes the id.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        if (auto id = read_machine_id_file(path)) return *id;
    }
    return common::sha256_hex(host_name());
}

std::string derive_file_key(std::string_view node_id) {
    // A configured secret takes the place of the machine id, so machines that share it derive the
    // same key for the same node id. Changing it makes files sealed before unopenable.
    std::string secret = common::setting("VELK_IDENTITY_SECRET");
    if (secret.empty()) secret = machine_id();
    std::string text;
    text.append(IDENTITY_KEY_LABEL).append(":").append(node_id).append(":").append(secret);
    std::string key = common::sha256(text);
    cleanse(text);
    cleanse(secret);
    return key;
}

std::string seal_for_machine(std::string_view plaintext, std::string_view node_id) {
    std::string key = derive_file_key(node_id);
    std::string blob = encrypt(plaintext, key);
    cleanse(key);
    return blob;
}

std::optional<std::string> open_for_machine(std::string_view blob, std::string_view node_id) {
    std::string key = derive_file_key(node_id);
    auto plain = decrypt(blob, key);
    cleanse(key);
    return plain;
}

NodeKeys load_or_create_identity(const std::filesystem::path& data_dir, const std::string& node_id) {
    common::ensure_dir(data_dir);
    const std::filesystem::path path = data_dir / std::string(IDENTITY_FILE_NAME);

    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        if (auto text = common::read_text(path)) {
            if (auto keys = open_identity(*text, node_id)) return *keys;
        }
        // Damaged, sealed for another machine or node id, or unreadable: keep it, the key may be
        // recoverable. move_aside throws when it cannot, and then nothing is replaced.
        const auto aside = common::move_aside(path);
        node_identity_log().warn("{}", "identity file could not be opened, moved aside to " + aside.string());
    }

    // Reached when no file was found or it was moved aside. The node then has a new public key,
    // and its new signatures will not verify against the old one.
    KeyPair pair = generate_signing_keypair();
    NodeKeys keys{pair.private_key, pair.public_key};
    std::string sealed = seal_identity(keys, node_id);
    // The private key goes to disk only in sealed form, and mode 0600 limits the file to its
    // owner.
    common::write_atomic(path, sealed, 0600);
    return keys;
}

std::string sign_task_result(std::string_view private_key, std::string_view task_id,
                             std::string_view result_hash, std::string_view nonce) {
    return common::to_hex(sign(task_digest(task_id, result_hash, nonce), private_key));
}

bool verify_task_result(std::string_view public_key_hex, std::string_view task_id,
                        std::string_view result_hash, std::string_view nonce,
                        std::string_view signature_hex) {
    // Input that fails to decode with an exception, or has the wrong length, counts as a failed
    // check, so callers see only true or false.
    try {
        const std::string public_key = common::from_hex(public_key_hex);
        const std::string signature = common::from_hex(signature_hex);
        if (public_key.size() != KEY_SIZE || signature.size() != SIGNATURE_SIZE) return false;
        return verify(task_digest(task_id, result_hash, nonce), signature, public_key);
    } catch (const std::exception&) {
        return false;
    }
}

std::string hash_result(const common::Json& result) {
    // A result that is not a JSON object, such as an array or null, gives an empty string instead
    // of a hash.
    if (!result.is_object()) return "";
    // The two flags shape the hashed text, so changing either could change the hash of the same
    // result. The 32 hex characters kept are the first 16 bytes of the digest.
    return common::sha256_hex(common::canonical_dumps(result, /*ascii=*/true, /*compact=*/true))
        .substr(0, 32);
}

}  // namespace velk::crypto
