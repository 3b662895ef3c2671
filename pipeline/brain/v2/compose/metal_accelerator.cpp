// Back-end choice with fallback, the plain reference loops, and the free-memory reading of the similarity
// accelerator.

#include "pipeline/brain/v2/compose/metal_accelerator.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "common/log.h"
#include "common/text.h"

namespace pipeline::brain::v2::compose {

namespace {

// Looked up by name, so whoever fetches the same name gets the same logger; the tests attach their
// sink that way.
spdlog::logger& metal_accelerator_log() { return common::logger("cognara.v2.metal_accelerator"); }

// Readings are in binary units: one GB here is 2^30 bytes.
constexpr double GIB = 1024.0 * 1024.0 * 1024.0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using FeatureMap = std::unordered_map<std::string_view, double>;

// The keys are views into the strings of `v`, so the map must not outlive it. A feature given
// twice would keep its last weight.
FeatureMap as_map(const SparseVector& v) {
    FeatureMap m;
    m.reserve(v.size());
    for (const auto& [f, w] : v) m[f] = w;
    return m;
}

// Euclidean length; 0.0 for an empty vector or one with only zero weights, which callers must
// handle before dividing.
double length_of(const FeatureMap& m) {
    double s = 0.0;
    for (const auto& [f, w] : m) s += w * w;
    return std::sqrt(s);
}

// Walks the smaller map and looks up each feature in the larger one, so a short query against a
// long entry costs only the query's size in lookups.
double dot(const FeatureMap& a, const FeatureMap& b) {
    const FeatureMap& small = a.size() <= b.size() ? a : b;
    const FeatureMap& large = a.size() <= b.size() ? b : a;
    double s = 0.0;
    for (const auto& [f, w] : small) {
        auto it = large.find(f);
        if (it != large.end()) s += w * it->second;
    }
    return s;
}

// The stable sort keeps equal similarities in the order they were added, which is the order of the
// input vectors; the tie order of the results rests on this.
void sort_best_first(ScoredIds& s) {
    std::stable_sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

// The digits after the last ':' of a vm_stat line ("Pages free:   12345.").
double pages_after_colon(const std::string& line) {
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) return 0.0;
    std::string digits;
    for (char c : line.substr(colon + 1)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    // Eighteen digits fit in 64 bits, so std::stoull cannot throw here; an empty or longer run of
    // digits counts as 0.
    if (digits.empty() || digits.size() > 18) return 0.0;
    return static_cast<double>(std::stoull(digits));
}

}  // namespace

NeighbourMap plain_pairwise_top_k(const VectorSet& vectors, int top_k, double threshold) {
    return plain_pairwise_rows(vectors, 0, vectors.size(), top_k, threshold);
}

// Builds maps and lengths for all vectors, whatever the row range, because each row is compared
// with every vector. A pair inside the range is therefore computed twice, once from each side,
// which keeps the rows independent of each other.
NeighbourMap plain_pairwise_rows(const VectorSet& vectors, std::size_t first_row, std::size_t row_count,
                                 int top_k, double threshold) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<FeatureMap> maps;
    std::vector<double> lengths;
    maps.reserve(vectors.size());
    for (const auto& [id, v] : vectors) {
        maps.push_back(as_map(v));
        const double len = length_of(maps.back());
        // A zero length becomes 1 so that the division gives similarity 0 instead of NaN.
        lengths.push_back(len == 0.0 ? 1.0 : len);
    }
    NeighbourMap out;
    // A zero or negative `top_k` keeps no neighbours, so every row ends up empty and the result is
    // empty too.
    const std::size_t k = top_k > 0 ? static_cast<std::size_t>(top_k) : 0;
    // `row_count` is cut to the number of vectors before the addition, so a very large count does
    // not overflow the sum. With 10 vectors, first_row 8 and row_count 5, the end is min(10, 13) =
    // 10 and rows 8 and 9 are computed.
    const std::size_t end = std::min(vectors.size(), first_row + std::min(row_count, vectors.size()));
    for (std::size_t i = first_row; i < end; ++i) {
        ScoredIds row;
        for (std::size_t j = 0; j < vectors.size(); ++j) {
            if (j == i) continue;
            const double sim = dot(maps[i], maps[j]) / (lengths[i] * lengths[j]);
            // The threshold itself passes, so a threshold of 0 also keeps vectors that share no
            // feature.
            if (sim >= threshold) row.emplace_back(vectors[j].first, sim);
        }
        sort_best_first(row);
        if (row.size() > k) row.resize(k);
        // Rows without neighbours are left out, so a position in the result is not a position in
        // `vectors`; match by id.
        if (!row.empty()) out.emplace_back(vectors[i].first, std::move(row));
    }
    metal_accelerator_log().debug("Plain pairwise: {} vectors in {:.2f}s", vectors.size(),
                                  seconds_since(start));
    return out;
}

// Unlike the pairwise search there is no threshold: only similarities above 0 count, and entries
// of zero length are skipped.
ScoredIds plain_batch_cosine_query(const VectorSet& vectors, const SparseVector& query, int top_n) {
    if (vectors.empty() || query.empty()) return {};
    const FeatureMap q = as_map(query);
    double q_len = length_of(q);
    // A query with only zero weights then scores 0 against every entry, and the result is empty.
    if (q_len == 0.0) q_len = 1.0;
    ScoredIds out;
    for (const auto& [id, v] : vectors) {
        const FeatureMap m = as_map(v);
        const double len = length_of(m);
        if (len == 0.0) continue;
        const double sim = dot(q, m) / (q_len * len);
        if (sim > 0.0) out.emplace_back(id, sim);
    }
    sort_best_first(out);
    const std::size_t n = top_n > 0 ? static_cast<std::size_t>(top_n) : 0;
    if (out.size() > n) out.resize(n);
    return out;
}

// /proc/meminfo is consulted only when `vm_stat` gives no output at all; output without usable
// page counts yields 0.0 directly.
double read_available_ram_gb(const PlatformProbe& probe) {
    if (auto out = probe.run({"vm_stat"})) {
        // The header names the page size ("(page size of 16384 bytes)"): 16 KB on Apple silicon, 4 KB on
        // Intel machines.
        double page = 16384.0;
        const auto at = out->find("page size of ");
        if (at != std::string::npos) {
            // 13 is the length of "page size of ", so the parse starts at the number and stops at
            // the blank after it. Unreadable text gives 0, and the 16 KB default stays.
            const double p = std::strtod(out->c_str() + at + 13, nullptr);
            if (p > 0 && p < 1e9) page = p;
        }
        double free_pages = 0.0, inactive_pages = 0.0;
        for (const std::string& line : common::split(*out, "\n")) {
            const std::string low = common::lower(line);
            if (low.find("free") != std::string::npos && line.find("Pages") != std::string::npos) {
                free_pages = pages_after_colon(line);
            } else if (low.find("inactive") != std::string::npos) {
                inactive_pages = pages_after_colon(line);
            }
        }
        // Inactive pages count as available because the system can reclaim them for new
        // allocations.
        return (free_pages + inactive_pages) * page / GIB;
    }
    if (auto text = probe.read_file("/proc/meminfo")) {
        for (const std::string& line : common::split(*text, "\n")) {
            // Only a line that begins with this label counts, so MemTotal and MemFree are passed
            // over.
            if (line.rfind("MemAvailable:", 0) != 0) continue;
            const auto parts = common::split(line);
            if (parts.size() < 2) break;
            const double kb = std::strtod(parts[1].c_str(), nullptr);
            // The value is in kB, so dividing by 2^20 gives GB.
            if (kb > 0 && std::isfinite(kb)) return kb / (1024.0 * 1024.0);
        }
    }
    return 0.0;
}

// `probe` is kept by reference and must outlive the accelerator. A forced name that matches
// neither back-end leads every search to the plain loops.
SimilarityAccelerator::SimilarityAccelerator(std::unique_ptr<ArrayBackend> gpu,
                                             std::unique_ptr<ArrayBackend> cpu, const PlatformProbe& probe,
                                             std::string forced_backend)
    : gpu_(std::move(gpu)), cpu_(std::move(cpu)), probe_(probe) {
    if (!forced_backend.empty()) {
        detected_ = true;
        backend_ = forced_backend;
        gpu_ok_ = gpu_ && backend_ == gpu_->name();
        cpu_ok_ = cpu_ && backend_ == cpu_->name();
    }
}

// The lock is held through the self tests, so threads arriving at the same time wait for one
// shared choice. Detection stops at the first back-end that works: with the graphics processor
// chosen, the processor back-end is not tested and its flag stays false.
void SimilarityAccelerator::ensure_detected() {
    std::lock_guard lock(mu_);
    if (detected_) return;
    // Set before the tests run, so a back-end that fails its self test is not tried again.
    detected_ = true;
    if (gpu_) {
        try {
            gpu_->self_test();
            gpu_ok_ = true;
            backend_ = std::string(gpu_->name());
            metal_accelerator_log().info("Similarity back-end: {} (graphics-processor arrays)", backend_);
            return;
        } catch (const std::exception& e) {
            metal_accelerator_log().debug("GPU array library unavailable: {}", e.what());
        }
    }
    if (cpu_) {
        try {
            cpu_->self_test();
            cpu_ok_ = true;
            backend_ = std::string(cpu_->name());
            metal_accelerator_log().info("Similarity back-end: {} (processor arrays)", backend_);
            return;
        } catch (const std::exception& e) {
            metal_accelerator_log().debug("CPU array library unavailable: {}", e.what());
        }
    }
    backend_ = "plain";
    metal_accelerator_log().info("Similarity back-end: plain (loops)");
}

// ensure_detected releases `mu_` before it is taken again here; the mutex is not recursive, so
// nesting the two would deadlock.
std::string SimilarityAccelerator::get_backend() {
    ensure_detected();
    std::lock_guard lock(mu_);
    return backend_;
}

// Runs without the lock, so searches do not block each other. A failure changes only the current
// call: `backend_` stays as chosen, and the next call tries the same back-end first again.
NeighbourMap SimilarityAccelerator::pairwise_top_k(const VectorSet& vectors, int top_k, double threshold,
                                                   int max_features) {
    const std::string backend = get_backend();
    const bool on_gpu = gpu_ && backend == gpu_->name();
    const bool on_cpu = cpu_ && (on_gpu || backend == cpu_->name());
    if (on_gpu) {
        try {
            return gpu_->pairwise_top_k(vectors, top_k, threshold, max_features);
        } catch (const std::exception& e) {
            metal_accelerator_log().warn("GPU pairwise similarity failed, using the processor: {}", e.what());
        }
    }
    if (on_cpu || on_gpu) {
        if (cpu_) {
            try {
                return cpu_->pairwise_top_k(vectors, top_k, threshold, max_features);
            } catch (const std::exception& e) {
                metal_accelerator_log().warn("Array pairwise similarity failed, using plain loops: {}",
                                             e.what());
            }
        }
    }
    // The plain loops take no feature limit, so `max_features` has no effect on this path.
    return plain_pairwise_top_k(vectors, top_k, threshold);
}

// There is no middle step here: when the graphics processor fails, the query goes straight to the
// plain loops, not to the processor back-end. The failure is logged at debug level, while pairwise
// failures are warnings.
ScoredIds SimilarityAccelerator::batch_cosine_query(const VectorSet& vectors, const SparseVector& query,
                                                    int top_n) {
    const std::string backend = get_backend();
    ArrayBackend* array = nullptr;
    if (gpu_ && backend == gpu_->name())
        array = gpu_.get();
    else if (cpu_ && backend == cpu_->name())
        array = cpu_.get();
    if (array) {
        try {
            return array->batch_cosine_query(vectors, query, top_n);
        } catch (const std::exception& e) {
            metal_accelerator_log().debug("Array query failed, using plain loops: {}", e.what());
        }
    }
    return plain_batch_cosine_query(vectors, query, top_n);
}

// A probe that throws is reported as 0.0, the same value as an unknown reading.
double SimilarityAccelerator::check_available_ram_gb() const {
    try {
        return read_available_ram_gb(probe_);
    } catch (const std::exception& e) {
        metal_accelerator_log().debug("Free memory reading failed: {}", e.what());
        return 0.0;
    }
}

bool SimilarityAccelerator::is_safe_to_allocate(double gb_needed, double min_free_gb) const {
    const double available = check_available_ram_gb();
    if (available == 0.0) return true;
    return available - gb_needed >= min_free_gb;
}

std::string SimilarityAccelerator::acceleration_summary() {
    const std::string backend = get_backend();
    bool gpu_ok, cpu_ok;
    {
        // The lock covers only the two flags and is released before the memory reading below,
        // which may run a program.
        std::lock_guard lock(mu_);
        gpu_ok = gpu_ok_;
        cpu_ok = cpu_ok_ || backend == "eigen";
    }
    return fmt::format("Backend: {} | Metal GPU: {} | Eigen: {} | Available RAM: {:.1f} GB", backend,
                       gpu_ok ? "✓" : "✗", cpu_ok ? "✓" : "✗", check_available_ram_gb());
}

SimilarityAccelerator& get_accelerator() {
    // The language makes this initialisation happen once even with several threads. The object is
    // not deleted, so it stays usable while other static objects are destroyed at exit.
    static SimilarityAccelerator* acc = new SimilarityAccelerator(make_metal_backend(), make_eigen_backend());
    return *acc;
}

std::string get_backend() { return get_accelerator().get_backend(); }
NeighbourMap pairwise_top_k(const VectorSet& vectors, int top_k, double threshold, int max_features) {
    return get_accelerator().pairwise_top_k(vectors, top_k, threshold, max_features);
}
ScoredIds batch_cosine_query(const VectorSet& vectors, const SparseVector& query, int top_n) {
    return get_accelerator().batch_cosine_query(vectors, query, top_n);
}
double check_available_ram_gb() { return get_accelerator().check_available_ram_gb(); }
bool is_safe_to_allocate(double gb_needed, double min_free_gb) {
    return get_accelerator().is_safe_to_allocate(gb_needed, min_free_gb);
}
std::string acceleration_summary() { return get_accelerator().acceleration_summary(); }

}  // namespace pipeline::brain::v2::compose
