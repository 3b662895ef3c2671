/*
 * Gathers how well each column and each query pattern has done, and derives phases, thresholds and
 * promotion candidates from it. Each recorded query updates the statistics of its known columns,
 * then the entry for its query hash, then trims the pattern map, and at regular counts writes the
 * whole to a JSON file that the constructor reads back. Feature flags decide which extra measures
 * are kept or reported. The methods take no lock, so callers that share an accumulator must take
 * turns.
 */
#include "pipeline/brain/abacus/accumulator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "common/num.h"

namespace pipeline::brain::abacus {

namespace {

constexpr std::size_t MAX_TRACE_IDS = 100;
constexpr std::size_t PATTERNS_KEPT_AFTER_TRIM = 99000;
constexpr std::size_t HISTORY_TRIM_AT = 200;
constexpr std::size_t HISTORY_KEPT = 100;
constexpr int MIN_EMA_QUERIES = 5;
constexpr int64_t MIN_ADAPTIVE_THRESHOLD = 3;
constexpr int64_t WEAK_MIN_QUERIES = 10;

// Keeps a counter at its cap instead of letting it grow on. The sum is formed first, so value plus
// amount must itself fit in 64 bits.
int64_t add_capped(int64_t value, int64_t amount, int64_t cap) { return std::min(cap, value + amount); }

int bucket_of(double share) {
    // The clamp puts a share of exactly 1.0 into the last bucket and a negative one into the
    // first. With ten buckets, 0.37 goes to bucket 3, and 1.0 gives 10, which becomes 9.
    return std::clamp(static_cast<int>(std::floor(share * CALIBRATION_BUCKETS)), 0, CALIBRATION_BUCKETS - 1);
}

std::array<int64_t, CALIBRATION_BUCKETS> stored_buckets(const common::Json& data, const char* key) {
    std::array<int64_t, CALIBRATION_BUCKETS> out{};
    // Throws when the key is absent, so callers test for it first.
    const auto& list = data.at(key);
    if (!list.is_array() || list.size() != CALIBRATION_BUCKETS) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a list of 10 counts");
    }
    for (std::size_t i = 0; i < CALIBRATION_BUCKETS; ++i) {
        // stored_int looks a value up by key in an object, so each list element is wrapped in a
        // small one to get the same type and range check.
        const common::Json holder = {{"v", list[i]}};
        out[i] = stored_int(holder, "v", 0, COUNTER_MAX);
    }
    return out;
}

std::vector<std::string> stored_names(const common::Json& data, const char* key) {
    std::vector<std::string> out;
    const auto& list = data.at(key);
    if (!list.is_array()) throw std::invalid_argument(std::string("\"") + key + "\" is not a list");
    for (const auto& v : list) {
        if (!v.is_string()) throw std::invalid_argument(std::string("\"") + key + "\" holds a non-text");
        out.push_back(v.get<std::string>());
    }
    return out;
}

}  // namespace

// Adds one outcome to the column's figures. The value is a confidence on a scale up to 255; a
// negative one adds nothing to the sum and falls into the lowest bucket, and one above 255 falls
// into the highest.
void DomainStats::record(int value, bool success, double now, const FeatureFlags& flags) {
    total_queries = add_capped(total_queries, 1, COUNTER_MAX);
    if (success) success_count = add_capped(success_count, 1, COUNTER_MAX);
    total_confidence = add_capped(total_confidence, std::max(0, value), CONFIDENCE_SUM_MAX);
    last_updated = now;
    // Moves the average by EMA_ALPHA of its distance to 1 on success or to 0 on failure, so recent
    // outcomes weigh more than old ones.
    if (flags.ema_accuracy)
        ema_accuracy = EMA_ALPHA * (success ? 1.0 : 0.0) + (1.0 - EMA_ALPHA) * ema_accuracy;
    if (flags.confidence_calibration) {
        // For example 128 / 255 is about 0.502, which with ten buckets lands in bucket 5. The
        // predicted count grows with every outcome and the actual one only with successes, so
        // their ratio is the success rate seen at that confidence.
        const auto b = static_cast<std::size_t>(bucket_of(std::min(1.0, value / 255.0)));
        calibration_predicted[b] = add_capped(calibration_predicted[b], 1, COUNTER_MAX);
        if (success) calibration_actual[b] = add_capped(calibration_actual[b], 1, COUNTER_MAX);
    }
}

