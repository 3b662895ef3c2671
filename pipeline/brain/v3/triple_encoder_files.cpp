// Reading and writing the encoder's files. The network file holds about five million floats, so both
// readers stream the JSON (SAX) straight into float arrays and check every shape before the encoder
// takes the data; a file that fails a check leaves the encoder as it was and raises.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "common/mt19937.h"
#include "pipeline/brain/v3/triple_encoder.h"
#include "pipeline/brain/v3/triple_encoder_internal.h"

namespace pipeline::brain::v3 {

namespace {

using nlohmann::json;

// Tracks where the parser is: one frame per open object or array, with the key the value sits under.
class PathSax : public nlohmann::json_sax<json> {
  public:
    // The name only prefixes the errors that run raises; the path to open is passed to run.
    explicit PathSax(std::string file) : file_(std::move(file)) {}

    bool null() override { return top() && scalar(nullptr); }
    bool boolean(bool v) override { return top() && scalar(v); }
    // All three number kinds reach the subclass as a double, so a subclass has one number hook,
    // and 1 and 1.0 are treated alike.
    bool number_integer(number_integer_t v) override { return top() && number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return top() && number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return top() && number(v); }
    bool string(string_t& v) override { return top() && scalar(v); }
    bool binary(binary_t&) override { return fail("binary value"); }
    bool start_object(std::size_t) override {
        // The hook runs before the push, so it sees the parent's depth, and pending_key() is the
        // key of the container about to open. The hook returns nothing: a failure it records does
        // not stop the parse but is picked up in run.
        on_open(false);
        frames_.push_back({false, pending_key_});
        return true;
    }
    bool key(string_t& k) override {
        pending_key_ = k;
        return true;
    }
    bool end_object() override {
        // Popping first gives on_close the same depth that on_open saw for this container. A
        // word's vector opens and closes at depth 2, while its numbers arrive at depth 3.
        frames_.pop_back();
        on_close(false);
        return true;
    }
    bool start_array(std::size_t) override {
        on_open(true);
        frames_.push_back({true, pending_key_});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        on_close(true);
        return true;
    }
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& e) override {
        // Overwrites a shape error recorded earlier, so a file that is both misshapen and broken
        // is reported as broken JSON.
        error_ = "not valid JSON at byte " + std::to_string(pos) + " (" + e.what() + ")";
        return false;
    }

    // Drives the parse and turns each failure into one exception. Both conditions are needed: a
    // value callback that fails stops the parser and makes `ok` false, whereas a failure noted in
    // on_open or on_close can leave `ok` true with only error_ set. The unique_ptr closes the file
    // on the throwing paths too.
    void run(const std::filesystem::path& path) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
        if (!f) throw std::runtime_error(file_ + ": cannot be opened");
        const bool ok = json::sax_parse(f.get(), this);
        if (!ok || !error_.empty())
            throw std::runtime_error(file_ + ": " + (error_.empty() ? "unreadable" : error_));
    }

  protected:
    // A scalar outside any container is a document that is not an object.
    bool top() { return !frames_.empty() || fail("top level is not an object"); }
    // A container inside an array has no key of its own and keeps the last key seen. The
    // subclasses therefore compare only frame(1), the section directly under the top object.
    struct Frame {
        bool is_array;
        std::string key;
    };
    // Depth 0 is the document; frames_[0] is the top object.
    std::size_t depth() const { return frames_.size(); }
    const Frame& frame(std::size_t i) const { return frames_[i]; }
    const std::string& pending_key() const { return pending_key_; }
    // Keeps the first reason, since later failures may only follow from it. Returning false lets a
    // value callback record the reason and stop the parser in one statement.
    bool fail(const std::string& why) {
        if (error_.empty()) error_ = why;
        return false;
    }
    virtual bool number(double v) = 0;
    virtual bool scalar(const json&) { return true; }
    // Called before a container opens (the parent frames are still in place) and after one closes.
    virtual void on_open(bool is_array) { (void)is_array; }
    virtual void on_close(bool is_array) { (void)is_array; }

