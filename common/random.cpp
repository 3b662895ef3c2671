/*
 * Draws every value from random_bytes, so a generator failure surfaces as its exception in the
 * callers too.
 */
#include "common/random.h"

#include <cstring>
#include <stdexcept>

#include <openssl/rand.h>

#include "common/hash.h"

namespace common {

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return out;
}

std::string random_hex(std::size_t n_bytes) { return to_hex(random_bytes(n_bytes)); }

uint64_t random_u64() {
    std::string b = random_bytes(8);
    uint64_t v = 0;
    std::memcpy(&v, b.data(), 8);
    return v;
}

// Dropping 11 bits leaves 53, as many as a double holds exactly. Dividing by 2^53 makes the
// largest result (2^53 - 1) / 2^53, still below 1.
double random_unit() { return static_cast<double>(random_u64() >> 11) * (1.0 / 9007199254740992.0); }

std::string uuid4() {
    std::string b = random_bytes(16);
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
    // variant, binary 10; the other 122 bits stay random.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    std::string h = to_hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20, 12);
}

}  // namespace common
