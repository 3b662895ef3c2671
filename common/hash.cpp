/*
 * Computes digests, MACs and derived keys through OpenSSL, and converts bytes to and from hex and
 * Base64. The one-shot SHA and MD5 functions all meet in digest_into, which fills a caller's
 * buffer; strings and hex are built on top of it. HmacSha256Key holds two contexts that have
 * already absorbed the key and copies them for each message instead of changing them. A failed
 * digest, MAC or key derivation surfaces as std::runtime_error, malformed hex or Base64 as
 * std::invalid_argument.
 */
#include "common/hash.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace common {
namespace {

// Deleter for the thread_local contexts below, so that each is released when its thread ends.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// OpenSSL 3 looks the algorithm up again on every EVP_sha256() digest, which costs as much as hashing a
// short text: each method is fetched once for the process (never freed), and each thread reuses one
// digest context.
const EVP_MD* method(const char* name, const EVP_MD* fallback) {
    // A failed fetch gives null; the fallback then keeps digests working, at the price of the
    // lookup on each use.
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    return md != nullptr ? md : fallback;
}

const EVP_MD* sha256_md() {
    // A function-local static is initialised once even when several threads make the first call
    // together, so the fetch needs no lock of its own.
    static const EVP_MD* md = method("SHA256", EVP_sha256());
    return md;
}
const EVP_MD* sha512_md() {
    static const EVP_MD* md = method("SHA512", EVP_sha512());
    return md;
}
const EVP_MD* md5_md() {
    static const EVP_MD* md = method("MD5", EVP_md5());
    return md;
}

// Returns the digest length. `out` must have room for the whole digest of `md`: EVP_MAX_MD_SIZE
// fits any method, and the 64-byte block in the HMAC key setup is enough for the 32 bytes of
// SHA-256.
unsigned int digest_into(const EVP_MD* md, std::string_view data, unsigned char* out) {
    thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned int len = 0;
    // Initialising on every call resets the thread's shared context, so nothing from an earlier
    // digest, finished or failed, carries over into this one.
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) {
        throw std::runtime_error("digest failed");
    }
    return len;
}

std::string digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    const unsigned int len = digest_into(md, data, out);
    return std::string(reinterpret_cast<const char*>(out), len);
}

constexpr char kHex[] = "0123456789abcdef";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Lower-case hex of `n` bytes into `out` (2n bytes). Every transaction and block hash is hex-encoded,
// so sixteen bytes become thirty-two digits at a time where the vector unit allows.
void hex_into(char* out, const unsigned char* in, std::size_t n) {
    std::size_t i = 0;
#ifdef __SSE2__
    // Turns sixteen values of 0 to 15 into digits without branching. The comparison yields all
    // ones where a value is above 9, so the extra 39 is added only there: 7 becomes 48 + 7 = 55,
    // '7', and 10 becomes 48 + 10 + 39 = 97, 'a'.
    const auto digits = [](__m128i nibbles) {
        const __m128i letters =
            _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i low4 = _mm_set1_epi8(0x0F);
        // SSE2 has no shift on single bytes, so the shift runs on 16-bit lanes and the mask drops
        // the bits that slid in from the neighbouring byte. 0xAB gives 0x0A here and 0x0B in `lo`.
        const __m128i hi = digits(_mm_and_si128(_mm_srli_epi16(v, 4), low4));
        const __m128i lo = digits(_mm_and_si128(v, low4));
        // Interleaving puts each high digit right before its low digit: this store covers input
        // bytes 0 to 7 of the step, the next one bytes 8 to 15.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
    }
#endif
    // Takes what the vector loop left, or the whole input where SSE2 is absent. With n = 33 the
    // loop above stops at i = 32 and one byte remains.
    for (; i < n; ++i) {
        out[2 * i] = kHex[in[i] >> 4];
        out[2 * i + 1] = kHex[in[i] & 0x0f];
    }
}

// '=' gives -1 like any foreign character, so the decoder has to deal with padding before it asks
// here.
int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string sha256(std::string_view data) { return digest(sha256_md(), data); }
std::string sha256_hex(std::string_view data) {
    // Stack buffers spare the temporary string that to_hex(sha256(data)) would build.
    unsigned char raw[EVP_MAX_MD_SIZE];
    const unsigned int len = digest_into(sha256_md(), data, raw);
    char text[2 * EVP_MAX_MD_SIZE];
    hex_into(text, raw, len);
    return std::string(text, 2 * len);
}
std::string sha512(std::string_view data) { return digest(sha512_md(), data); }
std::string sha512_hex(std::string_view data) { return to_hex(sha512(data)); }
std::string md5(std::string_view data) { return digest(md5_md(), data); }
std::string md5_hex(std::string_view data) { return to_hex(digest(md5_md(), data)); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len)) {
        throw std::runtime_error("HMAC failed");
    }
    return std::string(reinterpret_cast<const char*>(out), len);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
    return to_hex(hmac_sha256(key, data));
}

struct HmacSha256Key::State {
    EVP_MD_CTX* inner = nullptr;  // after absorbing key ^ ipad
    EVP_MD_CTX* outer = nullptr;  // after absorbing key ^ opad
};