    std::string file_;
    std::string error_;

  private:
    std::vector<Frame> frames_;
    std::string pending_key_;
};

// Accepts an object whose "vectors" maps words to lists of PPMI_DIM numbers and whose "idf" maps
// words to numbers. Other top-level keys are skipped, and a missing section just leaves its map
// empty. The depth tells values apart: an idf number arrives at depth 2, a vector component at
// depth 3.
class PpmiSax : public PathSax {
  public:
    PpmiSax() : PathSax(std::string(PPMI_FILE)) {}
    std::unordered_map<std::string, FloatVec> vectors;
    std::unordered_map<std::string, double> idf;

  protected:
    void on_open(bool is_array) override {
        if (depth() == 0 && is_array) fail("top level is not an object");
        if (depth() == 1 && is_array && (pending_key() == "vectors" || pending_key() == "idf")) {
            fail("'" + pending_key() + "' is not an object");
        }
        if (depth() == 2 && frame(1).key == "vectors") {
            if (!is_array) {
                fail("vector of '" + pending_key() + "' is not a list");
            } else {
                current_ = &vectors[pending_key()];
                // A word that appears twice reuses its entry; clearing it makes the last list win
                // instead of joining the two.
                current_->clear();
                current_->reserve(PPMI_DIM);
            }
        }
        if (depth() == 2 && frame(1).key == "idf") fail("idf of '" + pending_key() + "' is not a number");
    }
    void on_close(bool is_array) override {
        if (depth() == 2 && is_array && frame(1).key == "vectors" && current_) {
            // Length can only be judged once the list has closed, so both short and long vectors
            // are caught here.
            if (current_->size() != static_cast<std::size_t>(PPMI_DIM)) {
                fail("vector has " + std::to_string(current_->size()) + " values, expected " +
                     std::to_string(PPMI_DIM));
            }
            current_ = nullptr;
        }
    }
    bool number(double v) override {
        if (depth() == 1 && (pending_key() == "vectors" || pending_key() == "idf")) {
            return fail("'" + pending_key() + "' is not an object");
        }
        if (depth() == 3 && frame(1).key == "vectors" && current_) {
            current_->push_back(static_cast<float>(v));
        } else if (depth() == 2 && frame(1).key == "idf") {
            idf[pending_key()] = v;
        } else if (depth() >= 2 && (frame(1).key == "vectors" || frame(1).key == "idf")) {
            return fail("misplaced number");
        }
        return true;
    }
    // Receives strings, booleans and nulls. They are refused inside the two sections or in place
    // of one, and ignored elsewhere.
    bool scalar(const json&) override {
        if (depth() >= 2 && (frame(1).key == "vectors" || frame(1).key == "idf"))
            return fail("non-numeric value");
        if (depth() == 1 && (pending_key() == "vectors" || pending_key() == "idf")) {
            return fail("'" + pending_key() + "' is not an object");
        }
        return true;
    }

  private:
    // Points into `vectors` while a list is open and is null otherwise. unordered_map keeps its
    // elements in place when it grows, so the pointer stays good.
    FloatVec* current_ = nullptr;
};

// Collects each matrix as one flat array, row after row, with a row count beside it. Because each
// row is held to its exact width, the array size equals rows times width, which
// MiniNeuralEncoder::load relies on when it maps the arrays as matrices.
class NeuralSax : public PathSax {
  public:
    NeuralSax() : PathSax(std::string(NEURAL_FILE)) {}
    std::unordered_map<std::string, int> word_to_idx;
    std::vector<float> w1, w2;
    long w1_rows = 0, w2_rows = 0;
    bool saw_w1 = false, saw_w2 = false;
    bool trained = false;

