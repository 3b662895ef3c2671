#pragma once
// Erasure coding over GF(256): N equal-length data blocks become N + M blocks (M parity) so the data can be
// rebuilt from any N survivors whose encoding rows are independent. Parity row i uses x = i + 1 (entries
// x^j), so with M = 2 the first parity block is the XOR of the data and the second holds powers of 2. As 2
// has order 51 in this field, some losses among more than 51 data blocks give a singular matrix and fail
// with "Matrix is singular in GF(256)"; they never give wrong data.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"

namespace common {
class ObjectText;
}

namespace velk::brain {

struct EncodedFragment {
    int index = 0;  // 0 .. N + M - 1
    std::string data;
    bool is_parity = false;
    int original_count = 0;  // N
    int total_count = 0;     // N + M
    std::string checksum;    // first 16 hex of SHA-256 of data when not given

    EncodedFragment() = default;
    EncodedFragment(int index, std::string data, bool is_parity, int original_count, int total_count,
                    std::string checksum = {});
};

// Stateless apart from its counters; safe to call from any thread.
class ErasureCoder {
  public:
    explicit ErasureCoder(int n_parity = 2);

    // Throws std::invalid_argument("Need at least 1 data fragment") / ("Too many fragments for GF(256)").
    std::vector<EncodedFragment> encode(const std::vector<std::string>& blocks);
    // The N data blocks (zero fill included). Throws std::invalid_argument for no or too few fragments and
    // std::runtime_error("Matrix is singular in GF(256)") when the chosen rows are dependent.
    std::vector<std::string> decode(const std::vector<EncodedFragment>& fragments);
    // {"n_parity", "total_encoded", "total_decoded", "total_recoveries"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

    int n_parity() const { return n_parity_; }

  private:
    int n_parity_;
    mutable std::mutex mu_;  // guards the counters
    int64_t total_encoded_ = 0;
    int64_t total_decoded_ = 0;
    int64_t total_recoveries_ = 0;
};

}  // namespace velk::brain
