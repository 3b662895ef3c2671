/*
 * Generates text one character at a time with an LSTM network run on the CPU. Loading pairs a JSON
 * vocabulary, which maps characters to ids, with a binary weight file, and refuses the pair when
 * their sizes differ. A prompt is encoded to ids and fed through the network to warm up its state;
 * then each pass scales and filters the logits, draws a token and feeds it back, and the drawn ids
 * are decoded at the end. The network state is made anew for each generation, while the random
 * generator is carried from one to the next.
 */
#include "pipeline/brain/v3/text_generator.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>

#include "common/fs.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& text_generator_log() { return common::logger("pipeline.brain.v3.text_generator"); }

using MatMap = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;
using VecMap = Eigen::Map<const Eigen::VectorXf>;

// Holds no terminating zero, so each use must pass the length 4.
constexpr char MAGIC[4] = {'P', 'G', 'M', '1'};
constexpr uint32_t FORMAT_VERSION = 1;
// Bounds on the header's sizes, so a damaged header cannot ask for absurd allocations.
constexpr uint32_t MAX_VOCAB = 1u << 20, MAX_DIM = 8192, MAX_LAYERS = 16;

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// A comma goes in wherever the digits left are a multiple of three: for 1234567 that is before
// index 1 (6 left) and index 4 (3 left), giving 1,234,567.
std::string thousands(std::size_t n) {
    std::string d = std::to_string(n), out;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
        out += d[i];
    }
    return out;
}

// Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
// Reader::u32 rebuilds it from the same order.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Stores the bit pattern of each float, so a value reads back exactly.
void put_floats(std::string& out, const std::vector<float>& v) {
    for (float f : v) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put_u32(out, bits);
    }
}

// A cursor over the whole weight file held in memory. Every read passes through need() before it
// moves pos_, so pos_ never exceeds the size; the subtractions below rely on that.
class Reader {
  public:
    explicit Reader(std::string bytes) : b_(std::move(bytes)) {}
    void need(std::size_t n, const char* what) const {
        // Compared by subtraction because pos_ + n could wrap around for a huge n.
        if (n > b_.size() - pos_) {
            throw std::runtime_error(std::string(GEN_MODEL_FILE) + ": file too short for " + what);
        }
    }
    uint32_t u32(const char* what) {
        need(4, what);
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(b_[pos_ + static_cast<std::size_t>(i)]);
        pos_ += 4;
        return v;
    }
    std::vector<float> floats(std::size_t count, const char* what) {
        // Checked before the vector is allocated, so a header that claims more than the file holds
        // fails without a large allocation. With 10 bytes left, 10 / 4 = 2 floats fit; a count of
        // 3 needs 12 bytes and need() throws.
        if (count > (b_.size() - pos_) / 4) need(count * 4, what);
        std::vector<float> out(count);
        for (auto& f : out) {
            const uint32_t bits = u32(what);
            std::memcpy(&f, &bits, 4);
            // A NaN or infinity would spread through the sums of the network into the logits, so
            // the file is refused here.
            if (!std::isfinite(f))
                throw std::runtime_error(std::string(GEN_MODEL_FILE) + ": non-finite value in " + what);
        }
        return out;
    }
    // The view points into the reader's own buffer and is valid only as long as the reader is.
    std::string_view bytes(std::size_t n, const char* what) {
        need(n, what);
        std::string_view v(b_.data() + pos_, n);
        pos_ += n;
        return v;
    }
    bool at_end() const { return pos_ == b_.size(); }

  private:
    std::string b_;
    std::size_t pos_ = 0;
};

}  // namespace

// --- PLOVEXVocab ---

PLOVEXVocab::PLOVEXVocab() : specials_{"<PAD>", "<SOS>", "<EOS>", "<UNK>"} {}