double DomainStats::accuracy() const {
    return total_queries == 0 ? 0.0 : static_cast<double>(success_count) / static_cast<double>(total_queries);
}

int DomainStats::avg_confidence() const {
    // Integer division drops the fraction: a sum of 500 over 3 queries gives 166.
    return total_queries == 0 ? 0 : static_cast<int>(total_confidence / total_queries);
}

double DomainStats::effective_accuracy(const FeatureFlags& flags) const {
    // Below 5 queries the moving average still depends strongly on its starting value, so the
    // plain ratio is used until then.
    return flags.ema_accuracy && total_queries >= MIN_EMA_QUERIES ? ema_accuracy : accuracy();
}

// Each threshold belongs to the higher phase: an accuracy equal to PHASE_THRESHOLD_MENTAL is
// already "flash".
std::string DomainStats::phase(const FeatureFlags& flags) const {
    const double a = effective_accuracy(flags);
    if (a < PHASE_THRESHOLD_PHYSICAL) return "physical";
    if (a < PHASE_THRESHOLD_MENTAL) return "mental";
    return "flash";
}

// Measures in bits how unpredictable the outcome is: 1.0 at an accuracy of 0.5, about 0.47 at 0.9.
// It uses the plain ratio, not the moving average.
double DomainStats::entropy(const FeatureFlags& flags) const {
    if (!flags.entropy_tracking) return 0.0;
    const double p = accuracy();
    // At 0 and 1 the outcome is certain and the entropy is 0; the formula would take the logarithm
    // of 0 there.
    if (p <= 0.0 || p >= 1.0) return 0.0;
    return -(p * std::log2(p) + (1.0 - p) * std::log2(1.0 - p));
}

// Replaces a raw confidence, given as a share from 0 to 1, by the success rate seen in its bucket.
// With enough samples, 40 predictions and 30 successes turn it into 0.75; a bucket with too few
// leaves it as it is.
double DomainStats::get_calibrated_confidence(double raw, const FeatureFlags& flags) const {
    if (!flags.confidence_calibration) return raw;
    const auto b = static_cast<std::size_t>(bucket_of(raw));
    if (calibration_predicted[b] < CALIBRATION_MIN_SAMPLES) return raw;
    return static_cast<double>(calibration_actual[b]) / static_cast<double>(calibration_predicted[b]);
}

// Serves both reports and the saved file. Accuracy, entropy, average confidence and phase are
// derived values that from_dict() does not read back; the moving average is stored to four
// decimals, so a reload goes on from the rounded figure.
common::Json DomainStats::to_dict(const FeatureFlags& flags) const {
    return {{"domain", domain},
            {"total_queries", total_queries},
            {"success_count", success_count},
            {"total_confidence", total_confidence},
            {"last_updated", last_updated},
            {"accuracy", common::py_round(accuracy(), 4)},
            {"ema_accuracy", common::py_round(ema_accuracy, 4)},
            {"entropy", common::py_round(entropy(flags), 4)},
            {"avg_confidence", avg_confidence()},
            {"phase", phase(flags)},
            {"calibration_predicted", calibration_predicted},
            {"calibration_actual", calibration_actual}};
}