  protected:
    void on_open(bool is_array) override {
        if (depth() == 0 && is_array) fail("top level is not an object");
        if (depth() == 1) {
            const std::string& k = pending_key();
            if (k == "word_to_idx" && is_array) fail("'word_to_idx' is not an object");
            if ((k == "W1" || k == "W2") && !is_array) fail("'" + k + "' is not a list");
            if (k == "W1") saw_w1 = true;
            if (k == "W2") saw_w2 = true;
        }
        if (depth() == 2) {
            const std::string& k = frame(1).key;
            if ((k == "W1" || k == "W2") && !is_array) fail("a row of '" + k + "' is not a list");
            // One counter serves both matrices, since only one row can be open at a time.
            if (k == "W1" || k == "W2") row_len_ = 0;
            if (k == "word_to_idx") fail("an index in 'word_to_idx' is not a number");
        }
        if (depth() >= 3 && (frame(1).key == "W1" || frame(1).key == "W2")) fail("nested rows");
    }
    void on_close(bool is_array) override {
        if (depth() != 2 || !is_array) return;
        const std::string& k = frame(1).key;
        // -1 marks a list under some other key, which is skipped. Both weight matrices are checked
        // against their column count: 512 for W1, 340 for W2.
        const long want = k == "W1" ? NEURAL_HIDDEN : k == "W2" ? NEURAL_DIM : -1;
        if (want < 0) return;
        if (row_len_ != want) {
            fail("a row of '" + k + "' has " + std::to_string(row_len_) + " values, expected " +
                 std::to_string(want));
        }
        (k == "W1" ? w1_rows : w2_rows) += 1;
        if (k == "W1" && w1_rows > NEURAL_VOCAB)
            fail("'W1' has more than " + std::to_string(NEURAL_VOCAB) + " rows");
        if (k == "W2" && w2_rows > NEURAL_HIDDEN)
            fail("'W2' has more than " + std::to_string(NEURAL_HIDDEN) + " rows");
    }
    bool number(double v) override {
        if (depth() == 1 &&
            (pending_key() == "W1" || pending_key() == "W2" || pending_key() == "word_to_idx")) {
            return fail("'" + pending_key() + "' has the wrong kind");
        }
        if (depth() == 3 && frame(1).key == "W1") {
            // The counter is tested before it is raised: values 1 to 512 see 0 to 511 and pass,
            // and the 513th sees 512 and is refused before it is stored.
            if (row_len_++ >= NEURAL_HIDDEN) return fail("a row of 'W1' is too long");
            w1.push_back(static_cast<float>(v));
        } else if (depth() == 3 && frame(1).key == "W2") {
            if (row_len_++ >= NEURAL_DIM) return fail("a row of 'W2' is too long");
            w2.push_back(static_cast<float>(v));
        } else if (depth() == 2 && frame(1).key == "word_to_idx") {
            // An index must be a whole number from 0 up: 7 and 7.0 pass, while -1 and 2.5 are
            // refused.
            if (v < 0 || v != static_cast<double>(static_cast<long>(v)))
                return fail("a bad index in 'word_to_idx'");
            // The cap keeps the conversion within int: 3000000000 is stored as 1000000000, still
            // far above NEURAL_VOCAB.
            word_to_idx[pending_key()] = static_cast<int>(std::min<double>(v, 1e9));
        } else if (depth() == 2 && (frame(1).key == "W1" || frame(1).key == "W2")) {
            return fail("a row of '" + frame(1).key + "' is not a list");
        }
        return true;
    }
    bool scalar(const json& v) override {
        if (depth() == 1 && pending_key() == "trained") {
            if (!v.is_boolean()) return fail("'trained' is not a boolean");
            trained = v.get<bool>();
            return true;
        }
        if (depth() == 1 &&
            (pending_key() == "W1" || pending_key() == "W2" || pending_key() == "word_to_idx")) {
            if (v.is_null() && pending_key() != "word_to_idx") return true;  // absent weights
            return fail("'" + pending_key() + "' has the wrong kind");
        }
        if (depth() >= 2 && (frame(1).key == "W1" || frame(1).key == "W2" || frame(1).key == "word_to_idx")) {
            return fail("non-numeric value in '" + frame(1).key + "'");
        }
        return true;
    }

