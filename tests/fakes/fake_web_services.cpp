/*
 * Imitates several web services on one main server, plus extra sites on ports of their own. Every
 * request enters answer(), which parses the query string, lets route() pick a service and build
 * the reply, records the request, and waits while that service is set to hang. Tests fill the
 * stores through the add_ and set_ methods, and the page builders read them with mu_ already held.
 * The *_url() methods, the prefixes in route() and the path parsing in wiki() must agree with one
 * another.
 */
#include "tests/fakes/fake_web_services.h"

#include "common/http_client.h"
#include "common/json.h"
#include "common/text.h"

namespace tests::fakes {
namespace {

std::string decode(std::string_view s) { return common::url_decode(s); }

// Works on one character at a time, so the '&' of an entity it has just written is not escaped
// again.
std::string escape_html(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// "http://127.0.0.1:<port>/path?x" -> ("<port>", "/path?x")
std::pair<std::string, std::string> split_url(const std::string& url) {
    const auto colon = url.find(':', url.find("//") + 2);
    const auto slash = url.find('/', colon);
    return {url.substr(colon + 1, slash - colon - 1), slash == std::string::npos ? "/" : url.substr(slash)};
}

constexpr std::size_t PAGE_HITS = 10;  // hits per results page, as the real page shows

}  // namespace

FakeWebServices::FakeWebServices() : main_([this](const FakeHttpRequest& r) { return answer(r); }) {}

// Handlers wait in answer() with no time limit, so they are released before the servers stop. mu_
// must be free again by then, because a woken handler has to retake it to leave its wait.
FakeWebServices::~FakeWebServices() {
    {
        std::lock_guard<std::mutex> lock(mu_);  // a hanging reply checks the flag under this lock
        stop_ = true;
    }
    cv_.notify_all();
    main_.stop();
    // Handlers take mu_ but not sites_mu_, so holding this lock while the sites stop does not
    // block them.
    std::lock_guard<std::mutex> lock(sites_mu_);
    for (auto& site : sites_) site->stop();
}

std::string FakeWebServices::base() const { return main_.url(); }
// The paths here and below must fit the prefixes tested in route(). "{lang}" is returned literally
// for the client to fill in, and memory_url() is a base to which the client adds "/api/v1/...".
std::string FakeWebServices::search_url() const { return base() + "/ddg/html/"; }
std::string FakeWebServices::wikipedia_url() const { return base() + "/wiki/{lang}"; }
std::string FakeWebServices::memory_url() const { return base() + "/memory"; }
std::string FakeWebServices::news_url() const { return base() + "/ddg/news.js"; }
std::string FakeWebServices::google_url() const { return base() + "/google/search"; }

// Starts a server on its own port that shares answer() with the main one; route() tells them apart
// by port. Pages for it are registered with set_page() under the returned URL.
std::string FakeWebServices::add_site() {
    auto site = std::make_unique<FakeHttpServer>([this](const FakeHttpRequest& r) { return answer(r); });
    // Read before the move, which leaves site null.
    const std::string url = site->url();
    std::lock_guard<std::mutex> lock(sites_mu_);
    sites_.push_back(std::move(site));
    return url;
}

// Repeated calls append, and the order of adding is the order of the results across pages. Region
// and query must equal the decoded "kl" and "q" of the request exactly.
void FakeWebServices::add_search_hits(const std::string& region, const std::string& query,
                                      std::vector<Hit> hits) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& list = hits_[{region, query}];
    list.insert(list.end(), hits.begin(), hits.end());
}

void FakeWebServices::add_news(const std::string& region, const std::string& query, std::vector<NewsHit> items) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& list = news_[{region, query}];
    list.insert(list.end(), items.begin(), items.end());
}

// Keyed by the query alone; google() ignores any region.
void FakeWebServices::add_google_urls(const std::string& query, std::vector<std::string> urls) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& list = google_[query];
    list.insert(list.end(), urls.begin(), urls.end());
}

// Give the title with spaces: the summary route turns underscores into spaces before its lookup,
// so a title stored with "_" would not be found there. A second call for the same language and
// title replaces the page.
void FakeWebServices::add_wiki_page(const std::string& lang, const std::string& title,
                                    const std::string& summary, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    wiki_[{lang, title}] = {summary, text};
}

