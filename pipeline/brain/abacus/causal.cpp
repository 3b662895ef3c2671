/*
 * Learns which domains tend to improve shortly after others by counting, over a buffer of recent
 * accuracy changes, how often one improvement followed another. Observations only pile up until
 * infer_causation turns them into edges; the queries, update_carryover and save then work from the
 * edges alone. The edges outlive a restart through save and load, the observations do not.
 */
#include "pipeline/brain/abacus/causal.h"

#include <algorithm>
#include <stdexcept>

#include "common/num.h"
#include "pipeline/brain/abacus/carryover.h"

namespace pipeline::brain::abacus {

namespace {
constexpr std::size_t OBSERVATIONS_TRIM_AT = 10000;
constexpr std::size_t OBSERVATIONS_KEPT = 5000;
constexpr std::size_t MIN_OBSERVATIONS = 10;
constexpr int64_t MIN_LEADS = 3;
constexpr double CARRY_MIN_STRENGTH = 0.3;
constexpr int64_t CARRY_MIN_EVIDENCE = 5;

// Equal strengths keep the order the caller listed them in, here the insertion order of the edges.
std::vector<std::pair<std::string, double>> strongest_first(std::vector<std::pair<std::string, double>> list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return list;
}
}  // namespace

// The path comes from config_ because the parameter is already moved from, so config_ must stay
// declared before file_.
CausalGraph::CausalGraph(ConfigPtr config)
    : config_(std::move(config)), file_(config_->data_dir / "causal_graph.json") {
    load();
}

void CausalGraph::record_observation(const std::string& domain, double delta) {
    observations_.push_back({domain, config_->now(), delta});
    // Trimming in bulk keeps the costly shift of the vector rare: the 10001st entry drops the
    // oldest 5001, and the next trim is 5001 entries away.
    if (observations_.size() > OBSERVATIONS_TRIM_AT) {
        observations_.erase(observations_.begin(),
                            observations_.end() - static_cast<std::ptrdiff_t>(OBSERVATIONS_KEPT));
    }
}

std::vector<std::tuple<std::string, std::string, double>> CausalGraph::infer_causation(double window_seconds) {
    std::vector<std::tuple<std::string, std::string, double>> found;
    // Observations of any sign count towards the ten, though only improvements can form edges.
    if (!config_->flags.causal_inference || observations_.size() < MIN_OBSERVATIONS) return found;
    tsl::ordered_map<std::string, std::vector<double>> improvements;
    for (const auto& o : observations_) {
        if (o.delta > 0) improvements[o.domain].push_back(o.timestamp);
    }
    const double now = config_->now();
    for (const auto& [a, times_a] : improvements) {
        if (is_isolated(a)) continue;
        for (const auto& [b, times_b] : improvements) {
            if (a == b || is_isolated(b)) continue;
            // An improvement of a counts once however many of b follow it, while one of b may
            // confirm several of a. Both bounds are strict: at a window of 3600, gaps of 0 and
            // 3600 are out.
            int64_t lead = 0;
            for (double t : times_a) {
                const bool followed = std::any_of(times_b.begin(), times_b.end(), [&](double t2) {
                    const double gap = t2 - t;
                    return gap > 0 && gap < window_seconds;
                });
                if (followed) ++lead;
            }
            // The pair is skipped, not erased, so an edge from an earlier run or from the file
            // keeps its values.
            if (lead < MIN_LEADS) continue;
            // Three leads give 0.3, seven give 0.7, and twelve are capped at 1.0.
            const double strength = common::py_round(std::min(1.0, static_cast<double>(lead) / 10.0), 4);
            // The count replaces the old one, since each run recounts the whole buffer and adding
            // would count observations twice.
            edges_[a].insert_or_assign(b, CausalEdge{strength, lead, now});
            found.emplace_back(a, b, strength);
        }
    }
    return found;
}

std::vector<std::pair<std::string, double>> CausalGraph::get_causes(const std::string& domain) const {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [from, targets] : edges_) {
        const auto it = targets.find(domain);
        if (it != targets.end()) out.emplace_back(from, it->second.strength);
    }
    return strongest_first(std::move(out));
}

std::vector<std::pair<std::string, double>> CausalGraph::get_effects(const std::string& domain) const {
    std::vector<std::pair<std::string, double>> out;
    const auto it = edges_.find(domain);
    if (it == edges_.end()) return out;
    for (const auto& [to, e] : it->second) out.emplace_back(to, e.strength);
    return strongest_first(std::move(out));
}

void CausalGraph::update_carryover(CarryoverGate& gate) const {
    for (const auto& [from, targets] : edges_) {
        for (const auto& [to, e] : targets) {
            // An edited file could name an isolated domain; nothing is ever carried into those.
            if (is_isolated(from) || is_isolated(to)) continue;
            // An inferred edge has a strength of evidence / 10, so evidence decides: 4 leads give
            // 0.4 and stay out, 5 get in. The strength test matters by itself for a loaded edge,
            // whose two numbers need not agree.
            if (e.strength > CARRY_MIN_STRENGTH && e.evidence >= CARRY_MIN_EVIDENCE)
                gate.set_relation(from, to, e.strength);  // sets both directions
        }
    }
}

common::Json CausalGraph::stats() const {
    std::size_t total = 0;
    // Serves as a set, so a domain with several causes counts once.
    tsl::ordered_map<std::string, bool> with_causes;
    for (const auto& [from, targets] : edges_) {
        total += targets.size();
        for (const auto& [to, e] : targets) with_causes[to] = true;
    }
    return {{"total_edges", total}, {"temporal_buffer", observations_.size()}, {"domains_with_causes", with_causes.size()}};
}

void CausalGraph::save() {
    common::Json doc = common::Json::object();
    for (const auto& [from, targets] : edges_) {
        common::Json row = common::Json::object();
        for (const auto& [to, e] : targets) {
            row[to] = {{"strength", e.strength}, {"evidence", e.evidence}, {"updated", e.updated}};
        }
        doc[from] = std::move(row);
    }
    common::DumpOptions options;
    options.compact = true;
    options.ensure_ascii = false;
    file_.write(common::dumps(doc, options));
}

void CausalGraph::load() {
    const auto text = file_.read();
    if (!text) return;
    // Read into a copy: a damaged document leaves no edges rather than half of them.
    try {
        const common::Json doc = common::parse_json(*text);
        if (!doc.is_object()) throw std::invalid_argument("edges are not an object");
        tsl::ordered_map<std::string, Targets> read;
        for (const auto& [from, row] : doc.items()) {
            if (!row.is_object()) throw std::invalid_argument("edges of \"" + from + "\" are not an object");
            Targets& t = read[from];
            for (const auto& [to, e] : row.items()) {
                if (!e.is_object()) throw std::invalid_argument("edge is not an object");
                // One refused value throws and so gives up the whole document; the catch below
                // lets the constructor finish with no edges.
                t.insert_or_assign(to, CausalEdge{stored_number(e, "strength", 0.0, 1.0),
                                                  stored_int(e, "evidence", 0, INT64_MAX),
                                                  stored_number(e, "updated", 0.0, 1e300)});
            }
        }
        edges_ = std::move(read);
    } catch (const std::exception& e) {
        file_.mark_damaged(e.what());
    }
}

}  // namespace pipeline::brain::abacus
