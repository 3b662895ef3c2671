#include "tests/fakes/fake_web_services.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "common/http_client.h"
#include "common/json.h"
#include "common/text.h"

namespace tests::fakes {
namespace {

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string decode(std::string_view s) { return common::url_decode(s); }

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

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// "http://127.0.0.1:<port>/path?x" -> ("<port>", "/path?x")
std::pair<std::string, std::string> split_url(const std::string& url) {
    const auto colon = url.find(':', url.find("//") + 2);
    const auto slash = url.find('/', colon);
    return {url.substr(colon + 1, slash - colon - 1), slash == std::string::npos ? "/" : url.substr(slash)};
}

constexpr std::size_t PAGE_HITS = 10;  // hits per results page, as the real page shows

}  // namespace

FakeWebServices::FakeWebServices() {
    main_ = open_listener();
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeWebServices::~FakeWebServices() {
    {
        std::lock_guard<std::mutex> lock(mu_);  // a hanging reply checks the flag under this lock
        stop_ = true;
    }
    cv_.notify_all();
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mu_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(main_.fd);
    for (const auto& s : sites_) ::close(s.fd);
}

FakeWebServices::Listener FakeWebServices::open_listener() {
    Listener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (l.fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l.fd, 64) != 0) {
        ::close(l.fd);
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    l.port = ntohs(addr.sin_port);
    return l;
}

std::string FakeWebServices::base() const { return "http://127.0.0.1:" + std::to_string(main_.port); }
std::string FakeWebServices::search_url() const { return base() + "/ddg/html/"; }
std::string FakeWebServices::wikipedia_url() const { return base() + "/wiki/{lang}"; }
std::string FakeWebServices::memory_url() const { return base() + "/memory"; }

std::string FakeWebServices::add_site() {
    Listener l = open_listener();
    std::lock_guard<std::mutex> lock(mu_);
    sites_.push_back(l);
    return "http://127.0.0.1:" + std::to_string(l.port);
}

void FakeWebServices::add_search_hits(const std::string& region, const std::string& query,
                                      std::vector<Hit> hits) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& list = hits_[{region, query}];
    list.insert(list.end(), hits.begin(), hits.end());
}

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

void FakeWebServices::set_memory_query_reply(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    memory_query_ = Reply{status, "application/json", std::move(body)};
}

void FakeWebServices::set_upsert_status(int status) {
    std::lock_guard<std::mutex> lock(mu_);
    upsert_status_ = status;
}

void FakeWebServices::hang(Service service, bool on) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        hanging_[service] = on;
    }
    cv_.notify_all();
}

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

void FakeWebServices::accept_loop() {
    while (!stop_) {
        std::vector<Listener> all{main_};
        {
            std::lock_guard<std::mutex> lock(mu_);
            all.insert(all.end(), sites_.begin(), sites_.end());
        }
        std::vector<pollfd> fds;
        for (const auto& l : all) fds.push_back({l.fd, POLLIN, 0});
        // The short wait only bounds how late a new site or the stop flag is noticed.
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            int fd = ::accept(fds[i].fd, nullptr, nullptr);
            if (fd < 0) continue;
            const uint16_t port = all[i].port;
            std::lock_guard<std::mutex> lock(mu_);
            workers_.emplace_back([this, fd, port] {
                serve(fd, port);
                ::close(fd);
            });
        }
    }
}

