/*
 * Writes an answer to a topic from stored knowledge. generate puts the caller's items first, adds
 * what gather_knowledge finds in the four stores, has a builder for the chosen structure turn them
 * into blocks, lets weave join these with Thai connecting words, and shortens a text that is far
 * too long. The connector cursors outlive a call, so the same input may be worded differently the
 * next time. They are plain shared integers, so calls on one generator must not overlap. Finished
 * calls add to the totals that stats reports.
 */
#include "pipeline/brain/v2/generate/response_generator.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/log.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/response_generator_detail.h"
#include "pipeline/brain/v2/generate/response_generator_tables.h"

namespace pipeline::brain::v2::generate {

using common::Json;
namespace rt = response_tables;

namespace {

spdlog::logger& response_generator_log() { return common::logger("cognara.v2.response_generator"); }

// Shifts the wanted digits in front of the point, rounds and shifts back: 3.14159 with 2 places
// becomes 314.159, 314 and then 3.14. Halves round away from zero.
double round_to(double v, double places) {
    const double f = std::pow(10.0, places);
    return std::round(v * f) / f;
}

// Tells weave whether a paragraph already opens with a connector of some kind, so that it does not
// get a second one. Two loops are needed because a braced list of pointers must have one element
// type; a connector list whose type changes has to move to a loop that matches it.
bool begins_with_any_connector(const std::string& s) {
    for (const auto* list : {&rt::ADDITION_CONNECTORS, &rt::CONTRAST_CONNECTORS})
        for (auto c : *list)
            if (s.starts_with(c)) return true;
    for (const auto* list : {&rt::SEQUENCE_CONNECTORS, &rt::CAUSE_CONNECTORS, &rt::RESULT_CONNECTORS,
                             &rt::EXAMPLE_CONNECTORS, &rt::CONCLUSION_CONNECTORS})
        for (auto c : *list)
            if (s.starts_with(c)) return true;
    return false;
}

}  // namespace

namespace response_detail {

// Makes a missing key, a null and an item that is not an object look the same to the caller: an
// empty string. Values other than strings are turned into text by py_repr.
std::string field(const Json& item, const char* key) {
    if (!item.is_object()) return "";
    const auto it = item.find(key);
    if (it == item.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    return common::py_repr(*it);
}

// A number stored as a string is not converted; it gives the fallback, as do a boolean and a
// missing key.
double number_field(const Json& item, const char* key, double fallback) {
    if (!item.is_object()) return fallback;
    const auto it = item.find(key);
    return it != item.end() && it->is_number() ? it->get<double>() : fallback;
}

// Replaces {key} marks in one pass. Inserted values are not scanned again, so braces inside them
// stay as they are. With a = "x", "{a} {b}" becomes "x {b}": an unknown key is left in the text,
// and so is a brace that is never closed.
std::string fill(std::string_view tmpl,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string out;
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] == '{') {
            const std::size_t close = tmpl.find('}', i);
            if (close != std::string_view::npos) {
                const std::string_view key = tmpl.substr(i + 1, close - i - 1);
                bool done = false;
                for (const auto& [k, v] : values)
                    if (k == key) {
                        out += v;
                        done = true;
                        break;
                    }
                if (done) {
                    i = close + 1;
                    continue;
                }
            }
        }
        // Copies one byte, even at an unmatched brace, so the search resumes right behind it: with
        // a = "x", "{{a}" gives "{x".
        out += tmpl[i++];
    }
    return out;
}

// Lower-cases the topic and cuts it at spaces, commas and full stops. "C, Data v2.0" gives "data"
// and "v2"; "c" and "0" are dropped as single characters. Working on UTF-32 makes the length test
// count characters, since one Thai letter is already three bytes in UTF-8. Thai written without
// spaces stays one word.
std::vector<std::string> topic_words(std::string_view topic) {
    std::vector<std::string> words;
    std::u32string cur;
    auto flush = [&] {
        if (cur.size() > 1) words.push_back(common::from_u32(cur));
        cur.clear();
    };
    for (char32_t c : common::to_u32(common::lower(topic))) {
        if (common::is_space(c) || c == U',' || c == U'.')
            flush();
        else
            cur.push_back(c);
    }
    // The last word has no separator behind it, so it must be flushed by hand.
    flush();
    return words;
}

}  // namespace response_detail

