/*
 * Wraps OpenSSL's EVP calls so that callers deal only in raw byte strings and exceptions.
 * Functions that take a private key check its length, load it into an owned EVP object, run one
 * operation and return the raw result, while verify hands over to the Ed25519 backends. A channel
 * key is made in two steps: x25519 gives the raw shared secret and hkdf_sha256 turns it into the
 * key.
 */
#include "velk/crypto/keys.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "velk/crypto/ed25519_backends.h"

namespace velk::crypto {
namespace {

// These deleters let unique_ptr free the OpenSSL objects on every way out, including the throws
// below.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Only the length goes into the message, so the key bytes cannot reach a log through it.
void require_key(std::string_view key, const char* what) {
    if (key.size() != KEY_SIZE) {
        throw std::invalid_argument(std::string(what) + " must be 32 bytes, got " + std::to_string(key.size()));
    }
}

Pkey private_pkey(int type, std::string_view private_key) {
    Pkey k(EVP_PKEY_new_raw_private_key(type, nullptr, bytes(private_key), private_key.size()));
    if (!k) throw std::runtime_error("OpenSSL could not load the private key");
    return k;
}

std::string raw_public(EVP_PKEY* k) {
    std::string out(KEY_SIZE, '\0');
    // Passed in as the room in the buffer and returned as the number of bytes written, which is
    // then checked against KEY_SIZE.
    size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
        len != KEY_SIZE) {
        throw std::runtime_error("OpenSSL could not export the public key");
    }
    return out;
}

KeyPair generate(int type) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(type, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        throw std::runtime_error("OpenSSL key generation failed");
    }
    // Ownership is taken only once key generation has succeeded; from here every exit frees the
    // key.
    Pkey k(raw);
    std::string priv(KEY_SIZE, '\0');
    size_t len = priv.size();
    if (EVP_PKEY_get_raw_private_key(k.get(), reinterpret_cast<unsigned char*>(priv.data()), &len) != 1 ||
        len != KEY_SIZE) {
        // The buffer may already hold key bytes, so it is wiped before the throw.
        cleanse(priv);
        throw std::runtime_error("OpenSSL could not export the private key");
    }
    return KeyPair(std::move(priv), raw_public(k.get()));
}

}  // namespace

void cleanse(std::string& secret) noexcept {
    // The wipe has to come before clear(), which sets the size to 0 but need not erase the bytes.
    // A plain memset could be optimised away; OPENSSL_cleanse is made not to be.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

KeyPair::KeyPair(std::string private_key_, std::string public_key_)
    : private_key(std::move(private_key_)), public_key(std::move(public_key_)) {}

KeyPair& KeyPair::operator=(const KeyPair& other) {
    // Assigning a pair to itself would otherwise wipe the very key that is about to be copied.
    if (this != &other) {
        cleanse(private_key);
        private_key = other.private_key;
        public_key = other.public_key;
    }
    return *this;
}

KeyPair& KeyPair::operator=(KeyPair&& other) noexcept {
    if (this != &other) {
        // The old key is wiped here because the move would release or reuse its buffer without
        // erasing it.
        cleanse(private_key);
        private_key = std::move(other.private_key);
        public_key = std::move(other.public_key);
    }
    return *this;
}

KeyPair::~KeyPair() { cleanse(private_key); }

KeyPair generate_signing_keypair() { return generate(EVP_PKEY_ED25519); }

std::string signing_public_key(std::string_view private_key) {
    require_key(private_key, "Ed25519 private key");
    // The temporary Pkey lives until the end of this statement, so the pointer stays valid during
    // the export.
    return raw_public(private_pkey(EVP_PKEY_ED25519, private_key).get());
}

std::string sign(std::string_view message, std::string_view private_key) {
    require_key(private_key, "Ed25519 private key");
    Pkey k = private_pkey(EVP_PKEY_ED25519, private_key);
    MdCtx ctx(EVP_MD_CTX_new());
    std::string sig(SIGNATURE_SIZE, '\0');
    size_t len = sig.size();
    // The digest argument is null because Ed25519 does its own hashing and takes the whole message
    // in one EVP_DigestSign call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message),
                       message.size()) != 1 ||
        len != SIGNATURE_SIZE) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return sig;
}

bool verify(std::string_view message, std::string_view signature, std::string_view public_key) noexcept {
    return ed25519::verify(message, signature, public_key);
}

KeyPair generate_exchange_keypair() { return generate(EVP_PKEY_X25519); }

std::string exchange_public_key(std::string_view private_key) {
    require_key(private_key, "X25519 private key");
    return raw_public(private_pkey(EVP_PKEY_X25519, private_key).get());
}

std::string x25519(std::string_view my_private, std::string_view their_public) {
    require_key(my_private, "X25519 private key");
    require_key(their_public, "X25519 public key");
    Pkey mine = private_pkey(EVP_PKEY_X25519, my_private);
    Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(their_public), their_public.size()));
    if (!theirs) throw std::runtime_error("OpenSSL could not load the X25519 public key");
    PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    std::string secret(KEY_SIZE, '\0');
    size_t len = secret.size();
    // OpenSSL refuses an all-zero result (a low-order peer key), which would make the channel key public.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &len) != 1 ||
        len != KEY_SIZE) {
        cleanse(secret);
        throw std::runtime_error("X25519 key agreement failed");
    }
    return secret;
}

std::string derive_shared_key(std::string_view my_private, std::string_view their_public, std::string_view info) {
    std::string secret = x25519(my_private, their_public);
    // The raw secret is wiped both after success and when the expansion throws; only the derived
    // key leaves.
    try {
        std::string key = hkdf_sha256(secret, {}, info, KEY_SIZE);
        cleanse(secret);
        return key;
    } catch (...) {
        cleanse(secret);
        throw;
    }
}

std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info, std::size_t length) {
    // HKDF numbers its 32-byte blocks with a single byte, so 255 * 32 = 8160 bytes is the most it
    // can give.
    if (length == 0 || length > 255 * 32) {
        throw std::invalid_argument("HKDF-SHA256 output length must be 1 to 8160 bytes");
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // OpenSSL's HKDF wants a non-null key pointer even for an empty input keying material.
    static const unsigned char kEmpty[1] = {0};
    std::string out(length, '\0');
    size_t len = out.size();
    // The chain stops at the first failure, and its order matters: derive_init must come before
    // the setters, and the derivation comes last. An empty salt or info skips its setter, which
    // leaves HKDF's default for it.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
        (!salt.empty() && EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), static_cast<int>(salt.size())) != 1) ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.empty() ? kEmpty : bytes(ikm), static_cast<int>(ikm.size())) != 1 ||
        (!info.empty() && EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), static_cast<int>(info.size())) != 1) ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != length) {
        throw std::runtime_error("HKDF-SHA256 derivation failed");
    }
    return out;
}

}  // namespace velk::crypto
