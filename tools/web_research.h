#pragma once
// Web research without a paid search interface: DuckDuckGo's results page, Thai and English Wikipedia and
// the main text of the best pages, graded by how many distinct web domains back the answer (eight or more
// make a "fact"). Good answers go to the local vector-memory service, which is asked first next time.
// Every outside call goes through common/http_client with the engine's time-out; a failing service only
// contributes nothing, so research always returns a result.

#include <cstddef>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"

namespace tools {

// One hit from one source.
struct SearchResult {
    std::string title;
    std::string url;
    std::string snippet;
    std::string source;  // "duckduckgo", "duckduckgo_en", "wikipedia_th", "wikipedia_en" or "web_extract"
    std::string domain;  // the URL's host (with port) when left empty; empty when the URL has none
    std::string content;
    double timestamp = 0.0;  // now when left 0

    // Fills `domain` and `timestamp` when they are empty.
    static SearchResult make(std::string title, std::string url, std::string snippet, std::string source,
                             std::string content = "", std::string domain = "", double timestamp = 0.0);
    // {"title", "url", "snippet", "source", "domain"}
    nlohmann::ordered_json to_dict() const;
};

// The host part, with its port, of a URL ("" when the URL has none).
std::string url_domain(const std::string& url);

struct ResearchResult {
    std::string query;
    std::string answer;
    double confidence = 0.0;
    std::string quality_level;  // "fact", "likely", "uncertain" or "insufficient"
    std::vector<SearchResult> sources;
    int unique_domains = 0;
    double search_time_ms = 0.0;
    bool learned = false;
    // No source, because every search service failed (unreachable, refused, broken answers) rather than
    // found nothing: the caller may spare the services for a while. Not part of the map form.
    bool services_failed = false;

    nlohmann::ordered_json to_dict() const;
};

// One stored answer close to a question.
struct MemoryHit {
    std::string answer;
    std::string query;
    std::string quality;
    double confidence = 0.0;
    double distance = 1.0;

    nlohmann::ordered_json to_dict() const;  // {"answer", "query", "quality", "confidence", "distance"}
};

// Where the engine's outside services are, and its limits.
struct WebResearchOptions {
    std::string memory_url = "http://localhost:7711";
    int max_results = 15;
    int extract_top_n = 5;
    double timeout = 15.0;  // seconds, applied to every outside call (memory calls: at most 5 s)
    // One research run ends its outside calls this many time-outs after it began; the rest are skipped.
    double run_deadline_timeouts = 2.0;
    std::size_t max_cached_results = 256;  // past it the oldest cached result makes room
    std::string search_url = "https://html.duckduckgo.com/html/";
    // "{lang}" is replaced by "th" or "en".
    std::string wikipedia_url = "https://{lang}.wikipedia.org";
    // Sent in the user agent the encyclopedia asks of automated clients.
    std::string wikipedia_contact = "velk-node@localhost";
    std::size_t max_page_bytes = 2 * 1024 * 1024;  // a longer answer body is cut off there
    common::Clock clock = common::system_clock();

    // Defaults overridden from the environment: CHROMADB_URL, VELK_DUCKDUCKGO_URL, VELK_WIKIPEDIA_URL,
    // VELK_WIKIPEDIA_CONTACT, VELK_WEB_MAX_PAGE_BYTES.
    static WebResearchOptions from_settings();
};

// Thread-safe: threads share one engine; its cache is guarded and never locked across an outside call.
// The outside calls of one research run one after another on the calling thread, within one deadline
// (twice the per-call time-out): each call's time-out is cut to what is left, and once it has passed
// the remaining calls are skipped and the run grades what it has.
class WebResearchEngine {
  public:
    static constexpr double CACHE_TTL_S = 600.0;

    // The service addresses come from the settings (WebResearchOptions::from_settings), the rest as given.
    explicit WebResearchEngine(std::string memory_url = "http://localhost:7711", int max_results = 15,
                               int extract_top_n = 5, double timeout = 15.0);
    explicit WebResearchEngine(WebResearchOptions options);

    // Searches, extracts, grades; never throws for a failing service. `domain_filter` only tells cache
    // entries apart; `lang` "th" also searches the English words of a Thai question.
    ResearchResult research(const std::string& query, const std::string& domain_filter = "",
                            const std::string& lang = "th");
    // Asks the memory service first and returns a stored answer of confidence >= 0.7 at once.
    ResearchResult smart_research(const std::string& query, const std::string& domain_filter = "",
                                  const std::string& lang = "th");
    // Stored answers nearer than distance 0.5; empty when the service fails.
    std::vector<MemoryHit> query_memory(const std::string& query, int top_n = 3);
    // Number of cached results removed.
    std::size_t clear_cache();

    const WebResearchOptions& options() const { return options_; }

  private:
    struct CacheEntry {
        ResearchResult result;
        double stored_at = 0.0;
    };

    class RunBudget;  // the deadline of one research run

    // Each is true when its service failed.
    bool search_web(const std::string& query, const std::string& lang, std::vector<SearchResult>& out,
                    RunBudget& budget);
    bool search_encyclopedia(const std::string& query, std::vector<SearchResult>& out, RunBudget& budget);
    void extract_pages(const std::vector<SearchResult>& hits, std::vector<SearchResult>& out,
                       RunBudget& budget);
    void write_memory(ResearchResult& result, const WebResearchOptions& call);
    void cache_result(const std::string& key, const ResearchResult& result);

    const WebResearchOptions options_;
    std::mutex mu_;  // guards cache_
    std::unordered_map<std::string, CacheEntry> cache_;
};

// The process-wide engine with the settings' addresses and default limits, created on first call and
// never destroyed.
WebResearchEngine& get_engine();

}  // namespace tools
