// Word vectors: weighted co-occurrence in a window of 3, positive PMI, truncated decomposition.

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/Dense>
#include <Eigen/SVD>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/semantic_understanding.h"
#include "pipeline/brain/v2/language/semantic_understanding_internal.h"
#include "pipeline/brain/v2/language/semantic_understanding_tables.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::language {

namespace tb = tables;

// One trained result. Position i means the same word in all three members: index maps a word to i,
// words[i] is its text and row i its vector. build() fills a new one privately and publishes it as
// const, so readers need no lock once they hold a pointer.
struct WordVectorSpace::Space {
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::string> words;
    Eigen::MatrixXf vectors;  // one row per word
};

namespace {

// Sums in double to limit rounding over float inputs. A vector of almost no length has no
// direction, so it scores 0.0 instead of dividing by zero.
double cosine(const float* a, const float* b, std::size_t n) {
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        na += static_cast<double>(a[i]) * a[i];
        nb += static_cast<double>(b[i]) * b[i];
    }
    const double norm_a = std::sqrt(na), norm_b = std::sqrt(nb);
    if (norm_a < 1e-10 || norm_b < 1e-10) return 0.0;
    return dot / (norm_a * norm_b);
}

// If the lengths differ, only the leading components both vectors have are compared.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    return cosine(a.data(), b.data(), std::min(a.size(), b.size()));
}

// Counts weighted neighbours, then turns them into positive PMI. Both matrices are dense, n by n
// floats, so the largest vocabulary of 3000 words needs about 36 MB for each; build() catches the
// failed allocation. The index values must run from 0 to n - 1 because they address rows directly.
Eigen::MatrixXf ppmi_matrix(const std::vector<std::vector<std::string>>& token_lists,
                            const std::unordered_map<std::string, std::size_t>& index, double* total_out) {
    const auto n = static_cast<Eigen::Index>(index.size());
    Eigen::MatrixXf counts = Eigen::MatrixXf::Zero(n, n);
    for (const auto& tokens : token_lists) {
        // Words outside the index close up here, so in a build the neighbours of a removed stop
        // word become adjacent to each other.
        std::vector<std::size_t> ids;
        for (const auto& t : tokens)
            if (const auto it = index.find(t); it != index.end()) ids.push_back(it->second);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The test avoids unsigned wrap-around near the start: for i = 1 and ten ids the
            // window runs from 0 up to, but not including, 5.
            const std::size_t lo = i >= WordVectorSpace::WINDOW ? i - WordVectorSpace::WINDOW : 0;
            const std::size_t hi = std::min(ids.size(), i + WordVectorSpace::WINDOW + 1);
            // A pair is met once from each end with the same weight of 1 / distance, which keeps
            // the matrix symmetric as the eigenvalue route requires. A word repeated within the
            // window counts towards its own diagonal cell.
            for (std::size_t j = lo; j < hi; ++j)
                if (j != i)
                    counts(static_cast<Eigen::Index>(ids[i]), static_cast<Eigen::Index>(ids[j])) +=
                        1.0f / static_cast<float>(i > j ? i - j : j - i);
        }
    }
    const double total = counts.cast<double>().sum();
    if (total_out) *total_out = total;
    const Eigen::VectorXd rows = counts.cast<double>().rowwise().sum();
    const Eigen::VectorXd cols = counts.cast<double>().colwise().sum().transpose();
    Eigen::MatrixXf ppmi = Eigen::MatrixXf::Zero(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j) {
            const double c = counts(i, j);
            // Pairs that never met stay zero; their logarithm would be minus infinity.
            if (c <= 0) continue;
            // Compares the observed weight with what the two words' totals predict by chance. A
            // weight of 2 with total 9 and sums 2.5 and 3 gives log2(18 / 7.5), about 1.26. The
            // small constant keeps the divisor above zero.
            const double v = std::log2(c * total / (rows(i) * cols(j) + 1e-10));
            if (std::isfinite(v) && v > 0) ppmi(i, j) = static_cast<float>(v);
        }
    return ppmi;
}

}  // namespace

WordVectorSpace::WordVectorSpace(const store::ThaiWordCutter* cutter, SvdRoute route)
    : cutter_(cutter), route_(route) {}

WordVectorSpace::~WordVectorSpace() = default;

// The lock covers just the pointer copy. The caller's copy keeps its Space alive even if a build
// replaces it in the meantime, so a method should take one snapshot and use it throughout.
std::shared_ptr<const WordVectorSpace::Space> WordVectorSpace::snapshot() const {
    std::lock_guard lock(mu_);
    return space_;
}

// Used for training and for text queries alike, so both see the same kind of tokens. If the cutter
// throws halfway, its partial list is discarded and the whole text goes to the simple segmenter.
std::vector<std::string> WordVectorSpace::tokens(std::string_view text) const {
    if (cutter_) {
        try {
            std::vector<std::string> out;
            for (const auto& w : cutter_->cut(text))
                if (common::cp_length(w) >= 2) out.push_back(common::lower(w));
            return out;
        } catch (const std::exception& e) {
            common::logger(detail::SU_LOGGER).debug("word cutter failed, simple segmenter used: {}", e.what());
        }
    }
    return tokenize_thai(text);
}

