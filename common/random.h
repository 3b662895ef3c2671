#pragma once
// Cryptographic randomness (OpenSSL RAND_bytes) for keys, ids and nonces. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

std::string random_bytes(std::size_t n);  // throws std::runtime_error if the generator fails
std::string random_hex(std::size_t n_bytes);  // 2 * n_bytes lower-case hex characters
uint64_t random_u64();
// Uniform in [0, 1) with 53 bits.
double random_unit();
// A random version-4 UUID in its canonical 36-character lower-case form.
std::string uuid4();

}  // namespace common
