// The vector database's collection routes of the fake memory service.

#include <algorithm>
#include <set>

#include "common/json.h"
#include "common/text.h"
#include "tests/fakes/fake_memory_service.h"

namespace tests::fakes {
namespace {

using common::Json;

FakeHttpResponse collection_reply(int status, const Json& body) {
    FakeHttpResponse r;
    r.status = status;
    r.body = common::dumps(body);
    return r;
}

// Share of distinct query words missing from the text, from 0.0 (all present) to 1.0 (none). For
// query words red and fox against the, red and car, one of two is found, giving 0.5. Sets make
// repeated words count once.
double toy_distance(const std::string& query, const std::string& text) {
    std::set<std::string> q, words;
    for (const auto& w : common::split(common::lower(query))) q.insert(w);
    for (const auto& w : common::split(common::lower(text))) words.insert(w);
    // Avoids dividing by zero: a query without words is as far as possible from every text.
    if (q.empty()) return 1.0;
    std::size_t found = 0;
    for (const auto& w : q) found += words.count(w);
    return 1.0 - static_cast<double>(found) / static_cast<double>(q.size());
}

}  // namespace

std::optional<FakeHttpResponse> FakeMemoryService::collection_answer(const FakeHttpRequest& request) {
    const std::string prefix = "/api/v1";
    if (request.path.rfind(prefix, 0) != 0) return std::nullopt;
    // The number of parts picks the route: "/api/v1/collections" gives 2 and means the whole set,
    // 3 addresses a collection by name, and 4 is an operation on a collection addressed by id.
    const auto parts = common::split(request.path.substr(prefix.size()), "/");  // "", "collections", name, op
    Json body;
    if (!request.body.empty()) body = common::parse_json(request.body);
    const auto& m = request.method;
    if (parts.size() == 2 && parts[1] == "heartbeat" && m == "GET")
        return collection_reply(200, {{"nanosecond heartbeat", 1}});
    if (parts.size() < 2 || parts[1] != "collections") return std::nullopt;

    if (parts.size() == 2 && m == "POST") {
        const std::string name = common::json_text(body, "name");
        if (name.empty()) return collection_reply(422, {{"detail", "name missing"}});
        // An existing entry is left untouched with its documents. A new collection "notes" gets
        // the id "id_notes", so name and id differ and a client that mixes them up gets a 404.
        auto [it, created] = collections_.try_emplace(name, Collection{"id_" + name, {}});
        // Creating a name twice is a conflict unless the request sets get_or_create, in which case
        // the existing collection's id is returned.
        if (!created && !body.value("get_or_create", false)) return collection_reply(409, {{"detail", "exists"}});
        return collection_reply(200, {{"id", it->second.id}, {"name", name}, {"metadata", nullptr}});
    }
    if (parts.size() == 2 && m == "GET") {
        Json list = Json::array();
        for (const auto& [name, c] : collections_) list.push_back({{"id", c.id}, {"name", name}, {"metadata", nullptr}});
        return collection_reply(200, list);
    }
    if (parts.size() == 3 && (m == "GET" || m == "DELETE")) {
        auto it = collections_.find(parts[2]);
        if (it == collections_.end()) return collection_reply(404, {{"detail", "Collection " + parts[2] + " does not exist."}});
        if (m == "DELETE") {
            collections_.erase(it);
            return collection_reply(200, nullptr);
        }
        return collection_reply(200, {{"id", it->second.id}, {"name", it->first}, {"metadata", nullptr}});
    }
    if (parts.size() != 4) return std::nullopt;
    // The map is keyed by name, while these routes carry the id, so the entries have to be
    // searched by value.
    auto it = std::find_if(collections_.begin(), collections_.end(), [&](const auto& kv) { return kv.second.id == parts[2]; });
    if (it == collections_.end()) return collection_reply(404, {{"detail", "Collection " + parts[2] + " does not exist."}});
    // A reference, so documents added below land in the stored collection.
    auto& docs = it->second.documents;
    const std::string& op = parts[3];

    if (op == "count" && m == "GET") return collection_reply(200, static_cast<int64_t>(docs.size()));
    if (op == "add" && m == "POST") {
        const Json ids = body.value("ids", Json::array());
        const Json texts = body.value("documents", Json::array());
        const Json metas = body.value("metadatas", Json::array());
        // The ids decide how many documents are added; surplus texts or metadata are ignored. A
        // missing or non-string text becomes "", and missing metadata becomes "null". Ids are not
        // checked for duplicates, so adding one twice stores two documents.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            Document d;
            d.id = ids[i].get<std::string>();
            d.text = i < texts.size() && texts[i].is_string() ? texts[i].get<std::string>() : "";
            d.metadata = i < metas.size() ? common::dumps(metas[i]) : "null";
            docs.push_back(std::move(d));
        }
        return collection_reply(201, true);
    }
    if (op == "query" && m == "POST") {
        const int64_t n = common::json_int(body, "n_results", 10);
        // Asking for more than is stored is an error rather than a shorter result. With 3
        // documents, a query that leaves out n_results uses 10 and gets 400.
        if (n > static_cast<int64_t>(docs.size()))
            return collection_reply(400, {{"detail", "n_results larger than the collection"}});
        Json ids = Json::array(), documents = Json::array(), metadatas = Json::array(), distances = Json::array();
        for (const auto& q : body.value("query_texts", Json::array())) {
            std::vector<std::pair<double, const Document*>> hits;
            // The pointers into docs stay valid because nothing is added or removed while the
            // reply is built.
            for (const auto& d : docs) hits.emplace_back(toy_distance(q.get<std::string>(), d.text), &d);
            // Nearest first; the stable sort keeps documents at equal distance in the order they
            // were added, so results are repeatable.
            std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            Json i1 = Json::array(), d1 = Json::array(), m1 = Json::array(), x1 = Json::array();
            for (int64_t k = 0; k < n && k < static_cast<int64_t>(hits.size()); ++k) {
                i1.push_back(hits[k].second->id);
                d1.push_back(hits[k].second->text);
                m1.push_back(common::parse_json(hits[k].second->metadata));
                x1.push_back(hits[k].first);
            }
            // Each query text contributes one inner array to each list, so two queries give two
            // rows, and position k in a row refers to the same document in all four lists.
            ids.push_back(i1);
            documents.push_back(d1);
            metadatas.push_back(m1);
            distances.push_back(x1);
        }
        return collection_reply(200, {{"ids", ids}, {"documents", documents}, {"metadatas", metadatas}, {"distances", distances}});
    }
    if (op == "get" && m == "POST") {
        const Json wanted = body.value("ids", Json());
        Json ids = Json::array(), documents = Json::array(), metadatas = Json::array();
        for (const auto& d : docs) {
            // Without an "ids" array every document is returned, while an empty array returns
            // none. The result follows stored order, not the order asked for, and unknown ids are
            // skipped silently.
            if (wanted.is_array() && std::find(wanted.begin(), wanted.end(), Json(d.id)) == wanted.end()) continue;
            ids.push_back(d.id);
            documents.push_back(d.text);
            metadatas.push_back(common::parse_json(d.metadata));
        }
        return collection_reply(200, {{"ids", ids}, {"documents", documents}, {"metadatas", metadatas}});
    }
    // Reached for an operation or method not handled above, though the collection exists; an
    // unknown id has already been answered with 404.
    return std::nullopt;
}

}  // namespace tests::fakes