// Gives ids by falling frequency, starting at the current size_. For "banana" with min_freq 2, a
// (3 times) gets the first free id, n (2 times) the next, and b is dropped as rare; encode then
// turns b into UNK.
void PLOVEXVocab::build_from_texts(const std::vector<std::string>& texts, int min_freq) {
    std::map<char32_t, std::pair<int, std::size_t>> counts;  // count, first appearance
    std::size_t order = 0;
    for (const auto& t : texts) {
        for (char32_t c : common::to_u32(t)) {
            // `order` is stored only for a character seen for the first time; for a known one
            // try_emplace leaves the entry as it is.
            auto [it, fresh] = counts.try_emplace(c, 0, order);
            if (fresh) ++order;
            ++it->second.first;
        }
    }
    std::vector<std::pair<char32_t, std::pair<int, std::size_t>>> ranked(counts.begin(), counts.end());
    // Equal counts are settled by first appearance, which is unique to each character, so the same
    // texts give the same ids on every run.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.second.first != b.second.first) return a.second.first > b.second.first;
        return a.second.second < b.second.second;
    });
    int rare = 0;
    for (const auto& [c, info] : ranked) {
        if (info.first < min_freq) {
            ++rare;
            continue;
        }
        // A character already in the vocabulary keeps its id, so a second build appends and does
        // not renumber ids that weights may depend on.
        if (char2idx_.count(c)) continue;
        char2idx_[c] = size_;
        idx2char_[size_] = c;
        ++size_;
    }
    text_generator_log().info("Vocab built: {} chars (filtered {} rare chars)", size_, rare);
}

std::optional<int> PLOVEXVocab::id_of(char32_t c) const {
    auto it = char2idx_.find(c);
    if (it == char2idx_.end()) return std::nullopt;
    return it->second;
}

// Yields one id per code point, so a Thai vowel or tone mark counts separately from its consonant.
std::vector<int> PLOVEXVocab::encode(std::string_view text) const {
    std::vector<int> ids;
    for (char32_t c : common::to_u32(text)) ids.push_back(id_of(c).value_or(UNK));
    return ids;
}

// Special ids and ids without an entry are dropped silently, so a character that was encoded as
// UNK does not come back.
std::string PLOVEXVocab::decode(const std::vector<int>& ids) const {
    std::u32string out;
    for (int id : ids) {
        if (id < 4) continue;
        auto it = idx2char_.find(id);
        if (it != idx2char_.end()) out.push_back(it->second);
    }
    return common::from_u32(out);
}

void PLOVEXVocab::save(const std::filesystem::path& path) const {
    common::Json map = common::Json::object();
    for (int i = 0; i < 4; ++i) map[specials_[static_cast<std::size_t>(i)]] = i;
    std::vector<std::pair<int, char32_t>> chars;
    for (const auto& [id, c] : idx2char_) chars.emplace_back(id, c);
    // The hash map has no fixed order; sorting by id makes the order of insertion repeatable.
    std::sort(chars.begin(), chars.end());
    // A key here is a single character, so it cannot collide with the longer names of the special
    // tokens.
    for (const auto& [id, c] : chars) map[common::from_cp(c)] = id;
    if (path.has_parent_path()) common::ensure_dir(path.parent_path());
    common::write_atomic(
        path, common::dumps(common::Json{{"char2idx", map}, {"size", size_}}, {.ensure_ascii = false}), 0600);
}

// Fills local maps and moves them into the object after every entry has passed, so a throw leaves
// the vocabulary as it was.
void PLOVEXVocab::load(const std::filesystem::path& path) {
    const auto text = common::read_text(path);
    if (!text) throw std::runtime_error(std::string(GEN_VOCAB_FILE) + ": cannot be read");
    common::Json j;
    try {
        j = common::parse_json(*text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(GEN_VOCAB_FILE) + ": " + e.what());
    }
    if (!j.is_object() || !j.contains("char2idx") || !j["char2idx"].is_object() || !j.contains("size") ||
        !j["size"].is_number_integer()) {
        throw std::runtime_error(std::string(GEN_VOCAB_FILE) + ": needs 'char2idx' and 'size'");
    }
    const int64_t size = j["size"].get<int64_t>();
    // Ids 0 to 3 belong to the special tokens, so no valid size is below 4.
    if (size < 4 || size > static_cast<int64_t>(MAX_VOCAB))
        throw std::runtime_error(std::string(GEN_VOCAB_FILE) + ": bad size");
    std::unordered_map<char32_t, int> c2i;
    std::unordered_map<int, char32_t> i2c;
    for (auto it = j["char2idx"].begin(); it != j["char2idx"].end(); ++it) {
        if (!it.value().is_number_integer())
            throw std::runtime_error(std::string(GEN_VOCAB_FILE) + ": a non-integer id");
        const int64_t id = it.value().get<int64_t>();
        // Ids index rows of the embedding, so each must lie below the size. Gaps are allowed: an
        // id without an entry decodes to nothing.
        if (id < 0 || id >= size)
            throw std::runtime_error(std::string(GEN_VOCAB_FILE) + ": an id outside the size");
        if (id < 4) continue;  // the special tokens
        const std::u32string cp = common::to_u32(it.key());
        if (cp.size() != 1)
            throw std::runtime_error(std::string(GEN_VOCAB_FILE) + ": an entry is not one character");
        c2i[cp[0]] = static_cast<int>(id);
        i2c[static_cast<int>(id)] = cp[0];
    }
    char2idx_ = std::move(c2i);
    idx2char_ = std::move(i2c);
    size_ = static_cast<int>(size);
}

