// Helpers shared by the stage operations and by other engines, and the installation of the stages.
#include <cmath>
#include <deque>
#include <shared_mutex>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/schema.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_support.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_tables.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"

namespace pipeline::brain::v2::thinking {

using common::Json;

namespace {

// Plain ASCII ranges, so the bytes of a multi-byte UTF-8 character never match, whatever the
// locale.
bool latin_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The signs after the first letter keep names such as "c++17" or "node.js" in one piece.
bool latin_rest(char c) {
    return latin_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '#' || c == '.';
}

// Word characters as the house regular expressions see them: letters and digits of any script and the
// underscore, but not combining marks (Thai vowel and tone marks).
bool is_word_char(char32_t c) {
    if (c == U'_') return true;
    // The Thai block is settled entirely here and never reaches is_alnum. What neither test names,
    // such as the baht sign U+0E3F, is not a word character.
    if (c >= 0x0E00 && c <= 0x0E7F) {
        if (c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E)) return false;
        return (c >= 0x0E01 && c <= 0x0E30) || c == 0x0E32 || c == 0x0E33 || (c >= 0x0E40 && c <= 0x0E46) ||
               (c >= 0x0E50 && c <= 0x0E59);
    }
    return common::is_alnum(c);
}

// The code point ending at byte `end` (exclusive) or starting at `start`.
char32_t cp_before(std::string_view s, std::size_t end) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. For a three-byte Thai
    // letter ending at byte 3, i goes 2, 1, 0 and the whole letter is decoded.
    std::size_t i = end;
    while (i > 0) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) break;
    }
    auto u = common::to_u32(s.substr(i, end - i));
    return u.empty() ? 0 : u.front();
}
char32_t cp_at(std::string_view s, std::size_t start) {
    // The lead byte gives the sequence length. `start` must lie inside the text; substr shortens a
    // sequence cut off by the end.
    std::size_t len = 1;
    const auto b = static_cast<unsigned char>(s[start]);
    if (b >= 0xF0) len = 4;
    else if (b >= 0xE0) len = 3;
    else if (b >= 0xC0) len = 2;
    auto u = common::to_u32(s.substr(start, len));
    return u.empty() ? 0 : u.front();
}

}  // namespace

std::vector<std::string> latin_terms(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!latin_start(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && latin_rest(text[j])) ++j;
        // A lone letter is dropped: "use C++ or C" gives "use", "C++" and "or".
        if (j - i >= 2) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Case-sensitive: callers bring both sides to the same case first if case should not matter. A hit
// at either edge of the text needs no neighbour there.
bool contains_whole_word(std::string_view text, std::string_view word) {
    if (word.empty()) return false;
    // A rejected hit only moves the search on by one byte, so a later one can still count. For
    // "cat" in "concat cat", the hit at 3 fails because "n" precedes it, and the hit at 7 is
    // accepted.
    for (std::size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
        const std::size_t end = pos + word.size();
        if (pos > 0 && is_word_char(cp_before(text, pos))) continue;
        if (end < text.size() && is_word_char(cp_at(text, end))) continue;
        return true;
    }
    return false;
}

double thai_text_share(std::string_view text) { return common::thai_share(text); }

// ASCII letters over non-blank code points, with Thai marks counting as code points of their own:
// "AI คือ" gives 2 / 5 = 0.4. Blank text divides by 1 and gives 0.
double english_share(std::string_view text) {
    std::size_t non_blank = 0;
    for (char32_t c : common::to_u32(text))
        if (!common::is_space(c)) ++non_blank;
    return static_cast<double>(common::ascii_letter_count(text)) /
           static_cast<double>(non_blank == 0 ? 1 : non_blank);
}

std::string number_text(double x) {
    // Whole numbers lose their decimal part: 3.0 becomes "3", while 2.5 goes to float_text. Below
    // 1e15 the cast to long long is in range and a double still holds every integer exactly.
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15)
        return std::to_string(static_cast<long long>(x));
    return common::float_text(x);
}