std::vector<float> WordVectorSpace::ppmi(const std::vector<std::vector<std::string>>& token_lists,
                                         const std::vector<std::string>& vocab) {
    std::unordered_map<std::string, std::size_t> index;
    // A repeated word is ignored and takes no position, so the result has vocab.size() squared
    // cells just when the words are distinct.
    for (const auto& w : vocab) index.emplace(w, index.size());
    const Eigen::MatrixXf m = ppmi_matrix(token_lists, index, nullptr);
    std::vector<float> out(static_cast<std::size_t>(m.size()));
    // Eigen stores matrices by column by default, so the cells are copied one by one into row
    // order.
    for (Eigen::Index i = 0; i < m.rows(); ++i)
        for (Eigen::Index j = 0; j < m.cols(); ++j) out[static_cast<std::size_t>(i * m.cols() + j)] = m(i, j);
    return out;
}

// Counts tokens, selects the vocabulary, computes the PPMI matrix, reduces it to short vectors and
// publishes the result. All work happens on a private Space, and each early return leaves the
// published one untouched. The lock is taken just for the final swap, so queries go on during a
// long build.
bool WordVectorSpace::build(const std::vector<std::string>& texts) {
    auto& log = common::logger(detail::SU_LOGGER);
    std::vector<std::vector<std::string>> token_lists;
    token_lists.reserve(texts.size());
    std::unordered_map<std::string, std::size_t> counts;
    std::vector<std::string> first_seen;
    for (const auto& t : texts) {
        token_lists.push_back(tokens(t));
        // The first occurrence also records the word in first_seen, because the hash map has no
        // usable order for breaking ties.
        for (const auto& w : token_lists.back())
            if (counts[w]++ == 0) first_seen.push_back(w);
    }
    // 49 texts keep words seen once; 50 texts require three occurrences.
    const std::size_t least = texts.size() < 50 ? 1 : MIN_COUNT;
    // Most frequent first; equal counts keep the order of first appearance.
    std::vector<std::string> ranked = first_seen;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](const auto& a, const auto& b) { return counts[a] > counts[b]; });
    // The cut comes before the filters below, so stop words in the top 3000 use up places that are
    // not refilled.
    if (ranked.size() > MAX_VOCAB) ranked.resize(MAX_VOCAB);
    const std::unordered_set<std::string_view> stop(tb::THAI_STOP.begin(), tb::THAI_STOP.end());
    auto space = std::make_shared<Space>();
    for (const auto& w : ranked) {
        if (counts[w] < least || stop.count(w)) continue;
        space->index.emplace(w, space->words.size());
        space->words.push_back(w);
    }
    if (space->words.size() < 20) {
        log.warn("WordVectorSpace: vocab too small ({})", space->words.size());
        return false;
    }
    // The lists above are already cut, so this affects later tokenizing only. It happens before
    // the matrix work, and the words stay known even if a later step fails.
    detail::add_known_words(space->words);

    double total = 0.0;
    Eigen::MatrixXf ppmi;
    try {
        ppmi = ppmi_matrix(token_lists, space->index, &total);
    } catch (const std::bad_alloc&) {
        log.warn("WordVectorSpace: no memory for the co-occurrence matrix");
        return false;
    }
    // A single adjacent pair already adds 1 from each side, so a total under 1 means that no two
    // vocabulary words shared a window, as when each text holds one word.
    if (total < 1.0) {
        log.warn("WordVectorSpace: empty co-occurrence matrix");
        return false;
    }
    const auto n = static_cast<Eigen::Index>(space->words.size());
    // At most 64, and at least one less than the vocabulary: 20 words give 19 dimensions, 200 give
    // 64.
    const Eigen::Index dim = std::min<Eigen::Index>(static_cast<Eigen::Index>(DIM), n - 1);
    try {
        if (route_ == SvdRoute::Bdcsvd) {
            // Only the left vectors are requested, since their rows belong to the words. Singular
            // values come in descending order, so the first dim columns are the strongest.
            Eigen::BDCSVD<Eigen::MatrixXf> svd(ppmi, Eigen::ComputeThinU);
            if (svd.info() != Eigen::Success) throw std::runtime_error("decomposition did not converge");
            // Each column is scaled by the square root of its singular value, so a value of 9
            // stretches its column by 3.
            const Eigen::VectorXf scale = svd.singularValues().head(dim).cwiseSqrt();
            space->vectors = svd.matrixU().leftCols(dim) * scale.asDiagonal();
        } else {
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> eig(ppmi);
            if (eig.info() != Eigen::Success) throw std::runtime_error("decomposition did not converge");
            const Eigen::VectorXf values = eig.eigenvalues();
            std::vector<Eigen::Index> order(static_cast<std::size_t>(n));
            for (Eigen::Index i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
            // Eigen returns eigenvalues in ascending signed order, but strength is their
            // magnitude: -5, 1, 3 must be taken as -5, 3, 1.
            std::stable_sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) {
                return std::abs(values(a)) > std::abs(values(b));
            });
            space->vectors.resize(n, dim);
            for (Eigen::Index k = 0; k < dim; ++k) {
                const Eigen::Index c = order[static_cast<std::size_t>(k)];
                // The absolute value is needed because a symmetric matrix can have negative
                // eigenvalues; its root gives the same scale as the SVD route, up to the sign of
                // the column.
                space->vectors.col(k) = eig.eigenvectors().col(c) * std::sqrt(std::abs(values(c)));
            }
        }
    } catch (const std::exception& e) {
        log.warn("SVD failed: {}", e.what());
        return false;
    }
    log.info("WordVectorSpace: {} words, {} dims", space->words.size(), dim);
    // From here on new snapshots see the new space. With two builds at once, the one that gets
    // here last stays.
    std::lock_guard lock(mu_);
    space_ = std::move(space);
    return true;
}

