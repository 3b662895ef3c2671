#pragma once
// A small character-level language model that can extend a reply: a vocabulary of characters
// (PLOVEXVocab), an embedding + multi-layer LSTM + linear network run forward on the CPU
// (PLOVEXGenerativeModel), and a sampler with temperature, top-k and nucleus filtering
// (PLOVEXTextGenerator). Weights come from a file in the project's own weight format (docs/plovex-model.md),
// read as plain numbers only, with every length checked against the file size; training happens outside
// the system, and without the files there is simply no generator.
//
// Threads: a loaded generator is read-only except for its random engine; one caller at a time (the
// composer, inside the serialised answer engine).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pipeline::brain::v3 {

inline constexpr std::string_view GEN_VOCAB_FILE = "plovex_gen_vocab.json";
inline constexpr std::string_view GEN_MODEL_FILE = "plovex_gen_model.pt";
inline constexpr int EMBED_DIM = 128;
inline constexpr int HIDDEN_DIM = 512;
inline constexpr int NUM_LAYERS = 2;
inline constexpr double DROPOUT = 0.1;  // training only; the forward pass runs in evaluation mode

class PLOVEXVocab {
  public:
    static constexpr int PAD = 0, SOS = 1, EOS = 2, UNK = 3;
    PLOVEXVocab();  // the four special tokens

    void build_from_texts(const std::vector<std::string>& texts, int min_freq = 2);
    std::vector<int> encode(std::string_view text) const;
    std::string decode(const std::vector<int>& ids) const;
    void save(const std::filesystem::path& path) const;
    // Throws std::runtime_error when the file is unreadable or malformed.
    void load(const std::filesystem::path& path);
    int size() const { return size_; }
    std::optional<int> id_of(char32_t c) const;

  private:
    std::unordered_map<char32_t, int> char2idx_;
    std::unordered_map<int, char32_t> idx2char_;
    std::vector<std::string> specials_;
    int size_ = 4;
};

// One LSTM layer's parameters (gate order input, forget, cell, output, as rows of 4 x hidden).
struct LstmLayer {
    std::vector<float> w_ih;  // 4H x in
    std::vector<float> w_hh;  // 4H x H
    std::vector<float> b_ih;  // 4H
    std::vector<float> b_hh;  // 4H
    int in = 0;
};

// One LSTM step: updates h and c (each `hidden` floats) from input x.
void lstm_cell(const LstmLayer& layer, int hidden, const float* x, std::vector<float>& h,
               std::vector<float>& c);

struct LstmState {
    std::vector<std::vector<float>> h, c;  // layers x hidden
};

class PLOVEXGenerativeModel {
  public:
    PLOVEXGenerativeModel(int vocab_size, int embed_dim = EMBED_DIM, int hidden = HIDDEN_DIM,
                          int layers = NUM_LAYERS);

    LstmState zero_state() const;
    // Feeds one token and returns the next-token logits.
    std::vector<float> step(int token, LstmState& state) const;
    std::size_t parameter_count() const;

    // Xavier-uniform embedding and output weights, zero padding row and output bias, seeded.
    void init_fresh(uint64_t seed);
    // The project's weight format (docs/plovex-model.md). `read` throws std::runtime_error on any failed
    // check and never runs anything from the file.
    void write(const std::filesystem::path& path) const;
    static PLOVEXGenerativeModel read(const std::filesystem::path& path);

    int vocab_size, embed_dim, hidden, num_layers;
    std::vector<float> embedding;  // vocab x embed
    std::vector<LstmLayer> lstm;
    std::vector<float> out_w;  // vocab x hidden
    std::vector<float> out_b;  // vocab
};

// Top-k then nucleus filtering in place: dropped logits become -infinity. The token whose cumulative
// probability crosses `top_p` stays, and so does the most likely one.
void filter_logits(std::vector<float>& logits, int top_k, double top_p);

class PLOVEXTextGenerator {
  public:
    PLOVEXTextGenerator(PLOVEXVocab vocab, PLOVEXGenerativeModel model,
                        uint64_t seed = std::random_device{}());

    // Nothing (and a warning) when either file is missing; throws when a file fails a check.
    static std::unique_ptr<PLOVEXTextGenerator> load(const std::filesystem::path& model_path,
                                                     const std::filesystem::path& vocab_path);

    // The continuation of `seed` (without the seed).
    std::string generate(std::string_view seed, int max_len = 200, double temperature = 0.7, int top_k = 40,
                         double top_p = 0.9, std::u32string_view stop_tokens = U"\n");
    std::string complete(const std::string& question, const std::vector<std::string>& context_fragments,
                         int max_len = 300, double temperature = 0.6);

    const PLOVEXVocab& vocab() const { return vocab_; }
    const PLOVEXGenerativeModel& model() const { return model_; }

  private:
    int sample(const std::vector<float>& logits);

    PLOVEXVocab vocab_;
    PLOVEXGenerativeModel model_;
    std::mt19937_64 rng_;
};

// The process-wide generator from `data_dir` (plovex_gen_model.pt, plovex_gen_vocab.json), loaded on
// the first call; a failed load is tried again on the next call. Null when absent.
PLOVEXTextGenerator* get_generator(const std::filesystem::path& data_dir);

}  // namespace pipeline::brain::v3
