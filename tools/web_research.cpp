/*
 * Answers a question from web search hits, Wikipedia pages and extracted page text, with a timed
 * result cache in front and a vector-memory service behind. smart_research asks the memory service
 * first and falls through to research when no stored answer is confident enough. research checks
 * the cache, runs the searches and page extraction in sequence under one RunBudget, grades the
 * results, stores good answers in memory and then caches the outcome. The cache is the only state
 * that changes between calls; it is locked for lookup and for storing, but not while outside calls
 * run.
 */
#include "tools/web_research.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "common/hash.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "tools/web_research_grade.h"
#include "tools/web_research_sources.h"

namespace tools {
namespace {

constexpr double MEMORY_TIMEOUT_S = 5.0;
// Compared with the first hit only, in smart_research; a stored answer at exactly 0.7 is accepted.
constexpr double MEMORY_HIT_CONFIDENCE = 0.7;
// Exclusive limit: a hit at exactly 0.5 is dropped.
constexpr double MEMORY_MAX_DISTANCE = 0.5;
constexpr std::size_t STORED_ANSWER_CHARS = 4000;
constexpr std::size_t STORED_SOURCES_CHARS = 500;
constexpr std::size_t LOGGED_QUERY_CHARS = 40;
const char* const COLLECTION = "web_research";

spdlog::logger& web_research_log() { return common::logger("web_research"); }

// Trailing slashes are stripped so that a configured address with or without them gives the same
// route.
std::string memory_route(const WebResearchOptions& o, const char* op) {
    std::string base = o.memory_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/api/v1/collections/" + COLLECTION + "/" + op;
}

// The smaller limit wins: a 15 s option gives 5 s, while a call cut to 2 s by the run's deadline
// stays at 2 s.
double memory_timeout(const WebResearchOptions& o) { return std::min(MEMORY_TIMEOUT_S, o.timeout); }

// The distinct non-empty domains, in the order the results name them.
std::vector<std::string> domains_of(const std::vector<SearchResult>& results) {
    // A linear search keeps first-seen order, which a set would lose; the order shows in the
    // source list stored in memory. Results from a, b, a and one without a domain give a, b.
    std::vector<std::string> out;
    for (const auto& r : results) {
        if (!r.domain.empty() && std::find(out.begin(), out.end(), r.domain) == out.end())
            out.push_back(r.domain);
    }
    return out;
}

bool has_thai_letter(const std::string& s) { return common::thai_count(s) > 0; }

}  // namespace

// What is left of one research run's time: the options for its next outside call carry the per-call
// time-out cut to the time left, and there are none once the deadline has passed.
class WebResearchEngine::RunBudget {
  public:
    // The deadline is fixed here, so the budget must be built when the run starts. With the
    // defaults it lies 2 × 15 = 30 s ahead on the options' clock.
    explicit RunBudget(const WebResearchOptions& o)
        : options_(o), deadline_(o.clock() + o.run_deadline_timeouts * o.timeout) {}

    // Must be asked anew before each outside call, because the returned copy holds the time left
    // at that moment. With a 15 s time-out and a 30 s budget, a call asked for after 22 s gets 8
    // s; after 30 s there is none.
    std::optional<WebResearchOptions> next_call() {
        const double left = deadline_ - options_.clock();
        if (!(left > 0)) {
            ++skipped_;
            return std::nullopt;
        }
        WebResearchOptions call = options_;
        call.timeout = std::min(options_.timeout, left);
        return call;
    }
    int skipped() const { return skipped_; }

  private:
    // A reference, so the options must outlive the budget; research passes the engine's own const
    // member.
    const WebResearchOptions& options_;
    const double deadline_;
    // Counts refusals. Each step of a run stops at its first refusal, so a step adds at most one.
    int skipped_ = 0;
};

std::string url_domain(const std::string& url) {
    // scheme "://" authority, or a network-path reference "//" authority; the authority ends the host part.
    std::size_t start = std::string::npos;
    const auto colon = url.find(':');
    const auto slashes = url.find("//");
    if (slashes == 0) {
        start = 2;
    } else if (colon != std::string::npos && slashes == colon + 1 && colon > 0) {
        // A scheme starts with a letter and goes on with letters, digits, '+', '-' or '.'.
        // Anything else before the colon, such as a slash, leaves start unset and the result
        // empty.
        bool scheme = true;
        for (std::size_t i = 0; i < colon; ++i) {
            const char c = url[i];
            const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
            if (!(alpha || (i > 0 && other))) scheme = false;
        }
        if (scheme) start = colon + 3;
    }
    if (start == std::string::npos) return "";
    const auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last '@' is the separator, so one inside the user part does not end up in the host.
    const auto at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);  // never keep a user name or password
    return authority;
}

