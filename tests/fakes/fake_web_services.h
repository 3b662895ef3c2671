#pragma once
// Stand-ins on loopback for the web research engine's outside services: a DuckDuckGo-like HTML results
// page and news feed (JSON), a Google-like results page, Wikipedia's page summary and plain-text extract
// per language, the vector-memory service's upsert and query routes, and hit pages on further "sites",
// each on its own port so that each is its own domain.
// Any service can be told to hang (read the request, never answer) until it is released or the fake ends.
// Thread-safe: each connection is served on its own thread; set-up calls may come at any time.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace tests::fakes {

class FakeWebServices {
  public:
    enum class Service { Search, Wikipedia, Memory, Page, News, Google };

    struct Hit {
        std::string title;
        std::string url;
        std::string snippet;
    };

    struct NewsHit {
        std::string title;
        std::string excerpt;
        std::string url;
        std::string source;
        double date = 0;  // epoch seconds; 0 leaves the field out
    };

    struct Request {
        std::string method;
        std::string path;                            // without the query string
        std::map<std::string, std::string> params;   // decoded query-string values
        std::map<std::string, std::string> headers;  // lower-case names
        std::string body;
    };

    FakeWebServices();
    ~FakeWebServices();
    FakeWebServices(const FakeWebServices&) = delete;
    FakeWebServices& operator=(const FakeWebServices&) = delete;

    std::string search_url() const;     // the results page
    std::string wikipedia_url() const;  // with "{lang}" where the language goes
    std::string memory_url() const;
    std::string news_url() const;    // the news feed
    std::string google_url() const;  // Google's results page
    // Opens another listening port and returns its base address "http://127.0.0.1:<port>".
    std::string add_site();

    // The results pages for `query` searched in `region` list these hits ten to a page, after one
    // advertisement; a "Next" form leads to the following page.
    void add_search_hits(const std::string& region, const std::string& query, std::vector<Hit> hits);
    // The news feed for `query` in `region` lists these items (at most the "max" asked for).
    void add_news(const std::string& region, const std::string& query, std::vector<NewsHit> items);
    // Google's results page for `query` links these addresses through its redirector, beside links of its own.
    void add_google_urls(const std::string& query, std::vector<std::string> urls);
    void add_wiki_page(const std::string& lang, const std::string& title, const std::string& summary,
                       const std::string& text);
    // `url` is a site address from add_site() plus a path.
    void set_page(const std::string& url, std::string body,
                  std::string content_type = "text/html; charset=utf-8", int status = 200);
    void set_memory_query_reply(int status, std::string body);
    void set_upsert_status(int status);
    void hang(Service service, bool on = true);

    std::size_t count(Service service) const;
    std::vector<Request> requests(Service service) const;

  private:
    struct Reply {
        int status = 404;
        std::string content_type = "application/json";
        std::string body = "{}";
    };

    FakeHttpResponse answer(const FakeHttpRequest& raw);
    Reply route(const Request& request, uint16_t port, Service& service);
    Reply search_page(const Request& request);
    Reply wiki(const Request& request);
    Reply news(const Request& request);
    Reply google(const Request& request);
    std::string base() const;

    mutable std::mutex mu_;  // guards everything below but the servers
    std::condition_variable cv_;
    bool stop_ = false;
    std::map<std::pair<std::string, std::string>, std::vector<Hit>> hits_;
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> wiki_;
    std::map<std::pair<std::string, std::string>, std::vector<NewsHit>> news_;
    std::map<std::string, std::vector<std::string>> google_;
    std::map<std::string, Reply> pages_;  // "<port><path>" -> reply
    Reply memory_query_{200, "application/json",
                        R"({"documents": [[]], "metadatas": [[]], "distances": [[]]})"};
    int upsert_status_ = 200;
    std::map<Service, bool> hanging_;
    std::map<Service, std::vector<Request>> seen_;
    // Last, so they stop before the state their handlers read goes away.
    FakeHttpServer main_;
    std::mutex sites_mu_;  // guards sites_
    std::vector<std::unique_ptr<FakeHttpServer>> sites_;
};

}  // namespace tests::fakes
