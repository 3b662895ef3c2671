/*
 * Finds and stores the nearest neighbours of each entry by TF-IDF cosine. build() turns entries
 * into token lists, derives the idf weights from all of them, then stores a vector and a norm per
 * id. The neighbour lists come from the accelerator in ops_, or from local_neighbours() if that
 * throws. The look-ups read these maps, so before the first build they give empty lists and zero
 * scores.
 */
#include "pipeline/brain/v2/compose/similarity_matrix.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "common/log.h"

namespace pipeline::brain::v2::compose {

namespace {
spdlog::logger& similarity_matrix_log() { return common::logger("cognara.v2.similarity_matrix"); }
}  // namespace

// The cutter is kept as a plain pointer and not deleted here, so it must outlive the builds that
// use it.
SimilarityMatrix::SimilarityMatrix(std::size_t top_k, const store::ThaiWordCutter* cutter, SimilarityOps ops)
    : top_k_(top_k), cutter_(cutter), ops_(std::move(ops)) {}

void SimilarityMatrix::build(const EntryMap& entries) {
    // Returns before clearing, so an empty or non-object input leaves the previous build in place.
    if (!entries.is_object() || entries.empty()) return;
    const auto start = std::chrono::steady_clock::now();
    vectors_.clear();
    norms_.clear();
    neighbours_.clear();

    std::vector<std::string> ids;
    std::vector<std::vector<std::string>> docs;
    for (const auto& [id, entry] : entries.items()) {
        std::vector<std::string> parts{entry_field(entry, "title"), entry_field(entry, "question")};
        for (auto& t : entry_tags(entry)) parts.push_back(std::move(t));
        ids.push_back(id);
        docs.push_back(tokenize_for_index(cutter_, join_nonempty(parts)));
    }
    // Needs all documents at once, which is why vectors are made in a second pass.
    idf_ = smooth_idf(docs);
    VectorSet set;
    set.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto v = tfidf_vector(docs[i], idf_);
        // The norm and the sparse copy must be taken before v is moved into vectors_ below.
        norms_[ids[i]] = sparse_norm(v);
        set.emplace_back(ids[i], to_sparse(v));
        vectors_[ids[i]] = std::move(v);
    }

    try {
        // An unset operation is raised as an error so that it takes the same fallback as a failing
        // one.
        if (!ops_.pairwise_top_k) throw std::runtime_error("no accelerator");
        const auto result = ops_.pairwise_top_k(set, static_cast<int>(top_k_), THRESHOLD, MAX_FEATURES);
        for (const auto& [id, list] : result) neighbours_[id] = list;
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        similarity_matrix_log().info("SimilarityMatrix built ({}): {} entries, {} edges, {:.1f}s",
                                     ops_.backend_name ? ops_.backend_name() : std::string("accelerator"),
                                     ids.size(), edge_count(), secs);
    } catch (const std::exception& e) {
        similarity_matrix_log().warn("Similarity accelerator failed, computing neighbours locally: {}",
                                     e.what());
        // Drops lists already copied, so accelerator and local results do not mix.
        neighbours_.clear();
        local_neighbours(ids);
    }
    built_ = true;
}

// Compares each entry with every other on the full vectors, without the MAX_FEATURES cut. Ties
// keep entry order.
void SimilarityMatrix::local_neighbours(const std::vector<std::string>& ids) {
    for (const auto& a : ids) {
        const double na = norms_[a];
        // An entry without weight has no cosine and gets no list.
        if (na == 0.0) continue;
        ScoredIds list;
        for (const auto& b : ids) {
            if (b == a) continue;
            const double s = sparse_cosine(vectors_[a], na, vectors_[b], norms_[b]);
            if (s > THRESHOLD) list.emplace_back(b, s);
        }
        std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
        if (list.size() > top_k_) list.resize(top_k_);
        if (!list.empty()) neighbours_[a] = std::move(list);
    }
}

ScoredIds SimilarityMatrix::top_similar(const std::string& id, std::size_t n) const {
    const auto it = neighbours_.find(id);
    if (it == neighbours_.end()) return {};
    return ScoredIds(it->second.begin(),
                     it->second.begin() + static_cast<std::ptrdiff_t>(std::min(n, it->second.size())));
}

// Looks in a's stored list first, then computes the cosine from the vectors, so pairs outside the
// top list still get a score. An unknown id gives 0.
double SimilarityMatrix::similarity(const std::string& a, const std::string& b) const {
    if (const auto it = neighbours_.find(a); it != neighbours_.end())
        for (const auto& [id, s] : it->second)
            if (id == b) return s;
    const auto va = vectors_.find(a);
    const auto vb = vectors_.find(b);
    if (va == vectors_.end() || vb == vectors_.end()) return 0.0;
    // build() fills norms_ and vectors_ for the same ids, so at() finds both.
    return sparse_cosine(va->second, norms_.at(a), vb->second, norms_.at(b));
}

// Counts list items, so a pair in each other's lists counts twice.
std::size_t SimilarityMatrix::edge_count() const {
    std::size_t n = 0;
    for (const auto& [id, list] : neighbours_) n += list.size();
    return n;
}

}  // namespace pipeline::brain::v2::compose