using response_detail::field;

Json TextBlock::to_dict() const {
    return {{"block_type", block_type}, {"content", content}, {"source", source}, {"confidence", confidence}};
}

Json ResponseStructure::to_dict() const {
    // Starting from an explicit array makes a structure without blocks come out as [] and not as
    // null.
    Json bl = Json::array();
    for (const auto& b : blocks) bl.push_back(b.to_dict());
    return {
        {"structure_type", structure_type}, {"blocks", bl}, {"total_length", total_length}, {"topic", topic}};
}

// The time is rounded in the output alone; the member keeps its full precision for the totals.
Json GenerationResult::to_dict() const {
    return {{"text", text},
            {"structure", structure.to_dict()},
            {"sources_used", sources_used},
            {"generation_time_ms", round_to(generation_time_ms, 2)},
            {"word_count", word_count}};
}

// Counts a run of Latin letters or digits as one word and three Thai characters as one, because
// Thai puts no spaces between words. "AI กับ 2024 ปี" gives 1 + 5 / 3 + 1 = 3, while the
// composer's count_words halves the Thai part and gets 4, so the two counts must not be mixed.
// "abc123" counts as two, since the kind changes.
std::size_t response_word_count(std::string_view text) {
    std::size_t latin = 0, digits = 0, thai = 0;
    char32_t prev_kind = 0;  // 'a' inside a Latin run, 'd' inside a digit run
    for (char32_t c : common::to_u32(text)) {
        char32_t kind = 0;
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))
            kind = U'a';
        else if (c >= U'0' && c <= U'9')
            kind = U'd';
        if (kind == U'a' && prev_kind != U'a') ++latin;
        if (kind == U'd' && prev_kind != U'd') ++digits;
        if (c >= 0x0E00 && c <= 0x0E7F) ++thai;
        prev_kind = kind;
    }
    return latin + thai / 3 + digits;
}

// Keeps the four pointers as given. gather_knowledge and stats use them without a null check, so
// they must be valid for as long as the generator is in use.
ResponseGenerator::ResponseGenerator(store::ProcedureStore* procedures, store::ContrastMemory* contrasts,
                                     store::ConnectionGraph* graph, store::CompressionEngine* compression)
    : procedures_(procedures), contrasts_(contrasts), graph_(graph), compression_(compression) {}

// Hands out connectors in rotation, with a separate cursor for each kind. The offset skips
// entries: in a list of four, cursor 2 and offset 1 give entry 3 and leave the cursor at 4, which
// the next draw wraps to 0. The lists must not be empty because of the modulo, and cursors_ needs
// a slot for each kind.
std::string ResponseGenerator::draw(Kind kind, std::size_t offset) {
    auto pick = [&](const auto& list) {
        std::size_t& cursor = cursors_[static_cast<std::size_t>(kind)];
        const std::size_t idx = (cursor + offset) % list.size();
        cursor = idx + 1;
        return std::string(list[idx]);
    };
    switch (kind) {
        case Kind::SEQUENCE:
            return pick(rt::SEQUENCE_CONNECTORS);
        case Kind::ADDITION:
            return pick(rt::ADDITION_CONNECTORS);
        case Kind::CONTRAST:
            return pick(rt::CONTRAST_CONNECTORS);
        case Kind::CAUSE:
            return pick(rt::CAUSE_CONNECTORS);
        case Kind::RESULT:
            return pick(rt::RESULT_CONNECTORS);
        case Kind::EXAMPLE:
            return pick(rt::EXAMPLE_CONNECTORS);
        case Kind::CONCLUSION:
            return pick(rt::CONCLUSION_CONNECTORS);
    }
    return "";
}

