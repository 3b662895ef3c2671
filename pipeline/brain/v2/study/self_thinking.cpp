/*
 * Runs a background loop that calls cycle() at intervals, and keeps the study topics, rules and
 * recent insights between cycles. The engine is a thin handle: the state sits in a Core held by
 * shared_ptr, and the worker thread captures a second share, so a worker that is slow to end still
 * has valid state. Configuration and rules are read from JSON files when the Core is built and go
 * back through atomic writes. Configuration, rules, insights, the thread handle and the index
 * callback each have their own mutex, and file writes happen after the lock is released.
 */
#include "pipeline/brain/v2/study/self_thinking.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "common/cancel.h"
#include "common/fs.h"
#include "common/num.h"
#include "common/random.h"
#include "common/text.h"
#include "common/thread.h"
#include "pipeline/brain/v2/knowledge/ingest_gate.h"
#include "pipeline/brain/v2/koopman/attractor_landscape.h"
#include "pipeline/brain/v2/study/self_thinking_internal.h"

namespace pipeline::brain::v2::study {

using common::Json;
namespace fs = std::filesystem;

namespace {

constexpr double STOP_WAIT_S = 5.0;
constexpr double NOTIFY_STRENGTH = 0.02;

// The configuration's keys with their defaults, in the order the file lists them.
Json default_config() {
    return Json{{"study_topics", Json::array()},
                {"auto_curiosity", true},
                {"web_research", true},
                {"web_queries_per_cycle", 1},
                {"pause_on_query", true}};
}

// True when `value` has the kind the key's default has; a topics list keeps only its texts.
bool fits_default(const std::string& key, Json& value) {
    // The value may be changed in place: ["a", 3, "b"] becomes ["a", "b"] and is accepted, while a
    // value that is no array is refused whole.
    if (key == "study_topics") {
        if (!value.is_array()) return false;
        Json texts = Json::array();
        for (auto& t : value)
            if (t.is_string()) texts.push_back(common::sanitize_utf8(t.get<std::string>()));
        value = std::move(texts);
        return true;
    }
    // Negative and fractional numbers pass here; web_budget_of turns them into a usable count when
    // the value is read.
    if (key == "web_queries_per_cycle") return value.is_number();
    return value.is_boolean();
}

// Moves a file aside when it exists but does not hold the JSON kind expected, so the save that follows
// never replaces something that could still be recovered.
void move_aside_if_damaged(const fs::path& path, bool want_array) {
    // With an error code, exists() answers false on failure and does not throw, so a path that
    // cannot be examined is left alone.
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    bool damaged = false;
    try {
        const auto text = common::read_text(path);
        if (!text) return;
        const Json parsed = common::parse_json(*text);
        // Valid JSON of the wrong kind is damaged too, such as an array where the configuration
        // object belongs.
        damaged = want_array ? !parsed.is_array() : !parsed.is_object();
    } catch (const std::exception&) {
        damaged = true;
    }
    if (!damaged) return;
    try {
        const fs::path moved = common::move_aside(path);
        self_thinking_log().warn("SelfThinking: damaged {} moved aside to {}", path.filename().string(), moved.string());
    } catch (const std::exception& e) {
        self_thinking_log().debug("SelfThinking: could not move {} aside: {}", path.string(), e.what());
    }
}

// Length is counted in code points, so a single Thai letter is dropped just like a single Latin
// one. Repeats are dropped as well and first-seen order is kept: "a Cat cat sat" gives "cat",
// "sat".
std::vector<std::string> query_words(const std::string& text) {
    std::vector<std::string> out;
    for (auto& w : common::split(common::lower(text)))
        if (common::cp_length(w) > 1 && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
    return out;
}

Json topics_reply(const Json& config) {
    const Json topics = config.value("study_topics", Json::array());
    return Json{{"status", "ok"}, {"topics", topics}, {"count", topics.size()}};
}

}  // namespace

spdlog::logger& self_thinking_log() { return common::logger("cognara.v2.self_thinking"); }

// ---- records ----

Json SelfInsight::to_dict() const {
    return Json{{"cycle_id", cycle_id},     {"trigger", trigger},           {"hypothesis", hypothesis},
                {"evidence", evidence},     {"confidence", confidence},     {"action_taken", action_taken},
                {"new_rules", new_rules},   {"timestamp", timestamp}};
}

Json RuleEntry::to_dict() const {
    Json d{{"rule", rule}, {"cycle", cycle}, {"time", time}};
    if (source) d["source"] = *source;
    return d;
}

// Only the rule text is required. A missing or mistyped cycle, time or source keeps its default,
// while an item without a text rule yields nothing and load_rules passes over it.
std::optional<RuleEntry> RuleEntry::from_dict(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto found = item.find("rule");
    if (found == item.end() || !found->is_string()) return std::nullopt;
    RuleEntry r;
    r.rule = common::sanitize_utf8(found->get<std::string>());
    r.cycle = common::json_int(item, "cycle", 0);
    if (const auto t = item.find("time"); t != item.end() && t->is_number()) r.time = t->get<double>();
    if (const auto s = item.find("source"); s != item.end() && s->is_string()) r.source = s->get<std::string>();
    return r;
}

// Linux reports ru_maxrss in KiB. It is a high-water mark for the whole process, so it does not
// fall when memory is freed.
std::optional<int64_t> read_peak_rss_kib() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
    return static_cast<int64_t>(usage.ru_maxrss);
}

// ---- helpers shared with the cycle ----

std::vector<Json> result_maps(const std::vector<Json>& results) {
    // Accepts two shapes of result: a plain object, or an array with the object in third place, so
    // ["x", 0.9, {...}] gives its {...}. Other shapes are dropped, so the output can be shorter
    // than the input and positions need not line up.
    std::vector<Json> out;
    for (const Json& r : results) {
        if (r.is_object()) out.push_back(r);
        else if (r.is_array() && r.size() >= 3 && r[2].is_object()) out.push_back(r[2]);
    }
    return out;
}

// A missing or null answer becomes empty text, and an answer that is not text is written out as
// JSON, so 42 gives "42".
std::string result_answer(const Json& result) {
    const auto found = result.find("answer");
    if (found == result.end() || found->is_null()) return "";
    if (found->is_string()) return found->get<std::string>();
    return common::dumps(*found);
}

// A missing or non-numeric setting means one query, but a number that makes no sense as a count
// means none: -3 and 2.5 both give 0.
int64_t web_budget_of(const Json& config) {
    const auto found = config.find("web_queries_per_cycle");
    if (found == config.end() || !found->is_number()) return 1;
    if (found->is_number_integer()) return std::max<int64_t>(0, found->get<int64_t>());
    // A fractional count is no count; a whole double (2.0) counts as it is.
    const double v = found->get<double>();
    // The finite test and the upper bound also keep the cast below within the range of int64_t,
    // where an out-of-range double would be undefined behaviour.
    if (!std::isfinite(v) || v < 0 || std::floor(v) != v || v > 1e6) return 0;
    return static_cast<int64_t>(v);
}

// ---- the shared state ----

SelfThinkingEngine::Core::Core(SelfThinkingCollaborators collaborators, SelfThinkingOptions options)
    : c(std::move(collaborators)), o(std::move(options)) {
    topics_path = c.data_dir / "study_topics.json";
    rules_path = c.data_dir / "self_thinking_rules.json";
    learned_path = c.data_dir / "self_thinking_learned.json";
    // A given seed makes the random choices repeatable; otherwise each Core starts from a fresh
    // one.
    rng.seed(o.seed ? *o.seed : common::random_u64());
    // The clock is filled in here because append_rule calls it without testing for an empty
    // function.
    if (!o.clock) o.clock = common::system_clock();
    load_config();
    load_rules();
}

// Lays the stored values over the defaults. A known key with a value of the wrong kind keeps its
// default, so "auto_curiosity": "yes" stays true. Unknown keys are carried along, which lets them
// survive the next save.
void SelfThinkingEngine::Core::load_config() {
    Json merged = default_config();
    std::error_code ec;
    if (fs::exists(topics_path, ec)) {
        // An unparsable file is moved aside by the reader; a parsed one of the wrong kind here.
        Json stored = common::read_json_or(topics_path, Json(nullptr));
        if (!stored.is_null() && !stored.is_object()) move_aside_if_damaged(topics_path, false);
        if (stored.is_object()) {
            for (auto it = stored.begin(); it != stored.end(); ++it) {
                if (merged.contains(it.key())) {
                    Json value = it.value();
                    if (fits_default(it.key(), value)) merged[it.key()] = std::move(value);
                } else {
                    merged[it.key()] = it.value();
                }
            }
        }
    }
    // Reading and merging are done by now, so the lock covers just the swap.
    std::lock_guard lock(config_mu);
    config = std::move(merged);
}

// Takes a snapshot so that the caller can release config_mu before the disk is touched. The file
// is checked again because it may have changed since it was loaded. A failed write is logged and
// the settings in memory stay in force.
void SelfThinkingEngine::Core::save_config(const Json& snapshot) const {
    try {
        move_aside_if_damaged(topics_path, false);
        common::write_json_atomic(topics_path, snapshot, 2, 0600);
    } catch (const std::exception& e) {
        self_thinking_log().debug("SelfThinking: study config save failed: {}", e.what());
    }
}

// Items that are not valid rules are skipped one by one, so a single bad entry does not cost the
// rest. If the file holds more than MAX_RULES, the entries at the front, which are the oldest, are
// dropped.
void SelfThinkingEngine::Core::load_rules() {
    std::deque<RuleEntry> loaded;
    std::error_code ec;
    if (fs::exists(rules_path, ec)) {
        const Json stored = common::read_json_or(rules_path, Json::array());
        if (!stored.is_array()) move_aside_if_damaged(rules_path, true);
        else
            for (const Json& item : stored)
                if (auto r = RuleEntry::from_dict(item)) loaded.push_back(std::move(*r));
    }
    while (loaded.size() > MAX_RULES) loaded.pop_front();
    std::lock_guard lock(rules_mu);
    rules = std::move(loaded);
}

// Copies the rules under the lock and writes afterwards, so a slow disk does not hold up threads
// that add or read rules.
void SelfThinkingEngine::Core::save_rules() const {
    Json data = Json::array();
    {
        std::lock_guard lock(rules_mu);
        for (const RuleEntry& r : rules) data.push_back(r.to_dict());
    }
    try {
        move_aside_if_damaged(rules_path, true);
        common::write_json_atomic(rules_path, data, 1, 0600);
    } catch (const std::exception& e) {
        self_thinking_log().debug("SelfThinking: rules save failed: {}", e.what());
    }
}

// Returns false only when unique is set and the same text is already held. The text is cleaned
// before it is compared, so it is matched in its stored form. At the limit the oldest rule makes
// room for the new one.
bool SelfThinkingEngine::Core::append_rule(const std::string& text, const std::string& source, bool unique) {
    RuleEntry r;
    r.rule = common::sanitize_utf8(text);
    r.cycle = cycles.load();
    r.time = o.clock();
    r.source = source;
    // The search and the insertion share one lock; otherwise two threads could both find the text
    // absent and both add it.
    std::lock_guard lock(rules_mu);
    if (unique && std::any_of(rules.begin(), rules.end(), [&](const RuleEntry& e) { return e.rule == r.rule; }))
        return false;
    rules.push_back(std::move(r));
    while (rules.size() > MAX_RULES) rules.pop_front();
    return true;
}

Json SelfThinkingEngine::Core::config_snapshot() const {
    std::lock_guard lock(config_mu);
    return config;
}

// start() replaces the stop source under thread_mu, so the token has to be taken under the same
// lock. A token taken before a restart stays tied to the old source.
std::stop_token SelfThinkingEngine::Core::stop_token() const {
    std::lock_guard lock(thread_mu);
    return stop.get_token();
}

void SelfThinkingEngine::Core::record(SelfInsight insight) {
    // Logged before the insight is moved into the list, because its fields cannot be relied on
    // afterwards.
    if (!insight.new_rules.empty())
        self_thinking_log().info("SelfThinking cycle {} [{}]: {} new rules, confidence={:.2f}", insight.cycle_id,
                                 insight.trigger, insight.new_rules.size(), insight.confidence);
    std::lock_guard lock(insights_mu);
    insights.push_back(std::move(insight));
    while (insights.size() > MAX_INSIGHTS) insights.pop_front();
}

// The token and the end marker are passed in and not read from the Core, because a restart
// replaces both there while an earlier, detached worker may still be running.
void SelfThinkingEngine::Core::loop(std::stop_token token, std::shared_ptr<WorkerEnd> end_of) {
    auto& log = self_thinking_log();
    log.info("SelfThinking loop started, waiting {:.0f}s before first cycle", o.first_wait_s);
    // A stop during the first wait skips the loop altogether but still reaches the end marker
    // below.
    if (common::sleep_unless_stopped(o.first_wait_s, token)) {
        while (enabled.load() && !token.stop_requested()) {
            // While paused the loop polls at the shorter busy_poll_s, so no cycle starts until
            // resume() clears the flag. This test alone does not interrupt a cycle that is already
            // running.
            if (busy.load()) {
                common::sleep_unless_stopped(o.busy_poll_s, token);
                continue;
            }
            const auto started = std::chrono::steady_clock::now();
            // An exception costs one cycle, not the thread: it is logged and the loop goes on
            // after the usual interval.
            try {
                cycle();
            } catch (const std::exception& e) {
                log.debug("SelfThinking cycle error: {}", e.what());
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            if (ms > 500) log.debug("SelfThinking cycle took {:.0f}ms (budget 500ms)", ms);
            const int64_t n = cycles.load();
            // Saving at cycle counts of 10, 20 and so on limits what a crash can lose; stop()
            // writes the rest.
            if (n > 0 && n % 10 == 0) save_rules();
            common::sleep_unless_stopped(o.interval_s, token);
        }
    }
    // Setting the flag under the mutex means stop() cannot miss the wake-up between testing it and
    // going to sleep.
    std::lock_guard lock(end_of->mu);
    end_of->done = true;
    end_of->cv.notify_all();
}

// ---- the engine ----

SelfThinkingEngine::SelfThinkingEngine(SelfThinkingCollaborators collaborators, SelfThinkingOptions options)
    : core_(std::make_shared<Core>(std::move(collaborators), std::move(options))) {}

// An exception that leaves a destructor ends the process, so failures in stop() are swallowed
// here.
SelfThinkingEngine::~SelfThinkingEngine() {
    try {
        stop();
    } catch (const std::exception&) {
    }
}

// Does nothing when the engine is already enabled, so repeated calls do not create a second
// worker.
void SelfThinkingEngine::start() {
    Core& k = *core_;
    std::lock_guard lock(k.thread_mu);
    if (k.enabled.load()) return;
    k.enabled = true;
    // A stop request cannot be withdrawn, so each start needs a new source. The new end marker
    // likewise keeps a detached earlier worker from reporting this one as finished.
    k.stop = std::stop_source();
    k.end = std::make_shared<Core::WorkerEnd>();
    k.worker = common::start_thread("self-thinking",
                                    [core = core_, token = k.stop.get_token(), end = k.end] { core->loop(token, end); });
    self_thinking_log().info("SelfThinkingEngine started (interval={:.0f}s)", k.o.interval_s);
}

// Can be called repeatedly. The first call takes the thread out of the Core, so a later one finds
// nothing to join, skips the wait and still saves the rules.
void SelfThinkingEngine::stop() {
    Core& k = *core_;
    std::thread worker;
    std::shared_ptr<Core::WorkerEnd> end;
    {
        // The lock is released before the wait because the Core's stop_token() needs it too; a
        // worker asking for the token would otherwise be held up until the wait expired.
        std::lock_guard lock(k.thread_mu);
        k.enabled = false;
        k.stop.request_stop();
        worker = std::move(k.worker);
        end = k.end;
    }
    if (worker.joinable()) {
        bool done = false;
        {
            std::unique_lock lock(end->mu);
            // std::thread has no timed join, so the wait is on the flag that the loop sets as its
            // last step.
            done = end->cv.wait_for(lock, std::chrono::duration<double>(STOP_WAIT_S), [&] { return end->done; });
        }
        if (done) {
            // The flag is already set, so this join is brief.
            worker.join();
        } else {
            // It holds its own share of the state, so it may finish after this object is gone.
            self_thinking_log().warn("SelfThinking worker did not end within {:.0f}s; left to finish", STOP_WAIT_S);
            worker.detach();
        }
    }
    // Also when the loop never ran: rules may have come from the study saver meanwhile.
    k.save_rules();
    // Without an end marker the engine was never started, and there is no run to report.
    if (end) {
        std::size_t n_insights = 0;
        {
            std::lock_guard lock(k.insights_mu);
            n_insights = k.insights.size();
        }
        self_thinking_log().info("SelfThinkingEngine stopped (cycles={}, insights={})", k.cycles.load(), n_insights);
    }
}

void SelfThinkingEngine::pause() { core_->busy = true; }
void SelfThinkingEngine::resume() { core_->busy = false; }

// The enabled flag alone is not enough, since the loop may already have finished. The locks are
// taken in the order thread_mu, then the end marker's mutex, and new code that needs both must
// keep that order.
bool SelfThinkingEngine::is_running() const {
    const Core& k = *core_;
    std::lock_guard lock(k.thread_mu);
    if (!k.enabled.load() || !k.worker.joinable() || !k.end) return false;
    std::lock_guard end_lock(k.end->mu);
    return !k.end->done;
}

// Replaces the whole list and starts again at its first topic, since the old position means
// nothing in a new list.
Json SelfThinkingEngine::set_study_topics(const std::vector<std::string>& topics) {
    Json snapshot;
    {
        std::lock_guard lock(core_->config_mu);
        Json list = Json::array();
        for (const auto& t : topics) list.push_back(common::sanitize_utf8(t));
        core_->config["study_topics"] = std::move(list);
        core_->study_index = 0;
        // The copy is made under the same lock as the change, so the saved file and the reply show
        // the same state.
        snapshot = core_->config;
    }
    core_->save_config(snapshot);
    return topics_reply(snapshot);
}

// A topic already present is not an error: the list and the file stay as they are and the reply
// has the usual form.
Json SelfThinkingEngine::add_study_topic(const std::string& topic_in) {
    const std::string topic = common::sanitize_utf8(topic_in);
    Json snapshot;
    bool changed = false;
    {
        std::lock_guard lock(core_->config_mu);
        Json& list = core_->config["study_topics"];
        if (std::find(list.begin(), list.end(), Json(topic)) == list.end()) {
            list.push_back(topic);
            changed = true;
        }
        snapshot = core_->config;
    }
    if (changed) core_->save_config(snapshot);
    return topics_reply(snapshot);
}

Json SelfThinkingEngine::remove_study_topic(const std::string& topic) {
    Json snapshot;
    bool changed = false;
    {
        std::lock_guard lock(core_->config_mu);
        Json& list = core_->config["study_topics"];
        const auto found = std::find(list.begin(), list.end(), Json(topic));
        if (found != list.end()) {
            list.erase(found);
            changed = true;
            // Keeps the position inside the shorter list: at index 2, going from three topics to
            // two wraps to 0. An empty list is handled apart because a remainder by zero is
            // undefined.
            if (!list.empty()) core_->study_index %= list.size();
            else core_->study_index = 0;
        }
        snapshot = core_->config;
    }
    if (changed) core_->save_config(snapshot);
    return topics_reply(snapshot);
}

Json SelfThinkingEngine::get_study_config() const {
    std::lock_guard lock(core_->config_mu);
    Json out = core_->config;
    // Added to the copy only, so the position is shown to callers but does not enter the saved
    // configuration.
    out["study_index"] = core_->study_index;
    return out;
}

// Accepts just the four keys named below, so topics cannot be changed this way. Values of the
// wrong kind are ignored without an error, and the returned configuration shows what was really
// taken over.
Json SelfThinkingEngine::update_study_config(const Json& changes) {
    Json snapshot;
    {
        std::lock_guard lock(core_->config_mu);
        if (changes.is_object())
            for (const char* key : {"web_research", "pause_on_query", "auto_curiosity", "web_queries_per_cycle"}) {
                const auto found = changes.find(key);
                if (found == changes.end()) continue;
                Json value = *found;
                if (fits_default(key, value)) core_->config[key] = std::move(value);
            }
        snapshot = core_->config;
    }
    core_->save_config(snapshot);
    // This call locks config_mu itself, so it has to come after the block above has released it.
    return get_study_config();
}

std::vector<Json> SelfThinkingEngine::get_insights(std::size_t last_n) const {
    std::lock_guard lock(core_->insights_mu);
    const auto& all = core_->insights;
    std::vector<Json> out;
    // With 5 insights held and last_n 2, reading starts at index 3. The result runs from older to
    // newer, and a last_n beyond the size gives all of them.
    const std::size_t from = all.size() > last_n ? all.size() - last_n : 0;
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].to_dict());
    return out;
}

