/*
 * Fetches and parses the outside sources: the search results page, encyclopedia articles and the
 * pages that hits point to. Each is turned into SearchResult values with snippet and content cut
 * to fixed lengths. The public functions keep two outcomes apart: a failed request or unusable
 * answer throws std::runtime_error, while a source that has nothing to offer gives an empty list
 * or nullopt. For the results page, libxml2 builds a tree, HitCollector walks it once for hits and
 * the form of the next page, and duckduckgo posts that form until it has enough.
 */
#include "tools/web_research_sources.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <climits>
#include <stdexcept>

#include "common/http_client.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "tools/html_main_text.h"

namespace tools::sources {
namespace {

constexpr std::size_t MIN_PAGE_TEXT = 50;
constexpr std::size_t PAGE_SNIPPET = 300;
constexpr std::size_t PAGE_CONTENT = 5000;
constexpr std::size_t WIKI_SNIPPET = 500;
constexpr std::size_t WIKI_CONTENT = 3000;
constexpr int MAX_RESULT_PAGES = 3;  // a results page holds about ten hits

// Failures are not thrown here but come back in the response, so a caller can look at the status
// first, as wikipedia_page does for 404, before it calls require_answer.
common::HttpResponse fetch(const WebResearchOptions& options, const std::string& url,
                           std::map<std::string, std::string> headers = {}) {
    common::HttpRequest req;
    req.url = url;
    req.timeout_s = options.timeout;
    req.follow_redirects = true;
    req.max_body_bytes = options.max_page_bytes;
    req.headers = std::move(headers);
    return common::http_request(req);
}

// The transport error is tested first because a status means nothing without an answer. Any status
// outside 200 to 299 counts as a failure, a redirect that was not followed included.
void require_answer(const common::HttpResponse& r) {
    if (!r.error.empty()) throw std::runtime_error(r.error);
    if (r.status < 200 || r.status >= 300)
        throw std::runtime_error("HTTP status " + std::to_string(r.status));
}

// A configured address may already carry parameters: "?" starts the query and "&" extends an
// existing one.
std::string with_query(const std::string& base, const std::string& query) {
    return base + (base.find('?') == std::string::npos ? "?" : "&") + query;
}

// Changes only the bytes A to Z, whatever the locale, so UTF-8 sequences stay intact.
std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Compares whole class tokens, so "result__a" does not match an element that only has
// "result__answer". `n` must be an element node, since other libxml2 node kinds need not have a
// valid `properties` field.
bool has_class(const xmlNode* n, std::string_view wanted) {
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        if (!a->name || std::string_view(reinterpret_cast<const char*>(a->name)) != "class") continue;
        std::string value;
        // libxml2 keeps an attribute's value as a list of child nodes, so the parts are joined
        // before use.
        for (const xmlNode* c = a->children; c; c = c->next) {
            if (c->content) value += reinterpret_cast<const char*>(c->content);
        }
        for (const auto& token : common::split(value)) {
            if (token == wanted) return true;
        }
    }
    return false;
}

// An absent attribute and an empty one both give "". As with has_class, `n` must be an element
// node.
std::string attr(const xmlNode* n, std::string_view key) {
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        if (!a->name || std::string_view(reinterpret_cast<const char*>(a->name)) != key) continue;
        std::string value;
        for (const xmlNode* c = a->children; c; c = c->next) {
            if (c->content) value += reinterpret_cast<const char*>(c->content);
        }
        return value;
    }
    return "";
}

// Gathers the text of the whole subtree, so words in bold tags inside a title are kept. Splitting
// and joining turns line breaks and indentation into single blanks.
std::string node_text(const xmlNode* n) {
    xmlChar* raw = xmlNodeGetContent(n);
    std::string text = raw ? reinterpret_cast<const char*>(raw) : "";
    // The string from xmlNodeGetContent belongs to the caller and must be released with xmlFree,
    // after it has been copied.
    xmlFree(raw);
    return common::join(common::split(common::sanitize_utf8(text)), " ");
}

