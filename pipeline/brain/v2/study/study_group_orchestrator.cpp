// The orchestrator: the twelve groups, the worker thread, the session record and the two files.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <random>
#include <system_error>
#include <thread>

#include "common/fs.h"
#include "common/text.h"
#include "common/thread.h"
#include "pipeline/brain/v2/study/study_group.h"
#include "pipeline/brain/v2/study/study_group_internal.h"
#include "pipeline/brain/v2/study/study_group_tables.h"
#include "pipeline/brain/v2/study/self_thinking.h"

namespace pipeline::brain::v2::study {

using common::Json;
using namespace detail;
namespace fs = std::filesystem;

namespace {

// The same name serves load_knowledge and save_files, so after a rename the next start finds
// nothing and begins with an empty list.
constexpr const char* KNOWLEDGE_FILE = "study_group_knowledge.json";
constexpr const char* LOG_FILE = "study_group_log.json";

std::vector<std::string> to_strings(std::span<const std::string_view> v) { return {v.begin(), v.end()}; }

// The role must match exactly; one outside these three gets an empty bias rather than an error.
const char* bias_of(std::string_view role) {
    if (role == "analyst") return "evidence";
    if (role == "challenger") return "critique";
    if (role == "synthesizer") return "integrate";
    return "";
}

std::string pretty(const Json& value) {
    common::DumpOptions o;
    // Non-ASCII characters are written as they are, so the Thai text in both files stays readable
    // instead of becoming escapes.
    o.ensure_ascii = false;
    o.indent = 1;
    return common::dumps(value, o);
}

// The stop event of one run of the worker, shared by the thread and the orchestrator, so that a thread
// left behind by a stop that timed out never sees the flag of a later start.
struct Run {
    std::mutex mu;  // guards stop and done
    // Serves both directions: stop() wakes the waiting worker through it, and the finished worker
    // wakes stop().
    std::condition_variable cv;
    bool stop = false;
    bool done = false;

    // False when the stop came during the wait.
    bool wait(double seconds) {
        std::unique_lock lock(mu);
        // With a predicate, wait_for returns the flag's value. A stop set before the call ends the
        // wait at once, a spurious wakeup goes back to waiting, and zero seconds just reads the
        // flag.
        return !cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stop; });
    }
    bool stopped() {
        std::lock_guard lock(mu);
        return stop;
    }
};

}  // namespace

// Everything the handle and the worker thread share. mu and save_mu are not held together, and
// where thread_mu and a Run's mu are both needed, thread_mu is taken first; new code has to keep
// that order to stay free of deadlock.
struct StudyGroupOrchestrator::Core : std::enable_shared_from_this<Core> {
    SaveFn save_fn;
    fs::path data_dir;
    StudyGroupOptions options;
    std::shared_ptr<StudyEnv> env;
    // Filled by the handle's constructor in table order and left unchanged afterwards, which is
    // why it is read without mu.
    std::vector<std::shared_ptr<StudyGroup>> groups;

    mutable std::mutex mu;  // guards everything down to next_group
    std::deque<StudySession> sessions;
    std::deque<Json> knowledge;  // accumulated entries, oldest first
    // Also the source of session ids, shared by run_next and run_one. It is not restored from
    // disk, so ids start at 1 again for each new orchestrator.
    int64_t session_count = 0;
    // Counts what was ever added, not what is still held: it starts at the size of the loaded list
    // and does not shrink when old entries are dropped.
    int64_t total_new = 0;
    // Grows without being reset; run_next takes it modulo the group count, so with twelve groups
    // the value 12 comes back to group 0.
    std::size_t next_group = 0;

    std::mutex save_mu;  // one writer of the two files at a time
    std::atomic<bool> enabled{false};
    std::atomic<bool> busy{false};

    std::mutex thread_mu;  // guards run and worker
    std::shared_ptr<Run> run;
    std::thread worker;