// --- network ---

void lstm_cell(const LstmLayer& layer, int hidden, const float* x, std::vector<float>& h,
               std::vector<float>& c) {
    const int g4 = 4 * hidden;
    // All gates are computed into their own vector before the loop, because the loop overwrites
    // the h they are computed from.
    Eigen::VectorXf gates = MatMap(layer.w_ih.data(), g4, layer.in) * VecMap(x, layer.in) +
                            MatMap(layer.w_hh.data(), g4, hidden) * VecMap(h.data(), hidden) +
                            VecMap(layer.b_ih.data(), g4) + VecMap(layer.b_hh.data(), g4);
    for (int k = 0; k < hidden; ++k) {
        const float i = sigmoid(gates(k));
        const float f = sigmoid(gates(hidden + k));
        const float g = std::tanh(gates(2 * hidden + k));
        const float o = sigmoid(gates(3 * hidden + k));
        // The new cell value must come first: the next line derives h from it.
        c[static_cast<std::size_t>(k)] = f * c[static_cast<std::size_t>(k)] + i * g;
        h[static_cast<std::size_t>(k)] = o * std::tanh(c[static_cast<std::size_t>(k)]);
    }
}

// Allocates every weight as zero; init_fresh or the caller supplies the values.
PLOVEXGenerativeModel::PLOVEXGenerativeModel(int v, int e, int h, int l)
    : vocab_size(v), embed_dim(e), hidden(h), num_layers(l) {
    embedding.assign(static_cast<std::size_t>(v) * e, 0.0f);
    for (int i = 0; i < l; ++i) {
        LstmLayer layer;
        // The first layer reads the embedding, each later one the hidden output of the layer
        // below.
        layer.in = i == 0 ? e : h;
        layer.w_ih.assign(static_cast<std::size_t>(4 * h) * layer.in, 0.0f);
        layer.w_hh.assign(static_cast<std::size_t>(4 * h) * h, 0.0f);
        layer.b_ih.assign(static_cast<std::size_t>(4 * h), 0.0f);
        layer.b_hh.assign(static_cast<std::size_t>(4 * h), 0.0f);
        lstm.push_back(std::move(layer));
    }
    out_w.assign(static_cast<std::size_t>(v) * h, 0.0f);
    out_b.assign(static_cast<std::size_t>(v), 0.0f);
}

LstmState PLOVEXGenerativeModel::zero_state() const {
    LstmState s;
    s.h.assign(static_cast<std::size_t>(num_layers),
               std::vector<float>(static_cast<std::size_t>(hidden), 0.0f));
    s.c = s.h;
    return s;
}

// Feeds one token through all layers, changes `state` and returns one unnormalised score per
// vocabulary entry. Tokens must be fed in text order, since the state carries everything seen so
// far.
std::vector<float> PLOVEXGenerativeModel::step(int token, LstmState& state) const {
    // An id out of range would read outside the embedding, so it is treated as UNK, or as 0 in a
    // vocabulary too small to have UNK.
    if (token < 0 || token >= vocab_size) token = PLOVEXVocab::UNK < vocab_size ? PLOVEXVocab::UNK : 0;
    const float* x = embedding.data() + static_cast<std::size_t>(token) * static_cast<std::size_t>(embed_dim);
    for (int l = 0; l < num_layers; ++l) {
        lstm_cell(lstm[static_cast<std::size_t>(l)], hidden, x, state.h[static_cast<std::size_t>(l)],
                  state.c[static_cast<std::size_t>(l)]);
        // The layer's fresh output is the next layer's input within the same step; after the loop
        // x is the top layer's output.
        x = state.h[static_cast<std::size_t>(l)].data();
    }
    std::vector<float> logits(static_cast<std::size_t>(vocab_size));
    Eigen::Map<Eigen::VectorXf>(logits.data(), vocab_size) =
        MatMap(out_w.data(), vocab_size, hidden) * VecMap(x, hidden) + VecMap(out_b.data(), vocab_size);
    return logits;
}