// Result links point at the engine's redirector ("//duckduckgo.com/l/?uddg=<target>&rut=..."); the
// target is the hit's address.
std::string hit_url(const std::string& href) {
    std::string url = href;
    const auto q = href.find('?');
    if (q != std::string::npos) {
        for (const auto& pair : common::split(href.substr(q + 1), "&")) {
            if (pair.rfind("uddg=", 0) == 0) {
                // Decoding comes after the split at "&", so an encoded "&" inside the target
                // address stays part of it.
                url = common::url_decode(std::string_view(pair).substr(5));
                break;
            }
        }
    }
    if (url.rfind("//", 0) == 0) url = "https:" + url;
    const std::string lowered = ascii_lower(url.substr(0, 8));
    if (lowered.rfind("http://", 0) != 0 && lowered.rfind("https://", 0) != 0) return "";
    return url;
}

// Gathers hits in document order while parse_page owns the tree. `hits` and `source` are
// references, so both must outlive the collector. parse_page fills the fields by position, so
// their order matters.
struct HitCollector {
    std::vector<SearchResult>& hits;
    std::size_t max;
    double now;
    const std::string& source;
    bool open = false;  // the last hit still waits for its snippet

    std::string next_form;  // the urlencoded fields of the "Next" button's form, "" when there is none

    void walk(const xmlNode* n, bool in_ad) {
        // The loop goes on at exactly `max` hits because the last one may still wait for its
        // snippet; the test at the next result link keeps the list from growing past `max`.
        for (; n && hits.size() <= max; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            // A form is read for its fields and not walked further, so links inside one never
            // become hits.
            if (std::string_view(reinterpret_cast<const char*>(n->name)) == "form") {
                read_form(n);
                continue;
            }
            // The mark is handed down to all descendants, because the link and snippet of an
            // advertisement sit below the element that carries the class.
            const bool ad = in_ad || has_class(n, "result--ad");
            if (!ad && has_class(n, "result__a")) {
                // The hit before this one is complete; the cap counts only finished hits.
                if (hits.size() == max) return;
                std::string url = hit_url(attr(n, "href"));
                // A link with an unusable address also clears `open`; otherwise its snippet would
                // be written to the hit before it.
                open = !url.empty();
                if (open) hits.push_back(SearchResult::make(node_text(n), url, "", source, "", "", now));
                continue;
            }
            if (!ad && open && has_class(n, "result__snippet")) {
                hits.back().snippet = node_text(n);
                open = false;
                continue;
            }
            walk(n->children, ad);
        }
    }

    // The results page asks for the next page with a form of hidden fields and a "Next" button.
    void read_form(const xmlNode* form) {
        std::vector<const xmlNode*> inputs;
        collect_inputs(form->children, inputs, 0);
        bool next = false;
        std::string fields;
        for (const xmlNode* in : inputs) {
            const std::string type = ascii_lower(attr(in, "type"));
            // A page may hold several forms, and the label of the submit button tells which one
            // leads onward.
            if (type == "submit" && attr(in, "value") == "Next") next = true;
            if (type != "hidden" || attr(in, "name").empty()) continue;
            if (!fields.empty()) fields += "&";
            // Names and values are encoded one by one, so the fields can be sent as a form body
            // unchanged, for example "q=cats&s=10".
            fields += common::url_encode(attr(in, "name")) + "=" + common::url_encode(attr(in, "value"));
        }
        // The first matching form wins; a repeated one further down is ignored.
        if (next && next_form.empty()) next_form = fields;
    }

    static void collect_inputs(const xmlNode* n, std::vector<const xmlNode*>& out, int depth) {
        // Inputs are found through at most eight levels (depth 0 to 7), which bounds the recursion
        // on deeply nested markup.
        for (; n && depth < 8; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            if (std::string_view(reinterpret_cast<const char*>(n->name)) == "input")
                out.push_back(n);
            else
                collect_inputs(n->children, out, depth + 1);
        }
    }
};

struct ResultsPage {
    std::vector<SearchResult> hits;
    std::string next_form;
};

