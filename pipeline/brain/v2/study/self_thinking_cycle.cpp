// One cycle of the self-thinking engine: the memory ceiling, the assessment and its three steps, the web
// lookup and the ingest of what it found.

#include <algorithm>
#include <numeric>

#include "common/fs.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/ingest_gate.h"
#include "pipeline/brain/v3/learned_file.h"
#include "pipeline/brain/v2/knowledge/knowledge_compressor.h"
#include "pipeline/brain/v2/koopman/attractor_landscape.h"
#include "pipeline/brain/v2/koopman/free_energy.h"
#include "pipeline/brain/v2/koopman/neuromodulator.h"
#include "pipeline/brain/v2/koopman/predictive_coding.h"
#include "pipeline/brain/v2/reasoning/causal_engine.h"
#include "pipeline/brain/v2/reasoning/curiosity.h"
#include "pipeline/brain/v2/study/self_thinking_internal.h"
#include "pipeline/brain/v2/study/self_thinking_tables.h"
#include "pipeline/brain/v2/study/web_lookup.h"

namespace pipeline::brain::v2::study {

using common::Json;
namespace fs = std::filesystem;
namespace v3 = pipeline::brain::v3;

namespace {

// Bytes in one GiB. The memory check turns a KiB reading into GiB with it: 13631488 KiB times
// 1024, divided by this, is 13.0.
constexpr double GIB = 1073741824.0;
constexpr double SURPRISE_BELOW = 0.5;
// ingest() does no trimming of its own and leaves that to append_learned_answers(), so the cap
// published in the header has to match the one in learned_file.h. A mismatch stops the build.
static_assert(SelfThinkingEngine::MAX_LEARNED == v3::LEARNED_FILE_MAX_ENTRIES, "one cap for the learned file");

// Runs a collaborator step; its failure only skips it.
template <class Fn>
void guarded(const char* what, Fn&& fn) {
    // Whatever fn did before it threw stays done. Steps that report an action therefore push it
    // after the call that may fail, so a failed step claims nothing.
    try {
        fn();
    } catch (const std::exception& e) {
        self_thinking_log().debug("SelfThinking {} error: {}", what, e.what());
    }
}

}  // namespace

// A missing search function, a throwing one and one that finds nothing all give an empty list.
// Callers cannot tell them apart, so a failed search counts as no evidence and may lead on to the
// web.
std::vector<Json> SelfThinkingEngine::Core::search(const std::string& text, int top_n) const {
    if (!c.search_fn) return {};
    try {
        return result_maps(c.search_fn(text, top_n));
    } catch (const std::exception& e) {
        self_thinking_log().debug("SelfThinking search error: {}", e.what());
        return {};
    }
}

// An injected lookup replaces the child program and its options entirely. An exception on either
// path becomes "no answer", so the investigation carries on with what it has.
std::optional<WebAnswer> SelfThinkingEngine::Core::web_lookup(const std::string& query) {
    try {
        if (o.web_lookup) return o.web_lookup(query);
        WebLookupOptions w;
        // The project root is the folder holding the data folder.
        w.root = fs::absolute(c.data_dir).parent_path();
        // The token ties the child to the engine's stop request, so a stop does not have to wait
        // out lookup_timeout_s.
        w.stop = stop_token();
        w.program = o.lookup_program;
        w.timeout_s = o.lookup_timeout_s;
        return run_web_lookup(query, w).answer;
    } catch (const std::exception& e) {
        self_thinking_log().debug("SelfThinking web lookup error: {}", e.what());
        return std::nullopt;
    }
}

// Puts one question and answer through the gate and, if it passes, appends it to the learned file.
// The two locks are taken one after the other, not nested, so the file write does not hold up the
// gate. A failure is logged and the entry dropped; the caller is not told.
void SelfThinkingEngine::Core::ingest(const std::string& question, const std::string& answer) {
    auto& log = self_thinking_log();
    // The texts are repaired here, once, and both the gate and the file entry are fed from this
    // map, so what was judged is what gets stored.
    const Json entry{{"question", common::sanitize_utf8(question)},
                     {"answer", common::sanitize_utf8(answer)},
                     {"source", "self_thinking_web"},
                     {"timestamp", o.clock()}};
    {
        std::lock_guard lock(gate_mu);
        // The gate is built on the first ingest and then kept, so its memory of earlier questions
        // carries over between cycles. After a failed construction gate_failed skips further
        // tries, and the entry is dropped at the null check below.
        if (!gate && !gate_failed) {
            try {
                gate = std::make_unique<knowledge::IngestGate>();
            } catch (const std::exception& e) {
                gate_failed = true;
                log.debug("IngestGate not available: {}", e.what());
            }
        }
        if (!gate) return;
        try {
            // An empty result means the gate kept nothing of this single entry, for instance
            // because it has already taken the same question.
            if (gate->ingest({entry}, "self_thinking_web", false).empty()) return;
        } catch (const std::exception& e) {
            log.debug("SelfThinking ingest gate error: {}", e.what());
            return;
        }
    }
    std::lock_guard lock(learned_mu);
    try {
        // The answer engine's own reader and writer of this file; a damaged file is set aside first.
        v3::LearnedAnswer learned;
        learned.question = entry["question"].get<std::string>();
        learned.answer = entry["answer"].get<std::string>();
        learned.timestamp = entry["timestamp"].get<double>();
        v3::append_learned_answers(learned_path, {learned});
        log.info("SelfThinking ingested web knowledge: '{}'", common::cp_prefix(question, 40));
    } catch (const std::exception& e) {
        log.debug("SelfThinking learned save failed: {}", e.what());
    }
}

bool SelfThinkingEngine::Core::cycle() {
    if (o.peak_rss) {
        std::optional<int64_t> kib;
        // A reader that throws is treated like one without a value: kib stays empty and the cycle
        // runs.
        try {
            kib = o.peak_rss();
        } catch (const std::exception&) {
        }
        if (kib) {
            const double gb = double(*kib) * 1024.0 / GIB;
            // The comparison is strict, so a peak of exactly the limit still runs. The default
            // reader gives a high-water mark, which does not fall during the life of the process,
            // so once it is over the limit later cycles are skipped too.
            if (gb > o.rss_limit_gb) {
                self_thinking_log().debug("SelfThinking skip: RSS {:.1f}GB > {:.1f}GB limit", gb, o.rss_limit_gb);
                return false;
            }
        }
    }
    // Counted after the memory check, so skipped cycles use up no number, and before assess(),
    // whose fallback reads the counter: the third counted cycle sees 3.
    const int64_t n = ++cycles;
    const std::string state = assess();
    std::optional<SelfInsight> insight;
    if (state == "confused") insight = investigate_surprise(n);
    else if (state == "moderate") insight = explore_gaps(n);
    else insight = consolidate(n);
    // An investigation with nothing to report leaves no insight, yet the cycle stays counted and
    // the result is still true.
    if (insight) record(std::move(*insight));
    return true;
}

// Asks its sources in order of preference, and the first with something to say decides alone: the
// free-energy status, then the mean of up to 20 recent prediction errors, then the cycle counter.
// Without a calculator, errors of 0.2 and 0.6 average 0.4, which is "moderate" and leads to
// explore_gaps().
std::string SelfThinkingEngine::Core::assess() const {
    if (c.free_energy) {
        const std::string status = c.free_energy->report().status;
        if (status == "confused") return "confused";
        if (status == "learning") return "moderate";
        // A status other than the two above counts as stable and leads to consolidation.
        return "stable";
    }
    if (c.predictive) {
        const std::vector<double> errors = c.predictive->recent_errors(20);
        // With no errors recorded yet there is no mean to take (the division would be by zero), so
        // the counter below decides.
        if (!errors.empty()) {
            const double avg = std::accumulate(errors.begin(), errors.end(), 0.0) / double(errors.size());
            if (avg > 0.5) return "confused";
            if (avg > 0.3) return "moderate";
            return "stable";
        }
    }
    // Without measurements, one cycle in three explores and the other two consolidate.
    return cycles.load() % 3 == 0 ? "moderate" : "stable";
}

// Picks the cached question with the lowest confidence, collects evidence from memory, then the
// web, then the causal engine, and feeds the first piece back to the predictor. Without a
// predictor, a weak entry or a readable question there is no insight.
std::optional<SelfInsight> SelfThinkingEngine::Core::investigate_surprise(int64_t cycle_id) {
    if (!c.predictive) return std::nullopt;
    std::vector<koopman::Prediction> low;
    try {
        low = c.predictive->low_confidence(SURPRISE_BELOW);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (low.empty()) return std::nullopt;
    // Lowest confidence first; the stable sort leaves ties in the order the predictor gave them.
    // The front entry is the one investigated.
    std::stable_sort(low.begin(), low.end(), [](const auto& a, const auto& b) { return a.confidence < b.confidence; });
    if (low.size() > 5) low.resize(5);
    // The cache key is a digest; only an entry that kept its question can be searched for.
    const std::string query = low.front().question;
    if (query.empty()) return std::nullopt;

    SelfInsight ins;
    ins.cycle_id = cycle_id;
    ins.trigger = "surprise";
    ins.timestamp = o.clock();
    ins.hypothesis = "High prediction error for: " + common::cp_prefix(query, 80);
    const std::vector<Json> results = search(query, 3);
    for (std::size_t i = 0; i < results.size() && i < 3; ++i) {
        const std::string a = common::cp_prefix(result_answer(results[i]), 100);
        // Answers of ten code points or fewer are too short to count as evidence, so they do not
        // keep the web lookup below from running.
        if (common::cp_length(a) > 10) ins.evidence.push_back(a);
    }
    // The web is a fallback for an empty memory here, and this lookup is not charged to
    // web_queries_per_cycle, which explore_gaps() uses.
    if (ins.evidence.empty() && config_snapshot().value("web_research", true)) {
        if (auto web = web_lookup(query)) {
            ins.evidence.push_back("web: " + common::cp_prefix(web->answer, 200));
            ingest(query, web->answer);
        }
    }
    if (c.causal) {
        guarded("causal", [&] {
            if (!c.causal->ready()) return;
            // The WHY intent is passed explicitly because a surprising question need not be worded
            // as a causal one; explore_gaps() leaves the intent to the engine.
            const auto [answer, confidence] = c.causal->answer(query, std::string("WHY"));
            if (!answer.empty()) ins.evidence.push_back("causal: " + common::cp_prefix(answer, 100));
        });
    }
    ins.action_taken = "investigated_surprise";
    // Confidence starts at 0, so this gives 0.3 with evidence and 0.1 without. Of the two, 0.3
    // passes the 0.2 floor that consolidate() sets for distilling a rule.
    ins.confidence = std::max(ins.confidence, ins.evidence.empty() ? 0.1 : 0.3);
    if (!ins.evidence.empty() && common::cp_length(ins.evidence.front()) > 10)
        guarded("prediction update", [&] { c.predictive->update(query, ins.evidence.front(), 0.3, {}); });
    return ins;
}

// Chooses what to explore: the user's study topics first, then the curiosity scan, then random
// probe topics. An empty or failed scan yields an empty list and does not fall back to the probes.
std::vector<std::string> SelfThinkingEngine::Core::gap_topics() {
    std::vector<std::string> gaps;
    bool auto_curiosity = true;
    {
        std::lock_guard lock(config_mu);
        const Json& topics = config["study_topics"];
        if (topics.is_array() && !topics.empty()) {
            const std::size_t n = topics.size();
            const std::size_t take = std::min<std::size_t>(3, n);
            // Takes up to three topics from study_index on, wrapping at the end. With four topics
            // and index 0 it takes 0, 1, 2 and moves the index to 3; the next call takes 3, 0, 1
            // and moves it to 2. As take is at most n, no position comes twice in one batch.
            for (std::size_t i = 0; i < take; ++i) {
                const Json& t = topics[(study_index + i) % n];
                // A non-text item becomes an empty string, which keeps its place in the rotation
                // and is skipped by explore_gaps().
                gaps.push_back(t.is_string() ? t.get<std::string>() : std::string());
            }
            study_index = (study_index + take) % n;
            return gaps;
        }
        auto_curiosity = config.value("auto_curiosity", true);
    }
    if (auto_curiosity && c.curiosity) {
        // The scan takes the store lock itself, for its own duration only.
        guarded("curiosity", [&] {
            for (const auto& g : c.curiosity->scan_gaps(3)) gaps.push_back(g.question);
        });
        return gaps;
    }
    std::vector<std::string_view> pool(tables::PROBE_TOPICS.begin(), tables::PROBE_TOPICS.end());
    // The generator changes with each draw, so the shuffle runs under its lock. Shuffling a copy
    // and taking the front gives three different positions of the table, which must hold at least
    // three.
    std::lock_guard lock(rng_mu);
    std::shuffle(pool.begin(), pool.end(), rng);
    for (std::size_t i = 0; i < 3; ++i) gaps.emplace_back(pool[i]);
    return gaps;
}

// Searches memory, the causal engine and, within the budget, the web for up to three topics, and
// sums what they find into one insight. Evidence and filled grow together, so filled == 0 also
// means there is no evidence.
std::optional<SelfInsight> SelfThinkingEngine::Core::explore_gaps(int64_t cycle_id) {
    const std::vector<std::string> gaps = gap_topics();
    const Json config_now = config_snapshot();
    int64_t budget = web_budget_of(config_now);
    const bool web = config_now.value("web_research", true);

    SelfInsight ins;
    ins.cycle_id = cycle_id;
    ins.trigger = "gap";
    ins.timestamp = o.clock();
    int filled = 0;
    for (std::size_t g = 0; g < gaps.size() && g < 3; ++g) {
        const std::string& text = gaps[g];
        if (text.empty()) continue;
        // Overwritten per topic, so the insight names the last non-empty one, while its evidence
        // comes from the whole batch.
        ins.hypothesis = "Gap: " + common::cp_prefix(text, 80);
        const std::vector<Json> results = search(text, 3);
        for (std::size_t i = 0; i < results.size() && i < 2; ++i) {
            const std::string a = common::cp_prefix(result_answer(results[i]), 100);
            if (common::cp_length(a) > 10) {
                ins.evidence.push_back(a);
                ++filled;
            }
        }
        if (c.causal) {
            // No intent: the engine detects whether the gap is a causal question at all.
            guarded("causal", [&] {
                if (!c.causal->ready()) return;
                const auto [answer, confidence] = c.causal->answer(text);
                if (!answer.empty()) {
                    ins.evidence.push_back("inferred: " + common::cp_prefix(answer, 100));
                    ++filled;
                }
            });
        }
        // busy is read again for each topic, so a pause in mid-cycle holds back further lookups.
        // The budget is charged before the call, so a lookup that finds nothing uses it up as
        // well.
        if (web && !busy.load() && budget > 0) {
            --budget;
            if (auto found = web_lookup(text)) {
                ins.evidence.push_back("web: " + common::cp_prefix(found->answer, 200));
                ++filled;
                ingest(text, found->answer);
            }
        }
    }
    ins.action_taken = "explored_" + std::to_string(gaps.size()) + "_gaps_filled_" + std::to_string(filled);
    // Each find adds 0.1 up to 0.5: two give 0.2, just enough for consolidate() to distil from,
    // and six are capped at 0.5.
    ins.confidence = std::min(0.5, 0.1 * filled);
    if (!ins.evidence.empty() && c.landscape)
        for (std::size_t g = 0; g < gaps.size() && g < 2; ++g)
            if (!gaps[g].empty()) guarded("landscape", [&] { c.landscape->activate(gaps[g]); });
    if (filled == 0) return std::nullopt;
    return ins;
}

// Runs the upkeep steps one by one, each guarded, so a failing one does not hold back the next.
// The insight exists if at least one step recorded an action; the compressor and neuromodulator
// steps record none.
std::optional<SelfInsight> SelfThinkingEngine::Core::consolidate(int64_t cycle_id) {
    SelfInsight ins;
    ins.cycle_id = cycle_id;
    ins.trigger = "consolidation";
    ins.timestamp = o.clock();
    std::vector<std::string> actions;

    if (c.compressor)
        guarded("compressor", [&] {
            // Its result carries counts, not rule texts, so a run records no action.
            if (c.compressor->should_compress()) c.compressor->compress();
        });
    std::function<std::size_t()> recompress;
    {
        // The function is copied under the lock and called outside it, so a long recompression
        // does not block set_compressed_index().
        std::lock_guard lock(index_mu);
        recompress = recompress_index;
    }
    if (recompress)
        guarded("index recompress", [&] {
            const std::size_t merged = recompress();
            if (merged > 0) actions.push_back("recompressed_" + std::to_string(merged) + "_keywords");
        });
    if (c.predictive)
        guarded("cache save", [&] {
            c.predictive->save_to_disk();
            actions.push_back("saved_cache");
        });
    if (c.neuro)
        guarded("neuromodulator", [&] {
            koopman::NeuroUpdate u;
            u.success = true;
            c.neuro->update(u);
        });

    std::vector<SelfInsight> recent;
    {
        // Works on a copy of the newest ten insights, so the lock is not held while rules are
        // built and appended.
        std::lock_guard lock(insights_mu);
        const std::size_t from = insights.size() > 10 ? insights.size() - 10 : 0;
        recent.assign(insights.begin() + static_cast<long>(from), insights.end());
    }
    bool no_rules = false;
    {
        std::lock_guard lock(rules_mu);
        no_rules = rules.empty();
    }
    // no_rules was read once, before the loop, so one pass can distil several rules even though
    // the first append ends the empty state.
    if (no_rules && recent.size() >= 3) {
        for (const SelfInsight& past : recent) {
            if (past.evidence.empty() || past.confidence < 0.2) continue;
            const std::string head = common::cp_prefix(past.hypothesis, 100);
            std::vector<std::string> parts;
            for (std::size_t i = 0; i < past.evidence.size() && i < 2; ++i)
                parts.push_back(common::cp_prefix(past.evidence[i], 60));
            const std::string tail = common::join(parts, "; ");
            if (head.empty() || tail.empty()) continue;
            const std::string rule = "[" + (past.trigger.empty() ? std::string("observation") : past.trigger) + "] " +
                                     head + " → " + tail;
            // A rule that append_rule() turns down appears neither in the insight nor in its
            // actions.
            if (append_rule(rule, "insight_distill", true)) {
                ins.new_rules.push_back(rule);
                actions.push_back("distilled_insight_rule");
            }
        }
    }

    if (cycle_id % 10 == 0)
        guarded("keyword association", [&] {
            std::vector<std::string> topics;
            {
                std::lock_guard lock(insights_mu);
                // Looks at the newest five insights and takes the oldest of them as the topic, or
                // the first built-in topic when none has a hypothesis.
                const std::size_t from = insights.size() > 5 ? insights.size() - 5 : 0;
                for (std::size_t i = from; i < insights.size(); ++i)
                    if (!insights[i].hypothesis.empty()) topics.push_back(common::cp_prefix(insights[i].hypothesis, 40));
            }
            if (topics.empty()) topics.assign(tables::ASSOCIATION_TOPICS.begin(), tables::ASSOCIATION_TOPICS.end());
            const std::string topic = topics.front();
            const std::vector<Json> results = search(topic, 3);
            if (results.size() < 2) return;
            static const common::Regex thai_run(tables::THAI_RUN);
            std::vector<std::pair<std::string, int>> counts;  // in order of first appearance
            // Counts Thai runs over the first 200 code points of up to three answers. The vector
            // keeps first-appearance order, and with the stable sort below that order settles
            // ties.
            for (std::size_t i = 0; i < results.size() && i < 3; ++i)
                for (auto& w : thai_run.findall(common::cp_prefix(result_answer(results[i]), 200))) {
                    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == w; });
                    if (it == counts.end()) counts.emplace_back(std::move(w), 1);
                    else ++it->second;
                }
            std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
            std::vector<std::string> top;
            for (std::size_t i = 0; i < counts.size() && i < 3; ++i) top.push_back(counts[i].first);
            const std::string rule = "[association] '" + topic + "' → keywords: " + common::join(top, ", ");
            if (append_rule(rule, "keyword_assoc", true)) actions.push_back("keyword_assoc_rule");
        });

    if (actions.empty()) return std::nullopt;
    ins.action_taken = common::join(actions, ", ");
    ins.confidence = 0.8;
    return ins;
}

}  // namespace pipeline::brain::v2::study