void FakeWebServices::set_page(const std::string& url, std::string body, std::string content_type,
                               int status) {
    auto [port, path] = split_url(url);
    path = path.substr(0, path.find('?'));  // pages answer whatever query string they are asked with
    std::lock_guard<std::mutex> lock(mu_);
    pages_[port + path] = Reply{status, std::move(content_type), std::move(body)};
}

// This is the whole answer to the collection's query route; upserted documents do not influence
// it.
void FakeWebServices::set_memory_query_reply(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    memory_query_ = Reply{status, "application/json", std::move(body)};
}

void FakeWebServices::set_upsert_status(int status) {
    std::lock_guard<std::mutex> lock(mu_);
    upsert_status_ = status;
}

// Switching off wakes all waiting requests, and those of other services that still hang go back to
// waiting. Switching on holds back requests that have not yet passed the wait in answer().
void FakeWebServices::hang(Service service, bool on) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        hanging_[service] = on;
    }
    cv_.notify_all();
}

// Requests are recorded before they wait, so one that is still hanging is already counted.
std::size_t FakeWebServices::count(Service service) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = seen_.find(service);
    return it == seen_.end() ? 0 : it->second.size();
}

std::vector<FakeWebServices::Request> FakeWebServices::requests(Service service) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = seen_.find(service);
    return it == seen_.end() ? std::vector<Request>{} : it->second;
}

