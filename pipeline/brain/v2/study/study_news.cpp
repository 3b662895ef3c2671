/*
 * Collects news items, web hits and article text over HTTP for the study groups. fetch_news is the
 * main path: it answers from a cache when it can, and otherwise merges a news search, a text
 * search and links read from a result page, dropping later hits whose URL is already held. Each
 * source is caught separately, so one failure leaves the others' items in place. article_text
 * works apart from this, checking a URL before every request and giving back an empty string when
 * the page can't be used. The cache map and its order queue share one mutex and have to change
 * together.
 */
#include "pipeline/brain/v2/study/study_news.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <unordered_set>

#include "common/http_client.h"
#include "common/json.h"
#include "common/log.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/secret_mask.h"
#include "tools/html_main_text.h"
#include "tools/web_research_sources.h"

namespace pipeline::brain::v2::study {
namespace {

// Limits the extracted text that is returned; the download has its own limit in max_body_bytes.
constexpr std::size_t ARTICLE_CHARS = 2000;
// Redirects followed after the first request, so one article costs at most six requests.
constexpr int MAX_REDIRECTS = 5;

spdlog::logger& news_log() { return common::logger("cognara.v2.study_group"); }

// Changes only the bytes A to Z, whatever the locale, so UTF-8 text passes through intact.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string clean(std::string_view s) { return common::sanitize_utf8(s); }

// Leaves judging the answer to the caller: article_text has to see a 3xx status itself, and
// news_search has to know whether the body was cut short.
common::HttpResponse get(const std::string& url, double timeout_s, std::size_t max_bytes) {
    common::HttpRequest req;
    req.url = url;
    req.timeout_s = timeout_s;
    req.max_body_bytes = max_bytes;
    return common::http_request(req);
}

// Looks at the transport error first, since the status means little when no answer arrived. A
// redirect counts as a failure here, so callers that follow redirects must handle them beforehand.
void require_ok(const common::HttpResponse& r) {
    if (!r.error.empty()) throw std::runtime_error(r.error);
    if (r.status < 200 || r.status >= 300) throw std::runtime_error("HTTP status " + std::to_string(r.status));
}

// The query must already be encoded. A base that has parameters of its own is extended: /s?x=1 and
// q=b give /s?x=1&q=b.
std::string with_query(const std::string& base, const std::string& query) {
    return base + (base.find('?') == std::string::npos ? "?" : "&") + query;
}

// Accepts both forms a date may arrive in. Text is kept as sent apart from UTF-8 cleaning, a
// number is read as Unix seconds in UTC, so 0 gives 1970-01-01T00:00:00+00:00, and anything else
// gives an empty string.
std::string iso_date(const common::Json& v) {
    if (v.is_string()) return clean(v.get<std::string>());
    if (!v.is_number()) return "";
    const double secs = v.get<double>();
    // Written as a negation so that NaN, for which both comparisons are false, is turned away too.
    // The bounds must hold before the cast below.
    if (!(secs >= 0 && secs < 253402300800.0)) return "";
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // The reentrant form writes into a local buffer, so concurrent callers don't share a result.
    // It yields UTC, which is why the offset can be a fixed part of the format.
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buf;
}

// The authority keeps the port and brackets as written, for rebuilding a URL; the host is the
// lower-cased bare name or address, for checking.
struct UrlParts {
    std::string scheme, host, authority;
};

// Throws std::invalid_argument for anything that is not a plain http(s) URL.
UrlParts split_url(const std::string& url) {
    const auto sep = url.find("://");
    if (sep == std::string::npos) throw std::invalid_argument("not an http(s) URL");
    UrlParts p;
    p.scheme = ascii_lower(url.substr(0, sep));
    if (p.scheme != "http" && p.scheme != "https") throw std::invalid_argument("only http and https are fetched");
    const std::string rest = url.substr(sep + 3);
    p.authority = rest.substr(0, rest.find_first_of("/?#"));
    // With user information present, the real host is what follows the @ sign. Refusing the form
    // means the cuts below can't mistake a user name for the host.
    if (p.authority.find('@') != std::string::npos) throw std::invalid_argument("URL with user information refused");
    // An IPv6 literal contains colons itself, so its end is found by the bracket and not by the
    // port's colon.
    if (!p.authority.empty() && p.authority.front() == '[') {
        const auto close = p.authority.find(']');
        if (close == std::string::npos) throw std::invalid_argument("malformed URL authority");
        p.host = p.authority.substr(1, close - 1);
    } else {
        // Without a port, rfind gives npos and the whole authority is taken. The dots removed next
        // are those of a fully qualified name, so Localhost.:8080 ends up as localhost and meets
        // the comparison in host_refusal.
        p.host = p.authority.substr(0, p.authority.rfind(':'));
    }
    while (!p.host.empty() && p.host.back() == '.') p.host.pop_back();
    p.host = ascii_lower(p.host);
    if (p.host.empty()) throw std::invalid_argument("URL without a host");
    return p;
}

// Takes four bytes in network order and matches loopback, 0.x, link-local and the private ranges.
// The mask covers 172.16 to 172.31: 31 & 0xf0 is 16 and matches, 32 & 0xf0 is 32 and doesn't.
bool blocked_v4(const unsigned char* b) {
    return b[0] == 127 || b[0] == 0 || b[0] == 10 || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
}

bool blocked_v6(const unsigned char* b) {
    static const unsigned char zero[16] = {};
    if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;                        // fe80::/10
    if ((b[0] & 0xfe) == 0xfc) return true;                                        // fc00::/7
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(b, mapped, 12) == 0 && blocked_v4(b + 12);
}

// The reason `host` may not be dialled, or empty. Names are resolved, so a name or a numeric form
// ("2130706433") that lands on a local address is refused as well.
std::string host_refusal(const std::string& host) {
    // The suffix .localhost is ten characters long, so the size test asks for at least one
    // character before it.
    if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost")))
        return "local host " + host + " not fetched";
    in_addr a4{};
    // Literal addresses are settled without asking the resolver. inet_pton takes only the
    // four-part decimal form, so other numeric spellings fail both literal checks and go on to
    // getaddrinfo.
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1)
        return blocked_v4(reinterpret_cast<const unsigned char*>(&a4)) ? "local address " + host + " not fetched" : "";
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1)
        return blocked_v6(a6.s6_addr) ? "local address " + host + " not fetched" : "";
    addrinfo hints{};
    // Asks for IPv4 and IPv6 together, because a name may be public in one family and local in the
    // other.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return "cannot resolve " + host;
    std::string refusal;
    // One local address is enough to refuse the name, whatever its others are, since the later
    // connection might use any of them.
    for (addrinfo* ai = res; ai && refusal.empty(); ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            if (blocked_v4(reinterpret_cast<const unsigned char*>(&sa->sin_addr))) refusal = "local address";
        } else if (ai->ai_family == AF_INET6) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            if (blocked_v6(sa->sin6_addr.s6_addr)) refusal = "local address";
        }
    }
    freeaddrinfo(res);
    return refusal.empty() ? "" : host + " resolves to a " + refusal + ", not fetched";
}

