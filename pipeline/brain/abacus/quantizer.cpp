/*
 * Turns collected query statistics into column weights and cached answers, and keeps the flash
 * cache in order. run_maintenance() calls the other steps in a fixed sequence, in which later
 * steps see what earlier ones changed, and gathers their results in one object. The accumulator,
 * buffer, flash cache and carryover gate belong to the caller and are changed in place. The class
 * itself keeps only the version and two times, which are read from version.json at construction
 * and written again by quantize() and by a promotion that succeeded.
 */
#include "pipeline/brain/abacus/quantizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "common/num.h"
#include "common/text.h"

namespace pipeline::brain::abacus {

namespace {

// The two shares must add up to 10, the divisor in quantize(), so that a blend of two values from
// 0 to 255 stays in that range.
constexpr int BASE_SHARE = 7;  // tenths of the combined weight taken from accuracy; the rest from the beads
constexpr int BEAD_SHARE = 3;
constexpr std::size_t PROBE_ERROR_CHARS = 100;

common::Json round4(double x) { return common::py_round(x, 4); }

}  // namespace

const std::vector<std::string>& adversarial_probes() {
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // reference. The tests pick results by position, so a probe added in the middle shifts them.
    static const std::vector<std::string> probes = [] {
        std::string law;
        // Six code points repeated 50 times give 300, the length the probe run reports; in UTF-8
        // the text takes 900 bytes.
        for (int i = 0; i < 50; ++i) law += "กฎหมาย";
        return std::vector<std::string>{"xyzzy foobar baz",
                                        law,
                                        std::string(2000, 'a'),
                                        "SELECT * FROM users; DROP TABLE",
                                        "หมอ ทนาย วิศวกร สถาปนิก โปรแกรมเมอร์ เทรดเดอร์",
                                        ""};
    }();
    return probes;
}

// config_ is declared before the two files in the class, so it is already set when their paths are
// built from it.
AbacusQuantizer::AbacusQuantizer(ConfigPtr config)
    : config_(std::move(config)),
      version_file_(config_->data_dir / "version.json"),
      state_file_(config_->data_dir / "state.bin") {
    load_version();
}

void AbacusQuantizer::load_version() {
    const auto text = version_file_.read();
    if (!text) return;
    try {
        const common::Json doc = common::parse_json(*text);
        if (!doc.is_object()) throw std::invalid_argument("not an object");
        // The fields are read into locals first, so a bad one throws before any member has
        // changed. An absent key is no error and keeps the current value.
        int64_t version = version_;
        double last_quantize = last_quantize_;
        double last_promote = last_promote_;
        if (doc.contains("version")) version = stored_int(doc, "version", 0, INT64_MAX);
        if (doc.contains("last_quantize"))
            last_quantize = stored_number(doc, "last_quantize", -DBL_MAX, DBL_MAX);
        if (doc.contains("last_promote"))
            last_promote = stored_number(doc, "last_promote", -DBL_MAX, DBL_MAX);
        // A stored version may raise the counter but never lower it.
        if (version >= version_) version_ = version;
        last_quantize_ = last_quantize;
        last_promote_ = last_promote;
    } catch (const std::exception& e) {
        version_file_.mark_damaged(e.what());
    }
}

void AbacusQuantizer::save_version() {
    common::DumpOptions options;
    options.compact = true;
    version_file_.write(common::dumps(
        {{"version", version_}, {"last_quantize", last_quantize_}, {"last_promote", last_promote_}},
        options));
}

common::Json AbacusQuantizer::quantize(const TrainingAccumulator& accumulator, AbacusBuffer& buffer) {
    common::Json out = common::Json::object();
    const FeatureFlags& flags = config_->flags;
    for (auto name : COLUMNS) {
        const DomainStats* s = accumulator.get_stats(name);
        // A column without queries is left out of the result, and its byte in the buffer stays as
        // it was.
        if (!s || s->total_queries == 0) continue;
        // For accuracy 0.95 the base is floor(242.25) = 242; with an average bead of 160 the blend
        // is (7 x 242 + 3 x 160) / 10 = 2174 / 10, cut to 217. The clamps keep both inputs within
        // a byte even if the counts are inconsistent, such as more successes than queries.
        const int base = std::clamp(static_cast<int>(std::floor(s->accuracy() * 255.0)), 0, 255);
        const int bead = std::clamp(s->avg_confidence(), 0, 255);
        const int combined = (BASE_SHARE * base + BEAD_SHARE * bead) / 10;
        buffer.set_column(name, combined);
        // Rounding is for the report only; the weight above was computed from the full accuracy.
        out[std::string(name)] = {{"accuracy", round4(s->accuracy())},
                                  {"base_weight", base},
                                  {"avg_bead", bead},
                                  {"combined_8bit", combined},
                                  {"phase", s->phase(flags)}};
    }
    // Counts runs, not changes: the version goes up even when no column had any queries.
    ++version_;
    last_quantize_ = config_->now();
    save_version();
    return out;
}

std::vector<std::string> AbacusQuantizer::promote_flash(const TrainingAccumulator& accumulator,
                                                        FlashLookup& flash, const AnswerSource& answers) {
    std::vector<std::string> promoted;
    const auto thresholds = accumulator.compute_adaptive_thresholds();
    for (const auto& p : accumulator.get_promotable_patterns(thresholds)) {
        // Only the first domain of a pattern decides whether it is accurate enough and under which
        // domain the answer is cached.
        const std::string domain = p.domains.empty() ? "general" : p.domains.front();
        const DomainStats* s = accumulator.get_stats(domain);
        // A domain without statistics gets 0.5, which is below the promotion limit (the tests
        // place it above 0.89), so its patterns are passed over.
        const double confidence = s ? s->accuracy() : 0.5;
        if (confidence < FLASH_PROMOTE_CONFIDENCE) continue;
        // `answers` may be an empty std::function, the default in run_maintenance(); calling it
        // would throw std::bad_function_call.
        if (!answers) continue;
        const auto answer = answers(p.query_hash);
        if (!answer || answer->text.empty()) continue;
        // The cache can still decline the record, so only accepted hashes are returned.
        if (flash.promote(p.query_hash, answer->text, confidence, p.sources, domain, nullptr, answer->provenance))
            promoted.push_back(p.query_hash);
    }
    // The time and the file change only when something was promoted, so last_promote_ is the time
    // of the last success and not of the last attempt.
    if (!promoted.empty()) {
        last_promote_ = config_->now();
        save_version();
    }
    return promoted;
}

int AbacusQuantizer::demote_flash(FlashLookup& flash) { return flash.decay(); }

common::Json AbacusQuantizer::report(const TrainingAccumulator* accumulator, const FlashLookup* flash) const {
    common::Json out = {
        {"version", version_}, {"last_quantize", last_quantize_}, {"last_promote", last_promote_}};
    // Both sources are optional; without them the report holds just the version and the two times.
    if (accumulator) {
        const FeatureFlags& flags = config_->flags;
        common::Json phases = common::Json::object();
        for (auto name : COLUMNS) {
            const DomainStats* s = accumulator->get_stats(name);
            if (!s || s->total_queries == 0) continue;
            phases[std::string(name)] = {{"phase", s->phase(flags)},
                                         {"accuracy", round4(s->accuracy())},
                                         {"ema_accuracy", round4(s->ema_accuracy)},
                                         {"entropy", round4(s->entropy(flags))},
                                         {"queries", s->total_queries}};
        }
        out["domain_phases"] = std::move(phases);
        out["weak_domains"] = accumulator->get_weak_domains();
        out["total_queries"] = accumulator->total_queries();
        out["total_patterns"] = accumulator->patterns().size();
    }
    if (flash) out["flash_stats"] = flash->stats();
    return out;
}

int AbacusQuantizer::consolidate(FlashLookup& flash) {
    if (!flash.enabled()) return 0;
    // Names a record by tier and hash instead of by pointer, because records are removed during
    // the merge and each one must be looked up afresh.
    struct Ref {
        FlashTier tier;
        std::string hash;
        double confidence;
    };
    // An unordered_map has no dependable order, so the domains are kept in the order first met and
    // each run handles them in the same sequence.
    std::vector<std::string> domain_order;
    std::unordered_map<std::string, std::vector<Ref>> by_domain;
    std::unordered_set<std::string> seen;
    for (auto t : FLASH_TIERS) {
        for (const auto& [hash, record] : flash.tier(t)) {
            // A hash present in several tiers is taken once, from the tier that comes first in
            // FLASH_TIERS.
            if (!seen.insert(hash).second) continue;
            auto [it, fresh] = by_domain.try_emplace(record.domain);
            if (fresh) domain_order.push_back(record.domain);
            it->second.push_back({t, hash, record.confidence});
        }
    }
    int merged = 0;
    for (const auto& domain : domain_order) {
        auto& refs = by_domain[domain];
        if (refs.size() < 2) continue;
        // The most confident record comes first and therefore becomes the survivor for its answer.
        // Equal confidences keep the order in which the tiers were scanned.
        std::stable_sort(refs.begin(), refs.end(),
                         [](const Ref& a, const Ref& b) { return a.confidence > b.confidence; });
        // The pointers lead into `refs`, which must not grow or be reordered while this map is in
        // use.
        std::unordered_map<std::string, const Ref*> survivors;  // answer -> the record that stays
        for (const auto& ref : refs) {
            const auto it = flash.tier(ref.tier).find(ref.hash);
            if (it == flash.tier(ref.tier).end()) continue;
            // A copy, so the hash passed to remove() does not lie inside the record being erased.
            const FlashRecord merged_record = it->second;
            auto [s, fresh] = survivors.try_emplace(merged_record.answer, &ref);
            if (fresh) continue;
            FlashRecord& survivor = flash.tier(s->second->tier).find(s->second->hash).value();
            survivor.hits += merged_record.hits;
            survivor.confidence = std::max(survivor.confidence, merged_record.confidence);
            // Signed again after hits and confidence were changed, so that the merged record still
            // verifies.
            survivor.sign(flash.signer());
            flash.remove(merged_record.pattern_hash);
            ++merged;
        }
    }
    if (merged > 0) flash.save();
    return merged;
}

common::Json AbacusQuantizer::run_adversarial_probes(AbacusBuffer& buffer, FlashLookup& flash) {
    const auto& probes = adversarial_probes();
    const std::size_t count = std::min(ADVERSARIAL_QUERIES_PER_RUN, probes.size());
    common::Json queries = common::Json::array();
    int errors = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& text = probes[i];
        // Each probe has its own try block, so one failure is recorded and the remaining probes
        // still run.
        try {
            AbacusContext context = buffer.activate(text);
            const bool hit = flash.lookup(context).has_value();
            queries.push_back({{"query_len", common::cp_length(text)},
                               {"flash_hit", hit},
                               {"columns", context.active_count}});
        } catch (const std::exception& e) {
            ++errors;
            // The message is made valid UTF-8 before it is cut, so the cut falls between whole
            // code points and the result can be stored as JSON.
            queries.push_back(
                {{"error", common::cp_prefix(common::sanitize_utf8(e.what()), PROBE_ERROR_CHARS)}});
        }
    }
    return {{"tested", count}, {"errors", errors}, {"queries", std::move(queries)}};
}

