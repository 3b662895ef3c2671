#pragma once
// Test-only: a deterministic sentence encoder. Each text becomes the counts of its hashed character
// trigrams (padded with blanks) over 384 buckets, normalised to length 1, so texts that share wording lie
// close together and the same text always gives the same vector.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "pipeline/brain/v2/cognitive/encoder.h"

namespace pipeline::brain::v2::cognitive::testing {

class NgramEncoder : public Encoder {
  public:
    Vector encode(const std::string& text) override {
        encodes.fetch_add(1);
        return embed(text);
    }
    std::vector<Vector> encode_batch(const std::vector<std::string>& texts, int batch_size) override {
        batches.fetch_add(1);
        last_batch_size = batch_size;
        std::vector<Vector> out;
        for (const std::string& t : texts) out.push_back(embed(t));
        return out;
    }

    static Vector embed(const std::string& text) {
        const std::u32string s = U"  " + common::to_u32(common::lower(text)) + U"  ";
        Vector v(EMBEDDING_DIM, 0.0f);
        for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
            uint64_t h = 1469598103934665603ULL;  // FNV-1a over the three code points
            for (std::size_t k = i; k < i + 3; ++k) {
                h ^= static_cast<uint64_t>(s[k]);
                h *= 1099511628211ULL;
            }
            v[h % EMBEDDING_DIM] += 1.0f;
        }
        double sum = 0;
        for (float x : v) sum += static_cast<double>(x) * x;
        const double norm = std::sqrt(sum);
        for (float& x : v) x = static_cast<float>(x / norm);
        return v;
    }

    std::atomic<int> encodes{0};
    std::atomic<int> batches{0};
    int last_batch_size = 0;
};

// A loader that hands out `encoder` (a fresh one when null) and counts how often it was asked.
inline EncoderLoader loader_of(std::shared_ptr<NgramEncoder> encoder = nullptr,
                               std::shared_ptr<std::atomic<int>> loads = nullptr) {
    if (!encoder) encoder = std::make_shared<NgramEncoder>();
    return [encoder, loads]() -> std::shared_ptr<Encoder> {
        if (loads) loads->fetch_add(1);
        return encoder;
    };
}

}  // namespace pipeline::brain::v2::cognitive::testing