// Absent keys keep their defaults, while a present value of the wrong type or range throws. The
// name comes from the caller and not from the stored "domain" text, so an entry cannot rename its
// column.
DomainStats DomainStats::from_dict(const common::Json& data, std::string_view domain) {
    if (!data.is_object()) throw std::invalid_argument("domain statistics are not an object");
    DomainStats s;
    s.domain = std::string(domain);
    if (data.contains("total_queries")) s.total_queries = stored_int(data, "total_queries", 0, COUNTER_MAX);
    if (data.contains("success_count")) s.success_count = stored_int(data, "success_count", 0, COUNTER_MAX);
    if (data.contains("total_confidence")) {
        s.total_confidence = stored_int(data, "total_confidence", 0, CONFIDENCE_SUM_MAX);
    }
    if (data.contains("last_updated"))
        s.last_updated = stored_number(data, "last_updated", -DBL_MAX, DBL_MAX);
    if (data.contains("ema_accuracy")) s.ema_accuracy = stored_number(data, "ema_accuracy", 0.0, 1.0);
    if (data.contains("calibration_predicted"))
        s.calibration_predicted = stored_buckets(data, "calibration_predicted");
    if (data.contains("calibration_actual"))
        s.calibration_actual = stored_buckets(data, "calibration_actual");
    return s;
}

TrainingAccumulator::TrainingAccumulator(ConfigPtr config)
    : config_(std::move(config)), file_(config_->data_dir / "training.jsonl") {
    // The names must be set before load(), which starts from a copy of these entries, and save()
    // uses them as its keys.
    for (std::size_t i = 0; i < NUM_COLUMNS; ++i) stats_[i].domain = std::string(COLUMNS[i]);
    load();
}

// Takes in one finished query. The clock is read once, so all its columns and a new pattern carry
// the same time.
void TrainingAccumulator::record(AbacusContext& context, bool success) {
    const double now = config_->now();
    const FeatureFlags& flags = config_->flags;
    ++total_queries_;
    for (const auto& [name, value] : context.columns) {
        // A name that is not one of the known columns is skipped here, though it still appears in
        // the domains of a new pattern.
        const auto i = column_index(name);
        if (!i) continue;
        stats_[*i].record(value, success, now, flags);
        if (flags.meta_learning) {
            auto& h = history_[*i];
            // Stores the plain accuracy after this outcome, even when the moving average is
            // switched on.
            h.push_back(stats_[*i].accuracy());
            // Trimming waits for the 201st entry and then keeps the newest 100, so the costly
            // erase from the front happens only about once in a hundred records.
            if (h.size() > HISTORY_TRIM_AT)
                h.erase(h.begin(), h.end() - static_cast<std::ptrdiff_t>(HISTORY_KEPT));
        }
    }
    auto it = patterns_.find(context.query_hash);
    int64_t pattern_hits = 1;
    if (it != patterns_.end()) {
        PatternEntry& p = it.value();
        ++p.hits;
        const bool known =
            std::find(p.trace_ids.begin(), p.trace_ids.end(), context.trace_id) != p.trace_ids.end();
        // Worked out before the id is stored, so a new trace counts at once: with 2 distinct
        // traces, an unseen id gives 3 and a known one leaves 2.
        p.sources = p.distinct_traces + (known ? 0 : 1);
        if (p.trace_ids.size() < MAX_TRACE_IDS) {
            p.trace_ids.push_back(context.trace_id);
            if (!known) ++p.distinct_traces;
        }
        // Copied out now, because trim_patterns() may replace the map and leave the iterator
        // dangling.
        pattern_hits = p.hits;
    } else {
        PatternEntry p;
        p.hits = 1;
        p.sources = 1;
        p.trace_ids = {context.trace_id};
        p.distinct_traces = 1;
        // The domains are fixed when the pattern is first seen; later hits do not change them.
        p.domains = context.column_names();
        p.first_seen = now;
        patterns_.emplace(context.query_hash, std::move(p));
    }
    trim_patterns();
    context.add_history(MODULE_ACCUMULATOR, "recorded",
                        {{"total_queries", total_queries_}, {"pattern_hits", pattern_hits}});
    // The total is restored by load(), so the saving rhythm goes on across restarts. Records made
    // after the last save are lost if the process ends without another.
    if (total_queries_ % QUANTIZE_EVERY_N == 0) save();
}

