/*
 * Learns sentence skeletons from answers, hands them out by sentence type and keeps them in a JSON
 * file. `build` filters and splits the answers and passes each skeleton to `add`, which merges
 * equal templates; afterwards it sorts and trims every type. The readers rely on that sorting,
 * since `add` alone appends at the end. A map holds the patterns and a separate list the order in
 * which types were first met; both must always contain the same types.
 */
#include "pipeline/brain/v2/generate/pattern_bank.h"

#include <algorithm>
#include <chrono>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/generative_text.h"

namespace pipeline::brain::v2::generate {
namespace {

spdlog::logger& pattern_bank_log() { return common::logger("cognara.v2.generative_engine"); }

}  // namespace

// A known template only gains frequency: adding it with 2 and then 3 leaves one entry with 5. The
// linear search also covers what earlier builds or a loaded file put there.
void PatternBank::add(const std::string& type, const std::string& templ, int64_t frequency) {
    auto [it, fresh] = patterns_.try_emplace(type);
    if (fresh) order_.push_back(type);
    for (auto& p : it->second) {
        if (p.templ == templ) {
            p.frequency += frequency;
            return;
        }
    }
    // A new template starts with the neutral quality 0.5, the same value `load` assumes when the
    // field is missing.
    it->second.push_back({templ, type, frequency, 0.5});
}

// Adds to what the bank already holds, so the returned totals cover earlier content as well, not
// just this call.
common::Json PatternBank::build(const std::vector<common::Json>& entries, std::size_t max_entries) {
    auto t0 = std::chrono::steady_clock::now();
    std::size_t n = std::min(entries.size(), max_entries);
    for (std::size_t i = 0; i < n; ++i) {
        std::string answer = entry_field(entries[i], "answer");
        // Lengths are in code points, not bytes, so Thai text is measured by the same limits as
        // Latin text.
        if (common::cp_length(answer) < 20) continue;
        for (const auto& raw : split_sentences(answer)) {
            std::string s = common::strip(raw);
            std::size_t len = common::cp_length(s);
            if (len < 10 || len > 200) continue;
            auto skel = extract_skeleton(s);
            if (!skel) continue;
            // Counts every skeleton found, including repeats that `add` merges, so this figure can
            // exceed the number of patterns.
            ++extracted_;
            add(sentence_type(s), *skel);
        }
    }
    std::size_t total = 0;
    for (auto& [type, list] : patterns_) {
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.frequency > b.frequency; });
        // Must follow the sort, so that the least frequent patterns are the ones dropped. A
        // dropped template that turns up in a later build starts counting from nothing.
        if (list.size() > kMaxPatternsPerType) list.resize(kMaxPatternsPerType);
        total += list.size();
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    common::Json stats = {{"types", patterns_.size()}, {"total_patterns", total}, {"total_extracted", extracted_},
                          {"elapsed_s", common::py_round(elapsed, 2)}};
    pattern_bank_log().info("PatternBank built: {}", common::dumps(stats, {.ensure_ascii = false}));
    return stats;
}

// Returns copies of the leading entries, fewer than `top_k` if the type has fewer, and an empty
// list for an unknown type.
std::vector<LearnedPattern> PatternBank::get_patterns(const std::string& type, std::size_t top_k) const {
    auto it = patterns_.find(type);
    if (it == patterns_.end()) return {};
    std::vector<LearnedPattern> out(it->second.begin(),
                                    it->second.begin() + static_cast<std::ptrdiff_t>(std::min(top_k, it->second.size())));
    return out;
}

// Walks the running sum until it reaches a draw between 0 and the total. With frequencies 3 and 1,
// a draw up to 3 picks the first pattern and one above 3 the second.
std::optional<LearnedPattern> PatternBank::get_random_pattern(const std::string& type, std::mt19937_64& rng) const {
    auto it = patterns_.find(type);
    if (it == patterns_.end() || it->second.empty()) return std::nullopt;
    double total = 0;
    for (const auto& p : it->second) total += static_cast<double>(p.frequency);
    double r = std::uniform_real_distribution<double>(0.0, total)(rng);
    double run = 0;
    for (const auto& p : it->second) {
        run += static_cast<double>(p.frequency);
        if (run >= r) return p;
    }
    return it->second.front();
}

// Writes the types in first-met order. `at` would throw for a type listed in `order_` but absent
// from the map.
void PatternBank::save(const std::filesystem::path& path) const {
    common::Json doc = common::Json::object();
    for (const auto& type : order_) {
        common::Json list = common::Json::array();
        for (const auto& p : patterns_.at(type))
            list.push_back({{"template", p.templ}, {"freq", p.frequency}, {"quality", p.avg_quality}});
        doc[type] = std::move(list);
    }
    common::write_atomic(path, common::dumps(doc, {.ensure_ascii = false, .indent = 1}), 0600);
}

// A missing file returns false and is no error. The content is read into local containers and
// moved into the bank only once all of it has parsed, so a bad file leaves the current patterns as
// they were. The extraction count is neither stored nor changed.
bool PatternBank::load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    try {
        auto text = common::read_text(path);
        if (!text) throw std::runtime_error("unreadable");
        common::Json doc = common::parse_json(*text);
        if (!doc.is_object()) throw std::runtime_error("not an object");
        std::map<std::string, std::vector<LearnedPattern>> patterns;
        std::vector<std::string> order;
        for (const auto& [type, list] : doc.items()) {
            // Creates the entry even for an empty list, which keeps the map and the order list in
            // step.
            auto& dest = patterns[type];
            order.push_back(type);
            for (const auto& p : list)
                dest.push_back({p.at("template").get<std::string>(), type, p.value("freq", int64_t{1}),
                                p.value("quality", 0.5)});
        }
        patterns_ = std::move(patterns);
        order_ = std::move(order);
    } catch (const std::exception& ex) {
        pattern_bank_log().warn("PatternBank load failed: {}", ex.what());
        common::move_aside(path);
        return false;
    }
    return true;
}

}  // namespace pipeline::brain::v2::generate
