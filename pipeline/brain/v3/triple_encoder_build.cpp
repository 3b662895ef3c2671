// The encoder's offline build: PPMI word vectors through a truncated SVD of the sparse co-occurrence
// matrix (a dense vocabulary-squared matrix does not fit a real corpus), the network's vocabulary, and
// the margin training of its output layer.

#include <Spectra/contrib/PartialSVDSolver.h>

#include <Eigen/SparseCore>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "common/log.h"
#include "common/mt19937.h"
#include "pipeline/brain/v3/triple_encoder.h"
#include "pipeline/brain/v3/triple_encoder_internal.h"

namespace pipeline::brain::v3 {

namespace {

// Turns documents and text pairs into the word vectors and network that the encoder reads,
// starting from TripleEncoder::build. Each half first tries its saved file and builds only when
// that file is absent. The word half goes from counts through distance-weighted co-occurrence and
// positive PMI to a decomposition of at most 300 components, or to a random projection when the
// decomposition throws. The network half needs its vocabulary in place before training, because
// training encodes texts with the very network it is changing. The ready flag is set last, so an
// exception on the way leaves it untouched.
spdlog::logger& triple_encoder_build_log() { return common::logger("pipeline.brain.v3.triple_encoder"); }

using SparseRows = std::vector<std::vector<std::pair<int, double>>>;

// steady_clock does not follow changes of the system time, so a long build cannot report a
// negative duration.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rows of U scaled by sqrt(S), k components, through Spectra's Lanczos solver on A A'.
std::vector<std::vector<double>> spectra_svd(const SparseRows& rows, int k) {
    const auto n = static_cast<Eigen::Index>(rows.size());
    std::vector<Eigen::Triplet<double>> triplets;
    for (Eigen::Index i = 0; i < n; ++i) {
        for (const auto& [j, v] : rows[static_cast<std::size_t>(i)]) triplets.emplace_back(i, j, v);
    }
    Eigen::SparseMatrix<double> m(n, n);
    m.setFromTriplets(triplets.begin(), triplets.end());
    m.makeCompressed();
    // The solver needs k < ncv <= n. With k = 300 and n = 5000 this gives 601; with n = 100 the
    // caller passes k = 98 and ncv is capped at 100. The caller's k <= n - 2 is what keeps the cap
    // above k.
    const Eigen::Index ncv = std::min<Eigen::Index>(n, std::max<Eigen::Index>(2 * k + 1, 20));
    Spectra::PartialSVDSolver<Eigen::SparseMatrix<double>> svd(m, k, ncv);
    const Eigen::Index converged = svd.compute(1000, 1e-10);
    // A partial result is refused as a whole: the exception is caught in build_word_vectors, which
    // then uses the random projection.
    if (converged < k) {
        throw std::runtime_error("only " + std::to_string(converged) + " of " + std::to_string(k) +
                                 " singular values converged");
    }
    const Eigen::VectorXd s = svd.singular_values();
    const Eigen::MatrixXd u = svd.matrix_U(k);
    std::vector<std::vector<double>> out(static_cast<std::size_t>(n),
                                         std::vector<double>(static_cast<std::size_t>(k)));
    for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index c = 0; c < k; ++c) {
            // A zero, negative or NaN singular value fails the test and becomes 0, so the square
            // root never sees a bad input.
            const double sv = s(c) > 0 ? std::sqrt(s(c)) : 0.0;
            out[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = u(i, c) * sv;
        }
    }
    return out;
}

// Multiplies the sparse rows by an n x k Gaussian matrix, one row of which belongs to each context
// word. Dividing the draws by sqrt(k) keeps dot products between rows about the same size whatever
// k is. Words with equal rows get equal vectors, and an empty row stays all zeros.
std::vector<std::vector<double>> random_projection(const SparseRows& rows, int k, uint64_t seed) {
    common::MT19937 rng(seed);
    const std::size_t n = rows.size();
    std::vector<double> r(n * static_cast<std::size_t>(k));
    const double scale = std::sqrt(static_cast<double>(k));
    for (double& x : r) x = rng.gauss(0.0, 1.0) / scale;
    std::vector<std::vector<double>> out(n, std::vector<double>(static_cast<std::size_t>(k), 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& [j, v] : rows[i]) {
            const double* rj = r.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(k);
            for (int c = 0; c < k; ++c) out[i][static_cast<std::size_t>(c)] += v * rj[c];
        }
    }
    return out;
}

// Scales to unit length and fills up to PPMI_DIM with zeros, so 300 components leave 42 trailing
// zeros. For {3, 4} the result starts 0.6, 0.8. The 1e-10 avoids dividing by zero, and a zero row
// stays zero.
FloatVec padded_unit(const std::vector<double>& v) {
    double sq = 0.0;
    for (double x : v) sq += x * x;
    const double norm = std::sqrt(sq) + 1e-10;
    FloatVec out(PPMI_DIM, 0.0f);
    for (std::size_t i = 0; i < v.size() && i < out.size(); ++i) out[i] = static_cast<float>(v[i] / norm);
    return out;
}

double dot(const FloatVec& a, const FloatVec& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) s += static_cast<double>(a[i]) * b[i];
    return s;
}

}  // namespace

