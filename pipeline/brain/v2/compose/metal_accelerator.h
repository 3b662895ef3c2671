#pragma once
// The similarity accelerator: cosine similarities between many sparse vectors (feature -> weight) on the
// fastest back-end the machine has: a graphics-processor array library ("metal"), Eigen float matrices on
// the processor ("eigen"), or plain loops ("plain", the reference). It gives every vector's top neighbours,
// the best matches of one query, a free-memory reading and a safety check before large allocations. A
// failing back-end falls back to the next one instead of failing the caller.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/brain/v2/compose/platform_probe.h"

namespace pipeline::brain::v2::compose {

// Feature -> weight; each feature once.
using SparseVector = std::vector<std::pair<std::string, double>>;
// Entry id -> vector; the order is the order of the result rows.
using VectorSet = std::vector<std::pair<std::string, SparseVector>>;
// (entry id, similarity), best first.
using ScoredIds = std::vector<std::pair<std::string, double>>;
// Entry id -> its neighbours, in the input's order; entries without a neighbour are absent.
using NeighbourMap = std::vector<std::pair<std::string, ScoredIds>>;

// One array back-end. Implementations are stateless: any thread may call them at once.
class ArrayBackend {
  public:
    virtual ~ArrayBackend() = default;
    virtual std::string_view name() const = 0;
    // A tiny dot product on the library; throws when it cannot run on this machine.
    virtual void self_test() const = 0;
    virtual NeighbourMap pairwise_top_k(const VectorSet& vectors, int top_k, double threshold,
                                        int max_features) const = 0;
    virtual ScoredIds batch_cosine_query(const VectorSet& vectors, const SparseVector& query,
                                         int top_n) const = 0;
};

// The graphics-processor slot. No Metal array library exists on this platform, so its self test fails
// and selection moves on, as on any machine without one.
std::unique_ptr<ArrayBackend> make_metal_backend();
// Eigen float matrices. The pairwise similarities are computed in blocks of rows of at most about
// `block_bytes`, keeping each row's best neighbours, so memory stays bounded at any number of vectors.
std::unique_ptr<ArrayBackend> make_eigen_backend(std::size_t block_bytes = std::size_t{64} << 20);

// The plain loops: the reference every back-end falls back to.
NeighbourMap plain_pairwise_top_k(const VectorSet& vectors, int top_k, double threshold);
// The plain neighbour lists of rows [first_row, first_row + row_count) only, each against every vector;
// lets a caller split the quadratic work or sample it.
NeighbourMap plain_pairwise_rows(const VectorSet& vectors, std::size_t first_row, std::size_t row_count,
                                 int top_k, double threshold);
ScoredIds plain_batch_cosine_query(const VectorSet& vectors, const SparseVector& query, int top_n);

// Free memory in GB through `probe`: `vm_stat` (with the page size it prints) where it exists, else
// MemAvailable of /proc/meminfo; 0.0 when neither can be read.
double read_available_ram_gb(const PlatformProbe& probe);

// Chooses a back-end once (under its lock) and runs the similarity searches with fallback.
// All methods may be called from any thread.
class SimilarityAccelerator {
  public:
    // `forced_backend` ("metal", "eigen" or "plain") skips detection and uses that back-end.
    SimilarityAccelerator(std::unique_ptr<ArrayBackend> gpu, std::unique_ptr<ArrayBackend> cpu,
                          const PlatformProbe& probe = system_probe(), std::string forced_backend = "");

    std::string get_backend();
    NeighbourMap pairwise_top_k(const VectorSet& vectors, int top_k = 30, double threshold = 0.05,
                                int max_features = 5000);
    ScoredIds batch_cosine_query(const VectorSet& vectors, const SparseVector& query, int top_n = 10);
    double check_available_ram_gb() const;
    // True when the reading is 0 (unknown) or free memory minus `gb_needed` is at least `min_free_gb`.
    bool is_safe_to_allocate(double gb_needed, double min_free_gb = 2.0) const;
    // "Backend: eigen | Metal GPU: ✗ | Eigen: ✓ | Available RAM: 12.3 GB".
    std::string acceleration_summary();

  private:
    void ensure_detected();

    std::unique_ptr<ArrayBackend> gpu_;
    std::unique_ptr<ArrayBackend> cpu_;
    const PlatformProbe& probe_;
    std::mutex mu_;  // guards the four fields below, set once by detection
    bool detected_ = false;
    std::string backend_;
    bool gpu_ok_ = false;
    bool cpu_ok_ = false;
};

// The process-wide accelerator (Metal slot, Eigen, plain), created on first use and never destroyed.
SimilarityAccelerator& get_accelerator();

// The process-wide accelerator's operations.
std::string get_backend();
NeighbourMap pairwise_top_k(const VectorSet& vectors, int top_k = 30, double threshold = 0.05,
                            int max_features = 5000);
ScoredIds batch_cosine_query(const VectorSet& vectors, const SparseVector& query, int top_n = 10);
double check_available_ram_gb();
bool is_safe_to_allocate(double gb_needed, double min_free_gb = 2.0);
std::string acceleration_summary();

}  // namespace pipeline::brain::v2::compose