// Once the map passes its limit, drops the patterns with the fewest hits until 99,000 are left.
// Cutting below the limit keeps the sort from running again at each new pattern.
void TrainingAccumulator::trim_patterns() {
    if (patterns_.size() <= MAX_ACCUMULATOR_ENTRIES) return;
    // MAX_ACCUMULATOR_ENTRIES must not be smaller than the number kept, or this unsigned
    // subtraction would wrap round.
    const std::size_t drop = patterns_.size() - PATTERNS_KEPT_AFTER_TRIM;
    std::vector<std::pair<int64_t, std::size_t>> order;
    order.reserve(patterns_.size());
    std::size_t pos = 0;
    for (const auto& [hash, p] : patterns_) order.emplace_back(p.hits, pos++);
    // The sort is stable, so among patterns with equal hits the earliest inserted go first, and
    // the one just recorded is the last of its group to be dropped.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<bool> gone(patterns_.size(), false);
    for (std::size_t k = 0; k < drop; ++k) gone[order[k].second] = true;
    tsl::ordered_map<std::string, PatternEntry> kept;
    kept.reserve(PATTERNS_KEPT_AFTER_TRIM);
    pos = 0;
    // Walks the map in the same order as the first loop, so that pos matches the marks. The
    // survivors keep their order.
    for (auto& [hash, p] : patterns_) {
        if (!gone[pos++]) kept.emplace(hash, p);
    }
    patterns_ = std::move(kept);
}

// Gives a pointer into the accumulator's own array, or null for an unknown column; the pointer
// must not outlive the accumulator.
const DomainStats* TrainingAccumulator::get_stats(std::string_view name) const {
    const auto i = column_index(name);
    return i ? &stats_[*i] : nullptr;
}

DomainStats* TrainingAccumulator::get_stats(std::string_view name) {
    const auto i = column_index(name);
    return i ? &stats_[*i] : nullptr;
}

// Columns without queries are left out here, whereas save() writes them all.
common::Json TrainingAccumulator::get_all_stats() const {
    common::Json out = common::Json::object();
    for (const auto& s : stats_) {
        if (s.total_queries > 0) out[s.domain] = s.to_dict(config_->flags);
    }
    return out;
}

std::string TrainingAccumulator::get_phase(std::string_view name) const {
    const auto* s = get_stats(name);
    // An unknown or unused column is given the lowest phase rather than an error.
    if (!s || s->total_queries == 0) return "physical";
    return s->phase(config_->flags);
}

std::vector<std::string> TrainingAccumulator::get_weak_domains() const {
    std::vector<std::string> out;
    for (const auto& s : stats_) {
        // At least 11 queries are needed before a column can be called weak, so a few early
        // failures do not mark it. The plain accuracy decides, whatever the flags say.
        if (s.total_queries > WEAK_MIN_QUERIES && s.accuracy() < PHASE_THRESHOLD_PHYSICAL)
            out.push_back(s.domain);
    }
    return out;
}

// Lists the columns that have queries, the least predictable first, so an accuracy near 0.5 comes
// before one near 0 or 1.
std::vector<std::string> TrainingAccumulator::get_curriculum_priority() const {
    std::vector<std::string> out;
    if (!config_->flags.curriculum_learning) return out;
    std::vector<const DomainStats*> with;
    for (const auto& s : stats_) {
        if (s.total_queries > 0) with.push_back(&s);
    }
    // With entropy tracking off every entropy is 0, and the stable sort leaves the columns in
    // their fixed order.
    std::stable_sort(with.begin(), with.end(), [&](const auto* a, const auto* b) {
        return a->entropy(config_->flags) > b->entropy(config_->flags);
    });
    for (const auto* s : with) out.push_back(s->domain);
    return out;
}