SearchResult SearchResult::make(std::string title, std::string url, std::string snippet, std::string source,
                                std::string content, std::string domain, double timestamp) {
    SearchResult r;
    r.title = common::sanitize_utf8(title);
    r.url = common::sanitize_utf8(url);
    r.snippet = common::sanitize_utf8(snippet);
    r.source = std::move(source);
    r.content = common::sanitize_utf8(content);
    // Derived from the already sanitized r.url, so the URL has to be set first. A given domain is
    // kept as it is.
    r.domain = domain.empty() ? url_domain(r.url) : std::move(domain);
    r.timestamp = timestamp == 0.0 ? common::now() : timestamp;
    return r;
}

// content and timestamp are left out, so the map form does not carry the extracted page text.
common::Json SearchResult::to_dict() const {
    return {{"title", title}, {"url", url}, {"snippet", snippet}, {"source", source}, {"domain", domain}};
}

common::Json ResearchResult::to_dict() const {
    common::Json list = common::Json::array();
    for (const auto& s : sources) list.push_back(s.to_dict());
    return {{"query", query},
            {"answer", answer},
            {"confidence", confidence},
            {"quality_level", quality_level},
            {"unique_domains", unique_domains},
            {"search_time_ms", search_time_ms},
            {"learned", learned},
            {"sources", std::move(list)}};
}

common::Json MemoryHit::to_dict() const {
    return {{"answer", answer},
            {"query", query},
            {"quality", quality},
            {"confidence", confidence},
            {"distance", distance}};
}

WebResearchOptions WebResearchOptions::from_settings() {
    WebResearchOptions o;
    o.memory_url = common::setting("CHROMADB_URL");
    o.search_url = common::setting("VELK_DUCKDUCKGO_URL");
    o.wikipedia_url = common::setting("VELK_WIKIPEDIA_URL");
    o.wikipedia_contact = common::setting("VELK_WIKIPEDIA_CONTACT");
    const int64_t cap = common::setting_int("VELK_WEB_MAX_PAGE_BYTES");
    // Zero or a negative setting keeps the built-in limit of 2 MiB; a negative number cast to
    // size_t would become a huge cap.
    if (cap > 0) o.max_page_bytes = static_cast<std::size_t>(cap);
    return o;
}

namespace {
// Loads the settings first and then overwrites four fields, so the arguments win, memory_url
// included. The search and Wikipedia addresses and the page limit still come from the settings.
WebResearchOptions with_limits(std::string memory_url, int max_results, int extract_top_n, double timeout) {
    WebResearchOptions o = WebResearchOptions::from_settings();
    o.memory_url = std::move(memory_url);
    o.max_results = max_results;
    o.extract_top_n = extract_top_n;
    o.timeout = timeout;
    return o;
}
}  // namespace

WebResearchEngine::WebResearchEngine(std::string memory_url, int max_results, int extract_top_n,
                                     double timeout)
    : WebResearchEngine(with_limits(std::move(memory_url), max_results, extract_top_n, timeout)) {}

WebResearchEngine::WebResearchEngine(WebResearchOptions options) : options_(std::move(options)) {}

