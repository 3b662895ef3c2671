#include "velk/crypto/ed25519_backends.h"

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <sodium.h>

#include "common/log.h"
#include "velk/crypto/keys.h"

namespace velk::crypto::ed25519 {
namespace {

using Point = std::array<unsigned char, KEY_SIZE>;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

const unsigned char* bytes(std::string_view s) {
    // A default string_view has no data pointer; both libraries want one even for zero bytes.
    static const unsigned char kNone[1] = {0};
    return s.data() ? reinterpret_cast<const unsigned char*>(s.data()) : kNone;
}

// The y coordinates (little-endian, sign bit clear) of the eight points of order 1, 2, 4 and 8: 0 (order
// 4, both x signs), 1 (the identity), p - 1 (order 2), and the two order-8 values y8 and p - y8; then p
// and p + 1, the only other encodings that read back to 0 and 1.
constexpr std::array<Point, 7> kSmallOrderY = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
}};

// The encoding's y coordinate, the x sign bit cleared.
Point y_of(const unsigned char* encoded) {
    Point y;
    std::memcpy(y.data(), encoded, y.size());
    y[31] &= 0x7f;
    return y;
}

bool small_order_encoding(const unsigned char* encoded) {
    const Point y = y_of(encoded);
    for (const Point& s : kSmallOrderY) {
        if (y == s) return true;
    }
    return false;
}

// y >= p = 2^255 - 19: the top 250 bits all set and the low byte at least 0xed.
bool non_canonical_y(const unsigned char* encoded) {
    const Point y = y_of(encoded);
    if (y[31] != 0x7f || y[0] < 0xed) return false;
    for (std::size_t i = 1; i < 31; ++i) {
        if (y[i] != 0xff) return false;
    }
    return true;
}

bool sodium_ready() noexcept {
    // sodium_init may be called from several threads at once; the static runs it once, and after that
    // every check costs one load.
    static const bool ready = [] {
        if (sodium_init() >= 0) return true;
        try {
            common::logger("velk.crypto")
                .error("libsodium could not be initialised; Ed25519 checks use OpenSSL");
        } catch (...) {
        }
        return false;
    }();
    return ready;
}

bool sodium_check(std::string_view message, std::string_view signature,
                  std::string_view public_key) noexcept {
    return crypto_sign_verify_detached(bytes(signature), bytes(message), message.size(), bytes(public_key)) ==
           0;
}

void require_seed(std::string_view seed) {
    if (seed.size() != KEY_SIZE) {
        throw std::invalid_argument("Ed25519 private key must be 32 bytes, got " +
                                    std::to_string(seed.size()));
    }
    if (!sodium_ready()) throw std::runtime_error("libsodium is unavailable");
}

// libsodium's 64-byte secret key (seed and public key), wiped when it goes.
struct SodiumSecret {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    explicit SodiumSecret(std::string_view seed) {
        if (crypto_sign_seed_keypair(pk, sk, bytes(seed)) != 0) {
            sodium_memzero(sk, sizeof sk);
            throw std::runtime_error("libsodium could not derive the Ed25519 key pair");
        }
    }
    ~SodiumSecret() { sodium_memzero(sk, sizeof sk); }
    SodiumSecret(const SodiumSecret&) = delete;
    SodiumSecret& operator=(const SodiumSecret&) = delete;
};

}  // namespace

bool openssl_verify(std::string_view message, std::string_view signature,
                    std::string_view public_key) noexcept {
    if (signature.size() != SIGNATURE_SIZE || public_key.size() != KEY_SIZE) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> k(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public_key), public_key.size()));
    if (!k) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) ==
           1;
}

bool sodium_verify(std::string_view message, std::string_view signature,
                   std::string_view public_key) noexcept {
    if (signature.size() != SIGNATURE_SIZE || public_key.size() != KEY_SIZE || !sodium_ready()) return false;
    return sodium_check(message, signature, public_key);
}

bool weak_public_key(std::string_view public_key) noexcept {
    if (public_key.size() != KEY_SIZE) return false;
    return non_canonical_y(bytes(public_key)) || small_order_encoding(bytes(public_key));
}

bool small_order_r(std::string_view signature) noexcept {
    return signature.size() == SIGNATURE_SIZE && small_order_encoding(bytes(signature));
}

bool verify(std::string_view message, std::string_view signature, std::string_view public_key) noexcept {
    if (signature.size() != SIGNATURE_SIZE || public_key.size() != KEY_SIZE) return false;
    if (sodium_ready()) {
        if (sodium_check(message, signature, public_key)) return true;
        // libsodium's refusals are final except for the one case it alone refuses under a real key.
        if (!small_order_r(signature)) return false;
    }
    return !weak_public_key(public_key) && openssl_verify(message, signature, public_key);
}

std::string sodium_sign(std::string_view message, std::string_view seed) {
    require_seed(seed);
    SodiumSecret key(seed);
    std::string sig(SIGNATURE_SIZE, '\0');
    if (crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, bytes(message),
                             message.size(), key.sk) != 0) {
        throw std::runtime_error("libsodium Ed25519 signing failed");
    }
    return sig;
}

std::string sodium_public_key(std::string_view seed) {
    require_seed(seed);
    SodiumSecret key(seed);
    return std::string(reinterpret_cast<const char*>(key.pk), sizeof key.pk);
}

}  // namespace velk::crypto::ed25519
