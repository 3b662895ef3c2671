/*
 * Turns chat messages into knowledge nodes at several depths. The hot pass handles one message: it
 * extracts facts by regex, follows the topic's keywords and, when they shift, queues the finished
 * topic as a warm event. The warm pass stores a topic summary with its facts and links recent
 * nodes; the cool pass derives patterns from the whole session. While workers run, on_message only
 * queues; otherwise it learns in the calling thread. learn_hot, learn_warm and learn_cool take mu_
 * and call _locked variants that expect it held, which guards the topic, session and created-id
 * state they share.
 */
#include "pipeline/brain/v2/knowledge/background_learner.h"

#include <fmt/format.h>

#include <chrono>

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/background_learner_tables.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge_tables.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& background_learner_log() { return common::logger("cognara.v2.background_learner"); }

// Built once on first use and never deleted, so it stays usable while other statics are being
// destroyed. It holds views, not copies, so the table strings must live as long.
const std::unordered_set<std::string_view>& stop_words() {
    static const auto* set = [] {
        auto* s =
            new std::unordered_set<std::string_view>(UNIFIED_STOP_WORDS.begin(), UNIFIED_STOP_WORDS.end());
        s->insert(LEARNER_EXTRA_STOP_WORDS.begin(), LEARNER_EXTRA_STOP_WORDS.end());
        return s;
    }();
    return *set;
}

// Keeps the order of LEARNER_FACT_PATTERNS, because extract_learner_facts uses one index for both
// the regex and its fact type.
const std::vector<common::Regex>& fact_regexes() {
    static const auto* list = [] {
        auto* v = new std::vector<common::Regex>();
        for (const auto& p : LEARNER_FACT_PATTERNS) v->emplace_back(p.pattern, common::RE_IGNORECASE);
        return v;
    }();
    return *list;
}

// Uses the steady clock, so a change of the system time cannot distort a duration; event
// timestamps come from clock_ instead.
double elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

