/*
 * Scores, stores and queries incident records kept as JSON lines. The queries all start from
 * load_incidents, which rereads the whole log, so no incident is held in memory between calls.
 * Logging and the similarity search share incident_similarity, while check_prevention matches free
 * text with a SequenceMatcher and passes over incidents without a rule. A new record is compared
 * with the log before it is appended, so it is never listed as similar to itself.
 */
#include "pipeline/orchestrator/postmortem.h"

#include <algorithm>
#include <set>

#include "common/clock.h"
#include "common/fs.h"
#include "common/num.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/orchestrator/sequence_matcher.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

namespace {



// Distinct items found in both lists over distinct items found in either. Duplicates collapse in
// the sets, so {a, b} against {b, c, c} gives 1/3. Two empty lists give 0.0 instead of dividing by
// zero.
double jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::set<std::string> sa(a.begin(), a.end()), sb(b.begin(), b.end());
    std::size_t common_count = 0;
    for (const auto& x : sa) common_count += sb.count(x);
    const std::size_t united = sa.size() + sb.size() - common_count;
    return united ? static_cast<double>(common_count) / static_cast<double>(united) : 0.0;
}

// The mean of the scores that apply to this incident (tags, files, text); 0.0 when none does.
double incident_similarity(const Json& incident, const std::string& text, const std::vector<std::string>& tags,
                           const std::vector<std::string>& files) {
    double sum = 0;
    int count = 0;
    // A list is scored only when both sides have items, so an incident recorded without tags or
    // files is not marked down for it.
    const auto itags = text_items(incident, "tags");
    if (!tags.empty() && !itags.empty()) {
        sum += jaccard(tags, itags);
        ++count;
    }
    const auto ifiles = text_items(incident, "related_files");
    if (!files.empty() && !ifiles.empty()) {
        sum += jaccard(files, ifiles);
        ++count;
    }
    // Unlike the lists, text counts as soon as the caller passes some, whatever the incident
    // itself holds.
    if (!text.empty()) {
        sum += text_similarity(text, common::json_text(incident, "title") + " " +
                                         common::json_text(incident, "description"));
        ++count;
    }
    return count ? sum / count : 0.0;
}

// The comparison is exact and case-sensitive, so "High" is unknown and log_incident stores it as
// "medium".
bool known_severity(const std::string& s) {
    for (const char* k : SEVERITIES)
        if (s == k) return true;
    return false;
}

// Counts in order of first appearance, then most frequent first (equal counts keep that order).
std::vector<std::pair<std::string, int64_t>> ranked(const std::vector<std::string>& items) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& item : items) {
        // A linear search over the pairs keeps the order of first appearance, which a sorted map
        // would lose.
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == item; });
        if (it == out.end())
            out.emplace_back(item, 1);
        else
            ++it->second;
    }
    // The sort must be stable: with x and y both counted twice, the one seen first stays first.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

// Each count becomes a two-element array [text, count]. Cutting at the limit keeps the most
// frequent items only because the input is already ranked.
Json pairs(const std::vector<std::pair<std::string, int64_t>>& counts, std::size_t limit) {
    Json out = Json::array();
    for (std::size_t i = 0; i < counts.size() && i < limit; ++i) out.push_back(Json::array({counts[i].first, counts[i].second}));
    return out;
}

}  // namespace

std::filesystem::path postmortem_storage() {
    return std::filesystem::path(common::setting("POSTMORTEM_STORAGE"));
}

std::vector<Json> load_incidents() {
    const auto path = postmortem_storage();
    // A bare file name has no parent folder, so there is nothing to create.
    if (path.has_parent_path()) common::ensure_dir(path.parent_path());
    return read_jsonl(path);
}

Json log_incident(const std::string& title, const IncidentDetails& d) {
    // The joining space means this text is never empty, so the text score takes part in each
    // comparison, even beside tags and files.
    const std::string text = title + " " + d.description;
    Json similar = Json::array();
    // This has to come before the append: loading throws on a damaged log, and the file is then
    // left as it was.
    for (const auto& incident : load_incidents())
        if (incident_similarity(incident, text, d.tags, d.related_files) >= 0.5)
            similar.push_back(common::json_text(incident, "id"));
    // Recurrence is fixed at the time of writing. Earlier records are not updated when a later one
    // resembles them.
    Json record{{"id", common::uuid4()},
                {"timestamp", iso_utc_micro(common::now(), "Z")},
                {"title", title},
                {"description", d.description},
                {"severity", known_severity(d.severity) ? d.severity : "medium"},
                {"root_cause", d.root_cause},
                {"fix_applied", d.fix_applied},
                {"prevention_rule", d.prevention_rule},
                {"tags", text_array(d.tags)},
                {"related_files", text_array(d.related_files)},
                {"related_services", text_array(d.related_services)},
                {"resolution_time_minutes", d.resolution_time_minutes},
                {"is_recurring", !similar.empty()},
                {"similar_incident_ids", similar}};
    append_jsonl(postmortem_storage(), record);
    return record;
}

