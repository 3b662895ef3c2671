#pragma once
// News for the study groups: DuckDuckGo's news feed (JSON) and its text results page, Google's result
// addresses and the main text of an article, all through common/http_client at addresses from the
// settings. A failing service only contributes nothing. Results per query text are cached for 300 s; the
// cache is shared by every group of the process and by on-demand sessions.
//
// Threads: every call may come from any thread. The cache has its own lock, never held over a fetch.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"

namespace pipeline::brain::v2::study {

struct NewsItem {
    std::string title;
    std::string snippet;
    std::string url;
    std::string source;
    std::string date;  // ISO 8601 text when the service gave one; empty otherwise
};

struct StudyNewsOptions {
    // The news feed answers GET <news_url>?q=<query>&kl=<region>&max=<n> with {"results": [{"title",
    // "excerpt" (or "body"), "url", "source", "date" (epoch seconds or text)}]}.
    std::string news_url = "https://duckduckgo.com/news.js";
    std::string search_url = "https://html.duckduckgo.com/html/";  // the text results page
    std::string google_url = "https://www.google.com/search";      // ?q=<query>&num=<n>&hl=<lang>
    double search_timeout_s = 10.0;
    double page_timeout_s = 10.0;                  // an article page
    std::size_t max_body_bytes = 2 * 1024 * 1024;  // a longer answer is cut off there
    std::size_t cache_ttl_s = 300;
    std::size_t cache_max_queries = 100;
    common::Clock clock = common::system_clock();

    // VELK_DUCKDUCKGO_NEWS_URL, VELK_DUCKDUCKGO_URL, VELK_GOOGLE_SEARCH_URL and VELK_WEB_MAX_PAGE_BYTES
    // over the defaults.
    static StudyNewsOptions from_settings();
};

// Empty when an article at `url` may be fetched; otherwise why not. Only http and https, and no loopback,
// link-local, private or unspecified host (names are resolved and every address checked) unless
// VELK_ALLOW_LOCAL_FETCH is set: the node's own API listens on loopback.
std::string article_url_refusal(const std::string& url);

class StudyNews {
  public:
    explicit StudyNews(StudyNewsOptions options = StudyNewsOptions::from_settings());

    // News for `query` (cached per query text): the news feed in `region`, for "th-th" also worldwide
    // ("wt-wt", max(2, n/2) items); then text results (max(3, n/2)) and Google addresses (max(3, n/3))
    // whose URL is not yet listed.
    std::vector<NewsItem> fetch_news(const std::string& query, int max_results = 8,
                                     const std::string& region = "th-th");
    // The first 2,000 characters of the article's main text; empty on any failure or refusal.
    std::string article_text(const std::string& url);

    // The single sources; each throws std::runtime_error with a short reason when its service fails.
    std::vector<NewsItem> news_search(const std::string& query, const std::string& region, int max_results);
    std::vector<NewsItem> text_search(const std::string& query, const std::string& region, int max_results);
    std::vector<std::string> google_urls(const std::string& query, int max_results,
                                         const std::string& lang = "th");

    std::size_t cached_queries() const;
    const StudyNewsOptions& options() const { return options_; }

  private:
    struct Cached {
        std::vector<NewsItem> items;
        double fetched_at = 0.0;
    };

    const StudyNewsOptions options_;
    mutable std::mutex mu_;  // guards cache_ and order_
    std::unordered_map<std::string, Cached> cache_;
    std::deque<std::string> order_;  // cached queries, oldest fetch first
};

// The process-wide news client with the settings' addresses, created on first call and never destroyed.
std::shared_ptr<StudyNews> shared_news();

}  // namespace pipeline::brain::v2::study