// Returns a copy so that callers can go through the rules without holding the lock.
std::vector<RuleEntry> SelfThinkingEngine::get_rules() const {
    std::lock_guard lock(core_->rules_mu);
    return {core_->rules.begin(), core_->rules.end()};
}

void SelfThinkingEngine::add_rule(const std::string& rule, const std::string& source) {
    // Repeats are allowed here, and the rule stays in memory until the next save_rules().
    core_->append_rule(rule, source, false);
}

void SelfThinkingEngine::notify_topic(const std::string& text) {
    // Empty text or an engine without a landscape makes this a quiet no-op.
    if (text.empty() || !core_->c.landscape) return;
    try {
        core_->c.landscape->activate(text, NOTIFY_STRENGTH);
    } catch (const std::exception& e) {
        self_thinking_log().debug("SelfThinking notify_topic error: {}", e.what());
    }
}

// Ranks rules by the number of distinct words they share with the query; rules that share none are
// left out. A query with nothing but one-letter words gives an empty result.
std::vector<RuleEntry> SelfThinkingEngine::get_rules_for_query(const std::string& query, std::size_t top_n) const {
    if (query.empty() || top_n == 0) return {};
    const std::vector<std::string> words = query_words(query);
    if (words.empty()) return {};
    const std::unordered_set<std::string> wanted(words.begin(), words.end());
    struct Scored {
        double score;
        std::size_t at;
    };
    std::vector<Scored> scored;
    // Works on a copy, so the indices kept in scored stay valid while other threads add or drop
    // rules.
    const std::vector<RuleEntry> rules = get_rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::vector<std::string> rule_words = query_words(rules[i].rule);
        if (rule_words.empty()) continue;
        std::size_t overlap = 0;
        for (const auto& w : rule_words) overlap += wanted.count(w);
        if (overlap == 0) continue;
        // For a three-word query, two shared words score 2 + 2/3 = 2.67 and one scores 1 + 1/3 =
        // 1.33. The divisor is the same for each rule, so more shared words rank higher.
        scored.push_back({double(overlap) + double(overlap) / double(words.size()), i});
    }
    // The stable sort leaves rules with equal scores in stored order, older ones first.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    std::vector<RuleEntry> out;
    for (std::size_t i = 0; i < scored.size() && i < top_n; ++i) out.push_back(rules[scored[i].at]);
    return out;
}

