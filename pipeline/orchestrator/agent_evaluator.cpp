/*
 * Keeps agent profiles and task results in two JSONL files and scores agents from the recorded
 * results. Scores are not stored: a query reads the performance file again, groups its records by
 * agent and computes averages, a weighted score and areas to improve. Ranking, recommendation and
 * the improvement list build on that same calculation. Registration writes only the profiles,
 * which the scoring ignores; they matter for the registration check and as a second source of
 * candidates in a recommendation.
 */
#include "pipeline/orchestrator/agent_evaluator.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/clock.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

namespace {

std::filesystem::path dir_of(const OptionalDir& data_dir) { return data_dir ? *data_dir : toolkit_data_dir(); }

std::string utc_now() { return iso_utc_micro(common::now(), "+00:00"); }

// NaN needs its own test because clamp compares, and comparisons with NaN are false, so it would
// pass through unchanged.
double clamp_quality(double q) { return std::isnan(q) ? 0.0 : std::clamp(q, 0.0, 10.0); }

// A missing or non-numeric value counts as 0 while its record still counts as a task, so it pulls
// the average down.
double number_at(const Json& d, const char* key) {
    const auto it = d.find(key);
    return it != d.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool flag_at(const Json& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return false;
}

std::vector<Json> performance_records(const OptionalDir& data_dir) {
    return read_jsonl(dir_of(data_dir) / PERFORMANCE_FILE);
}

// The list must not be empty, as the averages divide by its size. evaluate_agent returns early in
// that case, and rank takes its ids from the records themselves.
AgentEvaluation evaluate(const std::string& agent_id, const std::vector<const Json*>& records, double threshold) {
    const double n = static_cast<double>(records.size());
    double successes = 0, quality = 0, time = 0, tokens = 0;
    for (const Json* r : records) {
        successes += flag_at(*r, "success") ? 1 : 0;
        quality += number_at(*r, "quality_score");
        time += number_at(*r, "time_seconds");
        tokens += number_at(*r, "tokens_used");
    }
    const double rate = successes / n, avg_q = quality / n, avg_t = time / n, avg_k = tokens / n;
    // Speed loses one point per minute of average time and reaches 0 at 600 seconds; the token
    // score below loses one per 5000 tokens and reaches 0 at 50000.
    const double speed = std::max(0.0, 10.0 - avg_t / 60.0);
    const double token_score = std::max(0.0, 10.0 - avg_k / 5000.0);
    // Success and quality weigh 40% each, speed and tokens 10% each. A success rate of 0.8,
    // quality 7, 120 seconds and 10000 tokens give 3.2 + 2.8 + 0.8 + 0.8 = 7.6.
    const double overall = rate * 10 * 0.4 + avg_q * 0.4 + speed * 0.1 + token_score * 0.1;
    AgentEvaluation e;
    e.agent_id = agent_id;
    e.total_tasks = static_cast<int64_t>(records.size());
    e.success_rate = common::py_round(rate, 4);
    e.avg_quality = common::py_round(avg_q, 2);
    e.avg_time = common::py_round(avg_t, 2);
    e.avg_tokens = common::py_round(avg_k, 2);
    e.overall_score = std::clamp(common::py_round(overall, 2), 0.0, 10.0);
    // These limits test the unrounded averages and do not depend on the overall score, so an agent
    // may have areas listed without being marked as needing improvement, and the other way round.
    if (rate < 0.8) e.improvement_areas.push_back("accuracy (success rate < 80%)");
    if (avg_q < 6.0) e.improvement_areas.push_back("quality (avg quality < 6.0)");
    if (avg_t > 300) e.improvement_areas.push_back("speed (avg time > 5 min)");
    if (avg_k > 20000) e.improvement_areas.push_back("cost-efficiency (avg tokens > 20K)");
    // Compares the rounded score, and strictly: an agent exactly at the threshold does not need
    // improvement.
    e.needs_improvement = e.overall_score < threshold;
    return e;
}

// The result points into `all`, which must outlive it and must not be resized meanwhile.
std::vector<const Json*> records_of(const std::vector<Json>& all, const std::string& agent_id) {
    std::vector<const Json*> mine;
    for (const auto& r : all)
        if (common::json_text(r, "agent_id") == agent_id) mine.push_back(&r);
    return mine;
}

std::vector<AgentEvaluation> rank(const std::vector<Json>& all, double threshold) {
    // The set removes duplicate ids and yields them in sorted order. The stable sort below keeps
    // that order among equal scores, so the ranking does not depend on the order of records in the
    // file.
    std::set<std::string> ids;
    for (const auto& r : all) {
        const auto it = r.find("agent_id");
        if (it != r.end() && it->is_string()) ids.insert(it->get<std::string>());
    }
    std::vector<AgentEvaluation> out;
    for (const auto& id : ids) out.push_back(evaluate(id, records_of(all, id), threshold));
    std::stable_sort(out.begin(), out.end(),
                     [](const AgentEvaluation& a, const AgentEvaluation& b) { return a.overall_score > b.overall_score; });
    return out;
}

}  // namespace

Json AgentProfile::to_dict() const {
    return Json{{"id", id}, {"name", name}, {"role", role}, {"capabilities", text_array(capabilities)},
                {"created_at", created_at}};
}

AgentProfile AgentProfile::from_dict(const Json& d) {
    AgentProfile p;
    p.id = common::json_text(d, "id");
    // A profile without a name shows its id, the same fallback that register_agent uses for an
    // empty name.
    p.name = common::json_text(d, "name", p.id);
    p.role = common::json_text(d, "role");
    p.capabilities = text_items(d, "capabilities");
    p.created_at = common::json_text(d, "created_at");
    return p;
}

Json AgentPerformance::to_dict() const {
    return Json{{"agent_id", agent_id},
                {"task_id", task_id},
                {"task_type", task_type},
                {"success", success},
                {"quality_score", quality_score},
                {"time_seconds", time_seconds},
                {"tokens_used", tokens_used},
                {"timestamp", timestamp},
                {"notes", notes ? Json(*notes) : Json(nullptr)}};
}

Json AgentEvaluation::to_dict() const {
    return Json{{"agent_id", agent_id},
                {"total_tasks", total_tasks},
                {"success_rate", success_rate},
                {"avg_quality", avg_quality},
                {"avg_time", avg_time},
                {"avg_tokens", avg_tokens},
                {"overall_score", overall_score},
                {"needs_improvement", needs_improvement},
                {"improvement_areas", text_array(improvement_areas)}};
}

std::string AgentEvaluation::text() const {
    std::string s = "Agent: " + agent_id + (needs_improvement ? " [NEEDS IMPROVEMENT]" : "") + "\n";
    // The rate is stored as a fraction and shown as a percentage: 0.8567 prints as 85.7%.
    s += "  Tasks: " + std::to_string(total_tasks) + "  |  Success: " + common::fixed_text(success_rate * 100, 1) +
         "%  |  Quality: " + common::fixed_text(avg_quality, 1) + "/10\n";
    s += "  Avg time: " + common::fixed_text(avg_time, 1) + "s  |  Avg tokens: " + common::fixed_text(avg_tokens, 0) +
         "\n";
    s += "  Overall score: " + common::fixed_text(overall_score, 2) + "/10\n";
    if (!improvement_areas.empty()) s += "  Improve: " + common::join(improvement_areas, ", ") + "\n";
    return s;
}

AgentProfile register_agent(const std::string& agent_id, const std::string& role,
                            const std::vector<std::string>& capabilities, const std::string& name,
                            const OptionalDir& data_dir) {
    const auto path = dir_of(data_dir) / PROFILES_FILE;
    // Two registrations at once must not drop each other's profile.
    FileLock lock(dir_of(data_dir) / ".agent_profiles.lock");
    // The file is read after the lock is taken, and the lock is held until the function returns,
    // so the lookup and the write see the same set of profiles.
    JsonlFile file = load_jsonl(path);
    AgentProfile profile;
    profile.id = agent_id;
    profile.name = name.empty() ? agent_id : name;
    profile.role = role;
    profile.capabilities = capabilities;
    for (auto& rec : file.records) {
        if (common::json_text(rec, "id") != agent_id) continue;
        // Registering a known id replaces its name, role and capabilities but keeps the first
        // creation time. This needs a rewrite of the whole file, while a new agent is only
        // appended.
        profile.created_at = AgentProfile::from_dict(rec).created_at;
        rec = profile.to_dict();
        rewrite_jsonl(path, file.records);
        return profile;
    }
    profile.created_at = utc_now();
    append_jsonl(path, profile.to_dict());
    return profile;
}

AgentPerformance record_performance(const std::string& agent_id, const std::string& task_id,
                                    const std::string& task_type, bool success, double quality_score,
                                    double time_seconds, int64_t tokens_used, const std::optional<std::string>& notes,
                                    const OptionalDir& data_dir) {
    // The agent need not be registered. Only the quality score is brought into 0 to 10; time and
    // tokens are stored as given.
    AgentPerformance p;
    p.agent_id = agent_id;
    p.task_id = task_id;
    p.task_type = task_type;
    p.success = success;
    p.quality_score = clamp_quality(quality_score);
    p.time_seconds = time_seconds;
    p.tokens_used = tokens_used;
    p.timestamp = utc_now();
    p.notes = notes;
    append_jsonl(dir_of(data_dir) / PERFORMANCE_FILE, p.to_dict());
    return p;
}

bool agent_registered(const std::string& agent_id, const OptionalDir& data_dir) {
    for (const auto& rec : read_jsonl(dir_of(data_dir) / PROFILES_FILE)) {
        if (AgentProfile::from_dict(rec).id == agent_id) return true;
    }
    return false;
}

std::optional<AgentEvaluation> evaluate_agent(const std::string& agent_id, double threshold,
                                              const OptionalDir& data_dir) {
    const auto all = performance_records(data_dir);
    const auto mine = records_of(all, agent_id);
    // No records means no evaluation, rather than a score of zero, even when the agent has a
    // profile.
    if (mine.empty()) return std::nullopt;
    return evaluate(agent_id, mine, threshold);
}

std::vector<AgentEvaluation> rank_agents(double threshold, const OptionalDir& data_dir) {
    return rank(performance_records(data_dir), threshold);
}

std::optional<AgentEvaluation> recommend_agent(const std::string& task_type, const OptionalDir& data_dir) {
    // Read once and used for both the ranking and the candidates, so the two agree even if another
    // result is appended meanwhile.
    const auto all = performance_records(data_dir);
    const auto ranking = rank(all, IMPROVEMENT_THRESHOLD);
    if (ranking.empty()) return std::nullopt;
    const std::string want = common::lower(task_type);
    // An agent qualifies by a recorded task of exactly this type or by a capability containing it,
    // both ignoring case: "test" matches the capability "Unit Testing". A candidate with a profile
    // but no results is absent from the ranking and so cannot be chosen.
    std::set<std::string> candidates;
    for (const auto& r : all)
        if (common::lower(common::json_text(r, "task_type")) == want) candidates.insert(common::json_text(r, "agent_id"));
    for (const auto& rec : read_jsonl(dir_of(data_dir) / PROFILES_FILE)) {
        const AgentProfile p = AgentProfile::from_dict(rec);
        for (const auto& cap : p.capabilities)
            if (common::lower(cap).find(want) != std::string::npos) candidates.insert(p.id);
    }
    // The ranking is best first, equal scores in id order: the first candidate in it wins.
    for (const auto& e : ranking)
        if (candidates.count(e.agent_id)) return e;
    // With no matching candidate the best agent overall is returned; the result is empty only when
    // there is nothing to rank.
    return ranking.front();
}

std::vector<AgentEvaluation> get_improvements(double threshold, const OptionalDir& data_dir) {
    std::vector<AgentEvaluation> out;
    // Filtering keeps the ranking's order, so the highest-scoring of the agents below the
    // threshold comes first.
    for (auto& e : rank_agents(threshold, data_dir))
        if (e.needs_improvement) out.push_back(std::move(e));
    return out;
}

}  // namespace pipeline::orchestrator