// Collects matches from procedures, contrasts, graph and patterns as JSON items of a common shape:
// name, description, source, confidence and type. The fixed confidences rank the kinds of match,
// from 0.9 for a procedure name down to 0.6 for a graph neighbour; a pattern brings its own.
std::vector<Json> ResponseGenerator::gather_knowledge(const std::string& topic) const {
    const auto words = response_detail::topic_words(topic);
    // The words are already in lower case, so callers must lower the text they pass. Without words
    // nothing matches.
    auto holds_word = [&](const std::string& text) {
        for (const auto& w : words)
            if (text.find(w) != std::string::npos) return true;
        return false;
    };
    std::vector<Json> items;
    for (const auto& p : procedures_->procedures()) {
        const bool by_name = holds_word(common::lower(p.name));
        bool by_tag = false;
        // A tag must equal a whole word, whereas a name need only contain one. If both match, the
        // name decides and the confidence is 0.9.
        for (const auto& t : p.tags)
            if (std::find(words.begin(), words.end(), common::lower(t)) != words.end()) by_tag = true;
        if (!by_name && !by_tag) continue;
        items.push_back({{"name", p.name},
                         {"description", p.description},
                         {"source", "procedure:" + p.name},
                         {"confidence", by_name ? 0.9 : 0.7},
                         {"type", "procedure"},
                         {"params", p.params},
                         {"steps_count", p.steps.size()},
                         {"domain", p.domain}});
    }
    for (const auto& [concept_name, c] : contrasts_->contrasts) {
        if (!holds_word(common::lower(concept_name))) continue;
        for (const auto& m : c.correct)
            items.push_back({{"name", "วิธีที่ถูก: " + m.name},
                             {"description", m.reason},
                             {"source", "contrast:" + concept_name},
                             {"confidence", 0.85},
                             {"type", "contrast_correct"}});
        for (const auto& m : c.wrong)
            items.push_back({{"name", "วิธีที่ผิด: " + m.name},
                             {"description", m.reason},
                             {"source", "contrast:" + concept_name},
                             {"confidence", 0.8},
                             {"type", "contrast_wrong"}});
    }
    for (const auto& w : words) {
        const store::GraphNode* node = graph_->get_by_name(w);
        if (!node) continue;
        for (const auto& [nb, link] : graph_->neighbors(node->node_id, std::nullopt, "both"))
            items.push_back(
                {{"name", nb.name},
                 {"description", "เกี่ยวข้องกับ " + w + " (" + std::string(store::name_of(link)) + ")"},
                 {"source", "graph:" + w + "->" + nb.name},
                 {"confidence", 0.6},
                 {"type", "graph_connection"}});
    }
    if (auto pat = compression_->find_pattern_for(words))
        items.push_back({{"name", pat->name},
                         {"description", pat->description},
                         {"source", "pattern:" + pat->name},
                         {"confidence", pat->confidence},
                         {"type", "pattern"},
                         {"method", pat->method}});
    // The stable sort keeps items of equal confidence in the order in which they were collected,
    // so results do not shuffle between runs.
    std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
        return response_detail::number_field(a, "confidence", 0.0) >
               response_detail::number_field(b, "confidence", 0.0);
    });
    return items;
}

// Turns blocks into paragraphs separated by blank lines. Empty blocks are skipped and do not count
// as a body position; types other than body, contrast and example pass through unchanged.
std::string ResponseGenerator::weave(const std::vector<TextBlock>& blocks) {
    std::vector<std::string> paragraphs;
    std::size_t body_pos = 0;
    for (const auto& b : blocks) {
        if (b.content.empty()) continue;
        std::string content = b.content;
        if (b.block_type == "body") {
            // The first body paragraph opens without a connector. The growing offset adds to the
            // moving cursor: from cursor 0 the next three paragraphs take entries 0, 2 and 5,
            // wrapped to the list's length.
            if (body_pos > 0 && !begins_with_any_connector(content))
                content = draw(Kind::ADDITION, body_pos - 1) + " " + content;
            ++body_pos;
        } else if (b.block_type == "contrast") {
            // The draw comes before the check, so the cursor moves on even when the content
            // already starts with this connector.
            const std::string c = draw(Kind::CONTRAST, 0);
            if (!content.starts_with(c)) content = c + " " + content;
        } else if (b.block_type == "example") {
            const std::string c = draw(Kind::EXAMPLE, 0);
            if (!content.starts_with(c) && !content.starts_with("ตัวอย่าง")) content = c + " " + content;
        }
        paragraphs.push_back(std::move(content));
    }
    return common::join(paragraphs, "\n\n");
}

