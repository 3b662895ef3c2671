#pragma once
// The triple encoder: a text becomes 1,024 floats in three independently normalised thirds, 342 from
// keyword "eigenfunctions", 342 from PPMI+SVD word vectors and 340 from a small two-layer network over
// a bag of words. The word vectors and network weights are files its own offline build writes
// (ppmi_vectors.json, mini_neural.json); without them the word-vector third takes a character hash form
// and the network third is all zeros.
//
// Threads: loading and building mutate the encoder; encode and the other const calls only read, so once
// loaded an encoder may be shared. The process-wide encoder is loaded once by the embedding engine.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v3 {

inline constexpr int KOOPMAN_DIM = 342;
inline constexpr int PPMI_DIM = 342;
inline constexpr int NEURAL_DIM = 340;
inline constexpr int TRIPLE_DIM = 1024;
inline constexpr int NEURAL_VOCAB = 10000;
inline constexpr int NEURAL_HIDDEN = 512;

inline constexpr std::string_view PPMI_FILE = "ppmi_vectors.json";
inline constexpr std::string_view SYNONYM_FILE = "synonym_map.json";
inline constexpr std::string_view NEURAL_FILE = "mini_neural.json";

using FloatVec = std::vector<float>;

// FNV-1a (64-bit) over the UTF-8 bytes: the encoder's position hash, stable across runs and machines.
uint64_t stable_hash(std::string_view s);
// Runs of Thai-block characters, ASCII letters or digits of the lower-cased text, in order, keeping
// only runs longer than `longer_than` code points.
std::vector<std::string> encoder_words(std::string_view text, std::size_t longer_than = 0);
// In place; a zero vector is left as it is.
void normalise(FloatVec& v);

// The keyword eigenfunction third.
class KoopmanEncoder {
  public:
    // The 342 positions after the keyword rules, before the MD5 noise and normalisation.
    std::vector<double> raw(std::string_view text) const;
    FloatVec encode(std::string_view text) const;
};

// The word-vector third.
class PPMISVDEncoder {
  public:
    // Reads ppmi_vectors.json from `dir`: false when absent, throws std::runtime_error when damaged.
    bool load(const std::filesystem::path& dir);
    // Reads synonym_map.json: false when absent, throws when damaged.
    bool load_synonyms(const std::filesystem::path& dir);
    FloatVec encode(std::string_view text) const;
    FloatVec hash_form(std::string_view text) const;

    std::unordered_map<std::string, FloatVec> vectors;
    std::unordered_map<std::string, double> idf;
    std::unordered_map<std::string, std::vector<std::string>> synonyms;
    bool built = false;
};

// The network third: bag of words x W1 (vocab x 512), ReLU, x W2 (512 x 340).
class MiniNeuralEncoder {
  public:
    MiniNeuralEncoder();
    ~MiniNeuralEncoder();
    MiniNeuralEncoder(MiniNeuralEncoder&&) noexcept;
    MiniNeuralEncoder& operator=(MiniNeuralEncoder&&) noexcept;

    // Reads mini_neural.json (streamed, straight into float arrays): false when absent, throws
    // std::runtime_error when damaged or any shape is wrong.
    bool load(const std::filesystem::path& dir);
    FloatVec encode(std::string_view text) const;
    // The same product as plain loops (reference for tests and benchmarks).
    FloatVec encode_plain(std::string_view text) const;
    // Draws W1 and W2 from the seeded generator (42).
    void init_weights();
    bool has_weights() const;

    std::unordered_map<std::string, int> word_to_idx;
    bool trained = false;

    struct Weights;
    Weights& weights() { return *w_; }
    const Weights& weights() const { return *w_; }

  private:
    std::vector<std::pair<int, float>> bag(std::string_view text) const;
    std::unique_ptr<Weights> w_;
};

struct BuildOptions {
    std::size_t min_count = 5;
    std::size_t window = 5;
    uint64_t seed = 42;
    int epochs = 3;
    double learning_rate = 0.01;
    // Replaces the truncated SVD (tests use it to take the random-projection path); returns the
    // per-word vectors (row of U scaled by sqrt(S)) or throws.
    std::function<std::vector<std::vector<double>>(
        const std::vector<std::vector<std::pair<int, double>>>& rows, int k)>
        svd;
};

class TripleEncoder {
  public:
    KoopmanEncoder koopman;
    PPMISVDEncoder ppmi;
    MiniNeuralEncoder neural;

    // 1,024 floats: the three thirds in order.
    FloatVec encode(std::string_view text) const;
    static double cosine(const FloatVec& a, const FloatVec& b);
    // {koopman, ppmi_svd, neural}: the cosines of the three thirds.
    common::Json sub_similarities(const FloatVec& a, const FloatVec& b) const;
    bool is_ready() const { return ready_; }
    void set_ready(bool ready) { ready_ = ready; }
    // {koopman_eigenfunctions, ppmi_vocab, neural_vocab, neural_trained, total_dim}
    common::Json stats() const;

    // The offline build: word vectors and network from documents (and training pairs), written to
    // `dir` unless their files already load from there. Nothing in the running system calls it.
    void build(const std::vector<std::string>& documents,
               const std::vector<std::pair<std::string, std::string>>* pairs,
               const std::filesystem::path& dir, const BuildOptions& options = {});

  private:
    bool ready_ = false;
};

// Builds word vectors into `enc` from `documents` (see BuildOptions); leaves them empty when the
// vocabulary is too small.
void build_word_vectors(PPMISVDEncoder& enc, const std::vector<std::string>& documents,
                        const BuildOptions& options);
void save_word_vectors(const PPMISVDEncoder& enc, const std::filesystem::path& dir);
// The vocabulary (most frequent first, ties by first sighting, at most NEURAL_VOCAB words).
std::unordered_map<std::string, int> build_neural_vocab(const std::vector<std::string>& documents);
void train_network(MiniNeuralEncoder& net, const std::vector<std::pair<std::string, std::string>>& pairs,
                   const BuildOptions& options);
void save_network(const MiniNeuralEncoder& net, const std::filesystem::path& dir);

// The process-wide encoder, created empty and not ready on first use, never destroyed.
TripleEncoder& get_triple_encoder();

}  // namespace pipeline::brain::v3
