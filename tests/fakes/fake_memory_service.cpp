/*
 * Serves the memory routes from two vectors, items_ and documents_, that live as long as the
 * object. A request enters through the server's handler into answer(), which holds mu_ for the
 * whole call, tries the overrides first, then picks the route from method and path. What /add
 * stores is found again by both /get forms through items_json(); upserted documents are ranked by
 * the collection's query with the same word-overlap score turned into a distance. Exceptions that
 * escape answer() become a 422 reply in the constructor's handler.
 */
#include "tests/fakes/fake_memory_service.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "common/clock.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/text.h"

namespace tests::fakes {
namespace {

using common::Json;

// The set folds repeats, so a word given twice in a query or text counts once.
std::set<std::string> words_of(const std::string& text) {
    std::set<std::string> out;
    for (const auto& w : common::split(common::lower(text))) out.insert(w);
    return out;
}

// Share of the distinct query words that occur in the text: {"red", "fox"} against a text holding
// just "fox" gives 1/2 = 0.5. An empty query returns 0 before the division, which items_json()
// then treats as no match.
double score_of(const std::set<std::string>& query, const std::string& text) {
    if (query.empty()) return 0.0;
    const auto words = words_of(text);
    std::size_t found = 0;
    for (const auto& w : query) found += words.count(w);
    return static_cast<double>(found) / static_cast<double>(query.size());
}

FakeHttpResponse json_reply(int status, const Json& body) {
    FakeHttpResponse r;
    r.status = status;
    r.body = common::dumps(body);
    return r;
}

// Works on the full target, since the route key uses the path. "/get?query=a%20b&k=3" gives query
// = "a b" and k = "3"; a name without '=' maps to "", and a repeated name keeps its last value.
std::map<std::string, std::string> query_params(const std::string& target) {
    std::map<std::string, std::string> out;
    const auto q = target.find('?');
    if (q == std::string::npos) return out;
    std::stringstream ss(target.substr(q + 1));
    std::string pair;
    while (std::getline(ss, pair, '&')) {
        // Splitting comes before decoding, so an encoded '&' or '=' stays inside its name or
        // value.
        const auto eq = pair.find('=');
        out[common::url_decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : common::url_decode(pair.substr(eq + 1));
    }
    return out;
}

}  // namespace

// server_ is the last member, so the mutex and the store are already built when the handler can
// first run.
FakeMemoryService::FakeMemoryService()
    : server_([this](const FakeHttpRequest& r) {
          try {
              return answer(r);
          } catch (const std::exception& e) {  // a malformed request from a test must not end the fake
              return json_reply(422, {{"detail", e.what()}});
          }
      }) {}

// Stops the server while the members its handler reads still exist.
FakeMemoryService::~FakeMemoryService() { server_.stop(); }

// The match is on the exact method and path; a second call for the same pair replaces the first
// reply.
void FakeMemoryService::override_route(const std::string& method, const std::string& path, FakeHttpResponse reply) {
    std::lock_guard lock(mu_);
    overrides_[{method, path}] = std::move(reply);
}

// Stored items and documents stay. A POST /add that was answered by an override stored nothing, so
// it leaves no trace to find afterwards.
void FakeMemoryService::clear_overrides() {
    std::lock_guard lock(mu_);
    overrides_.clear();
}

// The caller must hold mu_: items_ is read here without locking, and locking again would deadlock
// on the non-recursive mutex. An empty user_id or where_source switches that filter off.
std::string FakeMemoryService::items_json(const std::string& query, std::size_t k, const std::string& user_id,
                                          const std::string& where_source) const {
    const auto q = words_of(query);
    // Pointers into items_ stay valid because nothing can append while mu_ is held.
    std::vector<std::pair<double, const Item*>> hits;
    for (const auto& item : items_) {
        if (!user_id.empty() && item.user_id != user_id) continue;
        if (!where_source.empty() && item.source != where_source) continue;
        const double s = score_of(q, item.text);
        if (s > 0) hits.emplace_back(s, &item);
    }
    // A stable sort keeps items with equal scores in the order they were added, so replies are
    // repeatable.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Json items = Json::array();
    for (std::size_t i = 0; i < hits.size() && i < k; ++i) {
        const Item& it = *hits[i].second;
        items.push_back({{"id", it.id}, {"text", it.text}, {"score", hits[i].first}, {"source", it.source},
                         {"tags", it.tags}, {"ts", it.ts}, {"access_count", 0}, {"importance", 0.5}});
    }
    return common::dumps(Json{{"items", items}});
}

FakeHttpResponse FakeMemoryService::answer(const FakeHttpRequest& request) {
    std::lock_guard lock(mu_);
    // Checked before the body is parsed, so an overridden route answers even a body that is not
    // JSON.
    if (auto it = overrides_.find({request.method, request.path}); it != overrides_.end()) return it->second;
    Json body;
    if (request.method == "POST") {
        // Parsing precedes routing: a POST with a bad body gets 422 even on an unknown path, where
        // a valid one gets 404.
        try {
            body = common::parse_json(request.body);
        } catch (const std::exception&) {
            return json_reply(422, {{"detail", "body is not JSON"}});
        }
    }
    const std::string key = request.method + " " + request.path;
    if (key == "GET /health") return json_reply(200, {{"status", "ok"}});
    if (key == "POST /add") {
        Item item;
        // Ids run mem_1, mem_2 and so on. They stay unique because items are not removed and mu_
        // covers both the size read and the push.
        item.id = "mem_" + std::to_string(items_.size() + 1);
        item.text = common::json_text(body, "text");
        item.source = common::json_text(body, "source");
        // Tags may come as an array or a string and are kept as one string: ["a", 3] becomes
        // "a,3". Other types become "".
        const Json tags = body.value("tags", Json(""));
        if (tags.is_array()) {
            std::vector<std::string> parts;
            for (const auto& t : tags) parts.push_back(t.is_string() ? t.get<std::string>() : common::dumps(t));
            item.tags = common::join(parts, ",");
        } else {
            item.tags = tags.is_string() ? tags.get<std::string>() : "";
        }
        item.user_id = common::json_text(body, "user_id");
        item.ts = common::now();
        items_.push_back(item);
        return json_reply(200, {{"id", item.id}, {"status", "stored"}});
    }
    if (key == "POST /get") {
        // top_k wins when both names are present.
        const int64_t k = body.contains("top_k") ? common::json_int(body, "top_k", 5) : common::json_int(body, "k", 5);
        FakeHttpResponse r;
        // Clamped before the cast: -1 turned into size_t would be a huge number and lift the limit
        // instead of returning nothing.
        r.body = items_json(common::json_text(body, "query"), static_cast<std::size_t>(std::max<int64_t>(0, k)),
                            common::json_text(body, "user_id"), common::json_text(body, "where_source"));
        return r;
    }
    if (key == "GET /get") {
        auto params = query_params(request.target);
        FakeHttpResponse r;
        // operator[] yields "" for absent parameters, which items_json() reads as an empty query
        // or no filter. A k that is not a number makes std::stoul throw, which ends as a 422.
        r.body = items_json(params["query"], params.count("k") ? std::stoul(params["k"]) : 5, params["user_id"], "");
        return r;
    }
    if (key == "POST /api/v1/collections/web_research/upsert") {
        const Json docs = body.value("documents", Json::array());
        const Json metas = body.value("metadatas", Json::array());
        const Json ids = body.value("ids", Json::array());
        // The three arrays are paired by index, and documents sets the count. Missing metadata
        // becomes "{}" and a missing id becomes the index, so a second upsert without ids replaces
        // documents "0", "1" and so on.
        for (std::size_t i = 0; i < docs.size(); ++i) {
            Document d;
            d.text = docs[i].is_string() ? docs[i].get<std::string>() : "";
            d.metadata = i < metas.size() ? common::dumps(metas[i]) : "{}";
            d.id = i < ids.size() && ids[i].is_string() ? ids[i].get<std::string>() : std::to_string(i);
            auto same = std::find_if(documents_.begin(), documents_.end(), [&](const auto& x) { return x.id == d.id; });
            // Replacing in place keeps the document's position, which decides ties in the query
            // route.
            if (same != documents_.end()) *same = d;
            else documents_.push_back(d);
        }
        return json_reply(201, Json::object());
    }
    if (key == "POST /api/v1/collections/web_research/query") {
        Json documents = Json::array(), metadatas = Json::array(), distances = Json::array();
        const int64_t n = common::json_int(body, "n_results", 5);
        for (const auto& q : body.value("query_texts", Json::array())) {
            const auto words = words_of(q.is_string() ? q.get<std::string>() : "");
            std::vector<std::pair<double, const Document*>> hits;
            // Unlike /get, documents sharing no word are kept, at distance 1.0; a full match is
            // 0.0 and half the words 0.5.
            for (const auto& d : documents_) hits.emplace_back(1.0 - score_of(words, d.text), &d);
            std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            Json docs = Json::array(), metas = Json::array(), dists = Json::array();
            // Compared as signed, so a negative n_results gives empty lists.
            for (std::size_t i = 0; i < hits.size() && static_cast<int64_t>(i) < n; ++i) {
                docs.push_back(hits[i].second->text);
                metas.push_back(common::parse_json(hits[i].second->metadata));
                dists.push_back(hits[i].first);
            }
            // One inner list per query text, with the three arrays in step: documents[0][1]
            // belongs to distances[0][1].
            documents.push_back(docs);
            metadatas.push_back(metas);
            distances.push_back(dists);
        }
        return json_reply(200, {{"documents", documents}, {"metadatas", metadatas}, {"distances", distances}});
    }
    return json_reply(404, {{"detail", "Not Found"}});
}

}  // namespace tests::fakes
