// The array back-ends of the similarity accelerator: the graphics-processor slot and Eigen on the
// processor.

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <unordered_map>

#include "common/log.h"
#include "pipeline/brain/v2/compose/metal_accelerator.h"

namespace pipeline::brain::v2::compose {

namespace {

spdlog::logger& similarity_backends_log() { return common::logger("cognara.v2.metal_accelerator"); }

using RowMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor, int>;

// Each operation except name() throws, self_test included, so a caller that runs the self-test
// first learns there that this slot cannot be used.
class MetalBackend final : public ArrayBackend {
  public:
    std::string_view name() const override { return "metal"; }
    void self_test() const override { unavailable(); }
    NeighbourMap pairwise_top_k(const VectorSet&, int, double, int) const override { unavailable(); }
    ScoredIds batch_cosine_query(const VectorSet&, const SparseVector&, int) const override { unavailable(); }

  private:
    // Being noreturn lets the overrides with a result type end in this call without a return
    // statement.
    [[noreturn]] static void unavailable() {
        throw std::runtime_error("no Metal array library on this platform");
    }
};

// A scored row, held by its position in the VectorSet; ids are copied only for the rows that
// survive the cut.
struct Candidate {
    float sim;
    int index;
};

// Best first; equal similarities in row order, as the plain loops' stable sort gives them.
void sort_candidates(std::vector<Candidate>& c, std::size_t keep) {
    // Row positions differ within a list, so the tie-break leaves no two candidates equal and the
    // unstable sorts below still give a repeatable order.
    auto better = [](const Candidate& a, const Candidate& b) {
        return a.sim > b.sim || (a.sim == b.sim && a.index < b.index);
    };
    // Only the leading `keep` items need ordering. A keep of 0 empties the list.
    if (keep < c.size()) {
        std::partial_sort(c.begin(), c.begin() + static_cast<long>(keep), c.end(), better);
        c.resize(keep);
    } else {
        std::sort(c.begin(), c.end(), better);
    }
}

class EigenBackend final : public ArrayBackend {
  public:
    explicit EigenBackend(std::size_t block_bytes) : block_bytes_(std::max<std::size_t>(block_bytes, 1)) {}

    std::string_view name() const override { return "eigen"; }

    void self_test() const override {
        Eigen::Vector3f a(1.0f, 2.0f, 3.0f);
        // 1 + 4 + 9 = 14 is exact in float, so comparing without a tolerance is sound.
        if (a.dot(a) != 14.0f) throw std::runtime_error("Eigen dot product gave a wrong value");
    }