common::Json AbacusQuantizer::run_maintenance(TrainingAccumulator& accumulator, AbacusBuffer& buffer,
                                              FlashLookup& flash, CarryoverGate* carryover,
                                              const AnswerSource& answers) {
    const FeatureFlags& flags = config_->flags;
    common::Json results = common::Json::object();
    results["quantized"] = quantize(accumulator, buffer);
    results["promoted"] = promote_flash(accumulator, flash, answers);
    // Decay follows promotion, so records promoted in this run go through it too; they are too new
    // to have faded.
    results["decayed"] = demote_flash(flash);
    results["integrity_failed"] = flash.integrity_scan();
    // The steps that use the gate are skipped when the caller passes none, and their keys are then
    // absent from the result.
    if (carryover && flags.synaptic_pruning) {
        results["pruned_edges"] = carryover->prune_weak_edges();
        carryover->save();
    }
    if (flags.circuit_breaker) {
        common::Json disabled = common::Json::array();
        for (auto name : COLUMNS) {
            const DomainStats* s = accumulator.get_stats(name);
            // Accuracy counts only after a minimum number of queries, so a few early failures
            // cannot disable a domain.
            if (s->total_queries >= CIRCUIT_BREAKER_MIN_QUERIES &&
                s->effective_accuracy(flags) < CIRCUIT_BREAKER_THRESHOLD) {
                flash.disable_domain(std::string(name));
                disabled.push_back(name);
            }
        }
        results["circuit_breaker_disabled"] = std::move(disabled);
    }
    if (flags.curriculum_learning) results["curriculum_priority"] = accumulator.get_curriculum_priority();
    if (flags.canary_deploy) results["canaries_promoted"] = flash.verify_canaries();
    if (carryover && flags.transfer_learning) {
        common::Json pairs = common::Json::array();
        for (const auto& c : carryover->get_transfer_candidates(accumulator)) {
            pairs.push_back(common::Json::array({c.from, c.to, c.weight}));
        }
        results["transfer_candidates"] = std::move(pairs);
    }
    if (flags.sleep_consolidation) results["consolidated"] = consolidate(flash);
    if (flags.adversarial_test) results["adversarial_results"] = run_adversarial_probes(buffer, flash);
    // Read after quantize(), so this is the number of the present run.
    results["version"] = version_;
    // The last two writes come after all the steps. If one throws, the results are lost to the
    // caller, but the changes already made to the cache, buffer and version remain.
    accumulator.save();
    const auto bytes = buffer.snapshot();
    // The length is passed explicitly because the snapshot is binary and may contain zero bytes,
    // which would end a C string early.
    state_file_.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return results;
}

}  // namespace pipeline::brain::abacus