    void load_knowledge();
    std::optional<StudySession> run_session(StudyGroup& group);
    std::optional<StudySession> run_next();
    void accumulate(const std::vector<Json>& entries);
    void save_files();
    void loop(std::shared_ptr<Run> r);
};

// Runs from the constructor, before any worker exists, so it touches the state without taking mu.
void StudyGroupOrchestrator::Core::load_knowledge() {
    const fs::path path = data_dir / KNOWLEDGE_FILE;
    auto text = common::read_text(path);
    if (!text) return;
    Json list;
    try {
        list = common::parse_json(common::sanitize_utf8(*text));
    } catch (const std::exception&) {
        // A parse failure becomes null and so takes the same path as valid JSON that is not an
        // array.
        list = nullptr;
    }
    if (!list.is_array()) {
        // Kept aside, so that the next save does not replace what may still be recovered from it.
        try {
            const fs::path aside = common::move_aside(path);
            study_log().warn("Damaged {} kept aside as {}", KNOWLEDGE_FILE, aside.filename().string());
        } catch (const std::exception& e) {
            study_log().warn("Damaged {} could not be moved aside: {}", KNOWLEDGE_FILE, e.what());
        }
        return;
    }
    total_new = static_cast<int64_t>(list.size());
    // The comparison comes first because the sizes are unsigned and a short list would wrap
    // around. With a cap of 5000, a file of 5003 entries skips its 3 oldest, though total_new
    // still counts all 5003.
    const std::size_t skip = list.size() > KNOWLEDGE_KEPT ? list.size() - KNOWLEDGE_KEPT : 0;
    for (std::size_t i = skip; i < list.size(); ++i) knowledge.push_back(std::move(list[i]));
}

void StudyGroupOrchestrator::Core::accumulate(const std::vector<Json>& entries) {
    // Called with mu held.
    for (const auto& e : entries) knowledge.push_back(e);
    while (knowledge.size() > KNOWLEDGE_KEPT) knowledge.pop_front();
    total_new += static_cast<int64_t>(entries.size());
}

// Picks a topic, lets the group discuss it, records the result under mu and hands the entries to
// the saver. The discussion and the saver run outside the lock, so a slow search does not block
// status(). Without a topic no session id is used up.
std::optional<StudySession> StudyGroupOrchestrator::Core::run_session(StudyGroup& group) {
    const std::string topic = group.pick_topic();
    if (topic.empty()) {
        study_log().debug("Group {}: no topic found, skipping", group.name());
        return std::nullopt;
    }
    StudySession session = group.discuss(topic);
    std::vector<Json> entries;
    // One clock reading covers the whole session, so its entries are all built with the same time.
    const double now = env->clock();
    for (const auto& k : session.new_knowledge) entries.push_back(k.to_km_entry(now));
    int64_t total = 0;
    {
        std::lock_guard lock(mu);
        // The id has to be set before push_back, which stores a copy; the SAVE_EVERY test below
        // reads it as well.
        session.session_id = ++session_count;
        sessions.push_back(session);
        while (sessions.size() > SESSIONS_KEPT) sessions.pop_front();
        if (!entries.empty()) accumulate(entries);
        total = total_new;
    }
    if (!entries.empty()) {
        // The entries are already in the accumulated list here, so when the saver throws they
        // still reach the knowledge file with a later save.
        if (save_fn) {
            try {
                save_fn(entries);
            } catch (const std::exception& e) {
                study_log().warn("Failed to save knowledge: {}", e.what());
            }
        }
        study_log().info("StudyGroup [{}] topic='{}' rounds={} consensus={} new_knowledge={} total={}", group.name(),
                         common::cp_prefix(topic, 50), session.rounds, session.consensus_reached ? "True" : "False",
                         entries.size(), total);
    }
    // With a step of 5, sessions 5 and 10 write the files and session 13 does not, leaving 10
    // sessions in the log at that point.
    if (session.session_id % SAVE_EVERY == 0) save_files();
    return session;
}

