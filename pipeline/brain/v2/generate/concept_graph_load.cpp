// Loading concept_graph.json. The file holds up to 500,000 edges; a parsed document of that size takes
// several times the memory of the text and most of the load time, so the file is read as a stream of
// parse events straight into the graph's maps. The accepted shape is the one the graph writes: an object
// with "freq" (word to count), "edges" (objects with "a", "b" and "w") and an optional "total_docs";
// other keys are skipped, anything else makes the file damaged.

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/fs.h"
#include "common/log.h"
#include "pipeline/brain/v2/generate/concept_graph.h"

namespace pipeline::brain::v2::generate {
namespace {

// Looks the logger up by name at each call, so this file keeps no logger pointer of its own.
spdlog::logger& concept_graph_load_log() { return common::logger("cognara.v2.generative_engine"); }

using Sax = nlohmann::json_sax<common::Json>;

// Takes parse events one at a time and fills the maps directly. stack_ records which kind of
// container is open and key_ the latest key, and the handlers decide by those two. A handler that
// returns false stops the parse, with the reason left in error.
class GraphReader final : public Sax {
  public:
    std::map<std::string, int64_t> freq;
    WordPairCounts cooc;
    int64_t total_docs = 0;
    std::string error;

    // True once the whole document was the expected shape.
    bool complete() const { return done_ && seen_freq_ && seen_edges_; }

    bool null() override { return other_value(); }
    bool boolean(bool) override { return other_value(); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v), v); }
    // The parser reports non-negative integers here and negative ones through number_integer, so
    // an ordinary count such as 12 takes this route.
    bool number_unsigned(number_unsigned_t v) override {
        return number(static_cast<double>(v), static_cast<int64_t>(v));
    }
    // A count written as a decimal loses its fraction, so 3.7 becomes 3; an edge weight uses the
    // untouched double.
    bool number_float(number_float_t v, const string_t&) override {
        return number(v, static_cast<int64_t>(v));
    }
    bool string(string_t& v) override {
        if (top() == Ctx::edge && (key_ == "a" || key_ == "b")) {
            (key_ == "a" ? edge_a_ : edge_b_) = std::move(v);
            (key_ == "a" ? has_a_ : has_b_) = true;
            return true;
        }
        return other_value();
    }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override {
        if (stack_.empty()) return push(Ctx::top);
        switch (top()) {
            case Ctx::skip:
                return push(Ctx::skip);
            case Ctx::top:
                if (key_ == "freq") {
                    // Set when the object opens, so an empty "freq": {} still counts as present.
                    seen_freq_ = true;
                    return push(Ctx::freq);
                }
                if (key_ == "edges" || key_ == "total_docs")
                    return fail("\"" + key_ + "\" has the wrong type");
                return push(Ctx::skip);
            case Ctx::freq:
                return fail("a word count is not a number");
            case Ctx::edges:
                // The flags are cleared for each edge; otherwise an edge without "w" would pass on
                // the strength of the previous one.
                has_a_ = has_b_ = has_w_ = false;
                return push(Ctx::edge);
            case Ctx::edge:
                if (edge_key()) return fail("an edge field has the wrong type");
                return push(Ctx::skip);
        }
        return fail("unexpected object");
    }

    bool start_array(std::size_t) override {
        if (stack_.empty()) return fail("not an object");
        switch (top()) {
            case Ctx::skip:
                return push(Ctx::skip);
            case Ctx::top:
                if (key_ == "edges") {
                    seen_edges_ = true;
                    return push(Ctx::edges);
                }
                if (key_ == "freq" || key_ == "total_docs")
                    return fail("\"" + key_ + "\" has the wrong type");
                return push(Ctx::skip);
            case Ctx::edges:
                return fail("an edge is not an object");
            case Ctx::edge:
                if (edge_key()) return fail("an edge field has the wrong type");
                return push(Ctx::skip);
            case Ctx::freq:
                return fail("a word count is not a number");
        }
        return fail("unexpected array");
    }

    bool key(string_t& k) override {
        // Inside a skipped value no handler consults key_, so its keys are dropped.
        if (top() != Ctx::skip) key_ = std::move(k);
        return true;
    }

