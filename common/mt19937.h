#pragma once
// MT19937 that reproduces the reference generator bit for bit, with the reference init_by_array seeding
// of an integer seed (its 32-bit words, least significant first) and the 53-bit draw
// ((a >> 5) * 2^26 + (b >> 6)) / 2^53. Values drawn here are part of contracts between nodes.
// Not thread-safe: one instance per user.

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace common {

class MT19937 {
public:
    explicit MT19937(uint64_t seed = 5489);
    // A signed seed is seeded by its absolute value, as the reference does (never as 2^64 - n).
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    explicit MT19937(T seed) : MT19937(magnitude(seed)) {}
    void seed(uint64_t seed);                       // init_by_array over the seed's 32-bit words
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    void seed(T s) {
        seed(magnitude(s));
    }
    void seed_array(const std::vector<uint32_t>& key);
    uint32_t next_u32();                             // genrand_int32
    double random();                                 // 53-bit draw in [0, 1)
    uint64_t getrandbits(int k);                     // 1 <= k <= 64
    uint64_t randbelow(uint64_t n);                  // rejection sampling over getrandbits, n > 0
    int64_t randint(int64_t a, int64_t b);           // inclusive
    double uniform(double a, double b);              // a + (b - a) * random()
    double gauss(double mu, double sigma);           // the reference two-value Box-Muller with caching

private:
    static uint64_t magnitude(int64_t s) { return s < 0 ? uint64_t{0} - static_cast<uint64_t>(s) : static_cast<uint64_t>(s); }
    void init_genrand(uint32_t s);
    std::array<uint32_t, 624> mt_{};
    int mti_ = 625;
    bool has_gauss_next_ = false;
    double gauss_next_ = 0.0;
};

}  // namespace common