std::optional<StudySession> StudyGroupOrchestrator::Core::run_next() {
    std::size_t index;
    {
        // The lock covers just the choice of the index, so concurrent callers get different turns.
        // The turn is used up even if the session then throws or finds no topic, so one barren
        // group cannot hold up the rotation.
        std::lock_guard lock(mu);
        index = next_group++ % groups.size();
    }
    return run_session(*groups[index]);
}

// Copies the state under mu and writes it afterwards under save_mu, so that formatting and disk
// access do not hold up sessions or status().
void StudyGroupOrchestrator::Core::save_files() {
    Json list = Json::array();
    Json log = Json::array();
    {
        std::lock_guard lock(mu);
        for (const auto& e : knowledge) list.push_back(e);
        const double now = env->clock();
        // Keeps the newest LOG_KEPT sessions: with 55 held and a limit of 50, skip is 5 and the
        // log starts at the sixth.
        const std::size_t skip = sessions.size() > LOG_KEPT ? sessions.size() - LOG_KEPT : 0;
        for (std::size_t i = skip; i < sessions.size(); ++i) log.push_back(sessions[i].to_dict(now));
    }
    std::lock_guard lock(save_mu);
    // Each file has its own try block, so a failure with the first does not prevent writing the
    // second. Mode 0600 limits both to their owner.
    try {
        common::write_atomic(data_dir / KNOWLEDGE_FILE, pretty(list), 0600);
    } catch (const std::exception& e) {
        study_log().warn("Failed to save accumulated knowledge: {}", e.what());
    }
    try {
        common::write_atomic(data_dir / LOG_FILE, pretty(log), 0600);
    } catch (const std::exception& e) {
        study_log().warn("Failed to save session log: {}", e.what());
    }
}