const char* speed_name(LearningSpeed s) {
    switch (s) {
        case LearningSpeed::HOT:
            return "hot";
        case LearningSpeed::WARM:
            return "warm";
        case LearningSpeed::COOL:
            return "cool";
        case LearningSpeed::COLD:
            return "cold";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can still
    // warn when a new speed is not handled.
    return "hot";
}

const char* worker_name(WorkerType w) {
    switch (w) {
        case WorkerType::LEARNER:
            return "learner";
        case WorkerType::REVIEWER:
            return "reviewer";
        case WorkerType::CONNECTOR:
            return "connector";
    }
    return "learner";
}

common::Json LearnerStats::to_dict() const {
    common::Json d = common::Json::object();
    d["events_processed"] = events_processed;
    d["facts_extracted"] = facts_extracted;
    d["connections_made"] = connections_made;
    d["reviews_completed"] = reviews_completed;
    d["running_since"] = running_since;
    common::Json w = common::Json::object();
    // Writes these three names whatever the map holds: a missing entry becomes false and any other
    // name is left out.
    for (const char* k : {"learner", "reviewer", "connector"}) {
        auto it = workers_active.find(k);
        w[k] = it != workers_active.end() && it->second;
    }
    d["workers_active"] = w;
    d["hot_count"] = hot_count;
    d["warm_count"] = warm_count;
    d["cool_count"] = cool_count;
    d["cold_count"] = cold_count;
    d["errors"] = errors;
    return d;
}

std::vector<std::string> learner_keywords(std::string_view text) { return keywords_of(text, stop_words()); }

// Takes at most one fact per pattern, from its first match, so one text can give several facts of
// different patterns but not two of the same. Group 1 is the subject and group 2 the object. Each
// fact carries the whole stripped text as its source, not just the matched part.
std::vector<LearnedFact> extract_learner_facts(std::string_view text) {
    const std::string whole = common::strip(text);
    std::vector<LearnedFact> facts;
    for (std::size_t i = 0; i < fact_regexes().size(); ++i) {
        auto m = fact_regexes()[i].search(text);
        if (!m) continue;
        LearnedFact f;
        f.subject = common::strip(m->str(1));
        f.object = common::strip(m->str(2));
        // Length is counted in code points: a single Thai letter is three bytes in UTF-8 but one
        // code point, and is dropped as too short.
        if (common::cp_length(f.subject) <= 1 || common::cp_length(f.object) <= 1) continue;
        f.fact_type = std::string(LEARNER_FACT_PATTERNS[i].fact_type);
        f.source_text = whole;
        facts.push_back(std::move(f));
    }
    return facts;
}

// Builds "Topic: a, b. Start: first | End: last" from up to five of the most frequent keywords and
// the outer messages; a single message gets no End part. An empty list gives an empty string.
std::string summarize_messages(const std::vector<std::string>& messages, std::size_t max_len) {
    if (messages.empty()) return "";
    std::vector<std::string> all;
    for (const auto& m : messages) {
        auto kw = learner_keywords(m);
        all.insert(all.end(), kw.begin(), kw.end());
    }
    std::vector<std::string> top;
    for (auto& [w, c] : most_common(all, 10)) {
        if (top.size() < 5) top.push_back(w);
    }
    std::string text =
        "Topic: " + common::join(top, ", ") + ". " + "Start: " + common::cp_prefix(messages.front(), 80);
    if (messages.size() >= 2) text += " | End: " + common::cp_prefix(messages.back(), 80);
    // The cut comes last, so the End part is lost first. Labels take 24 characters and two full
    // excerpts 160, which leaves 16 for the keywords under a limit of 200.
    return common::cp_prefix(text, max_len);
}

BackgroundLearner::BackgroundLearner(std::shared_ptr<UnifiedKnowledge> knowledge, LearnerOptions options)
    : options_(std::move(options)) {
    // Set before knowledge_, because the store created for a null argument is given this clock.
    clock_ = options_.clock ? options_.clock : common::system_clock();
    knowledge_ = knowledge ? std::move(knowledge) : std::make_shared<UnifiedKnowledge>(100000, clock_);
    stats_.workers_active = {{"learner", false}, {"reviewer", false}, {"connector", false}};
}

// Workers have to be stopped before the members they share, such as the mutex, are destroyed.
BackgroundLearner::~BackgroundLearner() { stop_workers(); }

int BackgroundLearner::learn_hot(std::string_view text, std::string_view source) {
    std::lock_guard<std::mutex> lock(mu_);
    return learn_hot_locked(text, source);
}

int BackgroundLearner::learn_hot_locked(std::string_view text, std::string_view source) {
    const auto start = std::chrono::steady_clock::now();
    // Blank text leaves the topic, the word counts and the statistics untouched.
    if (common::strip(text).empty()) return 0;
    for (auto& w : words_of(text)) {
        // word_at_ maps a word to its index in word_freq_, which keeps first-seen order. With four
        // words stored, a new one gets index 4 and is then appended at exactly that place.
        auto [it, fresh] = word_at_.try_emplace(w, word_freq_.size());
        if (fresh) word_freq_.emplace_back(w, 0);
        word_freq_[it->second].second += 1;
    }

    const auto kw = learner_keywords(text);
    std::vector<std::string> current;
    std::unordered_set<std::string> current_set;
    for (const auto& k : kw) {
        if (current_set.insert(k).second) current.push_back(k);
    }
    // An empty set on either side counts as a change, which also keeps the division below from
    // being 0/0. The very first message takes this path too, but queues nothing because no topic
    // messages exist yet.
    bool changed = topic_keyword_set_.empty() || current_set.empty();
    if (!changed) {
        std::size_t inter = 0;
        for (const auto& k : current_set) inter += topic_keyword_set_.count(k);
        const std::size_t uni = topic_keyword_set_.size() + current_set.size() - inter;
        // Shared keywords divided by the union. With 5 topic keywords and 3 in the message, one
        // shared gives 1/7, about 0.14, and a new topic; two shared give 2/6, about 0.33, and the
        // topic goes on.
        changed = static_cast<double>(inter) / static_cast<double>(uni) < 0.2;
    }
    if (changed) {
        // The old topic must be summarised before its messages and keywords are replaced below.
        if (!topic_messages_.empty()) {
            LearningEvent e;
            e.text = summarize_messages(topic_messages_);
            e.source = "topic_change";
            e.speed = LearningSpeed::WARM;
            e.timestamp = clock_();
            std::vector<std::string> prev(
                topic_keywords_.begin(),
                topic_keywords_.begin() + std::min<std::size_t>(5, topic_keywords_.size()));
            e.metadata["prev_topic"] = common::join(prev, ",");
            // mu_ is held here and is not recursive, so queue_event must not lock it.
            queue_event(std::move(e));
        }
        topic_messages_.clear();
        topic_keywords_ = current;
        topic_keyword_set_ = current_set;
    } else {
        // The topic's keywords grow with each message that fits, which raises the overlap needed
        // later: against 20 known keywords, at least 4 must be shared.
        for (const auto& k : current) {
            if (topic_keyword_set_.insert(k).second) topic_keywords_.push_back(k);
        }
    }
    // Added after the topic decision, so a message that changes the topic opens the new one
    // instead of ending up in the old summary. The session list runs on across topics until a cool
    // pass clears it.
    topic_messages_.emplace_back(text);
    session_messages_.emplace_back(text);

    const auto facts = extract_learner_facts(text);
    for (const auto& f : facts) {
        AddOptions o;
        o.confidence = 0.6;
        o.source = std::string(source);
        o.tags = std::vector<std::string>{f.subject, f.fact_type};
        o.metadata = common::Json::object();
        o.metadata["fact_type"] = f.fact_type;
        o.metadata["subject"] = f.subject;
        // The ids are kept in creation order, which link_recent_locked uses to find neighbours.
        created_ids_.push_back(knowledge_->add(f.source_text, o).id);
    }
    stats_.events_processed += 1;
    stats_.facts_extracted += static_cast<int64_t>(facts.size());
    stats_.hot_count += 1;
    // The timer started with mu_ already held, so time spent waiting for the lock is not included.
    const double ms = elapsed_ms_since(start);
    if (ms > 5.0) background_learner_log().warn("Hot learning took {:.1f}ms (target <1ms)", ms);
    return static_cast<int>(facts.size());
}

int BackgroundLearner::learn_warm(std::string_view topic, const std::vector<std::string>& messages) {
    std::lock_guard<std::mutex> lock(mu_);
    return learn_warm_locked(topic, messages);
}

// Connects each of the last 20 created nodes to the up to four that follow it: three nodes give 3
// pairs, twenty give 16 * 4 + 3 + 2 + 1 = 70. Only successful connects are counted. The window can
// reach back to nodes made by earlier passes. Expects mu_ to be held.
int BackgroundLearner::link_recent_locked() {
    const std::size_t from = created_ids_.size() > 20 ? created_ids_.size() - 20 : 0;
    int links = 0;
    for (std::size_t i = from; i < created_ids_.size(); ++i) {
        for (std::size_t j = i + 1; j <= i + 4 && j < created_ids_.size(); ++j) {
            if (knowledge_->connect(created_ids_[i], created_ids_[j])) ++links;
        }
    }
    return links;
}

// Returns the number of add calls, summary included, so two messages with one fact each give 3. No
// messages give 0 and change nothing. Expects mu_ to be held.
int BackgroundLearner::learn_warm_locked(std::string_view topic, const std::vector<std::string>& messages) {
    if (messages.empty()) return 0;
    int added = 0;
    {
        AddOptions o;
        o.confidence = 0.7;
        o.source = "warm_learning";
        auto tags = learner_keywords(topic);
        if (tags.size() > 8) tags.resize(8);
        o.tags = tags;
        o.metadata = common::Json::object();
        o.metadata["learning_speed"] = "warm";
        o.metadata["message_count"] = static_cast<int64_t>(messages.size());
        created_ids_.push_back(knowledge_->add(summarize_messages(messages, 200), o).id);
        ++added;
    }
    for (const auto& m : messages) {
        for (const auto& f : extract_learner_facts(m)) {
            AddOptions o;
            o.confidence = 0.65;
            o.source = "warm_learning";
            o.tags = std::vector<std::string>{f.subject, f.fact_type};
            o.metadata = common::Json::object();
            o.metadata["fact_type"] = f.fact_type;
            created_ids_.push_back(knowledge_->add(f.source_text, o).id);
            ++added;
        }
    }
    // Runs after all the adds, so that the new nodes are within the window.
    const int links = link_recent_locked();
    stats_.facts_extracted += added;
    stats_.connections_made += links;
    stats_.warm_count += 1;
    background_learner_log().debug("Warm learning: {} nodes, {} links", added, links);
    return added;
}

int BackgroundLearner::learn_cool(const std::optional<std::vector<std::string>>& session_messages) {
    std::lock_guard<std::mutex> lock(mu_);
    return learn_cool_locked(session_messages);
}

int BackgroundLearner::learn_cool_locked(const std::optional<std::vector<std::string>>& given) {
    const auto start = std::chrono::steady_clock::now();
    // A missing or empty argument falls back to the messages collected by the hot pass, as
    // on_session_end relies on. The list is copied, so clearing the member later does not affect
    // it.
    const std::vector<std::string> messages = (given && !given->empty()) ? *given : session_messages_;
    if (messages.empty()) return 0;
    int added = 0;
    const std::string summary = summarize_messages(messages, 300);
    {
        AddOptions o;
        o.node_type = "pattern";
        o.confidence = 0.7;
        o.source = "cool_learning";
        auto tags = learner_keywords(summary);
        if (tags.size() > 10) tags.resize(10);
        o.tags = tags;
        o.layer = 2;
        o.metadata = common::Json::object();
        o.metadata["learning_speed"] = "cool";
        o.metadata["session_length"] = static_cast<int64_t>(messages.size());
        o.metadata["session_time"] = clock_();
        created_ids_.push_back(knowledge_->add(summary, o).id);
        ++added;
    }
    std::vector<std::string> all;
    for (const auto& m : messages) {
        auto kw = learner_keywords(m);
        all.insert(all.end(), kw.begin(), kw.end());
    }
    int freq_nodes = 0;
    for (const auto& [kw, count] : most_common(all, 20)) {
        // A keyword needs at least three occurrences, and no more than ten such nodes are made in
        // one pass.
        if (count < 3 || freq_nodes >= 10) continue;
        AddOptions o;
        o.node_type = "pattern";
        // Confidence rises with the count: 3 occurrences give 0.65, and from 8 on it stays at 0.9.
        o.confidence = std::min(0.9, 0.5 + 0.05 * count);
        o.source = "cool_learning";
        o.tags = std::vector<std::string>{kw, "frequency_pattern"};
        o.layer = 2;
        o.metadata = common::Json::object();
        o.metadata["keyword"] = kw;
        o.metadata["frequency"] = count;
        created_ids_.push_back(
            knowledge_->add(fmt::format("Keyword '{}' appears {} times in session", kw, count), o).id);
        ++added;
        ++freq_nodes;
    }
    // Remembers subjects in first-seen order, because iterating the unordered map would create the
    // nodes in an unspecified order.
    std::vector<std::string> subjects;
    std::unordered_map<std::string, std::vector<std::string>> by_subject;
    for (const auto& m : messages) {
        for (const auto& f : extract_learner_facts(m)) {
            auto [it, fresh] = by_subject.try_emplace(f.subject);
            if (fresh) subjects.push_back(f.subject);
            it->second.push_back(f.source_text);
        }
    }
    for (const auto& s : subjects) {
        const auto& texts = by_subject[s];
        // Needs two facts with exactly the same subject text; both may come from one message that
        // matched two patterns.
        if (texts.size() < 2) continue;
        std::vector<std::string> first(texts.begin(), texts.begin() + std::min<std::size_t>(5, texts.size()));
        AddOptions o;
        o.node_type = "pattern";
        o.confidence = 0.65;
        o.source = "cool_learning";
        o.tags = std::vector<std::string>{s, "co_occurrence"};
        o.layer = 2;
        created_ids_.push_back(
            knowledge_->add(common::cp_prefix(s + ": " + common::join(first, " | "), 300), o).id);
        ++added;
    }
    // Cleared even when the caller passed its own messages, so the next session starts empty. A
    // second call without new messages then returns 0.
    session_messages_.clear();
    stats_.cool_count += 1;
    background_learner_log().info("Cool learning: {} nodes in {:.1f}ms", added, elapsed_ms_since(start));
    return added;
}

void BackgroundLearner::on_message(std::string_view text, std::string_view source) {
    if (running_.load()) {
        LearningEvent e;
        // The event owns a copy, since the caller's view may be gone by the time a worker reads
        // it.
        e.text = std::string(text);
        e.source = std::string(source);
        e.speed = LearningSpeed::HOT;
        e.timestamp = clock_();
        queue_event(std::move(e));
        wake_cv_.notify_all();
        return;
    }
    learn_hot(text, source);
}

int BackgroundLearner::on_topic_change(std::string_view new_topic,
                                       const std::vector<std::string>& prev_messages) {
    return learn_warm(new_topic, prev_messages);
}

int BackgroundLearner::on_session_end() { return learn_cool(std::nullopt); }

ReviewResult BackgroundLearner::trigger_deep_analysis() { return learn_cold(); }

std::vector<std::pair<std::string, int64_t>> BackgroundLearner::get_word_frequency(std::size_t top_n) const {
    std::vector<std::pair<std::string, int64_t>> out;
    {
        // The lock covers only the copy, so sorting does not hold up learning. The stable sort
        // keeps ties in first-seen order: a:1, b:3, c:1 becomes b, a, c.
        std::lock_guard<std::mutex> lock(mu_);
        out = word_freq_;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > top_n) out.resize(top_n);
    return out;
}

LearnerStats BackgroundLearner::get_stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    LearnerStats s = stats_;
    // Live worker flags replace the stored map in the copy that is returned.
    s.workers_active = {
        {"learner", active_[0].load()}, {"reviewer", active_[1].load()}, {"connector", active_[2].load()}};
    return s;
}

void BackgroundLearner::reset_stats() {
    std::lock_guard<std::mutex> lock(mu_);
    stats_ = LearnerStats{};
    // Zero means the workers are not running; otherwise the running time counts from this reset.
    stats_.running_since = running_.load() ? clock_() : 0.0;
    stats_.workers_active = {
        {"learner", active_[0].load()}, {"reviewer", active_[1].load()}, {"connector", active_[2].load()}};
    // Both must be cleared together, because indexes left in word_at_ would point past the end of
    // the emptied list. Topic, session and created-id state is kept.
    word_freq_.clear();
    word_at_.clear();
}

}  // namespace pipeline::brain::v2::knowledge