bool is_relevant(const std::string& question, const std::string& answer) {
    std::string q = common::lower(question);
    // Replaced by a blank, not by nothing, so the words on either side do not run together.
    for (std::string_view w : stage_tables::RELEVANCE_REMOVALS) q = common::replace_all(q, w, " ");
    const std::string a = common::lower(answer);
    bool any = false;
    for (const std::string& chunk : common::split(q)) {
        if (common::cp_length(chunk) < 2) continue;
        any = true;
        // Six code points are enough, so other forms of a word still match: "programming" is cut
        // to "progra", which is found in "programs".
        if (a.find(common::cp_prefix(chunk, 6)) != std::string::npos) return true;
    }
    // With no chunk of two or more characters left there is nothing to judge by, and the answer
    // passes.
    return !any;
}

// Finds a start node for each keyword, walks outgoing links breadth first for at most two hops,
// and words the first paths found. The graph must not change meanwhile, since node pointers are
// held during the walk; the overload taking an engine sees to the lock.
std::optional<std::string> graph_inference_chain(const store::ConnectionGraph& graph,
                                                 const std::vector<std::string>& keywords) {
    std::vector<std::int64_t> starts;
    for (const std::string& kw : keywords) {
        const std::string k = common::lower(kw);
        for (const store::GraphNode& node : graph.nodes()) {
            if (common::lower(node.name).find(k) != std::string::npos) {
                starts.push_back(node.node_id);
                // One node per keyword: the first in graph order whose name contains it.
                break;
            }
        }
    }
    if (starts.empty()) return std::nullopt;
    struct Walk {
        std::int64_t at;
        std::vector<std::string> path;  // node, "(link)", node, ...
    };
    std::vector<std::vector<std::string>> paths;
    // The limit of three paths is shared by both starts, so the second is walked only if the first
    // left room.
    for (std::size_t s = 0; s < starts.size() && s < 2 && paths.size() < 3; ++s) {
        const store::GraphNode* start = graph.get_node(starts[s]);
        if (!start) continue;
        std::deque<Walk> queue{{start->node_id, {start->name}}};
        // Holds the start too, so a cycle cannot lead back to it and each node is reached once per
        // start.
        std::vector<std::int64_t> seen{start->node_id};
        while (!queue.empty() && paths.size() < 3) {
            Walk w = std::move(queue.front());
            queue.pop_front();
            // A path has 1 element at the start, 3 after one hop and 5 after two, so two-hop walks
            // are not extended. The queue is ordered by length, so everything behind this one is
            // at least as long and the loop can end.
            if (w.path.size() > 3) break;
            for (const auto& [to, type] : graph.outgoing(w.at)) {
                if (std::find(seen.begin(), seen.end(), to) != seen.end()) continue;
                const store::GraphNode* next = graph.get_node(to);
                if (!next) continue;
                seen.push_back(to);
                Walk n{to, w.path};
                n.path.push_back("(" + std::string(store::name_of(type)) + ")");
                n.path.push_back(next->name);
                // Every node reached adds a path, so A to B is kept as well as A to B to C.
                paths.push_back(n.path);
                queue.push_back(std::move(n));
                if (paths.size() >= 3) break;
            }
        }
    }
    if (paths.empty()) return std::nullopt;
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < paths.size() && i < 2; ++i) {
        std::vector<std::string> names;
        // Node names sit at even positions; the step of two leaves out the link types between
        // them.
        for (std::size_t j = 0; j < paths[i].size(); j += 2) names.push_back(paths[i][j]);
        shown.push_back(common::join(names, " → "));
    }
    return "จากความรู้ที่เกี่ยวข้อง: " + common::join(shown, " | ");
}

std::optional<std::string> graph_inference_chain(const reasoning::ReasoningEngine& engine,
                                                 const std::vector<std::string>& keywords) {
    if (!engine.graph()) return std::nullopt;
    // Held until the text is built, because the walk reads nodes through pointers into the graph.
    // The returned string is independent of it.
    std::shared_lock lock(engine.store_mutex());
    return graph_inference_chain(*engine.graph(), keywords);
}