// For vocabulary 4, embedding 2, hidden 3 and one layer: 8 + (24 + 36 + 12 + 12) + 12 + 4 = 108.
std::size_t PLOVEXGenerativeModel::parameter_count() const {
    std::size_t n = embedding.size() + out_w.size() + out_b.size();
    for (const auto& l : lstm) n += l.w_ih.size() + l.w_hh.size() + l.b_ih.size() + l.b_hh.size();
    return n;
}

// All draws come from one generator in a fixed sequence, so reordering the fills changes the
// weights a given seed produces.
void PLOVEXGenerativeModel::init_fresh(uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto xavier = [&](std::vector<float>& w, int fan_out, int fan_in) {
        // Uniform Xavier bound: fans of 100 and 50 give sqrt(6 / 150) = 0.2, so values lie between
        // -0.2 and 0.2.
        const float a = std::sqrt(6.0f / static_cast<float>(fan_in + fan_out));
        std::uniform_real_distribution<float> d(-a, a);
        for (auto& x : w) x = d(rng);
    };
    xavier(embedding, vocab_size, embed_dim);
    // Must follow the draw above, which fills this row too.
    std::fill(embedding.begin(), embedding.begin() + embed_dim, 0.0f);  // padding row
    // With hidden = 256 the LSTM weights and biases lie within 1/16 of zero.
    const float k = 1.0f / std::sqrt(static_cast<float>(hidden));
    std::uniform_real_distribution<float> d(-k, k);
    for (auto& l : lstm) {
        for (auto* v : {&l.w_ih, &l.w_hh, &l.b_ih, &l.b_hh}) {
            for (auto& x : *v) x = d(rng);
        }
    }
    xavier(out_w, vocab_size, hidden);
    std::fill(out_b.begin(), out_b.end(), 0.0f);
}

// Writes a 24-byte header (magic, version, four sizes) and then bare floats with no lengths
// between them. read() finds each block from the header's sizes alone, so both must keep the same
// order. A model of 108 parameters takes 24 + 4 * 108 = 456 bytes.
void PLOVEXGenerativeModel::write(const std::filesystem::path& path) const {
    std::string out(MAGIC, 4);
    put_u32(out, FORMAT_VERSION);
    for (int v : {vocab_size, embed_dim, hidden, num_layers}) put_u32(out, static_cast<uint32_t>(v));
    put_floats(out, embedding);
    for (const auto& l : lstm) {
        put_floats(out, l.w_ih);
        put_floats(out, l.w_hh);
        put_floats(out, l.b_ih);
        put_floats(out, l.b_hh);
    }
    put_floats(out, out_w);
    put_floats(out, out_b);
    if (path.has_parent_path()) common::ensure_dir(path.parent_path());
    common::write_atomic(path, out, 0600);
}

PLOVEXGenerativeModel PLOVEXGenerativeModel::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string(GEN_MODEL_FILE) + ": cannot be opened");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reader r(std::move(bytes));
    if (r.bytes(4, "the magic word") != std::string_view(MAGIC, 4)) {
        throw std::runtime_error(std::string(GEN_MODEL_FILE) + ": not a PLOVEX weight file");
    }
    if (r.u32("the version") != FORMAT_VERSION)
        throw std::runtime_error(std::string(GEN_MODEL_FILE) + ": unknown version");
    // The initialisers run from left to right, which matches the order in which write() stores the
    // sizes.
    const uint32_t v = r.u32("the header"), e = r.u32("the header"), h = r.u32("the header"),
                   l = r.u32("the header");
    if (v < 4 || v > MAX_VOCAB || e < 1 || e > MAX_DIM || h < 1 || h > MAX_DIM || l < 1 || l > MAX_LAYERS) {
        throw std::runtime_error(std::string(GEN_MODEL_FILE) + ": sizes out of range");
    }
    // Built with no vocabulary and no layers so that the constructor allocates no weights; the
    // real sizes are set next, and each block is allocated once the file is known to hold it.
    PLOVEXGenerativeModel m(0, static_cast<int>(e), static_cast<int>(h), 0);
    m.vocab_size = static_cast<int>(v);
    m.num_layers = static_cast<int>(l);
    m.embedding = r.floats(static_cast<std::size_t>(v) * e, "the embedding");
    m.lstm.clear();
    for (uint32_t i = 0; i < l; ++i) {
        LstmLayer layer;
        layer.in = static_cast<int>(i == 0 ? e : h);
        layer.w_ih =
            r.floats(static_cast<std::size_t>(4 * h) * static_cast<std::size_t>(layer.in), "an LSTM layer");
        layer.w_hh = r.floats(static_cast<std::size_t>(4 * h) * h, "an LSTM layer");
        layer.b_ih = r.floats(static_cast<std::size_t>(4 * h), "an LSTM layer");
        layer.b_hh = r.floats(static_cast<std::size_t>(4 * h), "an LSTM layer");
        m.lstm.push_back(std::move(layer));
    }
    m.out_w = r.floats(static_cast<std::size_t>(v) * h, "the output layer");
    m.out_b = r.floats(v, "the output layer");
    // Leftover bytes mean that the sizes in the header do not describe this file.
    if (!r.at_end())
        throw std::runtime_error(std::string(GEN_MODEL_FILE) + ": trailing bytes after the weights");
    return m;
}