// The worker's body. Every break falls through to the end, where done is set; stop() relies on
// that to know that joining will not block for long.
void StudyGroupOrchestrator::Core::loop(std::shared_ptr<Run> r) {
    study_log().info("StudyGroup loop started, waiting {:.0f}s before first session", options.start_delay_s);
    if (r->wait(options.start_delay_s)) {
        // Both flags are needed: a later start() sets enabled again, and then only this run's own
        // stop flag ends a thread left over from before.
        while (enabled && !r->stopped()) {
            if (busy) {
                // resume() does not wake this wait, so a resumed worker goes on after at most one
                // poll interval.
                if (!r->wait(options.busy_poll_s)) break;
                continue;
            }
            const auto t0 = std::chrono::steady_clock::now();
            // An exception costs one session; the loop then waits the usual interval and moves on
            // to the next group.
            try {
                run_next();
                study_log().debug(
                    "Study session took {:.0f} ms",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            } catch (const std::exception& e) {
                study_log().warn("Study session error: {}", e.what());
            }
            if (!r->wait(options.interval_s)) break;
        }
    }
    // Setting done under the lock keeps stop() from missing the notification between its check and
    // its sleep.
    std::lock_guard lock(r->mu);
    r->done = true;
    r->cv.notify_all();
}

// The returned function shares ownership of the engine and so keeps it alive. A null engine gives
// an empty function, and a negative last_n becomes 0 instead of wrapping to a huge unsigned count.
InsightsFn insights_of(std::shared_ptr<SelfThinkingEngine> engine) {
    if (!engine) return nullptr;
    return [engine](int last_n) { return engine->get_insights(last_n > 0 ? static_cast<std::size_t>(last_n) : 0); };
}

// ---- the handle ----

StudyGroupOrchestrator::StudyGroupOrchestrator(SearchFn search_fn, SaveFn save_fn, fs::path data_dir,
                                               InsightsFn self_thinking, StudyGroupOptions options)
    : core_(std::make_shared<Core>()) {
    Core& c = *core_;
    c.save_fn = std::move(save_fn);
    c.data_dir = std::move(data_dir);
    c.options = std::move(options);
    c.env = std::make_shared<StudyEnv>();
    c.env->search = std::move(search_fn);
    c.env->clock = c.options.clock;
    // A given seed makes the random choices repeatable; without one, each orchestrator draws its
    // own.
    c.env->random = std::make_shared<StudyRandom>(c.options.seed ? *c.options.seed : std::random_device{}());
    // With web off, no news source is set at all, not even one passed in the options.
    if (c.options.web) c.env->news = c.options.news ? c.options.news : shared_news();

    // The table's order becomes the rotation order of run_next.
    for (const auto& row : tables::GROUPS) {
        std::vector<Persona> personas;
        for (const auto& p : tables::PERSONAS) {
            // Personas are joined to groups by exact name, and they keep their table order within
            // the group.
            if (p.group != row.name) continue;
            personas.push_back(Persona{std::string(p.name), std::string(p.role), std::string(p.style),
                                       bias_of(p.role), to_strings(p.domain_keywords)});
        }
        std::string name(row.name);
        switch (row.kind) {
            case tables::GroupKind::Knowledge:
                c.groups.push_back(std::make_shared<StudyGroup>(name, std::move(personas),
                                                                to_strings(row.topic_keywords), c.env));
                break;
            case tables::GroupKind::News:
                c.groups.push_back(std::make_shared<NewsStudyGroup>(name, std::move(personas),
                                                                    to_strings(row.topic_keywords),
                                                                    to_strings(row.news_queries), c.env));
                break;
            case tables::GroupKind::Curiosity:
                c.groups.push_back(std::make_shared<CuriosityStudyGroup>(
                    name, std::move(personas), to_strings(row.topic_keywords), c.data_dir, self_thinking, c.env));
                break;
        }
    }
    c.load_knowledge();
}

// After an explicit stop() the worker has been moved out and enabled is false, so nothing is
// stopped or saved twice. thread_mu is released before the call because stop() locks it again.
StudyGroupOrchestrator::~StudyGroupOrchestrator() {
    bool running;
    {
        std::lock_guard lock(core_->thread_mu);
        running = core_->worker.joinable();
    }
    if (running || core_->enabled) stop();
}

void StudyGroupOrchestrator::start() {
    Core& c = *core_;
    // The exchange lets one caller through, so a second start() while enabled does nothing.
    if (c.enabled.exchange(true)) return;
    std::lock_guard lock(c.thread_mu);
    c.run = std::make_shared<Run>();
    // The thread owns the core with the handle, so a session still fetching after stop() gave up waiting
    // finishes on live state.
    c.worker = common::start_thread("study-group", [core = core_, r = c.run] { core->loop(r); });
    study_log().info("StudyGroupOrchestrator started ({} groups, interval={:.0f}s)", c.groups.size(),
                     c.options.interval_s);
}

void StudyGroupOrchestrator::stop() {
    Core& c = *core_;
    c.enabled = false;
    std::shared_ptr<Run> r;
    std::thread worker;
    {
        // Moving the thread out under the lock means that of two concurrent stop() calls only one
        // gets a joinable worker.
        std::lock_guard lock(c.thread_mu);
        r = c.run;
        worker = std::move(c.worker);
    }
    if (r) {
        std::unique_lock lock(r->mu);
        // Set while holding the lock, so the worker cannot test the flag, miss the notification
        // and sleep out its full interval.
        r->stop = true;
        r->cv.notify_all();
        // The wait gives up the lock while sleeping, which the worker needs in order to set done.
        const bool done = r->cv.wait_for(lock, std::chrono::duration<double>(c.options.stop_wait_s), [&] { return r->done; });
        lock.unlock();
        if (worker.joinable()) {
            if (done) worker.join();
            else worker.detach();
        }
    }
    // Runs even if start() was never called. A session still in progress in a detached worker is
    // not part of this save.
    c.save_files();
    int64_t sessions, total;
    {
        std::lock_guard lock(c.mu);
        sessions = c.session_count;
        total = c.total_new;
    }
    study_log().info("StudyGroupOrchestrator stopped (sessions={}, new_knowledge={})", sessions, total);
}

// Takes effect between the worker's sessions: one already under way runs to its end, and direct
// calls of run_next or run_one ignore the flag.
void StudyGroupOrchestrator::pause() { core_->busy = true; }
void StudyGroupOrchestrator::resume() { core_->busy = false; }

// Turns false as soon as stop() clears enabled, even while a detached worker is still finishing
// its session.
bool StudyGroupOrchestrator::is_running() const {
    Core& c = *core_;
    if (!c.enabled) return false;
    std::lock_guard lock(c.thread_mu);
    if (!c.worker.joinable() || !c.run) return false;
    std::lock_guard run_lock(c.run->mu);
    return !c.run->done;
}

// Runs one session on the caller's thread, whether or not the worker is on. It shares the counters
// with run_session but writes no files, whatever the session id.
std::optional<StudySession> StudyGroupOrchestrator::run_one(const std::optional<std::string>& group_name,
                                                            const std::optional<std::string>& topic) {
    Core& c = *core_;
    std::shared_ptr<StudyGroup> group;
    if (group_name) {
        for (const auto& g : c.groups)
            if (g->name() == *group_name) group = g;
        if (!group) {
            study_log().warn("Unknown group: {}", *group_name);
            return std::nullopt;
        }
    } else {
        group = c.groups[c.env->random->below(c.groups.size())];
    }
    // An empty topic string counts as no topic, and the group then picks its own.
    const std::string chosen = topic && !topic->empty() ? *topic : group->pick_topic();
    if (chosen.empty()) {
        study_log().info("No topic found for {}", group->name());
        return std::nullopt;
    }
    StudySession session = group->discuss(chosen);
    std::vector<Json> entries;
    if (!session.new_knowledge.empty() && c.save_fn) {
        const double now = c.env->clock();
        for (const auto& k : session.new_knowledge) entries.push_back(k.to_km_entry(now));
    }
    {
        std::lock_guard lock(c.mu);
        session.session_id = ++c.session_count;
        if (!entries.empty()) c.accumulate(entries);
        c.sessions.push_back(session);
    }
    if (!entries.empty()) {
        try {
            c.save_fn(entries);
        } catch (const std::exception&) {
        }
    }
    return session;
}

std::optional<StudySession> StudyGroupOrchestrator::run_next() { return core_->run_next(); }

void StudyGroupOrchestrator::save_files() { core_->save_files(); }

Json StudyGroupOrchestrator::status() const {
    const Core& c = *core_;
    Json names = Json::array();
    for (const auto& g : c.groups) names.push_back(g->name());
    // Asked before mu is taken, so that thread_mu is not acquired while holding mu.
    const bool running = is_running();
    std::lock_guard lock(c.mu);
    Json recent = Json::array();
    // With 13 sessions skip is 8, so the last five are listed oldest first and index 4 is the
    // newest.
    const std::size_t skip = c.sessions.size() > 5 ? c.sessions.size() - 5 : 0;
    for (std::size_t i = skip; i < c.sessions.size(); ++i) {
        const auto& s = c.sessions[i];
        recent.push_back(Json{{"group", s.group_name},
                              {"topic", common::cp_prefix(s.topic, 80)},
                              {"consensus", s.consensus_reached},
                              {"new_knowledge", s.new_knowledge.size()}});
    }
    return Json{{"enabled", c.enabled.load()},
                {"running", running},
                {"session_count", c.session_count},
                {"total_new_knowledge", c.total_new},
                {"groups", std::move(names)},
                {"recent_topics", std::move(recent)}};
}

const std::vector<std::shared_ptr<StudyGroup>>& StudyGroupOrchestrator::groups() const { return core_->groups; }

// Returns a copy made under the lock, so later sessions do not change what the caller holds.
std::vector<Json> StudyGroupOrchestrator::accumulated_knowledge() const {
    std::lock_guard lock(core_->mu);
    return {core_->knowledge.begin(), core_->knowledge.end()};
}

int64_t StudyGroupOrchestrator::total_new_knowledge() const {
    std::lock_guard lock(core_->mu);
    return core_->total_new;
}

}  // namespace pipeline::brain::v2::study
