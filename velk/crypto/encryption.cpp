/*
 * Seals and opens byte strings with AES-GCM through OpenSSL's EVP interface, and converts and
 * wipes the records that carry sealed data and keys. One internal pair, seal and open, does the
 * cipher work; encrypt and decrypt wrap it for a single joined blob, encrypt_data and decrypt_data
 * for three separate parts. A wrong key length always throws, while data that does not
 * authenticate comes back as nothing, which decrypt_data alone turns into an exception. No state
 * is shared between calls, since each one makes its own cipher context.
 */
#include "velk/crypto/encryption.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include <openssl/evp.h>

#include "common/hash.h"
#include "common/random.h"
#include "velk/crypto/keys.h"

namespace velk::crypto {
namespace {

// Ties the context to a unique_ptr, so it is freed on every way out, including when checked_len
// throws in the middle of the call chain in seal.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

unsigned char* ubytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The key length alone picks the AES variant. Both seal and open call this before any other work,
// so a bad key is reported ahead of any problem with the data.
const EVP_CIPHER* cipher_for(std::string_view key) {
    switch (key.size()) {
        case 16: return EVP_aes_128_gcm();
        case 24: return EVP_aes_192_gcm();
        case 32: return EVP_aes_256_gcm();
        default:
            throw std::invalid_argument("AES-GCM key must be 16, 24 or 32 bytes, got " + std::to_string(key.size()));
    }
}

// OpenSSL takes lengths as int; larger inputs never occur on the node, but must not wrap.
int checked_len(std::size_t n) {
    // INT32_MAX is 2147483647; a length of 2147483648 is the first to be refused.
    if (n > static_cast<std::size_t>(INT32_MAX)) throw std::invalid_argument("AES-GCM input too large");
    return static_cast<int>(n);
}

// GCM works as a stream cipher, so the ciphertext buffer is exactly as long as the plaintext and
// no padding is added. The nonce is drawn anew on each call because repeating one under the same
// key breaks GCM's secrecy and its authentication.
SealedParts seal(std::string_view plaintext, std::string_view key) {
    const EVP_CIPHER* cipher = cipher_for(key);
    SealedParts out;
    out.nonce = common::random_bytes(GCM_NONCE_SIZE);
    out.ciphertext.assign(plaintext.size(), '\0');
    out.tag.assign(GCM_TAG_SIZE, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    // The order matters: the cipher is set first without a key, then the nonce length, and only
    // then the key and nonce. The tag exists only after the final step, so it is read last. The
    // chain stops at the first call that fails.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, GCM_NONCE_SIZE, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(out.nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), ubytes(out.ciphertext), &len, bytes(plaintext), checked_len(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), ubytes(out.ciphertext) + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, GCM_TAG_SIZE, out.tag.data()) != 1) {
        throw std::runtime_error("AES-GCM encryption failed");
    }
    return out;
}

// Nothing when the parts do not authenticate; the plaintext buffer is wiped before it is dropped.
std::optional<std::string> open(std::string_view ciphertext, std::string_view tag, std::string_view nonce,
                                std::string_view key) {
    // Runs ahead of the size checks so that a wrong key length throws even when the tag or nonce
    // is malformed too.
    const EVP_CIPHER* cipher = cipher_for(key);
    if (tag.size() != GCM_TAG_SIZE || nonce.size() != GCM_NONCE_SIZE) return std::nullopt;
    // An oversized ciphertext counts as data that cannot be opened, so it yields nothing here,
    // whereas seal throws through checked_len.
    if (ciphertext.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    std::string plain(ciphertext.size(), '\0');
    std::string tag_copy(tag);  // the ctrl call takes a non-const buffer
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    // The update step writes plaintext before anything has been authenticated. The expected tag
    // must be set before the final step, which does the comparison, so plain may be handed out
    // only when the whole chain succeeds.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, GCM_NONCE_SIZE, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), ubytes(plain), &len, bytes(ciphertext),
                                static_cast<int>(ciphertext.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, GCM_TAG_SIZE, tag_copy.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), ubytes(plain) + len, &tail) == 1;
    if (!ok) {
        cleanse(plain);
        return std::nullopt;
    }
    return plain;
}

}  // namespace

std::string encrypt(std::string_view plaintext, std::string_view key) {
    SealedParts p = seal(plaintext, key);
    std::string blob;
    blob.reserve(GCM_NONCE_SIZE + p.ciphertext.size() + GCM_TAG_SIZE);
    blob += p.nonce;
    blob += p.ciphertext;
    blob += p.tag;
    return blob;
}

std::optional<std::string> decrypt(std::string_view blob, std::string_view key) {
    cipher_for(key);  // a wrong key length is the caller's error, not a damaged blob
    if (blob.size() < GCM_MIN_BLOB) return std::nullopt;
    std::string_view nonce = blob.substr(0, GCM_NONCE_SIZE);
    std::string_view tag = blob.substr(blob.size() - GCM_TAG_SIZE);
    // The size check above keeps this subtraction from wrapping. A 33-byte blob splits into nonce
    // 0-11, ciphertext 12-16 and tag 17-32; a 28-byte blob gives an empty ciphertext, which is
    // valid and opens to an empty string.
    std::string_view ciphertext = blob.substr(GCM_NONCE_SIZE, blob.size() - GCM_MIN_BLOB);
    return open(ciphertext, tag, nonce, key);
}

std::string generate_key() { return common::random_bytes(32); }

SealedParts encrypt_data(std::string_view plaintext, std::string_view key) { return seal(plaintext, key); }

std::string decrypt_data(std::string_view ciphertext, std::string_view tag, std::string_view nonce,
                         std::string_view key) {
    std::optional<std::string> plain = open(ciphertext, tag, nonce, key);
    // Wrong part sizes, oversized input and a failed tag check all arrive here as the same empty
    // result, so they share one message.
    if (!plain) throw std::runtime_error("Decryption failed: authentication tag mismatch");
    return std::move(*plain);
}

// The ciphertext is raw bytes, which a JSON string cannot hold in general, hence the Base64;
// from_dict reverses it.
common::Json EncryptedPayload::to_dict() const {
    common::Json d = common::Json::object();
    d["ciphertext"] = common::base64_encode(ciphertext);
    d["key_id"] = key_id;
    d["timestamp"] = timestamp;
    return d;
}

EncryptedPayload EncryptedPayload::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("EncryptedPayload: not a map");
    auto ct = d.find("ciphertext");
    auto kid = d.find("key_id");
    if (ct == d.end() || !ct->is_string()) throw std::invalid_argument("EncryptedPayload: missing ciphertext");
    if (kid == d.end() || !kid->is_string()) throw std::invalid_argument("EncryptedPayload: missing key_id");
    EncryptedPayload p;
    p.ciphertext = common::base64_decode(ct->get<std::string>());
    p.key_id = kid->get<std::string>();
    auto ts = d.find("timestamp");
    // A null timestamp is treated like an absent one and leaves the default. Integers are accepted
    // as well as fractions, but a numeric string throws.
    if (ts != d.end() && !ts->is_null()) {
        if (!ts->is_number()) throw std::invalid_argument("EncryptedPayload: timestamp is not a number");
        p.timestamp = ts->get<double>();
    }
    return p;
}

SessionKey::SessionKey(std::string query_id_, std::string key_, double created_at_, double ttl_)
    : query_id(std::move(query_id_)), key(std::move(key_)), created_at(created_at_), ttl(ttl_) {}

// The old key is wiped first, because assigning a string may free its buffer or overwrite only
// part of it, leaving key bytes in memory. The self-assignment check is needed for the same
// reason: without it the wipe would destroy the key about to be copied.
SessionKey& SessionKey::operator=(const SessionKey& other) {
    if (this != &other) {
        cleanse(key);
        query_id = other.query_id;
        key = other.key;
        created_at = other.created_at;
        ttl = other.ttl;
    }
    return *this;
}

// Same wipe before replacement as in the copy assignment. A defaulted move would let go of the old
// key without clearing it.
SessionKey& SessionKey::operator=(SessionKey&& other) noexcept {
    if (this != &other) {
        cleanse(key);
        query_id = std::move(other.query_id);
        key = std::move(other.key);
        created_at = other.created_at;
        ttl = other.ttl;
    }
    return *this;
}

// Each copy owns its own key string and wipes it here, so erasing a session from a container is
// enough to clear that key.
SessionKey::~SessionKey() { cleanse(key); }

}  // namespace velk::crypto