GenerationResult ResponseGenerator::generate(const std::string& topic, const std::string& intent_type,
                                             const std::vector<Json>& knowledge_items, int target_words,
                                             const std::string& structure_type) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<Json> all = knowledge_items;
    for (auto& item : gather_knowledge(topic)) all.push_back(std::move(item));

    std::string structure = structure_type;
    // An explicit structure is used as given; the intent matters for "auto" alone. It is compared
    // in lower case, and most names have a number string as an alternative. An explanation becomes
    // an essay from three items on and a step-by-step text below that.
    if (structure == "auto") {
        const std::string intent = common::lower(intent_type);
        if (intent == "explain" || intent == "12")
            structure = all.size() >= 3 ? "essay" : "step_by_step";
        else if (intent == "compare" || intent == "15")
            structure = "comparison";
        else if (intent == "define" || intent == "13")
            structure = "definition";
        else if (intent == "how_to" || intent == "16" || intent == "code" || intent == "11")
            structure = "step_by_step";
        else if (intent == "list" || intent == "14")
            structure = "list";
        else if (intent == "narrative")
            structure = "narrative";
        else
            structure = "essay";
    }
    std::vector<TextBlock> blocks;
    if (structure == "list")
        blocks = list(topic, all);
    else if (structure == "comparison")
        blocks = comparison(topic, all);
    else if (structure == "step_by_step")
        blocks = step_by_step(topic, all);
    else if (structure == "definition")
        blocks = definition(topic, all);
    else
        blocks = essay(topic, all);  // a narrative, and any other name, is written as an essay

    std::string text = weave(blocks);
    const double target = static_cast<double>(target_words);
    // The cut starts above 1.5 times the target but keeps up to 1.3 times, so a slight excess is
    // left alone. With target 100 and paragraphs of 60, 50, 40 and 30 words, the total of 180
    // triggers it; 60 + 50 = 110 fits, 150 does not, and two paragraphs remain.
    if (static_cast<double>(response_word_count(text)) > 1.5 * target) {
        const auto paragraphs = common::split(text, "\n\n");
        // The first paragraph is kept however long it is, so the cut cannot empty the answer.
        std::vector<std::string> kept{paragraphs.front()};
        std::size_t running = response_word_count(paragraphs.front());
        for (std::size_t i = 1; i < paragraphs.size(); ++i) {
            const std::size_t n = response_word_count(paragraphs[i]);
            // Stops at the first paragraph that does not fit, even if a later one would, so the
            // kept text is an unbroken beginning.
            if (static_cast<double>(running + n) > 1.3 * target) break;
            kept.push_back(paragraphs[i]);
            running += n;
        }
        text = common::join(kept, "\n\n");
    }

    GenerationResult r;
    // Counted again after the cut, so the result and the totals describe the text that is
    // returned.
    r.word_count = response_word_count(text);
    // Lists each source once, in block order. This must run before the blocks are moved into the
    // result below.
    for (const auto& b : blocks)
        if (!b.source.empty() &&
            std::find(r.sources_used.begin(), r.sources_used.end(), b.source) == r.sources_used.end())
            r.sources_used.push_back(b.source);
    r.structure.structure_type = structure;
    r.structure.topic = topic;
    r.structure.total_length = common::cp_length(text);
    r.structure.blocks = std::move(blocks);
    r.text = std::move(text);
    r.generation_time_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++generations_;
    total_words_ += r.word_count;
    total_time_ms_ += r.generation_time_ms;
    response_generator_log().info("Generated {}: {} words, {} blocks, {:.1f} ms", structure, r.word_count,
                                  r.structure.blocks.size(), r.generation_time_ms);
    return r;
}

// The averages are guarded against a zero count and stay 0.0 until the first generate. The store
// sizes are read at the time of the call.
Json ResponseGenerator::stats() const {
    const double n = static_cast<double>(generations_);
    return {
        {"generations", generations_},
        {"total_words_generated", total_words_},
        {"total_time_ms", round_to(total_time_ms_, 2)},
        {"avg_words_per_generation", generations_ ? round_to(static_cast<double>(total_words_) / n, 1) : 0.0},
        {"avg_time_ms", generations_ ? round_to(total_time_ms_ / n, 2) : 0.0},
        {"procedures_available", procedures_->count()},
        {"contrasts_available", contrasts_->count()},
        {"graph_nodes", graph_->node_count()},
        {"compression_patterns", compression_->patterns.size()}};
}

}  // namespace pipeline::brain::v2::generate
