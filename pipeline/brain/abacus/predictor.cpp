/*
 * Keeps a table of rows, one per earlier domain, each holding counts of the domains that came
 * next. update() raises the counts, and predict() adds up the rows of the given domains and turns
 * the sums into shares. The table is read once in the constructor and reaches the disk only
 * through save(). The previous domains are not saved, so the first update() after a start counts
 * no pair and only sets them.
 */
#include "pipeline/brain/abacus/predictor.h"

#include <algorithm>
#include <stdexcept>

namespace pipeline::brain::abacus {

QueryPredictor::QueryPredictor(ConfigPtr config)
    : config_(std::move(config)), file_(config_->data_dir / "transitions.json") {
    load();
}

void QueryPredictor::update(const std::vector<std::string>& domains) {
    if (!config_->flags.query_predictor) return;
    // With previous domains A and B and current domains C and D, four counts go up by one. A
    // domain listed twice counts twice.
    for (const auto& from : previous_) {
        auto& row = transitions_[from];
        for (const auto& to : domains) ++row[to];
    }
    previous_ = domains;
}

std::vector<std::pair<std::string, double>> QueryPredictor::predict(const std::vector<std::string>& domains) const {
    std::vector<std::pair<std::string, double>> out;
    if (!config_->flags.query_predictor) return out;
    tsl::ordered_map<std::string, double> scores;
    for (const auto& from : domains) {
        const auto it = transitions_.find(from);
        if (it == transitions_.end()) continue;
        for (const auto& [to, count] : it->second) {
            // The minimum applies to each row's own count before the sum: two rows with 4
            // transitions each to the same target add nothing, although together they have 8.
            if (count >= PREDICTOR_MIN_TRANSITIONS) scores[to] += static_cast<double>(count);
        }
    }
    double sum = 0.0;
    for (const auto& [to, s] : scores) sum += s;
    if (scores.empty() || sum <= 0.0) return out;
    // Shares are taken over all the scores before the list is cut, so the returned ones may add up
    // to less than 1. Scores 10, 5, 5 and 5 give 0.4, 0.2, 0.2 and 0.2, and the three kept sum to
    // 0.8.
    for (const auto& [to, s] : scores) out.emplace_back(to, s / sum);
    // The sort is stable, so equal shares stay in the order their targets were first met.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > static_cast<std::size_t>(PREDICTOR_TOP_K)) out.resize(PREDICTOR_TOP_K);
    return out;
}

int64_t QueryPredictor::get_transition_count(const std::string& from, const std::string& to) const {
    const auto it = transitions_.find(from);
    if (it == transitions_.end()) return 0;
    const auto jt = it->second.find(to);
    return jt == it->second.end() ? 0 : jt->second;
}

common::Json QueryPredictor::stats() const {
    int64_t total = 0;
    for (const auto& [from, row] : transitions_) {
        for (const auto& [to, count] : row) total += count;
    }
    return {{"domains_tracked", transitions_.size()}, {"total_transitions", total}};
}

void QueryPredictor::save() {
    common::Json doc = common::Json::object();
    for (const auto& [from, row] : transitions_) {
        common::Json r = common::Json::object();
        for (const auto& [to, count] : row) r[to] = count;
        doc[from] = std::move(r);
    }
    common::DumpOptions options;
    options.compact = true;
    options.ensure_ascii = false;
    file_.write(common::dumps(doc, options));
}

void QueryPredictor::load() {
    const auto text = file_.read();
    // No text to read is not damage: the table just stays empty.
    if (!text) return;
    // Read into a copy: a damaged document leaves the defaults.
    try {
        const common::Json doc = common::parse_json(*text);
        if (!doc.is_object()) throw std::invalid_argument("transitions are not an object");
        tsl::ordered_map<std::string, Row> read;
        for (const auto& [from, row] : doc.items()) {
            if (!row.is_object()) throw std::invalid_argument("transitions of \"" + from + "\" are not an object");
            Row& r = read[from];
            for (const auto& [to, count] : row.items()) r[to] = stored_int(row, to, 0, INT64_MAX);
        }
        // Reached only when every row and count was accepted, so one bad count discards the whole
        // document and never leaves half a table.
        transitions_ = std::move(read);
    } catch (const std::exception& e) {
        file_.mark_damaged(e.what());
    }
}

}  // namespace pipeline::brain::abacus