std::vector<Json> check_prevention(const std::string& action_description, double threshold) {
    std::vector<Json> out;
    SequenceMatcher matcher;
    // Both sides are lowered and converted to char32_t strings, so case does not matter and the
    // ratio works on characters instead of UTF-8 bytes.
    const std::u32string query = common::to_u32(common::lower(action_description));
    for (const auto& incident : load_incidents()) {
        const std::string rule = common::json_text(incident, "prevention_rule");
        if (rule.empty()) continue;
        const std::string title = common::json_text(incident, "title");
        // The query stays the same while the second sequence is replaced for each incident. An
        // empty description leaves two spaces between title and rule, and these count in the
        // ratio.
        matcher.set_seq2(common::to_u32(
            common::lower(title + " " + common::json_text(incident, "description") + " " + rule)));
        const double relevance = matcher.ratio(query);
        // The unrounded value is tested, so 0.2996 misses a threshold of 0.3 although it would
        // round to 0.3.
        if (relevance < threshold) continue;
        out.push_back(Json{{"incident_id", common::json_text(incident, "id")},
                           {"title", title},
                           {"prevention_rule", rule},
                           {"severity", common::json_text(incident, "severity", "medium")},
                           {"relevance", common::py_round(relevance, 3)}});
    }
    // Incidents with the same rounded relevance stay in file order.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        return a["relevance"].get<double>() > b["relevance"].get<double>();
    });
    return out;
}

std::vector<Json> find_similar(const std::string& keyword, const std::vector<std::string>& tags,
                               const std::vector<std::string>& related_files, double threshold, std::size_t limit) {
    std::vector<Json> out;
    // Taken by value because the score is added to the record and the record is then moved out;
    // the stored log is not touched.
    for (auto incident : load_incidents()) {
        const double score = incident_similarity(incident, keyword, tags, related_files);
        if (score < threshold) continue;
        incident["_similarity"] = common::py_round(score, 3);
        out.push_back(std::move(incident));
    }
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        return a["_similarity"].get<double>() > b["_similarity"].get<double>();
    });
    // Cutting after the sort drops the least similar incidents, not the latest ones.
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::vector<Json> get_prevention_rules() {
    std::vector<Json> out;
    for (const auto& incident : load_incidents()) {
        const std::string rule = common::json_text(incident, "prevention_rule");
        if (rule.empty()) continue;
        out.push_back(Json{{"incident_id", common::json_text(incident, "id")},
                           {"title", common::json_text(incident, "title")},
                           {"severity", common::json_text(incident, "severity", "medium")},
                           {"prevention_rule", rule}});
    }
    return out;
}

Json get_stats() {
    const auto incidents = load_incidents();
    // An empty log answers with the same keys as a filled one, so callers can read the fields
    // without checking for them.
    if (incidents.empty())
        return Json{{"total", 0},          {"by_severity", Json::object()}, {"recurring_count", 0},
                    {"top_tags", Json::array()}, {"top_root_causes", Json::array()}, {"avg_resolution_minutes", 0}};
    std::vector<std::string> severities, tags, causes;
    int64_t recurring = 0, resolved = 0;
    double minutes = 0;
    for (const auto& i : incidents) {
        severities.push_back(common::json_text(i, "severity", "medium"));
        for (auto& t : text_items(i, "tags")) tags.push_back(std::move(t));
        const std::string cause = common::json_text(i, "root_cause");
        if (!cause.empty()) causes.push_back(cause);
        auto rec = i.find("is_recurring");
        // The type is checked first because get<bool> throws on another type; such a record just
        // does not count as recurring.
        if (rec != i.end() && rec->is_boolean() && rec->get<bool>()) ++recurring;
        auto res = i.find("resolution_time_minutes");
        // Zero is the default when no time was given, so it stays out of both sum and divisor: 0,
        // 30 and 60 average to 45.
        if (res != i.end() && res->is_number() && res->get<double>() > 0) {
            minutes += res->get<double>();
            ++resolved;
        }
    }
    Json by_severity = Json::object();
    for (const auto& [s, n] : ranked(severities)) by_severity[s] = n;
    // Without a single timed incident this is the integer 0, which also avoids dividing by zero.
    Json avg = resolved ? Json(common::py_round(minutes / static_cast<double>(resolved), 1)) : Json(0);
    return Json{{"total", static_cast<int64_t>(incidents.size())},
                {"by_severity", by_severity},
                {"recurring_count", recurring},
                {"top_tags", pairs(ranked(tags), 10)},
                {"top_root_causes", pairs(ranked(causes), 10)},
                {"avg_resolution_minutes", avg}};
}

}  // namespace pipeline::orchestrator