// Reads at most `max_results` hits from one page. Markup that yields no tree gives an empty page,
// not an error.
ResultsPage parse_page(std::string_view html, std::size_t max_results, const std::string& source,
                       double now) {
    prepare_html_parser();
    ResultsPage page;
    if (max_results == 0) return page;
    const std::string input = common::sanitize_utf8(html.substr(0, INT_MAX));
    // RECOVER builds a tree even from broken markup, and NONET keeps the parser from loading
    // anything over the network itself.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    htmlDocPtr doc = htmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, "UTF-8", options);
    if (!doc) return page;
    HitCollector collector{page.hits, max_results, now, source, false, {}};
    // A libxml2 document starts with the same fields as a node, so after the cast `children` gives
    // its top-level nodes.
    collector.walk(reinterpret_cast<const xmlNode*>(doc)->children, false);
    page.next_form = std::move(collector.next_form);
    // The hits and the form hold their own strings, so nothing points into the tree once it is
    // freed.
    xmlFreeDoc(doc);
    return page;
}

// An address without the placeholder is used unchanged for every language.
std::string wiki_base(const WebResearchOptions& options, const std::string& lang) {
    return common::replace_all(options.wikipedia_url, "{lang}", lang);
}

// Callers look up keys straight away, so an array or a bare value is refused here.
common::Json parse_object(const std::string& body) {
    common::Json j = common::parse_json(common::sanitize_utf8(body));
    if (!j.is_object()) throw std::runtime_error("answer is not a JSON object");
    return j;
}

}  // namespace


std::vector<SearchResult> parse_duckduckgo(std::string_view html, int max_results, const std::string& source,
                                           double now) {
    // Tested before the cast, since a negative count would become a huge unsigned one.
    if (max_results <= 0) return {};
    return parse_page(html, static_cast<std::size_t>(max_results), source, now).hits;
}

// Asks for the first page with GET and for later ones by posting the form found on the page
// before. A failing first page throws; a failing later one only ends the loop, with the hits so
// far returned.
std::vector<SearchResult> duckduckgo(const WebResearchOptions& options, const std::string& query,
                                     const std::string& region, int max_results, const std::string& source) {
    std::vector<SearchResult> hits;
    if (max_results <= 0) return hits;
    const std::size_t wanted = static_cast<std::size_t>(max_results);
    auto r = fetch(options, with_query(options.search_url, "q=" + common::url_encode(query) +
                                                               "&kl=" + common::url_encode(region)));
    for (int page_no = 0;; ++page_no) {
        require_answer(r);
        // Each page may add only what is still missing: with 15 wanted and 10 found, the second
        // page is read for at most 5.
        ResultsPage page = parse_page(r.body, wanted - hits.size(), source, options.clock());
        hits.insert(hits.end(), std::make_move_iterator(page.hits.begin()),
                    std::make_move_iterator(page.hits.end()));
        // Moving the hits out leaves the number of elements in page.hits unchanged, so empty()
        // still tells whether this page brought any. A page without hits ends the search even if
        // it offers a next one. The page limit allows one GET and two POSTs.
        if (hits.size() >= wanted || page.next_form.empty() || page.hits.empty() ||
            page_no + 1 >= MAX_RESULT_PAGES) {
            break;
        }
        common::HttpRequest next;
        next.method = "POST";
        next.url = options.search_url;
        next.body = page.next_form;
        next.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        next.timeout_s = options.timeout;
        next.follow_redirects = true;
        next.max_body_bytes = options.max_page_bytes;
        r = common::http_request(next);
        if (!r.error.empty() || r.status < 200 || r.status >= 300) {
            // The pages read so far stand.
            common::logger("web_research")
                .warn("DuckDuckGo search error: {}",
                      r.error.empty() ? "HTTP status " + std::to_string(r.status) : r.error);
            break;
        }
    }
    return hits;
}