// Appends to out and reports true only for an exception. A call refused by the budget returns
// false, because running out of time says nothing about the service's health.
bool WebResearchEngine::search_web(const std::string& query, const std::string& lang,
                                   std::vector<SearchResult>& out, RunBudget& budget) {
    try {
        auto call = budget.next_call();
        if (!call) return false;
        auto hits = sources::duckduckgo(*call, query, "th-th", options_.max_results, "duckduckgo");
        // Appended before the second search starts, so these hits survive if that search throws
        // and the function returns true.
        out.insert(out.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
        if (lang == "th" && has_thai_letter(query)) {
            const std::string english = grading::english_keywords(query);
            // A second search would bring nothing new when no English words were found or they
            // equal the query. Otherwise it asks for half as many results, rounded down: 7 of 15.
            if (!english.empty() && english != query) {
                call = budget.next_call();
                if (!call) return false;
                auto en =
                    sources::duckduckgo(*call, english, "wt-wt", options_.max_results / 2, "duckduckgo_en");
                out.insert(out.end(), std::make_move_iterator(en.begin()), std::make_move_iterator(en.end()));
            }
        }
    } catch (const std::exception& e) {
        web_research_log().warn("DuckDuckGo search error: {}", e.what());
        return true;
    }
    return false;
}

// Looks up the Thai page, then the English one, each with its own share of the budget. A lookup
// without a page adds nothing and is no failure; an exception ends the whole step, keeping a page
// already added.
bool WebResearchEngine::search_encyclopedia(const std::string& query, std::vector<SearchResult>& out,
                                            RunBudget& budget) {
    try {
        auto call = budget.next_call();
        if (!call) return false;
        if (auto th = sources::wikipedia_page(*call, "th", query)) out.push_back(std::move(*th));
        std::string english = grading::english_keywords(query);
        // Without English keywords the English lookup uses the question as it was asked.
        if (english.empty()) english = query;
        call = budget.next_call();
        if (!call) return false;
        if (auto en = sources::wikipedia_page(*call, "en", english)) out.push_back(std::move(*en));
    } catch (const std::exception& e) {
        web_research_log().warn("Wikipedia search error: {}", e.what());
        return true;
    }
    return false;
}

// Fetches the first extract_top_n hits in search order. hits must not be the same vector as out:
// push_back can reallocate out while hits is still being read.
void WebResearchEngine::extract_pages(const std::vector<SearchResult>& hits, std::vector<SearchResult>& out,
                                      RunBudget& budget) {
    // Clamped before the cast, since a negative limit would turn into a huge unsigned one; zero or
    // less extracts no pages.
    const std::size_t n = static_cast<std::size_t>(std::max(0, options_.extract_top_n));
    for (std::size_t i = 0; i < hits.size() && i < n; ++i) {
        const auto call = budget.next_call();
        if (!call) return;
        // The try sits inside the loop so that one unreadable page does not cost the remaining
        // ones; only a spent budget ends the loop early.
        try {
            if (auto page = sources::extract_page(*call, hits[i])) out.push_back(std::move(*page));
        } catch (const std::exception& e) {
            web_research_log().debug("Extract error for {}: {}", hits[i].url, e.what());
        }
    }
}

// Stores the answer and sets result.learned only on status 200 or 201. Failures are just logged at
// debug level, since the answer is already complete without the store.
void WebResearchEngine::write_memory(ResearchResult& result, const WebResearchOptions& call) {
    try {
        std::string sources =
            common::cp_prefix(common::join(domains_of(result.sources), ", "), STORED_SOURCES_CHARS);
        // query, quality and confidence are the keys query_memory reads back, so a rename has to
        // be made in both places.
        common::Json meta = {{"query", result.query},           {"quality", result.quality_level},
                             {"confidence", result.confidence}, {"domains", result.unique_domains},
                             {"sources", std::move(sources)},   {"timestamp", options_.clock()}};
        // The id is a hash of the query alone, so a repeated question replaces its earlier entry
        // instead of adding a second one, whatever its language or domain filter.
        common::Json body = {
            {"collection", COLLECTION},
            {"documents", common::Json::array({common::cp_prefix(result.answer, STORED_ANSWER_CHARS)})},
            {"metadatas", common::Json::array({std::move(meta)})},
            {"ids", common::Json::array({common::md5_hex("web_research:" + result.query)})}};
        const auto r =
            common::http_post_json(memory_route(options_, "upsert"),
                                   common::dumps(body, {.ensure_ascii = false}), memory_timeout(call));
        if (!r.error.empty()) {
            web_research_log().debug("Auto-learn error: {}", r.error);
        } else if (r.status == 200 || r.status == 201) {
            result.learned = true;
            web_research_log().info("Auto-learned: '{}' → ChromaDB",
                                    common::cp_prefix(result.query, LOGGED_QUERY_CHARS));
        } else {
            web_research_log().debug("ChromaDB upsert status {}", r.status);
        }
    } catch (const std::exception& e) {
        web_research_log().debug("Auto-learn error: {}", e.what());
    }
}

ResearchResult WebResearchEngine::research(const std::string& raw_query, const std::string& domain_filter,
                                           const std::string& lang) {
    const std::string query = common::sanitize_utf8(raw_query);
    // Language and filter are part of the key, so the same question asked with "th" and "en" is
    // cached twice.
    const std::string key = query + ":" + common::sanitize_utf8(domain_filter) + ":" + lang;
    {
        // The lock ends with this block, before any outside call. Two threads asking the same new
        // question may therefore both do the research, and the later one overwrites the entry.
        std::lock_guard<std::mutex> lock(mu_);
        const double now = options_.clock();
        // Expired entries go before the lookup, so whatever find returns is fresh. An entry stored
        // at 100 still serves at 699 and is dropped at 700.
        std::erase_if(cache_, [&](const auto& kv) { return now - kv.second.stored_at >= CACHE_TTL_S; });
        auto it = cache_.find(key);
        if (it != cache_.end()) return it->second.result;
    }
    // Measures the duration with a steady clock, apart from options_.clock, which drives cache
    // ages and the deadline.
    const auto started = std::chrono::steady_clock::now();

    RunBudget budget(options_);
    std::vector<SearchResult> results;
    const bool web_failed = search_web(query, lang, results, budget);
    const std::vector<SearchResult> hits = results;  // the page step reads the search hits only
    const bool encyclopedia_failed = search_encyclopedia(query, results, budget);
    extract_pages(hits, results, budget);

    grading::Grade g = grading::grade(results, query);
    ResearchResult result;
    result.query = query;
    result.answer = std::move(g.answer);
    result.confidence = g.confidence;
    result.quality_level = std::move(g.level);
    // Counted before results is moved into the result below, which would leave nothing to count.
    result.unique_domains = static_cast<int>(domains_of(results).size());
    // Needs no results at all and an exception from both services. If one failed and the other was
    // skipped for lack of time, this stays false.
    result.services_failed = results.empty() && web_failed && encyclopedia_failed;
    result.sources = std::move(results);
    result.search_time_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    // Only the two better grades are stored. The write also takes its time from the budget, and it
    // must come before cache_result so that the cached copy carries the learned flag.
    if (result.quality_level == "fact" || result.quality_level == "likely") {
        if (const auto call = budget.next_call()) write_memory(result, *call);
    }
    if (budget.skipped() > 0) {
        web_research_log().info("Research '{}': deadline of {:.0f}s reached, {} outside calls skipped",
                                common::cp_prefix(query, LOGGED_QUERY_CHARS),
                                options_.run_deadline_timeouts * options_.timeout, budget.skipped());
    }
    // Results of every grade are cached, even empty ones, so a question that found nothing is not
    // searched again until the entry expires or is removed.
    cache_result(key, result);
    web_research_log().info("Research '{}': {} sources, {} domains, quality={}, {:.0f}ms",
                            common::cp_prefix(query, LOGGED_QUERY_CHARS), result.sources.size(),
                            result.unique_domains, result.quality_level, result.search_time_ms);
    return result;
}

// Takes mu_ itself, so a caller must not hold it: std::mutex is not recursive.
void WebResearchEngine::cache_result(const std::string& key, const ResearchResult& result) {
    std::lock_guard<std::mutex> lock(mu_);
    const double now = options_.clock();
    // Replacing an existing key does not grow the map, so nothing is evicted then. For a new key
    // at the limit of 256, the oldest entry goes first and the size returns to 256. A limit of 0
    // acts as 1, and the check for an empty map ends the loop.
    if (!cache_.count(key)) {
        while (!cache_.empty() && cache_.size() >= std::max<std::size_t>(1, options_.max_cached_results)) {
            auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
                return a.second.stored_at < b.second.stored_at;
            });
            cache_.erase(oldest);
        }
    }
    cache_[key] = CacheEntry{result, now};
}