void TrainingAccumulator::capture_uncertain(const AbacusContext& context, double confidence) {
    if (!config_->flags.active_learning) return;
    // Both ends of the range count as uncertain.
    if (confidence < ACTIVE_UNCERTAINTY_LOW || confidence > ACTIVE_UNCERTAINTY_HIGH) return;
    uncertain_.push_back({context.query_hash, context.column_names(), confidence, config_->now()});
    if (uncertain_.size() > ACTIVE_BUFFER_MAX) {
        // Drops from the front, so the buffer holds the newest ACTIVE_BUFFER_MAX entries.
        uncertain_.erase(uncertain_.begin(),
                         uncertain_.end() - static_cast<std::ptrdiff_t>(ACTIVE_BUFFER_MAX));
    }
}

const std::vector<double>& TrainingAccumulator::accuracy_history(std::string_view name) const {
    // Static, because a reference is returned and must stay valid for an unknown name too.
    static const std::vector<double> empty;
    const auto i = column_index(name);
    return i ? history_[*i] : empty;
}

// Average change in accuracy per entry over the newest entries, at most META_WINDOW_SIZE of them.
// A window holding 0.50, 0.55, 0.60 gives 0.10 / 3, about 0.033. Fewer than two entries show no
// change and give 0.
double TrainingAccumulator::get_learning_velocity(std::string_view name) const {
    if (!config_->flags.meta_learning) return 0.0;
    const auto& h = accuracy_history(name);
    const std::size_t n = std::min(META_WINDOW_SIZE, h.size());
    if (n < 2) return 0.0;
    return (h.back() - h[h.size() - n]) / static_cast<double>(n);
}

std::map<std::string, int> TrainingAccumulator::get_meta_thresholds() const {
    std::map<std::string, int> out;
    if (!config_->flags.meta_learning) return out;
    for (auto name : COLUMNS) {
        const double v = get_learning_velocity(name);
        // A falling accuracy gives 21, a rise of more than 0.01 gives 39 and a steady one 30. A
        // column without history has velocity 0 and so gets 30 as well.
        out[std::string(name)] = v < 0 ? 21 : (v > 0.01 ? 39 : 30);
    }
    return out;
}

// Scales the promotion threshold by how busy a column is compared with the mean of the columns in
// use. With 10 and 30 queries the mean is 20, so the columns get 0.5 and 1.5 times
// FLASH_PROMOTE_HITS, rounded down and not below 3.
std::map<std::string, int64_t> TrainingAccumulator::compute_adaptive_thresholds() const {
    std::map<std::string, int64_t> out;
    int64_t sum = 0;
    int64_t count = 0;
    for (const auto& s : stats_) {
        if (s.total_queries > 0) {
            sum += s.total_queries;
            ++count;
        }
    }
    // Leaves before the division when nothing has been recorded yet.
    if (count == 0) return out;
    const double mean = static_cast<double>(sum) / static_cast<double>(count);
    for (const auto& s : stats_) {
        if (s.total_queries == 0) continue;
        const auto t = static_cast<int64_t>(
            std::floor(FLASH_PROMOTE_HITS * static_cast<double>(s.total_queries) / mean));
        out[s.domain] = std::max(MIN_ADAPTIVE_THRESHOLD, t);
    }
    return out;
}

// Picks the patterns with enough hits from enough separate sources, in the order of the map.
// Without thresholds, FLASH_PROMOTE_HITS applies to them all.
std::vector<PromotablePattern> TrainingAccumulator::get_promotable_patterns(
    const std::optional<std::map<std::string, int64_t>>& thresholds) const {
    std::vector<PromotablePattern> out;
    for (const auto& [hash, p] : patterns_) {
        int64_t required = FLASH_PROMOTE_HITS;
        if (thresholds) {
            for (const auto& d : p.domains) {
                auto t = thresholds->find(d);
                if (t == thresholds->end()) continue;
                // The first of the pattern's domains that has a threshold decides, and later ones
                // are not looked at. Taking the larger value means a threshold can raise the
                // required hits but not lower them.
                required = std::max(required, t->second);
                break;
            }
        }
        if (p.hits >= required && p.sources >= FLASH_PROMOTE_MIN_SOURCES) {
            out.push_back({hash, p.hits, p.sources, p.domains});
        }
    }
    return out;
}