// Inside an href the ampersand between parameters is written as an entity. Left as it is, the
// parameter after q would seem to be called amp;sa.
std::string html_unescape_amp(std::string s) { return common::replace_all(s, "&amp;", "&"); }

// Gives the decoded value of the first parameter with this name, so q in /url?q=a%2Fb&sa=1 yields
// a/b. A missing parameter and an empty one look the same to the caller.
std::string query_param(const std::string& target, std::string_view name) {
    const auto q = target.find('?');
    if (q == std::string::npos) return "";
    for (const auto& pair : common::split(target.substr(q + 1), "&")) {
        const auto eq = pair.find('=');
        if (eq != std::string::npos && std::string_view(pair).substr(0, eq) == name)
            return common::url_decode(std::string_view(pair).substr(eq + 1));
    }
    return "";
}

}  // namespace

StudyNewsOptions StudyNewsOptions::from_settings() {
    StudyNewsOptions o;
    o.news_url = common::setting("VELK_DUCKDUCKGO_NEWS_URL");
    o.search_url = common::setting("VELK_DUCKDUCKGO_URL");
    o.google_url = common::setting("VELK_GOOGLE_SEARCH_URL");
    const int64_t cap = common::setting_int("VELK_WEB_MAX_PAGE_BYTES");
    // A cap of zero or below keeps the built-in default instead of meaning no limit.
    if (cap > 0) o.max_body_bytes = static_cast<std::size_t>(cap);
    return o;
}

