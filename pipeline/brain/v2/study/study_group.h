#pragma once
// The study group: twelve small groups of three personas (an analyst, a challenger and a synthesizer)
// that pick a topic, gather what the knowledge memory and the web know about it, hold a short templated
// discussion and turn its outcome into new knowledge entries. Three knowledge groups draw topics from
// their keywords and thin spots of the memory, eight news groups from current news, and one curiosity
// group from the brain's own gaps (low-confidence self-thinking insights, failed benchmark questions,
// answers users marked wrong, low-confidence distilled knowledge and topics often answered wrongly).
//
// `StudyGroupOrchestrator` runs one session a minute, round-robin over the groups, hands each session's
// entries to the hub's saver and keeps study_group_knowledge.json and study_group_log.json.
//
// Threads: the orchestrator's worker thread runs the sessions; `run_one`, `status`, `pause` and `resume`
// may come from any thread. The orchestrator guards its sessions and counters with one lock; each group
// guards its own remembered news and gap queue. No lock is held over a search, a fetch or a save.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/study/study_news.h"

namespace pipeline::brain::v2::study {

class SelfThinkingEngine;

// The knowledge-memory search: (text, top_n) -> results, each a map with "question", "answer" and
// "tags", or a two-element array [question, answer]. May throw; callers catch per call.
using SearchFn = std::function<std::vector<common::Json>(const std::string& text, int top_n)>;
// The hub's study-knowledge saver; receives knowledge-memory entries.
using SaveFn = std::function<void(const std::vector<common::Json>& entries)>;
// The self-thinking engine's last `last_n` insights as maps ("trigger", "hypothesis", "confidence", ...).
using InsightsFn = std::function<std::vector<common::Json>(int last_n)>;
// The insights of a self-thinking engine, shared with the caller; nothing for a null engine.
InsightsFn insights_of(std::shared_ptr<SelfThinkingEngine> engine);

struct Persona {
    std::string name;
    std::string role;        // "analyst", "challenger" or "synthesizer"
    std::string style;       // stored only
    std::string think_bias;  // "evidence", "critique" or "integrate"; stored only
    std::vector<std::string> domain_keywords;

    // "จากข้อมูลที่มี", "แต่ลองคิดดูว่า", "รวมมุมมองทั้งหมด" by role; empty for any other role.
    std::string speak_prefix() const;
};

struct Utterance {
    std::string speaker;
    std::string role;
    std::string content;
    std::vector<std::string> references;  // the questions an analyst quoted
    std::string agrees_with;              // a name, or two joined by ","
    std::string disagrees_with;
    double timestamp = 0.0;

    common::Json to_dict() const;  // {speaker, role, content, agrees_with, disagrees_with}
};

struct NewKnowledge {
    std::string topic;
    std::string insight;
    std::vector<std::string> evidence;
    std::vector<std::string> agreed_by;
    double confidence = 0.0;
    std::vector<std::string> connections;
    std::string source = "study_group";

    // The knowledge-memory entry: question, answer, tags ("study_group", "self_learned", the first 5
    // connections), confidence, evidence (first 5), agreed_by, source, timestamp (`now`).
    common::Json to_km_entry(double now) const;
};

struct StudySession {
    int64_t session_id = 0;
    std::string group_name;
    std::string topic;
    std::vector<Utterance> dialogue;
    std::vector<NewKnowledge> new_knowledge;
    bool consensus_reached = false;
    int rounds = 0;
    double elapsed_ms = 0.0;
    double timestamp = 0.0;

    common::Json to_dict(double now) const;
};

// Draws shared by the groups of one orchestrator; seeded for tests. Thread-safe.
class StudyRandom {
  public:
    explicit StudyRandom(uint64_t seed);
    std::size_t below(std::size_t n);  // uniform in [0, n); n > 0
    template <class T>
    void shuffle(std::vector<T>& v) {
        for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(i)]);
    }

  private:
    std::mutex mu_;  // guards gen_
    std::mt19937_64 gen_;
};

// What every group of one orchestrator shares.
struct StudyEnv {
    SearchFn search;
    std::shared_ptr<StudyNews> news;  // null: no web
    std::shared_ptr<StudyRandom> random;
    common::Clock clock = common::system_clock();
};

class StudyGroup {
  public:
    StudyGroup(std::string name, std::vector<Persona> personas, std::vector<std::string> topic_keywords,
               std::shared_ptr<StudyEnv> env);
    virtual ~StudyGroup() = default;

    // A topic to study; may be empty.
    virtual std::string pick_topic();
    // One discussion of `topic`, with its new knowledge.
    virtual StudySession discuss(const std::string& topic);

    const std::string& name() const { return name_; }
    const std::vector<Persona>& personas() const { return personas_; }
    const std::vector<std::string>& topic_keywords() const { return topic_keywords_; }