bool WordVectorSpace::is_built() const { return snapshot() != nullptr; }

std::size_t WordVectorSpace::vocab_size() const {
    const auto s = snapshot();
    return s ? s->words.size() : 0;
}

std::size_t WordVectorSpace::dims() const {
    const auto s = snapshot();
    return s ? static_cast<std::size_t>(s->vectors.cols()) : 0;
}

// The lookup is exact, and the vocabulary is lowercase because tokens() lowercases, so Cat is not
// found where cat is. The result is a copy, independent of later rebuilds.
std::optional<std::vector<float>> WordVectorSpace::get_vector(std::string_view word) const {
    const auto s = snapshot();
    if (!s) return std::nullopt;
    const auto it = s->index.find(std::string(word));
    if (it == s->index.end()) return std::nullopt;
    const auto row = static_cast<Eigen::Index>(it->second);
    std::vector<float> v(static_cast<std::size_t>(s->vectors.cols()));
    for (Eigen::Index i = 0; i < s->vectors.cols(); ++i) v[static_cast<std::size_t>(i)] = s->vectors(row, i);
    return v;
}

// 0.0 can mean an unknown word as well as unrelated ones; get_vector tells them apart.
double WordVectorSpace::word_similarity(std::string_view w1, std::string_view w2) const {
    const auto a = get_vector(w1), b = get_vector(w2);
    if (!a || !b) return 0.0;
    return cosine(*a, *b);
}

// Averages the vectors of the known words and ignores the rest: two known words out of three are
// divided by 2. A repeated word counts each time, and word order has no influence. Words are
// looked up as given, without tokenizing or lowercasing.
std::optional<std::vector<float>> WordVectorSpace::compose(const std::vector<std::string>& words) const {
    const auto s = snapshot();
    if (!s) return std::nullopt;
    Eigen::VectorXf sum = Eigen::VectorXf::Zero(s->vectors.cols());
    std::size_t found = 0;
    for (const auto& w : words) {
        const auto it = s->index.find(w);
        if (it == s->index.end()) continue;
        sum += s->vectors.row(static_cast<Eigen::Index>(it->second)).transpose();
        ++found;
    }
    // Without this, a list of unknown words would divide by zero.
    if (found == 0) return std::nullopt;
    sum /= static_cast<float>(found);
    return std::vector<float>(sum.data(), sum.data() + sum.size());
}

std::optional<std::vector<float>> WordVectorSpace::text_vector(std::string_view text) const {
    // Saves tokenizing when there is nothing to look up; compose() takes its own snapshot and
    // checks again.
    if (!is_built()) return std::nullopt;
    return compose(tokens(text));
}

double WordVectorSpace::text_similarity(std::string_view t1, std::string_view t2) const {
    const auto a = text_vector(t1), b = text_vector(t2);
    if (!a || !b) return 0.0;
    return cosine(*a, *b);
}

// Compares the word with the whole vocabulary, so the cost grows with vocabulary size times
// dimensions. The word itself is skipped. There is no lower limit on the score, so a large top_n
// also brings in unrelated words.
std::vector<std::pair<std::string, double>> WordVectorSpace::most_similar(std::string_view word,
                                                                          std::size_t top_n) const {
    const auto s = snapshot();
    if (!s) return {};
    const auto it = s->index.find(std::string(word));
    if (it == s->index.end()) return {};
    const Eigen::VectorXf v = s->vectors.row(static_cast<Eigen::Index>(it->second)).transpose();
    // A zero vector would score 0.0 against everything, making the ranking meaningless.
    if (v.norm() < 1e-10f) return {};
    std::vector<std::pair<std::string, double>> out;
    for (std::size_t i = 0; i < s->words.size(); ++i) {
        if (i == it->second) continue;
        const Eigen::VectorXf u = s->vectors.row(static_cast<Eigen::Index>(i)).transpose();
        out.emplace_back(s->words[i], cosine(v.data(), u.data(), static_cast<std::size_t>(v.size())));
    }
    // Equal scores keep vocabulary order, which puts the more frequent word first.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > top_n) out.resize(top_n);
    return out;
}

}  // namespace pipeline::brain::v2::language