// Excludes tokens by setting their logits to minus infinity, which sample() turns into weight
// zero. Top-k is applied first, and top-p then works on the probabilities of what is left.
void filter_logits(std::vector<float>& logits, int top_k, double top_p) {
    const float ninf = -std::numeric_limits<float>::infinity();
    const std::size_t n = logits.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // The stable sort ranks equal logits by index, so a tie at the cut keeps the lower id.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return logits[a] > logits[b]; });
    // A top_k of 0 or less sets no limit, and one at or above the vocabulary size removes nothing.
    if (top_k > 0) {
        for (std::size_t i = static_cast<std::size_t>(top_k); i < n; ++i) logits[order[i]] = ninf;
    }
    if (top_p > 0 && top_p < 1 && n > 0) {
        // Subtracting the largest logit leaves the probabilities unchanged and keeps every
        // exponent at or below zero, so exp cannot overflow.
        const float top = logits[order[0]];
        double total = 0.0;
        for (std::size_t i : order)
            total += logits[i] == ninf ? 0.0 : std::exp(static_cast<double>(logits[i] - top));
        double cumulative = 0.0;
        for (std::size_t r = 0; r < n; ++r) {
            const std::size_t i = order[r];
            const double p = logits[i] == ninf ? 0.0 : std::exp(static_cast<double>(logits[i] - top)) / total;
            // The test looks at the mass before this token, so the one that crosses top_p stays.
            // With probabilities 0.5, 0.3, 0.15, 0.05 and top_p 0.7, the second sees 0.5 and
            // stays, the third sees 0.8 and goes, as does the fourth. The first rank is exempt, so
            // one token always survives.
            if (r > 0 && cumulative > top_p) logits[i] = ninf;
            cumulative += p;
        }
    }
}

// --- PLOVEXTextGenerator ---

PLOVEXTextGenerator::PLOVEXTextGenerator(PLOVEXVocab vocab, PLOVEXGenerativeModel model, uint64_t seed)
    : vocab_(std::move(vocab)), model_(std::move(model)), rng_(seed) {}

// A missing file gives a null pointer, while a file that is present but unusable throws;
// get_generator handles both.
std::unique_ptr<PLOVEXTextGenerator> PLOVEXTextGenerator::load(const std::filesystem::path& model_path,
                                                               const std::filesystem::path& vocab_path) {
    if (!std::filesystem::exists(model_path) || !std::filesystem::exists(vocab_path)) {
        text_generator_log().warn(
            "Generative model not found ({}, {}); train it with the PLOVEX training program outside the node",
            model_path.string(), vocab_path.string());
        return nullptr;
    }
    PLOVEXVocab vocab;
    vocab.load(vocab_path);
    PLOVEXGenerativeModel model = PLOVEXGenerativeModel::read(model_path);
    // Ids from the vocabulary select rows of the embedding and outputs of the network, so the two
    // sizes must agree.
    if (model.vocab_size != vocab.size()) {
        throw std::runtime_error(std::string(GEN_MODEL_FILE) + ": vocabulary size " +
                                 std::to_string(model.vocab_size) + " does not match " +
                                 std::string(GEN_VOCAB_FILE) + " (" + std::to_string(vocab.size()) + ")");
    }
    text_generator_log().info("Generative model loaded: {} params, vocab={}, device=cpu",
                              thousands(model.parameter_count()), vocab.size());
    return std::make_unique<PLOVEXTextGenerator>(std::move(vocab), std::move(model));
}