HmacSha256Key::HmacSha256Key(std::string_view key) : state_(new State) {
    constexpr std::size_t BLOCK = 64;
    // The zero fill is the padding HMAC requires for keys shorter than a block. A 70-byte key is
    // hashed first and leaves 32 digest bytes followed by 32 zeros; a 64-byte key is used as it
    // is.
    unsigned char block[BLOCK] = {};
    if (key.size() > BLOCK) {
        digest_into(sha256_md(), key, block);
    } else {
        std::copy(key.begin(), key.end(), block);
    }
    unsigned char pad[BLOCK];
    state_->inner = EVP_MD_CTX_new();
    state_->outer = EVP_MD_CTX_new();
    // Feeds exactly one block, the key XORed with `byte`, so the context has the key fully worked
    // in before any message arrives. A context that could not be allocated counts as a failure.
    const auto absorb = [&](EVP_MD_CTX* ctx, unsigned char byte) {
        for (std::size_t i = 0; i < BLOCK; ++i) pad[i] = block[i] ^ byte;
        return ctx != nullptr && EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) == 1 &&
               EVP_DigestUpdate(ctx, pad, BLOCK) == 1;
    };
    const bool ok = absorb(state_->inner, 0x36) && absorb(state_->outer, 0x5c);
    // The key material is wiped before `ok` is looked at, so it leaves the stack on the failing
    // path too.
    OPENSSL_cleanse(block, BLOCK);
    OPENSSL_cleanse(pad, BLOCK);
    if (!ok) {
        // The destructor does not run for an object whose constructor throws, so everything is
        // released by hand. EVP_MD_CTX_free accepts null, which covers a failed allocation.
        EVP_MD_CTX_free(state_->inner);
        EVP_MD_CTX_free(state_->outer);
        delete state_;
        throw std::runtime_error("HMAC key setup failed");
    }
}

HmacSha256Key::~HmacSha256Key() {
    EVP_MD_CTX_free(state_->inner);
    EVP_MD_CTX_free(state_->outer);
    delete state_;
}

std::string HmacSha256Key::digest(std::string_view data) const {
    // All changes happen in this per-thread context while the stored ones are only read; that is
    // what lets several threads share one key.
    thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> work(EVP_MD_CTX_new());
    unsigned char inner[EVP_MAX_MD_SIZE];
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The order is the HMAC construction: the inner state takes the message, then the outer state
    // takes the 32-byte inner digest. Each copy replaces whatever `work` held, so the finished
    // context can be used again at once.
    if (!work || EVP_MD_CTX_copy_ex(work.get(), state_->inner) != 1 ||
        EVP_DigestUpdate(work.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(work.get(), inner, &len) != 1 || EVP_MD_CTX_copy_ex(work.get(), state_->outer) != 1 ||
        EVP_DigestUpdate(work.get(), inner, len) != 1 || EVP_DigestFinal_ex(work.get(), out, &len) != 1) {
        throw std::runtime_error("HMAC failed");
    }
    return std::string(reinterpret_cast<const char*>(out), len);
}

std::string HmacSha256Key::hex(std::string_view data) const { return to_hex(digest(data)); }

std::string pbkdf2_sha256(std::string_view password, std::string_view salt, int iterations,
                          std::size_t length) {
    // Sized up front because OpenSSL writes the derived bytes straight into the string.
    std::string out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(length),
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    std::string out(2 * bytes.size(), '\0');
    hex_into(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string from_hex(std::string_view hex) {
    // Checked before the loop, which reads hex[i + 1] without a bounds test of its own.
    if (hex.size() % 2 != 0) throw std::invalid_argument("hex text has odd length");
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_value(hex[i]);
        int lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) throw std::invalid_argument("non-hex character in hex text");
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(kB64[(v >> 6) & 63]);
        out.push_back(kB64[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // One byte left fills two characters and the rest is padding: 'f' is 0x66, v is 0x660000, the
    // sextets are 25 and 32, and the result is "Zg==".
    if (rest == 1) {
        uint32_t v = p[i] << 16;
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(kB64[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    // Keeps text[i + j] in range for every full group; empty text passes and decodes to an empty
    // string.
    if (text.size() % 4 != 0) throw std::invalid_argument("Base64 text length is not a multiple of 4");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding only at the very end, in the last one or two places.
                if (i + 4 != text.size() || j < 2) throw std::invalid_argument("misplaced Base64 padding");
                v[j] = 0;
                ++pad;
            } else {
                // Once a '=' has been seen in a group, only more '=' may follow.
                if (pad > 0) throw std::invalid_argument("misplaced Base64 padding");
                v[j] = b64_value(c);
                if (v[j] < 0) throw std::invalid_argument("invalid Base64 character");
            }
        }
        // Padding counts as zero bits, and each '=' drops one output byte. "Zg==" gives 25, 32, 0,
        // 0, so n is 0x660000 and only the first byte, 0x66, is kept.
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<char>((n >> 16) & 0xff));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
    }
    return out;
}

bool secure_equals(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp needs equal lengths, so a mismatch is answered here. For equal lengths its
    // running time does not depend on where the contents differ.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace common
