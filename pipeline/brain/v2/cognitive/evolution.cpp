/*
 * Judges two answering paths against each other and keeps the score of one experiment, optionally
 * across restarts. A query runs through both paths outside the lock, `evaluate` turns their result
 * maps into a winner and a reason, and the counters and history are then updated under `mu_`.
 * Starting, promoting and rolling back replace the experiment and its statistics together and save
 * at once, while ordinary queries are saved at every tenth. Result maps are read leniently, with
 * defaults for bad fields, but the state file is read strictly: one bad field rejects the whole
 * file.
 */
#include "pipeline/brain/v2/cognitive/evolution.h"

#include <exception>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/text.h"

namespace pipeline::brain::v2::cognitive {

using common::Json;

namespace {

spdlog::logger& evolution_log() {
    static spdlog::logger& l = common::logger("plovex.cognitive.evolution");
    return l;
}

// The recommendation's thresholds, fixed apart from the defaults of `should_promote`.
constexpr int RECOMMEND_MIN_QUERIES = 50;
// The figure is also written out as 60% in the text `status` returns, so the two have to change
// together.
constexpr double RECOMMEND_MIN_WIN_RATE = 0.6;

// A result map comes from the caller's path, so anything unusable reads as 0.0 instead of
// throwing; a judgement cannot fail over a missing or mistyped field. Integers are accepted and
// converted.
double number_of(const Json& m, const char* key) {
    if (!m.is_object()) return 0.0;
    const auto it = m.find(key);
    return it != m.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool flag_of(const Json& m, const char* key) {
    if (!m.is_object()) return false;
    const auto it = m.find(key);
    return it != m.end() && it->is_boolean() && it->get<bool>();
}

// Counts code points, not bytes. Thai takes three bytes a character in UTF-8, so a byte count
// would make a Thai answer look three times as long as an equally long English one.
std::size_t text_length_of(const Json& m, const char* key) {
    if (!m.is_object()) return 0;
    const auto it = m.find(key);
    return it != m.end() && it->is_string() ? common::cp_length(it->get_ref<const std::string&>()) : 0;
}

// Strict where `number_of` is lenient: a missing key, "3", 3.5 or -1 throws, and `load` then
// treats the file as damaged. The range is checked in the wider type before narrowing to int, so a
// huge number is rejected and not cut down to a plausible one.
int counter_of(const Json& stats, const char* key) {
    const auto it = stats.find(key);
    if (it == stats.end() || !it->is_number_integer() || it->get<long long>() < 0 ||
        it->get<long long>() > std::numeric_limits<int>::max())
        throw std::runtime_error(std::string("stats.") + key + " is not a count");
    return it->get<int>();
}

std::string text_of(const Json& m, const char* key) {
    const auto it = m.find(key);
    if (it == m.end() || !it->is_string()) throw std::runtime_error(std::string("experiment.") + key + " is not a text");
    return it->get<std::string>();
}

}  // namespace

// With 10 wins for B, 5 for A and 100 ties this is 10 / 15 = 0.667. The casts matter, as integer
// division would give 0 for any rate below 1.
double ABStats::b_win_rate() const {
    const int decided = a_wins + b_wins;
    return decided == 0 ? 0.0 : static_cast<double>(b_wins) / static_cast<double>(decided);
}

// The history is left out, and so is absent from the state file too. The rounding is for display:
// 0.5996 is shown as 0.6, but `should_promote` compares the exact rate and refuses it at 0.6.
Json ABStats::to_dict() const {
    return Json{{"total", total},
                {"a_wins", a_wins},
                {"b_wins", b_wins},
                {"ties", ties},
                {"b_win_rate", common::py_round(b_win_rate(), 3)}};
}

// An empty clock is replaced by the system clock. `load` runs in the body because it needs the
// path, the clock, the mutex and the state members to be constructed already.
EvolutionEngine::EvolutionEngine(std::optional<std::filesystem::path> state_path, common::Clock clock)
    : state_path_(std::move(state_path)), clock_(clock ? std::move(clock) : common::system_clock()) {
    load();
}

// Four criteria give at most one point each, and more points win. Reasons are collected for both
// sides, so the winner's text may also name a point of the loser. For example, A with confidence
// 0.9 against 0.5 and 50 ms against 100 ms, but using the teacher, wins 2 to 1 and all three
// reasons are returned.
std::pair<std::string, std::string> EvolutionEngine::evaluate(const Json& a, const Json& b) {
    int a_points = 0;
    int b_points = 0;
    std::vector<std::string> reasons;

    const double conf_a = number_of(a, "confidence");
    const double conf_b = number_of(b, "confidence");
    if (conf_a - conf_b > 0.1) {
        ++a_points;
        reasons.push_back("A higher conf (" + common::fixed_text(conf_a, 2) + " vs " + common::fixed_text(conf_b, 2) + ")");
    } else if (conf_b - conf_a > 0.1) {
        ++b_points;
        reasons.push_back("B higher conf (" + common::fixed_text(conf_b, 2) + " vs " + common::fixed_text(conf_a, 2) + ")");
    }

    // A time of 0 means the path did not measure itself, so speed is only weighed when both did.
    const double ms_a = number_of(a, "elapsed_ms");
    const double ms_b = number_of(b, "elapsed_ms");
    if (ms_a > 0 && ms_b > 0) {
        // The faster path has to need less than 80% of the other's time: against 100 ms, 79.6
        // earns the point and 85 does not.
        if (ms_a < ms_b * 0.8) {
            ++a_points;
            reasons.push_back("A faster (" + common::fixed_text(ms_a, 0) + "ms vs " + common::fixed_text(ms_b, 0) + "ms)");
        } else if (ms_b < ms_a * 0.8) {
            ++b_points;
            reasons.push_back("B faster (" + common::fixed_text(ms_b, 0) + "ms vs " + common::fixed_text(ms_a, 0) + "ms)");
        }
    }

    // A missing flag reads as false, so a path that reports nothing counts as having managed
    // without the teacher.
    const bool teacher_a = flag_of(a, "used_teacher");
    const bool teacher_b = flag_of(b, "used_teacher");
    if (!teacher_a && teacher_b) {
        ++a_points;
        reasons.emplace_back("A self-sufficient");
    } else if (teacher_a && !teacher_b) {
        ++b_points;
        reasons.emplace_back("B self-sufficient");
    }

    const auto len_a = static_cast<double>(text_length_of(a, "response"));
    const auto len_b = static_cast<double>(text_length_of(b, "response"));
    // Both conditions are needed. The factor of 1.3 ignores small differences, and the floor of 20
    // characters keeps a short answer from winning merely because the other is shorter or empty.
    if (len_a > len_b * 1.3 && len_a > 20) {
        ++a_points;
        reasons.emplace_back("A richer response");
    } else if (len_b > len_a * 1.3 && len_b > 20) {
        ++b_points;
        reasons.emplace_back("B richer response");
    }

    if (a_points > b_points) return {"a", common::join(reasons, "; ")};
    if (b_points > a_points) return {"b", common::join(reasons, "; ")};
    // Covers no points at all as well as equal points, such as one each; the reasons gathered so
    // far are dropped.
    return {"tie", "equal"};
}

bool EvolutionEngine::has_experiment() const {
    std::lock_guard lock(mu_);
    return experiment_.has_value();
}

void EvolutionEngine::start_experiment(const std::string& name, const std::string& description, Json config_a,
                                       Json config_b) {
    // The clock is called while `mu_` is held, here and in `run_ab`, so a clock must not call back
    // into the engine.
    std::lock_guard lock(mu_);
    experiment_ = Experiment{name, description, clock_(), std::move(config_a), std::move(config_b)};
    stats_ = ABStats{};
    save_locked();
    evolution_log().info("Evolution experiment started: {}", name);
}

ABResult EvolutionEngine::run_ab(const std::string& query, const Path& path_a, const Path& path_b) {
    ABResult r;
    r.query = query;
    // Both paths and the judgement finish before the lock is taken. A slow path therefore holds up
    // no other caller, and an exception leaves the counters untouched.
    r.path_a = path_a(query);
    r.path_b = path_b(query);
    std::tie(r.winner, r.reason) = evaluate(r.path_a, r.path_b);

    std::lock_guard lock(mu_);
    ++stats_.total;
    if (r.winner == "a")
        ++stats_.a_wins;
    else if (r.winner == "b")
        ++stats_.b_wins;
    else
        ++stats_.ties;
    // Cutting by code points keeps a multi-byte character whole at the end of the stored query.
    stats_.history.push_back(
        Json{{"winner", r.winner}, {"query", common::cp_substr(query, 0, 100)}, {"reason", r.reason}, {"ts", clock_()}});
    while (stats_.history.size() > ABStats::HISTORY_LIMIT) stats_.history.pop_front();
    // Saving at every tenth query keeps file writes rare; a stop in between loses up to nine
    // counted queries if the last save succeeded.
    if (stats_.total % 10 == 0) save_locked();
    return r;
}

bool EvolutionEngine::should_promote(int min_queries, double min_win_rate) const {
    std::lock_guard lock(mu_);
    // Ties count towards `min_queries` but not towards the rate, so 115 queries with 10 wins for
    // B, 5 for A and 100 ties pass the defaults.
    return stats_.total >= min_queries && stats_.b_win_rate() >= min_win_rate;
}

bool EvolutionEngine::promote_b(bool owner_approved) {
    // Checked before anything else, so a refused call leaves the experiment and its counters as
    // they were.
    if (!owner_approved) {
        evolution_log().warn("Promotion blocked — requires Owner approval");
        return false;
    }
    std::lock_guard lock(mu_);
    if (!experiment_) return false;
    // Has to come before `end_locked`, which clears both the name and the win rate logged here.
    evolution_log().info("Evolution: B promoted to production (experiment={}, win_rate={:.1f}%)", experiment_->name,
                         stats_.b_win_rate() * 100.0);
    end_locked();
    return true;
}

bool EvolutionEngine::rollback() {
    std::lock_guard lock(mu_);
    if (!experiment_) return false;
    evolution_log().info("Evolution: rollback to A (experiment={})", experiment_->name);
    end_locked();
    return true;
}

// Saves after clearing, so the file holds zero counters and a null experiment and a restart does
// not bring the ended one back.
void EvolutionEngine::end_locked() {
    experiment_.reset();
    stats_ = ABStats{};
    save_locked();
}

Json EvolutionEngine::status() const {
    std::lock_guard lock(mu_);
    Json out{{"has_experiment", experiment_.has_value()}, {"stats", stats_.to_dict()}};
    if (experiment_) {
        out["experiment"] = Json{{"name", experiment_->name}, {"description", experiment_->description}};
        const double rate = stats_.b_win_rate();
        // The count is tested first, so 49 wins out of 49 still read as too little data.
        if (stats_.total < RECOMMEND_MIN_QUERIES)
            out["recommendation"] = "ข้อมูลยังไม่พอ (" + std::to_string(stats_.total) + "/" +
                                    std::to_string(RECOMMEND_MIN_QUERIES) + " queries)";
        else if (rate >= RECOMMEND_MIN_WIN_RATE)
            out["recommendation"] = "B พร้อม promote (win rate ≥60%)";
        else
            out["recommendation"] = "B ยังไม่พร้อม (win rate " + common::fixed_text(rate * 100.0, 0) + "%)";
    }
    return out;
}

std::optional<Experiment> EvolutionEngine::experiment() const {
    std::lock_guard lock(mu_);
    return experiment_;
}

ABStats EvolutionEngine::stats() const {
    std::lock_guard lock(mu_);
    return stats_;
}

// A failed write is logged and swallowed: the state in memory stays valid and the caller's query
// or command still succeeds. Mode 0600 limits the file to its owner.
void EvolutionEngine::save_locked() const {
    if (!state_path_) return;
    Json experiment = nullptr;
    if (experiment_) experiment = Json{{"name", experiment_->name}, {"description", experiment_->description}};
    try {
        common::write_json_atomic(*state_path_, Json{{"stats", stats_.to_dict()}, {"experiment", experiment}}, 2, 0600);
    } catch (const std::exception& e) {
        evolution_log().warn("Evolution state save failed: {}", e.what());
    }
}

void EvolutionEngine::load() {
    if (!state_path_) return;
    const auto text = common::read_text(*state_path_);
    if (!text) return;
    try {
        const Json doc = common::parse_json(*text);
        if (!doc.is_object()) throw std::runtime_error("the state is not a JSON object");
        const auto stats = doc.find("stats");
        if (stats == doc.end() || !stats->is_object()) throw std::runtime_error("stats is not a JSON object");
        // Everything is read into locals and assigned at the end, so a fault found late, such as a
        // numeric experiment name after good counters, leaves the engine empty and not half
        // restored.
        ABStats restored;
        restored.total = counter_of(*stats, "total");
        restored.a_wins = counter_of(*stats, "a_wins");
        restored.b_wins = counter_of(*stats, "b_wins");
        restored.ties = counter_of(*stats, "ties");
        std::optional<Experiment> experiment;
        // A missing or null experiment is a valid state and means that none is running.
        if (const auto e = doc.find("experiment"); e != doc.end() && !e->is_null()) {
            if (!e->is_object()) throw std::runtime_error("experiment is neither a JSON object nor null");
            // Only the name and description are kept; the creation time is the time of this start.
            experiment = Experiment{text_of(*e, "name"), text_of(*e, "description"), clock_(), Json::object(),
                                    Json::object()};
        }
        std::lock_guard lock(mu_);
        stats_ = std::move(restored);
        experiment_ = std::move(experiment);
    } catch (const std::exception& e) {
        evolution_log().warn("Evolution state load failed: {}", e.what());
        // The damaged file is kept beside the state, so the next save cannot overwrite what it held.
        try {
            const auto aside = common::move_aside(*state_path_);
            evolution_log().warn("damaged evolution state moved aside as {}", aside.string());
        } catch (const std::exception& e2) {
            evolution_log().error("damaged evolution state could not be moved aside: {}", e2.what());
        }
    }
}

}  // namespace pipeline::brain::v2::cognitive