void FakeWebServices::serve(int fd, uint16_t port) {
    std::string data;
    char buf[8192];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    while (true) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const std::string lower = common::lower(data.substr(0, head_end));
                const auto cl = lower.find("content-length:");
                if (cl != std::string::npos) want = std::stoul(lower.substr(cl + 15));
            }
        }
        if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
    const std::string head = data.substr(0, head_end);
    req.body = data.substr(head_end + 4, want);
    const auto lines = common::split(head, "\r\n");
    const auto first = common::split(lines.at(0), " ");
    req.method = first.at(0);
    const std::string target = first.size() > 1 ? first[1] : "/";
    const auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) {
        for (const auto& pair : common::split(target.substr(q + 1), "&")) {
            const auto eq = pair.find('=');
            if (eq == std::string::npos)
                req.params[decode(pair)] = "";
            else
                req.params[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
        }
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        req.headers[common::lower(lines[i].substr(0, colon))] = common::strip(lines[i].substr(colon + 1));
    }

    Service service = Service::Page;
    Reply reply;
    {
        std::unique_lock<std::mutex> lock(mu_);
        reply = route(req, port, service);
        seen_[service].push_back(req);
        cv_.wait(lock, [&] { return stop_.load() || !hanging_[service]; });
        if (stop_) return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                      "\r\nContent-Type: " + reply.content_type +
                      "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                      "\r\nConnection: close\r\n\r\n";
    if (send_all(fd, out)) send_all(fd, reply.body);
}

// Called with mu_ held.
FakeWebServices::Reply FakeWebServices::route(const Request& req, uint16_t port, Service& service) {
    if (port != main_.port) {
        service = Service::Page;
        auto it = pages_.find(std::to_string(port) + req.path);
        if (it == pages_.end()) return Reply{404, "text/html", "<html><body>Not found</body></html>"};
        return it->second;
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
        if (req.path == "/memory/api/v1/collections/web_research/upsert") {
            return Reply{upsert_status_, "application/json", "{}"};
        }
        if (req.path == "/memory/api/v1/collections/web_research/query") return memory_query_;
        return Reply{404, "application/json", R"({"detail": "Not Found"})"};
    }
    service = Service::Page;
    return Reply{404, "text/plain", "no such route"};
}

FakeWebServices::Reply FakeWebServices::search_page(const Request& req) {
    // The first page comes by GET; later pages by POSTing the "Next" form's fields.
    std::map<std::string, std::string> params = req.params;
    if (req.method == "POST") {
        for (const auto& pair : common::split(req.body, "&")) {
            const auto eq = pair.find('=');
            if (eq != std::string::npos) params[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
        }
    }
    auto param = [&](const char* k) {
        auto it = params.find(k);
        return it == params.end() ? std::string() : it->second;
    };
    const std::size_t offset = param("s").empty() ? 0 : std::stoul(param("s"));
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
        const Hit& h = it->second[i];
        // Results link through the engine's redirector, except now and then a direct link.
        const std::string href =
            (i % 3 == 2) ? h.url : "//duckduckgo.com/l/?uddg=" + common::url_encode(h.url) + "&rut=a1b2";
        html +=
            "<div class=\"result results_links results_links_deep web-result\">"
            "<div class=\"links_main links_deep result__body\"><h2 class=\"result__title\">"
            "<a rel=\"nofollow\" class=\"result__a\" href=\"" +
            escape_html(href) + "\">" + escape_html(h.title) +
            "</a></h2>"
            "<a class=\"result__snippet\" href=\"" +
            escape_html(href) + "\">" + escape_html(h.snippet) + "</a></div></div>";
    }
    if (offset >= total) html += "<div class=\"no-results\">No results.</div>";
    if (offset + PAGE_HITS < total) {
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
    const std::string lang = req.path.substr(6, slash - 6);
    const std::string rest = slash == std::string::npos ? "" : req.path.substr(slash);
    const std::string summary_prefix = "/api/rest_v1/page/summary/";
    if (rest.rfind(summary_prefix, 0) == 0) {
        const std::string title = common::replace_all(decode(rest.substr(summary_prefix.size())), "_", " ");
        auto it = wiki_.find({lang, title});
        if (it == wiki_.end()) {
            return Reply{
                404, "application/json",
                R"({"type": "https://mediawiki.org/wiki/HyperSwitch/errors/not_found", "title": "Not found."})"};
        }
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
        auto it = wiki_.find({lang, title});
        common::Json page =
            it == wiki_.end() ? common::Json{{"title", title}, {"missing", true}}
                              : common::Json{{"pageid", 1}, {"title", title}, {"extract", it->second.second}};
        common::Json j = {{"batchcomplete", true}, {"query", {{"pages", common::Json::array({page})}}}};
        return Reply{200, "application/json", j.dump()};
    }
    return Reply{404, "application/json", "{}"};
}

}  // namespace tests::fakes