// Writes the complete state as one document, replacing no single entries. The accuracy history and
// the uncertain queries are not part of it, so they start empty after a restart.
void TrainingAccumulator::save() {
    common::Json domains = common::Json::object();
    for (const auto& s : stats_) domains[s.domain] = s.to_dict(config_->flags);
    // An ordered JSON object finds a key by a linear scan, so filling it with up to 100,000 patterns by
    // key would be quadratic; the hashes are distinct map keys already, so they are appended as they are.
    common::Json patterns = common::Json::object();
    auto& members = static_cast<std::vector<common::Json::object_t::value_type>&>(
        patterns.get_ref<common::Json::object_t&>());
    members.reserve(patterns_.size());
    for (const auto& [hash, p] : patterns_) {
        members.emplace_back(hash, common::Json{{"hits", p.hits},
                                                {"sources", p.sources},
                                                {"domains", p.domains},
                                                {"first_seen", p.first_seen}});
    }
    const common::Json doc = {{"total_queries", total_queries_},
                              {"domain_stats", std::move(domains)},
                              {"pattern_freq", std::move(patterns)}};
    common::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    file_.write(common::dumps(doc, options));
}

void TrainingAccumulator::load() {
    const auto text = file_.read();
    // With no stored text the fresh, named statistics stay as they are.
    if (!text) return;
    // Everything is read into copies first: a damaged document leaves the defaults, never half of it.
    try {
        const common::Json doc = common::parse_json(*text);
        if (!doc.is_object()) throw std::invalid_argument("not an object");
        int64_t total = 0;
        if (doc.contains("total_queries")) total = stored_int(doc, "total_queries", 0, INT64_MAX);
        // Starts from a copy of the defaults, so columns missing from the document keep their
        // names and zero counts.
        auto stats = stats_;
        if (doc.contains("domain_stats")) {
            const auto& ds = doc.at("domain_stats");
            if (!ds.is_object()) throw std::invalid_argument("\"domain_stats\" is not an object");
            for (auto it = ds.begin(); it != ds.end(); ++it) {
                const auto i = column_index(it.key());
                // An entry for a column that is no longer known is ignored instead of making the
                // whole document invalid.
                if (i) stats[*i] = DomainStats::from_dict(it.value(), COLUMNS[*i]);
            }
        }
        tsl::ordered_map<std::string, PatternEntry> patterns;
        if (doc.contains("pattern_freq")) {
            const auto& pf = doc.at("pattern_freq");
            if (!pf.is_object()) throw std::invalid_argument("\"pattern_freq\" is not an object");
            for (auto it = pf.begin(); it != pf.end(); ++it) {
                const auto& v = it.value();
                if (!v.is_object()) throw std::invalid_argument("a pattern is not an object");
                PatternEntry p;
                if (v.contains("hits")) p.hits = stored_int(v, "hits", 0, INT64_MAX);
                if (v.contains("sources")) p.sources = stored_int(v, "sources", 0, INT64_MAX);
                if (v.contains("domains")) p.domains = stored_names(v, "domains");
                if (v.contains("first_seen"))
                    p.first_seen = stored_number(v, "first_seen", -DBL_MAX, DBL_MAX);
                patterns[it.key()] = std::move(p);
            }
        }
        // Reached only when every check has passed, so the three members change together or not at
        // all.
        total_queries_ = total;
        stats_ = std::move(stats);
        patterns_ = std::move(patterns);
    } catch (const std::exception& e) {
        // The error goes no further: the accumulator starts with its defaults, and the file object
        // is told why the document was rejected.
        file_.mark_damaged(e.what());
    }
}

}  // namespace pipeline::brain::abacus