    bool end_object() override {
        const Ctx ended = top();
        stack_.pop_back();
        if (ended == Ctx::edge) {
            if (!has_a_ || !has_b_ || !has_w_) return fail("an edge lacks \"a\", \"b\" or \"w\"");
            // Pairs are keyed in sorted order, so {"a":"sea","b":"fish"} is stored under (fish,
            // sea). A pair listed twice, in either order, keeps the last weight.
            if (edge_b_ < edge_a_) std::swap(edge_a_, edge_b_);
            cooc[{std::move(edge_a_), std::move(edge_b_)}] = edge_w_;
        }
        // The stack empties when the root object closes, which is what complete() waits for.
        if (stack_.empty()) done_ = true;
        return true;
    }

    bool end_array() override {
        stack_.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        return fail(ex.what());
    }

  private:
    enum class Ctx { top, freq, edges, edge, skip };

    // An empty stack reads as skip so that string() can ask without a check of its own;
    // other_value() then rejects a root that is a plain value.
    Ctx top() const { return stack_.empty() ? Ctx::skip : stack_.back(); }
    bool push(Ctx c) {
        stack_.push_back(c);
        return true;
    }
    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }
    bool edge_key() const { return key_ == "a" || key_ == "b" || key_ == "w"; }

    // Any value that is neither a number nor a text an edge needs.
    bool other_value() {
        if (stack_.empty()) return fail("not an object");
        switch (top()) {
            case Ctx::top:
                if (key_ == "freq" || key_ == "edges" || key_ == "total_docs") {
                    return fail("\"" + key_ + "\" has the wrong type");
                }
                return true;
            case Ctx::freq:
                return fail("a word count is not a number");
            case Ctx::edges:
                return fail("an edge is not an object");
            case Ctx::edge:
                // An extra field such as "note": true is ignored, while a null "w" or a number for
                // "a" stops the load.
                return edge_key() ? fail("an edge field has the wrong type") : true;
            case Ctx::skip:
                return true;
        }
        return true;
    }

    // Receives each number in two forms: d serves edge weights, i serves word counts and
    // total_docs.
    bool number(double d, int64_t i) {
        if (stack_.empty()) return fail("not an object");
        switch (top()) {
            case Ctx::top:
                if (key_ == "total_docs") {
                    total_docs = i;
                    return true;
                }
                return other_value();
            case Ctx::freq:
                freq[key_] = i;
                return true;
            case Ctx::edge:
                if (key_ == "w") {
                    edge_w_ = d;
                    has_w_ = true;
                    return true;
                }
                return other_value();
            default:
                return other_value();
        }
    }

    std::vector<Ctx> stack_;
    std::string key_;
    std::string edge_a_, edge_b_;
    double edge_w_ = 0.0;
    bool has_a_ = false, has_b_ = false, has_w_ = false;
    bool seen_freq_ = false, seen_edges_ = false, done_ = false;
};

}  // namespace

bool ConceptGraph::load(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload does not throw; a failed check is treated like a missing file.
    if (!std::filesystem::exists(path, ec)) return false;
    // Everything is read into this local object, so the graph keeps its former contents when the
    // file turns out damaged halfway.
    GraphReader reader;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("unreadable");
        const bool ok = common::Json::sax_parse(in, &reader);
        if (!ok || !reader.complete()) {
            // An empty reason means the text parsed without complaint but a required key was
            // absent.
            throw std::runtime_error(reader.error.empty() ? "\"freq\" or \"edges\" missing" : reader.error);
        }
    } catch (const std::exception& ex) {
        concept_graph_load_log().warn("ConceptGraph load failed: {}", ex.what());
        // The stream was closed when the try block was left, so the file is no longer open here
        // when it is moved.
        common::move_aside(path);
        return false;
    }
    doc_freq_ = std::move(reader.freq);
    cooc_ = std::move(reader.cooc);
    total_docs_ = reader.total_docs;
    // The reader fills no neighbour links, so they are derived again once the new counts are in
    // place.
    reweigh();
    // An empty "freq" loads successfully and returns true, yet leaves the graph marked as not
    // built.
    built_ = !doc_freq_.empty();
    concept_graph_load_log().info("ConceptGraph loaded: {} nodes, {} edges", n_nodes(), n_edges());
    return true;
}

}  // namespace pipeline::brain::v2::generate