// Turns the parser's exceptions into text: an empty result means the URL may be fetched, anything
// else is the reason it may not.
std::string article_url_refusal(const std::string& url) {
    try {
        const UrlParts p = split_url(url);
        // Comes after the parsing on purpose: the setting lifts only the host check, and a
        // malformed URL or another scheme is still refused.
        if (common::setting_flag("VELK_ALLOW_LOCAL_FETCH")) return "";
        return host_refusal(p.host);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

StudyNews::StudyNews(StudyNewsOptions options) : options_(std::move(options)) {}

// Topics come from what users asked: each search door masks them before they leave the process.
std::vector<NewsItem> StudyNews::news_search(const std::string& query_in, const std::string& region,
                                             int max_results) {
    const std::string query = store::mask_secrets(query_in);
    std::vector<NewsItem> items;
    if (max_results <= 0) return items;
    const auto r = get(with_query(options_.news_url, "q=" + common::url_encode(query) + "&kl=" +
                                                          common::url_encode(region) + "&o=json&max=" +
                                                          std::to_string(max_results)),
                       options_.search_timeout_s, options_.max_body_bytes);
    require_ok(r);
    // JSON that was cut off can't be parsed, so this gives a clearer error than the parser would.
    // google_urls has no such check because links can still be found in part of a page.
    if (r.truncated) throw std::runtime_error("answer larger than the page cap");
    const common::Json j = common::parse_json(clean(r.body));
    // Accepts an object with a results list or a bare list. The pointer refers into j, which must
    // stay alive and unchanged during the loop.
    const common::Json* results = nullptr;
    if (j.is_object() && j.contains("results") && j["results"].is_array()) results = &j["results"];
    if (j.is_array()) results = &j;
    if (!results) throw std::runtime_error("answer has no results list");
    for (const auto& it : *results) {
        // One malformed row is passed over so that it doesn't cost the rest of the answer.
        if (!it.is_object()) continue;
        NewsItem n;
        n.title = common::json_text(it, "title");
        n.snippet = common::json_text(it, "excerpt", common::json_text(it, "body"));
        n.url = common::json_text(it, "url");
        n.source = common::json_text(it, "source");
        if (it.contains("date")) n.date = iso_date(it["date"]);
        items.push_back(std::move(n));
        // The server may send more than it was asked for, so the limit is applied here as well.
        if (items.size() >= static_cast<std::size_t>(max_results)) break;
    }
    return items;
}

std::vector<NewsItem> StudyNews::text_search(const std::string& query_in, const std::string& region, int max_results) {
    const std::string query = store::mask_secrets(query_in);
    // Starts from the general web settings, then overrides address, timeout, size cap and clock,
    // so this search obeys the same limits as the others in this class.
    tools::WebResearchOptions o = tools::WebResearchOptions::from_settings();
    o.search_url = options_.search_url;
    o.timeout = options_.search_timeout_s;
    o.max_page_bytes = options_.max_body_bytes;
    o.clock = options_.clock;
    std::vector<NewsItem> items;
    for (auto& hit : tools::sources::duckduckgo(o, query, region, max_results, "duckduckgo"))
        items.push_back(NewsItem{clean(hit.title), clean(hit.snippet), clean(hit.url), "web_search", ""});
    return items;
}

std::vector<std::string> StudyNews::google_urls(const std::string& query_in, int max_results, const std::string& lang) {
    const std::string query = store::mask_secrets(query_in);
    std::vector<std::string> urls;
    if (max_results <= 0) return urls;
    const auto r = get(with_query(options_.google_url, "q=" + common::url_encode(query) +
                                                           "&num=" + std::to_string(max_results) +
                                                           "&hl=" + common::url_encode(lang)),
                       options_.search_timeout_s, options_.max_body_bytes);
    require_ok(r);
    static const common::Regex href(R"re(href="([^"]+)")re");
    // Stays empty if the configured address can't be parsed. It then matches no link, because
    // split_url never returns an empty authority.
    std::string own_host;
    try {
        own_host = split_url(options_.google_url).authority;
    } catch (const std::invalid_argument&) {
    }
    std::unordered_set<std::string> seen;
    for (const auto& m : href.finditer(clean(r.body))) {
        std::string link = html_unescape_amp(m.str(1));
        // Result links go through the engine's redirector ("/url?q=<target>&sa=...").
        if (link.rfind("/url?", 0) == 0) {
            std::string target = query_param(link, "q");
            link = target.empty() ? query_param(link, "url") : target;
        }
        UrlParts p;
        // Page anchors, relative paths and script links have no http(s) scheme, so split_url
        // throws and they are skipped. The redirector has to be unwrapped first, as its own links
        // are relative too.
        try {
            p = split_url(link);
        } catch (const std::invalid_argument&) {
            continue;
        }
        // Drops the engine's own links. The first test compares the port as well, the second
        // matches the text anywhere in the host name.
        if (p.authority == own_host || p.host.find("google.") != std::string::npos) continue;
        // Repeats are dropped before they count towards the limit, so a link shown twice doesn't
        // use up two places.
        if (!seen.insert(link).second) continue;
        urls.push_back(link);
        if (urls.size() >= static_cast<std::size_t>(max_results)) break;
    }
    return urls;
}

// max_results sets the size of each search, not of the merged list. With 10 and region th-th the
// parts are 10 news, 5 worldwide news, 5 text hits and 3 links, up to 23 items; with 4 they are 4,
// 2, 3 and 3.
std::vector<NewsItem> StudyNews::fetch_news(const std::string& query, int max_results, const std::string& region) {
    {
        std::lock_guard lock(mu_);
        auto it = cache_.find(query);
        // An entry exactly as old as the limit is already stale. The items are copied while the
        // lock is held, so a later replacement can't disturb the caller.
        if (it != cache_.end() && options_.clock() - it->second.fetched_at < static_cast<double>(options_.cache_ttl_s))
            return it->second.items;
    }
    // Fetched without the lock: two callers asking for one query at once both fetch, and the later stays.
    std::vector<NewsItem> items;
    try {
        // Stored before the worldwide search starts, so if that one throws, the regional items are
        // kept.
        items = news_search(query, region, max_results);
        if (region == "th-th") {
            auto world = news_search(query, "wt-wt", std::max(2, max_results / 2));
            items.insert(items.end(), world.begin(), world.end());
        }
    } catch (const std::exception& e) {
        news_log().warn("DDG news error for '{}': {}", query, e.what());
    }
    std::unordered_set<std::string> urls;
    for (const auto& n : items) urls.insert(n.url);
    try {
        for (auto& hit : text_search(query, region, std::max(3, max_results / 2))) {
            // The insert both tests and registers the URL, so the links gathered below are also
            // checked against these hits.
            if (!urls.insert(hit.url).second) continue;
            items.push_back(std::move(hit));
        }
    } catch (const std::exception& e) {
        news_log().warn("DDG web search error for '{}': {}", query, e.what());
    }
    try {
        for (auto& url : google_urls(query, std::max(3, max_results / 3), "th")) {
            // The set takes its own copy, which must happen before the string is moved into the
            // item below. These items carry nothing but a URL and a source, so readers have to
            // cope with an empty title.
            if (!urls.insert(url).second) continue;
            items.push_back(NewsItem{"", "", std::move(url), "google", ""});
        }
    } catch (const std::exception& e) {
        news_log().debug("Google search error for '{}': {}", query, e.what());
    }

    std::lock_guard lock(mu_);
    // Runs even when every source failed, so an empty list is remembered too until it expires.
    auto [it, fresh] = cache_.insert_or_assign(query, Cached{items, options_.clock()});
    // A query already present loses its old place before it is added at the back. This keeps
    // exactly one place in the queue for each cached query, which the eviction below depends on.
    if (!fresh) order_.erase(std::find(order_.begin(), order_.end(), query));
    order_.push_back(query);
    // Evicts the query stored longest ago. Reading from the cache doesn't move an entry, so the
    // order follows the last fetch and not the last use.
    while (cache_.size() > options_.cache_max_queries && !order_.empty()) {
        cache_.erase(order_.front());
        order_.pop_front();
    }
    return items;
}

std::string StudyNews::article_text(const std::string& url) {
    // Declared outside the try block so that the handler can log the hop that failed, not just the
    // first URL.
    std::string at = url;
    try {
        for (int hop = 0; hop <= MAX_REDIRECTS; ++hop) {
            if (const std::string why = article_url_refusal(at); !why.empty()) {
                news_log().debug("Article not fetched ({}): {}", why, common::cp_prefix(at, 120));
                return "";
            }
            // Redirects are followed here, one hop at a time, so that every hop passes the host check.
            const auto r = get(at, options_.page_timeout_s, options_.max_body_bytes);
            if (!r.error.empty()) throw std::runtime_error(r.error);
            // Has to come before require_ok, which would treat a redirect as an error. If the
            // sixth answer is still a redirect, the loop ends and the result is empty.
            if (r.status >= 300 && r.status < 400) {
                auto loc = r.headers.find("location");
                if (loc == r.headers.end() || loc->second.empty()) return "";
                std::string next = common::strip(loc->second);
                // A target starting with // takes the current scheme, and one starting with a
                // single / takes the current scheme and authority, port included. Testing // first
                // matters, as it would match the single slash as well. Other forms go to the next
                // URL check as they are.
                if (next.rfind("//", 0) == 0) {
                    next = split_url(at).scheme + ":" + next;
                } else if (!next.empty() && next.front() == '/') {
                    const UrlParts p = split_url(at);
                    next = p.scheme + "://" + p.authority + next;
                }
                at = next;
                continue;
            }
            require_ok(r);
            auto type_it = r.headers.find("content-type");
            // A page without a content type is still tried; one that declares something other than
            // HTML, XML or plain text is not. Lower-casing makes the searches below independent of
            // how the server writes it.
            const std::string type = type_it == r.headers.end() ? "" : ascii_lower(type_it->second);
            if (!type.empty() && type.find("html") == std::string::npos && type.find("xml") == std::string::npos &&
                type.find("text/plain") == std::string::npos)
                return "";
            // The extractor gets the raw bytes with the declared charset. Cleaning them as UTF-8
            // beforehand would damage pages in another encoding, so that is done on the extracted
            // text.
            const tools::MainText main = tools::extract_main_text(r.body, tools::charset_of_content_type(type));
            return common::cp_prefix(common::sanitize_utf8(main.text), ARTICLE_CHARS);
        }
    } catch (const std::exception& e) {
        news_log().debug("Article fetch failed for {}: {}", common::cp_prefix(at, 120), e.what());
    }
    return "";
}

// Counts expired entries too, since they stay until they are fetched again or evicted.
std::size_t StudyNews::cached_queries() const {
    std::lock_guard lock(mu_);
    return cache_.size();
}

// Callers share one instance and so one cache. The pointer is deliberately never deleted, which
// keeps the object usable by code that still runs during static destruction.
std::shared_ptr<StudyNews> shared_news() {
    static auto* p = new std::shared_ptr<StudyNews>(std::make_shared<StudyNews>());
    return *p;
}

}  // namespace pipeline::brain::v2::study