// The locks are taken one after another and not together, so the figures may come from slightly
// different moments when a cycle is running.
Json SelfThinkingEngine::stats() const {
    const Core& k = *core_;
    Json last = nullptr;
    std::size_t n_insights = 0;
    {
        std::lock_guard lock(k.insights_mu);
        n_insights = k.insights.size();
        if (!k.insights.empty()) last = k.insights.back().to_dict();
    }
    std::size_t n_rules = 0;
    {
        std::lock_guard lock(k.rules_mu);
        n_rules = k.rules.size();
    }
    return Json{{"enabled", k.enabled.load()},   {"running", is_running()},       {"busy", k.busy.load()},
                {"cycle_count", k.cycles.load()}, {"insight_count", n_insights},   {"rule_count", n_rules},
                {"interval_sec", k.o.interval_s}, {"last_insight", std::move(last)}};
}

void SelfThinkingEngine::set_compressed_index(std::function<std::size_t()> recompress_and_save) {
    std::lock_guard lock(core_->index_mu);
    core_->recompress_index = std::move(recompress_and_save);
}

// Runs a cycle on the caller's thread, without the loop's waits or its test of the busy flag.
bool SelfThinkingEngine::run_cycle() { return core_->cycle(); }
int64_t SelfThinkingEngine::cycle_count() const { return core_->cycles.load(); }
void SelfThinkingEngine::save_rules() { core_->save_rules(); }

}  // namespace pipeline::brain::v2::study
