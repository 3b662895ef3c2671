/*
 * Counts how sentence types follow one another in answers, then walks those counts at random to
 * plan the sentence types of a new paragraph. build() adds to the member counts, save() writes
 * them as JSON and load() replaces them from such a file, so one of build() or load() has to
 * supply data before generate_flow() can use anything learned. Until then a fixed flow per intent
 * stands in. The transition map and its order list must name the same pairs, because readers walk
 * the list and look the counts up in the map.
 */
#include "pipeline/brain/v2/generate/flow_model.h"

#include <algorithm>
#include <chrono>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/generative_text.h"

namespace pipeline::brain::v2::generate {
namespace {

spdlog::logger& flow_model_log() { return common::logger("cognara.v2.generative_engine"); }

constexpr std::string_view kArrow = "→";

// Stands in when nothing learned applies. The rows hold four types, so a request for more than
// four still yields four, and an intent without its own row, such as "define", takes the last one.
std::vector<std::string> default_flow(const std::string& intent) {
    if (intent == "explain") return {"definition", "elaboration", "example", "summary"};
    if (intent == "compare") return {"definition", "comparison", "contrast", "summary"};
    if (intent == "cause") return {"general", "cause", "elaboration", "summary"};
    if (intent == "how") return {"general", "sequence", "example", "summary"};
    if (intent == "creative") return {"general", "elaboration", "example", "general"};
    return {"general", "elaboration", "example", "summary"};
}

// First type of a learned walk, which can differ from the default flow: "compare" starts with
// "comparison" here but with "definition" there.
std::string starter_for(const std::string& intent) {
    if (intent == "explain" || intent == "define") return "definition";
    if (intent == "compare") return "comparison";
    if (intent == "cause") return "cause";
    if (intent == "how") return "sequence";
    return "general";
}

// Most common first; ties keep their map order.
std::vector<std::pair<std::string, int64_t>> most_common(const std::map<std::string, int64_t>& counts) {
    std::vector<std::pair<std::string, int64_t>> v(counts.begin(), counts.end());
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return v;
}

}  // namespace

common::Json FlowModel::build(const std::vector<common::Json>& entries, std::size_t max_entries) {
    auto t0 = std::chrono::steady_clock::now();
    // The limit applies to entries looked at, not to entries counted: an answer skipped below as
    // too short still uses up a place.
    std::size_t n = std::min(entries.size(), max_entries);
    for (std::size_t i = 0; i < n; ++i) {
        std::string answer = entry_field(entries[i], "answer");
        if (common::cp_length(answer) < 40) continue;
        auto sentences = split_sentences(answer);
        if (sentences.size() < 2) continue;
        std::vector<std::string> types;
        for (const auto& s : sentences) types.push_back(sentence_type(s));
        ++total_;
        ++starters_[types.front()];
        ++enders_[types.back()];
        // Pairs are neighbours, so three types such as definition, example, summary add two
        // transitions.
        for (std::size_t k = 0; k + 1 < types.size(); ++k) {
            auto key = std::make_pair(types[k], types[k + 1]);
            // The post-increment yields the old count, so a pair new to the map joins the order
            // list at the same moment. A listed pair absent from the map would make at() throw in
            // generate_flow() and save().
            if (transitions_[key]++ == 0) transition_order_.push_back(key);
        }
    }
    common::Json top = common::Json::array();
    auto starters = most_common(starters_);
    for (std::size_t k = 0; k < starters.size() && k < 5; ++k) top.push_back({starters[k].first, starters[k].second});
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    common::Json stats = {{"transitions", transitions_.size()}, {"total_analyzed", total_},
                          {"top_starters", top}, {"elapsed_s", common::py_round(elapsed, 2)}};
    flow_model_log().info("FlowModel built: {}", common::dumps(stats, {.ensure_ascii = false}));
    return stats;
}

int64_t FlowModel::transition(const std::string& a, const std::string& b) const {
    auto it = transitions_.find({a, b});
    return it == transitions_.end() ? 0 : it->second;
}

std::vector<std::string> FlowModel::generate_flow(const std::string& intent, std::mt19937_64& rng,
                                                  std::size_t n) const {
    auto cut = [n](std::vector<std::string> v) {
        if (v.size() > n) v.resize(n);
        return v;
    };
    if (transitions_.empty()) return cut(default_flow(intent));
    auto successors = [&](const std::string& type) {
        std::vector<std::pair<std::string, int64_t>> out;
        for (const auto& key : transition_order_)
            if (key.first == type) out.emplace_back(key.second, transitions_.at(key));
        return out;
    };
    std::string current = starter_for(intent);
    // The intent's own starter may never have been followed by anything in the data. The walk then
    // begins at the most frequent learned starter, with ties going to the alphabetically first
    // type.
    if (successors(current).empty()) {
        if (starters_.empty()) return cut(default_flow(intent));
        current = most_common(starters_).front().first;
    }
    std::vector<std::string> flow{current};
    for (std::size_t step = 1; step < n; ++step) {
        auto next = successors(current);
        // A type that was only seen at the end of answers has no successor, so the flow may come
        // out shorter than n.
        if (next.empty()) break;
        double total = 0;
        for (const auto& [t, c] : next) total += static_cast<double>(c);
        // Weighted draw: the successor whose running sum first reaches r wins. With counts 3 and 1
        // the total is 4, so r = 2.5 picks the first and r = 3.2 the second, giving odds of three
        // to one.
        double r = std::uniform_real_distribution<double>(0.0, total)(rng);
        double run = 0;
        std::string chosen = next.front().first;
        for (const auto& [t, c] : next) {
            run += static_cast<double>(c);
            if (run >= r) {
                chosen = t;
                break;
            }
        }
        flow.push_back(chosen);
        current = chosen;
    }
    // The closing summary survives only if the walk stopped before n. With n = 4, a three-type
    // walk gains it as its fourth type, while a full four-type walk gets a fifth that cut()
    // removes again.
    if (flow.size() >= 3 && flow.back() != "summary") flow.push_back("summary");
    return cut(flow);
}

void FlowModel::save(const std::filesystem::path& path) const {
    common::Json tr = common::Json::object();
    // Both types share one JSON key, such as "cause→summary", which load() splits at the same
    // arrow.
    for (const auto& key : transition_order_)
        tr[key.first + std::string(kArrow) + key.second] = transitions_.at(key);
    common::Json st = common::Json::object(), en = common::Json::object();
    for (const auto& [t, c] : starters_) st[t] = c;
    for (const auto& [t, c] : enders_) en[t] = c;
    common::Json doc = {{"transitions", tr}, {"starters", st}, {"enders", en}, {"total", total_}};
    common::write_atomic(path, common::dumps(doc, {.ensure_ascii = false, .indent = 1}), 0600);
}

bool FlowModel::load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    try {
        auto text = common::read_text(path);
        if (!text) throw std::runtime_error("unreadable");
        common::Json doc = common::parse_json(*text);
        if (!doc.is_object()) throw std::runtime_error("not an object");
        // Gathered in locals first, so a transition, starter or ender count that is not a number
        // throws before the members change.
        decltype(transitions_) transitions;
        decltype(transition_order_) order;
        // Named copies are needed because items() refers to the object it is called on and must
        // not outlive it. A missing section reads as empty instead of failing the load.
        const common::Json tr = doc.value("transitions", common::Json::object());
        const common::Json st = doc.value("starters", common::Json::object());
        const common::Json en = doc.value("enders", common::Json::object());
        if (!tr.is_object() || !st.is_object() || !en.is_object()) throw std::runtime_error("misshapen counts");
        for (const auto& [key, count] : tr.items()) {
            auto parts = common::split(key, kArrow);
            if (parts.size() != 2) continue;  // a key must name exactly two types
            auto k = std::make_pair(parts[0], parts[1]);
            if (!transitions.count(k)) order.push_back(k);
            transitions[k] = count.get<int64_t>();
        }
        std::map<std::string, int64_t> starters, enders;
        for (const auto& [t, c] : st.items()) starters[t] = c.get<int64_t>();
        for (const auto& [t, c] : en.items()) enders[t] = c.get<int64_t>();
        transitions_ = std::move(transitions);
        transition_order_ = std::move(order);
        starters_ = std::move(starters);
        enders_ = std::move(enders);
        total_ = doc.value("total", int64_t{0});
    } catch (const std::exception& ex) {
        flow_model_log().warn("FlowModel load failed: {}", ex.what());
        // Moves the unusable file out of the way. A file that does not exist returned false
        // earlier, without a warning.
        common::move_aside(path);
        return false;
    }
    return true;
}

}  // namespace pipeline::brain::v2::generate
