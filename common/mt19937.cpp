/*
 * Produces a fixed pseudo-random stream from a 624-word state. Seeding fills the state and marks
 * it used up, so the next draw regenerates the whole block. Each kind of draw takes its words from
 * next_u32, so how many words a call consumes, and in which order, decides what later calls
 * return. Changing either changes the values that follow, even where the distribution stays the
 * same.
 */
#include "common/mt19937.h"

#include <cmath>
#include <stdexcept>

namespace common {

namespace {

constexpr int N = 624;
constexpr int M = 397;
constexpr uint32_t MATRIX_A = 0x9908b0dfU;
constexpr uint32_t UPPER_MASK = 0x80000000U;
constexpr uint32_t LOWER_MASK = 0x7fffffffU;

int bit_length(uint64_t n) {
    int k = 0;
    while (n) {
        ++k;
        n >>= 1;
    }
    return k;
}

}  // namespace

MT19937::MT19937(uint64_t s) { seed(s); }

void MT19937::init_genrand(uint32_t s) {
    mt_[0] = s;
    for (int i = 1; i < N; ++i)
        mt_[i] = 1812433253U * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<uint32_t>(i);
    mti_ = N;
}

void MT19937::seed(uint64_t s) {
    // The integer's 32-bit words, least significant first; zero is the one-word key [0].
    std::vector<uint32_t> key{static_cast<uint32_t>(s)};
    // A seed below 2^32 must stay a one-word key: the key's length enters the mixing, so an added
    // zero word would give another stream. 2^40 + 7 becomes {7, 256}.
    if (s >> 32) key.push_back(static_cast<uint32_t>(s >> 32));
    seed_array(key);
}

void MT19937::seed_array(const std::vector<uint32_t>& key_in) {
    // The mixing below reads key[j] unconditionally, so an empty key becomes {0}, the same stream
    // as seed 0.
    const std::vector<uint32_t> key = key_in.empty() ? std::vector<uint32_t>{0} : key_in;
    const int len = static_cast<int>(key.size());
    init_genrand(19650218U);
    int i = 1, j = 0;
    // Running for the longer of the two lengths reaches every key word and every state word; the
    // shorter one is cycled.
    for (int k = (N > len ? N : len); k; --k) {
        mt_[i] =
            (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<uint32_t>(j);
        ++i;
        ++j;
        // The next step reads mt_[i - 1], so slot 0 has to hold the word just mixed before i
        // restarts at 1.
        if (i >= N) {
            mt_[0] = mt_[N - 1];
            i = 1;
        }
        if (j >= len) j = 0;
    }
    for (int k = N - 1; k; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - static_cast<uint32_t>(i);
        ++i;
        if (i >= N) {
            mt_[0] = mt_[N - 1];
            i = 1;
        }
    }
    mt_[0] = 0x80000000U;  // the top bit set guarantees a non-zero state
    mti_ = N;
    // A value left from the old stream would otherwise be the first gauss() result after
    // reseeding.
    has_gauss_next_ = false;
    gauss_next_ = 0.0;
}

uint32_t MT19937::next_u32() {
    static constexpr uint32_t mag01[2] = {0x0U, MATRIX_A};
    if (mti_ >= N) {
        if (mti_ == N + 1) init_genrand(5489U);
        int kk = 0;
        for (; kk < N - M; ++kk) {
            const uint32_t y = (mt_[kk] & UPPER_MASK) | (mt_[kk + 1] & LOWER_MASK);
            mt_[kk] = mt_[kk + M] ^ (y >> 1) ^ mag01[y & 0x1U];
        }
        // From kk = 227 on, kk + M would pass the end, so the index wraps to kk - 227 and reads
        // words already regenerated in this pass. The ascending order is therefore part of the
        // result.
        for (; kk < N - 1; ++kk) {
            const uint32_t y = (mt_[kk] & UPPER_MASK) | (mt_[kk + 1] & LOWER_MASK);
            mt_[kk] = mt_[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 0x1U];
        }
        const uint32_t y = (mt_[N - 1] & UPPER_MASK) | (mt_[0] & LOWER_MASK);
        mt_[N - 1] = mt_[M - 1] ^ (y >> 1) ^ mag01[y & 0x1U];
        mti_ = 0;
    }
    // The shifts and masks work on a copy; the stored word stays as it is for the next
    // regeneration.
    uint32_t y = mt_[mti_++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    return y;
}

double MT19937::random() {
    const uint32_t a = next_u32() >> 5;
    const uint32_t b = next_u32() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

// Takes no word for k = 0, one up to 32 and two above. For k = 40 the first word gives the low 32
// bits and the top 8 bits of the second go above them.
uint64_t MT19937::getrandbits(int k) {
    if (k < 0 || k > 64) throw std::invalid_argument("getrandbits: number of bits must be between 0 and 64");
    if (k == 0) return 0;
    if (k <= 32) return next_u32() >> (32 - k);
    const uint64_t low = next_u32();
    const uint64_t high = next_u32() >> (64 - k);
    return low | (high << 32);
}

// Draws as many bits as n itself has and retries while the result is too large. For n = 8 that is
// 4 bits, so 8 to 15 are rejected; sizing by n - 1 would consume different words.
uint64_t MT19937::randbelow(uint64_t n) {
    if (n == 0) throw std::invalid_argument("empty range for randbelow");
    const int k = bit_length(n);
    uint64_t r = getrandbits(k);
    while (r >= n) r = getrandbits(k);
    return r;
}

int64_t MT19937::randint(int64_t a, int64_t b) {
    if (b < a) throw std::invalid_argument("empty range for randint");
    // Unsigned arithmetic wraps where the signed difference could overflow. 1 to 6 gives 6; the
    // full int64 range gives 2^64, which wraps to 0.
    const uint64_t width = static_cast<uint64_t>(b) - static_cast<uint64_t>(a) + 1;
    uint64_t r;
    if (width == 0) {
        // The whole int64 range: 2^64 values need 65-bit draws (two full words and one top bit), kept
        // only when that top bit is zero.
        for (;;) {
            const uint64_t low = next_u32();
            const uint64_t mid = next_u32();
            const uint32_t top = next_u32() >> 31;
            if (top == 0) {
                r = low | (mid << 32);
                break;
            }
        }
    } else {
        r = randbelow(width);
    }
    return static_cast<int64_t>(static_cast<uint64_t>(a) + r);
}

double MT19937::uniform(double a, double b) { return a + (b - a) * random(); }

double MT19937::gauss(double mu, double sigma) {
    double z;
    if (has_gauss_next_) {
        z = gauss_next_;
        has_gauss_next_ = false;
    } else {
        constexpr double TWO_PI = 6.283185307179586;
        const double x2pi = random() * TWO_PI;
        // random() can return 0 but not 1, so the logarithm's argument stays above zero. The angle
        // is drawn before the radius, and swapping them would change the output.
        const double g2rad = std::sqrt(-2.0 * std::log(1.0 - random()));
        z = std::cos(x2pi) * g2rad;
        // Cached before scaling, so the next call applies its own mu and sigma.
        gauss_next_ = std::sin(x2pi) * g2rad;
        has_gauss_next_ = true;
    }
    return mu + z * sigma;
}

}  // namespace common