void install_stages(ThinkingPipeline& pipeline) {
    // The stages keep this raw pointer, so the pipeline must stay at the same address and alive
    // for as long as a stage can run.
    const ThinkingPipeline* p = &pipeline;
    pipeline.set_stage("retrieve", [p](ThinkingContext& c) { return retrieve_stage(*p, c); });
    pipeline.set_stage("infer", [p](ThinkingContext& c) { return infer_stage(*p, c); });
    pipeline.set_stage("chain", [p](ThinkingContext& c) { return chain_stage(*p, c); });
    pipeline.set_stage("compose", [p](ThinkingContext& c) { return compose_stage(*p, c); });
    pipeline.set_stage("decompose", [p](ThinkingContext& c) { return decompose_stage(*p, c); });
    pipeline.set_stage("search", [p](ThinkingContext& c) { return search_stage(*p, c); });
    pipeline.set_stage("teacher", [p](ThinkingContext& c) { return teacher_stage(*p, c); });
}

namespace stage_detail {

spdlog::logger& stage_log() { return common::logger("cognara.v2.thinking_pipeline"); }

// One source per title, in the given order and with duplicates kept.
store::ReplyProvenance composed_of_entries(const std::vector<std::string>& titles) {
    std::vector<store::ReplyProvenance> sources;
    for (const std::string& t : titles) sources.push_back(store::ReplyProvenance::knowledge(t, t));
    return store::ReplyProvenance::composed(std::move(sources));
}

// The method carries the reason, such as "no_results", and answer and confidence keep their
// defaults. Elapsed time is read here, so call it as the stage ends.
StageResult failure(const std::string& stage, const StageTimer& timer, std::string method, Json metadata) {
    StageResult r;
    r.stage = stage;
    r.method = std::move(method);
    r.metadata = std::move(metadata);
    r.elapsed_ms = timer.elapsed_ms();
    return r;
}

// Can return a failure, so callers must look at the result's success flag, as sourced() does
// before it sets a provenance.
StageResult success(const std::string& stage, const StageTimer& timer, std::string answer, double confidence,
                    std::string method, std::vector<std::string> sources, Json metadata) {
    // "I have no data on this" found by any stage is no answer: the stage failed.
    if (reasoning::is_no_data_reply(answer)) return failure(stage, timer, "no_data", std::move(metadata));
    StageResult r;
    r.stage = stage;
    r.success = true;
    r.answer = std::move(answer);
    r.confidence = confidence;
    r.method = std::move(method);
    r.sources = std::move(sources);
    r.metadata = std::move(metadata);
    r.elapsed_ms = timer.elapsed_ms();
    return r;
}

// An empty string is returned as a value, not as nullopt, so callers that need text must test for
// both.
std::optional<std::string> text_field(const Json& item, std::string_view key) {
    if (!item.is_object()) return std::nullopt;
    auto it = item.find(std::string(key));
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Integers are accepted and converted; a number written as a string is not.
std::optional<double> number_field(const Json& item, std::string_view key) {
    if (!item.is_object()) return std::nullopt;
    auto it = item.find(std::string(key));
    if (it == item.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::vector<Json> checked_search(const SearchFn& fn, const std::string& text, int top_n) {
    std::vector<Json> out;
    // The callback's order is kept. top_n is only passed on to it; the count is not cut here.
    for (Json& item : fn(text, top_n))
        if (number_field(item, "_search_score")) out.push_back(std::move(item));
    return out;
}

double score_of(const Json& item) { return number_field(item, "_search_score").value_or(0.0); }

std::string title_of(const Json& item) {
    // An empty title counts as missing and falls through to the question.
    if (auto t = text_field(item, "title"); t && !t->empty()) return *t;
    return text_field(item, "question").value_or("");
}

// Unlike text_field it keeps numbers, lists and maps, as JSON text. Null is tested first, or it
// would come out as the word "null".
std::string answer_of(const Json& item) {
    if (!item.is_object()) return "";
    auto it = item.find("answer");
    if (it == item.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : common::dumps(*it);
}

}  // namespace stage_detail
}  // namespace pipeline::brain::v2::thinking