  private:
    long row_len_ = 0;
};

void append_float(std::string& out, float v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(text);
    // JSON readers that keep kinds should read these back as floats.
    if (text.find_first_of(".eE") == std::string_view::npos && text != "inf" && text != "-inf" &&
        text != "nan") {
        out.append(".0");
    }
}

std::string json_string(const std::string& s) {
    return common::dumps(common::Json(s), {.ensure_ascii = false});
}

}  // namespace

// Parses into a separate object and moves the maps over only after run has returned, so an
// exception leaves the current vectors and idf in place.
bool PPMISVDEncoder::load(const std::filesystem::path& dir) {
    const auto path = dir / PPMI_FILE;
    if (!std::filesystem::exists(path)) return false;
    PpmiSax sax;
    sax.run(path);
    vectors = std::move(sax.vectors);
    idf = std::move(sax.idf);
    built = true;
    return true;
}

// Builds a new map and swaps it in at the end, so entries from an earlier load do not survive.
// Values that are not lists are skipped and items that are not strings are dropped: {"a": ["b",
// 1], "c": "d"} becomes a -> [b].
bool PPMISVDEncoder::load_synonyms(const std::filesystem::path& dir) {
    const auto path = dir / SYNONYM_FILE;
    if (!std::filesystem::exists(path)) return false;
    const auto text = common::read_text(path);
    if (!text) throw std::runtime_error(std::string(SYNONYM_FILE) + ": cannot be read");
    common::Json j;
    try {
        j = common::parse_json(*text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(SYNONYM_FILE) + ": " + e.what());
    }
    if (!j.is_object()) throw std::runtime_error(std::string(SYNONYM_FILE) + ": top level is not an object");
    std::unordered_map<std::string, std::vector<std::string>> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (!it.value().is_array()) continue;
        auto& list = out[it.key()];
        for (const auto& s : it.value()) {
            if (s.is_string()) list.push_back(s.get<std::string>());
        }
    }
    synonyms = std::move(out);
    return true;
}

// Writes the layout PpmiSax reads back. Words come out in hash map order, so equal contents may
// give differently ordered files. The text is assembled in memory first and handed over in one
// write.
void save_word_vectors(const PPMISVDEncoder& enc, const std::filesystem::path& dir) {
    std::string out = "{\"vectors\": {";
    bool first = true;
    for (const auto& [word, vec] : enc.vectors) {
        if (!first) out += ", ";
        first = false;
        out += json_string(word) + ": [";
        for (std::size_t i = 0; i < vec.size(); ++i) {
            if (i) out += ", ";
            append_float(out, vec[i]);
        }
        out += "]";
    }
    out += "}, \"idf\": {";
    first = true;
    for (const auto& [word, v] : enc.idf) {
        if (!first) out += ", ";
        first = false;
        out += json_string(word) + ": " + common::dumps(common::Json(v));
    }
    out += "}}";
    common::ensure_dir(dir);
    common::write_atomic(dir / PPMI_FILE, out, 0600);
}

