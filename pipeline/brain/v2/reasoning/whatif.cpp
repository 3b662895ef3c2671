/*
 * Turns a hypothesis into a list of predicted effects on known procedures. analyze() picks the
 * procedures whose name parts or tags equal a word of the hypothesis, then expands them level by
 * level: each description made at one level can become a trigger of the next, and the wording of
 * the trigger decides the impact. The finished result goes into the history and running totals
 * under the mutex. compare_scenarios() runs through analyze(), so its runs count there too.
 */
#include "pipeline/brain/v2/reasoning/whatif.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;

namespace {

spdlog::logger& whatif_log() { return common::logger("cognara.v2.whatif"); }

// These are searched as substrings, not whole words, so "removed" matches through "remove". That
// also finds Thai words, which are written without spaces between them.
constexpr std::array<std::string_view, 7> NEGATIVE_WORDS = {"break", "ลบ",    "delete", "remove",
                                                            "ยก",    "เปลี่ยน", "ผิด"};
constexpr std::array<std::string_view, 6> POSITIVE_WORDS = {"ปรับปรุง", "เพิ่ม",      "ดี",
                                                            "add",    "optimize", "improve"};
// Bounds the fan-out, since each level multiplies by the number of relevant procedures: 10 of them
// give 10 consequences at depth 1 and 10 × 10 at depth 2.
constexpr std::size_t MAX_RELEVANT = 10;

template <std::size_t N>
bool has_any(const std::string& text, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

}  // namespace

Json Consequence::to_dict() const {
    // Rounding happens only in the JSON; the struct keeps the full value.
    return {{"description", description},
            {"probability", common::py_round(probability, 3)},
            {"impact", impact},
            {"depth", depth},
            {"source_procedure", source_procedure}};
}

std::string WhatIfResult::summary() const {
    const auto count = [this](std::string_view impact) {
        return std::count_if(consequences.begin(), consequences.end(),
                             [&](const Consequence& c) { return c.impact == impact; });
    };
    return "ถ้า " + hypothesis + ": ผลดี " + std::to_string(count("positive")) + ", ผลเสีย " +
           std::to_string(count("negative")) + ", ลึก " + std::to_string(cascade_depth) + " ชั้น";
}

Json WhatIfResult::to_dict() const {
    Json list = Json::array();
    for (const Consequence& c : consequences) list.push_back(c.to_dict());
    return {{"hypothesis", hypothesis},
            {"consequences", std::move(list)},
            {"cascade_depth", cascade_depth},
            {"confidence", common::py_round(confidence, 3)},
            {"summary", summary()}};
}

std::string impact_of_trigger(const std::string& trigger) {
    const std::string low = common::lower(trigger);
    // The order decides mixed wording: "improve and break it" holds words of both lists and comes
    // out negative.
    if (has_any(low, NEGATIVE_WORDS)) return "negative";
    if (has_any(low, POSITIVE_WORDS)) return "positive";
    return "neutral";
}

WhatIfEngine::WhatIfEngine(int max_depth) : max_depth_(max_depth) {}

WhatIfResult WhatIfEngine::analyze(const std::string& hypothesis, const ProcedureMap& procedures,
                                   const store::ConnectionGraph* /*graph*/) {
    const std::vector<std::string> words = common::split(common::lower(hypothesis));
    const std::set<std::string> hyp_words(words.begin(), words.end());
    std::vector<std::string> relevant;
    for (const store::Procedure& p : procedures.records()) {
        // The cap keeps the first matches in the order of records(); later ones are not ranked
        // against them.
        if (relevant.size() >= MAX_RELEVANT) break;
        bool hit = false;
        // A name part must equal a hypothesis word: "merge_sort" matches on "merge" or "sort", not
        // on "merging".
        for (const std::string& part : common::split(common::lower(p.name), "_"))
            hit = hit || hyp_words.count(part) > 0;
        for (const std::string& tag : p.tags) hit = hit || hyp_words.count(common::lower(tag)) > 0;
        if (hit) relevant.push_back(p.name);
    }

    WhatIfResult r;
    r.hypothesis = hypothesis;
    std::vector<std::string> triggers{hypothesis};
    // A max_depth_ of zero or less skips the loop and leaves a result without consequences.
    for (int d = 1; d <= max_depth_; ++d) {
        // Depth 1 gives 0.75 and depth 2 gives 0.5; 0.3 is the floor.
        const double probability = std::max(0.3, 1.0 - 0.25 * d);
        std::vector<std::string> next;
        for (const std::string& trigger : triggers) {
            const std::string impact = impact_of_trigger(trigger);
            for (const std::string& proc : relevant) {
                Consequence c{"การเปลี่ยนแปลง " + proc + " จาก: " + trigger, probability, impact, d, proc};
                // The comparison is strict, so depth 2 with exactly 0.5 passes nothing on and the
                // cascade ends there even when max_depth_ is larger. The description must be
                // copied here, before c is moved away on the next line.
                if (probability > 0.5) next.push_back(c.description);
                r.consequences.push_back(std::move(c));
            }
        }
        // Leaving before the assignment makes cascade_depth the last level that passed triggers
        // on, so consequences of depth 2 can stand beside a cascade_depth of 1.
        if (next.empty()) break;
        r.cascade_depth = d;
        triggers = std::move(next);
    }
    double sum = 0.0;
    for (const Consequence& c : r.consequences) sum += c.probability;
    // The confidence is the mean probability: one relevant procedure gives (0.75 + 0.5) / 2 =
    // 0.625. The empty case avoids dividing zero by zero.
    r.confidence = r.consequences.empty() ? 0.0 : sum / static_cast<double>(r.consequences.size());
    whatif_log().debug("What-if '{}': {} consequences, depth {}", common::cp_prefix(hypothesis, 60),
                       r.consequences.size(), r.cascade_depth);

    // The work above uses locals and max_depth_, so the lock covers just the shared history and
    // totals.
    std::lock_guard lock(mu_);
    ++analyses_;
    consequences_ += r.consequences.size();
    history_.push_back(r);
    // Dropping the oldest result does not lower the totals, which go on counting all analyses.
    if (history_.size() > HISTORY_KEPT) history_.pop_front();
    return r;
}

std::vector<std::pair<std::string, WhatIfResult>> WhatIfEngine::compare_scenarios(
    const std::vector<std::string>& scenarios, const ProcedureMap& procedures) {
    std::vector<std::pair<std::string, WhatIfResult>> out;
    for (const std::string& s : scenarios) {
        // analyze() locks mu_ itself, so this method must not hold it. A repeated scenario is
        // analysed again and counted again.
        WhatIfResult r = analyze(s, procedures);
        const auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == s; });
        if (it != out.end())
            it->second = std::move(r);
        else
            out.emplace_back(s, std::move(r));
    }
    return out;
}

std::vector<WhatIfResult> WhatIfEngine::history() const {
    std::lock_guard lock(mu_);
    return {history_.begin(), history_.end()};
}

Json WhatIfEngine::stats() const {
    std::lock_guard lock(mu_);
    return {{"total_analyses", analyses_},
            {"max_depth", max_depth_},
            {"avg_consequences",
             analyses_ == 0 ? 0.0 : static_cast<double>(consequences_) / static_cast<double>(analyses_)}};
}

}  // namespace pipeline::brain::v2::reasoning
