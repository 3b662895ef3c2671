/*
 * Keeps counters per knowledge source and turns them into a weight between 0.1 and 1.0. Each
 * record method finds or creates the source through touch, updates its counters and then stores
 * the result of compute, so the counters must change first. get_weight computes afresh from the
 * clock, while the rankings and the summary read the stored value, which stays as it was at the
 * last event. load and save carry the records to and from a JSON file, sharing the path of a
 * refused file so that save can move it aside.
 */
#include "pipeline/brain/v2/knowledge/source_reliability.h"

#include <algorithm>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"

namespace pipeline::brain::v2::knowledge {

using common::Json;

namespace {

spdlog::logger& source_reliability_log() { return common::logger("cognara.v2.source_reliability"); }

// A source that was never used is rated as if last used two days ago, a recency of 1 - 2/7, about
// 0.71.
constexpr double NEVER_USED_ELAPSED = 2 * 86400.0;
constexpr double RECENCY_SPAN_DAYS = 7.0;

}  // namespace

double SourceStats::accuracy() const {
    return total_uses == 0 ? 0.7 : static_cast<double>(correct_uses) / static_cast<double>(total_uses);
}

Json SourceStats::to_dict() const {
    return Json{{"source_id", source_id},       {"total_uses", total_uses}, {"correct_uses", correct_uses},
                {"conflict_count", conflict_count}, {"last_used", last_used},   {"reliability", reliability}};
}

// Unknown keys are refused first, then missing keys and wrong types. The counters must be JSON
// integers, while last_used and reliability accept any number.
SourceStats SourceStats::from_dict(const Json& d) {
    if (!d.is_object()) throw std::invalid_argument("record is not an object");
    static const char* const KEYS[] = {"source_id",      "total_uses", "correct_uses",
                                       "conflict_count", "last_used",  "reliability"};
    for (const auto& [key, value] : d.items())
        if (std::find(std::begin(KEYS), std::end(KEYS), key) == std::end(KEYS))
            throw std::invalid_argument("unknown key " + key);
    const auto need = [&](const char* key) -> const Json& {
        const auto it = d.find(key);
        if (it == d.end()) throw std::invalid_argument(std::string("missing key ") + key);
        return *it;
    };
    const auto integer = [&](const char* key) {
        const Json& v = need(key);
        if (!v.is_number_integer()) throw std::invalid_argument(std::string(key) + " is not an integer");
        return v.get<std::int64_t>();
    };
    const auto number = [&](const char* key) {
        const Json& v = need(key);
        if (!v.is_number()) throw std::invalid_argument(std::string(key) + " is not a number");
        return v.get<double>();
    };
    SourceStats s;
    const Json& id = need("source_id");
    if (!id.is_string()) throw std::invalid_argument("source_id is not a string");
    s.source_id = id.get<std::string>();
    s.total_uses = integer("total_uses");
    s.correct_uses = integer("correct_uses");
    s.conflict_count = integer("conflict_count");
    s.last_used = number("last_used");
    s.reliability = number("reliability");
    return s;
}

// Ten uses with 8 correct, 2 conflicts and the last use 3.5 days ago give 0.5 * 0.8 + 0.2 * 0.5 +
// 0.3 * 0.8 = 0.74.
double SourceReliability::compute(const SourceStats& s, double now) {
    const double accuracy = s.accuracy();
    const double elapsed = s.last_used > 0 ? now - s.last_used : NEVER_USED_ELAPSED;
    // Falls in a straight line over seven days and reaches the floor of 0.1 after 6.3 days.
    const double recency = std::max(0.1, 1.0 - elapsed / (RECENCY_SPAN_DAYS * RECENCY_HALFLIFE));
    // Conflicts have no effect until there is a use to divide by; before that the neutral 0.7
    // stands.
    const double consistency =
        s.total_uses > 0
            ? std::max(0.0, 1.0 - static_cast<double>(s.conflict_count) / static_cast<double>(s.total_uses))
            : 0.7;
    // The weighted sum can drop to 0.02, which is lifted to 0.1. A last_used later than now makes
    // recency exceed 1, and the upper bound then caps the result.
    return std::clamp(ALPHA * accuracy + BETA * recency + GAMMA * consistency, 0.1, 1.0);
}

double SourceReliability::get_weight(const std::string& source_id) const {
    const auto it = sources_.find(source_id);
    return it == sources_.end() ? DEFAULT_WEIGHT : compute(it->second, clock_());
}

// Map nodes do not move, so the reference stays valid when other sources are added.
SourceStats& SourceReliability::touch(const std::string& source_id) {
    auto [it, fresh] = sources_.try_emplace(source_id);
    if (fresh) it->second.source_id = source_id;
    return it->second;
}

// A first plain use gives accuracy 0, recency 1 and consistency 1, hence 0.2 + 0.3 = 0.5, below
// the 0.7 of an unknown source.
void SourceReliability::record_use(const std::string& source_id) {
    SourceStats& s = touch(source_id);
    const double now = clock_();
    s.total_uses += 1;  // counted like an outcome judged wrong, so plain uses lower the accuracy
    s.last_used = now;
    s.reliability = compute(s, now);
}

void SourceReliability::record_outcome(const std::string& source_id, bool was_correct) {
    SourceStats& s = touch(source_id);
    const double now = clock_();
    s.total_uses += 1;
    if (was_correct) s.correct_uses += 1;
    s.last_used = now;
    s.reliability = compute(s, now);
}

// A conflict is not a use: total_uses and last_used stay as they are. Passing the same id twice
// counts two conflicts for it.
void SourceReliability::record_conflict(const std::string& source_a, const std::string& source_b) {
    const double now = clock_();
    for (const auto* id : {&source_a, &source_b}) {
        SourceStats& s = touch(*id);
        s.conflict_count += 1;
        s.reliability = compute(s, now);
    }
}

namespace {

// Works on copies, so the returned records do not follow later changes. The map yields ids in
// order, and the stable sort keeps that order among equals.
std::vector<SourceStats> ranked(const std::map<std::string, SourceStats>& m, std::size_t top_n, bool highest) {
    std::vector<SourceStats> all;
    for (const auto& [id, s] : m) all.push_back(s);
    std::stable_sort(all.begin(), all.end(), [&](const SourceStats& a, const SourceStats& b) {
        return highest ? a.reliability > b.reliability : a.reliability < b.reliability;
    });
    if (all.size() > top_n) all.resize(top_n);
    return all;
}

}  // namespace

std::vector<SourceStats> SourceReliability::most_reliable(std::size_t top_n) const {
    return ranked(sources_, top_n, true);
}

std::vector<SourceStats> SourceReliability::least_reliable(std::size_t top_n) const {
    return ranked(sources_, top_n, false);
}

Json SourceReliability::stats_summary() const {
    // With no sources the result has just these two keys, so readers cannot count on the minimum,
    // maximum and totals being there.
    if (sources_.empty()) return Json{{"total_sources", 0}, {"avg_reliability", DEFAULT_WEIGHT}};
    double sum = 0.0, lo = 1e300, hi = -1e300;
    std::int64_t uses = 0, conflicts = 0;
    for (const auto& [id, s] : sources_) {
        sum += s.reliability;
        lo = std::min(lo, s.reliability);
        hi = std::max(hi, s.reliability);
        uses += s.total_uses;
        conflicts += s.conflict_count;
    }
    return Json{{"total_sources", sources_.size()},
                {"avg_reliability", sum / static_cast<double>(sources_.size())},
                {"min_reliability", lo},
                {"max_reliability", hi},
                {"total_uses", uses},
                {"total_conflicts", conflicts}};
}

// The pointer leads into the map, so later records for this source show through it.
const SourceStats* SourceReliability::find(const std::string& source_id) const {
    const auto it = sources_.find(source_id);
    return it == sources_.end() ? nullptr : &it->second;
}

void SourceReliability::save(const std::filesystem::path& path) {
    Json out = Json::object();
    for (const auto& [id, s] : sources_) out[id] = s.to_dict();
    std::error_code ec;
    // Compares the files themselves, not the spelling of the paths. This must come before the
    // write, which would otherwise replace the damaged contents.
    if (damaged_ && std::filesystem::equivalent(*damaged_, path, ec)) {
        const auto aside = common::move_aside(path);
        source_reliability_log().warn("Moved the damaged reliability file aside to {}", aside.string());
    }
    damaged_.reset();
    common::DumpOptions opts;
    opts.ensure_ascii = false;
    opts.indent = 2;
    common::write_atomic(path, common::dumps(out, opts), 0600);
}

std::size_t SourceReliability::load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return 0;
    const auto refuse = [&](const std::string& why) -> std::size_t {
        source_reliability_log().warn("Reliability file {} not loaded: {}", path.string(), why);
        // Remembered so that a later save to this file moves it aside first.
        damaged_ = path;
        return 0;
    };
    const auto text = common::read_text(path);
    if (!text) return refuse("unreadable");
    Json doc;
    try {
        doc = common::parse_json(*text);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    if (!doc.is_object()) return refuse("top level is not an object");
    for (const auto& [id, record] : doc.items()) {
        try {
            // The right side runs before sources_[id], so a record that throws leaves no empty
            // entry behind. Ids already held are overwritten and other sources stay, which is why
            // the count returned can exceed the records in the file.
            sources_[id] = SourceStats::from_dict(record);
        } catch (const std::exception& e) {
            return refuse("record " + id + ": " + e.what());
        }
    }
    return sources_.size();
}

}  // namespace pipeline::brain::v2::knowledge