// Gives all usable hits in the reply's order, or none on failure. It runs outside any RunBudget,
// so its time, at most 5 s, comes on top of a research run that follows.
std::vector<MemoryHit> WebResearchEngine::query_memory(const std::string& raw_query, int top_n) {
    std::vector<MemoryHit> hits;
    try {
        common::Json body = {{"query_texts", common::Json::array({common::sanitize_utf8(raw_query)})},
                             {"n_results", top_n}};
        const auto r =
            common::http_post_json(memory_route(options_, "query"),
                                   common::dumps(body, {.ensure_ascii = false}), memory_timeout(options_));
        // Thrown to the catch below, so a transport error takes the same path as an unreadable
        // reply: log and return nothing.
        if (!r.error.empty()) throw std::runtime_error(r.error);
        if (r.status != 200) return hits;
        const common::Json reply = common::parse_json(common::sanitize_utf8(r.body));
        // The reply nests one inner list per query text; only one text is sent, so element 0 is
        // the one wanted. A missing or misshapen field becomes an empty array, which the loop
        // below can index-check like any other.
        auto first = [&](const char* name) -> common::Json {
            if (reply.is_object() && reply.contains(name) && reply[name].is_array() && !reply[name].empty() &&
                reply[name][0].is_array()) {
                return reply[name][0];
            }
            return common::Json::array();
        };
        const common::Json docs = first("documents");
        const common::Json metas = first("metadatas");
        const common::Json dists = first("distances");
        for (std::size_t i = 0; i < docs.size(); ++i) {
            // The three lists are matched by index, so a bad document is skipped rather than
            // removed, which would shift the others.
            if (!docs[i].is_string()) continue;
            const common::Json meta =
                i < metas.size() && metas[i].is_object() ? metas[i] : common::Json::object();
            // A missing distance counts as 1.0, which is beyond the limit, so a document of
            // unknown closeness is dropped.
            const double distance = i < dists.size() && dists[i].is_number() ? dists[i].get<double>() : 1.0;
            if (distance >= MEMORY_MAX_DISTANCE) continue;
            MemoryHit hit;
            hit.answer = docs[i].get<std::string>();
            hit.query = common::json_text(meta, "query");
            hit.quality = common::json_text(meta, "quality");
            // A missing confidence becomes 0.0, too low for smart_research to accept.
            hit.confidence = meta.contains("confidence") && meta["confidence"].is_number()
                                 ? meta["confidence"].get<double>()
                                 : 0.0;
            hit.distance = distance;
            hits.push_back(std::move(hit));
        }
    } catch (const std::exception& e) {
        web_research_log().debug("Memory query error: {}", e.what());
        // Drops hits gathered before the exception, so a caller does not act on half a reply.
        hits.clear();
    }
    return hits;
}