  protected:
    // The knowledge group's topic: a thin spot of the memory, else two keywords drawn at random.
    std::string knowledge_topic();
    // The knowledge group's pool: the topic and its first words searched, answers deduplicated, 20 kept.
    std::vector<common::Json> knowledge_pool(const std::string& topic);
    virtual std::vector<common::Json> gather(const std::string& topic) { return knowledge_pool(topic); }
    // The shared discussion over a gathered pool.
    StudySession run_discussion(const std::string& topic, const std::vector<common::Json>& pool);
    // The search, its failure caught; results as maps.
    std::vector<common::Json> search(const std::string& text, int top_n);

    std::string name_;
    std::vector<Persona> personas_;
    std::vector<std::string> topic_keywords_;
    std::shared_ptr<StudyEnv> env_;
};

class NewsStudyGroup : public StudyGroup {
  public:
    NewsStudyGroup(std::string name, std::vector<Persona> personas, std::vector<std::string> topic_keywords,
                   std::vector<std::string> news_queries, std::shared_ptr<StudyEnv> env);

    std::string pick_topic() override;
    StudySession discuss(const std::string& topic) override;

    const std::vector<std::string>& news_queries() const { return news_queries_; }

  protected:
    std::vector<common::Json> gather(const std::string& topic) override;
    std::vector<NewsItem> remembered_news() const;

    std::vector<std::string> news_queries_;
    mutable std::mutex news_mu_;     // guards last_news_
    std::vector<NewsItem> last_news_;  // the news of the last successful topic pick
};

class CuriosityStudyGroup : public NewsStudyGroup {
  public:
    CuriosityStudyGroup(std::string name, std::vector<Persona> personas, std::vector<std::string> topic_keywords,
                        std::filesystem::path data_dir, InsightsFn insights, std::shared_ptr<StudyEnv> env);

    std::string pick_topic() override;
    StudySession discuss(const std::string& topic) override;

    // The gap topics of one collection, shuffled, at most 30.
    std::vector<std::string> collect_gaps();
    std::size_t investigated_count() const;

  protected:
    std::vector<common::Json> gather(const std::string& topic) override;

  private:
    // The items of a read-only JSON list file that are maps; nothing for a missing, damaged or oversized file.
    std::vector<common::Json> read_list(const std::string& file_name, bool distilled) const;

    std::filesystem::path data_dir_;
    InsightsFn insights_;
    mutable std::mutex gaps_mu_;  // guards queue_ and investigated_
    std::vector<std::string> queue_;
    std::vector<std::string> investigated_;  // keys, oldest first
};

struct StudyGroupOptions {
    double interval_s = 60.0;
    double start_delay_s = 120.0;
    double busy_poll_s = 1.0;
    double stop_wait_s = 5.0;
    common::Clock clock = common::system_clock();
    std::optional<uint64_t> seed;     // none: from the random device
    std::shared_ptr<StudyNews> news;  // null: the process-wide client
    bool web = true;                  // false: no news client at all
};

class StudyGroupOrchestrator {
  public:
    static constexpr std::size_t SESSIONS_KEPT = 200;
    static constexpr std::size_t KNOWLEDGE_KEPT = 5000;  // in memory and in the file
    static constexpr std::size_t LOG_KEPT = 50;
    static constexpr int64_t SAVE_EVERY = 5;

    // Builds the twelve groups and loads study_group_knowledge.json from `data_dir`.
    StudyGroupOrchestrator(SearchFn search_fn, SaveFn save_fn = nullptr, std::filesystem::path data_dir = "data",
                           InsightsFn self_thinking = nullptr, StudyGroupOptions options = {});
    ~StudyGroupOrchestrator();
    StudyGroupOrchestrator(const StudyGroupOrchestrator&) = delete;
    StudyGroupOrchestrator& operator=(const StudyGroupOrchestrator&) = delete;

    void start();
    // Returns within the stop wait (5 s) even while a session is fetching; then saves both files.
    void stop();
    void pause();
    void resume();
    bool is_running() const;

    // One session on demand: the named group (none: one at random) on `topic` (none: the group's pick).
    // Nothing for an unknown group or when no topic is found. Never writes the two files.
    std::optional<StudySession> run_one(const std::optional<std::string>& group_name = std::nullopt,
                                        const std::optional<std::string>& topic = std::nullopt);
    // The daemon's step: the next group in round-robin order; its session, when it found a topic.
    std::optional<StudySession> run_next();
    common::Json status() const;
    // Writes study_group_knowledge.json and study_group_log.json.
    void save_files();

    const std::vector<std::shared_ptr<StudyGroup>>& groups() const;
    std::vector<common::Json> accumulated_knowledge() const;
    int64_t total_new_knowledge() const;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace pipeline::brain::v2::study