    // Turns the vectors into a row-normalised sparse matrix and multiplies it by its transpose, so
    // cell (i, j) of the product is the cosine of vectors i and j.
    NeighbourMap pairwise_top_k(const VectorSet& vectors, int top_k, double threshold,
                                int max_features) const override {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t n = vectors.size();
        // Fewer than two vectors form no pair, and an n of 0 must not reach the block size
        // division.
        if (n < 2) return {};

        // Features ranked by how many vectors hold them (ties in order of first appearance); only the
        // first `max_features` become columns, which bounds the matrix.
        std::unordered_map<std::string_view, int> index;
        std::vector<int> df;
        // The last row that counted each feature. A feature listed twice in row 4 raises df once:
        // the second time last_row already says 4.
        std::vector<int> last_row;
        for (std::size_t r = 0; r < n; ++r) {
            for (const auto& [f, w] : vectors[r].second) {
                auto [it, fresh] = index.try_emplace(f, static_cast<int>(df.size()));
                if (fresh) {
                    df.push_back(0);
                    last_row.push_back(-1);
                }
                if (last_row[it->second] != static_cast<int>(r)) {
                    ++df[it->second];
                    last_row[it->second] = static_cast<int>(r);
                }
            }
        }
        std::vector<int> ranked(df.size());
        for (std::size_t i = 0; i < ranked.size(); ++i) ranked[i] = static_cast<int>(i);
        // Feature numbers follow first appearance, so stability settles the ties. With df {1, 3,
        // 3} the ranking is {1, 2, 0}, and two kept features give columns {-1, 0, 1}.
        std::stable_sort(ranked.begin(), ranked.end(), [&](int a, int b) { return df[a] > df[b]; });
        // A zero or negative max_features keeps no column, which leaves every product cell at
        // zero.
        const std::size_t kept = std::min<std::size_t>(ranked.size(), max_features > 0 ? max_features : 0);
        std::vector<int> column(df.size(), -1);
        for (std::size_t c = 0; c < kept; ++c) column[ranked[c]] = static_cast<int>(c);

        std::vector<Eigen::Triplet<float, int>> cells;
        for (std::size_t r = 0; r < n; ++r) {
            for (const auto& [f, w] : vectors[r].second) {
                const int c = column[index.at(f)];
                if (c >= 0) cells.emplace_back(static_cast<int>(r), c, static_cast<float>(w));
            }
        }
        RowMatrix x(static_cast<int>(n), static_cast<int>(kept));
        // A feature repeated within a vector keeps its later weight; without this functor Eigen
        // would add the two.
        x.setFromTriplets(cells.begin(), cells.end(), [](const float&, const float& b) { return b; });
        // Gives the triplet memory back before the products, which need room of their own.
        cells.clear();
        cells.shrink_to_fit();
        // Scales each row to length 1 over its kept columns, so dropped features count neither in
        // the products nor in the lengths. Weights 3 and 4 become 0.6 and 0.8; a row with no kept
        // weight stays zero.
        for (int r = 0; r < x.outerSize(); ++r) {
            float sq = 0.0f;
            for (RowMatrix::InnerIterator it(x, r); it; ++it) sq += it.value() * it.value();
            if (sq > 0.0f) {
                const float inv = 1.0f / std::sqrt(sq);
                for (RowMatrix::InnerIterator it(x, r); it; ++it) it.valueRef() *= inv;
            }
        }
        const RowMatrix xt = x.transpose();

        // Rows are multiplied in blocks so that one block of similarities, never the whole n x n matrix, is
        // held at a time; each row keeps only its best neighbours.
        const std::size_t rows_per_block =
            std::max<std::size_t>(1, block_bytes_ / (n * (sizeof(float) + sizeof(int))));
        // A top_k of zero or less keeps no candidate, so the result is empty.
        const std::size_t keep = top_k > 0 ? static_cast<std::size_t>(top_k) : 0;
        const float limit = static_cast<float>(threshold);
        NeighbourMap out;
        std::vector<Candidate> candidates;
        std::vector<float> dense;
        // A row is budgeted as if all n cells were filled, with a value and a column number each.
        // With 4-byte types and 1000 vectors that is 8000 bytes, so a budget of 1,000,000 gives
        // 125 rows per block. A budget below one row still processes one row at a time.
        for (std::size_t r0 = 0; r0 < n; r0 += rows_per_block) {
            const std::size_t rows = std::min(rows_per_block, n - r0);
            const RowMatrix block = x.middleRows(static_cast<int>(r0), static_cast<int>(rows)) * xt;
            for (std::size_t local = 0; local < rows; ++local) {
                const int row = static_cast<int>(r0 + local);
                candidates.clear();
                if (threshold > 0.0) {
                    // Only overlapping vectors can reach a positive threshold.
                    for (RowMatrix::InnerIterator it(block, static_cast<int>(local)); it; ++it) {
                        if (it.col() != row && it.value() >= limit)
                            candidates.push_back({it.value(), static_cast<int>(it.col())});
                    }
                } else {
                    // With a threshold of zero or less, vectors sharing no feature may qualify
                    // too. The sparse product stores no cell for them, so the row is expanded with
                    // zeros.
                    dense.assign(n, 0.0f);
                    for (RowMatrix::InnerIterator it(block, static_cast<int>(local)); it; ++it) {
                        dense[it.col()] = it.value();
                    }
                    // Must follow the copy, which writes the row's cosine with itself. At -1 the
                    // row fails any limit above -1.
                    dense[row] = -1.0f;
                    for (std::size_t j = 0; j < n; ++j) {
                        if (dense[j] >= limit) candidates.push_back({dense[j], static_cast<int>(j)});
                    }
                }
                sort_candidates(candidates, keep);
                // A vector without neighbours gets no item in the result, so readers must take a
                // missing id as an empty list.
                if (candidates.empty()) continue;
                ScoredIds list;
                list.reserve(candidates.size());
                for (const auto& c : candidates)
                    list.emplace_back(vectors[c.index].first, static_cast<double>(c.sim));
                out.emplace_back(vectors[row].first, std::move(list));
            }
        }
        similarity_backends_log().debug(
            "Eigen pairwise: {} vectors, {} features, {:.2f}s", n, kept,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return out;
    }

    // Scores each vector against one query as dot product over length, with the query scaled to
    // length 1 beforehand.
    ScoredIds batch_cosine_query(const VectorSet& vectors, const SparseVector& query,
                                 int top_n) const override {
        if (vectors.empty() || query.empty()) return {};
        std::unordered_map<std::string_view, int> qindex;
        Eigen::VectorXf q(static_cast<int>(query.size()));
        for (const auto& [f, w] : query) {
            auto [it, fresh] = qindex.try_emplace(f, static_cast<int>(qindex.size()));
            q[it->second] = static_cast<float>(w);
        }
        // Repeated query features share a slot and the later weight stays, so fewer slots than
        // query.size() may be filled. The unset tail must go before the norm is taken.
        q.conservativeResize(static_cast<int>(qindex.size()));
        const float q_norm = q.norm();
        // A query with only zero weights has no direction, and dividing by its norm would give
        // NaN.
        if (q_norm == 0.0f) return {};
        q /= q_norm;

        // Row lengths come from every feature of a row; products need only the query's features.
        const std::size_t n = vectors.size();
        Eigen::VectorXf norms(static_cast<int>(n));
        std::vector<Eigen::Triplet<float, int>> cells;
        for (std::size_t r = 0; r < n; ++r) {
            float sq = 0.0f;
            for (const auto& [f, w] : vectors[r].second) {
                const float v = static_cast<float>(w);
                sq += v * v;
                // Features outside the query add to the row's length but get no cell, as their
                // product would be zero.
                auto it = qindex.find(f);
                if (it != qindex.end()) cells.emplace_back(static_cast<int>(r), it->second, v);
            }
            norms[static_cast<int>(r)] = std::sqrt(sq);
        }
        RowMatrix xq(static_cast<int>(n), static_cast<int>(qindex.size()));
        xq.setFromTriplets(cells.begin(), cells.end(), [](const float&, const float& b) { return b; });
        const Eigen::VectorXf dots = xq * q;

        std::vector<Candidate> candidates;
        for (std::size_t r = 0; r < n; ++r) {
            const float len = norms[static_cast<int>(r)];
            // For a row {a: 3, b: 4} and a query {a: 2}, the scaled query is 1, the dot product 3
            // and the length 5, giving 0.6. Rows of length zero score 0 and are dropped below.
            const float sim = len > 0.0f ? dots[static_cast<int>(r)] / len : 0.0f;
            if (sim > 0.0f) candidates.push_back({sim, static_cast<int>(r)});
        }
        // Rows without a positive score are already gone, so fewer than top_n results may come
        // back.
        sort_candidates(candidates, top_n > 0 ? static_cast<std::size_t>(top_n) : 0);
        ScoredIds out;
        out.reserve(candidates.size());
        for (const auto& c : candidates) out.emplace_back(vectors[c.index].first, static_cast<double>(c.sim));
        return out;
    }

  private:
    std::size_t block_bytes_;
};

}  // namespace

// Construction succeeds; the failure shows on the first operation called.
std::unique_ptr<ArrayBackend> make_metal_backend() { return std::make_unique<MetalBackend>(); }

std::unique_ptr<ArrayBackend> make_eigen_backend(std::size_t block_bytes) {
    return std::make_unique<EigenBackend>(block_bytes);
}

}  // namespace pipeline::brain::v2::compose