FakeHttpResponse FakeWebServices::answer(const FakeHttpRequest& raw) {
    Request req;
    req.method = raw.method;
    req.path = raw.path;
    req.headers = raw.headers;
    req.body = raw.body;
    if (const auto q = raw.target.find('?'); q != std::string::npos) {
        // Pairs are cut apart before decoding, so an encoded '&' or '=' remains part of its value.
        for (const auto& pair : common::split(raw.target.substr(q + 1), "&")) {
            const auto eq = pair.find('=');
            if (eq == std::string::npos)
                req.params[decode(pair)] = "";
            else
                req.params[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
        }
    }

    Service service = Service::Page;
    Reply reply;
    FakeHttpResponse out;
    {
        std::unique_lock<std::mutex> lock(mu_);
        // The reply is fixed before the wait, so changes made to the stores during a hang do not
        // reach this request.
        reply = route(req, raw.local_port, service);
        seen_[service].push_back(req);
        // Waiting releases mu_, which lets the test call hang() or count() while requests are held
        // here.
        cv_.wait(lock, [&] { return stop_ || !hanging_[service]; });
        out.drop = stop_;  // a request still hanging when the fake ends is never answered
    }
    out.status = reply.status;
    out.content_type = reply.content_type;
    out.body = std::move(reply.body);
    return out;
}

// Called with mu_ held.
FakeWebServices::Reply FakeWebServices::route(const Request& req, uint16_t port, Service& service) {
    // The port decides first, so a site may serve a path such as /memory/x as an ordinary page.
    if (port != main_.port()) {
        service = Service::Page;
        auto it = pages_.find(std::to_string(port) + req.path);
        if (it == pages_.end()) return Reply{404, "text/html", "<html><body>Not found</body></html>"};
        return it->second;
    }
    if (req.path.rfind("/ddg/news", 0) == 0) {
        service = Service::News;
        return news(req);
    }
    if (req.path.rfind("/google/", 0) == 0) {
        service = Service::Google;
        return google(req);
    }
    if (req.path.rfind("/ddg/html", 0) == 0) {
        service = Service::Search;
        return search_page(req);
    }
    if (req.path.rfind("/wiki/", 0) == 0) {
        service = Service::Wikipedia;
        return wiki(req);
    }
    if (req.path.rfind("/memory/", 0) == 0) {
        service = Service::Memory;
        // The upsert body is not stored, though a test can read it through
        // requests(Service::Memory).
        if (req.path == "/memory/api/v1/collections/web_research/upsert") {
            return Reply{upsert_status_, "application/json", "{}"};
        }
        if (req.path == "/memory/api/v1/collections/web_research/query") return memory_query_;
        return Reply{404, "application/json", R"({"detail": "Not Found"})"};
    }
    // Unknown paths on the main server are recorded as Page too, so they add to that count.
    service = Service::Page;
    return Reply{404, "text/plain", "no such route"};
}

// Builds one results page from the offset in "s". With 25 hits the pages start at 0, 10 and 20,
// and the last has no "Next" form because 20 + 10 < 25 is false.
FakeWebServices::Reply FakeWebServices::search_page(const Request& req) {
    // The first page comes by GET; later pages by POSTing the "Next" form's fields.
    std::map<std::string, std::string> params = req.params;
    if (req.method == "POST") {
        // Form fields override query-string values of the same name; pairs without '=' are
        // skipped.
        for (const auto& pair : common::split(req.body, "&")) {
            const auto eq = pair.find('=');
            if (eq != std::string::npos) params[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
        }
    }
    auto param = [&](const char* k) {
        auto it = params.find(k);
        return it == params.end() ? std::string() : it->second;
    };
    // A missing or empty "s" means the first page; any other value must start with a number, or
    // std::stoul throws.
    const std::size_t offset = param("s").empty() ? 0 : std::stoul(param("s"));
    // Every page opens with an advertisement that uses the same link classes as real hits, even
    // when there are none. The result--ad class on its container is what sets it apart.
    std::string html =
        "<!DOCTYPE html><html><head><title>" + escape_html(param("q")) +
        " at DuckDuckGo</title></head><body>"
        "<div id=\"links\" class=\"results\">"
        "<div class=\"result results_links result--ad\"><h2 class=\"result__title\">"
        "<a class=\"result__a\" href=\"https://ads.example/buy\">Sponsored offer</a></h2>"
        "<a class=\"result__snippet\" href=\"https://ads.example/buy\">Buy now and save</a></div>";
    auto it = hits_.find({param("kl"), param("q")});
    const std::size_t total = it == hits_.end() ? 0 : it->second.size();
    for (std::size_t i = offset; i < total && i < offset + PAGE_HITS; ++i) {
        // i counts over the whole list, not the page: direct links are hits 2, 5 and 8 on the
        // first page and 11 on the second.
        const Hit& h = it->second[i];
        // Results link through the engine's redirector, except now and then a direct link.
        const std::string href =
            (i % 3 == 2) ? h.url : "//duckduckgo.com/l/?uddg=" + common::url_encode(h.url) + "&rut=a1b2";
        // The target was URL-encoded inside the redirect link, and the whole link is now
        // HTML-escaped, so "&rut=" appears as "&amp;rut=". A client has to undo these in reverse:
        // entities first, then the uddg value.
        html +=
            "<div class=\"result results_links results_links_deep web-result\">"
            "<div class=\"links_main links_deep result__body\"><h2 class=\"result__title\">"
            "<a rel=\"nofollow\" class=\"result__a\" href=\"" +
            escape_html(href) + "\">" + escape_html(h.title) +
            "</a></h2>"
            "<a class=\"result__snippet\" href=\"" +
            escape_html(href) + "\">" + escape_html(h.snippet) + "</a></div></div>";
    }
    // Covers both an unknown query and an offset past the last hit.
    if (offset >= total) html += "<div class=\"no-results\">No results.</div>";
    // Strictly less, so exactly 10 hits fit on one page without a form.
    if (offset + PAGE_HITS < total) {
        // q, s and kl are what the next request needs to reach the same list. The vqd value
        // contains an entity, so a client must unescape it to post "4-1234&5"; this method does
        // not read it back.
        html +=
            "<div class=\"nav-link\"><form action=\"/html/\" method=\"post\">"
            "<input type=\"submit\" class=\"btn btn--alt\" value=\"Next\" />"
            "<input type=\"hidden\" name=\"q\" value=\"" +
            escape_html(param("q")) +
            "\" />"
            "<input type=\"hidden\" name=\"s\" value=\"" +
            std::to_string(offset + PAGE_HITS) +
            "\" />"
            "<input type=\"hidden\" name=\"kl\" value=\"" +
            escape_html(param("kl")) +
            "\" />"
            "<input type=\"hidden\" name=\"vqd\" value=\"4-1234&amp;5\" /></form></div>";
    }
    html += "</div></body></html>";
    return Reply{200, "text/html; charset=UTF-8", html};
}

FakeWebServices::Reply FakeWebServices::wiki(const Request& req) {
    // /wiki/<lang>/api/rest_v1/page/summary/<title>  or  /wiki/<lang>/w/api.php?...&titles=<title>
    const auto slash = req.path.find('/', 6);
    // 6 is the length of "/wiki/", which route() has already matched, so substr stays in range.
    // "/wiki/en/w/api.php" gives lang "en" and rest "/w/api.php".
    const std::string lang = req.path.substr(6, slash - 6);
    const std::string rest = slash == std::string::npos ? "" : req.path.substr(slash);
    const std::string summary_prefix = "/api/rest_v1/page/summary/";
    if (rest.rfind(summary_prefix, 0) == 0) {
        // "Blue_whale" becomes "Blue whale", the form in which titles are stored.
        const std::string title = common::replace_all(decode(rest.substr(summary_prefix.size())), "_", " ");
        auto it = wiki_.find({lang, title});
        if (it == wiki_.end()) {
            return Reply{
                404, "application/json",
                R"({"type": "https://mediawiki.org/wiki/HyperSwitch/errors/not_found", "title": "Not found."})"};
        }
        // Uses the stored pair's first half, the summary. The page link points back at this
        // server, where wiki() has no route for it and answers 404.
        common::Json j = {
            {"type", "standard"},
            {"title", title},
            {"extract", it->second.first},
            {"content_urls",
             {{"desktop", {{"page", base() + "/wiki/" + lang + "/page/" + common::url_encode(title)}}}}}};
        return Reply{200, "application/json", j.dump()};
    }
    if (rest == "/w/api.php") {
        auto t = req.params.find("titles");
        const std::string title = t == req.params.end() ? "" : t->second;
        // Here the title is looked up as sent, with no change to underscores, and the pair's
        // second half, the full text, is returned. An unknown title still answers 200, with a
        // "missing" mark on the page, unlike the summary route's 404.
        auto it = wiki_.find({lang, title});
        common::Json page =
            it == wiki_.end() ? common::Json{{"title", title}, {"missing", true}}
                              : common::Json{{"pageid", 1}, {"title", title}, {"extract", it->second.second}};
        common::Json j = {{"batchcomplete", true}, {"query", {{"pages", common::Json::array({page})}}}};
        return Reply{200, "application/json", j.dump()};
    }
    return Reply{404, "application/json", "{}"};
}

FakeWebServices::Reply FakeWebServices::news(const Request& req) {
    auto param = [&](const char* k) {
        auto it = req.params.find(k);
        return it == req.params.end() ? std::string() : it->second;
    };
    // Without "max" up to 30 items are sent.
    const std::size_t max = param("max").empty() ? 30 : std::stoul(param("max"));
    common::Json results = common::Json::array();
    auto it = news_.find({param("kl"), param("q")});
    if (it != news_.end()) {
        for (const auto& n : it->second) {
            // Tested before adding, so max=0 gives an empty list.
            if (results.size() >= max) break;
            common::Json j = {{"title", n.title}, {"excerpt", n.excerpt}, {"url", n.url}, {"source", n.source}};
            // An item whose date is 0 or less is sent without the field, which lets tests cover
            // undated news.
            if (n.date > 0) j["date"] = static_cast<int64_t>(n.date);
            results.push_back(std::move(j));
        }
    }
    return Reply{200, "application/json", common::Json{{"results", results}}.dump()};
}

// An unknown query still answers 200, with just the engine's own two links, so a client has to
// filter those out to see that there are no hits.
FakeWebServices::Reply FakeWebServices::google(const Request& req) {
    auto q = req.params.find("q");
    const std::string query = q == req.params.end() ? "" : q->second;
    // Links of the engine itself come first, as on the real page.
    std::string html = "<html><body><a href=\"/advanced_search?q=" + common::url_encode(query) +
                       "\">Advanced</a><a href=\"https://accounts.google.com/login\">Sign in</a><div id=\"search\">";
    auto it = google_.find(query);
    if (it != google_.end()) {
        for (const auto& url : it->second) {
            // The hit's address is URL-encoded so that an '&' inside it does not end the q
            // parameter; the separators that follow are written as entities. A client unescapes
            // the link, takes q and decodes it to get the address back.
            html += "<div class=\"g\"><a href=\"/url?q=" + escape_html(common::url_encode(url)) +
                    "&amp;sa=U&amp;ved=2ah\"><h3>hit</h3></a></div>";
        }
    }
    html += "</div></body></html>";
    return Reply{200, "text/html; charset=UTF-8", html};
}

}  // namespace tests::fakes