// Checks in two stages: NeuralSax checks each row while streaming, and the tests here check what
// needs the whole file. The encoder's members change only after all of these tests.
bool MiniNeuralEncoder::load(const std::filesystem::path& dir) {
    const auto path = dir / NEURAL_FILE;
    if (!std::filesystem::exists(path)) return false;
    NeuralSax sax;
    sax.run(path);
    // A missing key, a null and an empty list all leave the row count at zero, so they all mean
    // that there are no weights.
    const bool has_w1 = sax.w1_rows > 0, has_w2 = sax.w2_rows > 0;
    if (has_w1 != has_w2)
        throw std::runtime_error(std::string(NEURAL_FILE) + ": only one of 'W1' and 'W2' is present");
    // W2 must have one row for each hidden unit. W1 may have fewer than NEURAL_VOCAB rows, which
    // is why only its indexes are checked below.
    if (has_w2 && sax.w2_rows != NEURAL_HIDDEN) {
        throw std::runtime_error(std::string(NEURAL_FILE) + ": 'W2' has " + std::to_string(sax.w2_rows) +
                                 " rows, expected " + std::to_string(NEURAL_HIDDEN));
    }
    for (const auto& [word, idx] : sax.word_to_idx) {
        // With 8000 rows in W1, index 9000 is refused because it has no row. Index 12000 passes
        // this test, being outside the NEURAL_VOCAB range altogether.
        if (has_w1 && idx < NEURAL_VOCAB && idx >= sax.w1_rows) {
            throw std::runtime_error(std::string(NEURAL_FILE) + ": index " + std::to_string(idx) + " of '" +
                                     word + "' has no row in 'W1'");
        }
    }
    word_to_idx = std::move(sax.word_to_idx);
    trained = sax.trained;
    if (has_w1) {
        // The Map only views the parser's buffer; the assignment copies the values, so w_ does not
        // depend on `sax` after it is gone.
        w_->w1 = Eigen::Map<RowMatrixF>(sax.w1.data(), sax.w1_rows, NEURAL_HIDDEN);
        w_->w2 = Eigen::Map<RowMatrixF>(sax.w2.data(), NEURAL_HIDDEN, NEURAL_DIM);
    } else if (!word_to_idx.empty()) {
        // A vocabulary without weights gets the fixed-seed draw, so each load of such a file gives
        // the same network.
        init_weights();
    } else {
        // An empty vocabulary makes the network third all zeros whatever the weights: no draw.
        w_->w1.resize(0, 0);
        w_->w2.resize(0, 0);
    }
    return true;
}

// One generator fills W1 and then W2, so changing the order, a shape or the seed changes the
// numbers drawn. The spreads are sqrt(2 / 10000), about 0.0141, and sqrt(2 / 512) = 0.0625. W1
// gets all NEURAL_VOCAB rows however small the vocabulary is, so each index below that limit has a
// row.
void MiniNeuralEncoder::init_weights() {
    common::MT19937 rng(42);
    const double d1 = std::sqrt(2.0 / NEURAL_VOCAB), d2 = std::sqrt(2.0 / NEURAL_HIDDEN);
    w_->w1.resize(NEURAL_VOCAB, NEURAL_HIDDEN);
    for (Eigen::Index i = 0; i < w_->w1.size(); ++i)
        w_->w1.data()[i] = static_cast<float>(rng.gauss(0.0, d1));
    w_->w2.resize(NEURAL_HIDDEN, NEURAL_DIM);
    for (Eigen::Index i = 0; i < w_->w2.size(); ++i)
        w_->w2.data()[i] = static_cast<float>(rng.gauss(0.0, d2));
}

// Writes the layout NeuralSax reads, one list per matrix row. Matrices without rows are written as
// empty lists, which load takes as absent weights.
void save_network(const MiniNeuralEncoder& net, const std::filesystem::path& dir) {
    std::string out = "{\"word_to_idx\": {";
    bool first = true;
    for (const auto& [word, idx] : net.word_to_idx) {
        if (!first) out += ", ";
        first = false;
        out += json_string(word) + ": " + std::to_string(idx);
    }
    out += "}";
    const auto& w = net.weights();
    for (const auto* m : {&w.w1, &w.w2}) {
        // Comparing addresses tells which matrix this pass writes, and so which key it goes under.
        out += m == &w.w1 ? ", \"W1\": [" : ", \"W2\": [";
        for (Eigen::Index r = 0; r < m->rows(); ++r) {
            out += r ? ", [" : "[";
            for (Eigen::Index c = 0; c < m->cols(); ++c) {
                if (c) out += ", ";
                append_float(out, (*m)(r, c));
            }
            out += "]";
        }
        out += "]";
    }
    out += std::string(", \"trained\": ") + (net.trained ? "true" : "false") + "}";
    common::ensure_dir(dir);
    common::write_atomic(dir / NEURAL_FILE, out, 0600);
}

}  // namespace pipeline::brain::v3