// Replaces the vectors and idf held by `enc`. Words of one code point are dropped, and min_count
// applies to total occurrences, not to the number of documents.
void build_word_vectors(PPMISVDEncoder& enc, const std::vector<std::string>& documents,
                        const BuildOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<std::string>> docs;
    std::unordered_map<std::string, std::size_t> counts;
    for (const auto& d : documents) {
        docs.push_back(encoder_words(d, 1));
        for (const auto& w : docs.back()) ++counts[w];
    }
    std::vector<std::string> vocab;
    for (const auto& [w, c] : counts) {
        if (c >= options.min_count) vocab.push_back(w);
    }
    // Sorting fixes each word's index, which would otherwise follow the arbitrary order of the
    // hash map.
    std::sort(vocab.begin(), vocab.end());
    enc.vectors.clear();
    enc.idf.clear();
    // This return also protects the later `vocab.size() - 2`, which is unsigned. The encoder
    // counts as built here although both maps are empty.
    if (vocab.size() < 100) {
        triple_encoder_build_log().warn("Vocab too small for SVD, using hash fallback");
        enc.built = true;
        return;
    }
    std::unordered_map<std::string, int> index;
    for (std::size_t i = 0; i < vocab.size(); ++i) index[vocab[i]] = static_cast<int>(i);

    // Co-occurrence within each document's sequence of vocabulary words; both orders of a pair count.
    std::vector<std::unordered_map<int, double>> co(vocab.size());
    for (const auto& words : docs) {
        // Words outside the vocabulary are removed before distances are taken, so two kept words
        // with one rare word between them count as neighbours at distance 1.
        std::vector<int> seq;
        for (const auto& w : words) {
            auto it = index.find(w);
            if (it != index.end()) seq.push_back(it->second);
        }
        for (std::size_t i = 0; i < seq.size(); ++i) {
            for (std::size_t d = 1; d <= options.window && i + d < seq.size(); ++d) {
                // Nearer words weigh more: distance 1 adds 1, distance 2 adds 0.5 and distance 5
                // adds 0.2.
                const double v = 1.0 / static_cast<double>(d);
                co[static_cast<std::size_t>(seq[i])][seq[i + d]] += v;
                co[static_cast<std::size_t>(seq[i + d])][seq[i]] += v;
            }
        }
    }
    std::vector<double> row_sum(vocab.size(), 1e-10), col_sum(vocab.size(), 1e-10);
    double total = 1e-10;
    for (std::size_t i = 0; i < co.size(); ++i) {
        for (const auto& [j, v] : co[i]) {
            row_sum[i] += v;
            col_sum[static_cast<std::size_t>(j)] += v;
            total += v;
        }
    }
    SparseRows ppmi(vocab.size());
    for (std::size_t i = 0; i < co.size(); ++i) {
        // Ordering the columns makes the row entries, and the sums later taken over them,
        // independent of hash order.
        std::map<int, double> sorted(co[i].begin(), co[i].end());
        for (const auto& [j, v] : sorted) {
            // Compares the observed weight with what chance would give. With v = 2, total = 100
            // and sums 4 and 5 the ratio is 200 / 20 = 10, so log2 gives about 3.32 and the entry
            // is kept. With v = 1 and sums 20 and 10 the ratio is 0.5, the result is -1 and the
            // entry is dropped, which keeps the matrix sparse.
            const double pmi =
                std::log2(v * total / (row_sum[i] * col_sum[static_cast<std::size_t>(j)]) + 1e-10);
            if (pmi > 0) ppmi[i].emplace_back(j, pmi);
        }
    }

    // The literal 300 is below PPMI_DIM, so it is the real ceiling: 100 words give k = 98, and 302
    // or more give 300.
    const int k =
        static_cast<int>(std::min<std::size_t>({static_cast<std::size_t>(PPMI_DIM), vocab.size() - 2, 300}));
    std::vector<std::vector<double>> rows;
    try {
        rows = options.svd ? options.svd(ppmi, k) : spectra_svd(ppmi, k);
        // The loop below reads rows[i] for each vocabulary word, so a shorter result would be read
        // past its end. Row length needs no check, since padded_unit cuts or pads it.
        if (rows.size() != vocab.size())
            throw std::runtime_error("decomposition gave the wrong number of rows");
    } catch (const std::exception& e) {
        triple_encoder_build_log().error("Truncated SVD failed: {}, using random projection fallback",
                                         e.what());
        rows = random_projection(ppmi, k, options.seed);
    }
    for (std::size_t i = 0; i < vocab.size(); ++i) enc.vectors[vocab[i]] = padded_unit(rows[i]);

    std::unordered_map<std::string, std::size_t> df;
    for (const auto& words : docs) {
        // Repeats within a document are removed so that df counts documents, not occurrences.
        std::vector<std::string> distinct(words);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (const auto& w : distinct) ++df[w];
    }
    const double n_docs = static_cast<double>(documents.size());
    // With 100 documents, a word found in 9 gets ln(100 / 10), about 2.30. A word found in all 100
    // gets ln(100 / 101), slightly below zero.
    for (const auto& w : vocab) enc.idf[w] = std::log(n_docs / static_cast<double>(df[w] + 1));
    triple_encoder_build_log().info("PPMI+SVD built in {:.1f}s — {} word vectors", seconds_since(start),
                                    enc.vectors.size());
    enc.built = true;
}