ResearchResult WebResearchEngine::smart_research(const std::string& query, const std::string& domain_filter,
                                                 const std::string& lang) {
    const auto hits = query_memory(query);
    // Only the first hit decides: if it has 0.6 and the second 0.9, full research still runs.
    if (!hits.empty() && hits.front().confidence >= MEMORY_HIT_CONFIDENCE) {
        const std::string clean = common::sanitize_utf8(query);
        web_research_log().info("Smart research: memory hit for '{}'",
                                common::cp_prefix(clean, LOGGED_QUERY_CHARS));
        // Built from the stored entry alone: sources stay empty, and the domain count and search
        // time stay 0. The result is not put in the cache, and domain_filter and lang play no part
        // here.
        ResearchResult result;
        result.query = clean;
        result.answer = hits.front().answer;
        result.confidence = hits.front().confidence;
        // An entry without a stored grade is reported as "likely", the lower of the two grades
        // that write_memory is called for.
        result.quality_level = hits.front().quality.empty() ? "likely" : hits.front().quality;
        result.learned = true;
        return result;
    }
    return research(query, domain_filter, lang);
}

// Empties only the in-process cache; answers in the memory service remain. A run already under way
// can still add its result afterwards.
std::size_t WebResearchEngine::clear_cache() {
    std::lock_guard<std::mutex> lock(mu_);
    const std::size_t n = cache_.size();
    cache_.clear();
    return n;
}

WebResearchEngine& get_engine() {
    // Initialisation of a local static runs once even when threads race here. The settings are
    // read at that moment, so later changes to them do not reach this engine. Leaving the object
    // undeleted keeps it usable by code that runs during process exit.
    static WebResearchEngine* engine = new WebResearchEngine(WebResearchOptions::from_settings());
    return *engine;
}

}  // namespace tools