// Draws an index in proportion to exp(logit). Logits 2, 1 and minus infinity become weights 1,
// 0.368 and 0, so the chances are about 73%, 27% and none. Each draw advances rng_, so repeated
// calls can differ.
int PLOVEXTextGenerator::sample(const std::vector<float>& logits) {
    float top = -std::numeric_limits<float>::infinity();
    for (float x : logits) top = std::max(top, x);
    std::vector<double> p(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i)
        p[i] = std::isinf(logits[i]) && logits[i] < 0 ? 0.0 : std::exp(logits[i] - top);
    std::discrete_distribution<int> d(p.begin(), p.end());
    return d(rng_);
}

std::string PLOVEXTextGenerator::generate(std::string_view seed, int max_len, double temperature, int top_k,
                                          double top_p, std::u32string_view stop_tokens) {
    const std::vector<int> ids = vocab_.encode(seed);
    if (ids.empty()) return "";
    LstmState state = model_.zero_state();
    // Warms up the state with all ids but the last, whose logits choose the first new character.
    // For a seed of three ids, two are fed here and the third enters the loop.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) model_.step(ids[i], state);
    int input = ids.back();
    // The floor prevents division by zero. Lower values sharpen the choice: at 0.01 a gap of 1
    // between two logits becomes 100.
    const float t = static_cast<float>(std::max(temperature, 0.01));
    std::vector<int> out;
    // Counts passes, not characters, so the result has at most max_len characters and may have
    // fewer.
    for (int n = 0; n < max_len; ++n) {
        std::vector<float> logits = model_.step(input, state);
        for (auto& x : logits) x /= t;
        filter_logits(logits, top_k, top_p);
        const int token = sample(logits);
        if (token == PLOVEXVocab::EOS) break;
        // The step has already changed the state, so the repeated input can lead to a different
        // draw.
        if (token < 4) continue;  // other special tokens: feed the previous input again
        const std::string piece = vocab_.decode({token});
        const std::u32string cp = common::to_u32(piece);
        // The stop character ends the text and is not part of it.
        if (!cp.empty() && stop_tokens.find(cp[0]) != std::u32string_view::npos) break;
        out.push_back(token);
        input = token;
    }
    return vocab_.decode(out);
}

// Builds a prompt from the question and at most three fragments of up to 100 characters, ending at
// the answer label so that the network continues with the answer. No stop characters are passed;
// the text ends at EOS, at max_len or at the cut below.
std::string PLOVEXTextGenerator::complete(const std::string& question,
                                          const std::vector<std::string>& fragments, int max_len,
                                          double temperature) {
    std::vector<std::string> context;
    for (std::size_t i = 0; i < fragments.size() && i < 3; ++i)
        context.push_back(common::cp_prefix(fragments[i], 100));
    const std::string seed = "ถาม: " + question + "\nข้อมูล: " + common::join(context, " ") + "\nตอบ: ";
    std::string text = common::strip(generate(seed, max_len, temperature, 40, 0.9, U""));
    // Keeps the first paragraph. Trimming came first, so blank lines at the start do not cut the
    // answer to nothing.
    const auto blank = text.find("\n\n");
    if (blank != std::string::npos) text = text.substr(0, blank);
    return text;
}

// Loads on first use and keeps the result for the life of the process; the slot owns the
// generator, so callers must not delete it. Once a load succeeds, data_dir is ignored on later
// calls.
PLOVEXTextGenerator* get_generator(const std::filesystem::path& data_dir) {
    static std::unique_ptr<PLOVEXTextGenerator>* slot = new std::unique_ptr<PLOVEXTextGenerator>();
    if (!*slot) {
        try {
            *slot = PLOVEXTextGenerator::load(data_dir / GEN_MODEL_FILE, data_dir / GEN_VOCAB_FILE);
        } catch (const std::exception& e) {
            // The slot stays empty after a failure, so the next call tries again and can pick up
            // files added since.
            text_generator_log().warn("Generative model not available: {}", e.what());
        }
    }
    return slot->get();
}

}  // namespace pipeline::brain::v3