std::unordered_map<std::string, int> build_neural_vocab(const std::vector<std::string>& documents) {
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>>
        seen;  // word -> (count, first sighting)
    std::size_t order = 0;
    for (const auto& d : documents) {
        for (const auto& w : encoder_words(d)) {
            // The order number is stored only when the word is new, so later sightings raise the
            // count and leave the position alone.
            auto [it, fresh] = seen.try_emplace(w, 0, order);
            if (fresh) ++order;
            ++it->second.first;
        }
    }
    std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> ranked(seen.begin(), seen.end());
    // Order numbers are unique, so no two entries compare equal and the ranking does not depend on
    // hash order. For "a b b" the result is b = 0, a = 1.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.second.first != b.second.first) return a.second.first > b.second.first;
        return a.second.second < b.second.second;
    });
    std::unordered_map<std::string, int> vocab;
    for (std::size_t i = 0; i < ranked.size() && i < static_cast<std::size_t>(NEURAL_VOCAB); ++i) {
        vocab[ranked[i].first] = static_cast<int>(i);
    }
    return vocab;
}

// Starts from freshly drawn weights and changes only W2; W1 stays as drawn. options.seed governs
// the shuffling and the choice of negatives, while init_weights has its own fixed seed.
// word_to_idx must be filled beforehand.
void train_network(MiniNeuralEncoder& net, const std::vector<std::pair<std::string, std::string>>& pairs,
                   const BuildOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    net.init_weights();
    std::mt19937_64 rng(options.seed);
    std::vector<std::size_t> order(pairs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto& w2 = net.weights().w2;
    std::size_t step = 0;
    // The empty test matters: `pairs.size() - 1` would wrap round in the draw below.
    for (int epoch = 0; epoch < options.epochs && !pairs.empty(); ++epoch) {
        std::shuffle(order.begin(), order.end(), rng);
        double loss_sum = 0.0, pos_sum = 0.0, neg_sum = 0.0;
        std::size_t n = 0;
        for (std::size_t oi = 0; oi < order.size(); ++oi) {
            const auto& [a, b] = pairs[order[oi]];
            const std::size_t r = std::uniform_int_distribution<std::size_t>(0, pairs.size() - 1)(rng);
            const bool first_side = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
            std::string neg = first_side ? pairs[r].first : pairs[r].second;
            if (neg == b) neg = pairs[(r + 1) % pairs.size()].first;
            const FloatVec va = net.encode(a), vb = net.encode(b), vn = net.encode(neg);
            const double sim_pos = dot(va, vb), sim_neg = dot(va, vn);
            // The matching text must beat the negative by 0.3. Similarities 0.8 and 0.4 give no
            // loss and no update; 0.6 and 0.5 give 0.2 and trigger one.
            const double loss = std::max(0.0, sim_neg - sim_pos + 0.3);
            if (loss > 0) {
                const float rate = static_cast<float>(0.5 * 0.01 * options.learning_rate);
                Eigen::RowVectorXf delta(NEURAL_DIM);
                for (int k = 0; k < NEURAL_DIM; ++k)
                    delta(k) = rate * (vb[static_cast<std::size_t>(k)] - vn[static_cast<std::size_t>(k)]);
                // Each row of W2 gets the same shift, so the product for a hidden vector h moves
                // by sum(h) times delta, towards vb and away from vn. The size of the loss does
                // not scale the step. `w2` refers to the network's own matrix, so the next encode
                // already uses the change.
                w2.rowwise() += delta;
            }
            loss_sum += loss;
            pos_sum += sim_pos;
            neg_sum += sim_neg;
            ++n;
            if (++step % 5000 == 0) {
                triple_encoder_build_log().info("step {}: loss {:.4f} pos {:.4f} neg {:.4f}", step,
                                                loss_sum / n, pos_sum / n, neg_sum / n);
            }
        }
        if (n > 0) {
            triple_encoder_build_log().info("epoch {}: loss {:.4f} pos {:.4f} neg {:.4f}", epoch + 1,
                                            loss_sum / n, pos_sum / n, neg_sum / n);
        }
    }
    net.trained = true;
    triple_encoder_build_log().info("Training done in {:.1f}s", seconds_since(start));
}

// A damaged file makes load throw, which ends the build instead of overwriting that file. When
// both files load, the documents and pairs are not used.
void TripleEncoder::build(const std::vector<std::string>& documents,
                          const std::vector<std::pair<std::string, std::string>>* pairs,
                          const std::filesystem::path& dir, const BuildOptions& options) {
    triple_encoder_build_log().info("Building Triple Encoder...");
    if (!ppmi.load(dir)) {
        build_word_vectors(ppmi, documents, options);
        // Too small a vocabulary leaves no vectors: nothing worth writing, the hash form serves.
        if (!ppmi.vectors.empty()) save_word_vectors(ppmi, dir);
    }
    ppmi.load_synonyms(dir);
    if (!neural.load(dir)) {
        neural.word_to_idx = build_neural_vocab(documents);
        if (pairs && !pairs->empty()) {
            train_network(neural, *pairs, options);
            save_network(neural, dir);
        } else if (!neural.word_to_idx.empty()) {
            // Without pairs the weights are drawn but not saved, so a later build from the same
            // directory does this half again.
            neural.init_weights();
        }
    }
    ready_ = true;
    triple_encoder_build_log().info("Triple Encoder ready");
}

}  // namespace pipeline::brain::v3