// Makes two requests, the summary for title, address and snippet, then the plain text for the
// content. A blank title or an unknown article gives nullopt; other failures throw, also when only
// the second request fails.
std::optional<SearchResult> wikipedia_page(const WebResearchOptions& options, const std::string& lang,
                                           const std::string& title) {
    if (common::strip(title).empty()) return std::nullopt;
    const std::string base = wiki_base(options, lang);
    const std::map<std::string, std::string> headers = {
        {"User-Agent", "Plovex/1.0 (" + options.wikipedia_contact + ")"}};
    // Article paths use underscores for blanks: "Chiang Mai" becomes "Chiang_Mai" before encoding.
    // The query for the full text below takes the title as given.
    const std::string path_title = common::url_encode(common::replace_all(title, " ", "_"));

    const auto summary = fetch(options, base + "/api/rest_v1/page/summary/" + path_title, headers);
    // Must come before require_answer, which would turn a missing article into a failed service.
    if (summary.error.empty() && summary.status == 404) return std::nullopt;
    require_answer(summary);
    // A cut-off summary cannot be parsed, and unlike the full text it has nothing to fall back on.
    if (summary.truncated) throw std::runtime_error("summary larger than the page cap");
    const common::Json s = parse_object(summary.body);
    if (common::json_text(s, "type").find("not_found") != std::string::npos) return std::nullopt;
    const std::string page_title = common::json_text(s, "title", title);
    std::string url = base + "/wiki/" + path_title;
    // Each level is checked before it is indexed, because operator[] on a const JSON object must
    // not be given a missing key. Without a desktop address the one built from the title stays.
    if (s.contains("content_urls") && s["content_urls"].is_object() &&
        s["content_urls"].contains("desktop")) {
        url = common::json_text(s["content_urls"]["desktop"], "page", url);
    }
    const std::string extract = common::json_text(s, "extract");

    std::string text;
    const auto full = fetch(options,
                            base +
                                "/w/api.php?action=query&format=json&formatversion=2&prop=extracts"
                                "&explaintext=1&redirects=1&titles=" +
                                common::url_encode(title),
                            headers);
    require_answer(full);
    // A cut-off body is not JSON; the summary alone then stands for the page.
    if (!full.truncated) {
        const common::Json t = parse_object(full.body);
        // With formatversion=2 the pages come as an array, so the single requested title is its
        // first element.
        if (t.contains("query") && t["query"].is_object() && t["query"].contains("pages") &&
            t["query"]["pages"].is_array() && !t["query"]["pages"].empty()) {
            text = common::json_text(t["query"]["pages"][0], "extract");
        }
    }
    // Covers both a cut-off full text and an answer without an extract.
    if (text.empty()) text = extract;
    return SearchResult::make(page_title, url, common::cp_prefix(extract, WIKI_SNIPPET), "wikipedia_" + lang,
                              common::cp_prefix(text, WIKI_CONTENT), "", options.clock());
}

// Reads the page behind a hit. The result keeps the hit's address even after a redirect, so its
// domain is the one the search reported.
std::optional<SearchResult> extract_page(const WebResearchOptions& options, const SearchResult& hit) {
    const auto r = fetch(options, hit.url);
    require_answer(r);
    auto type_it = r.headers.find("content-type");
    const std::string type = type_it == r.headers.end() ? "" : ascii_lower(type_it->second);
    // A missing content type is let through and left to the text extraction.
    // "application/xhtml+xml" passes, while "application/pdf" throws before its body is parsed.
    if (!type.empty() && type.find("html") == std::string::npos && type.find("xml") == std::string::npos &&
        type.find("text/plain") == std::string::npos) {
        throw std::runtime_error("not a web page (" + type + ")");
    }
    const MainText main = extract_main_text(r.body, charset_of_content_type(type));
    // A page with fewer than 50 characters of main text counts as having nothing to say, not as a
    // failure.
    if (common::cp_length(main.text) < MIN_PAGE_TEXT) return std::nullopt;
    return SearchResult::make(main.title.empty() ? hit.title : main.title, hit.url,
                              common::cp_prefix(main.text, PAGE_SNIPPET), "web_extract",
                              common::cp_prefix(main.text, PAGE_CONTENT), "", options.clock());
}

}  // namespace tools::sources
