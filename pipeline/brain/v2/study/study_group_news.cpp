// The news groups (topics from current news, pools from news items and article texts) and the curiosity
// group (topics from the brain's own gaps, researched on the web).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/fs.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/knowledge_files.h"
#include "pipeline/brain/v2/study/study_group.h"
#include "pipeline/brain/v2/study/study_group_internal.h"
#include "pipeline/brain/v2/study/study_group_tables.h"

namespace pipeline::brain::v2::study {

using common::Json;
using namespace detail;

namespace {

// Only add_memory applies this cap. The two gather methods limit their own web entries, and the
// memory entries go in last.
constexpr std::size_t MAX_POOL = 25;
constexpr std::uintmax_t MAX_READ_ONLY_BYTES = 52'428'800;
constexpr std::size_t MAX_GAPS = 30;
// Two topics that share their first 60 characters count as the same topic in the curiosity group's
// memory of what it studied.
constexpr std::size_t KEY_CHARS = 60;
// The 501st key triggers a trim to the newest 300, so the oldest 201 go at once and their topics
// may be studied again.
constexpr std::size_t KEYS_HELD = 500;
constexpr std::size_t KEYS_KEPT = 300;

// Appends at most five memory results, moving them out of the by-value argument. The cut works
// from the tail, so entries already gathered from the web outrank memory ones.
void add_memory(std::vector<Json>& pool, std::vector<Json> more) {
    for (std::size_t i = 0; i < more.size() && i < 5; ++i) pool.push_back(std::move(more[i]));
    if (pool.size() > MAX_POOL) pool.resize(MAX_POOL);
}

std::string without_news_tag(const std::string& topic) {
    return common::strip(common::replace_all(topic, tables::NEWS_TAG, ""));
}

// A missing or non-numeric confidence reads as 1.0, so an unrated item never passes for a weak one
// in the below-0.5 tests.
double confidence_of(const Json& m) {
    const auto it = m.find("confidence");
    return it != m.end() && it->is_number() ? it->get<double>() : 1.0;
}

std::string text_at(const Json& m, const char* key) { return common::json_text(m, key); }

}  // namespace

// ---- news groups ----

NewsStudyGroup::NewsStudyGroup(std::string name, std::vector<Persona> personas,
                               std::vector<std::string> topic_keywords, std::vector<std::string> news_queries,
                               std::shared_ptr<StudyEnv> env)
    : StudyGroup(std::move(name), std::move(personas), std::move(topic_keywords), std::move(env)),
      news_queries_(std::move(news_queries)) {}

// Hands out a copy, so that gather can fetch articles without holding the lock.
std::vector<NewsItem> NewsStudyGroup::remembered_news() const {
    std::lock_guard lock(news_mu_);
    return last_news_;
}

// Fetches news for a few queries, draws one of the items with the longest snippets and remembers
// the whole list, from which gather later builds the pool. Falls back to the memory-based topic
// when there is no news client, no news or no title.
std::string NewsStudyGroup::pick_topic() {
    std::vector<std::string> queries;
    if (!news_queries_.empty()) {
        queries.assign(news_queries_.begin(), news_queries_.begin() + std::min<std::size_t>(3, news_queries_.size()));
    } else {
        queries.assign(topic_keywords_.begin(),
                       topic_keywords_.begin() + std::min<std::size_t>(5, topic_keywords_.size()));
    }
    std::vector<NewsItem> news;
    if (env_->news) {
        for (const auto& q : queries) {
            auto items = env_->news->fetch_news(q);
            news.insert(news.end(), items.begin(), items.end());
        }
    }
    // This return leaves last_news_ as it was. It also guarantees a non-empty list for the draw
    // below, since below() needs n > 0.
    if (news.empty()) return knowledge_topic();
    // Longest snippet first, with ties kept in fetch order. The remembered list keeps this order,
    // so gather also meets the richest items first.
    std::stable_sort(news.begin(), news.end(), [](const NewsItem& a, const NewsItem& b) {
        return common::cp_length(a.snippet) > common::cp_length(b.snippet);
    });
    const NewsItem pick = news[env_->random->below(std::min<std::size_t>(5, news.size()))];
    {
        std::lock_guard lock(news_mu_);
        last_news_ = news;
    }
    if (pick.title.empty()) return knowledge_topic();
    // Builds tag, title and "(source)". Gather takes the tag and the parenthesis off again before
    // searching the memory, so the two must change together.
    std::string topic = std::string(tables::NEWS_TAG) + " " + common::cp_prefix(pick.title, 100);
    if (!pick.source.empty()) topic += " (" + pick.source + ")";
    return topic;
}

// Builds the pool from up to ten snippets, then up to two article texts, then the memory's
// answers. An item can appear twice, once as a snippet and once as an article.
std::vector<Json> NewsStudyGroup::gather(const std::string& topic) {
    const std::vector<NewsItem> news = remembered_news();
    std::vector<Json> pool;
    std::size_t with_snippet = 0;
    for (const auto& n : news) {
        if (n.snippet.empty()) continue;
        pool.push_back(Json{{"question", n.title},
                            {"answer", n.snippet},
                            {"tags", Json::array({"news", n.source, name_})},
                            {"source", "news:" + n.source},
                            {"url", n.url},
                            {"date", common::cp_prefix(n.date, 10)}});
        if (++with_snippet == 10) break;
    }
    if (env_->news) {
        std::size_t tried = 0, read = 0;
        for (const auto& n : news) {
            if (n.url.empty()) continue;
            // Counts attempts apart from successes: at most five articles are fetched, and the
            // loop ends early after two usable ones. Items without a URL use up no attempt.
            if (++tried > 5 || read == 2) break;
            const std::string text = env_->news->article_text(n.url);
            // A text of 100 characters or fewer is skipped, yet it has used one of the five
            // attempts.
            if (common::cp_length(text) <= 100) continue;
            pool.push_back(Json{{"question", n.title},
                                {"answer", common::cp_prefix(text, 1500)},
                                {"tags", Json::array({"news_full", name_})},
                                {"source", "web:" + n.source}});
            ++read;
        }
    }
    std::string plain = without_news_tag(topic);
    // Cuts at the last parenthesis, so one inside the title survives: "Rates rise (again) (Daily)"
    // becomes "Rates rise (again)".
    if (const auto open = plain.rfind('('); open != std::string::npos) plain = common::strip(plain.substr(0, open));
    add_memory(pool, knowledge_pool(plain));
    return pool;
}

// Relabels the records after the shared discussion, replacing the default source "study_group".
StudySession NewsStudyGroup::discuss(const std::string& topic) {
    StudySession s = run_discussion(topic, gather(topic));
    add_connection(s.new_knowledge, "news");
    for (auto& k : s.new_knowledge) k.source = "news_study_group";
    return s;
}

// ---- the curiosity group ----

CuriosityStudyGroup::CuriosityStudyGroup(std::string name, std::vector<Persona> personas,
                                         std::vector<std::string> topic_keywords, std::filesystem::path data_dir,
                                         InsightsFn insights, std::shared_ptr<StudyEnv> env)
    : NewsStudyGroup(std::move(name), std::move(personas), std::move(topic_keywords), {}, std::move(env)),
      data_dir_(std::move(data_dir)), insights_(std::move(insights)) {}

// Every failure ends in a list, never an exception: the error codes cover the file checks, and the
// catch covers reading and parsing.
std::vector<Json> CuriosityStudyGroup::read_list(const std::string& file_name, bool distilled) const {
    const auto path = data_dir_ / file_name;
    std::vector<Json> out;
    try {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return out;
        // The file can vanish after the existence check; the error code then ends the read
        // quietly. Checking the size first keeps an oversized file out of memory.
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return out;
        if (size > MAX_READ_ONLY_BYTES) {
            study_log().warn("Curiosity: {} skipped ({} bytes, more than {})", file_name, size, MAX_READ_ONLY_BYTES);
            return out;
        }
        std::optional<std::string> text;
        if (distilled) {
            // The hub's savers rewrite this file; read it whole between their writes.
            std::lock_guard lock(knowledge::distilled_knowledge_mutex());
            text = common::read_text(path);
        } else {
            text = common::read_text(path);
        }
        if (!text) return out;
        // Parsing happens after the mutex is released, so savers wait only for the read itself.
        const Json list = common::parse_json(common::sanitize_utf8(*text));
        if (!list.is_array()) return out;
        for (const auto& item : list)
            if (item.is_object()) out.push_back(item);
    } catch (const std::exception& e) {
        study_log().debug("Curiosity: {} not read: {}", file_name, e.what());
    }
    return out;
}

// Collects up to 10 insights, 10 failed questions, 10 wrong answers, 5 weak entries and 3 fixed
// topics, 38 in all, before the cut to 30. Repeats are not removed here; pick_topic skips them by
// key.
std::vector<std::string> CuriosityStudyGroup::collect_gaps() {
    std::vector<std::string> gaps;
    // (a) Low-confidence insights of the self-thinking engine.
    if (insights_) {
        // If the engine fails, the gaps found so far are kept and the file sources still run.
        try {
            std::size_t n = 0;
            for (const auto& i : insights_(50)) {
                if (!i.is_object() || n == 10) continue;
                const std::string hypothesis = text_at(i, "hypothesis");
                const std::string trigger = text_at(i, "trigger");
                if (hypothesis.empty() || confidence_of(i) >= 0.5 || (trigger != "gap" && trigger != "surprise"))
                    continue;
                std::string gap = common::cp_prefix(hypothesis, 100);
                // The cut to 100 characters comes first, so a longer question loses its question
                // mark and gets the suffix too.
                if (!gap.ends_with("?")) gap += std::string(tables::GAP_EXPLAIN_DETAIL);
                gaps.push_back(std::move(gap));
                ++n;
            }
        } catch (const std::exception& e) {
            study_log().debug("Curiosity: insights not read: {}", e.what());
        }
    }
    // (b) Failed benchmark questions.
    {
        const auto items = read_list("benchmark_failures.json", false);
        std::size_t n = 0;
        // Looks at the last 20 entries only: with 35 items it starts at index 15. The size test
        // prevents unsigned wrap-around on shorter lists.
        for (std::size_t k = items.size() > 20 ? items.size() - 20 : 0; k < items.size() && n < 10; ++k) {
            std::string q = text_at(items[k], "question");
            if (q.empty()) q = text_at(items[k], "query");
            if (common::cp_length(q) > 5) gaps.push_back(std::move(q)), ++n;
        }
    }
    // (c) Answers users marked wrong.
    {
        const auto items = read_list("user_feedback_log.json", false);
        std::size_t n = 0;
        for (std::size_t k = items.size() > 50 ? items.size() - 50 : 0; k < items.size() && n < 10; ++k) {
            const auto c = items[k].find("correct");
            // Only an explicit boolean false marks an answer as wrong; a missing or differently
            // typed field counts as correct.
            const bool correct = c == items[k].end() || !c->is_boolean() || c->get<bool>();
            const std::string q = text_at(items[k], "query");
            if (!correct && common::cp_length(q) > 5) gaps.push_back(q), ++n;
        }
    }
    // (d) Low-confidence distilled knowledge.
    {
        std::vector<Json> weak;
        // Filters before taking the window, so the ten entries considered are the last ten weak
        // ones, not the weak ones among the file's last ten.
        for (auto& item : read_list("distilled_knowledge.json", true))
            if (confidence_of(item) < 0.5) weak.push_back(std::move(item));
        std::size_t n = 0;
        for (std::size_t k = weak.size() > 10 ? weak.size() - 10 : 0; k < weak.size() && n < 5; ++k) {
            const std::string q = text_at(weak[k], "question");
            if (common::cp_length(q) > 5) gaps.push_back(q + std::string(tables::GAP_EXPLAIN_CORRECTLY)), ++n;
        }
    }
    // (e) Three of the topics that are often answered wrongly.
    std::vector<std::string> fixed(tables::CURIOSITY_TOPICS.begin(), tables::CURIOSITY_TOPICS.end());
    env_->random->shuffle(fixed);
    // Needs at least three entries in CURIOSITY_TOPICS; with fewer, the range would run past the
    // end.
    gaps.insert(gaps.end(), fixed.begin(), fixed.begin() + 3);
    // Shuffled before the cut, so that the dropped gaps come from any source and not just from
    // those added last.
    env_->random->shuffle(gaps);
    if (gaps.size() > MAX_GAPS) gaps.resize(MAX_GAPS);
    return gaps;
}

// Serves topics from the queue and refills it only when it is empty. Once every queued topic
// proves already investigated, a random keyword with a suffix is used instead.
std::string CuriosityStudyGroup::pick_topic() {
    bool empty;
    {
        std::lock_guard lock(gaps_mu_);
        empty = queue_.empty();
    }
    // Collected without the lock: it reads files and asks the self-thinking engine.
    std::vector<std::string> gaps;
    if (empty) gaps = collect_gaps();
    {
        std::lock_guard lock(gaps_mu_);
        // Another thread may have refilled the queue during the unlocked collection; its topics
        // then stay and this call's gaps are dropped.
        if (queue_.empty()) queue_ = std::move(gaps);
        while (!queue_.empty()) {
            std::string topic = std::move(queue_.front());
            queue_.erase(queue_.begin());
            const std::string key = common::cp_prefix(topic, KEY_CHARS);
            if (std::find(investigated_.begin(), investigated_.end(), key) != investigated_.end()) continue;
            // Recorded when picked, not when discussed, so a topic is not offered again even if
            // its session fails, until its key is trimmed.
            investigated_.push_back(key);
            if (investigated_.size() > KEYS_HELD)
                investigated_.erase(investigated_.begin(), investigated_.end() - KEYS_KEPT);
            return topic;
        }
    }
    if (topic_keywords_.empty()) return "";
    // Fallback topics are not recorded as investigated, so they can repeat.
    return topic_keywords_[env_->random->below(topic_keywords_.size())] + std::string(tables::CURIOSITY_FALLBACK);
}

std::size_t CuriosityStudyGroup::investigated_count() const {
    std::lock_guard lock(gaps_mu_);
    return investigated_.size();
}

// Searches the web for the gap itself instead of using remembered news, then adds memory answers.
// A cleaned topic of three characters or fewer skips the web.
std::vector<Json> CuriosityStudyGroup::gather(const std::string& topic) {
    // Drops everything from the first dash on; without a dash, find returns npos and substr keeps
    // the whole topic.
    std::string clean = topic.substr(0, topic.find("—"));
    clean = without_news_tag(clean);
    std::vector<Json> pool;
    if (common::cp_length(clean) > 3 && env_->news) {
        const auto items = env_->news->fetch_news(clean, 5);
        std::size_t used = 0;
        for (const auto& n : items) {
            if (used == 5) break;
            if (common::cp_length(n.snippet) <= 30) continue;
            pool.push_back(Json{{"question", n.title.empty() ? clean : n.title},
                                {"answer", n.snippet},
                                {"tags", Json::array({"curiosity_web", "thai"})},
                                {"source", "web:" + n.source},
                                {"url", n.url}});
            ++used;
        }
        std::size_t read = 0;
        // Unlike in the news group, items without a URL count here: only the first five results
        // are considered, and at most two articles are kept.
        for (std::size_t k = 0; k < items.size() && k < 5 && read < 2; ++k) {
            if (items[k].url.empty()) continue;
            const std::string text = env_->news->article_text(items[k].url);
            if (common::cp_length(text) <= 100) continue;
            pool.push_back(Json{{"question", items[k].title.empty() ? clean : items[k].title},
                                {"answer", common::cp_prefix(text, 2000)},
                                {"tags", Json::array({"curiosity_full", name_})},
                                {"source", "web_full:" + items[k].source}});
            ++read;
        }
    }
    add_memory(pool, knowledge_pool(clean));
    return pool;
}

// Calls run_discussion directly instead of the news group's discuss, so records get the
// "curiosity" connection and not "news".
StudySession CuriosityStudyGroup::discuss(const std::string& topic) {
    StudySession s = run_discussion(topic, gather(topic));
    add_connection(s.new_knowledge, "curiosity");
    for (auto& k : s.new_knowledge) {
        k.source = "curiosity_study_group";
        // Raises confidence by 0.1 up to a ceiling of 0.9: 0.6 becomes 0.7, while 0.85 becomes
        // 0.9.
        k.confidence = std::min(0.9, k.confidence + 0.1);
    }
    return s;
}

}  // namespace pipeline::brain::v2::study
